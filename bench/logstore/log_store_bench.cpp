// Ledaro's start without the window: the start-up import when nothing is new
// and the flight list, over logbooks of 1,000 and 10,000 entry files, each
// beside the plain reading of the same files. The start-up import must not
// grow with the logbook beyond the kernel's listing of the flights folder;
// the whole `ledaro-cli list` of 10,000 entries must stay within 0.25 s and
// 40 MB (time_list.sh times it).
//
//   log_store_bench --build-logbook HOME N   fills HOME (a user's home) with N
//                                            entries for timing ledaro-cli
//   log_store_bench --build-tracked-logbook HOME N
//                                            the same with N entries made from
//                                            a track file each, as the start-up
//                                            import case has them
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "logbook/entry.h"
#include "logbook/log_store.h"
#include "logbook/track_import.h"
#include "suite/ombrix_paths.h"
#include "suite/track_records.h"

namespace {

namespace fs = std::filesystem;
using namespace ledaro;

ombrix_paths::Paths layout_under(const fs::path& home, const fs::path& program_data) {
    return ombrix_paths::layout_under(program_data / "Ombrix" / "Ombrix_Nimbulon",
                                      home / "Documents" / "Ombrix" / "Ombrix_Nimbulon");
}

// N generated entries plus the sample track files, imported once, so that
// the next start finds nothing new; the folder's times are set an hour back,
// as they are on any later start.
void fill_logbook(const ombrix_paths::Paths& layout, std::size_t entries) {
    AirportDistances distances(layout.database_path);
    LogStore store(layout, &distances);
    static constexpr std::array<const char*, 7> kSims = {"XP12",  "XP11",  "FS2020",    "FS2024",
                                                         "P3Dv5", "P3Dv6", "X-Plane 12"};
    static constexpr std::array<const char*, 4> kAircraft = {"Cessna 172SP", "Boeing 737-800",
                                                             "Airbus A320 Neo", "Dash 8 Q400"};
    static constexpr std::array<const char*, 8> kAirports = {"EDDF", "LOWI", "KJFK", "KBOS",
                                                             "EGLL", "LFPG", "LSZH", "EHAM"};
    {
        LogStore::WriteBatch batch(store);
        for (std::size_t i = 0; i < entries; ++i) {
            EntryOptions options;
            options.flight_minutes = static_cast<int>(20 + i % 300);
            options.distance_nm = Json(40.0 + static_cast<double>(i * 37 % 2000));
            options.landings = static_cast<int>(1 + i % 3);
            options.distances = &distances;
            const std::string date =
                fmt::format("{:04d}-{:02d}-{:02d}", 2019 + i % 8, 1 + i % 12, 1 + i % 28);
            const char* from = kAirports[i % kAirports.size()];
            const char* to = kAirports[(i * 3 + 1) % kAirports.size()];
            auto entry = _make_entry(kSims[i % kSims.size()], date, from, to,
                                     fmt::format("D-E{:03d}", i % 1000),
                                     kAircraft[i % kAircraft.size()], options);
            if (entry)
                store.write_entry(*entry);
        }
    }
    const fs::path tracks = fs::path(NIMBULON_SOURCE_DIR) / "tests/logbook/fixtures/tracks";
    for (const auto& item : fs::directory_iterator(tracks))
        fs::copy_file(item.path(), layout.flights_path / item.path().filename(),
                      fs::copy_options::overwrite_existing);
    import_tracked_flights_to_store(store);
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& folder : {layout.logs_path, layout.flights_path}) {
        for (const auto& item : fs::directory_iterator(folder))
            fs::last_write_time(item.path(), past);
        fs::last_write_time(folder, past);
    }
}

// N finished flights, each in a track file of its own as Sentaro writes
// them, imported once; the times set an hour back as in fill_logbook.
void fill_tracked_logbook(const ombrix_paths::Paths& layout, std::size_t flights) {
    AirportDistances distances(layout.database_path);
    LogStore store(layout, &distances);
    static constexpr std::array<const char*, 8> kAirports = {"EDDF", "LOWI", "KJFK", "KBOS",
                                                             "EGLL", "LFPG", "LSZH", "EHAM"};
    for (std::size_t i = 0; i < flights; ++i) {
        const std::string name = fmt::format("flight_{:06d}.ombrixflight.jsonl", i);
        const std::string day =
            fmt::format("{:04d}-{:02d}-{:02d}", 2019 + i % 8, 1 + i % 12, 1 + i % 28);
        nimbulon::suite::TrackHeader header;
        header.simulator = "XP12";
        header.created_utc = day + "T10:00:00Z";
        nimbulon::suite::TrackSample sample;
        sample.sample = 1;
        sample.aircraft.title = "Cessna 172SP";
        nimbulon::suite::TrackSummary summary;
        summary.final = true;
        summary.simulator = "XP12";
        summary.start = kAirports[i % kAirports.size()];
        summary.destination = kAirports[(i * 3 + 1) % kAirports.size()];
        summary.distance_nm = static_cast<double>(40 + i % 2000) + 0.5;
        summary.time_seconds = static_cast<double>(600 + i * 60);
        summary.landings = 1;
        std::string text;
        for (const Json& record : {nimbulon::suite::write_track_header(header),
                                   nimbulon::suite::write_track_sample(sample),
                                   nimbulon::suite::write_track_summary(summary)})
            text += nimbulon::dump_json(record) + "\n";
        const fs::path path = layout.flights_path / name;
        nimbulon::write_file_atomic(path, text);
        // Oldest first, a minute apart, as a pilot's flights come.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1) -
                                      std::chrono::minutes(flights - i));
    }
    import_tracked_flights_to_store(store);
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& item : fs::directory_iterator(layout.logs_path))
        fs::last_write_time(item.path(), past);
    fs::last_write_time(layout.logs_path, past);
    fs::last_write_time(layout.flights_path, past);
}

struct BenchLogbook {
    explicit BenchLogbook(std::size_t entries, bool tracked = false) {
        root = fs::temp_directory_path() /
               fmt::format("log_store_bench_{}_{}{}", ::getpid(), entries, tracked ? "_t" : "");
        fs::remove_all(root);
        layout = layout_under(root / "home", root / "pd");
        ombrix_paths::ensure_directories(layout);
        if (tracked)
            fill_tracked_logbook(layout, entries);
        else
            fill_logbook(layout, entries);
        distances = std::make_unique<AirportDistances>(layout.database_path);
        // The first start after the import writes the scan time and the cache.
        LogStore store(layout, distances.get());
        auto_import_new_tracked_flights(store);
    }
    ~BenchLogbook() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    ombrix_paths::Paths layout;
    std::unique_ptr<AirportDistances> distances;
};

BenchLogbook& logbook(std::size_t entries, bool tracked = false) {
    static std::map<std::pair<std::size_t, bool>, std::unique_ptr<BenchLogbook>> books;
    auto& book = books[{entries, tracked}];
    if (!book)
        book = std::make_unique<BenchLogbook>(entries, tracked);
    return *book;
}

// The flights folder listed as `ls -l` lists it (each file's facts read,
// nothing sorted or printed), or with `stat_each` false only the names the
// kernel gives. The number of names; nothing when the folder cannot be
// listed.
std::optional<std::size_t> list_folder(const fs::path& folder, bool stat_each) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::size_t files = 0;
    while (const dirent* item = ::readdir(dir)) {
        struct stat st {};
        if (item->d_name[0] != '.' &&
            (!stat_each || ::fstatat(::dirfd(dir), item->d_name, &st, 0) == 0))
            ++files;
    }
    ::closedir(dir);
    return files;
}

// The fastest of a few listings, in ms; nothing when the folder does not
// hold one track file per entry.
std::optional<double> listing_ms(const fs::path& folder, std::size_t entries, bool stat_each) {
    double best = 0.0;
    for (int run = 0; run < 20; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<std::size_t> files = list_folder(folder, stat_each);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (files != entries)
            return std::nullopt;
        best = run == 0 ? took.count() : std::min(best, took.count());
    }
    return best;
}

// ledaro-cli import with nothing new, every entry made from a track file of
// its own: the store, the scan of the flights folder, the newest tracks
// looked at again, the ids of the stored entries. It prints beside itself
// the plain listing of the same folder (readdir and a stat of each file, as
// `ls -l`) and the names alone (readdir), measured in the same run, and at
// 10,000 the growth of both above 1,000.
// Goal: at most 20 ms at 10,000, and what it costs beyond the listing about
// the same at 1,000 and 10,000: from 1,000 to 10,000 it grows no more than
// the listing's own growth, which is the kernel's per name and per stat.
void BM_StartImportNothingNew(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    BenchLogbook& book = logbook(entries, true);
    std::size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        LogStore store(book.layout, book.distances.get());
        written += auto_import_new_tracked_flights(store).first;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (written != 0) {
        state.SkipWithError("the import found something new");
        return;
    }
    const auto listing = listing_ms(book.layout.flights_path, entries, true);
    const auto names = listing_ms(book.layout.flights_path, entries, false);
    if (!listing || !names) {
        state.SkipWithError("the flights folder does not hold one track file per entry");
        return;
    }
    const double import = took.count() / static_cast<double>(state.iterations());
    // What each size gave, for the growth at the larger one.
    static std::map<std::size_t, std::pair<double, double>> measured;
    measured[entries] = {import, *listing};
    std::string label = fmt::format("listing {:.2f} ms (names alone {:.2f}), beyond it {:.2f} ms",
                                    *listing, *names, import - *listing);
    if (const auto small = measured.find(1000); entries > 1000 && small != measured.end()) {
        label += fmt::format("; above 1000: {:+.2f} ms, listing {:+.2f} ms",
                             import - small->second.first, *listing - small->second.second);
    }
    state.SetLabel(label);
}
BENCHMARK(BM_StartImportNothingNew)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The reference on its own: the flights folder listed and each file's
// facts read, as `ls -l` does, without sorting or printing.
void BM_ListFlightsFolderBaseline(benchmark::State& state) {
    BenchLogbook& book = logbook(static_cast<std::size_t>(state.range(0)), true);
    std::optional<std::size_t> files;
    for (auto _ : state) {
        files = list_folder(book.layout.flights_path, true);
        if (!files) {
            state.SkipWithError("cannot list the flights folder");
            return;
        }
    }
    if (files != static_cast<std::size_t>(state.range(0)))
        state.SkipWithError("the flights folder does not hold one track file per entry");
}
BENCHMARK(BM_ListFlightsFolderBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ledaro-cli list: every entry file read into the list.
void BM_StoreLoad(benchmark::State& state) {
    BenchLogbook& book = logbook(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        LogStore store(book.layout, book.distances.get());
        benchmark::DoNotOptimize(store.load().size());
    }
}
BENCHMARK(BM_StoreLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The reference: the bytes of every entry file read, nothing parsed.
void BM_ReadEntryFilesBaseline(benchmark::State& state) {
    BenchLogbook& book = logbook(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& item : fs::directory_iterator(book.layout.logs_path)) {
            if (auto text = nimbulon::read_file(item.path()))
                bytes += text->size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadEntryFilesBaseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ledaro-cli list without the process: every entry file read for the
// fields of its line, and the lines made.
void BM_ListLines(benchmark::State& state) {
    BenchLogbook& book = logbook(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        LogStore store(book.layout, book.distances.get());
        std::string out;
        store.visit_entries(kListLineKeys,
                            [&out](const Json& entry) { append_list_line(out, entry); });
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_ListLines)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor under it: the folder listed and every entry file opened and
// read with plain system calls, in the same order, nothing parsed.
void BM_ReadEntryFilesPlain(benchmark::State& state) {
    BenchLogbook& book = logbook(static_cast<std::size_t>(state.range(0)));
    std::vector<std::string> names;
    for (auto _ : state) {
        names.clear();
        DIR* dir = ::opendir(book.layout.logs_path.c_str());
        while (const dirent* item = ::readdir(dir)) {
            if (std::string_view(item->d_name).ends_with(kEntrySuffix))
                names.emplace_back(item->d_name);
        }
        std::sort(names.begin(), names.end());
        std::size_t bytes = 0;
        char buffer[65536];
        for (const std::string& name : names) {
            const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                bytes += static_cast<std::size_t>(n);
            ::close(fd);
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadEntryFilesPlain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::string_view(argv[1]) == "--build-logbook" ||
                      std::string_view(argv[1]) == "--build-tracked-logbook")) {
        const fs::path home = argv[2];
        const auto layout = layout_under(home, home / "pd");
        ombrix_paths::ensure_directories(layout);
        const auto n = static_cast<std::size_t>(std::stoul(argv[3]));
        if (std::string_view(argv[1]) == "--build-logbook")
            fill_logbook(layout, n);
        else
            fill_tracked_logbook(layout, n);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
