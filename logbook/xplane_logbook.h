// Reads X-Plane's pilot logbook, a text file of one flight per line, into
// logbook entries: X-Plane's own column layout first, and free text (codes,
// dates, times, a registration) when a line does not fit it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "logbook/airport_distances.h"

namespace ledaro {

using nimbulon::Json;

// A flight's line is about a hundred bytes; longer lines are passed over.
inline constexpr std::size_t kMaxXplaneLogbookLine = 64 * 1024;

// The entries of the file in line order, read line by line in bounded
// memory; empty when it cannot be read or is not a regular file.
// `simulator` becomes "sim" and "import_source" of every entry.
std::vector<Json> parse_xplane_logbook(const std::filesystem::path& path,
                                       std::string_view simulator,
                                       AirportDistances* distances = nullptr,
                                       const nimbulon::Clock* clock = nullptr);

// The entry of one logbook line, or nothing when the line gives none.
std::optional<Json> parse_xplane_line(std::string_view line, std::string_view simulator,
                                      std::string_view source_file,
                                      AirportDistances* distances = nullptr,
                                      const nimbulon::Clock* clock = nullptr);

// "YYMMDD" (years from 80 in the 1900s) or "YYYYMMDD" as "YYYY-MM-DD";
// month and day are not checked. Anything else gives empty text.
std::string _parse_xplane_date(std::string_view value);

}  // namespace ledaro
