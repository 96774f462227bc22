/*
 * Turns the raw bytes of a logbook into entries without knowing where its records begin.
 * parse_p3d_logbook loads the file and hands it to scan_p3d_records, which tries the template at
 * every byte offset. record_at gives up on an offset at the first field that fails, and code_at
 * and _clean_utf16_fixed decode the text slots. What passes is compared by content with the
 * flights already seen, then goes to _make_entry, which can still refuse it.
 */
#include "logbook/p3d_logbook.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "logbook/entry.h"

namespace ledaro {

namespace {

// Offsets of the flight-record template.
constexpr std::size_t kYear = 8;
// All offsets count from the start of a record. Bytes between the named fields are not looked at:
// the hours end at 36 and the landings begin at 44, so 36 to 43 may hold anything.
constexpr std::size_t kMonth = 11;
constexpr std::size_t kDay = 12;
constexpr std::size_t kDepart = 16;
constexpr std::size_t kArrival = 24;
constexpr std::size_t kCodeBytes = 8;
constexpr std::size_t kHours = 32;
constexpr std::size_t kLandings = 44;
constexpr std::size_t kRegistration = 48;
// Sizes are in bytes, two to a UTF-16 unit: 18 bytes hold nine units. The slot ends at 48 + 18 =
// 66, where the aircraft begins.
constexpr std::size_t kRegistrationBytes = 18;
constexpr std::size_t kAircraft = 66;
constexpr std::size_t kAircraftBytes = 24;
static_assert(kAircraft + kAircraftBytes == kP3dRecordSize);

// char may be signed, so a byte from 0x80 up could turn negative and spread its sign bits once
// shifted or combined. Going through unsigned char prevents that.
std::uint8_t byte(char c) {
    return static_cast<std::uint8_t>(static_cast<unsigned char>(c));
}

// Little-endian reads that never look past the end of the data.
class LittleEndian {
  public:
    // Keeps only a view, so the bytes must outlive the reader.
    explicit LittleEndian(std::string_view data) : data_(data) {}

    std::optional<std::string_view> bytes(std::size_t at, std::size_t count) const {
        // Compares `count` with what is left instead of adding it to `at`, a sum that could wrap.
        // With 90 bytes, four bytes at 88 are refused because 4 > 2.
        if (at > data_.size() || count > data_.size() - at) {
            return std::nullopt;
        }
        return data_.substr(at, count);
    }
    std::optional<std::uint8_t> u8(std::size_t at) const {
        const auto b = bytes(at, 1);
        return b ? std::optional<std::uint8_t>(byte((*b)[0])) : std::nullopt;
    }
    std::optional<std::uint16_t> u16(std::size_t at) const {
        const auto b = bytes(at, 2);
        if (!b) {
            return std::nullopt;
        }
        // The low byte comes first: DC 07 becomes 0x07DC, the year 2012.
        return static_cast<std::uint16_t>(byte((*b)[0]) | (byte((*b)[1]) << 8));
    }
    std::optional<float> f32(std::size_t at) const {
        const auto b = bytes(at, 4);
        if (!b) {
            return std::nullopt;
        }
        // Built by shifting, so the result does not depend on the byte order of the machine. 00 00
        // C0 3F gives 0x3FC00000, which is 1.5.
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            bits |= static_cast<std::uint32_t>(byte((*b)[i])) << (8 * i);
        }
        return std::bit_cast<float>(bits);
    }

  private:
    std::string_view data_;
};

// Expects a valid code point and does not test for surrogates; _clean_utf16_fixed sorts those out
// beforehand. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> code_at(const LittleEndian& le, std::size_t at) {
    const auto slot = le.bytes(at, kCodeBytes);
    if (!slot) {
        return std::nullopt;
    }
    // Upper-cased before the test, so the text that is tested is the text that is stored. The slot
    // has room for four UTF-16 units at most.
    std::string code = nimbulon::unicode_upper(_clean_utf16_fixed(*slot));
    if (!is_icao_as_written(code)) {
        return std::nullopt;
    }
    return code;
}

struct Record {
    std::string date;
    std::string depart;
    std::string arrival;
    float hours = 0.0F;
    std::int64_t minutes = 0;
    int landings = 0;
    std::string registration;
    std::string aircraft;
};

// The record starting at `at`, when every test of the template passes.
std::optional<Record> record_at(const LittleEndian& le, std::size_t at) {
    // The date tests need no strings, so an offset that fails them costs no text decoding. That
    // matters because this runs once for every byte of the file.
    const auto year = le.u16(at + kYear);
    if (!year || *year < 1900 || *year > 2100) {
        return std::nullopt;
    }
    const auto month = le.u8(at + kMonth);
    const auto day = le.u8(at + kDay);
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    Record r;
    auto depart = code_at(le, at + kDepart);
    if (!depart) {
        return std::nullopt;
    }
    auto arrival = code_at(le, at + kArrival);
    if (!arrival) {
        return std::nullopt;
    }
    const auto hours = le.f32(at + kHours);
    // The comparison is false for NaN, so it is refused as well.
    if (!hours || !(*hours > 0.0F && *hours < 48.0F)) {
        return std::nullopt;
    }
    // The lower limit applies after rounding: 0.02 hours is 1.2 minutes, becomes 1 and is refused,
    // while 1.25 hours gives 75.
    const double minutes = nimbulon::round_whole(static_cast<double>(*hours) * 60.0);
    if (minutes < 2.0) {
        return std::nullopt;
    }
    const auto landings = le.u16(at + kLandings);
    const auto registration = le.bytes(at + kRegistration, kRegistrationBytes);
    const auto aircraft = le.bytes(at + kAircraft, kAircraftBytes);
    // scan_p3d_records offers only offsets with 90 bytes left, so these reads succeed there. The
    // test keeps an empty optional from being dereferenced if that ever changes.
    if (!landings || !registration || !aircraft) {
        return std::nullopt;
    }
    r.date = fmt::format("{:04d}-{:02d}-{:02d}", *year, *month, *day);
    r.depart = std::move(*depart);
    r.arrival = std::move(*arrival);
    r.hours = *hours;
    r.minutes = static_cast<std::int64_t>(minutes);
    r.landings = *landings;
    r.registration = _clean_utf16_fixed(*registration);
    r.aircraft = _clean_utf16_fixed(*aircraft);
    return r;
}

}  // namespace

std::string _clean_utf16_fixed(std::string_view bytes) {
    std::string out;
    // An odd last byte is left out, since it cannot form a unit.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&bytes](std::size_t i) -> std::uint32_t {
        return static_cast<std::uint32_t>(byte(bytes[2 * i]) | (byte(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units) {
                const std::uint32_t low = unit(i + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Joins the two halves and steps over the second. D83D DE00 gives 0x10000 +
                    // 0xF400 + 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                }
            }
            // A high surrogate without its pair is dropped on its own.
            continue;
        }
        // A zero unit is skipped but does not end the text: 41 00 00 00 42 00 gives "AB".
        if ((u >= 0xDC00 && u <= 0xDFFF) || u == 0) {
            continue;
        }
        append_utf8(out, u);
    }
    return nimbulon::trim(out);
}

std::vector<Json> scan_p3d_records(std::string_view data, std::string_view simulator,
                                   std::string_view source_file, AirportDistances* distances,
                                   const nimbulon::Clock* clock) {
    std::vector<Json> entries;
    // Must come before `last` is worked out, because the unsigned subtraction would wrap for
    // shorter data.
    if (data.size() < kP3dRecordSize) {
        return entries;
    }
    const LittleEndian le(data);
    using Key = std::tuple<std::string, std::string, std::string, std::string, std::string,
                           std::int64_t, int>;
    // Identity is the content, not the offset, so a flight stored twice yields one entry with the
    // first offset. The key holds whole minutes, so times that differ by less than the rounding
    // count as equal.
    std::set<Key> seen;
    // Only where a whole record fits.
    const std::size_t last = data.size() - kP3dRecordSize;
    // Moves on by a single byte even after a hit, as no alignment or record spacing is assumed. 91
    // bytes give two offsets, 0 and 1.
    for (std::size_t at = 0; at <= last; ++at) {
        std::optional<Record> r = record_at(le, at);
        if (!r) {
            continue;
        }
        Key key{r->date,     r->depart,  r->arrival, r->registration,
                r->aircraft, r->minutes, r->landings};
        if (!seen.insert(std::move(key)).second) {
            continue;
        }
        EntryOptions options;
        options.landings = r->landings;
        // The record splits no time by condition, so the whole flight is booked as day and VFR: 75
        // minutes give day 75, night 0, IFR 0, VFR 75.
        options.day_minutes = r->minutes;
        options.night_minutes = 0;
        options.ifr_minutes = 0;
        options.vfr_minutes = r->minutes;
        options.flight_minutes = r->minutes;
        options.import_source = std::string(simulator);
        options.source_file = std::string(source_file);
        Json raw = Json::object();
        raw["offset"] = at;
        raw["flight_hours"] = static_cast<double>(r->hours);
        options.raw = std::move(raw);
        options.distances = distances;
        options.clock = clock;
        // When no entry is made, the key stays in `seen`, so a later copy of the same flight is
        // not tried again.
        if (auto entry = _make_entry(simulator, r->date, r->depart, r->arrival, r->registration,
                                     r->aircraft, options)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::vector<Json> parse_p3d_logbook(const std::filesystem::path& path, std::string_view simulator,
                                    AirportDistances* distances, const nimbulon::Clock* clock) {
    nimbulon::BoundedFile file(path, kMaxP3dLogbookBytes);
    if (!file.ok()) {
        return {};
    }
    std::string bytes;
    try {
        bytes = file.read_all();
    } catch (const std::runtime_error&) {
        // Only runtime_error turns into the empty list; running out of memory (std::bad_alloc)
        // still reaches the caller.
        return {};
    }
    return scan_p3d_records(bytes, simulator, nimbulon::path_text(path), distances, clock);
}

}  // namespace ledaro
