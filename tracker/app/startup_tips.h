// The start-up tips: reading the tips file shipped in the assets folder, and
// the position within the tips that the tips dialog shows and steps through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentaro {

inline constexpr std::string_view STARTUP_TIPS_FILE = "startup_tips.json";
inline constexpr std::string_view NO_STARTUP_TIPS_TITLE = "No startup tips available";

struct StartupTip {
    std::string title;
    std::string text;
    bool operator==(const StartupTip&) const = default;
};

// The tips of {"tips": [{"title": ..., "text": ...}, ...]} in file order:
// titles and texts trimmed, tips with an empty title or text left out. A
// missing or unreadable file, or one that is not such a document, gives none.
std::vector<StartupTip> parse_startup_tips(std::string_view document);
std::vector<StartupTip> load_startup_tips(const std::filesystem::path& file);

// The stored index reduced into 0..count-1 (also when it is negative).
std::size_t wrap_tip_index(std::int64_t index, std::size_t count);

// Where the dialog stands: stepping never wraps around, and the next start
// begins with the tip after the one shown at closing.
class StartupTipsCursor {
  public:
    StartupTipsCursor(std::vector<StartupTip> tips, std::int64_t stored_index);

    bool empty() const { return tips_.empty(); }
    std::size_t count() const { return tips_.size(); }
    std::size_t index() const { return index_; }

    std::string title() const;
    std::string text() const;
    // "3 / 12"; empty without tips.
    std::string counter_text() const;
    bool can_go_back() const;
    bool can_go_forward() const;

    void previous();
    void next();

    // The index to store when the dialog closes; none without tips, so the
    // stored one stays as it was.
    std::optional<std::int64_t> index_for_next_start() const;

  private:
    std::vector<StartupTip> tips_;
    std::size_t index_ = 0;
};

}  // namespace sentaro
