/*
 * Exports build the whole text in memory and hand it to one atomic write. Deleting and importing
 * both call the store's require_folders first and stop there when it throws, so neither begins
 * work that the store could not take. What the guarded store calls throw becomes text in the
 * returned result, while write_export lets its exceptions reach the caller.
 */
#include "logbook/entry_actions.h"

#include <fmt/format.h>

#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "logbook/entry.h"

namespace ledaro {

namespace {

// Quoted only where the excel dialect needs it: the separator, a quote or a
// line break inside.
std::string csv_field(std::string_view text) {
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    return nimbulon::double_quoted(text);
}

void append_row(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ';';
        }
        out += csv_field(fields[i]);
    }
    out += "\r\n";
}

// The presence of "import_source" decides, not its content: when it holds null the result is empty
// text and "source" is not consulted.
std::string source_text(const Json& entry) {
    if (entry.is_object() && entry.contains("import_source")) {
        return value_text(entry["import_source"]);
    }
    return key_text(entry, "source");
}

// As stored; the deleted-flights list keeps only its file name.
std::string track_name(const Json& entry) {
    return value_text(_val(entry, {"linked_track", "linked_flight_file"}));
}

}  // namespace

std::string export_csv_text(const std::vector<const Json*>& entries) {
    std::string out;
    // These nine headings and the nine fields below match by position only, so a column must be
    // added, moved or removed in both lists.
    append_row(out, {"Date", "Simulator", "From", "To", "Aircraft", "Duration", "Distance NM",
                     "Landings", "Source"});
    for (const Json* e : entries) {
        append_row(out, {date_de(_date(*e)), _sim(*e), _depart(*e), _arrival(*e),
                         key_text(*e, "aircraft"), duration_hhmm(_flight_seconds(*e)),
                         key_text(*e, "distance_nm"), key_text(*e, "landings"), source_text(*e)});
    }
    return out;
}

std::string export_json_text(const std::vector<const Json*>& entries) {
    Json list = Json::array();
    for (const Json* e : entries) {
        list.push_back(*e);
    }
    return nimbulon::dump_json_indented(list, 2);
}

void write_export(const fs::path& file, const std::vector<const Json*>& entries) {
    const bool json = nimbulon::ascii_lower(nimbulon::path_text(file)).ends_with(".json");
    nimbulon::write_file_atomic(file, json ? export_json_text(entries) : export_csv_text(entries));
}

std::optional<fs::path> linked_track_path(const Json& entry, const fs::path& logs_folder) {
    const std::string value = value_text(_val(entry, {"linked_track", "linked_flight_file"}));
    if (value.empty()) {
        return std::nullopt;
    }
    const fs::path named = nimbulon::path_from_text(value);
    std::error_code ec;
    // With /u/logs as logs_folder, "../tracks/a.trk" becomes /u/tracks/a.trk: lexically_normal
    // folds the ".." after the join, on the text alone, without checking that the file exists.
    // Other relative values are resolved against the process's current directory.
    const fs::path full = value.starts_with("..") ? logs_folder / named : fs::absolute(named, ec);
    // Only fs::absolute can set ec; the stored path is then returned as it was, and openable_file
    // refuses it if it is still relative.
    return ec ? named : full.lexically_normal();
}

bool openable_file(const fs::path& path) {
    std::error_code ec;
    return path.is_absolute() && fs::is_regular_file(path, ec);
}

std::vector<std::string> delete_entries(LogStore& store, const std::vector<Json>& entries) {
    std::vector<std::string> failures;
    try {
        // Not one file goes unless its track file can be listed as deleted.
        store.require_folders();
    } catch (const std::exception& error) {
        failures.emplace_back(error.what());
        return failures;
    }
    std::vector<std::string> all_names;
    std::vector<std::string> gone_names;
    for (const Json& entry : entries) {
        const std::string name = track_name(entry);
        const std::string path_value = key_text(entry, "_path");
        const fs::path file = nimbulon::path_from_text(path_value);
        std::error_code ec;
        if (path_value.empty()) {
            failures.push_back("?: the entry has no file");
        } else if (fs::remove(file, ec); ec) {
            failures.push_back(nimbulon::path_text(file.filename()) + ": " + ec.message());
        }
        if (!name.empty()) {
            all_names.push_back(name);
            std::error_code exists_ec;
            // When the check itself fails, the file is not counted as gone.
            if (!path_value.empty() && !fs::exists(file, exists_ec) && !exists_ec) {
                gone_names.push_back(name);
            }
        }
    }
    try {
        // With three entries whose second file cannot be removed, the first and third tracks are
        // listed; the second is left out because its entry still exists.
        store._add_deleted_flights(failures.empty() ? all_names : gone_names);
    } catch (const std::exception& error) {
        failures.push_back(std::string(kDeletedFlightsName) + ": " + error.what());
    }
    return failures;
}

ImportResult import_rows(LogStore& store, const std::vector<ImportRow>& rows) {
    ImportResult result;
    try {
        store.require_folders();
    } catch (const std::exception& error) {
        result.error = error.what();
        return result;
    }
    // Lives until the function returns, so it spans every write below, including the early return
    // after a failed one.
    const LogStore::WriteBatch batch(store);
    for (const ImportRow& row : rows) {
        if (row.parser != kParserXPlane && row.parser != kParserP3d) {
            result.skipped.push_back(row.name);
            continue;
        }
        for (const fs::path& file : row.files) {
            for (Json& entry : read_sim_logbook(row.parser, file, row.short_label,
                                                &store.distances(), &store.clock())) {
                try {
                    // Only a true result is counted. If the fourth write throws after three that
                    // counted, the result holds written 3 together with the error.
                    if (store.write_entry(entry)) {
                        ++result.written;
                    }
                } catch (const std::exception& error) {
                    result.error = error.what();
                    return result;
                }
            }
        }
    }
    return result;
}

// The text does not include result.error, so a caller has to look at that separately.
std::string import_message(const ImportResult& result) {
    std::string text = result.written > 0
                           ? fmt::format("Imported {} logbook entries.", result.written)
                           : std::string("No new flights to import.");
    if (!result.skipped.empty()) {
        text += "\n\nSkipped for now:";
        for (const std::string& name : result.skipped) {
            text += "\n" + name;
        }
        text += "\n\nThese logbooks were detected, but reliable import is not supported yet.";
    }
    return text;
}

}  // namespace ledaro
