/*
 * Rebuilds the ending of an interrupted flight file from the records already in it.
 * finish_unfinished_track reads the file into memory, gives up early on anything finished or
 * foreign, adds the samples up in file order and writes the result in one go at the end, so an
 * exception before that write leaves the file as it was. recover_unfinished_tracks runs this over
 * a folder and turns each file's exception into a console line. The running totals live in one
 * Figures object, with the previous position held beside it by the caller.
 */
#include "tracker/recording/track_recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/console.h"
#include "common/files.h"
#include "common/json.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "common/text.h"
#include "tracker/input/frames.h"
#include "tracker/recording/airport_lookup.h"
#include "tracker/recording/flight_state.h"
#include "tracker/recording/track_logger.h"

namespace sentaro {

namespace fs = std::filesystem;
using nimbulon::Json;

namespace {

// One non-blank line: value is empty when the text did not parse, while the text is kept either
// way so the line can be written back.
struct Line {
    std::optional<Json> value;
    std::string text;
};

// An empty result covers unparsed lines, non-objects and a missing or non-text type. A non-empty
// result therefore proves that value holds an object, which the callers rely on when they
// dereference it.
std::string record_type(const Line& line) {
    if (!line.value || !line.value->is_object())
        return {};
    const auto type = line.value->find("record_type");
    return type != line.value->end() && type->is_string() ? type->get<std::string>()
                                                          : std::string();
}

// The pointer refers into the object and is good only as long as that object lives unchanged; null
// means no such key.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto v = object.find(key);
    return v == object.end() ? nullptr : &*v;
}

Json field_or(const Json& object, const char* key, Json fallback) {
    const Json* v = field(object, key);
    return v ? *v : fallback;
}

// Null when the group is missing or is not an object, so a sample without a "ground" part simply
// contributes nothing from it.
const Json* member(const Json& object, const char* group, const char* key) {
    const auto g = object.find(group);
    if (g == object.end() || !g->is_object())
        return nullptr;
    const auto v = g->find(key);
    return v == g->end() ? nullptr : &*v;
}

// The figures of the summary, from the samples as they were written.
struct Figures {
    std::int64_t samples = 0;
    double distance_nm = 0.0;
    std::optional<double> max_altitude_ft;
    std::optional<double> first_time;
    std::optional<double> last_time;
    double flight_time_seconds = 0.0;
    std::int64_t landings = 0;
    bool airborne_seen = false;
    std::optional<std::string> last_ground_airport;
    std::optional<std::string> last_ground_airport_name;
};

// Must be called in file order: the distance, the last time and the last airport all depend on
// which sample came before.
void add_sample(Figures& f, const Json& sample, std::optional<double>& prev_lat,
                std::optional<double>& prev_lon) {
    ++f.samples;
    if (const auto t = read_number(field(sample, "timestamp"))) {
        if (!f.first_time)
            f.first_time = t;
        f.last_time = t;
    }
    const auto lat = read_number(member(sample, "position", "lat"));
    const auto lon = read_number(member(sample, "position", "lon"));
    if (lat && lon) {
        // A missing position leaves the previous one in place, so the next leg spans the gap. A
        // leg over the limit is left out, but the position still moves on: after a 25 nm jump
        // against the limit of 20, nothing is added and the next leg starts at the new point.
        if (prev_lat && prev_lon) {
            const double step = haversine_nm(*prev_lat, *prev_lon, *lat, *lon);
            if (step >= 0.0 && step <= TrackLogger::kLargestDistanceStepNm)
                f.distance_nm += step;
        }
        prev_lat = lat;
        prev_lon = lon;
    }
    if (const auto msl = read_number(member(sample, "position", "alt_msl_ft"))) {
        // Starting from no value instead of 0 keeps a flight below sea level right: a single
        // reading of -12 ft gives -12.
        if (!f.max_altitude_ft || *msl > *f.max_altitude_ft)
            f.max_altitude_ft = msl;
    }
    // The samples carry a running flight time, so the last readable one is taken and nothing is
    // summed.
    if (const auto t = read_number(member(sample, "flight", "flight_time_seconds")))
        f.flight_time_seconds = *t;
    // The highest count wins, so a later sample with a lower or unusable number cannot take
    // landings away.
    if (const auto n = read_number(member(sample, "flight", "landings")))
        f.landings = std::max<std::int64_t>(f.landings, nimbulon::trunc_to_int_or(*n, 0));
    if (safe_bool(member(sample, "flight", "airborne")))
        f.airborne_seen = true;
    const Json* airport = member(sample, "ground", "nearest_airport");
    // Ground airports count only once the aircraft has been airborne; otherwise the departure
    // airport would become the destination of a flight cut off in the air.
    if (safe_bool(member(sample, "ground", "on_ground")) && airport && airport->is_string() &&
        f.airborne_seen) {
        f.last_ground_airport = airport->get<std::string>();
        const Json* name = member(sample, "ground", "airport_name");
        // An airport without a name stores an empty text, so the name of an earlier airport cannot
        // stay behind.
        f.last_ground_airport_name =
            name && name->is_string() ? name->get<std::string>() : std::string();
    }
}

Json text_or_null(const Json* value) {
    return value && value->is_string() ? *value : Json();
}

}  // namespace

bool finish_unfinished_track(const fs::path& path, const nimbulon::Clock& clock) {
    nimbulon::LineReader reader(path);
    if (!reader.is_open())
        throw std::runtime_error("cannot be read");
    std::vector<Line> lines;
    std::string raw;
    while (reader.next(raw)) {
        std::string text = nimbulon::trim(nimbulon::repair_utf8(raw));
        if (text.empty())
            continue;
        auto parsed = nimbulon::parse_json(text);
        // A line that does not parse is kept too, so one in the middle of the file is copied
        // through as text.
        lines.push_back(Line{std::move(parsed), std::move(text)});
    }
    // The loop ends on a failed read as well as at the end of the file. Without this check a
    // partly read file would be rewritten short.
    if (reader.read_error())
        throw std::runtime_error("cannot be read");
    if (lines.empty() || record_type(lines.front()) != "header")
        return false;

    // Position of the first summary, the one that is replaced; empty when the file has none.
    std::optional<std::size_t> summary_at;
    Figures figures;
    std::optional<double> prev_lat, prev_lon;
    std::int64_t landing_events = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string type = record_type(lines[i]);
        if (type == "footer")
            return false;
        if (type == "summary") {
            if (safe_bool(field(*lines[i].value, "final")))
                return false;
            if (!summary_at)
                summary_at = i;
        } else if (type == "sample") {
            add_sample(figures, *lines[i].value, prev_lat, prev_lon);
        } else if (type == "event" && field_or(*lines[i].value, "event", Json()) == "landing") {
            ++landing_events;
        }
    }
    // A line the kill cut in half is the last one; it cannot be kept.
    if (!lines.back().value)
        lines.pop_back();

    const Json& header = *lines.front().value;
    // Without a summary this is an empty object, and each lookup below falls back to the header,
    // the samples or a default.
    const Json before = summary_at ? *lines[*summary_at].value : Json::object();
    const double wall = clock.wall_time();
    const Json* simulator = field(before, "simulator");
    if (!simulator || !simulator->is_string())
        simulator = field(header, "simulator");
    // Samples and landing events are counted apart because the flight may have stopped between the
    // two: samples that say 1 beside two landing events give 2.
    const std::int64_t landings = std::max(figures.landings, landing_events);

    Json destination = text_or_null(field(before, "destination"));
    Json destination_name = text_or_null(field(before, "destination_name"));
    // A destination already in the summary wins; the samples only fill a gap. The name is set
    // together with the airport, so it can be read here without its own check.
    if (destination.is_null() && figures.last_ground_airport) {
        destination = *figures.last_ground_airport;
        destination_name = *figures.last_ground_airport_name;
    }
    double elapsed = 0.0;
    // Times 1000 and 1600 give 600 seconds; one sample gives 0, and so does a clock that was set
    // back.
    if (figures.first_time && figures.last_time)
        elapsed = std::max(0.0, *figures.last_time - *figures.first_time);

    TrackSummary summary;
    summary.final = true;
    summary.simulator = text_or_null(simulator);
    summary.start = field_or(before, "start", Json("Air"));
    summary.start_name = field_or(before, "start_name", Json("Air"));
    summary.destination = destination;
    summary.destination_name = destination_name;
    summary.distance_nm = figures.distance_nm;
    summary.time_seconds = figures.flight_time_seconds;
    summary.elapsed_seconds = elapsed;
    summary.max_altitude_ft = figures.max_altitude_ft;
    summary.landings = landings;
    summary.rating = field_or(before, "rating", Json(0));
    summary.edited = field_or(before, "edited", Json(false));
    Json s = summary_json(summary, wall);
    s[kRecoveredKey] = true;
    // The simulator is taken from the finished summary, so both records name the same one.
    const Json footer = footer_json(s["simulator"], figures.samples, landings, wall);

    std::string out;
    bool summary_written = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The new summary takes the old one's place, which keeps the order of the records.
        if (summary_at && i == *summary_at) {
            out += nimbulon::dump_json(s) + "\n";
            summary_written = true;
            continue;
        }
        // Unchanged lines keep their bytes.
        out += lines[i].text + "\n";
        // With no summary to replace, the new one goes directly behind the header.
        if (i == 0 && !summary_at) {
            out += nimbulon::dump_json(s) + "\n";
            summary_written = true;
        }
    }
    if (!summary_written)
        out += nimbulon::dump_json(s) + "\n";
    // The footer also makes a second pass harmless, since the scan above returns false when it
    // meets one.
    out += nimbulon::dump_json(footer) + "\n";
    nimbulon::write_file_atomic(path, out);
    return true;
}

std::vector<fs::path> recover_unfinished_tracks(const fs::path& folder,
                                                const nimbulon::Clock& clock) {
    std::vector<fs::path> finished;
    std::vector<fs::path> candidates;
    std::error_code ec;
    // A folder that is missing or cannot be opened sets ec and gives an empty result. Paths are
    // collected before any file is touched, because rewriting changes the folder being walked.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = nimbulon::path_text(it->path().filename());
        // A separate error code, so an entry whose type cannot be read is skipped without ending
        // the walk.
        std::error_code file_ec;
        if (!name.starts_with('.') && name.ends_with(kTrackFileExtension) &&
            it->is_regular_file(file_ec))
            candidates.push_back(it->path());
    }
    // Directory order is unspecified; sorting fixes the order of the console lines and of the
    // result.
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& path : candidates) {
        // Caught per file, so one that fails does not keep the others from being finished.
        try {
            if (finish_unfinished_track(path, clock)) {
                finished.push_back(path);
                nimbulon::console_line(fmt::format("[TRACKER] Finished the interrupted flight {}",
                                                   nimbulon::path_text(path.filename())));
            }
        } catch (const std::exception& e) {
            nimbulon::console_line(fmt::format("[TRACKER] Could not finish the interrupted flight {}: {}",
                                               nimbulon::path_text(path.filename()), e.what()));
        }
    }
    return finished;
}

}  // namespace sentaro
