// Values as the aviation data stores them (null, whole number, real number,
// text kept apart), the compact form the items hold them in, and the tolerant
// conversions every loader reads them with.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <limits>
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

// A text kept with its size in front of it (a 32-bit size, then the bytes),
// four-byte aligned: what the 8-byte item values point at.
namespace counted {
inline std::string_view view(const char* at) {
    std::uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return {at + sizeof size, size};
}
}  // namespace counted

// intern_text's text with its size in front of it.
const char* intern_counted(std::string_view text);

// Storage for texts that live as long as the data they belong to: appended
// to large blocks, freed together. Not for use from several threads at once.
class TextArena {
  public:
    std::string_view store(std::string_view text);
    // The text with its size in front of it (see counted::view).
    const char* store_counted(std::string_view text);
    void clear();

  private:
    std::vector<std::unique_ptr<char[]>> blocks_, big_;
    std::size_t used_ = 0;
};

static_assert(std::endian::native == std::endian::little,
              "the 8-byte item values keep short texts in their low bytes");

// A stored value as the loaded items keep it, in 8 bytes: a real number as
// itself; NULL, a whole number, a text of up to 5 bytes or a pointer to a
// longer text (interned: cities repeat across tens of thousands of items) in
// the NaN space no real number uses. A NaN real is kept as the plain quiet
// NaN of its sign. Kinds are numbered as StoredValue's alternatives: 0 NULL,
// 1 whole, 2 real, 3 text.
class ItemValue {
  public:
    ItemValue() noexcept : bits_(kNull) {}
    ItemValue(const StoredValue& value);  // NOLINT: items take stored values as they are
    ItemValue(std::int64_t whole);        // NOLINT
    static ItemValue text(std::string_view text);

    std::size_t index() const {
        switch (bits_ >> 48) {
            case kNullTag:
                return 0;
            case kWholeTag:
            case kFarWholeTag:
                return 1;
            case kFarTextTag:
            case kShortTextTag:
                return 3;
            default:
                return 2;
        }
    }
    bool is_null() const { return bits_ == kNull; }
    std::int64_t whole() const {
        if ((bits_ >> 48) == kFarWholeTag) {
            std::int64_t v;
            std::memcpy(&v, counted::view(far()).data(), sizeof v);
            return v;
        }
        return static_cast<std::int64_t>(bits_ << 16) >> 16;
    }
    double real() const { return std::bit_cast<double>(bits_); }
    // Valid as long as this value: short texts live inside it.
    std::string_view text() const {
        if ((bits_ >> 48) == kShortTextTag)
            return {reinterpret_cast<const char*>(&bits_), (bits_ >> 40) & 0xFF};
        return counted::view(far());
    }

    StoredValue stored() const;
    operator StoredValue() const { return stored(); }  // NOLINT

    friend bool operator==(const ItemValue& a, const ItemValue& b);
    friend bool operator==(const ItemValue& a, const StoredValue& b) { return a == ItemValue(b); }

  private:
    // The tags sit in the top 16 bits, above every quiet NaN of sign 1
    // (0xFFF8...) a real number can be kept as.
    static constexpr std::uint64_t kNullTag = 0xFFF9, kWholeTag = 0xFFFA, kFarWholeTag = 0xFFFB,
                                   kFarTextTag = 0xFFFC, kShortTextTag = 0xFFFD;
    static constexpr std::uint64_t kNull = kNullTag << 48;
    static constexpr std::uint64_t kPayload = (std::uint64_t{1} << 48) - 1;

    // The tagged word holds the address: no other place keeps it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const char* far() const { return reinterpret_cast<const char*>(bits_ & kPayload); }
    void set_far(std::uint64_t tag, const char* at);

    std::uint64_t bits_;
};

// A text as the loaded items keep it, in 8 bytes: up to 7 bytes inside it,
// a longer one in an arena or, without one, interned (with its size in
// front). The lowest bit tells them apart: set for a text inside.
class ItemText {
  public:
    ItemText() noexcept : bits_(1) {}
    ItemText(std::string_view text);  // NOLINT: a text is a text
    ItemText(const std::string& text) : ItemText(std::string_view(text)) {}  // NOLINT
    ItemText(const char* text) : ItemText(std::string_view(text)) {}         // NOLINT
    ItemText(std::string_view text, TextArena& arena);

    std::string_view view() const {
        if (bits_ & 1)
            return {reinterpret_cast<const char*>(&bits_) + 1, (bits_ & 0xFF) >> 1};
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the word holds the address
        return counted::view(reinterpret_cast<const char*>(bits_));
    }
    operator std::string_view() const { return view(); }  // NOLINT
    bool empty() const { return bits_ == 1; }
    std::size_t size() const { return view().size(); }

    friend bool operator==(const ItemText& a, const ItemText& b) { return a.view() == b.view(); }
    friend bool operator==(const ItemText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ItemText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const ItemText& text);

  private:
    static constexpr std::size_t kInside = sizeof(std::uint64_t) - 1;
    bool set_inside(std::string_view text);
    std::uint64_t bits_;
};

// An optional real number in 8 bytes: "none" is a NaN of its own, and a NaN
// put in is kept as the plain quiet NaN (no reader tells NaNs apart).
class OptionalReal {
  public:
    OptionalReal() noexcept = default;
    OptionalReal(std::nullopt_t) noexcept {}  // NOLINT: as std::optional
    OptionalReal(double value) noexcept       // NOLINT: as std::optional
        : bits_(std::isnan(value)
                    ? std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())
                    : std::bit_cast<std::uint64_t>(value)) {}
    OptionalReal(const std::optional<double>& value) noexcept  // NOLINT: as std::optional
        : OptionalReal(value ? OptionalReal(*value) : OptionalReal()) {}

    bool has_value() const { return bits_ != kNone; }
    explicit operator bool() const { return has_value(); }
    double operator*() const { return std::bit_cast<double>(bits_); }
    double value_or(double fallback) const { return has_value() ? **this : fallback; }
    operator std::optional<double>() const {  // NOLINT: as std::optional
        return has_value() ? std::optional<double>(**this) : std::nullopt;
    }

    friend bool operator==(const OptionalReal& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalReal& a, double b) { return a.has_value() && *a == b; }

  private:
    static constexpr std::uint64_t kNone = 0x7FF4'4E4F'4E45'0000;  // a signalling NaN
    std::uint64_t bits_ = kNone;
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
