// Turns Sentaro's finished track files into logbook entries: on demand over
// every track file, and at start over the files that are new since the last
// run plus the most recently changed ones. Also Ledaro's access to its
// [logbook] section of the shared config.ini.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "common/json.h"
#include "logbook/airport_distances.h"
#include "logbook/log_store.h"
#include "suite/ombrix_paths.h"

namespace ledaro {

namespace fs = std::filesystem;
using nimbulon::Json;

inline constexpr std::string_view kTrackImportSource = "Ombrix Flight Track";
inline constexpr std::string_view kLogbookSection = "logbook";
// The window placement, written by the logbook window.
inline constexpr std::string_view kLogbookWindowSection = "logbook_window";
inline constexpr std::size_t kFirstRunLimit = 200;

// The entry of a track file whose final summary is written, or nothing.
std::optional<Json> parse_tracked_flight_file(const fs::path& path,
                                              AirportDistances* distances = nullptr,
                                              const nimbulon::Clock* clock = nullptr);

struct TrackCandidate {
    fs::path path;
    double mtime = 0.0;  // seconds since 1970; 0 when the file vanished
};

// The track files directly in the folder, oldest modification first.
std::vector<TrackCandidate> _tracked_flight_candidates(
    const fs::path& folder = ombrix_paths::paths().flights_path);

// Imports the given files (all candidates of the store's flights folder when
// not given), skipping deleted flights; returns the entries written. Throws
// before reading anything when the user folders cannot be used.
std::size_t import_tracked_flights_to_store(LogStore& store,
                                            const std::optional<std::vector<fs::path>>& files = {});

// The start-up run: files changed since shortly before the last scan plus the
// newest ones (all when the limit is 0); records the scan in [logbook].
// Returns (entries written, files looked at).
std::pair<std::size_t, std::size_t> auto_import_new_tracked_flights(
    LogStore& store, std::size_t first_run_limit = kFirstRunLimit);

// config.ini as far as Ledaro needs it, always with a [logbook] section. A
// file that cannot be read whole counts as empty.
nimbulon::IniDocument _read_logbook_config(
    const ombrix_paths::Paths& layout = ombrix_paths::paths());

// Sets the keys that `cfg` holds in Ledaro's sections into config.ini, read
// afresh under the file's lock; every other key stays as the file holds it
// at that moment, so pass only the keys being saved. A file that cannot be
// read whole is left alone (throws).
void _write_logbook_config(const nimbulon::IniDocument& cfg,
                           const ombrix_paths::Paths& layout = ombrix_paths::paths());

}  // namespace ledaro
