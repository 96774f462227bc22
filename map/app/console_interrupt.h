// Ctrl+C for a program whose threads must not be interrupted at random:
// SIGINT is blocked in every thread and taken by one waiting thread, which
// hands it to the handler that the program has set, or, while none is set,
// ends the process the way an unhandled Ctrl+C does.
#pragma once

#include <functional>

namespace vistaro::app {

// Blocks SIGINT in the calling thread, and so in every thread it starts
// later, and starts the waiting thread. Call it before any other thread
// exists. Does nothing when SIGINT is ignored already (the parent chose
// so). Throws std::system_error when SIGINT cannot be blocked.
void install_console_interrupt();

// The next interrupt calls `handler` on the waiting thread; it is used once,
// so a further interrupt ends the process. An empty handler restores the
// default (the process ends by the signal).
void set_console_interrupt_handler(std::function<void()> handler);

}  // namespace vistaro::app
