#include "tracker/recording/track_recovery.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tracker/recording/airport_lookup.h"

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/support/fake_clock.h"
#include "tracker_fixtures.h"

namespace sentaro {
namespace {

using nimbulon::Json;
namespace fs = std::filesystem;

// A missing golden file fails the check here and gives a list without usable lines. A final
// newline in the file leaves an empty string as the last element.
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
        // An unreadable line is reported and still takes a place as null, so the record count does
        // not hide it.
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
    // The golden recording is complete; the flag is turned back so that it counts as unfinished.
    summary["final"] = false;
    lines[1] = nimbulon::dump_json(summary);
    std::string text;
    for (std::size_t i = 0; i < 66; ++i)
        text += lines[i] + "\n";
    text += lines[66].substr(0, lines[66].size() / 2);  // cut mid-write
    const fs::path path = write("flight_20240314_101307.ombrixflight.jsonl", text);

    ASSERT_TRUE(finish_unfinished_track(path, clock_));
    const std::vector<Json> after = records(path);
    // The 66 whole lines plus the new footer. The half line is dropped, and the summary is
    // replaced in its place instead of being added.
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
    // Counted from the recovered file, so the footer is held to what is really there and not to
    // the total of the uncut flight.
    std::int64_t samples = 0;
    for (const Json& r : after)
        samples += r["record_type"] == "sample" ? 1 : 0;
    EXPECT_EQ(after.back()["samples"], samples);
    const std::vector<std::string> written =
        nimbulon::split(nimbulon::read_file(path).value_or(""), '\n');
    // Starts at 2 because the summary at index 1 is meant to change; the kept lines after it must
    // not be reformatted.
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
    // Only c qualifies: a is final, b has no track header, and d holds a proper header but lacks
    // the .ombrixflight.jsonl ending.
    ASSERT_EQ(finished, std::vector<fs::path>{header_only});
    EXPECT_NE(out.find("c.ombrixflight.jsonl"), std::string::npos);
    const std::vector<Json> after = records(header_only);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1]["record_type"], "summary");
    // With no samples to take an airport from, the start becomes "Air" and the footer counts 0.
    EXPECT_EQ(after[1]["start"], "Air");
    EXPECT_EQ(after[2]["samples"], 0);
    EXPECT_EQ(nimbulon::read_file(foreign), "{\"hello\":1}\n");
    EXPECT_EQ(nimbulon::read_file(other_name), lines[0] + "\n");
    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_TRUE(recover_unfinished_tracks(dir_.path() / "missing", clock_).empty());
}

// A Sentaro killed at touchdown: the file ends anywhere from just before the
// landing's event line to the ground samples after it, with the summary as
// it stood before or after the landing's rewrite. Once the landing line is
// on disk, the flight is finished with its landing and its destination.
TEST_F(TrackRecoveryTest, AFlightCutAtTouchdownKeepsItsLandingAndDestination) {
    const std::vector<std::string> lines = golden_lines();
    ASSERT_EQ(nimbulon::parse_json(lines[58])->at("event"), "landing");
    const fs::path db = dir_.path() / "Ombrix.db";
    test::make_airport_db(db);
    const AirportLookup airports(db);
    struct Case {
        const char* name;
        std::size_t keep;         // lines kept from the start
        int summary_landings;     // line 2 as the cut left it
        bool with_airports;       // an airport database to look in
        int landings;             // expected
        const char* destination;  // expected; null for none
    };
    const Case cases[] = {
        {"before the landing line", 58, 0, true, 0, nullptr},
        {"the rewrite lost, landing line in", 59, 0, true, 1, "EDFE"},
        {"the rewrite done, landing line in", 59, 1, true, 1, "EDFE"},
        {"landing line in, no database", 59, 1, false, 1, nullptr},
        {"a ground sample after it", 60, 1, true, 1, "EDFE"},
        {"a ground sample, no database", 60, 1, false, 1, "EDFE"},
    };
    for (const Case& c : cases) {
        Json summary = *nimbulon::parse_json(lines[1]);
        summary["final"] = false;
        summary["landings"] = c.summary_landings;
        summary["destination"] = nullptr;
        summary["destination_name"] = nullptr;
        std::string text = lines[0] + "\n" + nimbulon::dump_json(summary) + "\n";
        for (std::size_t i = 2; i < c.keep; ++i)
            text += lines[i] + "\n";
        const fs::path path = write("flight_20240314_101307.ombrixflight.jsonl", text);
        ASSERT_TRUE(finish_unfinished_track(path, clock_, c.with_airports ? &airports : nullptr))
            << c.name;
        const std::vector<Json> after = records(path);
        EXPECT_EQ(after[1]["final"], true) << c.name;
        EXPECT_EQ(after[1]["landings"], c.landings) << c.name;
        EXPECT_EQ(after[1]["destination"], c.destination ? Json(c.destination) : Json()) << c.name;
        if (c.destination) {
            EXPECT_EQ(after[1]["destination_name"], "Frankfurt-Egelsbach Airport") << c.name;
        }
        EXPECT_EQ(after.back()["record_type"], "footer") << c.name;
        EXPECT_EQ(after.back()["landings"], c.landings) << c.name;
    }
}

// What tells a finished file from one to finish, from its head and tail.
TEST_F(TrackRecoveryTest, OnlyUnfinishedFilesOfOursNeedFinishing) {
    const std::vector<std::string> lines = golden_lines();
    std::string whole;
    for (const std::string& line : lines)
        whole += line + "\n";
    Json not_final = *nimbulon::parse_json(lines[1]);
    not_final["final"] = false;
    std::string footer_over_not_final = lines[0] + "\n" + nimbulon::dump_json(not_final) + "\n";
    for (std::size_t i = 2; i < lines.size(); ++i)
        footer_over_not_final += lines[i] + "\n";
    std::string long_last_line =
        whole + "{\"record_type\":\"sample\",\"pad\":\"" + std::string(200000, 'x') + "\"}\n";
    struct Case {
        const char* name;
        std::string text;
        bool needs;
    };
    const Case cases[] = {
        {"final with its footer", whole, false},
        {"final, trailing blank lines", whole + "\n\n", false},
        {"no footer", whole.substr(0, whole.rfind("{\"record_type\":\"footer\"")), true},
        {"a footer over a summary that is not final", footer_over_not_final, true},
        {"a last line longer than the tail read", long_last_line, true},
        {"someone else's file", "{\"hello\":1}\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const fs::path path = write("x.ombrixflight.jsonl", c.text);
        EXPECT_EQ(track_needs_finishing(path), c.needs) << c.name;
    }
    EXPECT_FALSE(track_needs_finishing(dir_.path() / "missing.ombrixflight.jsonl"));
}

// A disk that filled at the final rewrite of an older run left a footer
// under a summary that never turned final: it is finished like any other,
// with one footer at the end.
TEST_F(TrackRecoveryTest, AFooterOverASummaryThatIsNotFinalIsFinished) {
    const std::vector<std::string> lines = golden_lines();
    Json summary = *nimbulon::parse_json(lines[1]);
    summary["final"] = false;
    summary["landings"] = 0;
    summary["destination"] = nullptr;
    std::string text = lines[0] + "\n" + nimbulon::dump_json(summary) + "\n";
    for (std::size_t i = 2; i < lines.size(); ++i)
        text += lines[i] + "\n";
    const fs::path path = write("flight_20240314_101307.ombrixflight.jsonl", text);
    ASSERT_TRUE(finish_unfinished_track(path, clock_));
    const std::vector<Json> after = records(path);
    ASSERT_EQ(after.size(), lines.size() - (lines.back().empty() ? 1 : 0));
    EXPECT_EQ(after[1]["final"], true);
    EXPECT_EQ(after[1]["landings"], 1);
    EXPECT_EQ(after[1]["destination"], "EDFE");
    int footers = 0;
    for (const Json& r : after)
        footers += r["record_type"] == "footer" ? 1 : 0;
    EXPECT_EQ(footers, 1);
    EXPECT_EQ(after.back()["record_type"], "footer");
}

// The temporary copy of a rewrite cut short is put back only when it is the
// one whole copy; beside a whole track file it is left for the cleanup.
TEST_F(TrackRecoveryTest, ACutTrackFileIsPutBackFromItsTemporaryCopy) {
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::vector<std::string> lines = golden_lines();
    const std::string copy = lines[0] + "\n" + lines[1] + "\n";
    auto temp_for = [&](const std::string& name) {
        return dir_.path() / ("." + name + "." + std::to_string(gone) + ".0.tmp");
    };
    const fs::path cut = write("cut.ombrixflight.jsonl", "{\"record_ty");
    const fs::path cut_temp = write(temp_for("cut.ombrixflight.jsonl").filename(), copy);
    const fs::path whole = write("whole.ombrixflight.jsonl", copy + lines[2] + "\n");
    const fs::path whole_temp = write(temp_for("whole.ombrixflight.jsonl").filename(), copy);
    const fs::path missing_temp = write(temp_for("gone.ombrixflight.jsonl").filename(), copy);
    const fs::path other_temp = write(temp_for("config.ini").filename(), copy);
    // One of this process's own stays whatever it holds.
    const fs::path own = write("own.ombrixflight.jsonl", "");
    const fs::path own_temp = write(
        "." + std::string("own.ombrixflight.jsonl.") + std::to_string(::getpid()) + ".0.tmp", copy);

    testing::internal::CaptureStdout();
    const auto restored = restore_cut_track_files(dir_.path());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(restored, (std::vector<fs::path>{cut, dir_.path() / "gone.ombrixflight.jsonl"}));
    EXPECT_EQ(nimbulon::read_file(cut), copy);
    EXPECT_FALSE(fs::exists(cut_temp));
    EXPECT_EQ(nimbulon::read_file(whole), copy + lines[2] + "\n");
    EXPECT_TRUE(fs::exists(whole_temp));
    EXPECT_FALSE(fs::exists(missing_temp));
    EXPECT_TRUE(fs::exists(other_temp));
    EXPECT_TRUE(fs::exists(own_temp));
    EXPECT_EQ(nimbulon::read_file(own), "");
}

}  // namespace
}  // namespace sentaro
