// A scripted SimConnect client layer for tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/simconnect_client.h"

namespace nimbulon::platform {

// A scripted client for tests. Values are set by name and may change at any
// time (the reader runs on its own thread); a name never set reads as null.
class FakeSimConnectClient final : public SimConnectClient {
  public:
    // Replaces an earlier value; open requests see it at their next get, because they look the
    // name up each time.
    void set(const std::string& name, SimVarValue value) {
        std::lock_guard lock(mutex_);
        values_[name] = std::move(value);
    }
    // The name then reads as null again, which is not the same as rejecting it.
    void erase(const std::string& name) {
        std::lock_guard lock(mutex_);
        values_.erase(name);
    }
    // Drops only the values. Rejected names, error texts and counters stay, so a test that wants a
    // clean start needs a new client.
    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }
    // Reads of this name fail with SimVarNameError.
    void reject(const std::string& name) {
        std::lock_guard lock(mutex_);
        rejected_.insert(name);
    }
    // open() fails with this text; nullopt lets it succeed again.
    void fail_open(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        open_error_ = std::move(text);
    }
    // Every read fails with this text (a lost connection); nullopt ends it.
    void fail_reads(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        read_error_ = std::move(text);
    }

    // Counts attempts, including those that failed with the text from fail_open.
    int opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    int exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    // Counts every get, also those that throw, so a test can see that a reader keeps trying.
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    // Empty until the first open, which tells a client never opened apart from one opened with
    // quiet false.
    std::optional<bool> last_quiet() const {
        std::lock_guard lock(mutex_);
        return last_quiet_;
    }
    std::optional<int> last_time_ms() const {
        std::lock_guard lock(mutex_);
        return last_time_ms_;
    }

    // Counts the call and notes the flag before it may throw, so a failed attempt leaves its trace
    // too.
    std::unique_ptr<SimConnectConnection> open(bool quiet) override {
        std::lock_guard lock(mutex_);
        ++opens_;
        last_quiet_ = quiet;
        if (open_error_)
            throw std::runtime_error(*open_error_);
        // The connection keeps a reference to this client, and so do the requests made from it;
        // the client must outlive them all.
        return std::make_unique<Connection>(*this);
    }

  private:
    // Holds no data of its own and reads the client's state under the client's mutex, so changes
    // made by the test thread reach a reader already running.
    class Requests final : public SimConnectAircraftRequests {
      public:
        explicit Requests(FakeSimConnectClient& c) : c_(c) {}
        SimVarValue get(std::string_view name) override {
            std::lock_guard lock(c_.mutex_);
            ++c_.reads_;
            // The order of the checks matters: a lost connection fails every name, then a rejected
            // name fails even if it has a value, and only then is the value looked up.
            if (c_.read_error_)
                throw std::runtime_error(*c_.read_error_);
            const std::string key(name);
            if (c_.rejected_.count(key))
                throw SimVarNameError("unknown variable " + key);
            const auto it = c_.values_.find(key);
            // A default SimVarValue stands for null, so an unset name is an ordinary result and
            // not an error.
            return it == c_.values_.end() ? SimVarValue{} : it->second;
        }

      private:
        FakeSimConnectClient& c_;
    };

    class Connection final : public SimConnectConnection {
      public:
        explicit Connection(FakeSimConnectClient& c) : c_(c) {}
        std::unique_ptr<SimConnectAircraftRequests> aircraft_requests(int time_ms) override {
            std::lock_guard lock(c_.mutex_);
            c_.last_time_ms_ = time_ms;
            return std::make_unique<Requests>(c_);
        }
        // Only counts. Requests made earlier keep working after it, so a test has to check exits()
        // to learn whether the connection was closed.
        void exit() override {
            std::lock_guard lock(c_.mutex_);
            ++c_.exits_;
        }

      private:
        FakeSimConnectClient& c_;
    };

    // One lock guards all the fields below for the client, its connections and its requests. It is
    // mutable so that the const getters can take it.
    mutable std::mutex mutex_;
    std::map<std::string, SimVarValue> values_;
    std::set<std::string> rejected_;
    // While set, every open throws with this text; an empty string also counts as set.
    std::optional<std::string> open_error_;
    std::optional<std::string> read_error_;
    int opens_ = 0;
    int exits_ = 0;
    int reads_ = 0;
    std::optional<bool> last_quiet_;
    std::optional<int> last_time_ms_;
};

}  // namespace nimbulon::platform
