/*
 * Exercises the live feed record from both ends. One test writes records to JSON and reads them
 * back, one pins the exact serialized text, and one hands the reader records it must refuse. The
 * tests share no state. The round trip shows that the two sides agree with each other, while the
 * pinned text also catches a change made to both sides at once.
 */
#include "suite/live_feed_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace nimbulon::suite {
namespace {

// What Sentaro writes is what Vistaro reads back: a change to one side that
// the other does not follow shows here, not at run time.
TEST(LiveFeedRecord, WhatTheWriterWritesTheReaderTakes) {
    // Two cases below share this one const frame by pointer, so neither can change what the other
    // sees.
    const auto frame =
        std::make_shared<const Json>(Json{{"lat", 50.0},
                                          {"lon", 8.6},
                                          {"altitude_msl_ft", 1200.0},
                                          {"groundspeed_kt", 95.0},
                                          {"on_ground", false},
                                          {"traffic", Json::array({Json{{"id", 1}}})}});
    struct Case {
        const char* name;
        // Empty when no simulator is known; the reading then gives an empty label rather than a
        // missing one.
        std::optional<std::string> simulator;
        bool recording;
        std::shared_ptr<const Json> frame;
        bool live;
        const char* label;
    };
    // The frame alone decides whether the position is live. The last case has a frame but no
    // simulator and still reads as live, while the second has a simulator but no frame and does
    // not.
    const Case cases[] = {
        {"tracker up, no simulator", std::nullopt, false, nullptr, false, ""},
        {"simulator, no live frame", "FS2024", false, nullptr, false, "FS2024"},
        {"recording a live flight", "XP12", true, frame, true, "XP12"},
        {"a frame without a simulator", std::nullopt, true, frame, true, ""},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps the simulator or frame of one case out of the next.
        LiveFeedRecord record;
        record.tracker = "Sentaro";
        record.tracker_version = "v1";
        record.timestamp = 1700000000.5;
        record.simulator = c.simulator;
        record.recording_active = c.recording;
        record.start = "EDFE";
        record.samples = 3;
        record.frame = c.frame;
        const Json written = write_live_feed_record(record);
        const LiveFeedReading read = read_live_feed_record(written);
        EXPECT_TRUE(read.tracker_ready) << c.name;
        EXPECT_EQ(read.live_position, c.live) << c.name;
        EXPECT_EQ(read.simulator, c.label) << c.name;
        EXPECT_EQ(read.recording_active, c.recording) << c.name;
        EXPECT_EQ(read.record["ok"], true) << c.name;
        EXPECT_EQ(read.record["flight"]["start"], "EDFE") << c.name;
        if (c.live) {
            // The flight values come to the top under both their names.
            EXPECT_EQ(read.record["altitude_ft"], 1200.0) << c.name;
            // The frame's groundspeed_kt of 95.0 is also found as groundspeed, and on_ground false
            // turns into the number 0 under sim_on_ground.
            EXPECT_EQ(read.record["groundspeed"], 95.0) << c.name;
            EXPECT_EQ(read.record["sim_on_ground"], 0) << c.name;
            EXPECT_EQ(read.record["traffic"].size(), 1u) << c.name;
        } else {
            // The record is const here, so the lookup cannot insert a key: position has to be
            // present and hold null.
            EXPECT_TRUE(read.record["position"].is_null()) << c.name;
        }
    }
}

TEST(LiveFeedRecord, TheWriterKeepsTheFeedsKeyOrder) {
    LiveFeedRecord record;
    record.tracker = "Sentaro";
    record.tracker_version = "v1";
    record.simulator = "XP11";
    // Comparing text instead of Json values also pins the key order and the number format, such as
    // 0.0 for the timestamp left unset. Without a frame, sim_connected is still true because a
    // simulator is named, and traffic is an empty array while ownship and position are null.
    EXPECT_EQ(dump_json(write_live_feed_record(record)),
              R"({"ok":true,"tracker":"Sentaro","tracker_version":"v1","timestamp":0.0,)"
              R"("tracker_ready":true,"connected":false,"live_position":false,)"
              R"("valid_position":false,"sim_connected":true,"simulator":"XP11",)"
              R"("recording_active":false,"recording_paused":false,)"
              R"("flight":{"start":"","destination":"","samples":0},"ownship":null,)"
              R"("position":null,"traffic":[]})");
}

TEST(LiveFeedRecord, RecordsTheReaderRefuses) {
    struct Case {
        Json record;
        const char* error;
    };
    // An empty object gets the general message, a record with ok false passes on its own error
    // text, and one with ok true still fails when flight is a string instead of an object.
    const Case cases[] = {
        {Json::object(), "Tracker returned no live data"},
        {Json{{"ok", false}, {"error", "warming up"}}, "warming up"},
        {Json{{"ok", true}, {"flight", "EDFE"}}, "Tracker returned invalid flight data"},
    };
    for (const Case& c : cases) {
        try {
            read_live_feed_record(c.record);
            // Reached only when the reader accepts the record; without this line a missing
            // exception would pass unnoticed.
            ADD_FAILURE() << c.record.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.record.dump();
        }
    }
}

}  // namespace
}  // namespace nimbulon::suite
