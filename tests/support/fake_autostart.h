// Autostart entries kept in memory, counting writes and deletes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace nimbulon::platform {

// The map and counters are public so a test can seed entries and check afterwards how often they
// were touched. There is no locking.
class FakeAutostart final : public Autostart {
  public:
    void enable(const std::string& name, const std::vector<std::string>& argv) override {
        entries[name] = argv;
        // Counts each call, even one that stores the same arguments again.
        ++writes;
    }
    void disable(const std::string& name) override {
        // erase returns how many entries it removed, so disabling an unknown name is not counted.
        if (entries.erase(name))
            ++deletes;
    }
    std::optional<std::vector<std::string>> entry(const std::string& name) const override {
        auto it = entries.find(name);
        if (it == entries.end())
            return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::vector<std::string>> entries;
    int writes = 0;
    int deletes = 0;
};

}  // namespace nimbulon::platform
