#include "common/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"

namespace nimbulon {

namespace {

void append_escaped_valid(std::string& out, std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
}

struct Writer {
    JsonStyle style;
    // Zero still breaks lines, just without leading spaces.
    int indent;  // < 0: one line
    std::string out;

    void newline(int depth) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent), ' ');
    }

    void write(const Json& v, int depth) {
        switch (v.type()) {
            case Json::value_t::null:
                out += "null";
                break;
            case Json::value_t::boolean:
                out += v.get<bool>() ? "true" : "false";
                break;
            case Json::value_t::number_integer:
                out += fmt::format("{}", v.get<std::int64_t>());
                break;
            case Json::value_t::number_unsigned:
                out += fmt::format("{}", v.get<std::uint64_t>());
                break;
            case Json::value_t::number_float:
                append_json_number(out, v.get<double>());
                break;
            case Json::value_t::string:
                append_json_string(out, v.get_ref<const std::string&>());
                break;
            case Json::value_t::array: {
                if (v.empty()) {
                    out += "[]";
                    break;
                }
                out.push_back('[');
                bool first = true;
                for (const auto& item : v) {
                    if (!first)
                        out += separator();
                    first = false;
                    if (indent >= 0)
                        newline(depth + 1);
                    write(item, depth + 1);
                }
                if (indent >= 0)
                    newline(depth);
                out.push_back(']');
                break;
            }
            case Json::value_t::object: {
                if (v.empty()) {
                    out += "{}";
                    break;
                }
                out.push_back('{');
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!first)
                        out += separator();
                    first = false;
                    if (indent >= 0)
                        newline(depth + 1);
                    append_json_string(out, it.key());
                    out += (style == JsonStyle::kCompact && indent < 0) ? ":" : ": ";
                    write(it.value(), depth + 1);
                }
                if (indent >= 0)
                    newline(depth);
                out.push_back('}');
                break;
            }
            case Json::value_t::binary:
                out += "null";
                break;
            case Json::value_t::discarded:
                out += "null";
                break;
        }
    }

    const char* separator() const {
        if (indent >= 0)
            return ",";
        return style == JsonStyle::kCompact ? "," : ", ";
    }
};

}  // namespace

// Serves keys as well as string values. Only text that fails the UTF-8 check pays for a repaired
// copy.
void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    if (is_valid_utf8(text)) {
        append_escaped_valid(out, text);
    } else {
        append_escaped_valid(out, repair_utf8(text));
    }
    out.push_back('"');
}

void append_json_number(std::string& out, double value) {
    // JSON has no words for these values, and format_float would write "nan" or "inf", which a
    // strict parser refuses.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += format_float(value);
}

std::string dump_json(const Json& value, JsonStyle style) {
    Writer w{style, -1, {}};
    w.write(value, 0);
    // A member of a local object is not moved on return by itself; without std::move the whole
    // text would be copied.
    return std::move(w.out);
}

std::string dump_json_indented(const Json& value, int indent) {
    // A negative indent is raised to 0, because Writer would take it as a request for one line.
    Writer w{JsonStyle::kSpaced, indent < 0 ? 0 : indent, {}};
    w.write(value, 0);
    return std::move(w.out);
}

namespace {

// The text with the bare non-finite words some writers emit replaced by
// null, outside strings only, so the standard parser can read the rest.
// Most texts hold none: they are then used as they are, without a copy.
// Nothing when the text nests deeper than `max_depth`.
struct CleanedText {
    // Filled only once `any` is set; until then the caller's text is the one to use.
    std::string replaced;
    bool any = false;
    // The result points into this object or into the original text, so both must outlive it.
    std::string_view view(std::string_view original) const { return any ? replaced : original; }
};

// Scans once, counting brackets and looking for the words, without judging the grammar: mismatched
// brackets or an unclosed string pass through for the parser to refuse. With max_depth 2, "[[1]]"
// passes and a third opening bracket fails.
bool clean_non_finite(std::string_view text, int max_depth, CleanedText& out) {
    const std::size_t n = text.size();
    // End of the source text already dealt with. For "[1,NaN]" the word is at 3: "[1," and "null"
    // are appended, copied becomes 6, and the final append adds "]".
    std::size_t copied = 0;
    auto replace = [&](std::size_t at, std::size_t length) {
        if (!out.any) {
            out.any = true;
            // Room for the original length. Each NaN adds one character, so a text with many of
            // them may still make the string grow.
            out.replaced.reserve(n);
        }
        out.replaced.append(text.substr(copied, at - copied));
        out.replaced += "null";
        copied = at + length;
    };
    int depth = 0;
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // Past the string: an escaped character never ends it.
            ++i;
            while (i < n && text[i] != '"') {
                // The step of 2 may carry i past the end after a final backslash; the loops
                // compare with i < n, so that simply ends the scan.
                i += text[i] == '\\' ? 2 : 1;
            }
            ++i;
            continue;
        }
        switch (c) {
            case '[':
            case '{':
                if (++depth > max_depth)
                    return false;
                break;
            case ']':
            case '}':
                // Stray closing brackets do not take the count below zero; otherwise a text
                // starting with "]]]" could nest three levels deeper than allowed.
                if (depth > 0)
                    --depth;
                break;
            case 'N':
                // What follows the word is not examined: "NaNx" becomes "nullx", which the parser
                // still refuses.
                if (text.substr(i).starts_with("NaN")) {
                    replace(i, 3);
                    i += 3;
                    continue;
                }
                break;
            case 'I':
                if (text.substr(i).starts_with("Infinity")) {
                    replace(i, 8);
                    i += 8;
                    continue;
                }
                break;
            case '-':
                // Matched from the minus sign on, so that the sign goes too; replacing only the
                // word would leave "-null", which is not JSON.
                if (text.substr(i).starts_with("-Infinity")) {
                    replace(i, 9);
                    i += 9;
                    continue;
                }
                break;
            default:
                break;
        }
        ++i;
    }
    // Copies what follows the last replaced word; without a replacement the original is used and
    // nothing needs copying.
    if (out.any && copied < n)
        out.replaced.append(text.substr(copied));
    return true;
}

// SAX events of the standard parser, keeping of the top-level object only
// the keys asked for; every other value is checked and dropped at once.
class KeptKeysReader {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Holds a view of the caller's keys, which must stay alive while the reader is in use.
    explicit KeptKeysReader(std::span<const std::string_view> keys) : keys_(keys) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(number_integer_t v) { return value(v); }
    bool number_unsigned(number_unsigned_t v) { return value(v); }
    bool number_float(number_float_t v, const string_t& /*text*/) { return value(v); }
    // The parser lets a handler take over the string it passes, so a kept text is moved, not
    // copied.
    bool string(string_t& v) { return value(std::move(v)); }
    bool binary(binary_t& /*v*/) { return false; }  // JSON text holds none

    bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Chooses where the next value goes. In a kept object each key is stored, and at the top level
    // only a wanted one. Inside a dropped value neither branch applies and slot_ stays null, so
    // nested keys with a wanted name are not picked up.
    bool key(string_t& name) {
        if (!open_.empty()) {
            slot_ = &(*open_.back())[name];
        } else if (depth_ == 1 && root_is_object_) {
            const bool wanted = std::find(keys_.begin(), keys_.end(), name) != keys_.end();
            // A repeated key keeps its first place and takes the last value,
            // as the full reader does.
            slot_ = wanted ? &result_[name] : nullptr;
        }
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const Exception& /*error*/) {
        // Returning false makes sax_parse report failure instead of throwing, which
        // parse_json_object_keys turns into nullopt.
        return false;
    }

    // Moves the result out, so it is meant for one call after a successful parse. A top-level
    // array or scalar gives nullopt even though it parsed.
    std::optional<Json> take() {
        if (!root_is_object_)
            return std::nullopt;
        return std::move(result_);
    }

  private:
    // Where a value read now goes, or null when it is dropped.
    Json* place(Json&& v) {
        // Array items have no key and are appended; everything else goes to the slot that key()
        // set.
        if (!open_.empty() && open_.back()->is_array()) {
            open_.back()->push_back(std::move(v));
            // The address of the stored element, not of the argument: open() keeps it to fill the
            // container in place.
            return &open_.back()->back();
        }
        Json* slot = slot_;
        // A slot takes one value. Clearing it avoids keeping a pointer to an element that may move
        // when its container grows.
        slot_ = nullptr;
        if (slot != nullptr)
            *slot = std::move(v);
        return slot;
    }

    bool value(Json&& v) {
        // At depth 0 the whole text is a single scalar: there is nowhere to put it, and take()
        // will give nullopt.
        if (depth_ > 0)
            place(std::move(v));
        return true;
    }

    // The root is held in result_ and not pushed on open_, which is how key() can tell the top
    // level from a kept object.
    bool open(Json::value_t type) {
        ++depth_;
        if (depth_ == 1) {
            root_is_object_ = type == Json::value_t::object;
            if (root_is_object_) {
                result_ = Json::object();
                // A repeated key reuses its entry, so result_ never needs more entries than there
                // are keys, and adding one does not move the others.
                result_.get_ref<Json::object_t&>().reserve(keys_.size());
            }
            return true;
        }
        // For {"a":{"b":1},"c":[2]} with only "a" wanted, the object under "a" is stored and
        // pushed, so "b" lands in it. The array under "c" gets no place and is not pushed, so 2 is
        // dropped.
        if (Json* container = place(Json(type)))
            open_.push_back(container);
        return true;
    }

    bool close() {
        // Inside a kept value every container was opened here.
        if (!open_.empty())
            open_.pop_back();
        --depth_;
        return true;
    }

    std::span<const std::string_view> keys_;
    // Counts each open container, kept or dropped, unlike open_.
    int depth_ = 0;
    bool root_is_object_ = false;
    Json result_;
    // Where the value after the current key goes; null drops it.
    Json* slot_ = nullptr;
    // Kept containers still open, innermost last. The pointers stay valid because only the
    // innermost one grows, and the children it may move are already closed.
    std::vector<Json*> open_;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text, int max_depth) {
    CleanedText cleaned;
    if (!clean_non_finite(text, max_depth, cleaned))
        return std::nullopt;
    // With exceptions off, a syntax error or an empty text comes back as a discarded value, tested
    // below.
    Json parsed = Json::parse(cleaned.view(text), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::optional<Json> parse_json_object_keys(std::string_view text,
                                           std::span<const std::string_view> keys, int max_depth) {
    CleanedText cleaned;
    if (!clean_non_finite(text, max_depth, cleaned))
        return std::nullopt;
    const std::string_view input = cleaned.view(text);
    KeptKeysReader reader(keys);
    // The parser reads to the end of the text, so anything but white space after the value is a
    // failure too, even when all wanted keys were found.
    if (!Json::sax_parse(input.begin(), input.end(), &reader))
        return std::nullopt;
    // Wanted keys that the text lacks are absent from the result, not null.
    return reader.take();
}

const Json& json_member(const Json& object, std::string_view key) {
    static const Json kNull;
    if (!object.is_object()) {
        return kNull;
    }
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // NaN is true
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

std::optional<double> json_number(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

}  // namespace nimbulon
