/*
 * Reads the tips from a JSON document and tracks which one is on display. Parsing keeps only
 * complete tips, so positions count the kept tips and not the elements in the file. The cursor
 * brings the stored index into range once, when built; after that its steps stop at both ends, and
 * only the index for the next start wraps.
 */
#include "tracker/app/startup_tips.h"

#include <fmt/format.h>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "tracker/app/json_text.h"

namespace sentaro {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::vector<StartupTip> parse_startup_tips(std::string_view document) {
    std::vector<StartupTip> tips;
    if (nimbulon::starts_with(document, kUtf8Bom))
        document.remove_prefix(kUtf8Bom.size());
    if (!nimbulon::is_valid_utf8(document))
        return tips;
    const std::optional<nimbulon::Json> json = nimbulon::parse_json(document);
    if (!json || !json->is_object())
        return tips;
    const auto list = json->find("tips");
    if (list == json->end() || !list->is_array())
        return tips;
    for (const nimbulon::Json& element : *list) {
        if (!element.is_object())
            continue;
        // A number is taken in its JSON spelling, so a title of 12 becomes "12"; null or a missing
        // key becomes empty, and the tip is dropped below.
        StartupTip tip{nimbulon::trim(json_member_text(element, "title")),
                       nimbulon::trim(json_member_text(element, "text"))};
        if (!tip.title.empty() && !tip.text.empty())
            tips.push_back(std::move(tip));
    }
    return tips;
}

std::vector<StartupTip> load_startup_tips(const std::filesystem::path& file) {
    const std::optional<std::string> content = nimbulon::read_file(file);
    if (!content)
        return {};
    return parse_startup_tips(*content);
}

// With 12 tips, 25 gives 1 and -1 gives 11. A count of 0 gives 0, which avoids dividing by zero
// but is no valid position.
std::size_t wrap_tip_index(std::int64_t index, std::size_t count) {
    if (count == 0)
        return 0;
    const auto n = static_cast<std::int64_t>(count);
    // C++'s % keeps the dividend's sign: -1 % 12 is -1, not 11.
    const std::int64_t r = index % n;
    return static_cast<std::size_t>(r < 0 ? r + n : r);
}

// tips_ is declared before index_ and so is filled first; swapping the members would make the size
// be read too early.
StartupTipsCursor::StartupTipsCursor(std::vector<StartupTip> tips, std::int64_t stored_index)
    : tips_(std::move(tips)), index_(wrap_tip_index(stored_index, tips_.size())) {}

std::string StartupTipsCursor::title() const {
    return empty() ? std::string(NO_STARTUP_TIPS_TITLE) : tips_[index_].title;
}

std::string StartupTipsCursor::text() const {
    return empty() ? std::string() : tips_[index_].text;
}

std::string StartupTipsCursor::counter_text() const {
    return empty() ? std::string() : fmt::format("{} / {}", index_ + 1, tips_.size());
}

bool StartupTipsCursor::can_go_back() const {
    return !empty() && index_ > 0;
}

bool StartupTipsCursor::can_go_forward() const {
    return !empty() && index_ + 1 < tips_.size();
}

void StartupTipsCursor::previous() {
    if (can_go_back())
        --index_;
}

void StartupTipsCursor::next() {
    if (can_go_forward())
        ++index_;
}

std::optional<std::int64_t> StartupTipsCursor::index_for_next_start() const {
    if (empty())
        return std::nullopt;
    // After the last tip it starts over: with 12 tips, index 11 gives 0.
    return static_cast<std::int64_t>((index_ + 1) % tips_.size());
}

}  // namespace sentaro
