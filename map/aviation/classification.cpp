// Airport classification and the runway and frequency summaries that the
// SQLite loader builds before it reads the airports.
#include <fmt/format.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/sqlite_load_queries.h"
#include "map/aviation/sqlite_rows.h"

namespace vistaro {

namespace {

// Table rows become per-code facts in a CodeSummary, and airport items are then filed into one of
// five lists with those facts attached. Both summary builders clean and hash the codes of a row,
// ask for the slot to be fetched and store the row one step later through put_one_row_behind.
// Filing picks the list from kind, name and ICAO code, then joins the frequencies found under the
// airport's code. The summaries must be filled before the airports are added, since frequencies
// are copied at that moment. A failing summary table is noted in table_errors_ and does not stop
// the load.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative
        // and pass as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool has_table(nimbulon::SqliteDatabase& conn, std::string_view table) {
    return sqlite_table_names(conn).contains(table);
}

// row.clean_text(i) appended to `out` (nothing for a column that is not
// there), without a text between where the cell allows.
void append_clean(const SqliteRow& row, int i, std::string& out) {
    if (i < 0)
        return;
    if (const auto view = row.clean_view(i)) {
        out += *view;
    } else {
        out += row.clean_text(i);
    }
}

// upper_text(row.clean_text(i)) into `out`, reusing its room.
void clean_upper(const SqliteRow& row, int i, std::string& out) {
    out.clear();
    const auto view = row.clean_view(i);
    // The byte loop below knows only a to z, so a cell with other letters, or one that gives no
    // view, takes the slower way through upper_text.
    if (!view || !is_ascii(*view)) {
        out = upper_text(row.clean_text(i));
        return;
    }
    out.append(*view);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
}

// Reads rows with `fill` and hands each to `put` only once the next one has
// been read: what `fill` asks to be fetched (the summary's memory, read at
// random and larger than the caches) has come in by then. `fill` returns
// false for a row to skip. The row before a failure is still put.
template <class Row, class Fill, class Put>
void put_one_row_behind(SqliteRow& row, Fill&& fill, Put&& put) {
    // Two rows take turns, so filling the next one leaves the pending one intact. Their strings
    // also keep their room from row to row.
    Row rows[2];
    Row* pending = nullptr;
    try {
        while (row.step()) {
            Row& next = rows[pending == &rows[0] ? 1 : 0];
            // A skipped row leaves `pending` alone, so the same spare slot is filled again on the
            // next step and the waiting row is neither lost nor put twice.
            if (!fill(next))
                continue;
            if (pending)
                put(*pending);
            pending = &next;
        }
    } catch (...) {
        if (pending)
            put(*pending);
        throw;
    }
    // The loop puts a row only when a later one arrives, so the last accepted row is still waiting
    // here. With no accepted row there is nothing to put.
    if (pending)
        put(*pending);
}

}  // namespace

// True for four ASCII letters or digits once surrounding blanks are gone, in either letter case.
// The value itself is not changed, so a caller that needs upper case must still convert it.
bool AviationDatabase::is_icao_code(std::string_view value) {
    if (is_ascii(value)) {
        // Without a byte above ASCII neither trimming nor case mapping can
        // change the length, so the letters are checked where they are.
        std::size_t b = value.find_first_not_of(" \t\n\v\f\r\x1c\x1d\x1e\x1f");
        // Empty or blank text ends here, which also guarantees that the search from the back finds
        // a character.
        if (b == std::string_view::npos)
            return false;
        const std::size_t e = value.find_last_not_of(" \t\n\v\f\r\x1c\x1d\x1e\x1f");
        // For " kjfk" b is 1 and e is 4, so the length is 4 - 1 + 1 = 4 and the code passes on to
        // the letter check.
        if (e - b + 1 != 4)
            return false;
        for (char c : value.substr(b, 4)) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
                return false;
        }
        return true;
    }
    // With bytes above ASCII the length can change, so it is measured only after trimming and
    // upper-casing. Lower-case letters therefore need no test below.
    const std::string code = upper_text(trim_text(value));
    if (code.size() != 4)
        return false;
    for (char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

namespace {

// The text lower-cased into `buffer` (ASCII, short) or `spare` (otherwise).
std::string_view lowered(std::string_view text, std::array<char, 128>& buffer, std::string& spare) {
    if (text.size() <= buffer.size()) {
        // One branch-free pass that lowers ASCII letters and notes any byte
        // above ASCII, which sends the text the Unicode way instead.
        unsigned char seen = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            seen |= c;
            // The unsigned wrap makes one comparison do for both ends of the range: 'K' gives 10
            // and is lowered, while '@' gives 255 and is kept.
            buffer[i] = static_cast<char>(static_cast<unsigned char>(c - 'A') < 26 ? c | 0x20 : c);
        }
        if (seen < 0x80)
            return std::string_view(buffer.data(), text.size());
    }
    spare = lower_text(text);
    return spare;
}

}  // namespace

namespace {

// What the kind alone says of the class (heli before seaplane before balloon).
enum class KindClass : unsigned char { kNone, kHeliport, kSeaplaneBase, kBalloonport };

KindClass kind_class(std::string_view kind_text) {
    // Trimming cannot change what the words are found in.
    const std::optional<std::string_view> bare = ascii_trimmed(kind_text);
    // A blank kind is read as "airport", which matches none of the words below and so gives kNone.
    if (bare ? bare->empty() : trim_text(kind_text).empty())
        kind_text = "airport";  // the item's own type
    std::array<char, 128> buffer;
    std::string spare;
    const std::string_view kind = lowered(kind_text, buffer, spare);
    // The order decides when several words occur: a kind holding both "heli" and "water" is a
    // heliport.
    if (contains(kind, "heli"))
        return KindClass::kHeliport;
    if (contains(kind, "seaplane") || contains(kind, "water"))
        return KindClass::kSeaplaneBase;
    if (contains(kind, "balloon"))
        return KindClass::kBalloonport;
    return KindClass::kNone;
}

// Whether the name holds "heliport" or "helipad" in any letter case.
bool name_says_heliport(std::string_view name_text) {
    std::array<char, 128> buffer;
    std::string spare;
    const std::string_view name = lowered(name_text, buffer, spare);
    // Every "heli" is tried, not just the first: in "Helix Heliport" the one at 0 is followed by
    // "x" and fails, the one at 6 is followed by "port" and matches.
    for (std::size_t at = name.find("heli"); at != std::string_view::npos;
         at = name.find("heli", at + 1)) {
        const std::string_view rest = name.substr(at + 4);
        if (rest.starts_with("port") || rest.starts_with("pad"))
            return true;
    }
    return false;
}

// A heliport name outranks the other kinds, so a seaplane base named "Bay Heliport" becomes a
// heliport. The ICAO code counts only when neither kind nor name has decided, and then separates
// airports from airfields.
DisplayClass display_class_of(KindClass kind, const AirportItem& item) {
    if (kind == KindClass::kHeliport || name_says_heliport(item.name))
        return DisplayClass::kHeliport;
    if (kind == KindClass::kSeaplaneBase)
        return DisplayClass::kSeaplaneBase;
    if (kind == KindClass::kBalloonport)
        return DisplayClass::kBalloonport;
    if (AviationDatabase::is_icao_code(item.icao))
        return DisplayClass::kAirport;
    return DisplayClass::kAirfield;
}

}  // namespace

DisplayClass AviationDatabase::classify_airport(const AirportItem& item) {
    return display_class_of(kind_class(item.airport_kind), item);
}

// Copies the item into the list of its class and returns the stored copy, so that callers can
// complete it in place.
AirportItem& AviationDatabase::file_airport(const AirportItem& item) {
    // Kinds repeat from airport to airport: what the last one said is kept.
    if (!last_kind_ || item.airport_kind != last_kind_->first)
        last_kind_.emplace(item.airport_kind,
                           static_cast<unsigned char>(kind_class(item.airport_kind)));
    const DisplayClass display_class =
        display_class_of(static_cast<KindClass>(last_kind_->second), item);
    ItemList<AirportItem>* list = &airports_;
    switch (display_class) {
        case DisplayClass::kHeliport:
            list = &heliports_;
            break;
        case DisplayClass::kSeaplaneBase:
            list = &seaplane_bases_;
            break;
        case DisplayClass::kBalloonport:
            list = &balloonports_;
            break;
        case DisplayClass::kAirfield:
            list = &airfields_;
            break;
        case DisplayClass::kAirport:
            break;
    }
    AirportItem& filed = list->push_back(item);
    // The class is set on the stored copy, because the item passed in is const.
    filed.display_class = display_class;
    return filed;
}

const AirportItem& AviationDatabase::add_airport_item(const AirportItem& item) {
    return file_airport(item);
}

// Frequencies of all codes share one array, and older_ runs parallel to it to chain those of one
// code from newest to oldest. If a code owns entries 0, 3 and 7, newest is 7, older_[7] is 3 and
// older_[3] is 0; count says how many links to follow.
void CodeSummary::add_frequency(std::string_view code, std::uint32_t h,
                                const FrequencyEntry& entry) {
    // Indexes are stored in 32 bits. The check comes before any change, so a throw leaves the
    // summary as it was.
    if (entries_.size() >= UINT32_MAX - 1)
        throw std::length_error("more than 4 billion frequencies");
    FrequencyList& list = codes_.get(code, h).frequencies;
    entries_.push_back(entry);
    // The former newest must be saved before the next line overwrites it, or the chain to the
    // older entries is lost.
    older_.push_back(list.newest);
    list.newest = static_cast<std::uint32_t>(entries_.size() - 1);
    ++list.count;
}

// `facts` may be null, and facts with a zero frequency count are treated the same way: the airport
// is filed without frequencies.
void AviationDatabase::add_airport_item(const AirportItem& item, CodeSummary& summary,
                                        CodeSummary::Facts* facts) {
    FrequencyList* list = facts && facts->frequencies.count > 0 ? &facts->frequencies : nullptr;
    AirportItem& filed = file_airport(item);
    if (list == nullptr)
        return;
    // Airports sharing a code share one copy of its frequencies: the first takes it, later ones
    // point at the same span. This relies on the first filed item staying at its address while the
    // summary is in use.
    if (list->taken_by) {
        filed.set_frequencies(list->taken_by->frequencies());
    } else {
        const std::span<FrequencyEntry> copy = frequencies_.take(list->count);
        summary.copy_frequencies(*list, copy);
        filed.set_frequencies(copy);
        list->taken_by = &filed;
    }
}

void AviationDatabase::build_runway_summary(nimbulon::SqliteDatabase& conn, CodeSummary& summary) {
    try {
        // A database without the table is no error; the summary just gains no runways.
        if (!has_table(conn, "runways"))
            return;
        const auto cols = sqlite_columns(conn, "runways");
        const bool has_icao = cols.contains("airport_icao");
        const bool has_ident = cols.contains("airport_ident");
        const auto sql = runway_summary_query(cols);
        if (!sql)
            return;

        auto stmt = conn.prepare(*sql);
        SqliteRow row(stmt);
        const int closed_i = row.index_of("closed");
        const int icao_i = row.index_of("airport_icao");
        const int ident_i = row.index_of("airport_ident");
        const int length_i = row.index_of("length_ft");
        const int le_heading_i = row.index_of("le_heading");
        const int he_heading_i = row.index_of("he_heading");
        const int le_ident_i = row.index_of("le_ident");
        const int he_ident_i = row.index_of("he_ident");
        auto cell = [&](int i) { return i < 0 ? StoredValue() : row.value(i); };
        // Whole numbers read without a value between; the rest as as_int reads them.
        auto whole = [&](int i) {
            if (i >= 0 && row.type(i) == SQLITE_INTEGER)
                return row.whole(i);
            return as_int(cell(i));
        };
        // NaN and infinity count as missing, so they cannot reach the modulo or the record.
        auto finite = [&](int i) {
            std::optional<double> v = i < 0 ? std::nullopt : row.number(i);
            return v && std::isfinite(*v) ? v : std::nullopt;
        };

        struct Runway {
            std::string codes[2], name;
            std::uint32_t hashes[2] = {0, 0};
            std::size_t keys = 0;
            std::int64_t length = 0;
            std::optional<double> heading;
            std::string_view runway;
        };
        auto fill = [&](Runway& r) {
            if (whole(closed_i) != 0)
                return false;
            r.keys = 0;
            // A code column is used only when the table has it and the query returns it.
            for (int i : {has_icao ? icao_i : -1, has_ident ? ident_i : -1}) {
                if (i < 0)
                    continue;
                clean_upper(row, i, r.codes[r.keys]);
                // An empty or repeated code leaves `keys` unchanged, so its slot is overwritten or
                // ignored. KJFK in both columns counts the runway once; two different codes file
                // it under both.
                if (!r.codes[r.keys].empty() && (r.keys == 0 || r.codes[0] != r.codes[r.keys]))
                    ++r.keys;
            }
            if (r.keys == 0)
                return false;

            r.length = whole(length_i);
            r.heading = finite(le_heading_i);
            // The heading of the other runway end stands in only when the first end has no finite
            // one.
            if (!r.heading)
                r.heading = finite(he_heading_i);
            // Brings the heading into one turn: 370 becomes 10 and -10 becomes 350.
            if (r.heading)
                r.heading = nimbulon::floor_mod(*r.heading, 360.0);

            r.name.clear();
            append_clean(row, le_ident_i, r.name);
            r.name += '/';
            append_clean(row, he_ident_i, r.name);
            // Slashes at the ends are dropped, so a missing end leaves no stray one: "09/" gives
            // "09", "/27" gives "27", and a lone "/" gives an empty name.
            const auto b = r.name.find_first_not_of('/');
            // This view points into r.name, so it holds only while the row stays in place and its
            // name is not refilled.
            r.runway = b == std::string::npos ? std::string_view()
                                              : std::string_view(r.name).substr(
                                                    b, r.name.find_last_not_of('/') - b + 1);

            // Hashing here serves twice: it names the slot to fetch now and spares `put` from
            // hashing again.
            for (std::size_t k = 0; k < r.keys; ++k) {
                r.hashes[k] = CodeSummary::hash(r.codes[k]);
                summary.prefetch_slot(r.hashes[k]);
            }
            return true;
        };
        auto put = [&](const Runway& r) {
            for (std::size_t k = 0; k < r.keys; ++k) {
                RunwayRecord& record = summary.runway(r.codes[k], r.hashes[k]);
                if (record.runways < UINT32_MAX)  // never reached by a real table
                    ++record.runways;
                // On equal lengths the later row wins, so of two 9000 ft runways the second
                // supplies heading and name. Length, heading and name change together and always
                // describe one runway.
                if (r.length >= record.longest_runway_ft) {
                    record.longest_runway_ft = r.length;
                    record.primary_heading = r.heading;
                    record.primary_runway = r.runway;
                }
            }
        };
        put_one_row_behind<Runway>(row, fill, put);
    } catch (const std::exception& e) {
        // Runways stored before the failure stay in the summary.
        table_errors_.push_back(std::string("runway_summary: ") + e.what());
    }
}

// Unlike the runway query, this one is read by position: code, type, frequency, then name, so the
// query must keep that order.
void AviationDatabase::build_frequency_summary(nimbulon::SqliteDatabase& conn,
                                               CodeSummary& summary) {
    try {
        if (!has_table(conn, "airport_frequencies"))
            return;
        const auto cols = sqlite_columns(conn, "airport_frequencies");
        const auto sql = frequency_summary_query(cols);
        if (!sql)
            return;
        const bool has_name = cols.contains("name");
        auto stmt = conn.prepare(*sql);
        SqliteRow row(stmt);
        struct Frequency {
            std::string code;
            std::uint32_t hash = 0;
            FrequencyEntry entry;
        };
        std::string type, frequency, name;  // reused from row to row
        auto fill = [&](Frequency& f) {
            clean_upper(row, 0, f.code);
            if (f.code.empty())
                return false;
            clean_upper(row, 1, type);
            frequency.clear();
            append_clean(row, 2, frequency);
            // The whole entry is replaced with an empty name, so a reused row cannot carry over
            // the name of an earlier frequency.
            f.entry = FrequencyEntry{type, frequency, ItemText()};
            if (has_name) {
                name.clear();
                append_clean(row, 3, name);
                // The text goes through texts_, which belongs to the database object and not to
                // the summary.
                f.entry.name = ItemText(name, texts_);
            }
            f.hash = CodeSummary::hash(f.code);
            summary.prefetch_slot(f.hash);
            return true;
        };
        put_one_row_behind<Frequency>(
            row, fill, [&](const Frequency& f) { summary.add_frequency(f.code, f.hash, f.entry); });
    } catch (const std::exception& e) {
        table_errors_.push_back(std::string("airport_frequencies: ") + e.what());
    }
}

}  // namespace vistaro
