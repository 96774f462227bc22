#include "map/core/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "common/console.h"
#include "common/numbers.h"
#include "common/text.h"

namespace vistaro {

namespace {

// Only these paths appear in the heartbeat line; request_counts_ still counts every path that
// endpoint receives.
constexpr std::array<std::string_view, 5> kHeartbeatPaths = {"/position", "/traffic", "/db_status",
                                                             "/airports", "/navaids"};

// The caller must hold lock_. The pointer leads into the vector, so it is valid only until the
// next entry is added.
std::string* find_status(std::vector<std::pair<std::string, std::string>>& statuses,
                         std::string_view key) {
    for (auto& [k, v] : statuses) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// Whole milliseconds, ties to even (12.5 -> 12, 999.6 -> 1000).
std::string ms_text(double ms) {
    if (!std::isfinite(ms)) {
        return nimbulon::format_float(ms);
    }
    return fmt::format("{:.0f}", ms);
}

}  // namespace

DiagnosticsMonitor::DiagnosticsMonitor(const ConfigMap& config, nimbulon::Clock& clock,
                                       LineWriter writer)
    : config_(config),
      clock_(clock),
      writer_(std::move(writer)),
      enabled_(config.yes_no("diagnostics_enabled", true)),
      started_at_(clock.steady_time()) {
    const bool traffic_off = config.yes_no("diagnostics_disable_traffic", false);
    // This order is the order of the heartbeat line, and channels added later by set follow at the
    // end.
    statuses_ = {{"SIM", "INIT"},
                 {"HTTP", "INIT"},
                 {"POS", "INIT"},
                 {"DB", "INIT"},
                 {"TRF", traffic_off ? "DISABLED" : "INIT"},
                 {"CLIENT", "INIT"}};
}

std::string DiagnosticsMonitor::_stamp() const {
    return nimbulon::format_local_time(clock_.wall_time(), "%H:%M:%S");
}

// Runs without lock_, so several threads can be in a custom writer at once, and that writer may
// read the monitor's state without a deadlock.
void DiagnosticsMonitor::write(std::string_view line) const {
    if (writer_) {
        writer_(line);
    } else {
        nimbulon::console_line(line);
    }
}

void DiagnosticsMonitor::set(std::string_view key_in, std::string_view value,
                             std::string_view message) {
    if (!enabled_) {
        return;
    }
    // "pos" and "POS" are one channel; the value keeps its letter case.
    const std::string key = nimbulon::unicode_upper(key_in);
    std::optional<std::string> line;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        std::string old_status;
        std::string* status = find_status(statuses_, key);
        if (status != nullptr) {
            old_status = *status;
            *status = std::string(value);
        } else {
            statuses_.emplace_back(key, std::string(value));
        }
        std::string& last = last_messages_[key];
        // A line is due for a new channel, another status, or a non-empty message unlike the last
        // one.
        const bool changed =
            status == nullptr || old_status != value || (!message.empty() && message != last);
        // Stored even when nothing is printed, so an empty message clears the memory: with a
        // steady status, "a", "", "a" prints for the first and the third report.
        last = std::string(message);
        if (changed) {
            line = "[DBG " + _stamp() + "] " + key + " " + (old_status.empty() ? "-" : old_status) +
                   " -> " + std::string(value);
            if (!message.empty()) {
                *line += " | ";
                *line += message;
            }
        }
    }
    // Written after the lock is released: a blocked standard output must not
    // hold up every other thread that reports.
    if (line) {
        write(*line);
    }
}

void DiagnosticsMonitor::endpoint(std::string_view path, bool ok, int status, double ms,
                                  std::string_view note) {
    if (!enabled_) {
        return;
    }
    // Cuts the query, so "/traffic?x=1" counts as "/traffic"; without a '?' find gives npos and
    // the whole path stays.
    const std::string short_path(path.substr(0, path.find('?')));
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ++request_counts_[short_path];
    }
    // The rounded time is part of the message that set compares: 12.3 ms after 12.4 ms is silent,
    // while 14 ms prints a new line.
    const std::string reply = "http=" + std::to_string(status) + " " + ms_text(ms) + "ms";
    const std::string with_note = note.empty() ? reply : reply + " " + std::string(note);
    if (short_path == "/position") {
        set("POS", ok ? "OK" : "ERR", with_note);
    } else if (short_path == "/traffic") {
        // Read again for each reply, so a later change in the map counts here. While it is on,
        // even a failed reply leaves the channel DISABLED.
        const bool traffic_off = config_.yes_no("diagnostics_disable_traffic", false);
        set("TRF", traffic_off ? "DISABLED" : (ok ? "OK" : "ERR"), with_note);
    } else if (short_path == "/db_status") {
        set("DB", ok ? "OK" : "ERR", reply);
    }
    // Tests the unrounded time: a good reply of 999.6 ms prints no line here, although it would be
    // shown as 1000ms.
    if (ms >= 1000.0 || !ok) {
        write("[DBG " + _stamp() + "] HTTP " + short_path + " status=" + std::to_string(status) +
              " time=" + ms_text(ms) + "ms ok=" + (ok ? "True" : "False") + " " +
              std::string(note));
    }
}

// The detail is shortened before set compares it, so details that differ only beyond the cut count
// as the same message.
void DiagnosticsMonitor::client(std::string_view event, std::string_view detail) {
    if (!enabled_) {
        return;
    }
    set("CLIENT", nimbulon::unicode_upper(event), nimbulon::utf8_prefix(detail, 180));
}

void DiagnosticsMonitor::heartbeat_once() {
    if (!enabled_) {
        return;
    }
    std::string status_list;
    std::string count_list;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [key, status] : statuses_) {
            if (!status_list.empty()) {
                status_list += ' ';
            }
            status_list.append(key).append(":").append(status);
        }
        // request_counts_ is ordered by path already.
        for (const auto& [path, count] : request_counts_) {
            if (std::find(kHeartbeatPaths.begin(), kHeartbeatPaths.end(), path) ==
                kHeartbeatPaths.end()) {
                continue;
            }
            if (!count_list.empty()) {
                count_list += ' ';
            }
            count_list += path + ":" + std::to_string(count);
        }
    }
    const std::int64_t uptime =
        nimbulon::trunc_to_int_or(std::max(0.0, clock_.steady_time() - started_at_), 0);
    std::string line =
        "[DBG " + _stamp() + "] HEARTBEAT t=" + std::to_string(uptime) + "s " + status_list;
    if (!count_list.empty()) {
        line += " | req " + count_list;
    }
    write(line);
}

std::int64_t DiagnosticsMonitor::heartbeat_period() const {
    return std::max<std::int64_t>(3, config_.whole("diagnostics_heartbeat_seconds", 10));
}

void DiagnosticsMonitor::heartbeat_loop(std::stop_token stop) {
    const auto period = static_cast<double>(heartbeat_period());
    while (clock_.sleep_for(period, stop)) {
        heartbeat_once();
    }
}

std::vector<std::pair<std::string, std::string>> DiagnosticsMonitor::statuses() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return statuses_;
}

// The key is matched as given, and set stores upper case: "sim" finds nothing, "SIM" does.
std::string DiagnosticsMonitor::last_message(std::string_view key) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = last_messages_.find(std::string(key));
    return it == last_messages_.end() ? std::string() : it->second;
}

std::map<std::string, std::int64_t> DiagnosticsMonitor::request_counts() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return request_counts_;
}

}  // namespace vistaro
