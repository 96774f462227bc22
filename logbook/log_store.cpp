#include "logbook/log_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/files.h"
#include "common/line_reader.h"
#include "common/text.h"
#include "logbook/entry.h"

namespace ledaro {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Enough for any real clash of date, route and id digits; past it something
// is wrong with the folder.
constexpr int kMaxNameAttempts = 1000;

bool is_alnum_ascii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A part of a file name taken from entry data: only letters and digits
// may reach the name, so no value can point outside the logs folder.
std::string name_part(std::string_view text, std::string_view fallback) {
    if (text.empty() || text.size() > 16 ||
        !std::all_of(text.begin(), text.end(), is_alnum_ascii)) {
        return std::string(fallback);
    }
    return std::string(text);
}

std::string date_part(std::string_view date) {
    const std::string first = nimbulon::utf8_prefix(date, 10);
    const bool iso = first.size() == 10 && first[4] == '-' && first[7] == '-' &&
                     std::all_of(first.begin(), first.end(),
                                 [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    if (!iso) {
        return "unknown";
    }
    return first.substr(0, 4) + first.substr(5, 2) + first.substr(8, 2);
}

std::string id_part(std::string_view id) {
    const std::size_t length = nimbulon::utf8_length(id);
    const std::size_t skip = length > 8 ? nimbulon::utf8_prefix(id, length - 8).size() : 0;
    std::string tail(id.substr(skip));
    for (char& c : tail) {
        if (!is_alnum_ascii(c)) {
            c = '_';
        }
    }
    return tail;
}

std::optional<Json> read_json_file(const fs::path& path) {
    const std::optional<std::string> text =
        nimbulon::read_file_at_most(path, nimbulon::kMaxStoredDocument);
    if (!text || !nimbulon::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return nimbulon::parse_json(*text);
}

// The entry as its file holds it: "_path" only lives in memory.
std::string entry_file_text(const Json& entry) {
    if (!entry.contains("_path")) {
        return nimbulon::dump_json_indented(entry, 2);
    }
    Json copy = entry;
    copy.erase("_path");
    return nimbulon::dump_json_indented(copy, 2);
}

void write_entry_file(const fs::path& path, const Json& entry) {
    const std::lock_guard lock(nimbulon::shared_file_lock());
    nimbulon::write_file_atomic(path, entry_file_text(entry));
}

std::string last_path_component(std::string_view name) {
    const std::size_t slash = name.find_last_of("\\/");
    return nimbulon::trim(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The deleted-flights list opened for appending and locked against any
// other process adding to it. The list is only ever appended
// to, never replaced, so the lock is taken on the list itself and no lock
// file stands beside the entries. Created when missing.
class LockedList {
  public:
    explicit LockedList(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            fail(errno);
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int err = errno;
                ::close(fd_);
                fd_ = -1;
                fail(err);
            }
        }
    }
    ~LockedList() {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    void append(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno);
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            fail(errno);
        }
    }

  private:
    [[noreturn]] void fail(int err) const {
        throw std::runtime_error(
            fmt::format("cannot write {}: {}", nimbulon::path_text(path_), std::strerror(err)));
    }

    fs::path path_;
    int fd_ = -1;
};

// The ids of the entry files, kept in the cache folder so that a start
// with nothing new reads one small file instead of every entry. A line per
// file: size, modification time (ns), whether it holds an id, the id, the
// name. The first line names the folder and its modification time; while
// that time is unchanged no file was added, removed or renamed there.
constexpr std::string_view kIdIndexName = "logbook_entry_ids.txt";
constexpr std::string_view kIdIndexTag = "ombrix-entry-ids 1";
// File times move in coarse steps: a time this close to now may still be
// shared by a change that follows, so it is not trusted yet.
constexpr std::int64_t kSettleNs = 2'000'000'000;

struct IndexedFile {
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    std::optional<std::string> id;
};

struct IdIndex {
    std::string folder;
    std::int64_t folder_mtime_ns = 0;
    bool settled = false;
    std::unordered_map<std::string, IndexedFile> files;
};

std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::int64_t now_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Splits at tabs into exactly `n` fields, the last one taking the rest.
bool split_fields(std::string_view line, std::string_view* fields, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return false;
        }
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    fields[n - 1] = line;
    return true;
}

std::optional<IdIndex> read_id_index(const fs::path& path) {
    const std::optional<std::string> text = nimbulon::read_file(path);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest(*text);
    auto next_line = [&rest](std::string_view& line) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            return false;  // an unfinished last line is not trusted
        }
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    std::string_view head[4];
    if (!next_line(line) || !split_fields(line, head, 4) || head[0] != kIdIndexTag) {
        return std::nullopt;
    }
    IdIndex index;
    const auto folder_mtime = whole_number(head[1]);
    if (!folder_mtime) {
        return std::nullopt;
    }
    index.folder_mtime_ns = *folder_mtime;
    index.settled = head[2] == "1";
    index.folder = std::string(head[3]);
    while (next_line(line)) {
        std::string_view f[5];
        if (!split_fields(line, f, 5)) {
            return std::nullopt;
        }
        const auto size = whole_number(f[0]);
        const auto mtime = whole_number(f[1]);
        if (!size || !mtime || (f[2] != "i" && f[2] != "n")) {
            return std::nullopt;
        }
        IndexedFile file{*size, *mtime, std::nullopt};
        if (f[2] == "i") {
            file.id = std::string(f[3]);
        }
        index.files.emplace(std::string(f[4]), std::move(file));
    }
    return index;
}

// Names and ids holding a tab or a line break are left out (read afresh).
bool indexable(std::string_view text) {
    return text.find_first_of("\t\n\r") == std::string_view::npos;
}

std::string id_index_text(const IdIndex& index) {
    std::string out = fmt::format("{}\t{}\t{}\t{}\n", kIdIndexTag, index.folder_mtime_ns,
                                  index.settled ? 1 : 0, index.folder);
    for (const auto& [name, file] : index.files) {
        fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}\n", file.size, file.mtime_ns,
                       file.id ? "i" : "n", file.id.value_or(""), name);
    }
    return out;
}

}  // namespace

std::string fold_name(std::string_view name) {
    // Qt folds one character to one; upper-casing first adds the full
    // mappings (ß and SS fold alike).
    const QByteArray bytes = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                                 .toUpper()
                                 .toCaseFolded()
                                 .toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

LogStore::LogStore(const ombrix_paths::Paths& layout, AirportDistances* distances,
                   const nimbulon::Clock* clock)
    : layout_(layout),
      folder_(layout.logs_path),
      distances_(distances ? distances : &airport_distances()),
      clock_(clock ? clock : &nimbulon::system_clock()),
      problem_(ombrix_paths::prepare_directories(layout_)) {}

void LogStore::require_folders() {
    problem_ = ombrix_paths::prepare_directories(layout_);
    if (problem_) {
        throw std::runtime_error("cannot use the user folders: " + problem_->text());
    }
}

namespace {

// The logs folder held open while its entry files are listed and read: the
// files are opened relative to it.
class OpenFolder {
  public:
    explicit OpenFolder(const fs::path& folder) : folder_(folder), dir_(::opendir(folder.c_str())) {
        if (dir_ == nullptr) {
            throw fs::filesystem_error("cannot open the folder", folder,
                                       std::error_code(errno, std::generic_category()));
        }
    }
    ~OpenFolder() { ::closedir(dir_); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return ::dirfd(dir_); }

    // The names of the entry files, in load order.
    std::vector<std::string> entry_names() {
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const struct dirent* item = ::readdir(dir_);
            if (item == nullptr) {
                if (errno != 0) {
                    throw fs::filesystem_error("cannot list the folder", folder_,
                                               std::error_code(errno, std::generic_category()));
                }
                break;
            }
            const std::string_view name = item->d_name;
            // Hidden files stay out, as a "*" pattern leaves them out.
            if (name.starts_with('.') || !name.ends_with(kEntrySuffix)) {
                continue;
            }
            bool regular = item->d_type == DT_REG;
            if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
                struct stat st {};
                regular = ::fstatat(fd(), item->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            }
            if (regular) {
                names.emplace_back(name);
            }
        }
        // Byte order, which is the order of their paths.
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    fs::path folder_;
    DIR* dir_;
};

}  // namespace

std::vector<fs::path> LogStore::entry_files() const {
    std::vector<fs::path> files;
    OpenFolder open(folder_);
    for (const std::string& name : open.entry_names()) {
        files.push_back(folder_ / nimbulon::path_from_text(name));
    }
    return files;
}

namespace {

// Works out `work(0)` to `work(n - 1)` on a few threads, ahead of the one
// caller that takes the results in order. The threads are stopped and
// joined when it goes.
class InOrderAhead {
  public:
    InOrderAhead(std::size_t n, std::function<std::optional<Json>(std::size_t)> work)
        : work_(std::move(work)), n_(n), slots_(std::make_unique<Slot[]>(n)) {
        // Reading and parsing entry files scales to a few cores; more only
        // contend for the folder.
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t threads = std::min({n, cores, kMaxThreads});
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this](const std::stop_token& stop) { run(stop); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: fewer, or none, work ahead
            }
        }
    }

    std::optional<Json> take(std::size_t i) {
        if (threads_.empty()) {
            return work_(i);
        }
        Slot& slot = slots_[i];
        slot.done.wait(false, std::memory_order_acquire);
        if (slot.error) {
            std::rethrow_exception(slot.error);
        }
        return std::move(slot.value);
    }

  private:
    static constexpr std::size_t kMaxThreads = 4;

    struct Slot {
        std::optional<Json> value;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };

    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= n_) {
                return;
            }
            Slot& slot = slots_[i];
            try {
                slot.value = work_(i);
            } catch (...) {
                slot.error = std::current_exception();
            }
            slot.done.store(true, std::memory_order_release);
            slot.done.notify_one();
        }
    }

    std::function<std::optional<Json>(std::size_t)> work_;
    std::size_t n_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::jthread> threads_;  // last: stopped and joined first
};

}  // namespace

void LogStore::read_entries(std::optional<std::span<const std::string_view>> keys,
                            const std::function<void(Json&, const std::string&)>& take) {
    if (!problem_) {
        problem_ = ombrix_paths::prepare_directories(layout_);
    }
    std::optional<OpenFolder> open;
    std::vector<std::string> names;
    try {
        open.emplace(folder_);
        names = open->entry_names();
    } catch (const fs::filesystem_error&) {
        return;  // a logs folder that cannot be listed gives the empty list
    }
    const int folder_fd = open->fd();
    auto read_text = [folder_fd, &names](std::size_t i) -> std::optional<std::string> {
        std::optional<std::string> text =
            nimbulon::read_file_at_most(folder_fd, names[i], nimbulon::kMaxStoredDocument);
        if (!text || !nimbulon::is_valid_utf8(*text)) {
            return std::nullopt;
        }
        return text;
    };
    InOrderAhead ahead(names.size(), [&read_text, keys](std::size_t i) -> std::optional<Json> {
        const std::optional<std::string> text = read_text(i);
        if (!text) {
            return std::nullopt;
        }
        std::optional<Json> entry =
            keys ? nimbulon::parse_json_object_keys(*text, *keys) : nimbulon::parse_json(*text);
        if (!entry || !entry->is_object()) {
            return std::nullopt;
        }
        return entry;
    });
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::optional<Json> entry = ahead.take(i);
        if (!entry) {
            continue;
        }
        // The distances and the clock are used here only, on the caller's
        // thread.
        if (distances_->_fill_missing_distance(*entry) && !problem_) {
            if (keys) {
                // The file is rewritten whole, so it is read whole; an entry
                // holding only some keys is never written.
                const std::optional<std::string> text = read_text(i);
                std::optional<Json> whole = text ? nimbulon::parse_json(*text) : std::nullopt;
                if (!whole || !whole->is_object() || !distances_->_fill_missing_distance(*whole)) {
                    take(*entry, name);
                    continue;
                }
                entry = std::move(whole);
            }
            (*entry)["updated_at"] = utc_timestamp(clock_->wall_time());
            try {
                write_entry_file(folder_ / nimbulon::path_from_text(name), *entry);
            } catch (const std::exception&) {
                // The entry keeps its distance in memory; the file gets it at a later load.
            }
        }
        take(*entry, name);
    }
}

const std::vector<Json>& LogStore::load() {
    std::vector<Json> loaded;
    read_entries(std::nullopt, [this, &loaded](Json& entry, const std::string& name) {
        entry["_path"] = nimbulon::path_text(folder_ / nimbulon::path_from_text(name));
        loaded.push_back(std::move(entry));
    });
    entries_ = std::move(loaded);
    return entries_;
}

void LogStore::visit_entries(std::span<const std::string_view> keys,
                             const std::function<void(const Json&)>& visit) {
    // A missing distance is filled in from the airports as load() does.
    std::vector<std::string_view> wanted(keys.begin(), keys.end());
    for (std::string_view key : {"distance_nm", "depart", "arrival"}) {
        if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) {
            wanted.push_back(key);
        }
    }
    read_entries(std::span<const std::string_view>(wanted),
                 [&visit](Json& entry, const std::string&) { visit(entry); });
}

std::unordered_set<std::string> LogStore::stored_ids() const {
    std::unordered_set<std::string> ids;
    const std::string folder_text = nimbulon::path_text(folder_);
    const fs::path index_path = layout_.cache_path / std::string(kIdIndexName);
    struct stat folder_st {};
    const bool folder_known = indexable(folder_text) && ::stat(folder_.c_str(), &folder_st) == 0;
    std::optional<IdIndex> index = folder_known ? read_id_index(index_path) : std::nullopt;
    if (index && index->folder != folder_text) {
        index.reset();
    }
    if (index && index->settled && index->folder_mtime_ns == mtime_ns_of(folder_st)) {
        // No file came or went since the index was made.
        for (const auto& [name, file] : index->files) {
            if (file.id) {
                ids.insert(*file.id);
            }
        }
        return ids;
    }

    const std::int64_t now = now_ns();
    IdIndex fresh;
    fresh.folder = folder_text;
    fresh.folder_mtime_ns = folder_known ? mtime_ns_of(folder_st) : 0;
    fresh.settled = folder_known && now - fresh.folder_mtime_ns >= kSettleNs;
    for (const fs::path& path : entry_files()) {
        const std::string name = nimbulon::path_text(path.filename());
        struct stat st {};
        const bool known = ::stat(path.c_str(), &st) == 0;
        std::optional<std::string> id;
        bool found = false;
        if (known && index) {
            if (const auto at = index->files.find(name); at != index->files.end() &&
                                                         at->second.size == st.st_size &&
                                                         at->second.mtime_ns == mtime_ns_of(st)) {
                id = at->second.id;
                found = true;
            }
        }
        if (!found) {
            const std::optional<Json> entry = read_json_file(path);
            if (entry && entry->is_object()) {
                const auto it = entry->find("id");
                if (it != entry->end() && it->is_string()) {
                    id = it->get<std::string>();
                }
            }
        }
        if (id) {
            ids.insert(*id);
        }
        // A file changed moments ago may change again within the same time
        // step: it is read afresh next time.
        if (known && now - mtime_ns_of(st) >= kSettleNs && indexable(name) &&
            (!id || indexable(*id))) {
            fresh.files.emplace(name, IndexedFile{static_cast<std::int64_t>(st.st_size),
                                                  mtime_ns_of(st), std::move(id)});
        } else {
            fresh.settled = false;
        }
    }
    if (folder_known) {
        try {
            nimbulon::write_file_atomic(index_path, id_index_text(fresh));
        } catch (const std::exception&) {
            // Only a cache: the next start reads the entries again.
        }
    }
    return ids;
}

std::optional<fs::path> LogStore::write_entry(Json& entry) {
    if (!entry.is_object()) {
        throw std::invalid_argument("a logbook entry must be a JSON object");
    }
    require_folders();
    std::string id;
    if (const auto it = entry.find("id"); it != entry.end() && it->is_string()) {
        id = it->get<std::string>();
    }
    if (id.empty()) {
        id = _stable_log_id(entry);
    }
    entry["id"] = id;

    if (batch_depth_ > 0) {
        if (!batch_ids_) {
            batch_ids_ = stored_ids();
        }
        if (batch_ids_->count(id) != 0) {
            return std::nullopt;
        }
    } else if (stored_ids().count(id) != 0) {
        return std::nullopt;
    }

    const std::string base = date_part(key_text(entry, "date")) + "_" +
                             name_part(key_text(entry, "depart"), "----") + "_" +
                             name_part(key_text(entry, "arrival"), "----") + "_" + id_part(id);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string name = base +
                                 (attempt == 1 ? std::string() : fmt::format("_{}", attempt)) +
                                 std::string(kEntrySuffix);
        const fs::path path = folder_ / nimbulon::path_from_text(name);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        bool free = status.type() == fs::file_type::not_found;
        if (!free && fs::is_regular_file(status)) {
            // An unreadable or broken file of this name holds no entry and
            // is replaced; a readable one of another entry is kept.
            const std::optional<Json> existing = read_json_file(path);
            if (!existing) {
                free = true;
            } else if (existing->is_object() && existing->contains("id") &&
                       (*existing)["id"] == id) {
                return std::nullopt;
            }
        }
        if (!free) {
            continue;
        }
        write_entry_file(path, entry);
        if (batch_ids_) {
            batch_ids_->insert(id);
        }
        return path;
    }
    throw std::runtime_error("no free file name for the entry " + id + " in " +
                             nimbulon::path_text(folder_));
}

fs::path LogStore::deleted_flights_file() const {
    return folder_ / std::string(kDeletedFlightsName);
}

std::set<std::string> LogStore::_load_deleted_flights() const {
    std::set<std::string> names;
    const std::optional<std::string> text = nimbulon::read_file(deleted_flights_file());
    if (!text) {
        return names;
    }
    std::string_view content(*text);
    if (content.starts_with(kByteOrderMark)) {
        content.remove_prefix(kByteOrderMark.size());
    }
    // One bad byte must not make the whole list unreadable: deleted flights
    // would come back at the next import.
    const std::string repaired = nimbulon::repair_utf8(content);
    for (std::string_view line : nimbulon::split_lines(repaired)) {
        const std::string name = nimbulon::trim(line);
        if (!name.empty()) {
            names.insert(fold_name(name));
        }
    }
    return names;
}

void LogStore::_add_deleted_flights(const std::vector<std::string>& names) {
    std::vector<std::string> given;
    for (const std::string& name : names) {
        std::string file_name = last_path_component(name);
        if (!file_name.empty()) {
            given.push_back(std::move(file_name));
        }
    }
    if (given.empty()) {
        return;
    }
    require_folders();
    const fs::path path = deleted_flights_file();
    // The window and ledaro-cli may both add names: read and append under
    // the lock across processes, so neither repeats nor loses one.
    LockedList list(path);
    // Earlier versions locked a file of their own beside the list.
    std::error_code ignored;
    fs::remove(nimbulon::SharedFileLock::lock_file_for(path), ignored);
    std::set<std::string> listed = _load_deleted_flights();
    std::sort(given.begin(), given.end());
    std::string text;
    for (const std::string& name : given) {
        if (listed.insert(fold_name(name)).second) {
            text += name;
            text += '\n';
        }
    }
    if (text.empty()) {
        return;
    }
    // A last line without its line break must not run into the first new name.
    if (const std::optional<std::string> current = nimbulon::read_file(path);
        current && !current->empty() && current->back() != '\n' && current->back() != '\r') {
        text.insert(text.begin(), '\n');
    }
    list.append(text);
}

LogStore::WriteBatch::WriteBatch(LogStore& store) : store_(store) {
    ++store_.batch_depth_;
}

LogStore::WriteBatch::~WriteBatch() {
    if (--store_.batch_depth_ == 0) {
        store_.batch_ids_.reset();
    }
}

}  // namespace ledaro
