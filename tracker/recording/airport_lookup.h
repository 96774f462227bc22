// Names the airport-like place where the aircraft stands, from the shared
// aviation database (read-only): ICAO airports first, then airfields,
// heliports and seaplane bases; plus the great-circle distance.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace sentaro {

// Great-circle distance in NM; 0.0 when an argument does not read as a number.
double haversine_nm(double lat1, double lon1, double lat2, double lon2);
double haversine_nm(const nimbulon::Json* lat1, const nimbulon::Json* lon1,
                    const nimbulon::Json* lat2, const nimbulon::Json* lon2);

struct AirportResult {
    std::string nearest_airport;              // ICAO, else IATA, upper case
    std::optional<std::string> airport_name;  // null when the row has none
    std::string airport_type;          // airport, airfield, glider_field, heliport, waterplane_base
    double airport_distance_nm = 0.0;  // rounded to 3 decimals

    nimbulon::Json to_json() const;
};

// One row of the airports table as the lookup reads it.
struct AirportRow {
    std::optional<std::string> icao;
    std::optional<std::string> iata;
    std::optional<std::string> name;
    std::optional<std::string> type;
};

class AirportLookup {
  public:
    static constexpr double kDefaultRadiusNm = 3.0;

    // The database file to use, or none (every lookup then finds nothing).
    explicit AirportLookup(std::optional<std::filesystem::path> db_path);

    // The first candidate that exists, candidates that cannot be tested skipped.
    static std::optional<std::filesystem::path> choose_database(
        const std::vector<std::filesystem::path>& candidates);
    // Sentaro's places for "Ombrix.db", in order; the program-data one only
    // when the folder layout is usable.
    static std::vector<std::filesystem::path> default_database_candidates(bool paths_available);
    // The lookup over the default places (prints the choice in debug mode).
    static AirportLookup from_default_locations(bool paths_available);

    const std::optional<std::filesystem::path>& db_path() const { return db_path_; }

    // The best place within max_nm, or nullopt (no database, unreadable
    // arguments, a database error, nothing near).
    std::optional<AirportResult> nearest_airport(double lat, double lon,
                                                 double max_nm = kDefaultRadiusNm) const;
    std::optional<AirportResult> nearest_airport(const nimbulon::Json* lat,
                                                 const nimbulon::Json* lon,
                                                 double max_nm = kDefaultRadiusNm) const;

    static bool is_icao(const std::optional<std::string>& value);
    static std::string category(const AirportRow& row);

  private:
    std::optional<std::filesystem::path> db_path_;
};

}  // namespace sentaro
