#include "common/ini.h"

#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/bounded_file.h"
#include "common/files.h"
#include "common/text.h"

namespace nimbulon {

namespace {

// Matched with exact case, so "[default]" opens an ordinary section that lends nothing to the
// others.
constexpr std::string_view kDefaultSection = "DEFAULT";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Matches configparser, so that a chain of references the other programs
// can read is readable here too, and a loop ends.
constexpr int kMaxExpansionDepth = 10;

// Indentation in code points, so that any white space counts as one column.
std::size_t indent_of(std::string_view line) {
    // The size difference is the length of the leading white space in bytes; counting that prefix
    // in code points makes a multi-byte space weigh the same as a tab or a blank.
    const std::size_t rest = trim_left(line).size();
    return utf8_length(line.substr(0, line.size() - rest));
}

// The name of a "[name]" line: everything up to the last "]", which must
// leave at least one character; text after that "]" is ignored.
std::optional<std::string> header_name(std::string_view line) {
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.rfind(']');
    // In "[]" the bracket closes at index 1 and the line is refused; "[a]" closes at 2 and gives
    // "a". Because the last bracket counts, "[a]b]" gives "a]b".
    if (close == std::string_view::npos || close < 2) {
        return std::nullopt;
    }
    return std::string(line.substr(1, close - 1));
}

std::string line_error(std::size_t line_number, std::string_view reason) {
    return "line " + std::to_string(line_number) + ": " + std::string(reason);
}

// The one folding rule for keys: parse, raw, set and remove all go through it, so stored and
// wanted keys can be compared byte for byte.
std::string key_form(std::string_view key) {
    return unicode_lower(key);
}

// Compares exactly, so the caller must pass a key already put through key_form.
std::vector<IniDocument::Entry>::iterator find_entry(std::vector<IniDocument::Entry>& entries,
                                                     std::string_view key) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == key) {
            return it;
        }
    }
    return entries.end();
}

// The pointer leads into the given vector and holds only until that vector is changed.
const std::string* find_value(const std::vector<IniDocument::Entry>& entries,
                              std::string_view key) {
    for (const auto& [k, v] : entries) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// Every line break of a value starts a continuation line.
std::string continued(std::string_view value, std::string_view line_end) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair is one break; without the skip it would yield two continuation lines.
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
                ++i;
            }
            out += line_end;
            // The tab indents the line deeper than its key, which serialize writes at column 0, so
            // parse takes it as a continuation and not as a new entry. With "\n" as line end,
            // "a\nb" becomes "a\n\tb".
            out += '\t';
        } else {
            out += c;
        }
    }
    return out;
}

IniFileRead read_unlocked(const std::filesystem::path& path, IniMode mode) {
    IniFileRead result;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // When the path cannot even be examined, count it as there, so that
    // nothing gets written over it.
    if (status.type() == std::filesystem::file_type::not_found) {
        result.error = path_text(path) + ": no such file";
        return result;
    }
    result.exists = true;
    if (!std::filesystem::is_regular_file(path, ec)) {
        result.error = path_text(path) + ": not a regular file";
        return result;
    }
    BoundedFile file(path, kMaxConfigBytes);
    if (file.problem() == BoundedFile::Problem::kNotRegular ||
        file.problem() == BoundedFile::Problem::kTooLarge) {
        result.error = path_text(path) + ": " + file.reason();
        return result;
    }
    std::string text;
    try {
        text = file.read_all();
    } catch (const std::runtime_error&) {
        result.error = path_text(path) + ": cannot be read";
        return result;
    }
    std::string error;
    result.document = IniDocument::parse(text, mode, &error);
    if (!result.document) {
        result.error = path_text(path) + ": " + error;
    }
    return result;
}

}  // namespace

// One pass over the lines: blank lines and comments, continuation lines,
// section headers and key = value entries, each a step of its own. A step
// that meets a line the dialect refuses gives the error text.
class IniDocument::Parser {
  public:
    explicit Parser(IniMode mode) : strict_(mode == IniMode::kStrict) {}

    std::optional<std::string> read_line(std::size_t line_number, std::string_view line) {
        const std::string content = trim(line);
        const bool comment = !content.empty() && (content[0] == '#' || content[0] == ';');
        if (content.empty() || comment) {
            // A blank line may sit inside a continued value; trailing ones
            // are stripped at the end. Comments are dropped and end nothing.
            if (!comment && in_entry()) {
                section_->entries[entry_].second += '\n';
            }
            return std::nullopt;
        }
        const std::size_t indent = indent_of(line);
        if (in_entry() && indent > indent_level_) {
            std::string& value = section_->entries[entry_].second;
            value += '\n';
            value += content;
            return std::nullopt;
        }
        indent_level_ = indent;
        if (std::optional<std::string> name = header_name(content)) {
            return open_section(line_number, std::move(*name));
        }
        return add_entry(line_number, content);
    }

    IniDocument finish() && {
        auto strip_trailing_blank_lines = [](Section& s) {
            for (auto& [key, value] : s.entries) {
                value = trim_right(value);
            }
        };
        if (doc_.default_) {
            strip_trailing_blank_lines(*doc_.default_);
        }
        for (Section& s : doc_.sections_) {
            strip_trailing_blank_lines(s);
        }
        return std::move(doc_);
    }

  private:
    // The entry that continuation lines extend; kNoEntry before the first.
    // (An optional index here trips GCC's maybe-uninitialized analysis.)
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

    bool in_entry() const { return section_ != nullptr && entry_ != kNoEntry; }

    std::optional<std::string> open_section(std::size_t line_number, std::string name) {
        if (name == kDefaultSection) {
            if (!doc_.default_) {
                doc_.default_ = Section{std::string(kDefaultSection), {}};
            }
            section_ = &*doc_.default_;
        } else if (const auto existing = section_at_.find(name); existing != section_at_.end()) {
            if (strict_ && seen_sections_.count(name) != 0) {
                return line_error(line_number, "section \"" + name + "\" repeated");
            }
            section_ = &doc_.sections_[existing->second];
        } else {
            section_at_.emplace(name, doc_.sections_.size());
            doc_.sections_.push_back(Section{name, {}});
            section_ = &doc_.sections_.back();
        }
        keys_ = &key_at_[section_->name];
        seen_sections_.insert(std::move(name));
        entry_ = kNoEntry;
        return std::nullopt;
    }

    std::optional<std::string> add_entry(std::size_t line_number, std::string_view content) {
        if (section_ == nullptr) {
            return line_error(line_number, "entry before the first section header");
        }
        const std::size_t delimiter = content.find_first_of("=:");
        if (delimiter == std::string::npos) {
            return line_error(line_number, "neither a section header nor a key = value entry");
        }
        const std::string raw_key = trim_right(content.substr(0, delimiter));
        if (raw_key.empty()) {
            return line_error(line_number, "entry without a key");
        }
        std::string key = key_form(raw_key);
        std::string value = trim(content.substr(delimiter + 1));
        if (strict_ && !seen_keys_.emplace(section_->name, key).second) {
            return line_error(line_number,
                              "key \"" + key + "\" repeated in section \"" + section_->name + "\"");
        }
        if (const auto at = keys_->find(key); at != keys_->end()) {
            section_->entries[at->second].second = std::move(value);
            entry_ = at->second;
        } else {
            entry_ = section_->entries.size();
            keys_->emplace(key, entry_);
            section_->entries.emplace_back(std::move(key), std::move(value));
        }
        return std::nullopt;
    }

    const bool strict_;
    IniDocument doc_;
    Section* section_ = nullptr;
    std::size_t entry_ = kNoEntry;
    std::size_t indent_level_ = 0;
    // What this text has opened so far; DEFAULT may repeat even in strict
    // mode (configparser accepts that), its keys may not.
    std::set<std::string, std::less<>> seen_sections_;
    std::set<std::pair<std::string, std::string>> seen_keys_;
    // Where each section and key stands, so a large file reads in linear time.
    std::unordered_map<std::string, std::size_t> section_at_;
    std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> key_at_;
    std::unordered_map<std::string, std::size_t>* keys_ = nullptr;
};

std::optional<IniDocument> IniDocument::parse(std::string_view text, IniMode mode,
                                              std::string* error) {
    auto fail = [error](std::string message) -> std::optional<IniDocument> {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    if (!is_valid_utf8(text)) {
        return fail("not valid UTF-8 text");
    }
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    Parser parser(mode);
    const std::vector<std::string_view> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::optional<std::string> refused = parser.read_line(i + 1, lines[i])) {
            return fail(std::move(*refused));
        }
    }
    return std::move(parser).finish();
}

IniDocument::Section* IniDocument::find(std::string_view section) {
    // Casting const away is sound here because this overload is called on a non-const document.
    // Both overloads thus share one search.
    return const_cast<Section*>(std::as_const(*this).find(section));
}

// The pointer leads into the document's own storage; adding a section can invalidate it.
const IniDocument::Section* IniDocument::find(std::string_view section) const {
    if (section == kDefaultSection) {
        return default_ ? &*default_ : nullptr;
    }
    for (const Section& s : sections_) {
        if (s.name == section) {
            return &s;
        }
    }
    return nullptr;
}

bool IniDocument::has_section(std::string_view section) const {
    return find(section) != nullptr;
}

std::vector<std::string> IniDocument::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& s : sections_) {
        names.push_back(s.name);
    }
    return names;
}

std::vector<IniDocument::Entry> IniDocument::entries(std::string_view section) const {
    const Section* s = find(section);
    return s != nullptr ? s->entries : std::vector<Entry>{};
}

std::optional<std::string> IniDocument::raw(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    // An unknown section yields nothing, even for a key that DEFAULT has; the fallback serves only
    // sections that exist.
    if (s == nullptr && section != kDefaultSection) {
        return std::nullopt;
    }
    const std::string wanted = key_form(key);
    if (s != nullptr) {
        if (const std::string* value = find_value(s->entries, wanted)) {
            return *value;
        }
    }
    if (default_) {
        if (const std::string* value = find_value(default_->entries, wanted)) {
            return *value;
        }
    }
    return std::nullopt;
}

// Expands recursively into one output string. With dir = /a, the value "%(dir)s/b%%" gives
// "/a/b%". A failure at any depth drops the partial output and returns nullopt.
std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    const std::optional<std::string> value = raw(section, key);
    if (!value) {
        return std::nullopt;
    }
    std::string out;
    // Appends the expansion of `rest` to `out`; false when it cannot be expanded.
    auto expand = [&](auto& self, std::string_view rest, int depth) -> bool {
        // The value itself is depth 1. For "a = %(a)s" the calls at depths 1 to 10 each follow the
        // reference, and the one at 11 fails, which ends the loop.
        if (depth > kMaxExpansionDepth) {
            return false;
        }
        while (!rest.empty()) {
            const std::size_t percent = rest.find('%');
            if (percent == std::string_view::npos) {
                out += rest;
                return true;
            }
            out += rest.substr(0, percent);
            rest.remove_prefix(percent);
            // A "%" at the very end has no next character; the zero byte stands in for it and
            // leads to the failing branch.
            const char next = rest.size() > 1 ? rest[1] : '\0';
            if (next == '%') {
                out += '%';
                rest.remove_prefix(2);
            } else if (next == '(') {
                const std::size_t close = rest.find(')', 2);
                // Refuses an unclosed name, the empty name "%()s", and a closing bracket not
                // followed by "s".
                if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() ||
                    rest[close + 1] != 's') {
                    return false;
                }
                const std::optional<std::string> referenced =
                    raw(section, rest.substr(2, close - 2));
                if (!referenced) {
                    return false;
                }
                // Drops the name together with ")s": for "%(dir)s/b" the bracket is at 5, so 7
                // bytes go and "/b" remains.
                rest.remove_prefix(close + 2);
                // Plain text is appended without recursing, so a last reference to a value without
                // "%" does not count towards the depth limit.
                if (referenced->find('%') == std::string::npos) {
                    out += *referenced;
                } else if (!self(self, *referenced, depth + 1)) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    };
    if (!expand(expand, *value, 1)) {
        return std::nullopt;
    }
    return out;
}

void IniDocument::add_section(std::string_view section) {
    if (find(section) != nullptr) {
        return;
    }
    if (section == kDefaultSection) {
        default_ = Section{std::string(kDefaultSection), {}};
    } else {
        sections_.push_back(Section{std::string(section), {}});
    }
}

void IniDocument::set(std::string_view section, std::string_view key, std::string value) {
    add_section(section);
    // Cannot be null after add_section, and must come after it, since adding may move the
    // sections. The value is stored raw: literal text containing "%" needs ini_escape_percent
    // first if get() is to return it.
    Section* s = find(section);
    std::string wanted = key_form(key);
    auto it = find_entry(s->entries, wanted);
    if (it != s->entries.end()) {
        it->second = std::move(value);
    } else {
        s->entries.emplace_back(std::move(wanted), std::move(value));
    }
}

// Touches only the section's own entry. If DEFAULT has the same key, raw and get return that value
// afterwards; a section left without entries stays in the document.
bool IniDocument::remove(std::string_view section, std::string_view key) {
    Section* s = find(section);
    if (s == nullptr) {
        return false;
    }
    auto it = find_entry(s->entries, key_form(key));
    if (it == s->entries.end()) {
        return false;
    }
    s->entries.erase(it);
    return true;
}

std::string IniDocument::serialize(std::string_view line_end) const {
    std::string out;
    auto write_section = [&](const Section& s) {
        out += '[';
        out += s.name;
        out += ']';
        out += line_end;
        for (const auto& [key, value] : s.entries) {
            out += key;
            out += " = ";
            out += continued(value, line_end);
            out += line_end;
        }
        out += line_end;
    };
    // An empty DEFAULT is not written, as configparser does.
    if (default_ && !default_->entries.empty()) {
        write_section(*default_);
    }
    for (const Section& s : sections_) {
        write_section(s);
    }
    return out;
}

std::string ini_escape_percent(std::string_view text) {
    // "100%" becomes "100%%", which get() turns back into "100%"; stored unescaped, the lone sign
    // would make get() fail.
    return replace_all(std::string(text), "%", "%%");
}

IniFileRead read_ini_file(const std::filesystem::path& path, IniMode mode) {
    return read_unlocked(path, mode);
}

std::optional<std::string> unusable_config_line(const std::filesystem::path& path, IniMode mode) {
    const IniFileRead read = read_unlocked(path, mode);
    if (!read.exists || read.document) {
        return std::nullopt;
    }
    return "Cannot use " + read.error + "; running on the defaults, the file is left unchanged";
}

// Replaces the whole content without reading what is there, so entries on disk that the document
// lacks are lost. Use update_ini_file to keep them.
void write_ini_file(const std::filesystem::path& path, const IniDocument& document,
                    std::string_view line_end) {
    update_shared_file(path, [&](const std::filesystem::path&) -> std::optional<std::string> {
        return document.serialize(line_end);
    });
}

void update_ini_file(const std::filesystem::path& path, IniMode mode,
                     const std::function<void(IniDocument&)>& change, std::string_view line_end) {
    update_shared_file(
        path, [&](const std::filesystem::path& target) -> std::optional<std::string> {
            // Reading inside the callback, from the target it is handed, makes the change apply to
            // the content as it stands under the lock and not to an earlier copy.
            IniFileRead read = read_unlocked(target, mode);
            // Only a path with nothing at it may start from an empty document. Throwing here,
            // before change runs and before any text is returned, keeps an unreadable file from
            // being replaced by just the caller's keys.
            if (read.exists && !read.document) {
                throw std::runtime_error("cannot update " + read.error +
                                         "; the file was left unchanged");
            }
            IniDocument document = read.document ? std::move(*read.document) : IniDocument{};
            change(document);
            return document.serialize(line_end);
        });
}

}  // namespace nimbulon
