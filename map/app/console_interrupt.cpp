/*
 * Turns SIGINT into a plain function call on one detached thread. Installing blocks the signal and
 * starts a loop around sigwait; setting a handler only fills a mutex-guarded slot, which the loop
 * empties at each interrupt.
 */
#include "map/app/console_interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace vistaro::app {

namespace {

std::mutex& handler_mutex() {
    // Not deleted, so the detached thread can still lock it during static destruction.
    static auto* m = new std::mutex();
    return *m;
}

std::function<void()>& current_handler() {
    static auto* h = new std::function<void()>();
    return *h;
}

[[noreturn]] void die_by_sigint() {
    ::signal(SIGINT, SIG_DFL);
    // The calling thread inherited the block on SIGINT; still blocked, the raised signal would
    // stay pending.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGINT);
    std::_Exit(130);  // only if the signal did not end the process
}

void wait_for_interrupts(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) {
            continue;
        }
        // Run after the lock is released, so a handler may set its successor without deadlock.
        std::function<void()> handler;
        {
            const std::lock_guard<std::mutex> lock(handler_mutex());
            handler = std::move(current_handler());
            // A moved-from std::function has an unspecified value; only this reset guarantees that
            // the next interrupt finds none.
            current_handler() = nullptr;
        }
        if (!handler) {
            die_by_sigint();
        }
        // An exception leaving the thread would call std::terminate.
        try {
            handler();
        } catch (...) {
        }
    }
}

}  // namespace

void install_console_interrupt() {
    // A parent that ignores SIGINT for us (a background job of a shell)
    // means it: Ctrl+C then never reaches the program.
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // pthread_sigmask returns the error number and does not set errno.
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "cannot block SIGINT");
    }
    std::thread(wait_for_interrupts, set).detach();
}

void set_console_interrupt_handler(std::function<void()> handler) {
    const std::lock_guard<std::mutex> lock(handler_mutex());
    current_handler() = std::move(handler);
}

}  // namespace vistaro::app
