#include "map/server/connection_threads.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vistaro {

void ConnectionGate::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_ < cap_; });
    ++running_;
}

void ConnectionGate::release() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

void ConnectionGate::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
}

std::size_t ConnectionGate::running() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

namespace {

using Actions = std::vector<std::function<void()>>;

// The actions of the connection this thread serves; null on other threads.
thread_local Actions* after_connection = nullptr;

void run_action(const std::function<void()>& action) noexcept {
    try {
        action();
    } catch (...) {
    }
}

}  // namespace

void run_after_connection(std::function<void()> action) {
    if (!action) {
        return;
    }
    if (after_connection == nullptr) {
        run_action(action);
        return;
    }
    after_connection->push_back(std::move(action));
}

void ConnectionThreads::enqueue(std::function<void()> fn) {
    gate_->acquire();
    auto run = [gate = gate_, fn = std::move(fn)]() mutable {
        Actions actions;
        after_connection = &actions;
        try {
            fn();
        } catch (...) {
            // The server answers route failures itself; nothing may escape a thread.
        }
        after_connection = nullptr;
        for (const auto& action : actions) {
            run_action(action);
        }
        gate->release();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // No thread to be had: serve this connection on the accepting thread.
        run();
    }
}

}  // namespace vistaro
