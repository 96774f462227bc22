// The INI dialect of the shared config.ini: sections matched with case,
// keys without case (held and written in lower case), "=" or ":" as the
// delimiter, "#"/";" comment lines, indented continuation lines, a DEFAULT
// section that lends its keys, and "%%" / "%(key)s" in typed reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbulon {

enum class IniMode {
    kLenient,  // repeated sections merge, a repeated key keeps its last value
    kStrict,   // a repeated section or key makes the text unreadable
};

class IniDocument {
  public:
    using Entry = std::pair<std::string, std::string>;  // key (lower case), raw value

    // nullopt when the text is not valid INI for the mode; `error` then
    // says why (line number and reason). A leading byte-order mark is skipped.
    static std::optional<IniDocument> parse(std::string_view text, IniMode mode,
                                            std::string* error = nullptr);

    bool has_section(std::string_view section) const;
    // Sections in the order held, without DEFAULT.
    std::vector<std::string> sections() const;
    // Own entries of a section in the order held (DEFAULT not merged in).
    std::vector<Entry> entries(std::string_view section) const;

    // The raw stored value (the section's own, else DEFAULT's).
    std::optional<std::string> raw(std::string_view section, std::string_view key) const;
    // The value with percent references expanded; nullopt when the key is
    // missing or expansion fails (lone "%", reference to a missing key).
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // Adds the section at the end when it is missing ("DEFAULT" is kept first).
    void add_section(std::string_view section);
    // Sets a raw value; an existing key keeps its place, a new one goes last.
    // The section is added when missing.
    void set(std::string_view section, std::string_view key, std::string value);
    bool remove(std::string_view section, std::string_view key);

    // The whole text: DEFAULT first, then every section in order, each as
    // "[name]", "key = value" lines and one empty line. Line breaks inside a
    // value become continuation lines starting with a tab.
    std::string serialize(std::string_view line_end = "\n") const;

  private:
    class Parser;
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;

    std::optional<Section> default_;
    std::vector<Section> sections_;
};

// Doubles every "%" so a typed read gives the text back unchanged.
std::string ini_escape_percent(std::string_view text);

// Result of reading an INI file from disk. Nothing at the path: `exists`
// false and no document (callers count that as empty).
struct IniFileRead {
    bool exists = false;                  // something is at the path
    std::optional<IniDocument> document;  // set when it could be read and parsed
    std::string error;                    // why it could not, when it could not
};
// A config.ini is a few KB; a larger file is refused unread, like one that
// cannot be parsed.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

IniFileRead read_ini_file(const std::filesystem::path& path, IniMode mode);

// The one line a program writes at start when a config file is there but
// cannot be read or parsed: it names the file and the problem. The program
// then runs on its defaults and never writes over the file. nullopt when
// the file is usable or not there.
std::optional<std::string> unusable_config_line(const std::filesystem::path& path, IniMode mode);

// Rewrites the file through a temporary file and a rename, under the lock
// that all programs take on the file (update_shared_file). Throws
// std::runtime_error on failure.
void write_ini_file(const std::filesystem::path& path, const IniDocument& document,
                    std::string_view line_end = "\n");

// Read-modify-write of a shared INI file under the lock that all programs
// take on it (update_shared_file): the file is read afresh under the lock,
// parsed in `mode` (a missing file counts as empty and is created
// with its folders), `change` edits the document, and the result is written
// back, so `change` should set only the caller's own keys. A file that exists but cannot be read or
// parsed is never overwritten: the call throws std::runtime_error instead. `change` runs under the
// lock, so it must not write shared files itself.
void update_ini_file(const std::filesystem::path& path, IniMode mode,
                     const std::function<void(IniDocument&)>& change,
                     std::string_view line_end = "\n");

}  // namespace nimbulon
