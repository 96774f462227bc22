// Reads the shared SQLite database into the item lists.
#include <fmt/format.h>

#include <sqlite3.h>

#include <algorithm>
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

StoredValue or_empty(const StoredValue& v) {
    return is_null(v) ? kEmpty : v;
}

// A position cell that must be a number: ends the table when it is not.
double required_coordinate(const StoredValue& v, const char* column) {
    const auto number = as_float(v);
    if (!number) {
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

// A navaid's or reporting point's name; NULL takes the ident, an empty text
// stays empty.
ItemValue name_or_ident(const StoredValue& name, const ItemValue& ident) {
    return is_null(name) ? ident : ItemValue(name);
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

// The last value a column gave, handed out again while the next rows hold
// the same bytes: kinds and towns repeat row after row, and each new one
// costs a look-up in the process's texts.
class RepeatedCells {
  public:
    // first_clean_item_text(row, indices), interned.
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
        if (!has_text_ || *view != text_.view()) {
            text_ = ItemText(*view);
            has_text_ = true;
        }
        return text_;
    }

    // first_item_value(row, indices).
    ItemValue value(const SqliteRow& row, const std::vector<int>& indices) {
        try {
            const int i = row.first_filled(indices);
            // The bytes of the last text it gave are valid UTF-8, so the
            // same bytes again give the same value.
            if (i >= 0 && value_.index() == 3 &&
                (row.type(i) == SQLITE_TEXT || row.type(i) == SQLITE_BLOB) &&
                row.bytes(i) == value_.text())
                return value_;
        } catch (...) {
            // read again below
        }
        value_ = first_item_value(row, indices);
        return value_;
    }

  private:
    ItemText text_;
    bool has_text_ = false;
    ItemValue value_;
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
    RepeatedCells kinds, cities;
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
        CodeSummary::Facts* facts = summary.find(key);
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
        item.iata = first_clean_item_text(row, cols.iata, "", &texts_);
        item.name = first_clean_item_text(
            row, cols.name, item.icao.empty() ? std::string_view("Airport") : item.icao.view(),
            &texts_);
        item.airport_kind = kinds.text(row, cols.kind);
        if (record && !record->primary_runway.empty()) {
            item.primary_runway = record->primary_runway;
        } else {
            item.primary_runway = first_clean_item_text(row, cols.primary);
        }
        item.has_runway_direction = item.runway_heading.has_value() && as_int(item.runways) > 0;
        item.elevation_ft = first_item_value(row, cols.elevation);
        item.city = cities.value(row, cols.city);
        item.country = first_item_value(row, cols.country);
        add_airport_item(item, summary, facts);
    }
}

void AviationDatabase::load_sqlite_navaids(nimbulon::SqliteDatabase& conn) {
    auto stmt = conn.prepare(navaids_query(sqlite_columns(conn, "navaids")));
    SqliteRow row(stmt);
    while (row.step()) {
        const auto position = required_position(row, 4);
        if (!position)
            continue;
        NavaidItem item;
        item.ident = or_empty(row.value(0));
        item.name = name_or_ident(row.value(1), item.ident);
        const StoredValue properties = safe_row(row, "properties_json");
        item.raw_navaid_type = safe_row(row, "type");
        const StoredValue frequency = safe_row(row, "frequency");
        item.navaid_type = normalize_navaid_type(item.raw_navaid_type, frequency, properties);
        item.navaid_category = navaid_category(item.navaid_type);
        item.frequency = clean_frequency_display(frequency, item.navaid_type);
        item.lat = position->lat;
        item.lon = position->lon;
        item.elevation_ft = or_empty(row.value(6));
        item.country = or_empty(row.value(7));
        item.source = safe_row(row, "source");
        navaids_.push_back(item);
    }
}

void AviationDatabase::load_sqlite_reporting_points(nimbulon::SqliteDatabase& conn) {
    auto stmt = conn.prepare(reporting_points_query(sqlite_columns(conn, "reporting_points")));
    SqliteRow row(stmt);
    while (row.step()) {
        const auto position = required_position(row, 3);
        if (!position)
            continue;
        ReportingPointItem item;
        item.ident = or_empty(row.value(0));
        item.name = name_or_ident(row.value(1), item.ident);
        item.point_type = or_empty(row.value(2));
        item.airport_icao = safe_row(row, "airport_icao");
        item.lat = position->lat;
        item.lon = position->lon;
        item.country = or_empty(row.value(5));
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
