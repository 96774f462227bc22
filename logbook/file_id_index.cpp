/*
 * Reads and writes a tab-separated text index: one head line, then one line per file.
 * read_id_index and id_index_text mirror each other, so a change to the order or number of fields
 * must be made in both. Reading is all or nothing, as one malformed line discards the whole index.
 * Ids and names should pass indexable before they are stored, because id_index_text escapes
 * nothing.
 */
#include "logbook/file_id_index.h"

#include <time.h>

#include <fmt/format.h>

#include <charconv>

#include "common/files.h"

namespace ledaro {

namespace fs = std::filesystem;

namespace {

// The whole text must be one decimal number: "12x", "+5", empty text and values beyond 64 bits
// give nothing, while "-1" is accepted.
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
    // With n = 5, tabs after the fourth stay inside the last field, so extra ones are not an
    // error.
    fields[n - 1] = line;
    return true;
}

}  // namespace

std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Reads the wall clock, in the same unit as mtime_ns_of, so that the two can be compared using
// kSettleNs.
std::int64_t now_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::optional<IdIndex> read_id_index(const fs::path& path, std::string_view tag) {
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
    if (!next_line(line) || !split_fields(line, head, 4) || head[0] != tag) {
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
        // The flag tells whether there is an id, not the emptiness of the field, so an empty id
        // and no id stay distinct.
        if (f[2] == "i") {
            file.id = std::string(f[3]);
        }
        // When a name occurs twice, emplace keeps the first line.
        index.files.emplace(std::string(f[4]), std::move(file));
    }
    return index;
}

bool indexable(std::string_view text) {
    return text.find_first_of("\t\n\r") == std::string_view::npos;
}

std::string id_index_text(const IdIndex& index, std::string_view tag) {
    std::string out = fmt::format("{}\t{}\t{}\t{}\n", tag, index.folder_mtime_ns,
                                  index.settled ? 1 : 0, index.folder);
    // The map is unordered, so equal indexes may be written with their lines in a different order.
    for (const auto& [name, file] : index.files) {
        fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}\n", file.size, file.mtime_ns,
                       file.id ? "i" : "n", file.id.value_or(""), name);
    }
    return out;
}

}  // namespace ledaro
