/*
 * Finds the airport to report for a position by querying a SQLite table of airports. The database
 * path is chosen once, from an ordered list of places, while the file is opened anew for each
 * lookup. A lookup reads the rows inside a latitude and longitude box, drops those beyond the
 * radius, sorts the rest into categories and then searches by category in a fixed order, so the
 * result is not always the closest row. A missing or unreadable database gives the same empty
 * result as no match.
 */
#include "tracker/recording/airport_lookup.h"

#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "common/files.h"
#include "common/geo.h"
#include "common/numbers.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "platform/folders.h"
#include "suite/ombrix_paths.h"
#include "tracker/base/constants.h"
#include "tracker/input/frames.h"

namespace sentaro {

namespace fs = std::filesystem;

namespace {

constexpr double kBoxMarginDeg = 0.02;
// Floor for the cosine that divides the box width, reached at about 81.4 degrees of latitude; it
// keeps the width finite towards the poles.
constexpr double kSmallestCos = 0.15;
constexpr double kNearIcaoNm = 1.0;
constexpr double kFarIcaoNm = 2.0;

// SQLite types each value rather than each column, so a code stored as the integer 1234 still
// comes back as "1234". Null and other kinds give nullopt.
std::optional<std::string> text_of(const nimbulon::SqliteValue& v) {
    if (std::holds_alternative<std::string>(v))
        return std::get<std::string>(v);
    if (std::holds_alternative<std::int64_t>(v))
        return std::to_string(std::get<std::int64_t>(v));
    if (std::holds_alternative<double>(v))
        return nimbulon::format_float(std::get<double>(v));
    return std::nullopt;
}

std::optional<double> number_of(const nimbulon::SqliteValue& v) {
    if (std::holds_alternative<double>(v)) {
        const double d = std::get<double>(v);
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (std::holds_alternative<std::int64_t>(v))
        return static_cast<double>(std::get<std::int64_t>(v));
    if (std::holds_alternative<std::string>(v))
        return nimbulon::parse_double(std::get<std::string>(v));
    return std::nullopt;
}

// The first of icao and iata that is not blank, trimmed and upper-cased.
std::string ident_of(const AirportRow& row) {
    // With a blank icao and an iata of " fra ", the result is "FRA". An empty result means the row
    // has no usable code, and the lookup skips it.
    for (const auto* code : {&row.icao, &row.iata}) {
        if (!*code)
            continue;
        std::string t = nimbulon::unicode_upper(nimbulon::trim(**code));
        if (!t.empty())
            return t;
    }
    return {};
}

bool contains(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

struct Candidate {
    AirportResult result;
    double distance;
    bool icao_column;
};

}  // namespace

// A non-finite coordinate gives 0.0, which a caller cannot tell from two identical points.
double haversine_nm(double lat1, double lon1, double lat2, double lon2) {
    for (double v : {lat1, lon1, lat2, lon2}) {
        if (!std::isfinite(v))
            return 0.0;
    }
    // The namespace is required: unqualified, the name would find the function being defined and
    // recurse.
    return nimbulon::haversine_nm(lat1, lon1, lat2, lon2);
}

double haversine_nm(const Json* lat1, const Json* lon1, const Json* lat2, const Json* lon2) {
    const auto a = read_number(lat1), b = read_number(lon1), c = read_number(lat2),
               d = read_number(lon2);
    if (!a || !b || !c || !d)
        return 0.0;
    return haversine_nm(*a, *b, *c, *d);
}

nimbulon::Json AirportResult::to_json() const {
    Json out = Json::object();
    out["nearest_airport"] = nearest_airport;
    // The key is written even without a name, with null as its value.
    out["airport_name"] = airport_name ? Json(*airport_name) : Json();
    out["airport_type"] = airport_type;
    out["airport_distance_nm"] = airport_distance_nm;
    return out;
}

AirportLookup::AirportLookup(std::optional<fs::path> db_path) : db_path_(std::move(db_path)) {}

// Order is priority: the first existing path wins. Only existence is tested, and a path that
// cannot be examined counts as absent.
std::optional<fs::path> AirportLookup::choose_database(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec) && !ec)
            return candidate;
    }
    return std::nullopt;
}

// Lists places from most to least preferred, without checking that they exist. Places may
// coincide, which does not matter to a search that stops at the first hit.
std::vector<fs::path> AirportLookup::default_database_candidates(bool paths_available) {
    std::vector<fs::path> out;
    if (paths_available) {
        try {
            out.push_back(ombrix_paths::paths().database_path);
        } catch (const std::exception&) {
            // No usable layout: its database is not among the places.
        }
    }
    const fs::path relative = fs::path("Database") / "Ombrix.db";
    out.push_back(nimbulon::platform::program_files_dir() / "Ombrix" / "Ombrix_Nimbulon" /
                  relative);
    const fs::path root = root_dir();
    out.push_back(root / relative);
    out.push_back(root.parent_path() / relative);
    const fs::path exe_dir = nimbulon::platform::program_path().parent_path();
    out.push_back(exe_dir / relative);
    out.push_back(exe_dir.parent_path() / relative);
    return out;
}

AirportLookup AirportLookup::from_default_locations(bool paths_available) {
    AirportLookup lookup(choose_database(default_database_candidates(paths_available)));
    if (simconnect_debug()) {
        nimbulon::console_line(
            "[DB] Airport database: " +
            (lookup.db_path_ ? nimbulon::path_text(*lookup.db_path_) : std::string("NOT FOUND")));
    }
    return lookup;
}

// The size is counted in bytes after trimming and upper-casing, so " eddf" passes, while a missing
// value or one with a non-ASCII letter fails. Digits count too: "1234" passes.
bool AirportLookup::is_icao(const std::optional<std::string>& value) {
    const std::string t = nimbulon::unicode_upper(nimbulon::trim(value.value_or("")));
    if (t.size() != 4)
        return false;
    return std::all_of(t.begin(), t.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The order of the tests decides: a row named "City Heliport" is a heliport whatever its type or
// code. Only rows that match none of the special words are split by code, four letters or digits
// making an airport and anything else an airfield.
std::string AirportLookup::category(const AirportRow& row) {
    const std::string type = nimbulon::unicode_lower(row.type.value_or(""));
    const std::string name = nimbulon::unicode_lower(row.name.value_or(""));
    if (contains(type, "heli") || contains(name, "heliport") || contains(name, "helipad")) {
        return "heliport";
    }
    if (contains(type, "seaplane") || contains(type, "water"))
        return "waterplane_base";
    if (contains(type, "glider") || contains(name, "glider") || contains(name, "segelflug")) {
        return "glider_field";
    }
    if (is_icao(ident_of(row)))
        return "airport";
    return "airfield";
}

std::optional<AirportResult> AirportLookup::nearest_airport(const Json* lat, const Json* lon,
                                                            double max_nm) const {
    const auto la = read_number(lat), lo = read_number(lon);
    if (!la || !lo)
        return std::nullopt;
    return nearest_airport(*la, *lo, max_nm);
}

std::optional<AirportResult> AirportLookup::nearest_airport(double lat, double lon,
                                                            double max_nm) const {
    if (!db_path_)
        return std::nullopt;
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(max_nm))
        return std::nullopt;
    std::error_code ec;
    if (!fs::exists(*db_path_, ec))
        return std::nullopt;

    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    // One degree of latitude is about 60 NM, and a degree of longitude shrinks with the cosine.
    // For 5 NM at latitude 60, the half height is 5/60 + 0.02 = 0.103 degrees and the half width
    // 5/30 + 0.02 = 0.187. The box only narrows the query; the distance test below applies the
    // real radius.
    const double half_height = max_nm / 60.0 + kBoxMarginDeg;
    const double c = std::max(kSmallestCos, std::abs(std::cos(lat * kDeg)));
    const double half_width = max_nm / (60.0 * c) + kBoxMarginDeg;

    std::vector<Candidate> candidates;
    try {
        auto db = nimbulon::SqliteDatabase::open_readonly(*db_path_);
        auto stmt = db.prepare(
            "SELECT icao,iata,name,lat,lon,type FROM airports WHERE lat BETWEEN ? AND ? AND lon "
            "BETWEEN ? AND ?");
        stmt.bind(1, lat - half_height);
        stmt.bind(2, lat + half_height);
        stmt.bind(3, lon - half_width);
        stmt.bind(4, lon + half_width);
        while (stmt.step()) {
            AirportRow row{text_of(stmt.value(0)), text_of(stmt.value(1)), text_of(stmt.value(2)),
                           text_of(stmt.value(5))};
            const auto rlat = number_of(stmt.value(3));
            const auto rlon = number_of(stmt.value(4));
            const double distance = (rlat && rlon) ? haversine_nm(lat, lon, *rlat, *rlon) : 0.0;
            if (distance > max_nm)
                continue;
            std::string ident = ident_of(row);
            if (ident.empty())
                continue;
            Candidate cand{
                {std::move(ident), row.name, category(row), nimbulon::round_to(distance, 3)},
                distance,
                is_icao(row.icao)};
            candidates.push_back(std::move(cand));
        }
    } catch (const std::exception&) {
        // Rows read before the failure are dropped too, so a partial read never yields a result.
        return std::nullopt;
    }

    // Returns the closest match within the radius, edge included. On equal distances the earlier
    // row stays, and the query sets no row order.
    auto nearest = [&](auto&& matches, double radius) -> std::optional<AirportResult> {
        const Candidate* best = nullptr;
        for (const auto& cand : candidates) {
            if (!matches(cand) || cand.distance > radius)
                continue;
            if (best == nullptr || cand.distance < best->distance)
                best = &cand;
        }
        if (best == nullptr)
            return std::nullopt;
        return best->result;
    };
    // The category may rest on a four-character iata value, so the flag additionally demands that
    // the icao column itself holds the code.
    auto icao_airport = [](const Candidate& c) {
        return c.result.airport_type == "airport" && c.icao_column;
    };
    auto of_kind = [](std::initializer_list<std::string_view> kinds) {
        // Copies the words because the initializer list's storage need not outlive the call to
        // of_kind.
        return [kinds = std::vector<std::string_view>(kinds)](const Candidate& c) {
            return std::find(kinds.begin(), kinds.end(), c.result.airport_type) != kinds.end();
        };
    };
    // Category outranks distance from here on. With max_nm at 5, an ICAO airport at 1.8 NM beats
    // an airfield at 0.3 NM, but at 2.4 NM it is out of reach of both ICAO searches and the
    // airfield wins. The min keeps a smaller max_nm in force.
    if (auto r = nearest(icao_airport, std::min(kNearIcaoNm, max_nm)))
        return r;
    if (auto r = nearest(icao_airport, std::min(kFarIcaoNm, max_nm)))
        return r;
    if (auto r = nearest(of_kind({"airfield", "glider_field"}), max_nm))
        return r;
    // Reached only when no airfield or glider field lies within max_nm, so a heliport at 0.5 NM
    // loses to an airfield at 4 NM.
    if (auto r = nearest(of_kind({"heliport"}), max_nm))
        return r;
    if (auto r = nearest(of_kind({"waterplane_base"}), max_nm))
        return r;
    return std::nullopt;
}

}  // namespace sentaro
