/*
 * Checks distances in nautical miles against known figures, and a latitude and longitude box for
 * its edges, reversed bounds and bounds that are not finite.
 */
#include "common/geo.h"

#include <gtest/gtest.h>

#include <limits>

using namespace nimbulon;

TEST(Haversine, KnownDistances) {
    // One degree along the equator: 3440.065 * pi / 180 = 60.0405.
    EXPECT_NEAR(haversine_nm(0, 0, 0, 1), 60.0405, 1e-4);
    EXPECT_EQ(haversine_nm(53.63, 9.99, 53.63, 9.99), 0.0);
    // Hamburg to Frankfurt, about 222 NM.
    EXPECT_NEAR(haversine_nm(53.6304, 9.9882, 50.0333, 8.5706), 222.6, 0.5);
    // Antipodes stay finite.
    EXPECT_NEAR(haversine_nm(0, 0, 0, 180), 3440.065 * 3.14159265358979, 1e-6);
}

TEST(GeoBox, HoldsItsEdgesAndNothingOfAReversedOrNonFiniteBox) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        GeoBox box;
        LatLon point;
        bool finite;
        bool contains;
    };
    // Boxes are given as south, west, north, east. From 170 to -170 nothing is inside, since 175
    // is not at or below -170. A NaN bound fails its comparison and so shuts every point out,
    // while -inf still orders below any longitude: that box holds the point although it is not
    // finite.
    const Case cases[] = {
        {"inside", {50, 8, 51, 9}, {50.5, 8.5}, true, true},
        {"south-west corner", {50, 8, 51, 9}, {50, 8}, true, true},
        {"north-east corner", {50, 8, 51, 9}, {51, 9}, true, true},
        {"just north", {50, 8, 51, 9}, {51.000001, 8.5}, true, false},
        {"just west", {50, 8, 51, 9}, {50.5, 7.999999}, true, false},
        {"a single point", {52, 10, 52, 10}, {52, 10}, true, true},
        {"reversed latitudes", {51, 8, 50, 9}, {50.5, 8.5}, true, false},
        {"no wrap at 180", {50, 170, 55, -170}, {52, 175}, true, false},
        {"the default is the world: pole", {}, {90, 0}, true, true},
        {"the default is the world: 180th meridian", {}, {0, -180}, true, true},
        {"NaN bound", {nan, -180, 90, 180}, {0, 0}, false, false},
        {"infinite bound", {-90, -inf, 90, 180}, {0, 0}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.box.is_finite(), c.finite);
        EXPECT_EQ(c.box.contains(c.point), c.contains);
    }
}
