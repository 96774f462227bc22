// Loading and bounding-box queries of the aviation database at real scale:
// 80,000 airports, 48,000 runways, 30,000 frequencies and 11,000 navaids.
//
// With AVIATION_BENCH_DATA set to a folder of OurAirports files (runways.csv,
// airport-frequencies.csv, navaids.csv and airports.csv or airports.json) the
// real rows are imported first and generated rows fill up to that scale;
// without it every row is generated.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "map/aviation/aviation_database.h"
#include "map/aviation/replies.h"
#include "map/aviation/search.h"
#include "map/aviation/sqlite_load_queries.h"
#include "tools/aviation-db-build/ourairports_import.h"

namespace {

namespace fs = std::filesystem;
using namespace vistaro;

// Times loading, bounding-box replies and searches of one aviation database file, and measures
// memory in child processes. The benchmarks that need the database get its folder from
// bench_dir(), which builds it on first use and keeps it for the run. Load and query benchmarks
// then work in this process through AviationDatabase. The memory benchmarks start this same
// program again with a --measure flag and parse the numbers it prints, so each printf in a child
// mode must match the fscanf of its reader. main handles those flags before the benchmark library
// sees the arguments, and at the end deletes the folder if this run made it.
constexpr std::size_t kAirports = 80000, kRunways = 48000, kFrequencies = 30000, kNavaids = 11000;

// The second number in statm is the resident size in pages, so it is multiplied by the page size.
// If the file can't be read, both numbers stay 0 and so does the result.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// `field` must include the colon, because the number is parsed from right behind it. The kernel
// gives kB and stod stops at the unit: "VmRSS:  204800 kB" gives 200.0. A missing field gives 0.
double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    }
    return 0.0;
}

std::size_t count_rows(nimbulon::SqliteDatabase& db, const char* table) {
    // A table name can't be a bound parameter in SQL, so it is pasted into the text. Callers pass
    // fixed names.
    auto stmt = db.prepare(fmt::format("SELECT count(*) FROM {}", table));
    stmt.step();
    return static_cast<std::size_t>(stmt.column_int64(0));
}

// Fills the tables up to the target scale with generated rows that look like
// OurAirports data.
void top_up(nimbulon::SqliteDatabase& db) {
    // The fixed seed makes runs comparable: the same starting rows lead to the same sequence of
    // draws. Adding or reordering a draw below changes every value after it.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> lat(-60.0, 70.0), lon(-180.0, 180.0),
        heading(0.0, 360.0);
    std::uniform_int_distribution<int> length(800, 12000);
    // Repeated entries act as weights: indexed by i % 7, three of seven generated places are small
    // airports and each other kind gets one.
    const char* kinds[] = {"small_airport", "small_airport",  "small_airport", "heliport",
                           "closed",        "medium_airport", "seaplane_base"};
    // One transaction spans all four tables. Without it SQLite would commit each of up to 169,000
    // inserts on its own, which is far slower.
    db.exec("BEGIN");
    // Counted before the first insert and used as the first index, so imported rows count towards
    // the target. A table already at its target gets nothing, and a second call on a full file
    // adds no rows.
    const std::size_t have_airports = count_rows(db, "airports");
    {
        // No columns are named, so the eleven values must follow the order of the table's columns.
        // A change to the schema has to be repeated here; the same holds for the three inserts
        // below.
        auto stmt = db.prepare("INSERT INTO airports VALUES (?,?,?,?,?,?,?,?,?,?,?)");
        for (std::size_t i = have_airports; i < kAirports; ++i) {
            // Every third row gets a short ident and the rest a long unique one: row 3 is "Z003",
            // row 4 is "XG-00004". Short idents repeat every 3,000 rows, so row 3003 is "Z003"
            // again.
            const std::string ident =
                i % 3 == 0 ? fmt::format("Z{:03d}", i % 1000) : fmt::format("XG-{:05d}", i);
            // The strings bound here live until the end of the loop body, so they outlast the
            // step() that uses them.
            stmt.bind(1, std::string_view(ident));
            stmt.bind(2, std::string_view(""));
            const std::string name = fmt::format("Generated Field Number {}", i);
            stmt.bind(3, std::string_view(name));
            stmt.bind(4, lat(rng));
            stmt.bind(5, lon(rng));
            stmt.bind(6, std::string_view(kinds[i % 7]));
            stmt.bind(7, static_cast<std::int64_t>(i % 3000));
            const std::string city = fmt::format("Town {}", i % 5000);
            stmt.bind(8, std::string_view(city));
            stmt.bind(9, std::string_view("XG"));
            stmt.bind(10, std::string_view(ident));
            stmt.bind_null(11);
            stmt.step();
            // SQLite refuses new bindings on a statement that was stepped and not reset, so the
            // next row depends on this call.
            stmt.reset();
        }
    }
    {
        // Each statement has its own block, so it is gone before the COMMIT at the end.
        auto stmt = db.prepare("INSERT INTO runways VALUES (?,?,?,?,?,?,?,?,?)");
        // The count runs once, as the start value, and not again for each row.
        for (std::size_t i = count_rows(db, "runways"); i < kRunways; ++i) {
            // 7 shares no factor with 80,000, so the runways are spread over the whole number
            // range and no number comes twice: row 1 gives 7, row 20,000 gives 140,000 % 80,000 =
            // 60,000.
            const std::string ident = fmt::format("XG-{:05d}", (i * 7) % kAirports);
            stmt.bind(1, std::string_view(ident));
            stmt.bind(2, static_cast<std::int64_t>(length(rng)));
            stmt.bind(3, std::int64_t{100});
            stmt.bind(4, std::string_view("ASP"));
            stmt.bind(5, std::int64_t{0});
            stmt.bind(6, std::string_view("09"));
            stmt.bind(7, heading(rng));
            stmt.bind(8, std::string_view("27"));
            stmt.bind(9, heading(rng));
            stmt.step();
            stmt.reset();
        }
    }
    {
        auto stmt = db.prepare("INSERT INTO airport_frequencies VALUES (?,?,?,?)");
        for (std::size_t i = count_rows(db, "airport_frequencies"); i < kFrequencies; ++i) {
            // The same spreading with 11, which also shares no factor with 80,000, so frequencies
            // fall on other numbers than the runways of the same row.
            const std::string ident = fmt::format("XG-{:05d}", (i * 11) % kAirports);
            stmt.bind(1, std::string_view(ident));
            stmt.bind(2, std::string_view(i % 2 ? "TWR" : "CTAF"));
            stmt.bind(3, std::string_view("122.8"));
            stmt.bind(4, std::string_view("Generated Traffic"));
            stmt.step();
            stmt.reset();
        }
    }
    {
        auto stmt = db.prepare("INSERT INTO navaids VALUES (?,?,?,?,?,?,?,?,?,?)");
        for (std::size_t i = count_rows(db, "navaids"); i < kNavaids; ++i) {
            // Only 1,000 different idents exist, so a fully generated table holds each of them
            // eleven times, at different positions.
            const std::string ident = fmt::format("G{}", i % 1000);
            stmt.bind(1, std::string_view(ident));
            stmt.bind(2, std::string_view("Generated Beacon"));
            stmt.bind(3, std::string_view(i % 2 ? "NDB" : "VOR-DME"));
            // Uses the same parity as the type above, so the two stay matched: odd rows are NDB
            // with 350, even rows VOR-DME with 112500. Change both together.
            stmt.bind(4, static_cast<std::int64_t>(i % 2 ? 350 : 112500));
            stmt.bind(5, lat(rng));
            stmt.bind(6, lon(rng));
            stmt.bind_null(7);
            stmt.bind(8, std::string_view("XG"));
            stmt.bind_null(9);
            stmt.bind(10, std::string_view("generated"));
            stmt.step();
            stmt.reset();
        }
    }
    db.exec("COMMIT");
}

// Builds the benchmark database in `d`.
void build_bench_database(const fs::path& d) {
    fs::create_directories(d);
    const fs::path file = d / "Ombrix.db";
    // Both branches must leave a file with all tables in place, because top_up only counts and
    // inserts. The import builds the file from the source rows; the other branch creates the empty
    // schema.
    if (auto data = nimbulon::env_var("AVIATION_BENCH_DATA")) {
        const fs::path src(*data);
        aviation_import::ImportInputs in;
        // The CSV wins when both files exist. The JSON path is the fallback and isn't checked
        // here.
        in.airports =
            fs::exists(src / "airports.csv") ? src / "airports.csv" : src / "airports.json";
        in.runways = src / "runways.csv";
        in.frequencies = src / "airport-frequencies.csv";
        in.navaids = src / "navaids.csv";
        aviation_import::build_database(in, file);
    } else {
        auto db = nimbulon::SqliteDatabase::open_readwrite(file);
        aviation_import::create_schema(db);
    }
    // Opened anew for both branches; the handle of the else branch has gone out of scope by then.
    auto db = nimbulon::SqliteDatabase::open_readwrite(file);
    top_up(db);
}

// Set only when bench_dir() built a temporary folder. It keeps main from deleting a folder the
// user named in AVIATION_BENCH_DB.
bool g_remove_bench_dir = false;

// The benchmark database: AVIATION_BENCH_DB names a folder that already
// holds one (see --build-db), else one is built in a temporary folder.
const fs::path& bench_dir() {
    // A static initialiser runs once, so the first caller pays for the build and later calls just
    // return the path. Benchmarks therefore call this before their timed loop.
    static const fs::path dir = [] {
        if (auto given = nimbulon::env_var("AVIATION_BENCH_DB"))
            return fs::path(*given);
        // The process id keeps runs at the same time apart. A folder left by an earlier process
        // with the same id is removed first, since its rows would otherwise count towards the
        // target.
        const fs::path d = fs::temp_directory_path() / fmt::format("aviation_bench_{}", ::getpid());
        fs::remove_all(d);
        build_bench_database(d);
        g_remove_bench_dir = true;
        return d;
    }();
    return dir;
}

// Builds the database if no caller has asked for the folder yet.
AviationSettings settings() {
    AviationSettings s;
    s.database_dir = bench_dir().string();
    return s;
}

void BM_FullLoad(benchmark::State& state) {
    // Called for its side effect: the build must be over before timing starts, or the first pass
    // would include it.
    bench_dir();
    std::size_t items = 0;
    for (auto _ : state) {
        auto db = std::make_unique<AviationDatabase>(settings());
        db->load();
        items = db->airports().size() + db->airfields().size() + db->heliports().size() +
                db->seaplane_bases().size() + db->balloonports().size() + db->navaids().size();
        benchmark::DoNotOptimize(items);
        // Freeing the data is not part of the load.
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The loader's own queries for the schema the file has, each listed with
// the columns the loader reads from its rows.
std::vector<SqliteLoadQuery> load_queries(const std::string& file) {
    auto conn = nimbulon::SqliteDatabase::open_readonly(file);
    return sqlite_load_queries(conn);
}

// The same rows read by SQLite alone: the loader's queries stepped through,
// every cell the loader reads fetched as its stored type. A query that does
// not prepare stops the reference: a baseline that reads less than the
// load is no baseline.
std::size_t sqlite_read_baseline(const std::string& file,
                                 const std::vector<SqliteLoadQuery>& queries) {
    std::size_t cells = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error(fmt::format("cannot open {}: {}", file, message));
    }
    std::vector<int> read;
    for (const SqliteLoadQuery& query : queries) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, query.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error(fmt::format("{}: {} ({})", query.table, message, query.sql));
        }
        read.clear();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const std::string_view name = sqlite3_column_name(stmt, i);
            if (query.columns.empty() ||
                std::find(query.columns.begin(), query.columns.end(), name) != query.columns.end())
                read.push_back(i);
        }
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int i : read) {
                switch (sqlite3_column_type(stmt, i)) {
                    case SQLITE_INTEGER:
                        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, i));
                        break;
                    case SQLITE_FLOAT:
                        benchmark::DoNotOptimize(sqlite3_column_double(stmt, i));
                        break;
                    case SQLITE_NULL:
                        break;
                    default:
                        benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
                }
                ++cells;
            }
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error(fmt::format("{}: {}", query.table, message));
        }
    }
    sqlite3_close(db);
    if (cells == 0)
        throw std::runtime_error("the loader's queries read no cell of " + file);
    return cells;
}

void BM_SqliteReadBaseline(benchmark::State& state) {
    const std::string file = (bench_dir() / "Ombrix.db").string();
    std::size_t cells = 0;
    try {
        const auto queries = load_queries(file);
        for (auto _ : state)
            cells += sqlite_read_baseline(file, queries);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    benchmark::DoNotOptimize(cells);
}
BENCHMARK(BM_SqliteReadBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// In a fresh process: the database loaded, the peak reset, then 8 threads
// each write the whole world's airports reply (/airports?limit=100000) three
// times. Prints the reply's size and how far the peak rose above the loaded
// state; one copy of each reply at a time is 8 times the reply.
int measure_reply_peak(const char* dir) {
    AviationSettings s;
    s.database_dir = dir;
    AviationDatabase db(s);
    db.load();
    std::ofstream("/proc/self/clear_refs") << "5";
    const double loaded = status_mb("VmRSS:");
    std::atomic<std::size_t> reply_bytes{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                std::string body;
                append_query_reply(body, db.query_airports({-90, -180, 90, 180}, 100000));
                reply_bytes = body.size();
            }
        });
    }
    for (auto& t : clients)
        t.join();
    std::printf("%.2f %.2f\n", static_cast<double>(reply_bytes) / (1024.0 * 1024.0),
                status_mb("VmHWM:") - loaded);
    return 0;
}

// The peak memory of 8 clients asking for the whole world at once, beside
// the reference of one copy of each reply.
void BM_WorldReplyPeak(benchmark::State& state) {
    // The id is written out because popen goes through a shell, where /proc/self/exe would name
    // the shell. The quotes keep a folder name with spaces in one argument.
    const std::string command =
        fmt::format("/proc/{}/exe --measure-reply-peak '{}'", ::getpid(), bench_dir().string());
    double reply = 0, peak = 0;
    for (auto _ : state) {
        FILE* child = ::popen(command.c_str(), "r");
        // fscanf waits until the child prints, so the whole child run falls inside this pass. A
        // child that ends early yields fewer than two numbers and marks the benchmark as failed.
        if (!child || std::fscanf(child, "%lf %lf", &reply, &peak) != 2)
            state.SkipWithError("child failed");
        if (child)
            ::pclose(child);
    }
    state.counters["reply_mb"] = reply;
    // The 8 is the number of threads in measure_reply_peak; the two must change together.
    state.counters["eight_replies_mb"] = reply * 8;
    state.counters["peak_above_loaded_mb"] = peak;
}
// One pass is enough, since the result is in the counters and each pass loads the whole database
// in a new process.
BENCHMARK(BM_WorldReplyPeak)->Iterations(1)->Unit(benchmark::kMillisecond);

// One instance serves all query benchmarks. They take the reference before their loop, so neither
// construction nor load() is timed.
AviationDatabase& loaded_db() {
    static AviationDatabase db(settings());
    db.load();
    return db;
}

// Resident memory of a fresh process that loads the data and nothing else
// (this process has built the database and holds its own copy).
void BM_ResidentMemory(benchmark::State& state) {
    const std::string command =
        fmt::format("/proc/{}/exe --measure-load-rss '{}'", ::getpid(), bench_dir().string());
    double before = 0, after = 0, peak = 0;
    for (auto _ : state) {
        FILE* child = ::popen(command.c_str(), "r");
        // The order is fixed by the printf in main: resident size before the load, after it, then
        // the peak.
        if (!child || std::fscanf(child, "%lf %lf %lf", &before, &after, &peak) != 3)
            state.SkipWithError("child failed");
        if (child)
            ::pclose(child);
    }
    state.counters["rss_before_mb"] = before;
    state.counters["rss_loaded_mb"] = after;
    state.counters["vm_hwm_mb"] = peak;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void bbox_reply(benchmark::State& state, double min_lat, double min_lon, double max_lat,
                double max_lon) {
    auto& db = loaded_db();
    std::size_t count = 0, bytes = 0;
    for (auto _ : state) {
        std::string out;
        auto reply = db.query_airfields({min_lat, min_lon, max_lat, max_lon}, 700);
        append_query_reply(out, reply);
        count = reply.items.size();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["count"] = static_cast<double>(count);
    state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BM_BboxReplyWorld(benchmark::State& state) {
    bbox_reply(state, -90, -180, 90, 180);
}
BENCHMARK(BM_BboxReplyWorld)->Unit(benchmark::kMicrosecond);

// A box that holds 700 matches only after most of the list is scanned.
void BM_BboxReplyWideScan(benchmark::State& state) {
    // Generated positions span 130 degrees of latitude and 360 of longitude. This box covers 50 by
    // 80 of them, about 8.5 percent, so most generated rows are rejected.
    bbox_reply(state, -60, -180, -10, -100);
}
BENCHMARK(BM_BboxReplyWideScan)->Unit(benchmark::kMicrosecond);

// The search texts alone, as the first search builds them after the load
// (BM_FullLoad leaves them out).
void BM_BuildSearchTexts(benchmark::State& state) {
    auto& db = loaded_db();
    std::size_t entries = 0;
    for (auto _ : state) {
        // Built and freed within the pass, so the time covers both.
        SearchTexts texts = db.make_search_texts();
        entries = texts.size();
        benchmark::DoNotOptimize(texts);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_BuildSearchTexts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One whole search request's work: the walk, both packaged KML files read
// again, the best rows chosen and written as the reply.
void search_reply(benchmark::State& state, std::string_view query) {
    auto& db = loaded_db();
    // The KML files come from the source tree named at build time, so this benchmark needs that
    // tree on the machine it runs on.
    const fs::path landmarks = fs::path(NIMBULON_SOURCE_DIR) / "map/app/data/Landmarks";
    const LandmarkFiles files{landmarks / "Kestova_v1.2.kml",
                              landmarks / "Ombrix_Destinations.kml"};
    std::size_t rows = 0, bytes = 0;
    for (auto _ : state) {
        std::string out;
        const SearchReply reply = search_aviation_and_landmarks(db, files, query, 80);
        append_search_reply(out, reply);
        rows = reply.results.size();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["reply_kb"] = static_cast<double>(bytes) / 1024.0;
}

// A word every airport-like place holds (its type).
void BM_SearchCommonWord(benchmark::State& state) {
    search_reply(state, "airport");
}
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);

void BM_SearchCode(benchmark::State& state) {
    // No generated row contains this code, so the result depends on whether real airports were
    // imported.
    search_reply(state, "EDDF");
}
BENCHMARK(BM_SearchCode)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWords(benchmark::State& state) {
    search_reply(state, "frankfurt main");
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);

// The pattern reader on large files that are not XML: 10,000 Placemarks with
// an unescaped "&", and 10,000 opening tags that never close.
void pattern_reader(benchmark::State& state, bool closed) {
    const fs::path file =
        fs::temp_directory_path() / fmt::format("aviation_bench_{}_broken.kml", ::getpid());
    {
        std::ofstream out(file);
        // The bare "&" already makes the text invalid XML, with or without the closing tags.
        out << "<kml>&";
        for (int i = 0; i < 10000; ++i) {
            // The counter becomes the decimals of the longitude: point 1234 lies at 8.1234. Points
            // 5, 50 and 500 share 8.5, so positions are not unique, while names are.
            out << "<Placemark><name>Point " << i << "</name><description>type=bridges"
                << "</description><Point><coordinates>8." << i << ",50.1</coordinates></Point>"
                << (closed ? "</Placemark>\n" : "\n");
        }
    }
    std::size_t records = 0;
    for (auto _ : state) {
        records = _parse_kml_points(file, "Bench").size();
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = static_cast<double>(records);
    // With an error code, a failed delete can't throw out of the benchmark.
    std::error_code ec;
    fs::remove(file, ec);
}

void BM_PatternReaderBrokenXml(benchmark::State& state) {
    pattern_reader(state, true);
}
BENCHMARK(BM_PatternReaderBrokenXml)->Unit(benchmark::kMillisecond);

void BM_PatternReaderUnclosedTags(benchmark::State& state) {
    // With no closing tag to find, a search for one runs to the end of the file, which shows how
    // the cost grows when that happens for many tags.
    pattern_reader(state, false);
}
BENCHMARK(BM_PatternReaderUnclosedTags)->Unit(benchmark::kMillisecond);

// The load and the reference read paired in one process, `runs` times in
// turn, each timed and its minor page faults counted; prints every pair and
// the medians beside the goal of 1.3 in time. Paired runs keep a busy
// machine's swings out of the ratio.
int load_vs_read(const char* dir, int runs) {
    const std::string file = (fs::path(dir) / "Ombrix.db").string();
    const auto queries = load_queries(file);
    auto faults = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    auto now = [] { return std::chrono::steady_clock::now(); };
    std::vector<double> load_ms, read_ms, ratios, load_faults, read_faults;
    for (int i = 0; i < runs; ++i) {
        AviationSettings s;
        s.database_dir = dir;
        auto db = std::make_unique<AviationDatabase>(s);
        long f0 = faults();
        auto t0 = now();
        db->load();
        const double load = std::chrono::duration<double, std::milli>(now() - t0).count();
        load_faults.push_back(static_cast<double>(faults() - f0));
        if (db->airports().empty() && db->airfields().empty())
            throw std::runtime_error("the load gave no airports");
        db.reset();
        f0 = faults();
        t0 = now();
        sqlite_read_baseline(file, queries);
        const double read = std::chrono::duration<double, std::milli>(now() - t0).count();
        read_faults.push_back(static_cast<double>(faults() - f0));
        load_ms.push_back(load);
        read_ms.push_back(read);
        ratios.push_back(load / read);
        std::printf("run %2d  load %7.1f ms  C API read %7.1f ms  ratio %.2f\n", i + 1, load, read,
                    load / read);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[(v.size() - 1) / 2];
    };
    std::printf(
        "median  load %.1f ms, C API read %.1f ms, ratio of the pairs %.2f (goal <= 1.3); "
        "page faults %.0f vs %.0f\n",
        median(load_ms), median(read_ms), median(ratios), median(load_faults), median(read_faults));
    return 0;
}

// The navaid and reporting-point part of the load beside the plain read of
// the same rows: a copy of DIR's file that keeps those two tables whole and
// a single airport (so the load does not turn to the CSV files), loaded and
// read in pairs as load_vs_read does. Both sides then pay for the same open
// and table list; what differs is the two tables' rows.
int navaids_vs_read(const char* dir, int runs) {
    const fs::path source = fs::path(dir) / "Ombrix.db";
    if (!fs::exists(source))
        throw std::runtime_error("no database at " + source.string());
    const fs::path part =
        fs::temp_directory_path() / fmt::format("aviation_navaids_{}", ::getpid());
    fs::remove_all(part);
    fs::create_directories(part);
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove{part};
    const fs::path copy = part / "Ombrix.db";
    {
        auto conn = nimbulon::SqliteDatabase::open_readonly(source);
        conn.exec(fmt::format("VACUUM INTO '{}'", nimbulon::replace_all(copy.string(), "'", "''")));
    }
    {
        auto conn = nimbulon::SqliteDatabase::open_readwrite(copy);
        std::vector<std::string> others;
        {
            auto stmt = conn.prepare(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                "('navaids', 'reporting_points', 'airports', 'metadata') AND name NOT LIKE "
                "'sqlite%'");
            while (stmt.step())
                others.push_back(stmt.column_text(0));
        }
        for (const auto& table : others)
            conn.exec("DELETE FROM " + nimbulon::double_quoted(table));
        conn.exec("DELETE FROM airports WHERE rowid <> (SELECT min(rowid) FROM airports)");
        conn.exec("VACUUM");
        if (count_rows(conn, "navaids") == 0)
            throw std::runtime_error("no navaids in " + source.string());
    }
    std::printf("navaids and reporting points of %s (with one airport)\n", source.c_str());
    return load_vs_read(part.c_str(), runs);
}

}  // namespace

int main(int argc, char** argv) {
    // The paired runs: DIR [RUNS].
    const std::pair<std::string_view, int (*)(const char*, int)> paired[] = {
        {"--load-vs-read", load_vs_read}, {"--navaids-vs-read", navaids_vs_read}};
    for (const auto& [flag, run] : paired) {
        if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == flag) {
            try {
                return run(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 11);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "aviation_bench: %s\n", e.what());
                return 1;
            }
        }
    }
    if (argc == 3 && std::string_view(argv[1]) == "--measure-load-rss") {
        AviationSettings s;
        s.database_dir = argv[2];
        const double before = resident_mb();
        AviationDatabase db(s);
        db.load();
        std::printf("%.2f %.2f %.2f\n", before, resident_mb(), status_mb("VmHWM:"));
        return 0;
    }
    // One load, or one read of the reference, alone: for counting
    // instructions (valgrind --tool=callgrind) on a busy machine.
    if (argc == 3 && std::string_view(argv[1]) == "--load-once") {
        AviationSettings s;
        s.database_dir = argv[2];
        // Never freed, as BM_FullLoad leaves the freeing out.
        auto* db = new AviationDatabase(s);
        db->load();
        return db->airports().empty() ? 1 : 0;
    }
    if (argc == 3 && (std::string_view(argv[1]) == "--read-baseline-once" ||
                      std::string_view(argv[1]) == "--print-load-queries")) {
        const std::string file = (fs::path(argv[2]) / "Ombrix.db").string();
        try {
            const auto queries = load_queries(file);
            if (std::string_view(argv[1]) == "--read-baseline-once") {
                sqlite_read_baseline(file, queries);
            } else {
                // Checked as the reference reads them, then one per line.
                sqlite_read_baseline(file, queries);
                for (const auto& query : queries)
                    std::printf("%s;\n", query.sql.c_str());
            }
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "aviation_bench: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 3 && std::string_view(argv[1]) == "--measure-reply-peak")
        return measure_reply_peak(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--build-db") {
        build_bench_database(argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (g_remove_bench_dir)
        fs::remove_all(bench_dir(), ec);
    return 0;
}
