// The small index files Ledaro keeps in its cache folder so that a start
// with nothing new need not read every file again: per file its size, its
// modification time and the entry id it gave, under a head line that names
// a folder and that folder's modification time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ledaro {

// File times move in coarse steps: a time this close to now may still be
// shared by a change that follows, so it is not trusted yet.
constexpr std::int64_t kSettleNs = 2'000'000'000;

// A line: size, modification time (ns), whether it holds an id, the id,
// the name.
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

std::int64_t mtime_ns_of(const struct stat& st);
std::int64_t now_ns();

// Nothing when the file is missing, has another head tag or any line that
// does not read (an unfinished last line included).
std::optional<IdIndex> read_id_index(const std::filesystem::path& path, std::string_view tag);
std::string id_index_text(const IdIndex& index, std::string_view tag);

// Names and ids holding a tab or a line break are left out (read afresh).
bool indexable(std::string_view text);

}  // namespace ledaro
