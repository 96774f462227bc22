#include "logbook/track_import.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>

#include "common/console.h"
#include "common/files.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "common/text.h"
#include "logbook/entry.h"
#include "logbook/file_id_index.h"
#include "suite/track_records.h"

namespace ledaro {

namespace {

using nimbulon::IniDocument;
using nimbulon::IniMode;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Stands in for an absent header or sample, so that lookups simply find nothing. It lives as long
// as the program, so references may be bound to it.
const Json kNoRecord = Json::object();

using nimbulon::suite::TrackRecordKind;
using nimbulon::suite::TrackValue;

// The key's value when the record holds it: for the spellings other
// trackers use, which Sentaro's records do not have.
TrackValue other_spelling(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? TrackValue() : TrackValue(*it);
}

// The first of the values that is not null, false, 0 or empty.
Json first_set(std::initializer_list<TrackValue> values) {
    for (const TrackValue& v : values) {
        if (v && nimbulon::json_truthy(*v)) {
            return *v;
        }
    }
    return nullptr;
}

// The simulator a record names, in its own key or another tracker's.
Json simulator_of(const Json& record, const TrackValue& own) {
    return first_set({own, other_spelling(record, "sim"), other_spelling(record, "sim_name")});
}

// "YYYY-MM-DD" from the first "20" followed by six more digits in the name.
std::string date_from_file_name(std::string_view name) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A "20" without six digits behind it is passed over and the search goes on:
    // "v20_20240317.jsonl" fails at index 1, matches at index 4 and gives "2024-03-17". The bound
    // keeps all eight characters inside the name.
    for (std::size_t i = 0; i + 8 <= name.size(); ++i) {
        if (name[i] != '2' || name[i + 1] != '0') {
            continue;
        }
        if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        name.begin() + static_cast<std::ptrdiff_t>(i + 8), digit)) {
            return fmt::format("{}-{}-{}", name.substr(i, 4), name.substr(i + 4, 2),
                               name.substr(i + 6, 2));
        }
    }
    return {};
}

// The records an entry is built from, as far as the file had to be read.
struct TrackRecords {
    // Each record stays empty when the file has none of its kind. Only the final summary is
    // required later on.
    std::optional<Json> header;
    std::optional<Json> final_summary;
    std::optional<Json> sample;
};

// Reads line by line until header, final summary and sample are known.
// Nothing when the file cannot be opened or holds a JSON line that is not
// an object.
std::optional<TrackRecords> read_track_records(const fs::path& path) {
    nimbulon::LineReader reader(path);
    if (!reader.is_open()) {
        return std::nullopt;
    }
    TrackRecords records;
    std::string raw_line;
    bool first_line = true;
    bool complete = false;
    bool not_object = false;
    while (!complete && reader.next(raw_line)) {
        std::string_view text = raw_line;
        if (first_line && text.starts_with(kByteOrderMark)) {
            text.remove_prefix(kByteOrderMark.size());
        }
        first_line = false;
        const std::string line = nimbulon::trim(nimbulon::drop_invalid_utf8(text));
        if (line.empty()) {
            continue;
        }
        std::optional<Json> record = nimbulon::parse_json(line);
        if (!record) {
            continue;
        }
        if (!record->is_object()) {
            not_object = true;
            break;
        }
        const auto kind = nimbulon::suite::track_record_kind(*record);
        if (kind == TrackRecordKind::kHeader && !records.header) {
            records.header = std::move(*record);
        } else if (kind == TrackRecordKind::kSummary) {
            if (nimbulon::suite::read_track_summary(*record).strictly_final()) {
                records.final_summary = std::move(*record);
            }
        } else if (kind == TrackRecordKind::kSample && !records.sample) {
            records.sample = std::move(*record);
        }
        complete = records.header && records.final_summary && records.sample;
    }
    if (reader.skipped_lines() > 0) {
        nimbulon::console_line(
            fmt::format("Skipped {} line(s) longer than {} bytes in {} (longest {} bytes)",
                        reader.skipped_lines(), nimbulon::kMaxStoredLine, nimbulon::path_text(path),
                        reader.longest_skipped()));
    }
    if (not_object) {
        return std::nullopt;
    }
    return records;
}

std::string utc_micro_timestamp(double wall) {
    const nimbulon::CivilTime c = nimbulon::utc_civil_time(wall);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", c.year, c.month, c.day,
                       c.hour, c.minute, c.second, c.microsecond);
}

}  // namespace

std::optional<Json> parse_tracked_flight_file(const fs::path& path, AirportDistances* distances,
                                              const nimbulon::Clock* clock) {
    const std::optional<TrackRecords> records = read_track_records(path);
    if (!records || !records->final_summary) {
        return std::nullopt;
    }
    const Json& summary = *records->final_summary;
    const Json& header = records->header ? *records->header : kNoRecord;
    const Json& sample = records->sample ? *records->sample : kNoRecord;
    const auto s = nimbulon::suite::read_track_summary(summary);
    const auto h = nimbulon::suite::read_track_header(header);
    const auto first = nimbulon::suite::read_track_sample(sample);

    const std::string depart = value_text(first_set(
        {s.start, other_spelling(summary, "departure"), other_spelling(summary, "depart")}));
    const std::string arrival = value_text(first_set(
        {s.destination, other_spelling(summary, "arrival"), other_spelling(summary, "to")}));

    std::string date;
    for (const Json& stamp : {first_set({h.created_utc, h.created_local}),
                              first_set({s.updated_utc, s.updated_local})}) {
        if (stamp.is_null()) {
            continue;
        }
        const std::string text = value_text(stamp);
        if (nimbulon::utf8_length(text) >= 10) {
            date = nimbulon::utf8_prefix(text, 10);
            break;
        }
    }
    const std::string file_name = nimbulon::path_text(path.filename());
    if (date.empty()) {
        date = date_from_file_name(file_name);
    }

    const double seconds = s.time_seconds ? safe_float(*s.time_seconds)
                                          : safe_float(s.elapsed_seconds.value_or(Json()));
    const double minutes = seconds == 0.0 ? 0.0 : nimbulon::round_whole(seconds / 60.0);

    const std::string title = value_text(first.aircraft_title.value_or(Json()));

    const double rating_value = std::clamp(safe_float(s.rating.value_or(Json())), 0.0, 5.0);
    const std::int64_t rating = nimbulon::trunc_to_int_or(rating_value, 0);

    Json distance = nullptr;
    if (const auto given = number_value(s.distance_nm.value_or(Json()))) {
        distance = nimbulon::round_to(*given, 2);
    }

    std::string sim;
    for (const Json& named : {simulator_of(summary, s.simulator), simulator_of(header, h.simulator),
                              simulator_of(sample, first.simulator)}) {
        sim = nimbulon::trim(value_text(named));
        if (!sim.empty()) {
            break;
        }
    }

    std::int64_t landings = 1;
    if (const auto counted = number_value(s.landings.value_or(Json()))) {
        landings = nimbulon::trunc_to_int_or(*counted, 1);
    }
    if (landings == 0) {
        landings = 1;
    }

    EntryOptions options;
    options.landings = landings;
    options.day_minutes = minutes;
    options.night_minutes = 0;
    options.ifr_minutes = 0;
    options.vfr_minutes = minutes;
    options.flight_minutes = minutes;
    options.distance_nm = distance;
    options.import_source = std::string(kTrackImportSource);
    options.raw = Json{{"summary", summary}, {"header", header}};
    options.source_file = nimbulon::path_text(path);
    options.distances = distances;
    options.clock = clock;
    std::optional<Json> entry = _make_entry(sim, date, depart, arrival, "", title, options);
    if (!entry) {
        return std::nullopt;
    }
    (*entry)["tracked"] = true;
    (*entry)["linked_track"] = "../flights/" + file_name;
    (*entry)["rating"] = rating;
    (*entry)["start_name"] = s.start_name.value_or(Json(""));
    (*entry)["destination_name"] = s.destination_name.value_or(Json(""));
    return entry;
}

namespace {

// The track files directly in a folder as one listing gives them: the names
// in one buffer (no allocation per name), each with the time its one stat
// gave, sorted as plain texts and made paths only where needed. With
// thousands of track files the start costs little more than the kernel's
// own listing of them.
class TrackListing {
  public:
    struct File {
        std::size_t at;  // in the names' buffer
        std::size_t length;
        double mtime;  // seconds, as the candidates hold it
    };

    // Nothing when the folder cannot be listed.
    explicit TrackListing(const fs::path& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            return;
        }
        const int fd = ::dirfd(dir);
        while (const struct dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            // "*.ombrixflight.jsonl" is a subset of "*.jsonl"; hidden files stay out.
            if (name.starts_with('.') || !name.ends_with(".jsonl")) {
                continue;
            }
            // Only a regular file can be a track, and a link only when it
            // points at one; the time needs the stat in any case.
            if (item->d_type != DT_REG && item->d_type != DT_LNK && item->d_type != DT_UNKNOWN) {
                continue;
            }
            struct stat st {};
            if (::fstatat(fd, item->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            files_.push_back({names_.size(), name.size(),
                              static_cast<double>(st.st_mtim.tv_sec) +
                                  static_cast<double>(st.st_mtim.tv_nsec) / 1e9});
            names_ += name;
        }
        ::closedir(dir);
    }

    std::vector<File>& files() { return files_; }
    std::string_view name(const File& file) const { return {names_.data() + file.at, file.length}; }

    // Oldest first; files of the same time in name order.
    auto by_time() const {
        return [this](const File& a, const File& b) {
            return a.mtime != b.mtime ? a.mtime < b.mtime : name(a) < name(b);
        };
    }
    // The order of their paths, as the import takes them.
    auto by_name() const {
        return [this](const File& a, const File& b) { return name(a) < name(b); };
    }

  private:
    std::string names_;
    std::vector<File> files_;
};

}  // namespace

std::vector<TrackCandidate> _tracked_flight_candidates(const fs::path& folder) {
    TrackListing listing(folder);
    std::sort(listing.files().begin(), listing.files().end(), listing.by_time());
    std::vector<TrackCandidate> candidates;
    candidates.reserve(listing.files().size());
    for (const TrackListing::File& file : listing.files()) {
        candidates.push_back({folder / nimbulon::path_from_text(listing.name(file)), file.mtime});
    }
    return candidates;
}

namespace {

// What the last import learned of each track file it looked at, kept beside
// the entry-id index: the entry id the file gave ("n": none), by file
// name. The head line names the flights folder and the logs folder's time
// then; while that time stands, every id listed is still stored.
constexpr std::string_view kTrackIndexName = "logbook_track_ids.txt";
constexpr std::string_view kTrackIndexTag = "ombrix-track-ids 1";

class TrackIndex {
  public:
    TrackIndex(LogStore& store) : store_(store), folder_(store.layout().flights_path) {
        path_ = store.layout().cache_path / std::string(kTrackIndexName);
        fresh_.folder = nimbulon::path_text(folder_);
        if (!indexable(fresh_.folder)) {
            usable_ = false;
            return;
        }
        old_ = read_id_index(path_, kTrackIndexTag);
        if (old_ && old_->folder != fresh_.folder) {
            old_.reset();
        }
        struct stat logs {};
        logs_known_ = ::stat(store.folder().c_str(), &logs) == 0;
        ids_stand_ =
            old_ && old_->settled && logs_known_ && old_->folder_mtime_ns == mtime_ns_of(logs);
    }

    // True when the file is known to give no entry or one that is stored:
    // it need not be read again.
    bool settled(const fs::path& path) {
        if (!usable_ || path.parent_path() != folder_) {
            return false;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return false;
        }
        const std::string name = nimbulon::path_text(path.filename());
        if (!old_) {
            return false;
        }
        const auto at = old_->files.find(name);
        if (at == old_->files.end() || at->second.size != st.st_size ||
            at->second.mtime_ns != mtime_ns_of(st)) {
            return false;
        }
        if (at->second.id && !ids_stand_ && !store_.holds_entry_id(*at->second.id)) {
            return false;
        }
        fresh_.files.emplace(name, at->second);
        return true;
    }

    // What reading the file gave: the entry's id, or none.
    void learned(const fs::path& path, std::optional<std::string> id) {
        if (!usable_ || path.parent_path() != folder_) {
            return;
        }
        struct stat st {};
        const std::string name = nimbulon::path_text(path.filename());
        // A file changed moments ago may change again within the same time
        // step: it is read afresh next time.
        if (::stat(path.c_str(), &st) != 0 || now_ns() - mtime_ns_of(st) < kSettleNs ||
            !indexable(name) || (id && !indexable(*id))) {
            return;
        }
        fresh_.files.emplace(name, IndexedFile{static_cast<std::int64_t>(st.st_size),
                                               mtime_ns_of(st), std::move(id)});
    }

    // Written when it says something new; a failure only costs the next
    // start the reading.
    void save() {
        if (!usable_) {
            return;
        }
        struct stat logs {};
        if (::stat(store_.folder().c_str(), &logs) != 0) {
            return;
        }
        fresh_.folder_mtime_ns = mtime_ns_of(logs);
        fresh_.settled = now_ns() - fresh_.folder_mtime_ns >= kSettleNs;
        if (old_ && old_->settled == fresh_.settled &&
            old_->folder_mtime_ns == fresh_.folder_mtime_ns &&
            same_files(old_->files, fresh_.files)) {
            return;
        }
        try {
            nimbulon::write_file_atomic(path_, id_index_text(fresh_, kTrackIndexTag));
        } catch (const std::exception&) {
        }
    }

  private:
    static bool same_files(const std::unordered_map<std::string, IndexedFile>& a,
                           const std::unordered_map<std::string, IndexedFile>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const auto& [name, file] : a) {
            const auto it = b.find(name);
            if (it == b.end() || it->second.size != file.size ||
                it->second.mtime_ns != file.mtime_ns || it->second.id != file.id) {
                return false;
            }
        }
        return true;
    }

    LogStore& store_;
    fs::path folder_;
    fs::path path_;
    bool usable_ = true;
    bool logs_known_ = false;
    bool ids_stand_ = false;
    std::optional<IdIndex> old_;
    IdIndex fresh_;
};

}  // namespace

namespace {

// Path order without duplicates. Paths in one folder (the usual case) are
// in the order of their names' bytes, which is far cheaper to sort by than
// paths compared component by component, and gives the same order.
void sort_unique_paths(std::vector<fs::path>& paths) {
    const bool one_folder = std::all_of(paths.begin(), paths.end(), [&](const fs::path& p) {
        return p.parent_path() == paths.front().parent_path();
    });
    if (!one_folder) {
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        return;
    }
    std::vector<std::pair<std::string, std::size_t>> names;
    names.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        names.emplace_back(paths[i].filename().native(), i);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                names.end());
    std::vector<fs::path> sorted;
    sorted.reserve(names.size());
    for (const auto& name : names)
        sorted.push_back(std::move(paths[name.second]));
    paths = std::move(sorted);
}

}  // namespace

namespace {

// The paths of the listed files in path order: the names' byte order, as
// they are all in one folder.
std::vector<fs::path> paths_by_name(const fs::path& folder, const TrackListing& listing,
                                    std::vector<TrackListing::File> files) {
    std::sort(files.begin(), files.end(), listing.by_name());
    std::vector<fs::path> paths;
    paths.reserve(files.size());
    for (const TrackListing::File& file : files) {
        paths.push_back(folder / nimbulon::path_from_text(listing.name(file)));
    }
    return paths;
}

// `paths` in path order without duplicates.
std::size_t import_in_path_order(LogStore& store, const std::vector<fs::path>& paths) {
    store.require_folders();
    const std::set<std::string> deleted = store._load_deleted_flights();
    LogStore::WriteBatch batch(store);
    TrackIndex index(store);
    std::size_t written = 0;
    for (const fs::path& path : paths) {
        if (deleted.count(fold_name(nimbulon::path_text(path.filename()))) != 0) {
            continue;
        }
        if (index.settled(path)) {
            continue;
        }
        std::optional<Json> entry =
            parse_tracked_flight_file(path, &store.distances(), &store.clock());
        if (!entry) {
            index.learned(path, std::nullopt);
            continue;
        }
        if (store.write_entry(*entry)) {
            ++written;
        }
        // write_entry gave the entry its id, stored now or before.
        index.learned(path, (*entry)["id"].get<std::string>());
    }
    index.save();
    return written;
}

}  // namespace

std::size_t import_tracked_flights_to_store(LogStore& store,
                                            const std::optional<std::vector<fs::path>>& files) {
    if (files) {
        std::vector<fs::path> paths = *files;
        sort_unique_paths(paths);
        return import_in_path_order(store, paths);
    }
    store.require_folders();  // before the folder is listed
    const fs::path& folder = store.layout().flights_path;
    TrackListing listing(folder);
    return import_in_path_order(store, paths_by_name(folder, listing, listing.files()));
}

std::pair<std::size_t, std::size_t> auto_import_new_tracked_flights(LogStore& store,
                                                                    std::size_t first_run_limit) {
    const double scan_start = store.clock().wall_time();
    IniDocument cfg = _read_logbook_config(store.layout());
    double last_scan = 0.0;
    if (const auto raw = cfg.get(kLogbookSection, "last_tracked_flight_scan_mtime")) {
        last_scan = nimbulon::parse_double(*raw).value_or(0.0);
    }

    const fs::path& folder = store.layout().flights_path;
    TrackListing listing(folder);
    std::vector<TrackListing::File>& files = listing.files();
    const std::size_t newest_from = first_run_limit == 0 || first_run_limit >= files.size()
                                        ? 0
                                        : files.size() - first_run_limit;
    // The newest ones end up last, without putting all the others in order:
    // time, then name, orders them strictly, so the set is the same as after
    // a full sort.
    if (newest_from > 0) {
        std::nth_element(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(newest_from),
                         files.end(), listing.by_time());
    }
    std::vector<TrackListing::File> picked;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool newest = i >= newest_from;
        const bool changed_since_last = last_scan > 0.0 && files[i].mtime >= last_scan - 2.0;
        if (newest || changed_since_last) {
            picked.push_back(files[i]);
        }
    }
    const std::size_t checked = picked.size();

    const std::size_t written =
        import_in_path_order(store, paths_by_name(folder, listing, std::move(picked)));

    IniDocument scan;
    scan.set(kLogbookSection, "last_tracked_flight_scan_mtime", fmt::format("{:.6f}", scan_start));
    scan.set(kLogbookSection, "last_tracked_flight_scan_utc",
             utc_micro_timestamp(store.clock().wall_time()));
    scan.set(kLogbookSection, "last_tracked_flight_scan_folder",
             nimbulon::ini_escape_percent(nimbulon::path_text(folder)));
    scan.set(kLogbookSection, "last_tracked_flight_scan_checked_files", std::to_string(checked));
    scan.set(kLogbookSection, "last_tracked_flight_scan_imported", std::to_string(written));
    try {
        _write_logbook_config(scan, store.layout());
    } catch (const std::exception&) {
        // The next start simply looks at the same files again.
    }
    return {written, checked};
}

IniDocument _read_logbook_config(const ombrix_paths::Paths& layout) {
    IniDocument cfg;
    nimbulon::IniFileRead read = nimbulon::read_ini_file(layout.config_file, IniMode::kStrict);
    if (read.document) {
        cfg = std::move(*read.document);
    }
    cfg.add_section(kLogbookSection);
    return cfg;
}

void _write_logbook_config(const IniDocument& cfg, const ombrix_paths::Paths& layout) {
    nimbulon::update_ini_file(layout.config_file, IniMode::kStrict, [&cfg](IniDocument& doc) {
        // Other sections of cfg are ignored. A key that cfg lacks is left as it is in the file, so
        // this function cannot remove keys.
        for (std::string_view section : {kLogbookSection, kLogbookWindowSection}) {
            if (!cfg.has_section(section)) {
                continue;
            }
            doc.add_section(section);
            for (const auto& [key, value] : cfg.entries(section)) {
                doc.set(section, key, value);
            }
        }
    });
}

}  // namespace ledaro
