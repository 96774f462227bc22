// Great-circle distances between airports, from the coordinates in the
// shared aviation database. Any table with an airport-code column and
// latitude and longitude columns is used, whatever the schema calls it;
// every answer, found or not, is kept for the life of the process.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"

namespace ledaro {

using nimbulon::Json;

struct AirportCoords {
    double lat = 0.0;
    double lon = 0.0;
};

// A table that holds airport coordinates, with its columns as written.
struct AirportTable {
    std::string table;
    std::string code_column;
    std::string lat_column;
    std::string lon_column;
};

class AirportDistances {
  public:
    explicit AirportDistances(std::filesystem::path database_path);

    // Distance in nautical miles rounded to 2 decimals; nothing for invalid
    // or equal codes, or when an airport is unknown.
    std::optional<double> _calculate_distance_nm(std::string_view departure,
                                                 std::string_view arrival);

    // Stores a computed "distance_nm" in an entry that lacks one; true when
    // it did.
    bool _fill_missing_distance(Json& entry);

    std::optional<AirportCoords> _airport_coords(std::string_view code);

    // The qualifying tables in the database's own table order.
    static std::vector<AirportTable> _discover_airport_tables(nimbulon::SqliteDatabase& db);

    const std::filesystem::path& database_path() const { return database_path_; }

  private:
    struct StoredCoords {
        nimbulon::SqliteValue lat;
        nimbulon::SqliteValue lon;
    };
    // A qualifying table read once: the first row of every code that could
    // be asked for, keyed by the upper-cased code.
    struct LoadedTable {
        bool loaded = false;
        bool failed = false;
        std::unordered_map<std::string, StoredCoords> rows;
    };

    std::optional<AirportCoords> lookup_unlocked(const std::string& code);
    void load_table(nimbulon::SqliteDatabase& db, std::size_t index);

    std::filesystem::path database_path_;
    std::mutex mutex_;
    std::optional<std::vector<AirportTable>> tables_;
    std::vector<LoadedTable> loaded_;
    std::unordered_map<std::string, std::optional<AirportCoords>> coords_;
    std::map<std::pair<std::string, std::string>, std::optional<double>> distances_;
};

// The database Ledaro reads: the folder layout's shared one when that file
// is there, else "Database/Ombrix.db" beside the program, where an install
// of the suite puts it.
std::filesystem::path shared_database_path(const std::filesystem::path& layout_database,
                                           const std::filesystem::path& program_dir);

// The process-wide lookup over shared_database_path of this process.
AirportDistances& airport_distances();

// Haversine on a sphere of 3440.065 NM; nothing when a value is not a
// finite number.
std::optional<double> _haversine_nm(double lat1, double lon1, double lat2, double lon2);

}  // namespace ledaro
