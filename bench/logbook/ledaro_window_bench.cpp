// The logbook window over 10,000 entry files: how long until the list is
// shown (store load, list, table, first paint), and how long one keystroke in
// the search field takes to filter, rebuild the table and the cards and
// repaint. The goals are 2 s and 50 ms. Runs on an offscreen screen unless
// QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "logbook/entry.h"
#include "logbook/flight_list.h"
#include "logbook/log_store.h"
#include "logbook/ui/flight_table_model.h"
#include "logbook/ui/ledaro_app.h"
#include "suite/ombrix_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace ledaro;

// Times a logbook window, its search and the store below it against one shared set of generated
// flights. The first benchmark to run builds that set on disk through a function-local static,
// ahead of its own timing loop, and later ones reuse it. The window benchmarks go through the
// whole application object, while the last two use the list and the store directly, so their times
// show what share is not widgets. The main function must create the Qt application before a
// benchmark builds a window.
constexpr std::size_t kEntries = 10000;

// A user root in a temporary folder, filled once with generated flights.
struct BenchLogbook {
    BenchLogbook() {
        root = fs::temp_directory_path() / ("ledaro_bench_" + std::to_string(::getpid()));
        // Leftovers under the same process id would add to the row count, which the window
        // benchmark checks against kEntries.
        fs::remove_all(root);
        layout = ombrix_paths::layout_under(
            root / "pd", root / "home" / "Documents" / "Ombrix" / "Ombrix_Nimbulon");
        distances = std::make_unique<AirportDistances>(layout.database_path);

        static constexpr std::array<const char*, 7> kSims = {
            "XP12", "XP11", "FS2020", "FS2024", "P3Dv5", "P3Dv6", "X-Plane 12"};
        static constexpr std::array<const char*, 9> kAircraft = {
            "Cessna 172SP", "Boeing 737-800", "Airbus A320 Neo",
            "Dash 8 Q400",  "Piper PA-28",    "Beechcraft King Air 350",
            "Diamond DA40", "Cirrus SR22",    "Embraer E175"};
        static constexpr std::array<const char*, 12> kAirports = {"EDDF", "LOWI", "KJFK", "KBOS",
                                                                  "EGLL", "LFPG", "LSZH", "LSGG",
                                                                  "EHAM", "EDDH", "KSEA", "KPDX"};
        LogStore store(layout, distances.get());
        LogStore::WriteBatch batch(store);
        // Every value derives from i, so each run writes the same flights.
        for (std::size_t i = 0; i < kEntries; ++i) {
            EntryOptions options;
            options.flight_minutes = static_cast<int>(20 + i % 300);
            // Every 13th flight has a null distance; the others span 40 to 2039, so i = 100 gives
            // 40 + 3700 % 2000 = 1740.
            options.distance_nm = (i % 13 == 0) ? Json(nullptr) : Json(40.0 + (i * 37 % 2000));
            options.landings = static_cast<int>(1 + i % 3);
            options.distances = distances.get();
            // Days stop at 28 so that the date exists in every month; i = 100 gives 2023-05-17.
            const std::string date =
                fmt::format("{:04d}-{:02d}-{:02d}", 2019 + i % 8, 1 + i % 12, 1 + i % 28);
            const char* from = kAirports[i % kAirports.size()];
            // The step of 7 pairs each departure with a different field: i = 1 flies from LOWI to
            // index 10, KSEA.
            const char* to = kAirports[(i * 7 + 3) % kAirports.size()];
            auto entry = _make_entry(
                kSims[i % kSims.size()], date, from, std::string(from) == to ? "LOWW" : to,
                fmt::format("D-E{:03d}", i % 1000), kAircraft[i % kAircraft.size()], options);
            if (entry) {
                store.write_entry(*entry);
            }
        }
    }
    ~BenchLogbook() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path root;
    ombrix_paths::Paths layout;
    std::unique_ptr<AirportDistances> distances;
};

BenchLogbook& logbook() {
    // Destroyed after main returns, so the folder and the distances outlive every window and store
    // that points to them.
    static BenchLogbook book;
    return book;
}

LedaroOptions options_for(BenchLogbook& book) {
    LedaroOptions o;
    o.layout = book.layout;
    o.asset_dir = book.root / "no_assets";
    // Borrowed pointer: the book keeps ownership.
    o.distances = book.distances.get();
    o.show_info = [](const QString&, const QString&) {};
    return o;
}

// From building the window to the first paint of the list.
void BM_WindowShowsTheList(benchmark::State& state) {
    BenchLogbook& book = logbook();
    for (auto _ : state) {
        LedaroApp app(options_for(book));
        app.show();
        app.repaint();
        QApplication::processEvents();
        benchmark::DoNotOptimize(app.model()->rowCount());
        // The row check and the hiding are kept out of the measured time.
        state.PauseTiming();
        if (app.model()->rowCount() != static_cast<int>(kEntries)) {
            state.SkipWithError("not every entry is listed");
        }
        app.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowShowsTheList)->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke in the search field: filter, table, cards and the repaint.
void BM_SearchKeystroke(benchmark::State& state) {
    BenchLogbook& book = logbook();
    LedaroApp app(options_for(book));
    app.show();
    QApplication::processEvents();
    // Neighbouring texts differ, also from the last back to the first, so each setText really
    // changes the field. The empty text brings the full list back before the next round.
    static const std::array<QString, 8> kTyped = {QStringLiteral("c"),     QStringLiteral("ce"),
                                                  QStringLiteral("ces"),   QStringLiteral("cess"),
                                                  QStringLiteral("cessn"), QStringLiteral("cessna"),
                                                  QStringLiteral("eddf"),  QString()};
    std::size_t i = 0;
    for (auto _ : state) {
        app.search_field()->setText(kTyped[i++ % kTyped.size()]);
        // repaint() paints at once instead of queueing for the event loop, so the table's painting
        // falls inside the measured step.
        app.table()->viewport()->repaint();
        benchmark::DoNotOptimize(app.model()->rowCount());
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The same keystroke without any widget: the list's own share.
void BM_FlightListFilter(benchmark::State& state) {
    BenchLogbook& book = logbook();
    LogStore store(book.layout, book.distances.get());
    FlightList list;
    list.set_entries(store.load());
    FlightFilters filters;
    std::size_t i = 0;
    for (auto _ : state) {
        // Alternates a narrowing search with a cleared one, so the reported time is the mean of
        // both. The aircraft name holds "Cessna" in 1,112 of the 10,000 generated flights.
        filters.search = (i++ % 2 == 0) ? "cessna" : "";
        list.apply_filters(filters);
        benchmark::DoNotOptimize(list.summary());
    }
}
BENCHMARK(BM_FlightListFilter)->Unit(benchmark::kMillisecond);

// Reading the 10,000 entry files.
void BM_StoreLoad(benchmark::State& state) {
    BenchLogbook& book = logbook();
    LogStore store(book.layout, book.distances.get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.load().size());
    }
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, whose constructor picks the platform plugin. A variable
    // that is set but empty counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qt(argc, argv);
    // Each round of the window benchmark hides its only window, which must not ask the application
    // to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    // Qt and the benchmark library have each taken out their own flags by now, so whatever is left
    // is unknown and ends the run before any flights are generated.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
