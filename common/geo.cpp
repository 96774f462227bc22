/*
 * Computes the great-circle distance between two points given in degrees, by the haversine formula
 * on a sphere.
 */
#include "common/geo.h"

#include <algorithm>
#include <cmath>

namespace nimbulon {

double haversine_nm(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    const double p1 = lat1 * kDeg;
    const double p2 = lat2 * kDeg;
    const double dphi = p2 - p1;
    const double dlambda = lon2 * kDeg - lon1 * kDeg;
    const double a = std::sin(dphi / 2) * std::sin(dphi / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dlambda / 2) * std::sin(dlambda / 2);
    // For nearly opposite points rounding can push a just above 1; the clamp keeps sqrt from
    // returning NaN.
    return kEarthRadiusNm * 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
}

}  // namespace nimbulon
