// ledaro-cli: Ledaro's track-file import and its flight list without the
// window, for checks and scripts.
//
//   ledaro-cli import          the start-up import (new track files only)
//   ledaro-cli import --all    every track file, as the import button does
//   ledaro-cli list            one line per entry: date, from, to, aircraft,
//                              duration, distance (tab-separated)
//   ledaro-cli scan            the simulators' logbooks found on this machine:
//                              one line per simulator (key, name, label,
//                              reader, "detected" or "not found", number of
//                              files), then one tab-indented line per file;
//                              a row that found none lists the places it
//                              looked at instead ("\tsearched: PATH")
//   ledaro-cli import-logbook FILE [--sim LABEL]
//                              imports a simulator logbook; the label picks
//                              the reader (default: by the extension, ".txt"
//                              X-Plane, ".bin" Prepar3D)
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/bounded_file.h"
#include "common/console.h"
#include "common/files.h"
#include "common/standard_descriptors.h"
#include "logbook/entry.h"
#include "logbook/log_store.h"
#include "logbook/p3d_logbook.h"
#include "logbook/sim_discovery.h"
#include "logbook/track_import.h"
#include "suite/ombrix_paths.h"

namespace {

using nimbulon::console_error_line;
using nimbulon::console_line;

int usage() {
    console_error_line(
        "usage: ledaro-cli import [--all] | ledaro-cli list | ledaro-cli scan | "
        "ledaro-cli import-logbook FILE [--sim LABEL]");
    return 2;
}

// At start, as the window does: the temporary files an interrupted run of
// ours (or of another program of the suite) left behind are removed.
void remove_stale_temp_files(const ledaro::LogStore& store) {
    if (!store.folder_problem()) {
        ombrix_paths::remove_stale_temp_files(store.layout());
    }
}

int run_import(bool all) {
    ledaro::LogStore store;
    remove_stale_temp_files(store);
    if (all) {
        const std::size_t written = ledaro::import_tracked_flights_to_store(store);
        console_line(written == 0 ? std::string("No new tracked flights to import.")
                                  : fmt::format("Imported {} tracked flights.", written));
        return 0;
    }
    const auto [written, checked] = ledaro::auto_import_new_tracked_flights(store);
    console_line(
        fmt::format("Imported {} tracked flights ({} track files checked).", written, checked));
    return 0;
}

int run_list() {
    ledaro::LogStore store;
    remove_stale_temp_files(store);
    if (const auto& problem = store.folder_problem()) {
        // The list is what can be read; nothing is written.
        console_error_line("ledaro-cli: cannot use the user folders: " + problem->text());
    }
    // Lines go out in blocks: a write per line would cost as much as the
    // reading.
    constexpr std::size_t kBlockBytes = 64 * 1024;
    std::string out;
    store.visit_entries(ledaro::kListLineKeys, [&out](const ledaro::Json& entry) {
        ledaro::append_list_line(out, entry);
        if (out.size() >= kBlockBytes) {
            nimbulon::console_lines(out);
            out.clear();
        }
    });
    nimbulon::console_lines(out);
    return 0;
}

int run_scan() {
    for (const ledaro::DiscoveryRow& row : ledaro::scan_sim_logbooks()) {
        console_line(fmt::format("{}\t{}\t{}\t{}\t{}\t{}", row.key, row.name, row.short_label,
                                 row.parser, row.detected ? "detected" : "not found",
                                 row.files.size()));
        for (const ledaro::fs::path& file : row.files) {
            console_line("\t" + nimbulon::path_text(file));
        }
        if (row.files.empty()) {
            for (const ledaro::fs::path& place : row.searched) {
                console_line("\tsearched: " + nimbulon::path_text(place));
            }
        }
    }
    return 0;
}

int run_import_logbook(const std::string& file, const std::optional<std::string>& sim) {
    const ledaro::fs::path path = nimbulon::path_from_text(file);
    const ledaro::ManualSource by_extension = ledaro::manual_source_for(path);
    const std::string label = sim.value_or(by_extension.label);
    const std::string parser =
        sim ? ledaro::parser_for_label(*sim).value_or(by_extension.parser) : by_extension.parser;
    // Only opened here, to say what is wrong; the reader reads it once.
    const nimbulon::BoundedFile opened(
        path, parser == ledaro::kParserP3d ? ledaro::kMaxP3dLogbookBytes : nimbulon::kNoSizeLimit);
    if (!opened.ok()) {
        console_error_line(fmt::format("ledaro-cli: cannot read {}: {}", file, opened.reason()));
        return 1;
    }
    if (parser == ledaro::kParserPending) {
        console_error_line(fmt::format("ledaro-cli: no reader for {} ({})", file, label));
        return 1;
    }
    ledaro::LogStore store;
    remove_stale_temp_files(store);
    store.require_folders();
    std::size_t written = 0;
    {
        const ledaro::LogStore::WriteBatch batch(store);
        for (ledaro::Json& entry : ledaro::read_sim_logbook(parser, path, label)) {
            written += store.write_entry(entry).has_value() ? 1 : 0;
        }
    }
    console_line(written == 0 ? std::string("No new flights to import.")
                              : fmt::format("Imported {} logbook entries.", written));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    nimbulon::open_missing_standard_descriptors();
    nimbulon::ignore_sigpipe();
    if (argc < 2) {
        return usage();
    }
    const std::string_view command = argv[1];
    try {
        if (command == "import" && argc == 2) {
            return run_import(false);
        }
        if (command == "import" && argc == 3 && std::string_view(argv[2]) == "--all") {
            return run_import(true);
        }
        if (command == "list" && argc == 2) {
            return run_list();
        }
        if (command == "scan" && argc == 2) {
            return run_scan();
        }
        if (command == "import-logbook" && argc == 3) {
            return run_import_logbook(argv[2], std::nullopt);
        }
        if (command == "import-logbook" && argc == 5 && std::string_view(argv[3]) == "--sim") {
            return run_import_logbook(argv[2], std::string(argv[4]));
        }
    } catch (const std::exception& error) {
        console_error_line(fmt::format("ledaro-cli: {}", error.what()));
        return 1;
    }
    return usage();
}
