// The SimConnect client layer as Sentaro uses it: open a client connection,
// create a request object for aircraft variables, read one simulation
// variable by name, close. Linux has no client layer; tests script a fake.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace nimbulon::platform {

// What one variable read gives: nothing, a number or a text.
using SimVarValue = std::variant<std::monostate, double, std::string>;

// The client layer does not know the variable name; callers skip the name.
// Any other exception from a read means the connection is no longer usable.
class SimVarNameError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SimConnectAircraftRequests {
  public:
    virtual ~SimConnectAircraftRequests() = default;
    virtual SimVarValue get(std::string_view name) = 0;
};

class SimConnectConnection {
  public:
    virtual ~SimConnectConnection() = default;
    // time_ms: how long the layer may serve a cached value.
    virtual std::unique_ptr<SimConnectAircraftRequests> aircraft_requests(int time_ms) = 0;
    // Closes the connection; requests made from it stop working.
    virtual void exit() = 0;
};

class SimConnectClient {
  public:
    virtual ~SimConnectClient() = default;
    // Throws std::runtime_error with the reason when no simulator answers.
    // quiet: the layer writes nothing to the console meanwhile.
    virtual std::unique_ptr<SimConnectConnection> open(bool quiet) = 0;
};

// The installed client layer, or null when there is none (always on Linux).
std::unique_ptr<SimConnectClient> load_simconnect_client();

}  // namespace nimbulon::platform
