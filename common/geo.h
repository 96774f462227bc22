// Positions and map areas in decimal degrees, and the great-circle distance
// used by every program.
#pragma once

#include <cmath>

namespace nimbulon {

constexpr double kEarthRadiusNm = 3440.065;

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
};

// An area between two latitudes and two longitudes, its edges included. It
// does not wrap at the 180th meridian: a box whose minimum lies above its
// maximum holds nothing. The default box is the whole world.
struct GeoBox {
    double min_lat = -90.0;
    double min_lon = -180.0;
    double max_lat = 90.0;
    double max_lon = 180.0;

    // A bound that is not a finite number bounds no area at all.
    bool is_finite() const {
        return std::isfinite(min_lat) && std::isfinite(min_lon) && std::isfinite(max_lat) &&
               std::isfinite(max_lon);
    }
    bool contains(LatLon p) const {
        return min_lat <= p.lat && p.lat <= max_lat && min_lon <= p.lon && p.lon <= max_lon;
    }
};

// Haversine distance in nautical miles between two points in degrees.
double haversine_nm(double lat1, double lon1, double lat2, double lon2);

}  // namespace nimbulon
