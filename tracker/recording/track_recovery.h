// Finishes the track files an earlier run could not: after a kill, a crash
// or the out-of-memory killer a file holds its header, events and samples but
// no final summary and no footer, and the logbook would never import it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"

namespace sentaro {

// The key a recovered file's final summary carries; readers of the format
// look at known keys only.
inline constexpr const char* kRecoveredKey = "recovered";

// Finishes one track file when it is ours and not final: the summary is
// rebuilt from its own samples, marked final and recovered, a cut-off last
// line is dropped and a footer appended (written through a temporary file
// and a rename). True when the file was finished; false when it needed
// nothing or is not a track file. Throws std::runtime_error when it cannot
// be rewritten.
bool finish_unfinished_track(const std::filesystem::path& path, const nimbulon::Clock& clock);

// Every unfinished track file directly in the folder, finished; each one
// said on the console. Only call this while no other Sentaro can be writing
// there (the single-instance lock is held). Returns the files finished.
std::vector<std::filesystem::path> recover_unfinished_tracks(const std::filesystem::path& folder,
                                                             const nimbulon::Clock& clock);

}  // namespace sentaro
