/*
 * Builds the SELECT statements for the aviation tables from the column names a database turns out
 * to have. The query builders work on a ColumnSet alone and touch no database; only the table
 * listing and the final list go through the connection. That list looks up the tables, fetches the
 * columns of those it knows and passes them to the matching builder. Optional columns go after the
 * fixed ones, because the loader reads the fixed ones by position.
 */
#include "map/aviation/sqlite_load_queries.h"

#include <stdexcept>

#include "common/sqlite.h"
#include "common/text.h"
#include "map/aviation/sqlite_rows.h"
#include "map/aviation/values.h"

namespace vistaro {

namespace {

std::string column_list(const ColumnSet& cols) {
    // The set is sorted, so the text comes out in name order: name and ident give ['ident',
    // 'name'], and an empty set gives [].
    std::string out = "[";
    bool first = true;
    for (const auto& c : cols) {
        if (!first)
            out += ", ";
        first = false;
        out += "'" + c + "'";
    }
    return out + "]";
}

}  // namespace

std::optional<std::string> runway_summary_query(const ColumnSet& cols) {
    if (!cols.contains("airport_icao") && !cols.contains("airport_ident"))
        return std::nullopt;
    return "SELECT * FROM runways";
}

std::optional<std::string> frequency_summary_query(const ColumnSet& cols) {
    // These three are required together, while a missing name only shortens the select list.
    if (!cols.contains("airport_ident") || !cols.contains("type") ||
        !cols.contains("frequency_mhz"))
        return std::nullopt;
    return std::string("SELECT airport_ident, type, frequency_mhz") +
           (cols.contains("name") ? ", name" : "") + " FROM airport_frequencies";
}

std::string airports_query(const ColumnSet& cols) {
    // Latitude and longitude are picked separately, the short name first, so a table with lat and
    // longitude_deg still works. When both spellings exist, the NULL filter tests the short one
    // only.
    const char* lat_col = cols.contains("lat")            ? "lat"
                          : cols.contains("latitude_deg") ? "latitude_deg"
                                                          : nullptr;
    const char* lon_col = cols.contains("lon")             ? "lon"
                          : cols.contains("longitude_deg") ? "longitude_deg"
                                                           : nullptr;
    // During the load this ends the airports table alone, since guard_table records it;
    // sqlite_load_queries lets it through to its caller.
    if (!lat_col || !lon_col)
        throw std::runtime_error("airports table has no lat/lon columns: " + column_list(cols));
    // Both names point to the literals above, so no text from the database enters the statement.
    return std::string("SELECT * FROM airports WHERE ") + lat_col + " IS NOT NULL AND " + lon_col +
           " IS NOT NULL";
}

std::string navaids_query(const ColumnSet& cols) {
    std::string extra;
    if (cols.contains("properties_json"))
        extra += ", properties_json";
    if (cols.contains("source"))
        extra += ", source";
    // The loader reads ident at 0, name at 1, lat at 4, lon at 5, elevation_ft at 6 and country at
    // 7. Keep this order; the extras behind it are looked up by name.
    return "SELECT ident, name, type, frequency, lat, lon, elevation_ft, country" + extra +
           " FROM navaids WHERE lat IS NOT NULL AND lon IS NOT NULL";
}

std::string reporting_points_query(const ColumnSet& cols) {
    const std::string extra = cols.contains("airport_icao") ? ", airport_icao" : "";
    // Here lat is column 3, lon 4 and country 5, again read by position.
    return "SELECT ident, name, type, lat, lon, country" + extra +
           " FROM reporting_points WHERE lat IS NOT NULL AND lon IS NOT NULL";
}

const std::vector<std::string_view>& airport_columns_read() {
    // Holds the same names AirportColumns looks up, so a spelling added there belongs here too.
    // The views point to literals and stay valid in every copy of the list.
    static const std::vector<std::string_view> columns = {"lat",
                                                          "latitude_deg",
                                                          "lon",
                                                          "longitude_deg",
                                                          "primary_heading",
                                                          "primary_heading_deg",
                                                          "runway_heading",
                                                          "heading",
                                                          "runways",
                                                          "runway_count",
                                                          "longest_runway_ft",
                                                          "longest_runway",
                                                          "icao",
                                                          "ident",
                                                          "gps_code",
                                                          "local_code",
                                                          "iata",
                                                          "iata_code",
                                                          "name",
                                                          "type",
                                                          "airport_type",
                                                          "primary_runway",
                                                          "elevation_ft",
                                                          "elevation",
                                                          "city",
                                                          "municipality",
                                                          "country",
                                                          "iso_country"};
    return columns;
}

const std::vector<std::string_view>& runway_columns_read() {
    static const std::vector<std::string_view> columns = {
        "closed",     "airport_icao", "airport_ident", "length_ft",
        "le_heading", "he_heading",   "le_ident",      "he_ident"};
    return columns;
}

ColumnSet sqlite_table_names(nimbulon::SqliteDatabase& conn) {
    ColumnSet tables;
    // Views and indexes have another type, so a view called airports does not count as a table.
    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type='table'");
    // Lower-casing lets a table created as Airports match the lower-case lookups; SQLite ignores
    // that case difference in the queries as well. The set's sorted order is what
    // has_sqlite_table's binary search relies on.
    while (stmt.step())
        tables.insert(lower_text(nimbulon::repair_utf8(stmt.column_text(0))));
    return tables;
}

std::vector<SqliteLoadQuery> sqlite_load_queries(nimbulon::SqliteDatabase& conn) {
    const ColumnSet tables = sqlite_table_names(conn);
    std::vector<SqliteLoadQuery> out;
    if (tables.contains("runways")) {
        if (auto sql = runway_summary_query(sqlite_columns(conn, "runways")))
            out.push_back({"runways", *sql, runway_columns_read()});
    }
    if (tables.contains("airport_frequencies")) {
        // The empty column list fits a statement that already names just the columns wanted; only
        // the SELECT * queries carry a list.
        if (auto sql = frequency_summary_query(sqlite_columns(conn, "airport_frequencies")))
            out.push_back({"airport_frequencies", *sql, {}});
    }
    // A throw from airports_query leaves the function here, and the queries gathered so far are
    // lost with it.
    if (tables.contains("airports"))
        out.push_back(
            {"airports", airports_query(sqlite_columns(conn, "airports")), airport_columns_read()});
    if (tables.contains("navaids"))
        out.push_back({"navaids", navaids_query(sqlite_columns(conn, "navaids")), {}});
    if (tables.contains("reporting_points"))
        out.push_back({"reporting_points",
                       reporting_points_query(sqlite_columns(conn, "reporting_points")),
                       {}});
    return out;
}

}  // namespace vistaro
