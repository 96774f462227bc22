/*
 * Converts and stores loosely typed values: null, whole number, real or text. StoredValue owns its
 * text, and the functions here trim it, read it as a number or write it as JSON. ItemText and
 * ItemValue pack content into one word, with short texts in the bits themselves and longer ones
 * behind the address of a counted record, a 32-bit size followed by the bytes. Such records live
 * in a TextArena or in one locked process-wide pool that keeps each distinct text once. The
 * switches on index() share one numbering: 1 whole, 2 real, 3 text, otherwise null.
 */
#include "map/aviation/values.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The words for the non-finite values that the number reader accepts.
std::optional<double> non_finite_word(std::string_view text) {
    std::string t = nimbulon::ascii_lower(nimbulon::trim(text));
    std::string_view s(t);
    bool negative = false;
    // At most one sign is taken off: "-Infinity" gives minus infinity, while "+-inf" matches no
    // word.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s == "inf" || s == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (s == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

bool ascii_space(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// Bounds of the text without its ASCII white space at both ends; false when
// an end byte is not ASCII (it may start a Unicode space).
bool ascii_trim_bounds(std::string_view s, std::size_t& b, std::size_t& e) {
    b = 0;
    e = s.size();
    while (b < e && ascii_space(s[b]))
        ++b;
    while (e > b && ascii_space(s[e - 1]))
        --e;
    // Empty or blank text ends with b == e and must be settled first, as s[b] would then lie past
    // the end. Only the end bytes matter; a non-ASCII letter in the middle is no obstacle.
    return b == e ||
           (static_cast<unsigned char>(s[b]) < 0x80 && static_cast<unsigned char>(s[e - 1]) < 0x80);
}

}  // namespace

std::optional<std::string_view> ascii_trimmed(std::string_view text) {
    std::size_t b, e;
    if (!ascii_trim_bounds(text, b, e))
        return std::nullopt;
    return text.substr(b, e - b);
}

// The Unicode trim is needed only when an end byte is above 0x7F.
std::string trim_text(std::string_view text) {
    std::size_t b, e;
    if (!ascii_trim_bounds(text, b, e))
        return nimbulon::trim(text);
    return std::string(text.substr(b, e - b));
}

bool is_null(const StoredValue& value) {
    return std::holds_alternative<std::monostate>(value);
}

bool is_null_or_empty(const StoredValue& value) {
    if (is_null(value))
        return true;
    const auto* text = std::get_if<std::string>(&value);
    return text && text->empty();
}

std::optional<std::string> text_form(const StoredValue& value) {
    switch (value.index()) {
        case 1:
            return fmt::format("{}", std::get<std::int64_t>(value));
        case 2:
            return nimbulon::format_float(std::get<double>(value));
        case 3:
            return std::get<std::string>(value);
        default:
            return std::nullopt;
    }
}

// The fallback stands in for null alone and is returned untrimmed; a text of blanks gives the
// empty text.
std::string clean_text(const StoredValue& value, std::string_view fallback) {
    if (const auto* text = std::get_if<std::string>(&value))
        return trim_text(*text);
    auto form = text_form(value);
    if (!form)
        return std::string(fallback);
    return trim_text(*form);
}

std::string clean_text(StoredValue&& value, std::string_view fallback) {
    auto* text = std::get_if<std::string>(&value);
    if (!text)
        return clean_text(static_cast<const StoredValue&>(value), fallback);
    std::size_t b, e;
    if (!ascii_trim_bounds(*text, b, e))
        return nimbulon::trim(*text);
    // The tail goes first, since e counts from the original start. With " ab ", b is 1 and e is 3:
    // cutting at 3 leaves " ab", then dropping 1 leaves "ab".
    text->erase(e);
    text->erase(0, b);
    return std::move(*text);
}

std::optional<double> as_float(const StoredValue& value) {
    switch (value.index()) {
        case 1:
            return static_cast<double>(std::get<std::int64_t>(value));
        case 2:
            return std::get<double>(value);
        case 3: {
            const auto& text = std::get<std::string>(value);
            if (auto v = nimbulon::parse_double(text))
                return v;
            // Tried only after the number reader has refused the text. The result may be infinite
            // or NaN, which as_finite_float turns into nullopt.
            return non_finite_word(text);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> as_finite_float(const StoredValue& value) {
    auto v = as_float(value);
    if (v && !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> as_int_opt(const StoredValue& value,
                                       std::optional<std::int64_t> fallback) {
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return *whole;
    if (is_null_or_empty(value))
        return fallback;
    const auto v = as_float(value);
    if (!v || !std::isfinite(*v))
        return fallback;
    if (auto cut = nimbulon::trunc_to_int(*v))
        return cut;
    // A finite number for which trunc_to_int has no result is held at the limit on its side: 1e30
    // becomes the largest int64, -1e30 the smallest.
    return *v > 0 ? std::numeric_limits<std::int64_t>::max()
                  : std::numeric_limits<std::int64_t>::min();
}

std::int64_t as_int(const StoredValue& value, std::int64_t fallback) {
    // as_int_opt returns nothing only when its fallback is nothing; here the fallback is a number,
    // so there is a value to take.
    return *as_int_opt(value, fallback);
}

StoredValue stored_from_json(const nimbulon::Json& value) {
    using nimbulon::Json;
    switch (value.type()) {
        case Json::value_t::null:
            return std::monostate{};
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            // Past the int64 range the number is kept as a real, which may round it: 2^63 is one
            // above the limit and becomes 9223372036854775808.0.
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(u);
            return static_cast<double>(u);
        }
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            // There is no boolean kind, so append_stored_json later writes these as JSON strings.
            return std::string(value.get<bool>() ? "True" : "False");
        default:
            return nimbulon::dump_json(value, nimbulon::JsonStyle::kSpaced);
    }
}

void append_stored_json(std::string& out, const StoredValue& value) {
    switch (value.index()) {
        case 1:
            fmt::format_to(std::back_inserter(out), "{}", std::get<std::int64_t>(value));
            break;
        case 2:
            nimbulon::append_json_number(out, std::get<double>(value));
            break;
        case 3:
            nimbulon::append_json_string(out, std::get<std::string>(value));
            break;
        default:
            out += "null";
    }
}

namespace {

// The process's texts: an open-addressing table of views into large blocks
// that never move or go away; one cache miss per lookup. Each text has its
// size in front of it, so 8-byte values can point at it.
class TextPool {
  public:
    // Returns the address of the text's counted record, the same one for equal texts. It stays
    // good when the table grows, as only slots move. Hashing before the lock keeps the locked
    // stretch shorter.
    const char* intern(std::string_view text) {
        const std::uint64_t h = std::hash<std::string_view>{}(text);
        const std::lock_guard guard(lock_);
        // Keeps at least half the slots free, so the probe below ends at an empty one. The first
        // call finds 0 slots and grows to 1024; a call that finds count_ at 512 grows to 2048, as
        // 513 * 2 is over 1024.
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        std::size_t i = h & (slots_.size() - 1);
        while (slots_[i].at != nullptr) {
            if (slots_[i].hash == h && counted::view(slots_[i].at) == text)
                return slots_[i].at;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = Slot{h, texts_.store_counted(text)};
        ++count_;
        return slots_[i].at;
    }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        const char* at = nullptr;
    };

    void grow() {
        std::vector<Slot> slots(slots_.empty() ? 1024 : slots_.size() * 2);
        for (const Slot& slot : slots_) {
            if (slot.at == nullptr)
                continue;
            // The kept hash is enough to place an entry again; texts need no comparing, since
            // those in the table are already distinct.
            std::size_t i = slot.hash & (slots.size() - 1);
            while (slots[i].at != nullptr)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = slot;
        }
        slots_ = std::move(slots);
    }

    std::mutex lock_;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    TextArena texts_;
};

TextPool& text_pool() {
    static TextPool pool;
    return pool;
}

// A counted record holds its size in 32 bits, so a longer text couldn't be read back whole.
void check_size(std::string_view text) {
    if (text.size() > UINT32_MAX)
        throw std::length_error("stored text beyond 4 GiB");
}

}  // namespace

const char* intern_counted(std::string_view text) {
    check_size(text);
    return text_pool().intern(text);
}

std::string_view intern_text(std::string_view text) {
    if (text.empty())
        return {};
    return counted::view(intern_counted(text));
}

// Returns the address of the size, not of the text; counted::view makes a view of it. A text of 3
// bytes needs 4 + 3 = 7, rounded up to 8. Unlike the pool, the arena stores equal texts again each
// time.
const char* TextArena::store_counted(std::string_view text) {
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr std::size_t kHead = sizeof(std::uint32_t);
    check_size(text);
    const auto size32 = static_cast<std::uint32_t>(text.size());
    // Rounded up to the size's own alignment, so the next head is aligned.
    const std::size_t need = (kHead + text.size() + kHead - 1) & ~(kHead - 1);
    char* at;
    // Records over 16 KiB get an allocation of their own, so starting a new block wastes less than
    // a quarter of the old one.
    if (need > kBlock / 4) {
        big_.push_back(std::make_unique_for_overwrite<char[]>(need));
        at = big_.back().get();
    } else {
        if (blocks_.empty() || used_ + need > kBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            used_ = 0;
        }
        at = blocks_.back().get() + used_;
        used_ += need;
    }
    std::memcpy(at, &size32, kHead);
    std::memcpy(at + kHead, text.data(), text.size());
    return at;
}

std::string_view TextArena::store(std::string_view text) {
    if (text.empty())
        return {};
    return counted::view(store_counted(text));
}

// Frees the memory, so addresses, views and long ItemTexts taken from this arena must no longer be
// used.
void TextArena::clear() {
    blocks_.clear();
    big_.clear();
    used_ = 0;
}

bool ItemText::set_inside(std::string_view text) {
    if (text.size() > kInside)
        return false;
    // The low bit marks a text kept inside, with the size above it: "abc" gives (3 << 1) | 1 = 7.
    // A record's address has that bit clear, as records start at multiples of 4. This must come
    // before the copy, since it overwrites the whole word.
    bits_ = (text.size() << 1) | 1;
    if (!text.empty())  // an empty view may have no address at all
        std::memcpy(reinterpret_cast<char*>(&bits_) + 1, text.data(), text.size());
    return true;
}

ItemText::ItemText(std::string_view text) : bits_(1) {
    if (!set_inside(text))
        bits_ = reinterpret_cast<std::uintptr_t>(intern_counted(text));
}

// A text too long for the inside lies in the arena, which must then outlive the item.
ItemText::ItemText(std::string_view text, TextArena& arena) : bits_(1) {
    if (!set_inside(text))
        bits_ = reinterpret_cast<std::uintptr_t>(arena.store_counted(text));
}

std::ostream& operator<<(std::ostream& out, const ItemText& text) {
    return out << text.view();
}

// The tag takes the top 16 bits and the address the rest; an address reaching into the tag would
// corrupt both, so it is refused.
void ItemValue::set_far(std::uint64_t tag, const char* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    if ((address & ~kPayload) != 0)
        throw std::runtime_error("stored text at an address beyond 48 bits");
    bits_ = (tag << 48) | address;
}

ItemValue::ItemValue(std::int64_t whole) : bits_(kNull) {
    // A signed 48-bit number runs from -140737488355328 to 140737488355327. Within that the low 48
    // bits lose nothing: -1 is kept as 0xFFFFFFFFFFFF under the tag, with bit 47 as its sign.
    constexpr std::int64_t kLimit = std::int64_t{1} << 47;
    if (whole >= -kLimit && whole < kLimit) {
        bits_ = (kWholeTag << 48) | (static_cast<std::uint64_t>(whole) & kPayload);
    } else {
        char bytes[sizeof whole];
        std::memcpy(bytes, &whole, sizeof whole);
        set_far(kFarWholeTag, intern_counted(std::string_view(bytes, sizeof bytes)));
    }
}

ItemValue ItemValue::text(std::string_view text) {
    check_size(text);
    ItemValue v;
    // Up to 5 bytes fit below the size, which sits in bits 40 to 47 under the tag. "abc" sets the
    // size to 3 and fills the word's first three bytes; this relies on little-endian order, or the
    // copy would overwrite the tag.
    if (text.size() <= 5) {
        v.bits_ = (kShortTextTag << 48) | (static_cast<std::uint64_t>(text.size()) << 40);
        if (!text.empty())
            std::memcpy(&v.bits_, text.data(), text.size());
    } else {
        v.set_far(kFarTextTag, intern_counted(text));
    }
    return v;
}

ItemValue::ItemValue(const StoredValue& value) : bits_(kNull) {
    switch (value.index()) {
        case 1:
            *this = ItemValue(std::get<std::int64_t>(value));
            break;
        case 2: {
            const double real = std::get<double>(value);
            // A NaN's payload could fall among the tags; its sign is all
            // that is ever read of it.
            bits_ = std::isnan(real) ? (std::signbit(real) ? std::uint64_t{0xFFF8} << 48
                                                           : std::uint64_t{0x7FF8} << 48)
                                     : std::bit_cast<std::uint64_t>(real);
            break;
        }
        case 3:
            *this = text(std::get<std::string>(value));
            break;
        default:
            break;
    }
}

StoredValue ItemValue::stored() const {
    switch (index()) {
        case 1:
            return whole();
        case 2:
            return real();
        case 3:
            return std::string(text());
        default:
            return std::monostate{};
    }
}

// The kinds must match, so whole 1 differs from real 1.0. Reals compare as numbers: 0.0 equals
// -0.0, and NaN equals nothing, itself included.
bool operator==(const ItemValue& a, const ItemValue& b) {
    const std::size_t kind = a.index();
    if (kind != b.index())
        return false;
    switch (kind) {
        case 1:
            return a.whole() == b.whole();
        case 2:
            return a.real() == b.real();
        case 3:
            return a.text() == b.text();
        default:
            return true;
    }
}

void append_stored_json(std::string& out, const ItemValue& value) {
    switch (value.index()) {
        case 1:
            fmt::format_to(std::back_inserter(out), "{}", value.whole());
            break;
        case 2:
            nimbulon::append_json_number(out, value.real());
            break;
        case 3:
            nimbulon::append_json_string(out, value.text());
            break;
        default:
            out += "null";
    }
}

std::int64_t as_int(const ItemValue& value, std::int64_t fallback) {
    if (value.index() == 1)
        return value.whole();
    // Other kinds go through a StoredValue, so both overloads cut, limit and fall back alike.
    return as_int(value.stored(), fallback);
}

std::string upper_text(std::string_view text) {
    return is_ascii(text) ? nimbulon::ascii_upper(text) : nimbulon::unicode_upper(text);
}

std::string lower_text(std::string_view text) {
    return is_ascii(text) ? nimbulon::ascii_lower(text) : nimbulon::unicode_lower(text);
}

// The text must not be a view into out: the append may move the buffer, and the Unicode pass reads
// the text again.
void append_lower_text(std::string& out, std::string_view text) {
    // One pass that lowers ASCII letters and notes any byte above ASCII;
    // only then is the text mapped again the Unicode way.
    const std::size_t at = out.size();
    out.append(text);
    unsigned char seen = 0;
    for (char& ch : std::span(out.data() + at, text.size())) {
        const auto c = static_cast<unsigned char>(ch);
        seen |= c;
        // The cast wraps bytes below 'A' to large values, so one comparison finds A to Z: '@'
        // gives 255 and stays, 'Q' gives 16 and becomes 'q'.
        ch = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c | 0x20 : c);
    }
    if (seen & 0x80) {
        // Takes back the ASCII attempt, leaving what out held before the call.
        out.resize(at);
        out += nimbulon::unicode_lower(text);
    }
}

}  // namespace vistaro
