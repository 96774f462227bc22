// The newest file saved today below a list of folders: the flight plan the
// pilot prepared for today's flight.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistaro {

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const LocalDate&) const = default;
};

// Today's calendar date in the local time zone.
LocalDate _today_local_date();

// Whether the file's last modification falls on today's local date; false
// on any failure.
bool _is_today_file(const std::filesystem::path& path);

// The newest file saved today whose lower-cased name ends with one of
// `suffixes`, at most three folder levels below each folder of `paths`
// (empty and missing entries skipped). Each folder's files come before its
// subfolders; links to folders are not followed; unlistable folders are
// skipped. Equal times go to the file met first; when a time cannot be
// read again at the choice, the file met last wins. Never throws.
std::optional<std::string> _latest_today_file(const std::vector<std::string>& paths,
                                              const std::vector<std::string>& suffixes);

// The choice among collected candidates: the greatest modification time,
// read again now, ties to the earlier; when a time cannot be read (a file
// deleted meanwhile) the last candidate, even that deleted one.
std::optional<std::string> _newest_candidate(const std::vector<std::filesystem::path>& candidates);

}  // namespace vistaro
