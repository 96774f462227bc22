// A user's places (environment, home, login, volumes, processes) set by the test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_places.h"

namespace nimbulon::platform {

namespace fs = std::filesystem;

// Everything set by the test.
class FakeUserPlaces final : public UserPlaces {
  public:
    std::optional<std::string> env(const std::string& name) const override {
        const auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    fs::path home() const override { return home_dir; }
    std::string login_name() const override { return login; }
    std::vector<fs::path> volume_roots() const override { return roots; }
    std::vector<ProcessInfo> processes() const override { return running; }

    std::map<std::string, std::string> vars;
    fs::path home_dir;
    std::string login;
    std::vector<fs::path> roots;
    std::vector<ProcessInfo> running;
};

}  // namespace nimbulon::platform
