/*
 * Runs a table of raw simulator names, including JSON values that are not strings, through the
 * normaliser and compares the short labels. Names it does not recognise come back trimmed but
 * otherwise unchanged.
 */
#include "suite/simulator_labels.h"

#include <gtest/gtest.h>

namespace nimbulon::suite {
namespace {

using nimbulon::Json;

struct NameCase {
    Json input;
    const char* expected;
};

TEST(SimulatorName, NormalisesTheFeedsNames) {
    // Null, false, 0 and placeholder words give an empty label, yet the number 2024 becomes text.
    // X-Plane without a version counts as 12. With two names in one text, "XPLANE12 XP11" gives
    // XP11 and "FS2020 P3Dv5" gives FS2020.
    const NameCase cases[] = {
        {nullptr, ""},
        {"", ""},
        {"   ", ""},
        {"-", ""},
        {"none", ""},
        {"No Simulator", ""},
        {false, ""},
        {0, ""},
        {"Microsoft Flight Simulator 2024", "FS2024"},
        {"msfs2020", "FS2020"},
        {"FS2024", "FS2024"},
        {"FS2020", "FS2020"},
        {"MSFS 2024", "MSFS 2024"},
        {"MSFS", "MSFS"},
        {"Prepar3D v5", "P3Dv5"},
        {"p3dv4", "P3Dv4"},
        {"P3DV6", "P3Dv6"},
        {"P3D v5", "P3D v5"},
        {"  Prepar3D  ", "Prepar3D"},
        {"X-Plane 11.55", "XP11"},
        {"X-Plane 12", "XP12"},
        {"xplane12", "XP12"},
        {"X-Plane", "XP12"},
        {"XPlane", "XP12"},
        {"xp", "XP12"},
        {"XP-11", "XP-11"},
        {"Explorer", "Explorer"},
        {"FS2020 P3Dv5", "FS2020"},
        {"XPLANE12 XP11", "XP11"},
        {"P3D XPlane", "P3D XPlane"},
        {2024, "2024"},
        {" Some Sim ", "Some Sim"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(normalize_tracker_simulator_name(c.input), c.expected) << c.input.dump();
    }
}

}  // namespace
}  // namespace nimbulon::suite
