/*
 * Collects files under the given folders that match a suffix and were modified today, then picks
 * the newest. _latest_today_file passes one candidate list through the walk of each folder, so
 * files from different folders compete in a single choice. Modification times are read once for
 * the day filter and again in _newest_candidate, so a file can change or vanish in between.
 */
#include "map/flightplans/latest_today_file.h"

#include <sys/stat.h>

#include <ctime>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/text.h"

namespace vistaro {

namespace fs = std::filesystem;

namespace {

// The start folder is depth 0, so depths 0 to 3 are listed and a call at depth 4 returns at once.
constexpr int kMaxDepth = 3;

std::optional<LocalDate> local_date_of(std::time_t seconds) {
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
    return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Modification time in nanoseconds since the epoch.
std::optional<std::pair<std::time_t, long>> modification_time(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // Pairs compare seconds first, then nanoseconds: (100, 5) is newer than (100, 2), and (101, 0)
    // is newer than both.
    return std::pair<std::time_t, long>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Only the name is lower-cased here; the suffixes must arrive lower-cased, or ".PLN" would never
// match.
bool has_suffix(const std::string& name, const std::vector<std::string>& suffixes) {
    const std::string lower = nimbulon::unicode_lower(name);
    for (const std::string& suffix : suffixes) {
        if (nimbulon::ends_with(lower, suffix))
            return true;
    }
    return false;
}

void walk(const fs::path& folder, int depth, const std::vector<std::string>& suffixes,
          std::vector<fs::path>& candidates) {
    if (depth > kMaxDepth)
        return;
    // Held back until the listing ends, so this folder's files enter the list first; that order
    // settles ties later.
    std::vector<fs::path> subfolders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_symlink looks at the entry itself while is_directory follows it, so a link to a
        // folder is true for both.
        const bool is_link = it->is_symlink(type_ec);
        const bool is_folder = it->is_directory(type_ec);
        if (is_folder) {
            // A link to a folder is neither walked nor taken as a file.
            if (!is_link)
                subfolders.push_back(it->path());
            continue;
        }
        // A FIFO or a device named like a plan is no plan: opening it could
        // wait for ever.
        if (!it->is_regular_file(type_ec))
            continue;
        const fs::path file = it->path();
        if (has_suffix(nimbulon::path_text(file.filename()), suffixes) && _is_today_file(file)) {
            candidates.push_back(file);
        }
    }
    for (const fs::path& sub : subfolders)
        walk(sub, depth + 1, suffixes, candidates);
}

}  // namespace

LocalDate _today_local_date() {
    // The fallback date 0/0/0 equals no converted file date, since those have a month of at least
    // 1.
    return local_date_of(std::time(nullptr)).value_or(LocalDate{});
}

bool _is_today_file(const fs::path& path) {
    const auto mtime = modification_time(path);
    if (!mtime)
        return false;
    const std::optional<LocalDate> date = local_date_of(mtime->first);
    return date && *date == _today_local_date();
}

std::optional<std::string> _newest_candidate(const std::vector<fs::path>& candidates) {
    if (candidates.empty())
        return std::nullopt;
    const fs::path* best = nullptr;
    std::pair<std::time_t, long> best_time{};
    for (const fs::path& candidate : candidates) {
        const auto mtime = modification_time(candidate);
        if (!mtime)
            return nimbulon::path_text(candidates.back());
        // The null test admits the first candidate even if its time lies before the epoch, below
        // the zero pair.
        if (best == nullptr || *mtime > best_time) {
            best = &candidate;
            best_time = *mtime;
        }
    }
    return nimbulon::path_text(*best);
}

std::optional<std::string> _latest_today_file(const std::vector<std::string>& paths,
                                              const std::vector<std::string>& suffixes) {
    try {
        std::vector<std::string> lowered;
        lowered.reserve(suffixes.size());
        for (const std::string& suffix : suffixes) {
            lowered.push_back(nimbulon::unicode_lower(suffix));
        }
        std::vector<fs::path> candidates;
        for (const std::string& entry : paths) {
            if (entry.empty())
                continue;
            const fs::path start = nimbulon::path_from_text(entry);
            std::error_code ec;
            if (!fs::is_directory(start, ec))
                continue;
            try {
                walk(start, 0, lowered, candidates);
            } catch (const std::exception&) {
                // This folder's walk ends; what it found stays.
            }
        }
        return _newest_candidate(candidates);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vistaro
