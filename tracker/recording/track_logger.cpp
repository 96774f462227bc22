/*
 * Writes a flight as a file of JSON lines: a header, a summary, then events and samples as they
 * come, and a footer at the end. log() drives it, creating the file on first need and passing new
 * lines to append(). A landing or the end of the flight changes the first two lines, which is done
 * by building a new file and renaming it over the old one. For a large file that runs on the
 * rewriter_ thread, which shares the descriptor and the two byte counters with append() under
 * io_mutex_. A file that cannot be finished is kept in a list that finish_left_files() works
 * through.
 */
#include "tracker/recording/track_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/console.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/folders.h"
#include "tracker/base/constants.h"
#include "tracker/input/frames.h"
#include "tracker/recording/track_recovery.h"

namespace sentaro {

namespace fs = std::filesystem;

namespace {

// Bounds the search for a free name: the plain name first, then the suffixes _2 to _1000.
constexpr int kMaxNameAttempts = 1000;

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// An empty name counts as undefined, so "${}" or a "$" before a character that cannot be in a name
// stays in the text as written.
std::optional<std::string> env_value(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    return nimbulon::env_var(name.c_str());
}

// Environment references the way the flights folder has always been read:
// text in single quotes is copied as it stands (quotes included), "%%" and
// "$$" stand for one "%" and "$", and an undefined %NAME% or ${NAME} stays
// as written, both of its delimiters used up (so "%A%B%" with A undefined
// stays whole even when B is defined). A delimiter without its closing one
// leaves the rest of the text unchanged.
std::string expand_vars(const std::string& text) {
    if (text.find_first_of("%$") == std::string::npos)
        return text;
    std::string out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    // A delimited reference: `open` characters, the name, then `close`.
    // False when the closing delimiter is missing (the rest is then copied).
    auto delimited = [&](std::size_t open, char close, const char* before) {
        const std::size_t end = text.find(close, i + open);
        if (end == std::string::npos) {
            out.append(text, i, std::string::npos);
            return false;
        }
        const std::string name = text.substr(i + open, end - i - open);
        out += env_value(name).value_or(before + name + close);
        i = end + 1;
        return true;
    };
    while (i < n) {
        const char c = text[i];
        // The '\0' stands for the end of the text, so a last "%" or "$" matches none of the
        // two-character forms and falls through to the single ones.
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            const std::size_t stop = close == std::string::npos ? n : close + 1;
            out.append(text, i, stop - i);
            i = stop;
        } else if ((c == '%' && next == '%') || (c == '$' && next == '$')) {
            out.push_back(c);
            i += 2;
        } else if (c == '%') {
            if (!delimited(1, '%', "%"))
                break;
        } else if (c == '$' && next == '{') {
            if (!delimited(2, '}', "${"))
                break;
        } else if (c == '$') {
            std::size_t end = i + 1;
            while (end < n && is_name_char(text[end]))
                ++end;
            const std::string name = text.substr(i + 1, end - i - 1);
            out += env_value(name).value_or("$" + name);
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// One write() may take only part of the data, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. On failure some bytes may already be in the file; undoing
// that is the caller's work, and errno still holds the reason.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Has to be read before another system call can change errno, which is why callers with cleanup to
// do store the text first.
std::string errno_text() {
    return std::strerror(errno);
}

Json opt_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json();
}
Json opt_number(const std::optional<double>& v) {
    return v ? Json(*v) : Json();
}

const Json* msl_altitude(const Json& frame) {
    return frame_value(frame, {"altitude_msl_ft", "alt_ft", "altitude_ft"});
}

}  // namespace

fs::path expand_flights_folder(const std::string& setting) {
    std::string text = expand_vars(setting);
    // The home folder is put in after the variables are expanded, so a variable holding
    // "~/flights" works too. substr(1) keeps the separator, and a form such as "~name" is left
    // alone.
    if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
        text = nimbulon::path_text(nimbulon::platform::home_dir()) + text.substr(1);
    }
    // An empty setting, or one whose variables expand to nothing, means the current folder.
    if (text.empty())
        return fs::current_path();
    return nimbulon::path_from_text(text);
}

std::string time_local_seconds(double wall) {
    return nimbulon::iso_local_seconds(wall);
}

std::string time_utc_seconds(double wall) {
    const auto c = nimbulon::utc_civil_time(wall);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", c.year, c.month, c.day, c.hour,
                       c.minute, c.second);
}

// Integer division cuts the microseconds: 999999 becomes 999, so the three digits cannot run over
// into the next second.
std::string time_local_millis(double wall) {
    const auto c = nimbulon::local_civil_time(wall);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", c.year, c.month, c.day,
                       c.hour, c.minute, c.second, c.microsecond / 1000);
}

std::string time_utc_millis(double wall) {
    return nimbulon::iso_utc_millis(wall);
}

// The settings are kept by address, so they must outlive the logger. The flights folder is read
// from them when a file is created, so a changed folder applies from the next file on.
TrackLogger::TrackLogger(const TrackerSettings& settings, const AirportLookup& airports,
                         const nimbulon::Clock& clock)
    : settings_(&settings), airports_(airports), clock_(clock) {}

// Destroying a std::thread that is still joinable ends the program, and the thread works on this
// object's members, so it is joined first. No final summary or footer is written here; that is
// close()'s part.
TrackLogger::~TrackLogger() {
    if (rewriter_.joinable())
        rewriter_.join();
    close_fd();
}

// Joins first, because the rewriter thread may still change the byte counters, the descriptor and
// background_summary_, which are cleared below. left_unfinished_ and the time of the last
// finishing attempt are kept on purpose: they concern earlier files, not the one being dropped.
void TrackLogger::reset() {
    if (rewriter_.joinable())
        rewriter_.join();
    background_summary_.reset();
    close_fd();
    path_.reset();
    written_bytes_ = 0;
    head_bytes_ = 0;
    failure_reported_ = false;
    last_log_time_.reset();
    sample_count_ = 0;
    rating_ = 0;
    edited_ = false;
    simulator_.reset();
    start_airport_.reset();
    start_airport_name_.reset();
    destination_airport_.reset();
    destination_airport_name_.reset();
    pending_start_airport_.reset();
    pending_start_airport_name_.reset();
    last_preflight_lookup_time_.reset();
    first_airborne_time_.reset();
    destination_detection_armed_ = false;
    distance_nm_ = 0.0;
    max_altitude_ft_.reset();
    first_sample_time_.reset();
    last_sample_time_.reset();
    flight_time_seconds_ = 0.0;
    prev_lat_.reset();
    prev_lon_.reset();
    landings_count_ = 0;
}

// The value -1 marks the descriptor as closed; reopen() relies on it to tell whether there is
// anything to open.
void TrackLogger::close_fd() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TrackLogger::report_failure(const std::string& what) {
    // One line per failure episode; the next success ends the episode.
    if (failure_reported_)
        return;
    failure_reported_ = true;
    nimbulon::console_line("[TRACKER] " + what);
}

void TrackLogger::set_destination(std::string ident, std::optional<std::string> name) {
    destination_airport_ = std::move(ident);
    destination_airport_name_ = std::move(name);
}

// Remembers where the aircraft stands before a file exists, so that the recording can name its
// start airport even if its first Frame comes later or elsewhere. Once path_ is set the start is
// fixed and nothing more is looked up.
void TrackLogger::observe_preflight_frame(const Json& frame) {
    if (path_)
        return;
    const double now = clock_.steady_time();
    if (last_preflight_lookup_time_ &&
        now - *last_preflight_lookup_time_ < kPreflightLookupSpacingSec) {
        return;
    }
    if (!safe_bool(frame_value(frame, "on_ground"), false))
        return;
    const Json* lat = frame_value(frame, "lat");
    const Json* lon = frame_value(frame, "lon");
    if (lat == nullptr || lon == nullptr)
        return;
    // The time is noted only when a lookup is really made, so Frames in the air or without a
    // position do not use up the spacing. A lookup that finds nothing leaves the earlier airport
    // in place.
    last_preflight_lookup_time_ = now;
    if (auto found = airports_.nearest_airport(lat, lon, kAirportRadiusNm)) {
        pending_start_airport_ = found->nearest_airport;
        pending_start_airport_name_ = found->airport_name;
    }
}

// Returns at once when the file exists, so callers may ask before each write. The simulator and
// the start airport are settled on the first attempt and kept if the creation fails and a later
// Frame tries again.
bool TrackLogger::ensure_file(const std::string& simulator) {
    if (path_)
        return true;
    if (!simulator_) {
        const bool valid = std::find(VALID_SIMULATORS.begin(), VALID_SIMULATORS.end(), simulator) !=
                           VALID_SIMULATORS.end();
        simulator_ = valid ? simulator : std::string("Unknown");
    }
    if (!start_airport_) {
        if (pending_start_airport_) {
            start_airport_ = pending_start_airport_;
            start_airport_name_ = pending_start_airport_name_;
        } else {
            // No airport was seen on the ground beforehand, so the flight counts as started in the
            // air.
            start_airport_ = "Air";
            start_airport_name_ = "Air";
        }
    }

    fs::path folder;
    try {
        folder = expand_flights_folder(settings_->flights_folder);
        fs::create_directories(folder);
    } catch (const std::exception& e) {
        report_failure(fmt::format("Could not create the flights folder {}: {}",
                                   nimbulon::path_text(folder), e.what()));
        return false;
    }

    const double wall = clock_.wall_time();
    const std::string stem = "flight_" + nimbulon::format_local_time(wall, "%Y%m%d_%H%M%S");
    // Two recordings started in the same second each get a file of their own.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string suffix = attempt == 1 ? std::string() : fmt::format("_{}", attempt);
        const fs::path candidate = folder / (stem + suffix + std::string(kTrackFileExtension));
        // O_EXCL makes the check for a free name and the creation one step, so an existing track
        // cannot be opened by mistake. Only EEXIST moves on to the next suffix; another error,
        // such as a missing permission, would hit the other names as well and ends the search.
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            report_failure(fmt::format("Could not create track file {}: {}",
                                       nimbulon::path_text(candidate), errno_text()));
            return false;
        }
        fd_ = fd;
        path_ = candidate;
        break;
    }
    if (!path_) {
        report_failure(fmt::format("Could not create a track file in {}: every name is taken",
                                   nimbulon::path_text(folder)));
        return false;
    }
    // Both lines go out in one append, and head_bytes_ is set only when they were written. It
    // marks where the header and summary end, which lets a later rewrite replace just those bytes.
    // The file counts as created even if this write fails, since its name is already taken.
    const std::string lines = nimbulon::dump_json(header_record(wall)) + "\n" +
                              nimbulon::dump_json(summary_record(false)) + "\n";
    written_bytes_ = 0;
    if (append(lines))
        head_bytes_ = lines.size();
    return true;
}

// Opens without O_CREAT, so a track that was deleted or moved meanwhile is not started anew
// without its header. On failure errno is left for the caller's message.
bool TrackLogger::reopen() {
    if (fd_ >= 0)
        return true;
    if (!path_)
        return false;
    fd_ = ::open(path_->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd_ >= 0;
}

// Needs path_ to be set. The lock covers the file work and the counters, so lines cannot go into
// the old file while the rewriter thread is putting the new one in place. The failure text is
// carried out of the block and reported after the lock is released.
bool TrackLogger::append(const std::string& lines) {
    std::string failure;
    {
        const std::lock_guard lock(io_mutex_);
        if (!reopen()) {
            failure = fmt::format("Could not open track file {}: {}", nimbulon::path_text(*path_),
                                  errno_text());
        } else {
            struct stat before {};
            // The size before the write is what the file is cut back to if the write fails
            // part-way.
            const bool size_known = ::fstat(fd_, &before) == 0;
            if (!write_all(fd_, lines)) {
                // Taken before ftruncate, which may set errno itself.
                const std::string error = errno_text();
                // A full disk may take part of a line: cut it off again, so the
                // next line, once there is room, starts on a line of its own.
                if (size_known) {
                    [[maybe_unused]] const int ignored = ::ftruncate(fd_, before.st_size);
                }
                head_bytes_ = 0;  // what the file holds is no longer known
                failure = fmt::format("Could not write track file {}: {}",
                                      nimbulon::path_text(*path_), error);
            } else {
                written_bytes_ += static_cast<std::int64_t>(lines.size());
            }
        }
    }
    if (!failure.empty()) {
        report_failure(failure);
        return false;
    }
    // This success ends the failure episode, so the next failure is printed again.
    failure_reported_ = false;
    return true;
}

Json TrackLogger::header_record(double wall) const {
    nimbulon::suite::TrackHeader h;
    h.app = APP_NAME;
    h.app_version = APP_VERSION;
    h.simulator = opt_text(simulator_);
    h.created_local = time_local_seconds(wall);
    h.created_utc = time_utc_seconds(wall);
    h.rating = rating_;
    h.edited = edited_;
    return nimbulon::suite::write_track_header(h);
}

// Fills in what follows from the other values: the label from the seconds, and both update stamps
// from one wall time, so they name the same moment.
Json summary_json(nimbulon::suite::TrackSummary t, double wall) {
    t.time_label = FlightState::format_time(t.time_seconds);
    t.updated_local = time_local_seconds(wall);
    t.updated_utc = time_utc_seconds(wall);
    return nimbulon::suite::write_track_summary(t);
}

Json footer_json(const Json& simulator, std::int64_t samples, std::int64_t landings, double wall) {
    nimbulon::suite::TrackFooter f;
    f.simulator = simulator;
    f.closed_local = time_local_seconds(wall);
    f.closed_utc = time_utc_seconds(wall);
    f.samples = samples;
    f.landings = landings;
    return nimbulon::suite::write_track_footer(f);
}

// The start always has a text, "Air" when nothing better is known, while an unknown destination
// stays null. The elapsed time runs from the first to the last sample and so includes ground time,
// unlike time_seconds; the max() keeps it at 0 when the Frame times run backwards.
Json TrackLogger::summary_record(bool final) const {
    auto or_air = [](const std::optional<std::string>& v) {
        return v && !v->empty() ? *v : std::string("Air");
    };
    nimbulon::suite::TrackSummary t;
    t.final = final;
    t.simulator = opt_text(simulator_);
    t.start = or_air(start_airport_);
    t.start_name = or_air(start_airport_name_);
    t.destination = opt_text(destination_airport_);
    t.destination_name = opt_text(destination_airport_name_);
    t.distance_nm = distance_nm_;
    t.time_seconds = flight_time_seconds_;
    if (first_sample_time_ && last_sample_time_) {
        t.elapsed_seconds = std::max(0.0, *last_sample_time_ - *first_sample_time_);
    }
    t.max_altitude_ft = max_altitude_ft_;
    t.landings = landings_count_;
    t.rating = rating_;
    t.edited = edited_;
    return summary_json(t, clock_.wall_time());
}

Json TrackLogger::footer_record() const {
    return footer_json(opt_text(simulator_), sample_count_, landings_count_, clock_.wall_time());
}

void TrackLogger::log(const Json& frame, const FlightRecord& flight, const std::string& simulator) {
    try {
        // The thread sets this flag as its last act, so joining here hardly waits. It is also
        // where a background rewrite that failed gets made up for, before this Frame adds
        // anything.
        if (rewrite_done_.load())
            wait_for_rewrite();
        const bool final = flight.stopped_now;
        // Events are written before the checks below, so a pause or a landing reaches the file
        // even when this Frame yields no sample.
        if (!flight.events.empty() && ensure_file(simulator))
            write_events(frame, flight);

        if (!final && !flight.recording_active)
            return;
        if (!final && flight.recording_paused)
            return;
        // The steady clock spaces the samples, so a change of the system time neither stops them
        // nor brings a burst. The last Frame of a flight skips this check and the pause check, so
        // the flight ends with a sample.
        const double now = clock_.steady_time();
        if (!final && last_log_time_ && now - *last_log_time_ < kSampleIntervalSec)
            return;

        if (ensure_file(simulator)) {
            // Noted only when a file is there: if creating it fails, the next Frame tries again
            // without waiting for the interval.
            last_log_time_ = now;
            write_sample(frame, flight, final);
        }
        if (final) {
            rewrite_file_meta(true);
            close();
        }
    } catch (const std::exception& e) {
        // A failing file must not stop the rest of the Frame's work.
        report_failure(std::string("Track file error: ") + e.what());
    }
}

// Collects the lines of one Frame and writes them together, all with the same wall time. A Frame
// with "resume" and "landing" first appends the resume line, then raises the count and rewrites
// the summary, and only then adds the landing line with the new count.
void TrackLogger::write_events(const Json& frame, const FlightRecord& flight) {
    const double wall = clock_.wall_time();
    const Json timestamp = safe_number(frame_value(frame, "timestamp"), wall);
    const std::string local = time_local_millis(wall);
    const std::string utc = time_utc_millis(wall);
    std::string lines;
    for (const std::string& event : flight.events) {
        // Only the state machine needs this event; the track does not show it.
        if (event == "landing_rearmed")
            continue;
        if (event == "landing") {
            // Line 2 shows the new count before the landing's own line.
            if (!lines.empty()) {
                append(lines);
                lines.clear();
            }
            ++landings_count_;
            rewrite_file_meta(false);
        }
        nimbulon::suite::TrackEvent e;
        e.event = event;
        e.simulator = opt_text(simulator_);
        e.timestamp = timestamp;
        e.time_local = local;
        e.time_utc = utc;
        e.position.lat = frame_copy(frame, "lat");
        e.position.lon = frame_copy(frame, "lon");
        e.position.alt_msl_ft = frame_copy(frame, {"altitude_msl_ft", "alt_ft", "altitude_ft"});
        e.position.alt_agl_ft = frame_copy(frame, {"altitude_agl_ft", "agl_ft"});
        e.motion.groundspeed_kt = frame_copy(frame, {"groundspeed_kt", "groundspeed"});
        e.motion.vertical_speed_fpm = frame_copy(frame, "vertical_speed_fpm");
        e.motion.heading_true_deg = frame_copy(frame, "heading");
        e.aircraft.on_ground = frame_copy(frame, "on_ground");
        e.aircraft.engine_running = frame_copy(frame, "engine_running");
        e.landings = landings_count_;
        lines += nimbulon::dump_json(nimbulon::suite::write_track_event(e));
        lines += '\n';
    }
    if (!lines.empty())
        append(lines);
}

// The order matters. The count goes up first because the record carries it as its number; the
// sample time comes before the destination because it may arm it; distance and altitude are taken
// in before the record is written, so a summary made afterwards includes this sample.
void TrackLogger::write_sample(const Json& frame, const FlightRecord& flight, bool final) {
    ++sample_count_;
    const double wall = clock_.wall_time();
    const double sample_time = safe_float(frame_value(frame, "timestamp"), wall);
    const bool on_ground = safe_bool(frame_value(frame, "on_ground"), false);
    std::optional<AirportResult> airport;
    // The database is asked only on the ground; in the air the airport stays empty.
    if (on_ground)
        airport = airports_.nearest_airport(frame_value(frame, "lat"), frame_value(frame, "lon"),
                                            kAirportRadiusNm);
    note_sample_time(sample_time, flight);
    take_destination(frame, flight, on_ground, airport);
    add_distance(frame);
    const std::optional<double> msl = read_number(msl_altitude(frame));
    note_altitude(msl);
    flight_time_seconds_ = flight.flight_time_seconds;
    append_sample(sample_record(frame, flight, final, airport, msl, wall));
}

// The first and last sample times, and when destinations may be taken: a
// while after the flight first left the ground.
void TrackLogger::note_sample_time(double sample_time, const FlightRecord& flight) {
    if (!first_sample_time_)
        first_sample_time_ = sample_time;
    last_sample_time_ = sample_time;

    if (flight.airborne && !first_airborne_time_)
        first_airborne_time_ = sample_time;
    // Once armed, detection stays armed for the whole flight. The delay keeps a return to the
    // ground shortly after takeoff from making the departure airport the destination.
    if (first_airborne_time_ &&
        sample_time >= *first_airborne_time_ + DESTINATION_ARM_DELAY_SECONDS) {
        destination_detection_armed_ = true;
    }
}

// The airport the aircraft stands at becomes the destination once armed.
void TrackLogger::take_destination(const Json& frame, const FlightRecord& flight, bool on_ground,
                                   const std::optional<AirportResult>& airport) {
    // Every matching sample overwrites the destination, including one given through
    // set_destination(), so after several landings the last airport stands. A stop with no airport
    // nearby leaves the earlier one in place.
    if (on_ground && airport && destination_detection_armed_ &&
        !safe_bool(frame_value(frame, "suppress_destination_detection"), false) &&
        !flight.recording_paused) {
        destination_airport_ = airport->nearest_airport;
        destination_airport_name_ = airport->airport_name;
    }
}

// A step longer than the largest one is a jump, not flown distance.
void TrackLogger::add_distance(const Json& frame) {
    const auto lat_n = read_number(frame_value(frame, "lat"));
    const auto lon_n = read_number(frame_value(frame, "lon"));
    if (prev_lat_ && prev_lon_ && lat_n && lon_n) {
        const double step = haversine_nm(*prev_lat_, *prev_lon_, *lat_n, *lon_n);
        if (step >= 0.0 && step <= kLargestDistanceStepNm)
            distance_nm_ += step;
    }
    // The new position is kept even when the step was refused as a jump, so counting goes on from
    // the new place. A Frame without a readable position changes nothing, and the next readable
    // one is measured across the gap.
    if (lat_n && lon_n) {
        prev_lat_ = lat_n;
        prev_lon_ = lon_n;
    }
}

// Starts empty and not at 0, so a flight entirely below sea level, say at -200 and then -150 ft,
// gets -150 as its highest altitude.
void TrackLogger::note_altitude(std::optional<double> msl) {
    if (msl && (!max_altitude_ft_ || *msl > *max_altitude_ft_))
        max_altitude_ft_ = msl;
}

// Builds the line without changing the logger. Values are mostly copied from the Frame as they
// came, while the altitude is the number already read, so the sample and the summary's maximum
// agree.
nimbulon::suite::TrackSample TrackLogger::sample_record(const Json& frame,
                                                        const FlightRecord& flight, bool final,
                                                        const std::optional<AirportResult>& airport,
                                                        std::optional<double> msl,
                                                        double wall) const {
    nimbulon::suite::TrackSample s;
    s.sample = sample_count_;
    s.ignore = false;
    s.simulator = opt_text(simulator_);
    s.timestamp = safe_number(frame_value(frame, "timestamp"), wall);
    s.time_local = time_local_millis(wall);
    s.time_utc = time_utc_millis(wall);

    s.position.lat = frame_copy(frame, "lat");
    s.position.lon = frame_copy(frame, "lon");
    s.position.alt_msl_ft = opt_number(msl);
    s.position.alt_agl_ft = frame_copy(frame, {"altitude_agl_ft", "agl_ft"});
    s.position.terrain_ft = frame_copy(frame, "terrain_ft");

    s.motion.groundspeed_kt = frame_copy(frame, {"groundspeed_kt", "groundspeed"});
    s.motion.ias_kt = frame_copy(frame, "ias_kt");
    s.motion.tas_kt = frame_copy(frame, "tas_kt");
    s.motion.vertical_speed_fpm = frame_copy(frame, "vertical_speed_fpm");
    s.motion.heading_true_deg = frame_copy(frame, "heading");
    s.motion.pitch_deg = frame_copy(frame, {"pitch_deg", "pitch"});
    s.motion.bank_deg = frame_copy(frame, {"bank_deg", "bank"});
    s.motion.g_force = frame_copy(frame, "g_force");

    s.aircraft.title = frame_copy(frame, {"aircraft_title", "aircraft"});
    s.aircraft.icao = frame_copy(frame, "aircraft_icao");
    s.aircraft.on_ground = frame_copy(frame, "on_ground");
    s.aircraft.engine_running = frame_copy(frame, "engine_running");
    s.aircraft.paused = frame_copy(frame, "paused");

    // Without an airport the four airport fields keep their defaults.
    if (airport) {
        s.ground.nearest_airport = airport->nearest_airport;
        s.ground.airport_type = airport->airport_type;
        s.ground.airport_distance_nm = airport->airport_distance_nm;
        s.ground.airport_name = opt_text(airport->airport_name);
    }
    s.ground.on_ground = frame_copy(frame, "on_ground");

    s.flight = flight.to_json();
    // The count the logger keeps for this file replaces the one in the flight record, so samples,
    // events and the summary show the same number.
    s.flight["landings"] = landings_count_;
    if (final) {
        s.flight["flight_completed"] = true;
        s.flight["record_closed"] = true;
    }

    s.controls.parking_brake = frame_copy(frame, "parking_brake");
    s.controls.gear_ratio = frame_copy(frame, "gear_ratio");
    s.controls.flap_ratio = frame_copy(frame, "flap_ratio");

    s.environment.wind_direction_deg = frame_copy(frame, "wind_direction_deg");
    s.environment.wind_velocity_kt = frame_copy(frame, "wind_velocity_kt");
    s.environment.ambient_temperature_c = frame_copy(frame, "ambient_temperature_c");
    return s;
}

// A sample the disk did not take is not counted, so the numbers of the
// samples and the footer's count match what the file holds.
void TrackLogger::append_sample(const nimbulon::suite::TrackSample& sample) {
    if (!append(nimbulon::dump_json(nimbulon::suite::write_track_sample(sample)) + "\n"))
        --sample_count_;
}

// Changes only these values and leaves the rest of the header, such as the creation times, as the
// file has it. A "file" entry that is missing or not an object is replaced by an empty one first,
// so the two assignments have somewhere to go.
void TrackLogger::update_header(Json& header) const {
    header["simulator"] = opt_text(simulator_);
    if (!header.contains("file") || !header["file"].is_object())
        header["file"] = Json::object();
    header["file"]["rating"] = rating_;
    header["file"]["edited"] = edited_;
}

namespace {

// Copies `length` bytes from `in` at `from` to the end of `out`, in the kernel
// where it can.
bool copy_range(int in, off_t from, int out, std::int64_t length) {
    // Both loops share `at` and `length`, and both read at an explicit offset, so the position of
    // `in` does not move. If the kernel copies 2 of 5 MB and then gives up, the buffered loop goes
    // on at 2 MB with 3 MB left.
    off_t at = from;
    while (length > 0) {
        const ssize_t n =
            ::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(length), 0);
        if (n > 0) {
            length -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;  // the file is shorter than it was
        break;             // not supported here: copy through a buffer
    }
    std::vector<char> buffer(1 << 20);
    while (length > 0) {
        const ssize_t n = ::pread(in, buffer.data(),
                                  static_cast<std::size_t>(std::min<std::int64_t>(
                                      length, static_cast<std::int64_t>(buffer.size()))),
                                  at);
        if (n < 0 && errno == EINTR)
            continue;
        // Reaching the end too early fails the copy as well: the caller asked for bytes that must
        // be there.
        if (n <= 0)
            return false;
        if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return false;
        at += n;
        length -= n;
    }
    return true;
}

}  // namespace

// Collects what is needed to replace only the first two lines: the open file, their new text, and
// the range to copy unchanged. Each doubt returns nullopt, and the caller then reads the whole
// file instead. It reads the counters without the lock, so no background rewrite may be running;
// rewrite_file_meta() waits for one first.
std::optional<TrackLogger::OwnRewrite> TrackLogger::prepare_own_rewrite(const Json& summary) {
    if (head_bytes_ == 0 || !path_)
        return std::nullopt;
    OwnRewrite job;
    job.path = *path_;
    job.in = ::open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (job.in < 0)
        return std::nullopt;
    struct stat st {};
    // The size has to match what this logger wrote. If something else changed the file,
    // head_bytes_ may no longer point at a line's end.
    if (::fstat(job.in, &st) != 0 || st.st_size != written_bytes_ ||
        static_cast<std::int64_t>(head_bytes_) > written_bytes_)
        return std::nullopt;
    std::string head(head_bytes_, '\0');
    if (::pread(job.in, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return std::nullopt;
    const std::size_t first_end = head.find('\n');
    // The head must be at least two whole lines: its first newline may not be its last byte, and
    // its last byte must be a newline.
    if (first_end == std::string::npos || first_end + 1 >= head.size() || head.back() != '\n')
        return std::nullopt;
    auto header = nimbulon::parse_json(std::string_view(head).substr(0, first_end));
    if (!header ||
        !nimbulon::suite::is_track_record(*header, nimbulon::suite::TrackRecordKind::kHeader))
        return std::nullopt;
    update_header(*header);
    job.new_head = nimbulon::dump_json(*header) + "\n" + nimbulon::dump_json(summary) + "\n";
    // A snapshot: with a head of 900 bytes and 5000 written, bytes 900 to 5000 are copied first,
    // and whatever is appended later is added at the end.
    job.old_head = head_bytes_;
    job.copied_until = written_bytes_;
    return job;
}

// Works in two parts so that recording hardly waits: the long copy runs without the lock, the
// short rest and the rename with it. It runs on the rewriter thread or directly from
// rewrite_file_meta_with(), and takes io_mutex_ itself, so the caller must not hold it. On failure
// the temporary file is removed and the track stays as it was.
bool TrackLogger::finish_own_rewrite(OwnRewrite& job) {
    const fs::path temp = nimbulon::temp_path_beside(job.path);
    const int tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (tfd < 0)
        return false;
    // Closes the temporary file on every way out. It is declared before the lock, so the closing
    // happens after the lock is released.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } temp_closer{tfd};
    // The lines up to the snapshot never change again: copied and synced
    // while the recording goes on.
    const auto old_head = static_cast<std::int64_t>(job.old_head);
    if (!write_all(tfd, job.new_head) ||
        !copy_range(job.in, static_cast<off_t>(old_head), tfd, job.copied_until - old_head) ||
        ::fsync(tfd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // What was appended since is copied and the new file put in place while
    // appending waits; that is a few lines at most.
    const std::lock_guard lock(io_mutex_);
    struct stat st {};
    // job.in still refers to the file being replaced. Its size must equal written_bytes_, which
    // shows that only append() has added to it, before the lines since the snapshot are copied and
    // the new file takes its name.
    const bool done = ::fstat(job.in, &st) == 0 && st.st_size == written_bytes_ &&
                      copy_range(job.in, static_cast<off_t>(job.copied_until), tfd,
                                 written_bytes_ - job.copied_until) &&
                      ::rename(temp.c_str(), job.path.c_str()) == 0;
    if (!done) {
        ::unlink(temp.c_str());
        return false;
    }
    // Only the head changed in length. With an old head of 900, a new one of 950 and 5300 bytes
    // written by now, the file holds 950 + 5300 - 900 = 5350 bytes.
    written_bytes_ = static_cast<std::int64_t>(job.new_head.size()) + written_bytes_ - old_head;
    head_bytes_ = job.new_head.size();
    // After the rename the old descriptor points at a file that no longer has the name, and lines
    // written there would be lost. If opening fails here, the next append() tries again.
    if (fd_ >= 0) {
        // Appends go on in the new file.
        close_fd();
        reopen();
    }
    return true;
}

// Blocks until the background rewrite is over; after that this thread has the counters and the
// descriptor to itself. With no rewrite running it returns at once.
void TrackLogger::wait_for_rewrite() {
    if (rewriter_.joinable())
        rewriter_.join();
    rewrite_done_.store(false);
    if (background_summary_) {
        // It could not finish beside the recording: done here, in full.
        Json summary = std::move(*background_summary_);
        background_summary_.reset();
        rewrite_file_meta_with(summary);
    }
}

// Puts the current header values and a new summary into the file. Waiting first means there is at
// most one rewrite at a time. A result of true may mean that the work has only been started on the
// thread; if it fails there, wait_for_rewrite() does it again.
bool TrackLogger::rewrite_file_meta(bool final) {
    wait_for_rewrite();
    const Json summary = summary_record(final);
    // The measure is the part that has to be copied, without the head. A final rewrite stays on
    // this thread, because the footer may follow only once the final summary is in the file.
    if (!final && path_ &&
        written_bytes_ - static_cast<std::int64_t>(head_bytes_) > kBackgroundRewriteBytes) {
        if (auto job = prepare_own_rewrite(summary)) {
            // The job and the summary belong to the thread, so later samples cannot change what it
            // writes. A failed summary is stored before the flag is set, so whoever sees the flag
            // finds it.
            rewriter_ = std::thread([this, job = std::move(*job), summary]() mutable {
                if (!finish_own_rewrite(job)) {
                    const std::lock_guard lock(io_mutex_);
                    background_summary_ = summary;
                }
                rewrite_done_.store(true);
            });
            return true;
        }
    }
    return rewrite_file_meta_with(summary);
}

namespace {

// A line of a track file: a JSON value or, when it does not parse, its text.
struct TrackLine {
    // When this is empty, `text` is written back as it was read, so a damaged line survives the
    // rewrite.
    std::optional<Json> value;
    std::string text;
};

bool is_kind(const TrackLine& line, nimbulon::suite::TrackRecordKind kind) {
    return line.value && nimbulon::suite::is_track_record(*line.value, kind);
}

// The file's lines that hold anything, each repaired to UTF-8 and trimmed.
std::vector<TrackLine> split_track_lines(const std::string& content) {
    // Blank lines are dropped. A line cut short by a crash does not parse and is kept as text.
    std::vector<TrackLine> lines;
    for (const std::string& raw : nimbulon::split(content, '\n')) {
        std::string text = nimbulon::trim(nimbulon::repair_utf8(raw));
        if (text.empty())
            continue;
        auto parsed = nimbulon::parse_json(text);
        lines.push_back(TrackLine{std::move(parsed), std::move(text)});
    }
    return lines;
}

// Every header updated, the first summary replaced by the new one, or the
// new one put after the first line when the file has none.
template <typename UpdateHeader>
void put_summary(std::vector<TrackLine>& lines, const Json& summary,
                 const UpdateHeader& update_header) {
    using nimbulon::suite::TrackRecordKind;
    bool summary_done = false;
    for (TrackLine& line : lines) {
        if (!line.value)
            continue;
        const auto kind = nimbulon::suite::track_record_kind(*line.value);
        if (kind == TrackRecordKind::kHeader) {
            update_header(*line.value);
        } else if (kind == TrackRecordKind::kSummary && !summary_done) {
            *line.value = summary;
            summary_done = true;
        }
    }
    if (!summary_done) {
        // Position 1 makes the summary the second line, right after the header; an empty file gets
        // it as its only line.
        const auto at = lines.empty() ? lines.begin() : lines.begin() + 1;
        lines.insert(at, TrackLine{summary, {}});
    }
}

// The file's text, and the bytes of its header and summary lines when they
// lead it (else 0).
std::pair<std::string, std::size_t> render_track_lines(const std::vector<TrackLine>& lines) {
    using nimbulon::suite::TrackRecordKind;
    // With a header of 400 bytes and a summary of 500, both counted with their newlines, the head
    // is 900. In any other arrangement it stays 0, and the next rewrite reads the whole file
    // again.
    std::string out;
    std::size_t head = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TrackLine& line = lines[i];
        out += line.value ? nimbulon::dump_json(*line.value) : line.text;
        out += '\n';
        if (i == 1 && is_kind(lines[0], TrackRecordKind::kHeader) &&
            is_kind(line, TrackRecordKind::kSummary))
            head = out.size();
    }
    return {std::move(out), head};
}

}  // namespace

// Tries the short way, which replaces just the first two lines, and otherwise reads, changes and
// writes the whole file. It closes the descriptor without the lock, so it may run only after the
// rewriter thread has been joined. A file that no longer exists gives false without a message.
bool TrackLogger::rewrite_file_meta_with(const Json& summary) {
    if (!path_)
        return false;
    std::error_code ec;
    if (!fs::exists(*path_, ec))
        return false;
    const bool was_open = fd_ >= 0;
    close_fd();

    // However the rewrite ends, appending goes on where it left off.
    struct Reopen {
        TrackLogger& self;
        bool was_open;
        ~Reopen() {
            if (was_open)
                self.reopen();
        }
    } reopen_guard{*this, was_open};

    if (auto job = prepare_own_rewrite(summary); job && finish_own_rewrite(*job))
        return true;
    // The short way did not work out, so the old head is not trusted any more; replace_file() sets
    // it again when it succeeds.
    head_bytes_ = 0;

    const auto content = nimbulon::read_file(*path_);
    if (!content) {
        report_failure("Could not read track file " + nimbulon::path_text(*path_));
        return false;
    }
    std::vector<TrackLine> lines = split_track_lines(*content);
    put_summary(lines, summary, [this](Json& header) { update_header(header); });
    const auto [text, head] = render_track_lines(lines);
    return replace_file(text, head);
}

// A new file renamed over the old one: a failure half-way never loses the track.
bool TrackLogger::replace_file(const std::string& text, std::size_t head) {
    const fs::path temp = nimbulon::temp_path_beside(*path_);
    const int tfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (tfd < 0) {
        report_failure(fmt::format("Could not rewrite track file {}: {}",
                                   nimbulon::path_text(*path_), errno_text()));
        return false;
    }
    // The fsync comes before the rename, so the track's name does not come to point at a file
    // whose contents have not reached the disk.
    const bool written = write_all(tfd, text) && ::fsync(tfd) == 0;
    // Kept now, because the close and unlink that follow may change errno.
    const std::string write_error = written ? std::string() : errno_text();
    ::close(tfd);
    if (!written) {
        ::unlink(temp.c_str());
        report_failure(fmt::format("Could not rewrite track file {}: {}",
                                   nimbulon::path_text(*path_), write_error));
        return false;
    }
    if (::rename(temp.c_str(), path_->c_str()) == 0) {
        // The counters must describe the new file exactly: prepare_own_rewrite() compares them
        // with its size.
        written_bytes_ = static_cast<std::int64_t>(text.size());
        head_bytes_ = head;
        return true;
    }
    return write_over_file(text, head, temp);
}

// The rename failed (on some systems an open file cannot be replaced):
// write over the file itself. The whole copy stays until that is done, so a
// crash half-way leaves it for the start-up recovery to put back.
bool TrackLogger::write_over_file(const std::string& text, std::size_t head, const fs::path& temp) {
    // O_TRUNC empties the track at once, so until the fsync succeeds the temporary file is the one
    // whole copy. It is therefore removed only on success, and on failure the counters stay as
    // they were.
    const int ifd = ::open(path_->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool in_place = ifd >= 0 && write_all(ifd, text) && ::fsync(ifd) == 0;
    if (!in_place) {
        report_failure(fmt::format("Could not rewrite track file {}: {}",
                                   nimbulon::path_text(*path_), errno_text()));
    } else {
        written_bytes_ = static_cast<std::int64_t>(text.size());
        head_bytes_ = head;
        ::unlink(temp.c_str());
    }
    if (ifd >= 0)
        ::close(ifd);
    return in_place;
}

// Writes the final summary, then the footer, and clears the logger for the next flight. Without a
// file only the clearing is left to do.
void TrackLogger::close() {
    if (path_) {
        // The footer only ever closes a final summary: without one on disk
        // the file stays unfinished, and the recovery finishes it later.
        bool finished = false;
        try {
            finished =
                rewrite_file_meta(true) && append(nimbulon::dump_json(footer_record()) + "\n");
        } catch (const std::exception&) {
            // Closing always resets the writer.
        }
        if (!finished) {
            // The path is copied into the list before reset() clears it, and the list outlives the
            // reset.
            left_unfinished_.push_back(*path_);
            nimbulon::console_line(fmt::format(
                "[TRACKER] Track file {} is left unfinished; it will be finished once there is "
                "room again, or at the next start",
                nimbulon::path_text(*path_)));
        }
    }
    reset();
}

// Meant to be called again and again: it returns at once when no file is waiting, and otherwise
// tries at most once per spacing interval. The time is noted before the work, so a failed attempt
// also waits its turn.
void TrackLogger::finish_left_files() {
    if (left_unfinished_.empty())
        return;
    const double now = clock_.steady_time();
    if (last_finish_attempt_ && now - *last_finish_attempt_ < kFinishRetrySpacingSec)
        return;
    last_finish_attempt_ = now;
    std::vector<fs::path> still;
    for (const fs::path& path : left_unfinished_) {
        // The finished copy needs about the file's size: without that much
        // room the file is not read at all (a long flight is large).
        struct stat file {};
        // The room needed is the file's size plus 64 KiB: a track of 10485760 bytes waits until
        // 10551296 are free. The products are taken as doubles, so a very large disk cannot
        // overflow them. If either query fails, finishing is tried anyway.
        struct statvfs disk {};
        if (::stat(path.c_str(), &file) == 0 && ::statvfs(path.parent_path().c_str(), &disk) == 0 &&
            static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize) <
                static_cast<double>(file.st_size) + 64.0 * 1024.0) {
            still.push_back(path);
            continue;
        }
        try {
            // A result of false also takes the file off the list, just without the message; only
            // an exception keeps it for another attempt.
            if (finish_unfinished_track(path, clock_, &airports_))
                nimbulon::console_line(
                    fmt::format("[TRACKER] Finished the flight in {}", nimbulon::path_text(path)));
        } catch (const std::exception&) {
            still.push_back(path);  // no room yet: tried again later
        }
    }
    // The files that still wait replace the old list, in the same order.
    left_unfinished_.swap(still);
}

}  // namespace sentaro
