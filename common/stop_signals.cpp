/*
 * Turns stop signals into ordinary function calls on one detached thread, which loops in sigwait.
 * The handler, its once flag and the set of taken signals sit in one shared state under a
 * recursive mutex, which the waiting thread holds while a handler runs.
 */
#include "common/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace nimbulon {

namespace {

// Never destroyed: the waiting thread lives until the process ends.
struct StopState {
    std::recursive_mutex mutex;  // a handler may set the next one
    std::function<void(int)> handler;
    bool once = false;
    sigset_t taken;
};

StopState& state() {
    static auto* s = [] {
        auto* created = new StopState();
        sigemptyset(&created->taken);
        return created;
    }();
    return *s;
}

[[noreturn]] void end_by_signal(int sig) {
    ::signal(sig, SIG_DFL);
    // The signal is blocked in this thread, so raise() would leave it pending unless it is
    // unblocked first.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // For SIGTERM, number 15, this gives exit status 143, the shell's convention for death by
    // signal.
    std::_Exit(128 + sig);  // only if the signal did not end the process
}

void wait_for_signals(sigset_t set) {
    StopState& s = state();
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) {
            continue;
        }
        const std::lock_guard<std::recursive_mutex> lock(s.mutex);
        if (!s.handler) {
            end_by_signal(sig);
        }
        // The copy keeps the callable alive while it runs, as s.handler may be cleared below or
        // replaced by the handler itself.
        std::function<void(int)> handler = s.handler;
        if (s.once) {
            s.handler = nullptr;
        }
        // An exception leaving the thread function would terminate the process.
        try {
            handler(sig);
        } catch (...) {
        }
    }
}

bool ignored_by_parent(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install_stop_signals() {
    StopState& s = state();
    // A program is always asked to end by SIGTERM; a parent's "ignore"
    // would only lose it.
    if (ignored_by_parent(SIGTERM)) {
        ::signal(SIGTERM, SIG_DFL);
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    for (int sig : {SIGINT, SIGHUP}) {
        if (!ignored_by_parent(sig)) {
            sigaddset(&set, sig);
        }
    }
    // Blocking comes before the thread starts, so that the thread inherits the mask and sigwait
    // finds the signals blocked.
    const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot block the stop signals");
    }
    {
        const std::lock_guard<std::recursive_mutex> lock(s.mutex);
        s.taken = set;
    }
    std::thread(wait_for_signals, set).detach();
}

void set_stop_handler(std::function<void(int)> handler, bool once) {
    StopState& s = state();
    const std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.handler = std::move(handler);
    s.once = once;
}

bool stop_signal_taken(int signal) {
    StopState& s = state();
    const std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return sigismember(&s.taken, signal) == 1;
}

}  // namespace nimbulon
