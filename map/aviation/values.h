// Values as the aviation data stores them (null, whole number, real number,
// text kept apart), the compact form the items hold them in, and the tolerant
// conversions every loader reads them with.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"

namespace vistaro {

// One stored value; std::monostate is NULL (or "absent").
using StoredValue = nimbulon::SqliteValue;

inline StoredValue text_value(std::string text) {
    return StoredValue(std::move(text));
}

// The text stored once for the whole process: the same text asked for again
// gives the same characters. Texts are never freed; the aviation data is
// read once per process, and reading it again adds nothing new.
std::string_view intern_text(std::string_view text);

// A stored value as the loaded items keep it: 16 bytes, a text of up to 8
// bytes inside it, a longer one interned (cities repeat across tens of
// thousands of items). Kinds are
// numbered as StoredValue's alternatives: 0 NULL, 1 whole, 2 real, 3 text.
class ItemValue {
  public:
    ItemValue() noexcept : whole_(0) {}
    ItemValue(const StoredValue& value);  // NOLINT: items take stored values as they are
    ItemValue(std::int64_t whole) noexcept : whole_(whole), kind_(1) {}  // NOLINT
    static ItemValue text(std::string_view text);

    std::size_t index() const { return kind_; }
    bool is_null() const { return kind_ == 0; }
    std::int64_t whole() const { return whole_; }
    double real() const { return real_; }
    // Valid as long as this value: short texts live inside it.
    std::string_view text() const { return {inline_ ? chars_ : text_, size_}; }

    StoredValue stored() const;
    operator StoredValue() const { return stored(); }  // NOLINT

    friend bool operator==(const ItemValue& a, const ItemValue& b);
    friend bool operator==(const ItemValue& a, const StoredValue& b) { return a == ItemValue(b); }

  private:
    union {
        std::int64_t whole_;
        double real_;
        const char* text_;
        char chars_[8];
    };
    std::uint32_t size_ = 0;
    std::uint8_t kind_ = 0;
    bool inline_ = false;
};

// Storage for texts that live as long as the data they belong to: appended
// to large blocks, freed together. Not for use from several threads at once.
class TextArena {
  public:
    std::string_view store(std::string_view text);
    void clear();

  private:
    std::vector<std::unique_ptr<char[]>> blocks_, big_;
    std::size_t used_ = 0;
};

// A text as the loaded items keep it: 16 bytes, up to 15 bytes inside it,
// a longer one in an arena or, without one, interned.
class ItemText {
  public:
    ItemText() noexcept : bytes_{} {}
    ItemText(std::string_view text);  // NOLINT: a text is a text
    ItemText(const std::string& text) : ItemText(std::string_view(text)) {}  // NOLINT
    ItemText(const char* text) : ItemText(std::string_view(text)) {}         // NOLINT
    ItemText(std::string_view text, TextArena& arena);

    std::string_view view() const {
        if (bytes_[kFlag] & kFar) {
            const char* data;
            std::uint32_t size;
            std::memcpy(&data, bytes_, sizeof data);
            std::memcpy(&size, bytes_ + sizeof data, sizeof size);
            return {data, size};
        }
        return {bytes_, static_cast<std::size_t>(bytes_[kFlag])};
    }
    operator std::string_view() const { return view(); }  // NOLINT
    bool empty() const { return view().empty(); }
    std::size_t size() const { return view().size(); }

    friend bool operator==(const ItemText& a, const ItemText& b) { return a.view() == b.view(); }
    friend bool operator==(const ItemText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ItemText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const ItemText& text);

  private:
    static constexpr std::size_t kFlag = 15;
    static constexpr char kFar = static_cast<char>(0x80);
    void set_far(const char* data, std::size_t size);
    char bytes_[16];
};

bool is_null(const StoredValue& value);
// NULL or the empty text: what "no value" means to the column pickers.
bool is_null_or_empty(const StoredValue& value);

// Text form: text unchanged, whole numbers in decimal, reals in their
// shortest round-trip form with ".0" on whole values (121.0); nullopt for NULL.
std::optional<std::string> text_form(const StoredValue& value);

// The trimmed text form; `fallback` only for NULL (blanks give "").
std::string clean_text(const StoredValue& value, std::string_view fallback = "");
std::string clean_text(StoredValue&& value, std::string_view fallback = "");

// Trims white space as nimbulon::trim does; an ASCII fast path, the full
// Unicode rule only when an end of the text is not ASCII.
std::string trim_text(std::string_view text);
// The same without a copy, when trimming only drops ASCII white space at
// the ends; nullopt when an end byte is not ASCII.
std::optional<std::string_view> ascii_trimmed(std::string_view text);

// Reads the value as a real number and cuts it toward zero; `fallback` for
// NULL, empty text, text that is no number and non-finite numbers. Out of
// range values are clamped to the 64-bit range.
std::optional<std::int64_t> as_int_opt(const StoredValue& value,
                                       std::optional<std::int64_t> fallback);
std::int64_t as_int(const StoredValue& value, std::int64_t fallback = 0);

// Reads the value as a real number (decimal or exponent notation, white
// space around it); the words inf, infinity and nan (any case, signed) give
// those values. nullopt for NULL, empty text and anything else.
std::optional<double> as_float(const StoredValue& value);
// as_float, but a non-finite number counts as missing: what positions and
// headings taken from stored data need.
std::optional<double> as_finite_float(const StoredValue& value);

// A JSON value as a stored value: numbers and strings as themselves, null as
// NULL, anything else (booleans, lists, objects) as its text.
StoredValue stored_from_json(const nimbulon::Json& value);

// Writes the value as JSON: NULL as null, numbers as numbers (non-finite as
// null), text as a string.
void append_stored_json(std::string& out, const StoredValue& value);
void append_stored_json(std::string& out, const ItemValue& value);
std::int64_t as_int(const ItemValue& value, std::int64_t fallback = 0);

// Case mapping for codes and kinds: ASCII fast path, full Unicode mapping
// only when the text holds anything else.
std::string upper_text(std::string_view text);
std::string lower_text(std::string_view text);
// lower_text appended to `out`, without a temporary for ASCII text.
void append_lower_text(std::string& out, std::string_view text);

}  // namespace vistaro
