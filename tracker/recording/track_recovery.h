// Finishes the track files an earlier run could not: after a kill, a crash,
// the out-of-memory killer or a full disk a file holds its header, events
// and samples but no final summary or no footer, and the logbook would never
// import it. Only a file's head and tail are read to tell; a file is read
// whole, line by line, only when it is to be finished.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "suite/track_records.h"

namespace sentaro {

class AirportLookup;

// The key a recovered file's final summary carries; readers of the format
// look at known keys only.
using nimbulon::suite::kRecoveredKey;

// True when the file is a track file of ours that is not finished: its last
// line is no footer, or its summary on line 2 is not final. Reads at most
// the first and the last few KB.
bool track_needs_finishing(const std::filesystem::path& path);

// Finishes one track file when it is ours and not finished: the summary is
// rebuilt from its own records (the landings and the destination found as
// the recording would have, the airport of a landing looked up when no
// ground sample names one), marked final and recovered, a cut-off last line
// and any earlier footer dropped and a footer appended, written through a
// temporary file and a rename in bounded memory. True when it was finished;
// false when it needed nothing or is not a track file. Throws
// std::runtime_error when it cannot be rewritten.
bool finish_unfinished_track(const std::filesystem::path& path, const nimbulon::Clock& clock,
                             const AirportLookup* airports = nullptr);

// The track files directly in the folder, as they stand now: the start-up
// recovery looks at these only, never at a file this run creates later.
std::vector<std::filesystem::path> list_track_files(const std::filesystem::path& folder);

// Puts back a track file that a rewrite cut short and whose temporary copy
// is all that is whole: a temporary file of a process that no longer runs
// whose track file is missing or does not begin with its header. Call it
// before stale temporary files are removed. Returns the files put back.
std::vector<std::filesystem::path> restore_cut_track_files(const std::filesystem::path& folder);

// Each unfinished one among the files, finished and said on the console;
// stops early when asked to. Only call this while no other Sentaro can be
// writing there (the single-instance lock is held). Returns the files
// finished.
std::vector<std::filesystem::path> recover_unfinished_tracks(
    const std::vector<std::filesystem::path>& files, const nimbulon::Clock& clock,
    const AirportLookup* airports = nullptr, std::stop_token stop = {});

// The same for every track file directly in the folder.
std::vector<std::filesystem::path> recover_unfinished_tracks(
    const std::filesystem::path& folder, const nimbulon::Clock& clock,
    const AirportLookup* airports = nullptr);

}  // namespace sentaro
