// The body both poller threads run: one pass, then a wait that a stop
// request cuts short. The mutex guards `running`; it is not held during a pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sentaro {

template <typename PollOnce>
void run_poll_loop(std::mutex& mutex, std::condition_variable& wake, const bool& running,
                   double wait_after_failure, PollOnce&& poll_once) {
    std::unique_lock lock(mutex);
    while (running) {
        lock.unlock();
        double wait = wait_after_failure;
        try {
            wait = poll_once();
        } catch (...) {
            // Every failure is reported inside a pass; nothing may end the thread.
        }
        lock.lock();
        wake.wait_for(lock, std::chrono::duration<double>(wait), [&] { return !running; });
    }
}

}  // namespace sentaro
