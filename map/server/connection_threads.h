// A thread of its own for every connection, up to a cap: a slow route or an
// idle browser connection never keeps the page's other requests waiting,
// as a small fixed pool would. At the cap, new connections wait in the
// listening socket's backlog until a thread ends.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace vistaro {

// Counts the running connection threads; shared by the threads themselves,
// so it outlives the task queue that the server deletes when serving ends.
class ConnectionGate {
  public:
    explicit ConnectionGate(std::size_t cap) : cap_(cap == 0 ? 1 : cap) {}

    void acquire();  // waits while the cap is reached
    void release();
    // Waits until no connection thread runs.
    void wait_idle();
    std::size_t running() const;

  private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t running_ = 0;
};

// Runs `action` on the calling connection's thread once that connection has
// been served and closed, so it follows a reply that has gone out; outside
// a connection thread it runs at once. Failures of the action are dropped.
void run_after_connection(std::function<void()> action);

class ConnectionThreads final : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(std::shared_ptr<ConnectionGate> gate) : gate_(std::move(gate)) {}

    void enqueue(std::function<void()> fn) override;
    // Running connections are not waited for here: the server's owner
    // waits for them before it destroys the server.
    void shutdown() override {}

  private:
    std::shared_ptr<ConnectionGate> gate_;
};

}  // namespace vistaro
