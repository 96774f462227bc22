// The per-user "start at login" entry of a program (an XDG autostart
// .desktop file here); tests pass a fake.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbulon::platform {

class Autostart {
  public:
    virtual ~Autostart() = default;
    // Writes or replaces the entry `name` that starts `argv`.
    virtual void enable(const std::string& name, const std::vector<std::string>& argv) = 0;
    // Removes the entry; a missing entry is no error.
    virtual void disable(const std::string& name) = 0;
    // The command line of the entry, or nullopt when there is none.
    virtual std::optional<std::vector<std::string>> entry(const std::string& name) const = 0;
};

// Files in $XDG_CONFIG_HOME/autostart (or <home>/.config/autostart).
class XdgAutostart final : public Autostart {
  public:
    XdgAutostart();
    explicit XdgAutostart(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void enable(const std::string& name, const std::vector<std::string>& argv) override;
    void disable(const std::string& name) override;
    std::optional<std::vector<std::string>> entry(const std::string& name) const override;
    std::filesystem::path file_of(const std::string& name) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace nimbulon::platform
