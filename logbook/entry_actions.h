// What the logbook window does to its entries and files, without any
// widget: the export of the visible list (semicolon CSV or JSON), deleting
// entries with the deleted-flights list, where an entry's track file or
// entry file is, and importing the chosen simulator logbooks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "logbook/log_store.h"
#include "logbook/sim_discovery.h"

namespace ledaro {

namespace fs = std::filesystem;
using nimbulon::Json;

// The export as text: CSV rows end in CR LF, fields holding ";", a quote or
// a line break are quoted.
std::string export_csv_text(const std::vector<const Json*>& entries);
std::string export_json_text(const std::vector<const Json*>& entries);
// Writes the export through a temporary file and a rename: JSON when the
// name ends in ".json" in any case, CSV otherwise. Throws with a readable
// message.
void write_export(const fs::path& file, const std::vector<const Json*>& entries);

// The entry's track file ("linked_track", else "linked_flight_file"); a
// value starting with ".." is relative to the logs folder. Made absolute;
// nothing when the entry names none.
std::optional<fs::path> linked_track_path(const Json& entry, const fs::path& logs_folder);
// A path that may be handed to the desktop's opener: an absolute path to
// an existing regular file.
bool openable_file(const fs::path& path);

// Deletes the entries' files and lists their track files as deleted (all
// of them when every file went, else only those whose entry file is gone).
// Returns the failures, one text each; when the user folders cannot be
// used, that one and nothing is deleted.
std::vector<std::string> delete_entries(LogStore& store, const std::vector<Json>& entries);

// One row of the import dialog: a discovery row or a file added by hand.
using ImportRow = DiscoveryRow;

struct ImportResult {
    std::size_t written = 0;
    std::vector<std::string> skipped;  // names of rows without a reader
    std::optional<std::string> error;  // a write that failed ended the import
};
// Reads every file of the rows through their reader and offers each entry
// to the store.
ImportResult import_rows(LogStore& store, const std::vector<ImportRow>& rows);
// The text of the message after an import.
std::string import_message(const ImportResult& result);

}  // namespace ledaro
