#include "map/aviation/aviation_database.h"

#include <fmt/format.h>
#include <malloc.h>

#include "common/console.h"
#include "common/files.h"
#include "map/aviation/database_folders.h"

namespace vistaro {

AviationDatabase::AviationDatabase(AviationSettings settings, StatusCallback status)
    : settings_(std::move(settings)), status_(std::move(status)) {}

std::string AviationDatabase::database_dir() const {
    const fs::path setting = nimbulon::path_from_text(settings_.database_dir);
    // An absolute setting is taken as it stands, without a look at the disk; a relative one is
    // tried under the roots in the order below.
    if (setting.is_absolute())
        return settings_.database_dir;
    const std::vector<fs::path> candidates = {
        normalize_path(settings_.runtime_dir / setting),
        normalize_path(settings_.base_dir / setting),
        normalize_path(settings_.app_dir / setting),
        normalize_path(settings_.base_dir / ".." / "Database"),
        normalize_path(settings_.app_dir / ".." / "Database"),
    };
    const auto found = first_database_source(candidates);
    // With no match the result is the first candidate, under `runtime_dir`, so the caller gets a
    // path that may not exist.
    return nimbulon::path_text(found ? *found : candidates.front());
}

namespace {

// An absolute `name` replaces `folder`, as the path operator does, so a configured file may lie
// outside the database folder.
std::string join(const std::string& folder, const std::string& name) {
    return nimbulon::path_text(nimbulon::path_from_text(folder) / nimbulon::path_from_text(name));
}

}  // namespace

std::string AviationDatabase::sqlite_path() const {
    return join(database_dir(), settings_.sqlite_db);
}

std::string AviationDatabase::csv_path() const {
    return join(database_dir(), settings_.airports_csv);
}

std::string AviationDatabase::frequencies_csv_path() const {
    return join(database_dir(), settings_.airport_frequencies_csv);
}

void AviationDatabase::load() {
    if (loaded_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(lock_);
    if (loaded_.load(std::memory_order_relaxed))
        return;
    const std::string db_path = sqlite_path();
    // The lists grow in blocks of a few hundred kilobytes: above malloc's
    // threshold each would be a mapping of its own, made, faulted in and
    // unmapped apart. While loading they come from the heap, where freed
    // room is used again; afterwards large blocks are mapped once more, so a
    // large reply's memory goes back as soon as it is freed.
    constexpr int kLoadThreshold = 64 * 1024 * 1024, kThreshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kLoadThreshold);
    try {
        std::error_code ec;
        if (fs::exists(nimbulon::path_from_text(db_path), ec)) {
            load_sqlite(db_path);
        } else {
            load_csv(csv_path());
        }
    } catch (...) {
        ::mallopt(M_MMAP_THRESHOLD, kThreshold);
        throw;
    }
    ::mallopt(M_MMAP_THRESHOLD, kThreshold);
    // The summaries and SQLite's pages the load went through are free now;
    // give their memory back rather than keep it for a load that never comes.
    ::malloc_trim(0);
    loaded_.store(true, std::memory_order_release);
}

void AviationDatabase::clear_airport_lists() {
    airports_.clear();
    airfields_.clear();
    heliports_.clear();
    seaplane_bases_.clear();
    balloonports_.clear();
    frequencies_.clear();
}

const SearchTexts& AviationDatabase::search_texts() const {
    static const SearchTexts kNone;
    if (!loaded())
        return kNone;  // made only from the lists a load has filled
    // The unloaded case has to return before this: the flag is used up by the first call that
    // completes, so an early one would fix an empty set for good.
    std::call_once(search_texts_made_, [this] { search_texts_ = make_search_texts(); });
    return search_texts_;
}

SearchTexts AviationDatabase::make_search_texts() const {
    SearchTexts texts;
    texts.reserve(airports_.size() + airfields_.size() + heliports_.size() +
                  seaplane_bases_.size() + balloonports_.size() + navaids_.size() +
                  reporting_points_.size());
    const std::pair<const ItemList<AirportItem>*, SearchSource> places[] = {
        {&airports_, SearchSource::kAirport},
        {&airfields_, SearchSource::kAirfield},
        {&heliports_, SearchSource::kHeliport},
        {&seaplane_bases_, SearchSource::kSeaplaneBase},
        {&balloonports_, SearchSource::kBalloonport},
    };
    for (const auto& [list, source] : places) {
        for (const AirportItem& item : *list)
            texts.add(item, source);
    }
    for (const NavaidItem& item : navaids_)
        texts.add(item);
    for (const ReportingPointItem& item : reporting_points_)
        texts.add(item);
    // Not shrunk: that would copy the texts while the old ones still stand,
    // and the room never written takes no memory.
    return texts;
}

void AviationDatabase::clear_item_lists() {
    clear_airport_lists();
    navaids_.clear();
    reporting_points_.clear();
    airspaces_.clear();
    // Emptied after the lists, because their items can refer to text held here.
    texts_.clear();
}

void preload_aviation_database(AviationDatabase& db,
                               const std::function<void(std::string_view)>& print) {
    auto say = [&](std::string_view line) {
        if (print) {
            print(line);
        } else {
            nimbulon::console_line(line);
        }
    };
    auto report = [&](const char* state, const std::string& message) {
        if (db.status_callback())
            db.status_callback()("DB", state, message);
    };
    try {
        db.load();
        say(fmt::format("Aviation DB: {} | APT {} / AFLD {} / NAVAID {} | {}", db.source(),
                        db.airports().size(), db.airfields().size(), db.navaids().size(),
                        db.database_dir()));
        report("OK", fmt::format("APT={} NAVAID={}", db.airports().size(), db.navaids().size()));
        // The warning follows the "OK" status, so "WARN" is the last state reported for a load
        // that recorded an error.
        if (db.error() && !db.error()->empty()) {
            say("Aviation DB warning: " + *db.error());
            report("WARN", *db.error());
        }
    } catch (const std::exception& e) {
        // The print and status callbacks can throw too; the inner try keeps that from leaving the
        // handler.
        try {
            say(std::string("Aviation DB preload failed: ") + e.what());
            report("ERR", e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            say("Aviation DB preload failed: unknown error");
            report("ERR", "unknown error");
        } catch (...) {
        }
    }
}

}  // namespace vistaro
