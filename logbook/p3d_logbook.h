// Finds the flights in a Prepar3D "Logbook.bin" by sliding a fixed 90-byte
// record template over every offset of the file and keeping the offsets
// whose date, codes and flight time are plausible.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_file.h"
#include "common/clock.h"
#include "common/json.h"
#include "logbook/airport_distances.h"

namespace ledaro {

using nimbulon::Json;

inline constexpr std::size_t kP3dRecordSize = 90;

// A logbook of thousands of flights is a few MB; a larger file is refused
// unread (the scan holds the whole file and tests every offset).
inline constexpr std::size_t kMaxP3dLogbookBytes = 32 * nimbulon::kMiB;

// The entries in file order, one per distinct flight; empty when the file
// cannot be read, is not a regular file or is larger than the limit.
// `simulator` becomes "sim" and "import_source".
std::vector<Json> parse_p3d_logbook(const std::filesystem::path& path, std::string_view simulator,
                                    AirportDistances* distances = nullptr,
                                    const nimbulon::Clock* clock = nullptr);

// The same scan over bytes already in memory; `source_file` is recorded in
// every entry.
std::vector<Json> scan_p3d_records(std::string_view data, std::string_view simulator,
                                   std::string_view source_file,
                                   AirportDistances* distances = nullptr,
                                   const nimbulon::Clock* clock = nullptr);

// A fixed text slot: UTF-16LE with undecodable units dropped, NULs removed,
// white space trimmed; UTF-8.
std::string _clean_utf16_fixed(std::string_view bytes);

}  // namespace ledaro
