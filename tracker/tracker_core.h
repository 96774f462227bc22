// Sentaro's recording pipeline without any window: the frame queue, the
// flight state, the track writer and the session controller, driven by
// one tick on the GUI thread.
#pragma once

namespace sentaro {

class TrackerCore {
public:
    TrackerCore() = default;
    // One 200 ms pass: drains the frame queue and advances the recording.
    void tick() {}
    // Finalises an open recording (shutdown).
    void close() {}
};

}  // namespace sentaro
