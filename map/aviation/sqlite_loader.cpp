// Reads the shared SQLite database into the item lists.
#include <fmt/format.h>

#include <cmath>
#include <set>

#include "common/files.h"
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

StoredValue or_empty(StoredValue v) {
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

}  // namespace

void AviationDatabase::load_sqlite(const std::string& db_path) {
    clear_item_lists();
    table_errors_.clear();
    std::optional<nimbulon::SqliteDatabase> conn;
    try {
        conn.emplace(nimbulon::SqliteDatabase::open_readonly(
            fs::absolute(nimbulon::path_from_text(db_path)), /*one_thread=*/true));
        try {
            conn->exec("PRAGMA query_only = ON");
        } catch (...) {
            // read-only through the open flags already
        }
        try {
            // Every table is read once, front to back: a page is never asked
            // for again, so a cache would only hold memory through the load.
            conn->exec("PRAGMA cache_size = -64");
        } catch (...) {
            // the default cache works as well, only larger
        }

        std::set<std::string, std::less<>> tables;
        {
            auto stmt = conn->prepare("SELECT name FROM sqlite_master WHERE type='table'");
            while (stmt.step())
                tables.insert(lower_text(nimbulon::repair_utf8(stmt.column_text(0))));
        }
        sqlite_tables_.assign(tables.begin(), tables.end());

        const RunwaySummary runway_summary = build_runway_summary(*conn);
        FrequencySummary frequency_summary = build_frequency_summary(*conn);

        if (tables.contains("airports")) {
            try {
                auto stmt = conn->prepare(airports_query(sqlite_columns(*conn, "airports")));
                SqliteRow row(stmt);
                const auto lat_i = row.indices_of({"lat", "latitude_deg"});
                const auto lon_i = row.indices_of({"lon", "longitude_deg"});
                const auto heading_i = row.indices_of(
                    {"primary_heading", "primary_heading_deg", "runway_heading", "heading"});
                const auto count_i = row.indices_of({"runways", "runway_count"});
                const auto longest_i = row.indices_of({"longest_runway_ft", "longest_runway"});
                const auto code_i = row.indices_of({"icao", "ident", "gps_code", "local_code"});
                const auto iata_i = row.indices_of({"iata", "iata_code"});
                const auto name_i = row.indices_of({"name"});
                const auto kind_i = row.indices_of({"type", "airport_type"});
                const auto primary_i = row.indices_of({"primary_runway"});
                const auto elevation_i = row.indices_of({"elevation_ft", "elevation"});
                const auto city_i = row.indices_of({"city", "municipality"});
                const auto country_i = row.indices_of({"country", "iso_country"});

                while (row.step()) {
                    const auto lat = first_finite_number(row, lat_i);
                    const auto lon = first_finite_number(row, lon_i);
                    if (!lat || !lon)
                        continue;

                    AirportItem item;
                    item.lat = *lat;
                    item.lon = *lon;
                    item.icao = first_clean_item_text(row, code_i);
                    const std::string key = upper_text(item.icao);
                    const RunwayRecord* record = runway_summary.find(key);
                    if (record) {
                        item.runways = record->runways;
                        item.longest_runway_ft = record->longest_runway_ft;
                        item.runway_heading = record->primary_heading
                                                  ? record->primary_heading
                                                  : first_finite_number(row, heading_i);
                    } else {
                        item.runway_heading = first_finite_number(row, heading_i);
                        item.runways = first_item_value(row, count_i, kZeroText);
                        item.longest_runway_ft = first_item_value(row, longest_i, kZeroText);
                    }
                    item.iata = first_clean_item_text(row, iata_i);
                    item.name = first_clean_item_text(
                        row, name_i,
                        item.icao.empty() ? std::string_view("Airport") : item.icao.view(),
                        &texts_);
                    item.airport_kind = first_clean_item_text(row, kind_i);
                    if (record && !record->primary_runway.empty()) {
                        item.primary_runway = record->primary_runway;
                    } else {
                        item.primary_runway = first_clean_item_text(row, primary_i);
                    }
                    item.has_runway_direction =
                        as_int(item.runways) > 0 && item.runway_heading.has_value();
                    item.elevation_ft = first_item_value(row, elevation_i);
                    item.city = first_item_value(row, city_i);
                    item.country = first_item_value(row, country_i);
                    add_airport_item(std::move(item), frequency_summary.find(key));
                }
            } catch (const std::exception& e) {
                table_errors_.push_back(std::string("airports: ") + e.what());
            }
        }

        if (tables.contains("navaids")) {
            try {
                auto stmt = conn->prepare(navaids_query(sqlite_columns(*conn, "navaids")));
                SqliteRow row(stmt);
                while (row.step()) {
                    const double lat = required_coordinate(row.value(4), "lat");
                    const double lon = required_coordinate(row.value(5), "lon");
                    if (!std::isfinite(lat) || !std::isfinite(lon))
                        continue;
                    NavaidItem item;
                    item.ident = or_empty(row.value(0));
                    StoredValue name = row.value(1);
                    item.name = is_null(name) ? item.ident : ItemValue(name);
                    const StoredValue properties = safe_row(row, "properties_json");
                    item.raw_navaid_type = safe_row(row, "type");
                    const StoredValue frequency = safe_row(row, "frequency");
                    item.navaid_type =
                        normalize_navaid_type(item.raw_navaid_type, frequency, properties);
                    item.navaid_category = navaid_category(item.navaid_type);
                    item.frequency = clean_frequency_display(frequency, item.navaid_type);
                    item.lat = lat;
                    item.lon = lon;
                    item.elevation_ft = or_empty(row.value(6));
                    item.country = or_empty(row.value(7));
                    item.source = safe_row(row, "source");
                    navaids_.push_back(std::move(item));
                }
            } catch (const std::exception& e) {
                table_errors_.push_back(std::string("navaids: ") + e.what());
            }
        }

        if (tables.contains("reporting_points")) {
            try {
                auto stmt = conn->prepare(
                    reporting_points_query(sqlite_columns(*conn, "reporting_points")));
                SqliteRow row(stmt);
                while (row.step()) {
                    const double lat = required_coordinate(row.value(3), "lat");
                    const double lon = required_coordinate(row.value(4), "lon");
                    if (!std::isfinite(lat) || !std::isfinite(lon))
                        continue;
                    ReportingPointItem item;
                    item.ident = or_empty(row.value(0));
                    StoredValue name = row.value(1);
                    item.name = is_null(name) ? item.ident : ItemValue(name);
                    item.point_type = or_empty(row.value(2));
                    item.airport_icao = safe_row(row, "airport_icao");
                    item.lat = lat;
                    item.lon = lon;
                    item.country = or_empty(row.value(5));
                    reporting_points_.push_back(std::move(item));
                }
            } catch (const std::exception& e) {
                table_errors_.push_back(std::string("reporting_points: ") + e.what());
            }
        }

        conn.reset();
        if (airports_.empty() && airfields_.empty() && heliports_.empty() &&
            seaplane_bases_.empty() && balloonports_.empty()) {
            load_csv(csv_path());
            source_ = "sqlite+csv";
        } else {
            source_ = "sqlite";
        }
        error_.reset();
    } catch (const std::exception& e) {
        conn.reset();
        clear_item_lists();
        load_csv(csv_path());
        source_ = "csv";
        if (!airports_.empty()) {
            error_.reset();
        } else {
            error_ = "Could not read SQLite database: " + db_path + " (" + e.what() + ")";
        }
    }
}

}  // namespace vistaro
