/*
 * Checks haversine_nm against known distances in nautical miles.
 */
#include "common/geo.h"

#include <gtest/gtest.h>

using namespace nimbulon;

TEST(Haversine, KnownDistances) {
    // One degree on a sphere of radius 3440.065: 3440.065 * pi / 180 = 60.0405.
    EXPECT_NEAR(haversine_nm(0, 0, 0, 1), 60.0405, 1e-4);
    EXPECT_EQ(haversine_nm(53.63, 9.99, 53.63, 9.99), 0.0);
    // Hamburg to Frankfurt, about 222 NM.
    EXPECT_NEAR(haversine_nm(53.6304, 9.9882, 50.0333, 8.5706), 222.6, 0.5);
    // Antipodes stay finite.
    EXPECT_NEAR(haversine_nm(0, 0, 0, 180), 3440.065 * 3.14159265358979, 1e-6);
}
