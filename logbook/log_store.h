// Ledaro's logbook on disk: one JSON file per entry in the logs folder, and
// the list of deleted track files that must never be imported again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"
#include "logbook/airport_distances.h"
#include "suite/ombrix_paths.h"

namespace ledaro {

namespace fs = std::filesystem;
using nimbulon::Json;

inline constexpr std::string_view kEntrySuffix = ".ombrixlog.json";
inline constexpr std::string_view kDeletedFlightsName = "deleted_flights.txt";

class LogStore {
  public:
    // Creates the user folders when nothing already there stands in their
    // way; else the store keeps the problem, makes and writes nothing, and
    // shows what can be read. The distance lookup and the clock default to
    // the process-wide ones.
    explicit LogStore(const ombrix_paths::Paths& layout = ombrix_paths::paths(),
                      AirportDistances* distances = nullptr,
                      const nimbulon::Clock* clock = nullptr);

    const fs::path& folder() const { return folder_; }
    const std::vector<Json>& entries() const { return entries_; }
    const ombrix_paths::Paths& layout() const { return layout_; }
    AirportDistances& distances() const { return *distances_; }
    const nimbulon::Clock& clock() const { return *clock_; }
    // What keeps the user folders from being used, as last seen.
    const std::optional<nimbulon::FolderProblem>& folder_problem() const { return problem_; }

    // Before anything is written: looks at the user folders again (making
    // the missing ones when nothing stands in the way) and throws
    // std::runtime_error naming the folder and the problem when they still
    // cannot be used.
    void require_folders();

    // Reads every entry file, fills in missing distances (rewriting those
    // files, unless the folders cannot be used) and adds "_path"; the result
    // also replaces entries(). A logs folder that cannot be listed gives
    // the empty list.
    const std::vector<Json>& load();

    // The same reading, files and filled-in distances as load(), but each
    // entry is handed to `visit` in turn holding the listed top-level keys
    // (one whose file was just rewritten holds all its keys), without
    // "_path", and nothing is kept: for going through a large logbook once.
    void visit_entries(std::span<const std::string_view> keys,
                       const std::function<void(const Json&)>& visit);

    // Writes a new entry file and returns its path; nothing when an entry
    // with the same id is stored already. Gives the entry its id when it
    // has none. Write errors, and folders that cannot be used, are thrown.
    std::optional<fs::path> write_entry(Json& entry);
    // Whether an entry with this id is stored; inside a batch from the ids
    // the batch keeps.
    bool holds_entry_id(const std::string& id);

    fs::path deleted_flights_file() const;
    // Trimmed, case-folded names of the deleted-flights list.
    std::set<std::string> _load_deleted_flights() const;
    // Appends the names (reduced to their file names) not listed yet.
    void _add_deleted_flights(const std::vector<std::string>& names);

    // While a batch is open, write_entry keeps the ids of the folder in
    // memory (read at its first write) instead of reading every entry file
    // for every write.
    class WriteBatch {
      public:
        explicit WriteBatch(LogStore& store);
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;

      private:
        LogStore& store_;
    };

  private:
    // Every entry file in load order (with its name), read whole or, given
    // keys, only for those keys.
    void read_entries(std::optional<std::span<const std::string_view>> keys,
                      const std::function<void(Json&, const std::string&)>& take);
    std::unordered_set<std::string> stored_ids() const;
    // Throws when the folder cannot be listed.
    std::vector<fs::path> entry_files() const;

    ombrix_paths::Paths layout_;
    fs::path folder_;
    AirportDistances* distances_;
    const nimbulon::Clock* clock_;
    std::vector<Json> entries_;
    std::optional<nimbulon::FolderProblem> problem_;
    int batch_depth_ = 0;
    std::optional<std::unordered_set<std::string>> batch_ids_;
};

// Case folding used to compare track file names.
std::string fold_name(std::string_view name);

}  // namespace ledaro
