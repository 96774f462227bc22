// Frames: one live reading of the aircraft as a JSON object, shared by
// pointer so keys the tracker writes into it are seen by every holder; the
// tolerant readers every Frame consumer uses; and the queue that carries
// Frames and status texts from the producer threads to the GUI thread.
#pragma once

#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace sentaro {

using nimbulon::Json;
using Frame = std::shared_ptr<Json>;

// A fresh Frame holding the given object.
Frame make_frame(Json object = Json::object());

// A finite number from a number, a boolean (1/0) or a decimal text;
// nullopt for anything else, non-finite values included.
std::optional<double> read_number(const Json* value);
inline std::optional<double> read_number(const Json& value) {
    return read_number(&value);
}

// Tolerant conversions; a missing value is a null pointer.
double safe_float(const Json* value, double fallback = 0.0);
// safe_float's result as the JSON number to write: an integer the sender
// gave stays an integer (a timestamp 1710407702 is not written 1710407702.0).
Json safe_number(const Json* value, double fallback = 0.0);
// True when safe_float takes `value` as a whole number sent as an integer.
bool integer_number(const Json* value);
inline double safe_float(const Json& value, double fallback = 0.0) {
    return safe_float(&value, fallback);
}
bool safe_bool(const Json* value, bool fallback = false);
inline bool safe_bool(const Json& value, bool fallback = false) {
    return safe_bool(&value, fallback);
}

// The alias rule: the first of the names present in the Frame decides; a
// present null (or no name present) gives a null pointer.
const Json* frame_value(const Json& frame, std::initializer_list<std::string_view> names);
const Json* frame_value(const Json& frame, std::string_view name);
// The same value copied, null when missing.
Json frame_copy(const Json& frame, std::initializer_list<std::string_view> names);
Json frame_copy(const Json& frame, std::string_view name);

// Text of a Frame value the way it reads when printed: strings as they are,
// numbers in their shortest form, null as empty text.
std::string value_text(const Json* value);

// Longest text of a title-like value a peer sends (aircraft title, type,
// registration); longer ones are cut to this many characters.
inline constexpr std::size_t kPeerTitleLimit = 256;

// Checks the values a peer sent that go into the feed and the track file:
// position, heading, speeds and altitudes must be finite numbers (a decimal
// text becomes its number; any other text, a list, a map or a boolean
// becomes null, that is missing); title-like values must be text, a number
// or a boolean (a list or a map becomes null) and text is cut to
// kPeerTitleLimit characters. Other keys are left as they are.
void check_peer_values(Json& frame);

enum class EventKind {
    kXplaneFrame,      // "xplane_frame": a Frame from one UDP datagram
    kSimconnectFrame,  // "simconnect_frame": a Frame from MSFS or Prepar3D
    kSimconnectError,  // "simconnect_error": a status text for the console
};

struct QueueItem {
    EventKind kind = EventKind::kXplaneFrame;
    Frame frame;       // the Frame kinds
    std::string text;  // the status kind
};

// `event_q`: FIFO with several producers and one consumer that never waits.
// Frames are bounded: each carries the whole state, so under a flood the
// oldest are dropped (and counted) rather than letting memory grow and the
// GUI thread fall behind. Status texts are never dropped.
class EventQueue {
  public:
    static constexpr std::size_t kFrameLimit = 256;

    explicit EventQueue(std::size_t frame_limit = kFrameLimit) : frame_limit_(frame_limit) {}

    void push(QueueItem item);
    void push_frame(EventKind kind, Frame frame);
    void push_text(std::string text);
    std::optional<QueueItem> try_pop();
    std::size_t size() const;
    // Frames dropped since the last call.
    std::size_t take_dropped_frames();

  private:
    mutable std::mutex mutex_;
    std::deque<QueueItem> items_;
    std::size_t frame_limit_;
    std::size_t frames_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace sentaro
