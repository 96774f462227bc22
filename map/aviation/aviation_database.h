// Vistaro's in-memory aviation data: every airport-like place, navaid and
// reporting point, loaded once per process from the shared read-only
// "Ombrix.db" (or its CSV fallback files) and queried by map area.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geo.h"
#include "map/aviation/code_map.h"
#include "map/aviation/item_list.h"
#include "map/aviation/items.h"
#include "map/aviation/search_texts.h"

namespace nimbulon {
class SqliteDatabase;
}

namespace vistaro {

namespace fs = std::filesystem;

// What the database object needs of the start-up: the configured names
// (section "database" of the configuration) and the three search roots.
struct AviationSettings {
    std::string database_dir = "Database";
    std::string sqlite_db = "Ombrix.db";
    std::string airports_csv = "airports.csv";
    std::string airport_frequencies_csv = "airport_frequencies.csv";
    fs::path runtime_dir;
    fs::path base_dir;
    fs::path app_dir;
};

// Reports a status to the diagnostics monitor: channel, state, message.
using StatusCallback =
    std::function<void(std::string channel, std::string state, std::string message)>;

// Ordered to leave as little padding as can be: one is kept per airport code
// while the airports are read.
struct RunwayRecord {
    std::int64_t longest_runway_ft = 0;
    OptionalReal primary_heading;  // 0 up to but excluding 360
    ItemText primary_runway;
    std::uint32_t runways = 0;  // 0: no runway row names the code
};

// Every airport code's frequencies, chained per code in one list (no list
// of its own per code, newest first), until the first airport with that code
// takes them over into the database's frequency storage in the order they
// were read; later airports with the same code share that copy.
struct FrequencyList {
    std::uint32_t newest = UINT32_MAX, count = 0;
    const AirportItem* taken_by = nullptr;
};

// What the airports take from the runway and frequency tables, by the
// upper-cased airport code, in one map: an airport costs one look-up.
class CodeSummary {
  public:
    struct Facts {
        RunwayRecord runway;
        FrequencyList frequencies;
    };

    // The code's runway record, made when missing (`h`: the code's hash).
    RunwayRecord& runway(std::string_view code, std::uint32_t h) {
        return codes_.get(code, h).runway;
    }
    void add_frequency(std::string_view code, const FrequencyEntry& entry) {
        add_frequency(code, hash(code), entry);
    }
    void add_frequency(std::string_view code, std::uint32_t h, const FrequencyEntry& entry);
    Facts* find(std::string_view code) { return codes_.find(code); }
    // Look-ups in steps, as CodeMap takes them.
    static std::uint32_t hash(std::string_view code) { return CodeMap<Facts>::hash(code); }
    void prefetch_slot(std::uint32_t h) const { codes_.prefetch_slot(h); }
    void prefetch_entry(std::uint32_t h) const { codes_.prefetch_entry(h); }
    Facts* find(std::string_view code, std::uint32_t h) { return codes_.find(code, h); }
    // The entries of `list` into `out` (list.count of them), in the order
    // they were added.
    void copy_frequencies(const FrequencyList& list, std::span<FrequencyEntry> out) const {
        std::size_t at = out.size();
        for (std::uint32_t i = list.newest; i != UINT32_MAX && at > 0; i = older_[i])
            out[--at] = entries_[i];
    }

  private:
    CodeMap<Facts> codes_;
    std::vector<FrequencyEntry> entries_;
    std::vector<std::uint32_t> older_;  // the entry before each, of the same code
};

// The reply of a bounding-box query: the matching items (pointers into the
// database's lists, which never change after the load) and the load status.
template <class Item>
struct QueryReply {
    std::string key;
    std::vector<const Item*> items;
    std::string source;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
};

class AviationDatabase {
  public:
    explicit AviationDatabase(AviationSettings settings, StatusCallback status = {});
    AviationDatabase(const AviationDatabase&) = delete;
    AviationDatabase& operator=(const AviationDatabase&) = delete;

    // Worked out afresh on every call: the file system is probed each time.
    std::string database_dir() const;
    std::string sqlite_path() const;
    std::string csv_path() const;
    std::string frequencies_csv_path() const;

    // Loads once; later calls return at once. Safe from any thread. An error
    // that escapes a loader leaves the object unloaded, so the next call
    // tries again.
    void load();
    bool loaded() const { return loaded_.load(std::memory_order_acquire); }

    // Load results; read them only after load() has returned.
    const ItemList<AirportItem>& airports() const { return airports_; }
    const ItemList<AirportItem>& airfields() const { return airfields_; }
    const ItemList<AirportItem>& heliports() const { return heliports_; }
    const ItemList<AirportItem>& seaplane_bases() const { return seaplane_bases_; }
    const ItemList<AirportItem>& balloonports() const { return balloonports_; }
    const ItemList<NavaidItem>& navaids() const { return navaids_; }
    const ItemList<ReportingPointItem>& reporting_points() const { return reporting_points_; }
    const ItemList<AirspaceItem>& airspaces() const { return airspaces_; }
    const std::string& source() const { return source_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::vector<std::string>& table_errors() const { return table_errors_; }
    const std::vector<std::string>& sqlite_tables() const { return sqlite_tables_; }
    // The search texts of every airport-like place, navaid and reporting
    // point, in the search's order; made on the first call after load(),
    // so a map that is never searched never holds them. Safe from any thread.
    const SearchTexts& search_texts() const;
    // A new set of search texts from the current lists.
    SearchTexts make_search_texts() const;

    const StatusCallback& status_callback() const { return status_; }

    // Classification and filing.
    static bool is_icao_code(std::string_view value);
    static DisplayClass classify_airport(const AirportItem& item);
    const AirportItem& add_airport_item(const AirportItem& item);
    // The item with the frequencies `facts` has (none when it is null or
    // has none).
    void add_airport_item(const AirportItem& item, CodeSummary& summary, CodeSummary::Facts* facts);

    // Summaries read from an open database before the airports, into
    // `summary`.
    void build_runway_summary(nimbulon::SqliteDatabase& conn, CodeSummary& summary);
    void build_frequency_summary(nimbulon::SqliteDatabase& conn, CodeSummary& summary);

    // Loaders; called by load() under its lock.
    void load_sqlite(const std::string& db_path);
    CodeSummary load_csv_frequency_summary();
    void load_csv(const std::string& path);

    // Bounding-box queries: the first `limit` items in stored order that lie
    // in `box` (a limit below 1 still gives the first match).
    template <class Item>
    QueryReply<Item> query_list(const ItemList<Item>& items, std::string key,
                                const nimbulon::GeoBox& box, long long limit);
    QueryReply<AirportItem> query_airports(const nimbulon::GeoBox& box, long long limit = 700);
    QueryReply<AirportItem> query_airfields(const nimbulon::GeoBox& box, long long limit = 700);
    QueryReply<AirportItem> query_heliports(const nimbulon::GeoBox& box, long long limit = 700);
    QueryReply<AirportItem> query_seaplane_bases(const nimbulon::GeoBox& box,
                                                 long long limit = 700);
    QueryReply<AirportItem> query_balloonports(const nimbulon::GeoBox& box, long long limit = 700);
    // The first `limit` airspaces without a box test, never with error or
    // warnings (the list is always empty).
    QueryReply<AirspaceItem> query_airspaces(const nimbulon::GeoBox& box, long long limit = 300);
    QueryReply<NavaidItem> query_navaids(const nimbulon::GeoBox& box, long long limit = 900);
    QueryReply<ReportingPointItem> query_reporting_points(const nimbulon::GeoBox& box,
                                                          long long limit = 900);

  private:
    void clear_item_lists();
    void clear_airport_lists();

    // The steps of load_sqlite, in its order: the table list, one table
    // each (the connection is open), the source once it is closed, and the
    // CSV fallback when the database could not be read.
    void list_sqlite_tables(nimbulon::SqliteDatabase& conn);
    bool has_sqlite_table(std::string_view table) const;
    void load_sqlite_airports(nimbulon::SqliteDatabase& conn, CodeSummary& summary);
    // The item filed in the list of its display class.
    AirportItem& file_airport(const AirportItem& item);
    void load_sqlite_navaids(nimbulon::SqliteDatabase& conn);
    void load_sqlite_reporting_points(nimbulon::SqliteDatabase& conn);
    void finish_sqlite_load();
    void fall_back_from_sqlite(const std::string& db_path, std::string_view failure);

    AviationSettings settings_;
    StatusCallback status_;

    std::atomic<bool> loaded_{false};
    std::mutex lock_;
    ItemList<AirportItem> airports_;
    ItemList<AirportItem> airfields_;
    ItemList<AirportItem> heliports_;
    ItemList<AirportItem> seaplane_bases_;
    ItemList<AirportItem> balloonports_;
    ItemList<NavaidItem> navaids_;
    ItemList<ReportingPointItem> reporting_points_;
    ItemList<AirspaceItem> airspaces_;
    std::optional<std::string> error_;
    std::vector<std::string> table_errors_;
    std::string source_ = "none";
    std::vector<std::string> sqlite_tables_;
    // The long texts of the items (names), freed with them.
    TextArena texts_;
    // The last airport kind filed and what it says of the class.
    std::optional<std::pair<ItemText, unsigned char>> last_kind_;
    // The airports' frequency lists, one copy per airport code.
    SpanPool<FrequencyEntry> frequencies_;
    mutable std::once_flag search_texts_made_;
    mutable SearchTexts search_texts_;
};

// Loads the database at start-up and reports the outcome: the console line
// "Aviation DB: ...", a warning line when the load recorded an error, and the
// "DB" status. Never throws.
void preload_aviation_database(AviationDatabase& db,
                               const std::function<void(std::string_view)>& print = {});

}  // namespace vistaro
