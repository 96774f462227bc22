// The live feed's record: what Sentaro serves on 127.0.0.1:49056 ("/",
// "/position", "/live", "/status") and Vistaro reads five times a second.
// Sentaro writes it with write_live_feed_record; Vistaro reads it with
// read_live_feed_record, which also takes the spellings other trackers use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

namespace nimbulon::suite {

struct LiveFeedRecord {
    std::string tracker;  // the writing program's name and version
    std::string tracker_version;
    double timestamp = 0.0;                // wall time of writing
    std::optional<std::string> simulator;  // the running simulator's label; null when none runs
    bool recording_active = false;
    bool recording_paused = false;
    std::string start;        // the recording's start ident or ""
    std::string destination;  // its destination ident or ""
    std::int64_t samples = 0;
    // The last Frame while the position is live, else null: the record's
    // "ownship", "position" and "traffic", and its flight values at the top.
    std::shared_ptr<const nimbulon::Json> frame;
};

// The record as JSON, its keys in the feed's order.
nimbulon::Json write_live_feed_record(const LiveFeedRecord& record);

// What Vistaro takes from a record, and the record as it serves it on.
// clang-tidy 14 says an exception may escape every struct holding a JSON
// value; its members throw nothing.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct LiveFeedReading {
    nimbulon::Json record;  // with "ok", the flight values' short names, "simulator_raw",
                            // the simulator's label in "simulator" and "tracker_ready"
    bool tracker_ready = false;
    bool live_position = false;
    std::string simulator;  // a label, a foreign name trimmed, or "" for none
    bool recording_active = false;
};

// Reads a record already parsed as a JSON object. A record that names no
// live data and neither a ready tracker nor a simulator, or whose "flight"
// is no object, throws std::runtime_error with the text Vistaro reports.
LiveFeedReading read_live_feed_record(nimbulon::Json record);

}  // namespace nimbulon::suite
