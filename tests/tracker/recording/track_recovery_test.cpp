#include "tracker/recording/track_recovery.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "tracker_fixtures.h"
#include "tests/support/fake_clock.h"

namespace sentaro {
namespace {

using nimbulon::Json;
namespace fs = std::filesystem;

std::vector<std::string> golden_lines() {
    const auto text = nimbulon::read_file(fs::path(NIMBULON_TEST_DATA_DIR) / "golden_track.jsonl");
    EXPECT_TRUE(text);
    return nimbulon::split(text.value_or(""), '\n');
}

std::vector<Json> records(const fs::path& path) {
    std::vector<Json> out;
    for (const std::string& line : nimbulon::split(nimbulon::read_file(path).value_or(""), '\n')) {
        if (line.empty())
            continue;
        auto value = nimbulon::parse_json(line);
        EXPECT_TRUE(value) << "not JSON: " << line;
        out.push_back(value.value_or(Json()));
    }
    return out;
}

class TrackRecoveryTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() / name;
        nimbulon::write_file_atomic(path, text);
        return path;
    }
    test::TempDir dir_;
    nimbulon::FakeClock clock_{1710408000.0};
};

// A flight killed during its last sample: everything before the cut stays
// byte for byte, the summary is rebuilt from the samples and a footer ends it.
TEST_F(TrackRecoveryTest, AKilledFlightIsFinishedFromItsSamples) {
    std::vector<std::string> lines = golden_lines();
    ASSERT_GE(lines.size(), 70u);
    Json summary = *nimbulon::parse_json(lines[1]);
    summary["final"] = false;
    lines[1] = nimbulon::dump_json(summary);
    std::string text;
    for (std::size_t i = 0; i < 66; ++i)
        text += lines[i] + "\n";
    text += lines[66].substr(0, lines[66].size() / 2);  // cut mid-write
    const fs::path path = write("flight_20240314_101307.ombrixflight.jsonl", text);

    ASSERT_TRUE(finish_unfinished_track(path, clock_));
    const std::vector<Json> after = records(path);
    ASSERT_EQ(after.size(), 67u);
    const Json& finished = after[1];
    EXPECT_EQ(finished["final"], true);
    EXPECT_EQ(finished[kRecoveredKey], true);
    EXPECT_EQ(finished["start"], "EDFE");
    EXPECT_EQ(finished["destination"], "EDFE");
    EXPECT_EQ(finished["landings"], 1);
    EXPECT_NEAR(finished["distance_nm"].get<double>(), 2.37, 0.1);
    EXPECT_EQ(finished["max_altitude_ft"], 1050.0);
    EXPECT_EQ(after.back()["record_type"], "footer");
    std::int64_t samples = 0;
    for (const Json& r : after)
        samples += r["record_type"] == "sample" ? 1 : 0;
    EXPECT_EQ(after.back()["samples"], samples);
    const std::vector<std::string> written =
        nimbulon::split(nimbulon::read_file(path).value_or(""), '\n');
    for (std::size_t i = 2; i < 66; ++i)
        EXPECT_EQ(written[i], lines[i]) << "line " << i + 1;

    // Once finished, there is nothing more to do.
    EXPECT_FALSE(finish_unfinished_track(path, clock_));
}

TEST_F(TrackRecoveryTest, WhichFilesAreFinished) {
    const std::vector<std::string> lines = golden_lines();
    // The complete golden file is final already; a file of someone else's is
    // not touched; a header alone gets a summary after it.
    std::string whole;
    for (const std::string& line : lines)
        whole += line + "\n";
    write("a.ombrixflight.jsonl", whole);
    const fs::path foreign = write("b.ombrixflight.jsonl", "{\"hello\":1}\n");
    const fs::path header_only = write("c.ombrixflight.jsonl", lines[0] + "\n");
    const fs::path other_name = write("d.jsonl", lines[0] + "\n");
    testing::internal::CaptureStdout();
    const auto finished = recover_unfinished_tracks(dir_.path(), clock_);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(finished, std::vector<fs::path>{header_only});
    EXPECT_NE(out.find("c.ombrixflight.jsonl"), std::string::npos);
    const std::vector<Json> after = records(header_only);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1]["record_type"], "summary");
    EXPECT_EQ(after[1]["start"], "Air");
    EXPECT_EQ(after[2]["samples"], 0);
    EXPECT_EQ(nimbulon::read_file(foreign), "{\"hello\":1}\n");
    EXPECT_EQ(nimbulon::read_file(other_name), lines[0] + "\n");
    EXPECT_TRUE(recover_unfinished_tracks(dir_.path() / "missing", clock_).empty());
}

}  // namespace
}  // namespace sentaro
