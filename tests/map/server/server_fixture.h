// A map server on a free loopback port with a resource folder of its own,
// a monitor whose lines are kept, and raw HTTP requests to it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "map/aviation/aviation_database.h"
#include "map/core/config.h"
#include "map/core/diagnostics.h"
#include "map/server/map_server.h"

namespace vistaro::testing {

namespace fs = std::filesystem;

struct RawReply {
    int status = 0;  // 0: the connection closed without a status line
    std::string head;
    std::string body;
    std::string header(const std::string& name) const;
};

// Sends `request` as it is and reads until the server closes.
RawReply raw_request(int port, const std::string& request);
RawReply get(int port, const std::string& target, const std::string& extra_headers = "");
// A POST with the body and its Content-Length.
RawReply post(int port, const std::string& target, const std::string& body,
              const std::string& extra_headers = "");

class ServerTest : public ::testing::Test {
  protected:
    ServerTest();
    ~ServerTest() override;

    // Builds and serves the server on a thread of its own.
    void start(ServerLimits limits = {});
    std::vector<std::string> lines() const;
    void write_file(const fs::path& relative, const std::string& content) const;

    fs::path root;      // removed afterwards
    fs::path base_dir;  // root/base: the resource folder
    ConfigMap config = ConfigMap::defaults();
    std::unique_ptr<DiagnosticsMonitor> diag;
    // The routes' callees; they may be replaced while the server runs.
    std::function<nimbulon::Json()> traffic;
    std::function<nimbulon::Json()> position;
    std::function<nimbulon::Json()> preferences;
    std::function<nimbulon::Json()> analyzer;
    std::function<void()> shutdown = [] {};
    std::function<nimbulon::Json()> rating_state;
    std::function<nimbulon::Json(std::string_view)> flightplan;
    std::function<nimbulon::Json(const nimbulon::Json&)> save_preferences;
    std::function<bool(const nimbulon::Json&)> save_window_geometry;
    std::function<bool(bool)> save_window_pinned;
    std::function<std::vector<std::pair<std::uint64_t, std::string>>()> own_windows;
    std::function<std::int64_t(const nimbulon::Json&)> set_rating;
    std::function<bool()> rating_edited;
    std::function<nimbulon::Json()> display_config;
    AviationDatabase* aviation_db = nullptr;
    fs::path landmark_kml_file;  // root/Landmarks/<name> of each file
    fs::path destinations_kml_file;
    nimbulon::Clock* clock = &nimbulon::system_clock();
    std::unique_ptr<ZozazeDevHTTPServer> server;
    std::thread serving;
    int port = 0;

  private:
    mutable std::mutex lines_mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vistaro::testing
