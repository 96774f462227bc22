// A versions-document server on a free loopback port for the update check's
// tests: it answers GET /versions.json with the status and body set, and can
// hold a reply until the test lets it go.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace sentaro::testing {

class UpdateServer {
  public:
    UpdateServer() {
        server_.set_keep_alive_max_count(1);
        server_.set_read_timeout(2, 0);
        server_.set_write_timeout(2, 0);
        server_.Get("/versions.json", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            user_agent_ = req.get_header_value("User-Agent");
            ++requests_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateServer() {
        release();
        server_.stop();
        thread_.join();
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    void reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Replies wait until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits (at most 5 s) until `count` requests have come in.
    bool wait_for_requests(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_ >= count; });
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/versions.json";
    }
    int port() const { return port_; }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string user_agent() {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int status_ = 200;
    std::string body_ = "{}";
    bool holding_ = false;
    int requests_ = 0;
    std::string user_agent_;
};

}  // namespace sentaro::testing
