// Great-circle distance used by every program.
#pragma once

namespace nimbulon {

constexpr double kEarthRadiusNm = 3440.065;

// Haversine distance in nautical miles between two points in degrees.
double haversine_nm(double lat1, double lon1, double lat2, double lon2);

}  // namespace nimbulon
