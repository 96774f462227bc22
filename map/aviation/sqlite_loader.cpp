// Reads the shared SQLite database into the item lists.
#include <fmt/format.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/files.h"
#include "common/geo.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/navaid_decoding.h"
#include "map/aviation/sqlite_load_queries.h"
#include "map/aviation/sqlite_rows.h"

namespace vistaro {

namespace {

const StoredValue kEmpty = StoredValue(std::string());
const ItemValue kZeroText = ItemValue::text("0");

// A position cell that must be a number: ends the table when it is not.
double required_coordinate(const StoredValue& v, const char* column) {
    const auto number = as_float(v);
    if (!number) {
        // Caught by the table's own handler in load_sqlite, so the rows read before the bad cell
        // are kept and the next table is still read.
        throw std::runtime_error(
            fmt::format("could not convert {} to float: '{}'", column, text_form(v).value_or("")));
    }
    return *number;
}

// The position in the columns lat_column and the one after it: a value that
// is not a number ends the table, one that is not finite skips the row.
std::optional<nimbulon::LatLon> required_position(const SqliteRow& row, int lat_column) {
    const double lat = required_coordinate(row.value(lat_column), "lat");
    const double lon = required_coordinate(row.value(lat_column + 1), "lon");
    if (!std::isfinite(lat) || !std::isfinite(lon))
        return std::nullopt;
    return nimbulon::LatLon{lat, lon};
}

// The file is opened by its absolute path, never through an address built
// from it, and read only.
nimbulon::SqliteDatabase open_sqlite_readonly(const std::string& db_path) {
    nimbulon::SqliteDatabase conn = nimbulon::SqliteDatabase::open_readonly(
        fs::absolute(nimbulon::path_from_text(db_path)), /*one_thread=*/true);
    try {
        conn.exec("PRAGMA query_only = ON");
    } catch (...) {
        // read-only through the open flags already
    }
    try {
        // Every table is read once, front to back: a page is never asked
        // for again, so a cache would only hold memory through the load.
        conn.exec("PRAGMA cache_size = -64");
    } catch (...) {
        // the default cache works as well, only larger
    }
    return conn;
}

// A table's own error guard: its failure is recorded under its name, the
// items filed before it stay and the load goes on with the next table.
template <class Step>
void guard_table(std::vector<std::string>& table_errors, const char* table, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        table_errors.push_back(std::string(table) + ": " + e.what());
    }
}

// Where each value of an airport row is found, by the names it may have.
struct AirportColumns {
    std::vector<int> lat, lon, heading, count, longest, code, iata, name, kind, primary, elevation,
        city, country;

    explicit AirportColumns(const SqliteRow& row)
        : lat(row.indices_of({"lat", "latitude_deg"})),
          lon(row.indices_of({"lon", "longitude_deg"})),
          heading(row.indices_of(
              {"primary_heading", "primary_heading_deg", "runway_heading", "heading"})),
          count(row.indices_of({"runways", "runway_count"})),
          longest(row.indices_of({"longest_runway_ft", "longest_runway"})),
          code(row.indices_of({"icao", "ident", "gps_code", "local_code"})),
          iata(row.indices_of({"iata", "iata_code"})),
          name(row.indices_of({"name"})),
          kind(row.indices_of({"type", "airport_type"})),
          primary(row.indices_of({"primary_runway"})),
          elevation(row.indices_of({"elevation_ft", "elevation"})),
          city(row.indices_of({"city", "municipality"})),
          country(row.indices_of({"country", "iso_country"})) {}
};

// The cell as the items keep it; NULL gives the empty text.
ItemValue item_or_empty(const SqliteRow& row, int index) {
    return row.type(index) == SQLITE_NULL ? ItemValue::text("") : row.item_value(index);
}

// The last text a column gave, handed out again while the next rows hold
// the same bytes: kinds, towns, names and sources repeat row after row, and
// each long one costs a look-up in the process's texts.
class RepeatedText {
  public:
    // item_or_empty(row, index).
    ItemValue value(const SqliteRow& row, int index) {
        return value(row, index, [&] { return item_or_empty(row, index); });
    }

    // first_item_value(row, indices).
    ItemValue value(const SqliteRow& row, const std::vector<int>& indices) {
        int index = -1;
        try {
            index = row.first_filled(indices);
        } catch (...) {
            // read again below, where an unreadable cell counts as missing
        }
        return value(row, index, [&] { return first_item_value(row, indices); });
    }

  private:
    // make() unless the cell at `index` holds the bytes of the last text.
    template <class Make>
    ItemValue value(const SqliteRow& row, int index, Make&& make) {
        // The last text is valid UTF-8, so the same bytes give the same value.
        if (index >= 0 && last_.index() == 3) {
            const int kind = row.type(index);
            if ((kind == SQLITE_TEXT || kind == SQLITE_BLOB) && row.bytes(index) == last_.text())
                return last_;
        }
        ItemValue v = make();
        if (v.index() == 3)
            last_ = v;
        return v;
    }

    ItemValue last_;
};

// The same for the airport kinds, which the items keep as texts:
// first_clean_item_text(row, indices), interned.
class RepeatedKind {
  public:
    ItemText text(const SqliteRow& row, const std::vector<int>& indices) {
        std::optional<std::string_view> view;
        try {
            const int i = row.first_filled(indices);
            view = i < 0 ? std::optional<std::string_view>("") : row.clean_view(i);
        } catch (...) {
            // read again below, where an unreadable cell counts as missing
        }
        if (!view)
            return first_clean_item_text(row, indices);
        if (!last_ || *view != last_->view())
            last_ = ItemText(*view);
        return *last_;
    }

  private:
    std::optional<ItemText> last_;
};

// safe_row over an index resolved once per query (-1: no such column); sets
// `failed` when the cell could not be read.
StoredValue cell_or_empty(const SqliteRow& row, int index, bool& failed) {
    if (index < 0)
        return kEmpty;
    try {
        StoredValue v = row.value(index);
        return is_null(v) ? kEmpty : v;
    } catch (...) {
        failed = true;
        return kEmpty;
    }
}

// A cell as the navaid decoding reads it: two cells with equal keys give the
// same stored value. The kind is SQLite's (-1 for a missing column), numbers
// are compared by their stored bits and texts by their stored bytes, so
// 112500, '112500' and 112500.0 stay apart.
class CellKey {
  public:
    bool matches(const SqliteRow& row, int index) const {
        const int kind = index < 0 ? -1 : row.type(index);
        if (kind != kind_)
            return false;
        switch (kind) {
            case SQLITE_INTEGER:
                return std::bit_cast<std::uint64_t>(row.whole(index)) == bits_;
            case SQLITE_FLOAT:
                return std::bit_cast<std::uint64_t>(row.real(index)) == bits_;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                return row.bytes(index) == bytes_;
            default:
                return true;
        }
    }
    void assign(const SqliteRow& row, int index) {
        kind_ = index < 0 ? -1 : row.type(index);
        bits_ = 0;
        bytes_.clear();
        if (kind_ == SQLITE_INTEGER)
            bits_ = std::bit_cast<std::uint64_t>(row.whole(index));
        else if (kind_ == SQLITE_FLOAT)
            bits_ = std::bit_cast<std::uint64_t>(row.real(index));
        else if (kind_ == SQLITE_TEXT || kind_ == SQLITE_BLOB)
            bytes_.assign(row.bytes(index));
    }

  private:
    int kind_ = -1;
    std::uint64_t bits_ = 0;
    std::string bytes_;
};

// The stored bytes a cell adds to a key.
std::size_t key_bytes(const SqliteRow& row, int index) {
    if (index < 0)
        return 0;
    const int kind = row.type(index);
    return kind == SQLITE_TEXT || kind == SQLITE_BLOB ? row.bytes(index).size() : 0;
}

// The last few distinct entries, the oldest replaced first.
template <class Entry>
class RecentEntries {
  public:
    template <class Same>
    const Entry* find(Same&& same) const {
        for (std::size_t i = 0; i < used_; ++i) {
            if (same(entries_[i]))
                return &entries_[i];
        }
        return nullptr;
    }
    Entry& next_slot() {
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        used_ = std::max(used_, next_ == 0 ? entries_.size() : next_);
        return e;
    }

  private:
    std::array<Entry, 8> entries_;
    std::size_t used_ = 0, next_ = 0;
};

// What a navaid's type, frequency and properties cells decode to.
struct DecodedNavaid {
    ItemValue raw_type;
    ItemText type;
    std::string_view category;
    ItemText frequency;
};

// The decoding of a navaid row's type, frequency and properties cells, with
// recent inputs remembered: a handful of kinds and frequencies make up most
// rows, and decoding them again and again is most of a navaid's cost. The
// type cell alone mostly settles the type (the properties are read only when
// it does not, the frequency band only for numeric codes), so types are
// remembered by that cell and displays by the frequency cell and the type.
// Exact: an entry is used only when every cell it stands for has the same
// kind and content; long texts, and cells that failed to read, are decoded
// each time rather than kept.
class NavaidDecodings {
  public:
    explicit NavaidDecodings(const SqliteRow& row)
        : type_(row.index_of("type")),
          frequency_(row.index_of("frequency")),
          properties_(row.index_of("properties_json")) {}

    DecodedNavaid decode(const SqliteRow& row) {
        bool failed = false;
        std::optional<StoredValue> frequency;
        auto frequency_value = [&]() -> const StoredValue& {
            if (!frequency)
                frequency = cell_or_empty(row, frequency_, failed);
            return *frequency;
        };
        DecodedNavaid d;
        const TypeEntry& type = type_entry(row);
        d.raw_type = type.raw_type;
        if (type.settled) {
            d.type = type.type;
            d.category = type.category;
        } else {
            std::string decoded = type.by_raw
                                      ? type.decoded
                                      : decode_navaid_type(cell_or_empty(row, type_, failed),
                                                           cell_or_empty(row, properties_, failed));
            if (navaid_type_needs_band(decoded))
                decoded = navaid_type_for_band(std::move(decoded), frequency_value());
            d.type = decoded;
            d.category = navaid_category(d.type);
        }
        const std::string_view type_text = d.type.view();
        if (const auto* e = displays_.find([&](const DisplayEntry& e) {
                return e.frequency.matches(row, frequency_) && e.type.view() == type_text;
            })) {
            d.frequency = e->display;
            return d;
        }
        d.frequency = clean_frequency_display(frequency_value(), type_text);
        if (!failed && key_bytes(row, frequency_) <= kMaxKeyBytes) {
            DisplayEntry& e = displays_.next_slot();
            e.frequency.assign(row, frequency_);
            e.type = d.type;
            e.display = d.frequency;
        }
        return d;
    }

  private:
    static constexpr std::size_t kMaxKeyBytes = 256;
    struct TypeEntry {
        CellKey key;
        ItemValue raw_type;
        // Whether the type cell alone settles the decoded type, and that type.
        bool by_raw = false;
        std::string decoded;
        // Whether it is also the final type, with its category.
        bool settled = false;
        ItemText type;
        std::string_view category;
    };
    struct DisplayEntry {
        CellKey frequency;
        ItemText type;
        ItemText display;
    };

    const TypeEntry& type_entry(const SqliteRow& row) {
        if (const auto* e =
                types_.find([&](const TypeEntry& e) { return e.key.matches(row, type_); }))
            return *e;
        bool failed = false;
        const StoredValue raw = cell_or_empty(row, type_, failed);
        const bool keep = !failed && key_bytes(row, type_) <= kMaxKeyBytes;
        TypeEntry& e = keep ? types_.next_slot() : fresh_type_;
        if (keep)
            e.key.assign(row, type_);
        e.raw_type = raw;
        auto decoded = decode_raw_navaid_type(raw);
        e.by_raw = decoded.has_value();
        e.decoded = e.by_raw ? std::move(*decoded) : std::string();
        e.settled = e.by_raw && !navaid_type_needs_band(e.decoded);
        e.type = e.settled ? ItemText(e.decoded) : ItemText();
        e.category = e.settled ? navaid_category(e.type) : std::string_view();
        return e;
    }

    int type_, frequency_, properties_;
    RecentEntries<TypeEntry> types_;
    TypeEntry fresh_type_;
    RecentEntries<DisplayEntry> displays_;
};

}  // namespace

void AviationDatabase::load_sqlite(const std::string& db_path) {
    clear_item_lists();
    table_errors_.clear();
    std::optional<nimbulon::SqliteDatabase> conn;
    try {
        conn.emplace(open_sqlite_readonly(db_path));
        list_sqlite_tables(*conn);
        {
            // The summaries go as soon as the airports have them, before
            // the navaids take their room.
            CodeSummary summary;
            build_runway_summary(*conn, summary);
            build_frequency_summary(*conn, summary);
            if (has_sqlite_table("airports")) {
                guard_table(table_errors_, "airports",
                            [&] { load_sqlite_airports(*conn, summary); });
            }
        }
        if (has_sqlite_table("navaids")) {
            guard_table(table_errors_, "navaids", [&] { load_sqlite_navaids(*conn); });
        }
        if (has_sqlite_table("reporting_points")) {
            guard_table(table_errors_, "reporting_points",
                        [&] { load_sqlite_reporting_points(*conn); });
        }
        conn.reset();
        finish_sqlite_load();
    } catch (const std::exception& e) {
        conn.reset();
        fall_back_from_sqlite(db_path, e.what());
    }
}

void AviationDatabase::list_sqlite_tables(nimbulon::SqliteDatabase& conn) {
    const ColumnSet tables = sqlite_table_names(conn);
    sqlite_tables_.assign(tables.begin(), tables.end());
}

bool AviationDatabase::has_sqlite_table(std::string_view table) const {
    return std::binary_search(sqlite_tables_.begin(), sqlite_tables_.end(), table);
}

void AviationDatabase::load_sqlite_airports(nimbulon::SqliteDatabase& conn, CodeSummary& summary) {
    auto stmt = conn.prepare(airports_query(sqlite_columns(conn, "airports")));
    SqliteRow row(stmt);
    const AirportColumns cols(row);
    RepeatedKind kinds;
    RepeatedText cities;
    while (row.step()) {
        const auto lat = first_finite_number(row, cols.lat);
        const auto lon = first_finite_number(row, cols.lon);
        if (!lat || !lon)
            continue;

        AirportItem item;
        item.lat = *lat;
        item.lon = *lon;
        // Codes rarely repeat: kept beside the names rather than interned.
        item.icao = first_clean_item_text(row, cols.code, "", &texts_);
        const std::string key = upper_text(item.icao);
        // The summary is read at random and is larger than the caches: its
        // memory is asked for here and used once the cells that do not
        // depend on it are read.
        const std::uint32_t key_hash = CodeSummary::hash(key);
        summary.prefetch_slot(key_hash);
        item.iata = first_clean_item_text(row, cols.iata, "", &texts_);
        item.name = first_clean_item_text(
            row, cols.name, item.icao.empty() ? std::string_view("Airport") : item.icao.view(),
            &texts_);
        summary.prefetch_entry(key_hash);
        item.airport_kind = kinds.text(row, cols.kind);
        item.elevation_ft = first_item_value(row, cols.elevation);
        item.city = cities.value(row, cols.city);
        item.country = first_item_value(row, cols.country);

        CodeSummary::Facts* facts = summary.find(key, key_hash);
        const RunwayRecord* record = facts && facts->runway.runways > 0 ? &facts->runway : nullptr;
        if (record) {
            item.runways = record->runways;
            item.longest_runway_ft = record->longest_runway_ft;
            if (record->primary_heading) {
                item.runway_heading = record->primary_heading;
            } else {
                item.runway_heading = first_finite_number(row, cols.heading);
            }
        } else {
            item.runway_heading = first_finite_number(row, cols.heading);
            item.runways = first_item_value(row, cols.count, kZeroText);
            item.longest_runway_ft = first_item_value(row, cols.longest, kZeroText);
        }
        if (record && !record->primary_runway.empty()) {
            item.primary_runway = record->primary_runway;
        } else {
            item.primary_runway = first_clean_item_text(row, cols.primary);
        }
        add_airport_item(item, summary, facts);
    }
}

void AviationDatabase::load_sqlite_navaids(nimbulon::SqliteDatabase& conn) {
    auto stmt = conn.prepare(navaids_query(sqlite_columns(conn, "navaids")));
    SqliteRow row(stmt);
    NavaidDecodings decodings(row);
    const int source = row.index_of("source");
    RepeatedText names, sources;
    while (row.step()) {
        const auto position = required_position(row, 4);
        if (!position)
            continue;
        NavaidItem item;
        item.ident = item_or_empty(row, 0);
        item.name = row.type(1) == SQLITE_NULL ? item.ident : names.value(row, 1);
        const DecodedNavaid decoded = decodings.decode(row);
        item.raw_navaid_type = decoded.raw_type;
        item.navaid_type = decoded.type;
        item.navaid_category = decoded.category;
        item.frequency = decoded.frequency;
        item.lat = position->lat;
        item.lon = position->lon;
        item.elevation_ft = item_or_empty(row, 6);
        item.country = item_or_empty(row, 7);
        item.source = source < 0 ? ItemValue::text("") : sources.value(row, source);
        navaids_.push_back(item);
    }
}

void AviationDatabase::load_sqlite_reporting_points(nimbulon::SqliteDatabase& conn) {
    auto stmt = conn.prepare(reporting_points_query(sqlite_columns(conn, "reporting_points")));
    SqliteRow row(stmt);
    const int airport_icao = row.index_of("airport_icao");
    RepeatedText names, kinds, airports;
    while (row.step()) {
        const auto position = required_position(row, 3);
        if (!position)
            continue;
        ReportingPointItem item;
        item.ident = item_or_empty(row, 0);
        item.name = row.type(1) == SQLITE_NULL ? item.ident : names.value(row, 1);
        item.point_type = kinds.value(row, 2);
        item.airport_icao =
            airport_icao < 0 ? ItemValue::text("") : airports.value(row, airport_icao);
        item.lat = position->lat;
        item.lon = position->lon;
        item.country = item_or_empty(row, 5);
        reporting_points_.push_back(item);
    }
}

void AviationDatabase::finish_sqlite_load() {
    // Navaids and reporting points of the database stay beside CSV airports.
    if (airports_.empty() && airfields_.empty() && heliports_.empty() && seaplane_bases_.empty() &&
        balloonports_.empty()) {
        load_csv(csv_path());
        source_ = "sqlite+csv";
    } else {
        source_ = "sqlite";
    }
    error_.reset();
}

void AviationDatabase::fall_back_from_sqlite(const std::string& db_path, std::string_view failure) {
    clear_item_lists();
    load_csv(csv_path());
    source_ = "csv";
    if (!airports_.empty()) {
        error_.reset();
    } else {
        error_ = "Could not read SQLite database: " + db_path + " (" + std::string(failure) + ")";
    }
}

}  // namespace vistaro
