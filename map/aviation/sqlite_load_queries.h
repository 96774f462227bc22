// The queries the SQLite load runs, worked out from the columns the tables
// have: the loader runs them, and the benchmarks read the same rows beside
// it, so neither can drift from the other.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbulon {
class SqliteDatabase;
}

namespace vistaro {

using ColumnSet = std::set<std::string, std::less<>>;

// The names of the database's tables, lower-cased.
ColumnSet sqlite_table_names(nimbulon::SqliteDatabase& conn);

// "SELECT * FROM runways"; nothing when the table names no airport.
std::optional<std::string> runway_summary_query(const ColumnSet& cols);
// The code, type, frequency and (when there is one) name of each frequency;
// nothing when one of the first three columns is missing.
std::optional<std::string> frequency_summary_query(const ColumnSet& cols);
// Every column of the rows with a position. Throws std::runtime_error
// "airports table has no lat/lon columns: [...]" when there is no position.
std::string airports_query(const ColumnSet& cols);
std::string navaids_query(const ColumnSet& cols);
std::string reporting_points_query(const ColumnSet& cols);

// The columns of an airport row the loader reads, by the names it accepts.
const std::vector<std::string_view>& airport_columns_read();
// The same of a runway row.
const std::vector<std::string_view>& runway_columns_read();

struct SqliteLoadQuery {
    std::string table;
    std::string sql;
    // Read by name from the result; empty: every column of the result.
    std::vector<std::string_view> columns;
};

// The queries the load runs on this database, in the load's order: the
// runway summary, the frequency summary, airports, navaids, reporting
// points, each only when its table (and the columns it needs) is there.
// Throws std::runtime_error when the table list cannot be read or the
// airports have no position columns.
std::vector<SqliteLoadQuery> sqlite_load_queries(nimbulon::SqliteDatabase& conn);

}  // namespace vistaro
