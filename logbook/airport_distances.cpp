/*
 * Finds the great-circle distance between two airports from their codes, with coordinates out of
 * an SQLite database. The first lookup that finds the file lists the tables that have code,
 * latitude and longitude columns; each table is then read whole into memory when a search first
 * reaches it. Coordinates and distances are cached per code and per pair, misses included, under
 * one mutex. Logbook entries without a distance are filled through the same path.
 */
#include "logbook/airport_distances.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

#include "common/geo.h"
#include "common/numbers.h"
#include "common/text.h"
#include "logbook/entry.h"
#include "platform/folders.h"
#include "suite/ombrix_paths.h"

namespace ledaro {

namespace fs = std::filesystem;
using nimbulon::SqliteDatabase;
using nimbulon::SqliteValue;

namespace {

// The order is the priority: a table with both "ident" and "code" is searched by "ident". Names
// are in lower case because column names are lower-cased before the comparison.
constexpr std::string_view kCodeNames[] = {"ident", "icao", "icao_code", "airport_icao", "code"};
constexpr std::string_view kLatNames[] = {"lat", "latitude", "latitude_deg", "airport_lat"};
constexpr std::string_view kLonNames[] = {"lon", "lng", "longitude", "longitude_deg",
                                          "airport_lon"};

std::string normalized_code(std::string_view code) {
    return nimbulon::unicode_upper(nimbulon::trim(code));
}

// A stored coordinate as a number; nothing when it cannot be one.
std::optional<double> coordinate(const SqliteValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*i);
    }
    if (const auto* d = std::get_if<double>(&value)) {
        // Infinity and NaN are refused here, so they count as a bad coordinate and not as a
        // position.
        return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        // SQLite can hold text in a numeric column, so a number stored as text is parsed too.
        return nimbulon::parse_double(*s);
    }
    return std::nullopt;
}

// The wanted names form the outer loop, so their order decides and not the order of the columns.
// The original spelling is returned for use in the SQL.
template <std::size_t N>
std::optional<std::string> pick_column(
    const std::vector<std::pair<std::string, std::string>>& by_lower,
    const std::string_view (&names)[N]) {
    for (std::string_view wanted : names) {
        // The last column of a lower-cased name wins, as a plain map would.
        for (auto it = by_lower.rbegin(); it != by_lower.rend(); ++it) {
            if (it->first == wanted) {
                return it->second;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

AirportDistances::AirportDistances(fs::path database_path)
    : database_path_(std::move(database_path)) {}

std::vector<AirportTable> AirportDistances::_discover_airport_tables(SqliteDatabase& db) {
    std::vector<std::string> names;
    auto list = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (list.step()) {
        names.push_back(list.column_text(0));
    }
    std::vector<AirportTable> tables;
    for (const std::string& name : names) {
        std::vector<std::string> columns;
        try {
            columns = db.table_columns(name);
        } catch (const std::exception&) {
            // A table whose columns cannot be read is passed over; the others are still
            // considered.
            continue;
        }
        std::vector<std::pair<std::string, std::string>> by_lower;
        by_lower.reserve(columns.size());
        for (const std::string& column : columns) {
            by_lower.emplace_back(nimbulon::ascii_lower(column), column);
        }
        auto code = pick_column(by_lower, kCodeNames);
        auto lat = pick_column(by_lower, kLatNames);
        auto lon = pick_column(by_lower, kLonNames);
        if (code && lat && lon) {
            tables.push_back({name, *code, *lat, *lon});
        }
    }
    return tables;
}

void AirportDistances::load_table(SqliteDatabase& db, std::size_t index) {
    LoadedTable& target = loaded_[index];
    const AirportTable& table = (*tables_)[index];
    // Set before reading, so a table that fails is marked as failed and not read again on each
    // lookup.
    target.loaded = true;
    try {
        // One pass over the table instead of one scan per airport; the code
        // is upper-cased by SQLite, as the comparison of a single lookup does.
        auto rows = db.prepare("SELECT UPPER(" + nimbulon::double_quoted(table.code_column) +
                               "), " + nimbulon::double_quoted(table.lat_column) + ", " +
                               nimbulon::double_quoted(table.lon_column) + " FROM " +
                               nimbulon::double_quoted(table.table));
        while (rows.step()) {
            if (rows.is_null(0)) {
                continue;
            }
            std::string code = rows.column_text(0);
            // A stored code counts exactly as the comparison sees it.
            if (!is_icao_as_written(code)) {
                continue;
            }
            // The first row of a code is the one a lookup would find.
            target.rows.try_emplace(std::move(code), StoredCoords{rows.value(1), rows.value(2)});
        }
    } catch (const std::exception&) {
        // Rows read before the error are thrown away, so a partly read table never answers.
        target.rows.clear();
        target.failed = true;
    }
}

// The caller must hold `mutex_`, since this fills `tables_` and `loaded_`. Tables are searched in
// discovery order, and the first one with both coordinates for the code answers.
std::optional<AirportCoords> AirportDistances::lookup_unlocked(const std::string& code) {
    std::error_code ec;
    if (!fs::exists(database_path_, ec)) {
        return std::nullopt;
    }
    // Opened on first use and closed on return. Once the tables a search needs are in memory, the
    // database is not opened at all.
    std::optional<SqliteDatabase> db;
    auto open = [&]() -> SqliteDatabase& {
        if (!db) {
            db.emplace(SqliteDatabase::open_readonly(database_path_));
        }
        return *db;
    };
    if (!tables_) {
        try {
            tables_ = _discover_airport_tables(open());
        } catch (const std::exception&) {
            // A database whose tables cannot be listed answers nothing for
            // the rest of the process.
            tables_.emplace();
        }
        // Runs parallel to `tables_`: the same index means the same table in both, so they must be
        // set together.
        loaded_.assign(tables_->size(), LoadedTable{});
    }
    for (std::size_t i = 0; i < tables_->size(); ++i) {
        if (!loaded_[i].loaded) {
            try {
                load_table(open(), i);
            } catch (const std::exception&) {
                return std::nullopt;  // the database cannot be opened now
            }
        }
        const LoadedTable& table = loaded_[i];
        if (table.failed) {
            // A table that could not be read ends the search, and later tables are not asked in
            // its place.
            return std::nullopt;
        }
        const auto row = table.rows.find(code);
        // A missing code or a NULL coordinate moves on to the next table, unlike a coordinate that
        // is present but unusable.
        if (row == table.rows.end() || std::holds_alternative<std::monostate>(row->second.lat) ||
            std::holds_alternative<std::monostate>(row->second.lon)) {
            continue;
        }
        const auto lat = coordinate(row->second.lat);
        const auto lon = coordinate(row->second.lon);
        if (!lat || !lon) {
            return std::nullopt;  // a bad coordinate ends the search
        }
        return AirportCoords{*lat, *lon};
    }
    return std::nullopt;
}

std::optional<AirportCoords> AirportDistances::_airport_coords(std::string_view code) {
    const std::string wanted = normalized_code(code);
    if (!_is_icao(wanted)) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    if (const auto cached = coords_.find(wanted); cached != coords_.end()) {
        return cached->second;
    }
    std::optional<AirportCoords> found = lookup_unlocked(wanted);
    // An empty result is stored as well, so a code without coordinates is searched for once and
    // then answered from the cache.
    coords_.emplace(wanted, found);
    return found;
}

std::optional<double> AirportDistances::_calculate_distance_nm(std::string_view departure,
                                                               std::string_view arrival) {
    const std::string from = normalized_code(departure);
    const std::string to = normalized_code(arrival);
    // Two equal codes give no distance rather than 0. The comparison comes after normalizing, so "
    // eddf" and "EDDF" are equal.
    if (!_is_icao(from) || !_is_icao(to) || from == to) {
        return std::nullopt;
    }
    {
        // The lock ends with this block because _airport_coords takes the same mutex; holding it
        // across those calls would lock it twice.
        const std::lock_guard lock(mutex_);
        if (const auto cached = distances_.find({from, to}); cached != distances_.end()) {
            return cached->second;
        }
    }
    const auto a = _airport_coords(from);
    const auto b = _airport_coords(to);
    std::optional<double> distance;
    if (a && b) {
        if (const auto nm = _haversine_nm(a->lat, a->lon, b->lat, b->lon)) {
            distance = nimbulon::round_to(*nm, 2);
        }
    }
    const std::lock_guard lock(mutex_);
    // The lock was released in between, so another thread may have stored this pair already;
    // emplace then keeps the existing value. The key is ordered, so the return flight has its own
    // entry.
    distances_.emplace(std::make_pair(from, to), distance);
    return distance;
}

bool AirportDistances::_fill_missing_distance(Json& entry) {
    if (!entry.is_object()) {
        return false;
    }
    const auto it = entry.find("distance_nm");
    // Absent, null and the empty string count as missing. Any other value stays untouched, even 0.
    if (it != entry.end() && !it->is_null() &&
        !(it->is_string() && it->get_ref<const std::string&>().empty())) {
        return false;
    }
    const auto value_of = [&entry](const char* key) {
        const auto found = entry.find(key);
        return found == entry.end() ? std::string() : value_text(*found);
    };
    const auto distance = _calculate_distance_nm(value_of("depart"), value_of("arrival"));
    if (!distance) {
        return false;
    }
    entry["distance_nm"] = *distance;
    return true;
}

// The layout's path is preferred and is also the answer when neither file exists, so callers get a
// path that may not exist.
fs::path shared_database_path(const fs::path& layout_database, const fs::path& program_dir) {
    std::error_code ec;
    if (fs::exists(layout_database, ec))
        return layout_database;
    const fs::path beside = program_dir / "Database" / "Ombrix.db";
    return fs::exists(beside, ec) ? beside : layout_database;
}

AirportDistances& airport_distances() {
    // Built on the first call, and the path is chosen at that moment; a database that appears
    // elsewhere later does not change it.
    static AirportDistances lookup(shared_database_path(ombrix_paths::paths().database_path,
                                                        nimbulon::platform::program_dir()));
    return lookup;
}

std::optional<double> _haversine_nm(double lat1, double lon1, double lat2, double lon2) {
    if (!std::isfinite(lat1) || !std::isfinite(lon1) || !std::isfinite(lat2) ||
        !std::isfinite(lon2)) {
        return std::nullopt;
    }
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    const double phi1 = lat1 * kRadians;
    const double phi2 = lat2 * kRadians;
    const double dphi = (lat2 - lat1) * kRadians;
    // Needs no wrapping at the date line, since the sine is squared: from 179 to -179 the
    // difference is -358 degrees, half is -179, and its squared sine equals that of 1 degree, as
    // for a 2-degree step.
    const double dlambda = (lon2 - lon1) * kRadians;
    const double sin_dphi = std::sin(dphi / 2);
    const double sin_dlambda = std::sin(dlambda / 2);
    // Rounding can push the intermediate just outside [0, 1] for antipodal
    // points, which would make the square roots fail.
    const double a = std::clamp(
        sin_dphi * sin_dphi + std::cos(phi1) * std::cos(phi2) * sin_dlambda * sin_dlambda, 0.0,
        1.0);
    // The angle between the points in radians, from 0 to pi. For (0, 0) and (0, 1), `a` is about
    // 0.0000762 and `c` about 0.01745, which is one degree.
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return nimbulon::kEarthRadiusNm * c;
}

}  // namespace ledaro
