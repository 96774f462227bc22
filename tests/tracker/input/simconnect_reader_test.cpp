/*
 * Tests how one read of the SimConnect variables becomes a frame: units, key order, fallback
 * names, engine state and short gaps filled from remembered values. The fake client answers by
 * variable name and counts opens and exits; the fake clock sets the age of remembered values, the
 * 2.0 s between connection attempts and the spacing of debug lines. A reader keeps its connection,
 * its remembered values and its last error between calls, so many tests change the client or the
 * clock and call read_frame() again. A read that fails or is skipped gives an empty frame and
 * leaves the reason in error().
 */
#include "tracker/input/simconnect_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/simconnect_client.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_simconnect_client.h"

using namespace sentaro;
using nimbulon::FakeClock;
using nimbulon::platform::FakeSimConnectClient;

namespace {

class SimConnectReaderTest : public ::testing::Test {
  protected:
    SimConnectReaderTest() { set_core(); }

    // An aircraft parked on a runway that answers every core variable.
    void set_core() {
        client.set("PLANE_LATITUDE", 47.25);
        client.set("PLANE_LONGITUDE", 8.5);
        client.set("PLANE_HEADING_DEGREES_TRUE", 1.0);
        // 1500 ft at 500 ft above ground makes the terrain 1000 ft. The raw ground speed of 100 is
        // in feet per second and comes out as 59.24838 kt.
        client.set("PLANE_ALTITUDE", 1500.0);
        client.set("PLANE_ALT_ABOVE_GROUND", 500.0);
        client.set("GROUND_VELOCITY", 100.0);
        client.set("SIM_ON_GROUND", 0.0);
    }

    // What the reader prints lands in the fixture's list, so a test can compare the complete
    // output and also prove that nothing was printed.
    SimConnectLiveReader make_reader(bool debug = false) {
        return SimConnectLiveReader(&client, clock, debug,
                                    [this](std::string_view l) { lines.emplace_back(l); });
    }

    FakeClock clock;
    FakeSimConnectClient client;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(SimConnectReaderTest, ConvertsUnitsAndKeepsTheFrameOrder) {
    client.set("PLANE_HEADING_DEGREES_TRUE", -0.5);
    auto reader = make_reader();
    const Frame f = reader.read_frame();
    ASSERT_TRUE(f) << reader.error().value_or("");
    // -0.5 rad is -28.6479 degrees; adding a full turn gives 331.3521.
    EXPECT_NEAR((*f)["heading"].get<double>(), 331.3521102434588, 1e-9);
    // 100 ft/s times 0.5924838 kt per ft/s. Both speed keys carry the converted value, and the raw
    // one is kept beside them with its unit.
    EXPECT_DOUBLE_EQ((*f)["groundspeed_kt"].get<double>(), 59.24838);
    EXPECT_DOUBLE_EQ((*f)["groundspeed"].get<double>(), 59.24838);
    EXPECT_EQ((*f)["groundspeed_raw"], 100.0);
    EXPECT_EQ((*f)["groundspeed_unit"], "feet_per_second");
    EXPECT_EQ((*f)["altitude_ft"], 1500.0);
    EXPECT_EQ((*f)["altitude_msl_ft"], 1500.0);
    EXPECT_EQ((*f)["terrain_ft"], 1000.0);
    EXPECT_EQ((*f)["on_ground"], false);
    EXPECT_EQ((*f)["source"], "SIMCONNECT");
    EXPECT_EQ((*f)["ok"], true);
    EXPECT_EQ((*f)["timestamp"], clock.wall_time());
    EXPECT_EQ((*f)["paused"], false);
    EXPECT_EQ((*f)["session_paused"], false);
    // The client has no value for these two: a missing number becomes null, a missing text an
    // empty string.
    EXPECT_TRUE((*f)["vertical_speed_fpm"].is_null());
    EXPECT_EQ((*f)["aircraft_title"], "");

    // The keys come back in the order the reader wrote them. Comparing the whole list also fails
    // on an added, lost or renamed key, not just on a swapped one.
    const std::vector<std::string> order = {"source",
                                            "timestamp",
                                            "ok",
                                            "lat",
                                            "lon",
                                            "heading",
                                            "altitude_ft",
                                            "altitude_msl_ft",
                                            "altitude_agl_ft",
                                            "terrain_ft",
                                            "groundspeed",
                                            "groundspeed_kt",
                                            "groundspeed_raw",
                                            "groundspeed_unit",
                                            "vertical_speed_fpm",
                                            "ias_kt",
                                            "tas_kt",
                                            "pitch_deg",
                                            "bank_deg",
                                            "g_force",
                                            "flaps_handle_percent",
                                            "flaps_angle_deg",
                                            "gear_position",
                                            "aileron_position",
                                            "elevator_position",
                                            "rudder_position",
                                            "wind_direction_deg",
                                            "wind_velocity_kt",
                                            "ambient_temperature_c",
                                            "on_ground",
                                            "engine_running",
                                            "engine_rpm_values",
                                            "engine_rpm_signature",
                                            "paused",
                                            "session_paused",
                                            "sim_rate",
                                            "aircraft_title",
                                            "aircraft_icao",
                                            "atc_id",
                                            "atc_airline",
                                            "atc_flight_number"};
    std::vector<std::string> keys;
    for (auto it = f->begin(); it != f->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, order);
    // The time passed on when the requests are made, in milliseconds. The connection is opened
    // quietly because the debug switch is off.
    EXPECT_EQ(client.last_time_ms(), 1000);
    EXPECT_EQ(client.last_quiet(), true);
}

TEST_F(SimConnectReaderTest, HeadingStaysBelow360AndOnGroundUsesTheWholeNumberPart) {
    struct Case {
        double heading_rad, on_ground_raw;
        double heading_deg;
        bool on_ground;
    };
    // The on-ground value is cut towards zero and then tested against zero: 0.9 and -0.9 become 0
    // and mean in the air, -1.5 becomes -1 and means on the ground. 1e300 is far beyond any
    // integer type and must still count as on the ground. For the heading, a full turn plus 0.5
    // rad comes back as 28.6479 degrees, and minus a quarter turn as 270.
    const Case cases[] = {
        {0.0, 0.9, 0.0, false},
        {-1e-17, 1.0, 0.0, true},  // rounds up to exactly 360 before the fix-up
        {2 * 3.141592653589793 + 0.5, -1.5, 28.64788975654116, true},
        {3.141592653589793, -0.9, 180.0, false},
        {-3.141592653589793 / 2, 1e300, 270.0, true},
    };
    auto reader = make_reader();
    for (const auto& c : cases) {
        client.set("PLANE_HEADING_DEGREES_TRUE", c.heading_rad);
        client.set("SIM_ON_GROUND", c.on_ground_raw);
        const Frame f = reader.read_frame();
        ASSERT_TRUE(f);
        EXPECT_NEAR((*f)["heading"].get<double>(), c.heading_deg, 1e-9) << c.heading_rad;
        EXPECT_LT((*f)["heading"].get<double>(), 360.0);
        EXPECT_EQ((*f)["on_ground"], c.on_ground) << c.on_ground_raw;
    }
}

TEST_F(SimConnectReaderTest, TriesNamesInOrderAndSkipsRejectedOrUnreadableValues) {
    // A rejected name is not an error for the frame: the pitch is taken from the attitude
    // indicator, the next name in line.
    client.reject("PLANE_PITCH_DEGREES");
    client.set("ATTITUDE_INDICATOR_PITCH_DEGREES", 3.5);
    // NaN counts as no value, so the spelling with a space is tried next; its text is trimmed and
    // read as the number 1.25.
    client.set("G_FORCE", std::nan(""));
    client.set("G FORCE", std::string(" 1.25 "));
    // Text that is not a number is passed over too, which leaves the standard temperature of 15.0.
    client.set("AMBIENT_TEMPERATURE", std::string("warm"));
    client.set("STANDARD_ATM_TEMPERATURE", 15.0);
    // Infinity is not usable either, and with no other name answering the bank stays null.
    client.set("PLANE_BANK_DEGREES", INFINITY);
    // A title of blanks counts as empty, so the model stands in for it. The same model also fills
    // aircraft_icao.
    client.set("TITLE", std::string("   "));
    client.set("ATC_MODEL", std::string(" C172 "));
    // A number where text is expected is written out as text, with its decimal.
    client.set("ATC_ID", 42.0);
    // The byte e9 alone is not valid UTF-8 and is replaced by U+FFFD.
    client.set("ATC_AIRLINE", std::string("Caf\xe9"));
    client.reject("ATC_FLIGHT_NUMBER");
    auto reader = make_reader();
    const Frame f = reader.read_frame();
    ASSERT_TRUE(f) << reader.error().value_or("");
    EXPECT_EQ((*f)["pitch_deg"], 3.5);
    EXPECT_EQ((*f)["g_force"], 1.25);
    EXPECT_EQ((*f)["ambient_temperature_c"], 15.0);
    EXPECT_TRUE((*f)["bank_deg"].is_null());
    EXPECT_EQ((*f)["aircraft_title"], "C172");
    EXPECT_EQ((*f)["aircraft_icao"], "C172");
    EXPECT_EQ((*f)["atc_id"], "42.0");
    EXPECT_EQ((*f)["atc_airline"], "Caf\xef\xbf\xbd");
    EXPECT_EQ((*f)["atc_flight_number"], "");
}

TEST_F(SimConnectReaderTest, EngineRunningAndRpmLists) {
    struct Case {
        std::vector<std::pair<std::string, double>> vars;
        double gs_raw;
        bool running;
        std::string signature;
        std::size_t rpm_count;
    };
    // The order is combustion, then RPM, then ground speed, and a later source is not asked once
    // an earlier one has a value: 0.3 for combustion means off despite 2400 RPM, and an N1 of 4.0
    // means off despite 59 kt. One burning engine is enough. In the signature each value has six
    // decimals, so 1e-7 shows as 0.000000 but is still counted. For the last two, 3.4 ft/s is
    // 2.014 kt and 3.3 ft/s is 1.955 kt.
    const Case cases[] = {
        // Combustion decides whenever an engine reports it.
        {{{"GENERAL_ENG_COMBUSTION:1", 0.0}, {"ENG_COMBUSTION:2", 1.0}}, 0.0, true, "", 0},
        {{{"GENERAL_ENG_COMBUSTION:1", 0.3}, {"GENERAL_ENG_RPM:1", 2400.0}},
         0.0,
         false,
         "2400.000000",
         1},
        // RPM without combustion: above 5.0 runs.
        {{{"PROP_RPM:1", 6.0}}, 0.0, true, "6.000000", 1},
        {{{"TURB ENG N1:1", 4.0}}, 100.0, false, "4.000000", 1},
        // Engines 1 and 3 without values add nothing; the first name found wins.
        {{{"GENERAL ENG RPM:2", 2399.5}, {"TURB_ENG_N2:2", 90.0}, {"PROP RPM:4", 1e-7}},
         0.0,
         true,
         "2399.500000,0.000000",
         2},
        // Neither: only a ground speed above 2.0 kt counts.
        {{}, 3.4, true, "", 0},
        {{}, 3.3, false, "", 0},
    };
    for (const auto& c : cases) {
        // Without this the engine variables of the previous case would still answer. The new
        // reader below likewise starts with no remembered values.
        client.clear();
        set_core();
        client.set("GROUND_VELOCITY", c.gs_raw);
        for (const auto& [name, value] : c.vars)
            client.set(name, value);
        auto reader = make_reader();
        const Frame f = reader.read_frame();
        ASSERT_TRUE(f);
        EXPECT_EQ((*f)["engine_running"], c.running) << c.signature << " gs " << c.gs_raw;
        EXPECT_EQ((*f)["engine_rpm_signature"], c.signature);
        EXPECT_EQ((*f)["engine_rpm_values"].size(), c.rpm_count);
    }
}

TEST_F(SimConnectReaderTest, BridgesGapsUpToThreeSecondsThenSkipsTheFrame) {
    client.set("GROUND_VELOCITY", 0.0);
    client.set("FLAPS_HANDLE_PERCENT", 10.0);
    auto reader = make_reader();
    // This complete read at 0 s is what the later ones fall back on.
    ASSERT_TRUE(reader.read_frame());

    // A ground speed of 0 is a value: it is remembered like any other.
    client.erase("PLANE_LATITUDE");
    client.erase("GROUND_VELOCITY");
    client.erase("FLAPS_HANDLE_PERCENT");
    client.erase("PLANE_ALT_ABOVE_GROUND");
    clock.advance(2.0);
    Frame f = reader.read_frame();
    ASSERT_TRUE(f) << reader.error().value_or("");
    EXPECT_EQ((*f)["lat"], 47.25);
    EXPECT_EQ((*f)["groundspeed_kt"], 0.0);
    EXPECT_EQ((*f)["groundspeed"], 0.0);
    EXPECT_EQ((*f)["altitude_agl_ft"], 500.0);
    EXPECT_TRUE((*f)["groundspeed_raw"].is_null());       // not a bridged key
    EXPECT_TRUE((*f)["flaps_handle_percent"].is_null());  // nor this one

    clock.advance(1.0);  // 3.0 s old: still used
    // Age counts from the last real value, not from the last frame that used it. Otherwise the
    // bridged frames at 2.0 and 3.0 s would keep the old position alive, and the read at 4.0 s
    // would still succeed.
    EXPECT_TRUE(reader.read_frame());
    clock.advance(1.0);  // 4.0 s old: too old
    EXPECT_FALSE(reader.read_frame());
    EXPECT_EQ(reader.error(), "Incomplete SimConnect core frame");
    // A skipped frame is not a lost connection, so nothing is closed or reopened.
    EXPECT_TRUE(reader.connected());

    client.set("PLANE_LATITUDE", 47.5);
    client.set("GROUND_VELOCITY", 10.0);
    f = reader.read_frame();
    ASSERT_TRUE(f);
    // A complete frame clears the error of the skipped one.
    EXPECT_FALSE(reader.error());
    EXPECT_EQ((*f)["lat"], 47.5);
}

TEST_F(SimConnectReaderTest, TerrainComesFromBridgedAltitudes) {
    auto reader = make_reader();
    // Remembers 1500 ft, 500 ft above ground and the terrain of 1000 ft worked out from them.
    ASSERT_TRUE(reader.read_frame());
    // The altitude drops out: terrain is bridged as remembered.
    client.erase("PLANE_ALTITUDE");
    clock.advance(1.0);
    Frame f = reader.read_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["altitude_msl_ft"], 1500.0);
    EXPECT_EQ((*f)["altitude_ft"], 1500.0);
    EXPECT_EQ((*f)["terrain_ft"], 1000.0);
    // Past the bridge for terrain, it is worked out again from both altitudes.
    clock.advance(2.5);
    // Now at 3.5 s. The height above ground was last read at 1.0 s, so its 500 ft are still good,
    // while the terrain dates from 0 s and is too old. It becomes 1600 - 500 = 1100 ft.
    client.set("PLANE_ALTITUDE", 1600.0);
    client.erase("PLANE_ALT_ABOVE_GROUND");
    f = reader.read_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["altitude_agl_ft"], 500.0);
    EXPECT_EQ((*f)["terrain_ft"], 1100.0);
}

TEST_F(SimConnectReaderTest, ConnectFailuresAreRetriedEveryTwoSeconds) {
    // A null client is allowed: each read then gives no frame and the reader says why.
    SimConnectLiveReader missing(nullptr, clock, false);
    EXPECT_FALSE(missing.read_frame());
    EXPECT_EQ(missing.error(), "SimConnect client layer is not installed");

    client.fail_open("No simulator answered");
    auto reader = make_reader();
    EXPECT_FALSE(reader.read_frame());
    EXPECT_EQ(reader.error(), "No simulator answered");
    // 1.9 s after the failed attempt the reader does not even try, so the count of opens stays at
    // 1. The next 0.2 s bring it to 2.1 s and the second attempt is made.
    clock.advance(1.9);
    EXPECT_FALSE(reader.read_frame());
    EXPECT_EQ(client.opens(), 1);
    clock.advance(0.2);
    client.fail_open(std::nullopt);
    EXPECT_TRUE(reader.read_frame());
    EXPECT_EQ(client.opens(), 2);
    // The failed attempt printed nothing, as debug is off; only the success is announced.
    EXPECT_EQ(lines, std::vector<std::string>{"[SIMCONNECT] connected"});
}

TEST_F(SimConnectReaderTest, AFailedReadClosesTheConnection) {
    auto reader = make_reader();
    ASSERT_TRUE(reader.read_frame());
    client.fail_reads("pipe closed");
    EXPECT_FALSE(reader.read_frame());
    EXPECT_EQ(reader.error(), "pipe closed");
    // Unlike an incomplete frame, a failed read gives up the connection, and the old one is closed
    // exactly once.
    EXPECT_FALSE(reader.connected());
    EXPECT_EQ(client.exits(), 1);
    client.fail_reads(std::nullopt);
    // The first attempt was made at 0 s, so 2.0 s is just enough for a new one.
    clock.advance(2.0);
    EXPECT_TRUE(reader.read_frame());
    EXPECT_EQ(client.opens(), 2);
}

TEST_F(SimConnectReaderTest, DebugLinesOnlyWithTheSwitch) {
    {
        auto quiet = make_reader(false);
        client.fail_open("refused");
        quiet.read_frame();
        client.fail_open(std::nullopt);
        clock.advance(2.0);
        quiet.read_frame();
        client.erase("PLANE_LATITUDE");
        // Past the 3.0 s bridge, so this read is skipped for its missing latitude, and without
        // debug it is skipped silently.
        clock.advance(5.0);
        quiet.read_frame();
        EXPECT_EQ(lines, std::vector<std::string>{"[SIMCONNECT] connected"});
        // Brings the latitude back for the second reader, which has nothing remembered to bridge
        // with.
        set_core();
    }
    lines.clear();
    client.set("TITLE", std::string("Cub"));
    client.set("PROP_RPM:1", 2000.0);
    auto reader = make_reader(true);
    EXPECT_TRUE(reader.read_frame());
    clock.advance(0.5);
    EXPECT_TRUE(reader.read_frame());  // within a second: no second debug line
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[SIMCONNECT] connected");
    // No engine reports combustion, hence the empty list; engine_running comes from the 2000 RPM.
    EXPECT_EQ(lines[1],
              "[SIMCONNECTDEBUG] lat=47.25 lon=8.5 gs_raw=100.0 gs_kt=59.24838 "
              "on_ground_raw=0.0 on_ground=false eng_comb=[] eng_rpm=[2000.0] "
              "rpm_sig=2000.000000 session_paused=false engine_running=true title='Cub'");
    // With debug on, the connection is opened without the quiet flag.
    EXPECT_EQ(client.last_quiet(), false);

    client.erase("PLANE_LATITUDE");
    // Makes the remembered latitude older than 3.0 s, so that the first pass of the loop is
    // already skipped.
    clock.advance(4.0);
    lines.clear();
    for (int i = 0; i < 60; ++i) {  // 12 s of skipped frames: two notices
        EXPECT_FALSE(reader.read_frame());
        clock.advance(0.2);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "[SIMCONNECT] incomplete core frame after cache timeout; sample skipped; missing=lat");

    lines.clear();
    client.fail_reads("boom");
    // The skipped frames left the connection open, so this read reaches the failing client at once
    // instead of waiting for a new attempt.
    reader.read_frame();
    EXPECT_EQ(lines, std::vector<std::string>{"[SIMCONNECT] read failed: boom"});
}
