// The signals that end a program through its own orderly shutdown: SIGINT
// (Ctrl+C), SIGTERM (logout, shutdown, a service manager) and SIGHUP (the
// terminal closed). They are blocked in every thread and taken by one
// waiting thread, which calls the handler the program has set; while none
// is set, a signal ends the process the way it would by default.
#pragma once

#include <functional>

namespace nimbulon {

// Call it first in main, before any other thread exists (threads started
// later inherit the blocked signals). A SIGINT or SIGHUP that the parent set
// to ignored (a background job, nohup) stays ignored. Throws
// std::system_error when the signals cannot be blocked.
void install_stop_signals();

// The handler is called on the waiting thread with the signal's number, for
// every signal, or only for the next one when `once` is true (a later one
// then ends the process). An empty handler restores the default. A handler
// runs under the module's lock: once this call has returned, a replaced
// handler is not running and will not run again.
void set_stop_handler(std::function<void(int)> handler, bool once = false);

// True when install_stop_signals took `signal` for the waiting thread.
bool stop_signal_taken(int signal);

}  // namespace nimbulon
