/*
 * Finds track files whose last line is no footer or whose summary is not final, and rewrites each
 * as a finished one. A look at the head and tail decides whether a file is taken up; a first pass
 * then gathers totals in Figures, from which a new summary and footer are built. A second pass
 * copies the kept lines through Rewrite, which swaps the new file in by rename, so both passes
 * must number the lines alike. A separate step puts back temporary copies whose track file is gone
 * or has no header. Over a list of files, a failure in one is reported and the next is tried.
 */
#include "tracker/recording/track_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/console.h"
#include "common/files.h"
#include "common/json.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "common/text.h"
#include "suite/track_records.h"
#include "tracker/base/constants.h"
#include "tracker/input/frames.h"
#include "tracker/recording/airport_lookup.h"
#include "tracker/recording/flight_state.h"
#include "tracker/recording/track_logger.h"

namespace sentaro {

namespace fs = std::filesystem;
using nimbulon::Json;

namespace {

// How much of a file's head and tail is read to tell whether it is finished;
// the header, the summary and the footer are each far smaller.
constexpr std::size_t kEdgeBytes = 64 * 1024;

// Height above ground that arms a landing, and the wait before the next one
// may be armed, as the flight state has them.
constexpr double kLandingArmAglFt = 500.0;
constexpr double kLandingRearmDelaySec = 60.0;

// Gives no value both for a blank line and for text that does not parse; the first pass relies on
// the second case to notice a cut-off last line.
std::optional<Json> parse_line(std::string_view raw) {
    const std::string text = nimbulon::trim(nimbulon::repair_utf8(raw));
    if (text.empty())
        return std::nullopt;
    return nimbulon::parse_json(text);
}

using nimbulon::suite::TrackRecordKind;
using nimbulon::suite::value_of;

// An absent value has no kind, so callers may compare the result with a kind directly: an empty
// optional equals none of them.
std::optional<TrackRecordKind> kind_of(const std::optional<Json>& value) {
    return value ? nimbulon::suite::track_record_kind(*value) : std::nullopt;
}

// Anything absent or not a string becomes JSON null, so a number in a text field is not carried
// over into the new summary.
Json text_or_null(const nimbulon::suite::TrackValue& value) {
    return value && value->is_string() ? *value : Json();
}

// Closes its descriptor when it goes out of scope; -1 means it holds none. A copy would close the
// same number twice, so each Fd stays where it was made.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to length bytes from a fixed offset and returns what it got, which is shorter at the
// end of the file or after an error. One read may deliver less than asked: if 4096 of 65536 bytes
// arrive, the next starts at at + 4096.
std::string read_at(int fd, off_t at, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

bool is_header(const std::optional<Json>& value) {
    return kind_of(value) == TrackRecordKind::kHeader;
}

// The first line of a file, when it lies within its first few KB.
std::optional<Json> first_line(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG test
    // then turns such a path away.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const std::string head = read_at(f.fd, 0, kEdgeBytes);
    const std::size_t end = head.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    return parse_line(std::string_view(head).substr(0, end));
}

// What the records say, gathered in one pass over the file.
struct Figures {
    std::int64_t samples = 0;
    double distance_nm = 0.0;
    std::optional<double> max_altitude_ft;
    std::optional<double> first_time;
    std::optional<double> last_time;
    // The last value read, not a sum or a maximum.
    double flight_time_seconds = 0.0;
    std::int64_t landings_in_samples = 0;
    std::int64_t landing_events = 0;
    std::optional<double> prev_lat, prev_lon;
    std::optional<double> first_airborne_time;

    // The latest airport a ground sample named once destinations were armed.
    std::optional<std::string> ground_airport, ground_airport_name;
    // Line numbers here count non-blank lines from 0, the header being 0, and are compared with
    // landing_line to tell which came later.
    std::size_t ground_airport_line = 0;

    // Landings found from the samples as the flight state finds them.
    bool landing_armed = false;
    // Set while the wait after a derived landing runs; empty before the first one and again once a
    // sample has armed the next.
    std::optional<double> landing_rearm_after;
    bool prev_on_ground = false;
    std::int64_t derived_landings = 0;

    // The latest landing, from its event or the samples.
    std::optional<std::size_t> landing_line;
    std::optional<double> landing_time, landing_lat, landing_lon;

    // False as long as no airborne time is known or the asked time is missing, so a track that
    // never left the ground names no destination from its samples.
    bool destinations_armed_at(std::optional<double> t) const {
        return first_airborne_time && t &&
               *t >= *first_airborne_time + DESTINATION_ARM_DELAY_SECONDS;
    }
};

// Takes the samples in file order, since distance, landing detection and the airborne time all
// build on the ones before. The airborne time is set before the airport test at the end, which
// needs it.
void add_sample(Figures& f, const Json& record, std::size_t line) {
    const nimbulon::suite::TrackSampleReading sample = nimbulon::suite::read_track_sample(record);
    ++f.samples;
    const std::optional<double> t = read_number(value_of(sample.timestamp));
    if (t) {
        if (!f.first_time)
            f.first_time = t;
        f.last_time = t;
    }
    const auto lat = read_number(value_of(sample.lat));
    const auto lon = read_number(value_of(sample.lon));
    if (lat && lon) {
        if (f.prev_lat && f.prev_lon) {
            const double step = haversine_nm(*f.prev_lat, *f.prev_lon, *lat, *lon);
            // A step above the limit adds nothing, but the position still moves on, so the next
            // step is measured from the new place. A NaN step fails both comparisons and is left
            // out too.
            if (step >= 0.0 && step <= TrackLogger::kLargestDistanceStepNm)
                f.distance_nm += step;
        }
        f.prev_lat = lat;
        f.prev_lon = lon;
    }
    if (const auto msl = read_number(value_of(sample.alt_msl_ft))) {
        if (!f.max_altitude_ft || *msl > *f.max_altitude_ft)
            f.max_altitude_ft = msl;
    }
    if (const auto s = read_number(value_of(sample.flight_time_seconds)))
        f.flight_time_seconds = *s;
    // Keeps the highest count seen, so a later sample with a lower one cannot take landings away.
    if (const auto n = read_number(value_of(sample.landings)))
        f.landings_in_samples =
            std::max<std::int64_t>(f.landings_in_samples, nimbulon::trunc_to_int_or(*n, 0));
    // Set once, by the first airborne sample that also has a time; later take-offs do not move it.
    if (safe_bool(value_of(sample.airborne)) && !f.first_airborne_time && t)
        f.first_airborne_time = t;

    const bool on_ground = safe_bool(value_of(sample.aircraft_on_ground), false);
    const auto agl = read_number(value_of(sample.alt_agl_ft));
    // With no wait running, height alone arms a landing. During the wait a sample must also carry
    // a time at or past its end: after a touchdown at 1000 the wait ends at 1060, so 800 ft at
    // 1059 arms nothing and 800 ft at 1060 does.
    if (!f.landing_rearm_after) {
        if (!f.landing_armed && agl && *agl >= kLandingArmAglFt)
            f.landing_armed = true;
    } else if (t && *t >= *f.landing_rearm_after && agl && *agl >= kLandingArmAglFt) {
        f.landing_armed = true;
        f.landing_rearm_after.reset();
    }
    // Only the change from air to ground counts, and only while armed. Disarming at once keeps a
    // bounce or the roll-out from counting as a second landing.
    if (f.landing_armed && !f.prev_on_ground && on_ground) {
        ++f.derived_landings;
        f.landing_armed = false;
        f.landing_rearm_after = t.value_or(0.0) + kLandingRearmDelaySec;
        f.landing_line = line;
        f.landing_time = t;
        f.landing_lat = lat;
        f.landing_lon = lon;
    }
    // Must come after the landing test, which needs the state of the sample before this one.
    f.prev_on_ground = on_ground;

    const Json* airport = value_of(sample.nearest_airport);
    if (safe_bool(value_of(sample.ground_on_ground)) && airport && airport->is_string() &&
        f.destinations_armed_at(t) && !safe_bool(value_of(sample.recording_paused))) {
        f.ground_airport = airport->get<std::string>();
        const Json* name = value_of(sample.airport_name);
        // Filled even when there is no name, with an empty string, because finish_unfinished_track
        // reads the name without a check whenever ground_airport is set.
        f.ground_airport_name =
            name && name->is_string() ? name->get<std::string>() : std::string();
        f.ground_airport_line = line;
    }
}

// Replaces the place and time of any earlier landing, also one derived from samples, so whichever
// stands later in the file wins. An event without coordinates clears them, and no airport is then
// looked up for it.
void add_landing_event(Figures& f, const nimbulon::suite::TrackEventReading& event,
                       std::size_t line) {
    ++f.landing_events;
    f.landing_line = line;
    f.landing_time = read_number(value_of(event.timestamp));
    f.landing_lat = read_number(value_of(event.lat));
    f.landing_lon = read_number(value_of(event.lon));
}

// Writes the finished file beside the old one and puts it in its place.
class Rewrite {
  public:
    explicit Rewrite(const fs::path& path)
        : target_(nimbulon::rewrite_target(path)), temp_(nimbulon::temp_path_beside(target_)) {
        // O_EXCL makes the open fail if the name is already there, so another file's content is
        // never overwritten.
        out_.fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out_.fd < 0)
            fail();
        // The new file takes over the old one's permissions. The mask drops the file type bits: a
        // mode of 0100664 gives 0664. Unlike the mode passed to open, fchmod is not cut by the
        // umask.
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0)
            ::fchmod(out_.fd, st.st_mode & 07777);
    }
    // Any exception before the rename ends here: the temporary file goes and the old track file
    // stays as it was.
    ~Rewrite() {
        if (!done_)
            ::unlink(temp_.c_str());
    }
    void line(std::string_view text) {
        buffer_.append(text);
        buffer_.push_back('\n');
        // Writing out at 1 MiB (1,048,576 bytes) keeps memory bounded however long the track is.
        if (buffer_.size() >= (1u << 20))
            flush();
    }
    // The order matters: the content is synced before the rename gives it the track file's name,
    // so a crash in between does not leave that name on a file whose data never reached the disk.
    void commit() {
        flush();
        // The descriptor is set to -1 before close runs, so the destructor of out_ does not close
        // the same number again, even when close reports an error.
        if (::fsync(out_.fd) != 0 || ::close(std::exchange(out_.fd, -1)) != 0)
            fail();
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            fail();
        done_ = true;
        // Syncing the folder makes the rename itself last through a power cut. The new file is
        // already in place, so a failure here is not reported. An empty parent path means the
        // current directory.
        Fd dir{::open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dir.fd >= 0)
            ::fsync(dir.fd);
    }

  private:
    void flush() {
        std::string_view data = buffer_;
        // write may take only part of the data; the rest is sent in the next round.
        while (!data.empty()) {
            const ssize_t n = ::write(out_.fd, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail();
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
    }
    // Reads errno, so it has to be called directly after the system call that failed.
    [[noreturn]] void fail() { throw std::runtime_error(std::strerror(errno)); }

    // Declared before temp_, whose initialiser uses it; members are initialised in the order of
    // declaration.
    fs::path target_;
    fs::path temp_;
    Fd out_;
    std::string buffer_;
    bool done_ = false;
};

}  // namespace

bool track_needs_finishing(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    const std::string head = read_at(f.fd, 0, kEdgeBytes);
    const std::size_t first_end = head.find('\n');
    // A file that does not begin with our header is reported as needing nothing, so it is never
    // rewritten.
    if (first_end == std::string::npos ||
        !is_header(parse_line(std::string_view(head).substr(0, first_end))))
        return false;
    const std::size_t second_end = head.find('\n', first_end + 1);
    if (second_end != std::string::npos) {
        const auto second =
            parse_line(std::string_view(head).substr(first_end + 1, second_end - first_end - 1));
        if (kind_of(second) == TrackRecordKind::kSummary &&
            !safe_bool(value_of(nimbulon::suite::read_track_summary(*second).final)))
            return true;  // a footer over a summary that never turned final
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // For a file of 200,000 bytes this reads 65,536 bytes from offset 134,464; a smaller file is
    // read whole.
    const std::size_t tail_length = std::min(size, kEdgeBytes);
    std::string tail = read_at(f.fd, static_cast<off_t>(size - tail_length), tail_length);
    // Without this the search below would find the line break that ends the last line instead of
    // the one before it.
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
        tail.pop_back();
    const std::size_t last_start = tail.rfind('\n');
    if (last_start == std::string::npos && tail_length < size)
        return true;  // a last line that long is no footer
    // When the header is the only line, the whole tail is that line; it is no footer, so the file
    // counts as unfinished.
    const std::string_view last =
        std::string_view(tail).substr(last_start == std::string::npos ? 0 : last_start + 1);
    // A half-written last line does not parse and so has no kind, which also makes the file
    // unfinished.
    return kind_of(parse_line(last)) != TrackRecordKind::kFooter;
}

bool finish_unfinished_track(const fs::path& path, const nimbulon::Clock& clock,
                             const AirportLookup* airports) {
    if (!track_needs_finishing(path))
        return false;

    // First pass: the figures, the summary as it stands, where the lines go.
    Figures figures;
    std::optional<Json> header;
    std::optional<Json> before;
    std::optional<std::size_t> summary_at;
    std::set<std::size_t> footers;
    std::size_t lines = 0;
    bool last_parses = true;
    {
        nimbulon::LineReader reader(path);
        if (!reader.is_open())
            throw std::runtime_error("cannot be read");
        std::string raw;
        while (reader.next(raw)) {
            // Blank lines get no number here or in the second pass. summary_at, footers, cut and
            // the lines held in Figures all depend on the two counts agreeing.
            if (nimbulon::trim(raw).empty())
                continue;
            const std::size_t line = lines++;
            auto value = parse_line(raw);
            // Overwritten for each line, so after the loop it speaks of the last non-blank one.
            last_parses = value.has_value();
            const auto kind = kind_of(value);
            if (line == 0) {
                if (kind != TrackRecordKind::kHeader)
                    return false;
                header = std::move(value);
                continue;
            }
            if (kind == TrackRecordKind::kSummary) {
                if (!summary_at) {
                    summary_at = line;
                    before = std::move(value);
                }
            } else if (kind == TrackRecordKind::kSample) {
                add_sample(figures, *value, line);
            } else if (kind == TrackRecordKind::kEvent) {
                const auto event = nimbulon::suite::read_track_event(*value);
                if (event.event.value_or(Json()) == "landing")
                    add_landing_event(figures, event, line);
            } else if (kind == TrackRecordKind::kFooter) {
                footers.insert(line);
            }
        }
        // The loop ends on a read error just as at the end of the file; without this test a partly
        // read track would be finished as if it were whole.
        if (reader.read_error())
            throw std::runtime_error("cannot be read");
    }
    if (!header)
        return false;
    // A line a kill cut in half is the last one; it cannot be kept.
    constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);
    // With 10 lines and an unreadable last one this is 9. An unreadable line further up is kept as
    // it stands.
    const std::size_t cut = !last_parses && lines > 1 ? lines - 1 : kNoLine;

    const nimbulon::suite::TrackSummaryReading summary_before =
        before ? nimbulon::suite::read_track_summary(*before)
               : nimbulon::suite::TrackSummaryReading{};
    const double wall = clock.wall_time();
    nimbulon::suite::TrackValue simulator = summary_before.simulator;
    if (!simulator || !simulator->is_string())
        simulator = nimbulon::suite::read_track_header(*header).simulator;
    // The sources count the same landings, so the largest is taken and they are not added up: 2 in
    // the samples, 1 event, 2 derived and 0 in the old summary give 2.
    const std::int64_t landings =
        std::max({figures.landings_in_samples, figures.landing_events, figures.derived_landings,
                  nimbulon::trunc_to_int_or(
                      read_number(value_of(summary_before.landings)).value_or(0.0), 0)});

    // The destination as the recording would have taken it: the latest
    // airport a ground sample named, unless a landing came after it, whose
    // own airport is then looked up; else what the summary already said.
    Json destination = text_or_null(summary_before.destination);
    Json destination_name = text_or_null(summary_before.destination_name);
    if (figures.ground_airport) {
        destination = *figures.ground_airport;
        destination_name = *figures.ground_airport_name;
    }
    const bool landing_after_ground =
        figures.landing_line &&
        (!figures.ground_airport || *figures.landing_line > figures.ground_airport_line);
    if (landing_after_ground && airports && figures.landing_lat && figures.landing_lon &&
        figures.destinations_armed_at(figures.landing_time)) {
        if (auto found = airports->nearest_airport(*figures.landing_lat, *figures.landing_lon,
                                                   TrackLogger::kAirportRadiusNm)) {
            destination = found->nearest_airport;
            destination_name = found->airport_name ? Json(*found->airport_name) : Json();
        }
    }
    double elapsed = 0.0;
    // Stays 0 without timed samples, and does not go below 0 when the last time lies before the
    // first.
    if (figures.first_time && figures.last_time)
        elapsed = std::max(0.0, *figures.last_time - *figures.first_time);

    nimbulon::suite::TrackSummary summary;
    summary.final = true;
    summary.simulator = text_or_null(simulator);
    summary.start = summary_before.start.value_or(Json("Air"));
    summary.start_name = summary_before.start_name.value_or(Json("Air"));
    summary.destination = destination;
    summary.destination_name = destination_name;
    summary.distance_nm = figures.distance_nm;
    summary.time_seconds = figures.flight_time_seconds;
    summary.elapsed_seconds = elapsed;
    summary.max_altitude_ft = figures.max_altitude_ft;
    summary.landings = landings;
    // Rating and edited cannot be worked out from the samples, so they are carried over when the
    // old summary had them.
    summary.rating = summary_before.rating.value_or(Json(0));
    summary.edited = summary_before.edited.value_or(Json(false));
    summary.recovered = true;
    const Json s = summary_json(summary, wall);
    const std::string summary_line = nimbulon::dump_json(s);
    // Built from the same simulator, landings and time as the summary, so the two agree.
    const Json footer = footer_json(s.at("simulator"), figures.samples, landings, wall);

    // Second pass: every kept line copied as its text, the summary in its
    // place (after the header when there was none), the footer last.
    Rewrite out(path);
    nimbulon::LineReader reader(path);
    if (!reader.is_open())
        throw std::runtime_error("cannot be read");
    std::string raw;
    std::size_t line = 0;
    // Stops at the count of the first pass, so lines added since then, which the figures do not
    // cover, are not copied.
    while (reader.next(raw) && line < lines) {
        const std::string text = nimbulon::trim(nimbulon::repair_utf8(raw));
        if (text.empty())
            continue;
        const std::size_t at = line++;
        // Dropped lines have already taken their number, so those after them still match the first
        // pass.
        if (at == cut || footers.contains(at))
            continue;
        out.line(summary_at == at ? std::string_view(summary_line) : std::string_view(text));
        // Puts the summary on the second line, where track_needs_finishing looks for it.
        if (at == 0 && !summary_at)
            out.line(summary_line);
    }
    // Fewer lines than before means the figures no longer fit the file; throwing before commit
    // leaves it untouched.
    if (reader.read_error() || line != lines)
        throw std::runtime_error("changed while it was read");
    out.line(nimbulon::dump_json(footer));
    out.commit();
    return true;
}

// A folder that cannot be opened gives an empty list rather than an exception. Directory order is
// unspecified, so the result is sorted.
std::vector<fs::path> list_track_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = nimbulon::path_text(it->path().filename());
        std::error_code file_ec;
        if (!name.starts_with('.') && name.ends_with(kTrackFileExtension) &&
            it->is_regular_file(file_ec))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<fs::path> restore_cut_track_files(const fs::path& folder) {
    std::vector<fs::path> restored;
    std::error_code ec;
    // Gathered first and renamed afterwards, so the folder does not change while it is being
    // walked.
    std::vector<std::pair<fs::path, fs::path>> candidates;  // temp, target
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code file_ec;
        // is_regular_file follows symbolic links, so links need their own test.
        if (!it->is_regular_file(file_ec) || it->is_symlink(file_ec))
            continue;
        const auto target = nimbulon::abandoned_temp_target(it->path());
        if (target && nimbulon::path_text(target->filename()).ends_with(kTrackFileExtension))
            candidates.emplace_back(it->path(), *target);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [temp, target] : candidates) {
        std::error_code exists_ec;
        // Tested anew for each candidate: once one copy has been put back, a second copy for the
        // same track file finds it whole and is passed over.
        const bool target_whole = fs::exists(target, exists_ec) && is_header(first_line(target));
        if (target_whole || !is_header(first_line(temp)))
            continue;  // the track file is whole: the copy is stale
        if (::rename(temp.c_str(), target.c_str()) == 0) {
            restored.push_back(target);
            nimbulon::console_line(
                fmt::format("[TRACKER] Put back the track file {} from its temporary copy",
                            nimbulon::path_text(target.filename())));
        }
    }
    return restored;
}

std::vector<fs::path> recover_unfinished_tracks(const std::vector<fs::path>& files,
                                                const nimbulon::Clock& clock,
                                                const AirportLookup* airports,
                                                std::stop_token stop) {
    std::vector<fs::path> finished;
    // A stop request is looked at between files only; a rewrite that has begun runs to its end.
    // The try block is inside the loop, so one bad file does not keep the others from being
    // finished.
    for (const fs::path& path : files) {
        if (stop.stop_requested())
            break;
        try {
            if (finish_unfinished_track(path, clock, airports)) {
                finished.push_back(path);
                nimbulon::console_line(fmt::format("[TRACKER] Finished the interrupted flight {}",
                                                   nimbulon::path_text(path.filename())));
            }
        } catch (const std::exception& e) {
            nimbulon::console_line(
                fmt::format("[TRACKER] Could not finish the interrupted flight {}: {}",
                            nimbulon::path_text(path.filename()), e.what()));
        }
    }
    return finished;
}

std::vector<fs::path> recover_unfinished_tracks(const fs::path& folder,
                                                const nimbulon::Clock& clock,
                                                const AirportLookup* airports) {
    return recover_unfinished_tracks(list_track_files(folder), clock, airports);
}

}  // namespace sentaro
