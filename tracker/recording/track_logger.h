// The track-file writer: one "Ombrix Flight JSONL" file (version 1) per
// recorded flight, with a header, a summary rewritten in place, events and
// samples while the flight goes on, and a footer at the end. It picks the
// departure and destination airports and sums the distance on its own.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "suite/track_records.h"
#include "tracker/base/tracker_settings.h"
#include "tracker/recording/airport_lookup.h"
#include "tracker/recording/flight_state.h"

namespace sentaro {

inline constexpr std::string_view kTrackFileExtension = ".ombrixflight.jsonl";

// The folder a flights-folder setting names: %NAME%, $NAME and ${NAME}
// expanded (undefined ones kept, "%%" and "$$" for one "%" and "$", text in
// single quotes as it stands), then a leading "~" as the home folder; empty
// means the current folder.
std::filesystem::path expand_flights_folder(const std::string& setting);

// Time texts of the records: seconds or milliseconds (truncated), local
// without a zone or UTC with "Z".
std::string time_local_seconds(double wall);
std::string time_utc_seconds(double wall);
std::string time_local_millis(double wall);
std::string time_utc_millis(double wall);

// A summary record stamped with the time of writing (and its time label),
// and a footer: the logger and the recovery of an interrupted flight write
// them the same way, key for key.
nimbulon::Json summary_json(nimbulon::suite::TrackSummary summary, double wall);
nimbulon::Json footer_json(const nimbulon::Json& simulator, std::int64_t samples,
                           std::int64_t landings, double wall);

class TrackLogger {
  public:
    static constexpr double kSampleIntervalSec = 1.0;
    static constexpr double kPreflightLookupSpacingSec = 5.0;
    static constexpr double kAirportRadiusNm = 3.0;
    static constexpr double kLargestDistanceStepNm = 20.0;

    TrackLogger(const TrackerSettings& settings, const AirportLookup& airports,
                const nimbulon::Clock& clock);
    ~TrackLogger();
    TrackLogger(const TrackLogger&) = delete;
    TrackLogger& operator=(const TrackLogger&) = delete;

    // New settings take effect for the next file.
    void update_settings(const TrackerSettings& settings) { settings_ = &settings; }

    // Remembers the departure airport while no file exists.
    void observe_preflight_frame(const nimbulon::Json& frame);
    // Every valid Frame with its flight-state record; simulator is used when
    // this call creates the file. Never throws.
    void log(const nimbulon::Json& frame, const FlightRecord& flight, const std::string& simulator);
    // Finishes the open file (final summary, footer) and resets the writer.
    // When the final summary cannot be written (a full disk), no footer is
    // either: the file is left unfinished and said so.
    void close();
    // Tries again, at most every few seconds, to finish the files that
    // close() had to leave unfinished. Called on every tick.
    void finish_left_files();
    const std::vector<std::filesystem::path>& left_unfinished() const { return left_unfinished_; }

    // Set by the session controller before it closes a flight on a jump.
    void set_destination(std::string ident, std::optional<std::string> name);

    const std::optional<std::string>& start_airport() const { return start_airport_; }
    const std::optional<std::string>& destination_airport() const { return destination_airport_; }
    std::int64_t sample_count() const { return sample_count_; }
    // Path of the current file; empty while there is none.
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // Waits for a summary rewrite that runs beside the recording (one after
    // a landing in a long file) and finishes it in full if it failed there.
    void wait_for_rewrite();
    bool file_open() const { return path_.has_value(); }

  private:
    bool ensure_file(const std::string& simulator);
    void write_events(const nimbulon::Json& frame, const FlightRecord& flight);
    void write_sample(const nimbulon::Json& frame, const FlightRecord& flight, bool final);
    // The steps of write_sample.
    void note_sample_time(double sample_time, const FlightRecord& flight);
    void take_destination(const nimbulon::Json& frame, const FlightRecord& flight, bool on_ground,
                          const std::optional<AirportResult>& airport);
    void add_distance(const nimbulon::Json& frame);
    void note_altitude(std::optional<double> msl);
    nimbulon::suite::TrackSample sample_record(const nimbulon::Json& frame,
                                               const FlightRecord& flight, bool final,
                                               const std::optional<AirportResult>& airport,
                                               std::optional<double> msl, double wall) const;
    void append_sample(const nimbulon::suite::TrackSample& sample);
    // True when the new summary is on disk (or, after a landing in a long
    // file, being written beside the recording).
    bool rewrite_file_meta(bool final);
    bool rewrite_file_meta_with(const nimbulon::Json& summary);
    // The last step of rewrite_file_meta_with: the file's new text put in
    // its place, `head` its header and summary bytes (0: not known).
    bool replace_file(const std::string& text, std::size_t head);
    bool write_over_file(const std::string& text, std::size_t head,
                         const std::filesystem::path& temp);

    // The rewrite when the file holds exactly what this writer put there:
    // the header and summary lines made anew, every other line copied as
    // bytes. Prepared on the recording's thread; finished there or beside
    // it. Nothing when it cannot tell, and the file is left as it was.
    struct OwnRewrite {
        std::filesystem::path path;
        int in = -1;  // the file as it was
        std::string new_head;
        std::size_t old_head = 0;
        std::int64_t copied_until = 0;
        OwnRewrite() = default;
        OwnRewrite(OwnRewrite&& other) noexcept
            : path(std::move(other.path)),
              in(std::exchange(other.in, -1)),
              new_head(std::move(other.new_head)),
              old_head(other.old_head),
              copied_until(other.copied_until) {}
        OwnRewrite& operator=(OwnRewrite&&) = delete;
        ~OwnRewrite() {
            if (in >= 0)
                ::close(in);
        }
    };
    std::optional<OwnRewrite> prepare_own_rewrite(const nimbulon::Json& summary);
    bool finish_own_rewrite(OwnRewrite& job);
    void update_header(nimbulon::Json& header) const;

    nimbulon::Json header_record(double wall) const;
    nimbulon::Json summary_record(bool final) const;
    nimbulon::Json footer_record() const;

    // Appends whole lines to the file, reopening it when needed.
    bool append(const std::string& lines);
    bool reopen();
    void close_fd();
    void report_failure(const std::string& what);
    void reset();

    const TrackerSettings* settings_;
    const AirportLookup& airports_;
    const nimbulon::Clock& clock_;

    // Above this many bytes behind the summary, a landing's rewrite runs
    // beside the recording, so the tick does not wait for the copy.
    static constexpr std::int64_t kBackgroundRewriteBytes = 1 << 20;

    // Held by appends and by the last step of a rewrite beside the recording.
    std::mutex io_mutex_;
    std::thread rewriter_;
    std::atomic<bool> rewrite_done_{false};
    // The summary of a rewrite that could not finish beside the recording.
    std::optional<nimbulon::Json> background_summary_;
    int fd_ = -1;
    // Bytes this writer has put in the file, and how many of them are the
    // header and summary lines at its start (0: not known).
    std::int64_t written_bytes_ = 0;
    std::size_t head_bytes_ = 0;
    std::optional<std::filesystem::path> path_;
    bool failure_reported_ = false;

    std::optional<double> last_log_time_;  // steady time
    std::int64_t sample_count_ = 0;
    std::int64_t rating_ = 0;
    bool edited_ = false;
    std::optional<std::string> simulator_;
    std::optional<std::string> start_airport_;
    std::optional<std::string> start_airport_name_;
    std::optional<std::string> destination_airport_;
    std::optional<std::string> destination_airport_name_;
    std::optional<std::string> pending_start_airport_;
    std::optional<std::string> pending_start_airport_name_;
    std::optional<double> last_preflight_lookup_time_;  // steady time
    std::optional<double> first_airborne_time_;
    bool destination_detection_armed_ = false;
    double distance_nm_ = 0.0;
    std::optional<double> max_altitude_ft_;
    std::optional<double> first_sample_time_;
    std::optional<double> last_sample_time_;
    double flight_time_seconds_ = 0.0;
    std::optional<double> prev_lat_;
    std::optional<double> prev_lon_;
    std::int64_t landings_count_ = 0;

    // Kept across files: closed without their final summary.
    static constexpr double kFinishRetrySpacingSec = 10.0;
    std::vector<std::filesystem::path> left_unfinished_;
    std::optional<double> last_finish_attempt_;  // steady time
};

}  // namespace sentaro
