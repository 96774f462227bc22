/*
 * Compares the banner with a literal list, so a change in the wording, order or number of its
 * lines fails the test; map_url supplies the address printed after "Server: ".
 */
#include "map/app/vistaro_app.h"

#include <gtest/gtest.h>

namespace vistaro::app {
namespace {

TEST(Banner, HasSevenLinesInTheirOrder) {
    const std::vector<std::string> lines =
        banner_lines(map_url("127.0.0.1", 8765), true, "/home/u/Documents/Ombrix/Ombrix_Nimbulon",
                     "/opt/Ombrix/Ombrix_Nimbulon/Database");
    const std::vector<std::string> expected = {
        "Vistaro v1.0.3.82",
        "-----------------------",
        "Server: http://127.0.0.1:8765",
        "Mock mode: True",
        "User data: /home/u/Documents/Ombrix/Ombrix_Nimbulon",
        "Database: /opt/Ombrix/Ombrix_Nimbulon/Database",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split for width
        "Diagnostics: ON | Traffic enabled | tracker 5Hz position polling | synchronous aviation "
        "DB preload",
    };
    EXPECT_EQ(lines, expected);
    // Index 3 is the mock mode line; the flag prints as True or False with a capital letter.
    EXPECT_EQ(banner_lines("u", false, "r", "d")[3], "Mock mode: False");
}

}  // namespace
}  // namespace vistaro::app
