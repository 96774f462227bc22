// Shared pieces of the tracker tests: a temporary folder, an airport
// database built from SQL text, and Frames in a line.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "tracker/input/frames.h"

namespace sentaro::test {

namespace fs = std::filesystem;

// Owns a folder on disk for as long as it lives, so paths below it are good only until the object
// is destroyed.
class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for several folders within one process.
        path_ = fs::temp_directory_path() /
                ("sentaro_tracker_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // Process ids are reused, so a folder left by a run that crashed may have this name; it is
        // emptied before use.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // Errors go into ec because an exception leaving a destructor would end the program.
        std::error_code ec;
        // A test may have taken rights away from the folder; without the owner's rights its
        // contents could not be deleted.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Egelsbach and Mainz-Finthen with a few neighbours of every kind.
inline constexpr const char* kAirportsSql = R"sql(
CREATE TABLE airports (icao TEXT, iata TEXT, name TEXT, lat REAL, lon REAL, type TEXT);
INSERT INTO airports VALUES ('EDFE', NULL, 'Frankfurt-Egelsbach Airport', 49.9608, 8.6436, 'small_airport');
INSERT INTO airports VALUES ('EDFZ', NULL, 'Mainz-Finthen Airport', 49.9693, 8.1479, 'small_airport');
INSERT INTO airports VALUES ('EDDF', 'FRA', 'Frankfurt am Main Airport', 50.0333, 8.5706, 'large_airport');
)sql";

inline void make_airport_db(const fs::path& path, const std::string& sql = kAirportsSql) {
    auto db = nimbulon::SqliteDatabase::open_readwrite(path);
    // The SQL creates its table without IF NOT EXISTS, so the path must not hold a database with
    // that table already.
    db.exec(sql);
}

inline std::vector<std::string> read_lines(const fs::path& path) {
    const auto text = nimbulon::read_file(path);
    if (!text)
        return {};
    auto lines = nimbulon::split(*text, '\n');
    // Text ending in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b" and
    // "". Only that one is removed, so blank lines elsewhere still show up in the tests.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

inline std::vector<nimbulon::Json> read_records(const fs::path& path) {
    std::vector<nimbulon::Json> out;
    for (const auto& line : read_lines(path)) {
        auto parsed = nimbulon::parse_json(line);
        // An unreadable line becomes a JSON string, so the index of a record stays the index of
        // its line.
        out.push_back(parsed ? *parsed : nimbulon::Json(line));
    }
    return out;
}

// Track files in a folder, by name.
inline std::vector<fs::path> track_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With ec a missing folder gives an empty loop and not an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (nimbulon::ends_with(entry.path().filename().string(), ".ombrixflight.jsonl")) {
            out.push_back(entry.path());
        }
    }
    // Directory order is not specified, so tests that pick files by index need the sort.
    std::sort(out.begin(), out.end());
    return out;
}

// Everything queued so far, in order.
inline std::vector<QueueItem> drain(EventQueue& q) {
    std::vector<QueueItem> out;
    // Takes the items out of the queue, so a second call returns only what was added since.
    while (auto item = q.try_pop())
        out.push_back(std::move(*item));
    return out;
}

// The status texts among queued items.
inline std::vector<std::string> texts(const std::vector<QueueItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        // Other kinds of item are passed over, and the texts keep their queue order.
        if (i.kind == EventKind::kSimconnectError)
            out.push_back(i.text);
    }
    return out;
}

// The SimConnect and Prepar3D Frames among queued items.
inline std::vector<Frame> frames(const std::vector<QueueItem>& items) {
    std::vector<Frame> out;
    for (const auto& i : items) {
        if (i.kind == EventKind::kSimconnectFrame)
            out.push_back(i.frame);
    }
    return out;
}

}  // namespace sentaro::test
