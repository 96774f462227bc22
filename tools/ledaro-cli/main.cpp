// ledaro-cli: Ledaro's track-file import and its flight list without the
// window, for checks and scripts.
//
//   ledaro-cli import          the start-up import (new track files only)
//   ledaro-cli import --all    every track file, as the import button does
//   ledaro-cli list            one line per entry: date, from, to, aircraft,
//                              duration, distance (tab-separated)
#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "common/console.h"
#include "logbook/entry.h"
#include "logbook/log_store.h"
#include "logbook/track_import.h"

namespace {

using nimbulon::console_error_line;
using nimbulon::console_line;

int usage() {
    console_error_line("usage: ledaro-cli import [--all] | ledaro-cli list");
    return 2;
}

int run_import(bool all) {
    ledaro::LogStore store;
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
    for (const ledaro::Json& entry : store.load()) {
        const ledaro::Json distance = ledaro::_val(entry, {"distance_nm"}, nullptr);
        const auto nm = ledaro::number_value(distance);
        console_line(fmt::format(
            "{}\t{}\t{}\t{}\t{}\t{}", ledaro::date_de(ledaro::_date(entry)), ledaro::_depart(entry),
            ledaro::_arrival(entry),
            ledaro::value_text(ledaro::_val(entry, {"aircraft"}, ledaro::kUnknownAircraft)),
            ledaro::duration_hhmm(ledaro::_flight_seconds(entry)),
            nm ? fmt::format("{:.2f}", *nm) : std::string("--")));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
    } catch (const std::exception& error) {
        console_error_line(fmt::format("ledaro-cli: {}", error.what()));
        return 1;
    }
    return usage();
}
