/*
 * Checks that a dialog's origin is half the space left over on each axis and never below 0.
 */
#include "tracker/window/dialog_placement.h"

#include <gtest/gtest.h>

using namespace sentaro;

TEST(DialogPlacement, CentredRoundedDownAndNeverOffTheTopLeft) {
    struct Case {
        int screen_w, screen_h, w, h;
        DialogOrigin want;
    };
    // For the first case (1920 - 680) / 2 = 620 and (1080 - 410) / 2 = 335.
    const Case cases[] = {
        {1920, 1080, 680, 410, {620, 335}},
        {1921, 1081, 680, 410, {620, 335}},  // odd remainders round down
        {1366, 768, 560, 520, {403, 124}},
        {640, 400, 680, 410, {0, 0}},  // smaller screen than dialog
        {680, 410, 680, 410, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centred_dialog_origin(c.screen_w, c.screen_h, c.w, c.h), c.want)
            << c.screen_w << "x" << c.screen_h;
    }
}
