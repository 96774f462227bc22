#include "common/json.h"

#include <fmt/format.h>

#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace nimbulon {

namespace {

void append_escaped_valid(std::string& out, std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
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
    int indent;  // < 0: one line
    std::string out;

    void newline(int depth) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth * indent), ' ');
    }

    void write(const Json& v, int depth) {
        switch (v.type()) {
            case Json::value_t::null: out += "null"; break;
            case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
            case Json::value_t::number_integer: out += fmt::format("{}", v.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<std::uint64_t>()); break;
            case Json::value_t::number_float: append_json_number(out, v.get<double>()); break;
            case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
            case Json::value_t::array: {
                if (v.empty()) {
                    out += "[]";
                    break;
                }
                out.push_back('[');
                bool first = true;
                for (const auto& item : v) {
                    if (!first) out += separator();
                    first = false;
                    if (indent >= 0) newline(depth + 1);
                    write(item, depth + 1);
                }
                if (indent >= 0) newline(depth);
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
                    if (!first) out += separator();
                    first = false;
                    if (indent >= 0) newline(depth + 1);
                    append_json_string(out, it.key());
                    out += (style == JsonStyle::kCompact && indent < 0) ? ":" : ": ";
                    write(it.value(), depth + 1);
                }
                if (indent >= 0) newline(depth);
                out.push_back('}');
                break;
            }
            case Json::value_t::binary: out += "null"; break;
            case Json::value_t::discarded: out += "null"; break;
        }
    }

    const char* separator() const {
        if (indent >= 0) return ",";
        return style == JsonStyle::kCompact ? "," : ", ";
    }
};

}  // namespace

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
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += format_float(value);
}

std::string dump_json(const Json& value, JsonStyle style) {
    Writer w{style, -1, {}};
    w.write(value, 0);
    return std::move(w.out);
}

std::string dump_json_indented(const Json& value, int indent) {
    Writer w{JsonStyle::kSpaced, indent < 0 ? 0 : indent, {}};
    w.write(value, 0);
    return std::move(w.out);
}

std::optional<Json> parse_json(std::string_view text, int max_depth) {
    // Replace the bare non-finite words some writers emit by null, outside
    // strings only, so the standard parser can read the rest.
    std::string cleaned;
    cleaned.reserve(text.size());
    bool in_string = false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            cleaned.push_back(c);
            if (c == '\\' && i + 1 < text.size()) {
                cleaned.push_back(text[++i]);
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            cleaned.push_back(c);
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > max_depth) return std::nullopt;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("NaN")) {
            cleaned += "null";
            i += 2;
        } else if (rest.starts_with("Infinity")) {
            cleaned += "null";
            i += 7;
        } else if (rest.starts_with("-Infinity")) {
            cleaned += "null";
            i += 8;
        } else {
            cleaned.push_back(c);
        }
    }
    Json parsed = Json::parse(cleaned, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;  // NaN is true
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return false;
    }
}

std::optional<double> json_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace nimbulon
