/*
 * Gives each test its own map server, temporary folder and raw HTTP client. The constructor
 * prepares the folder and paths, start() builds the monitor and then the server and serves it on a
 * second thread, and the destructor stops, joins and deletes in that order. The route callees are
 * wrapped in lambdas that look up the fixture's members at each call, so a test can set them after
 * start() as well. Monitor lines are shared between threads under lines_mutex_.
 */
#include "server_fixture.h"

#include <unistd.h>

#include <fstream>

#include "common/numbers.h"
#include "tests/common/raw_http.h"

namespace vistaro::testing {

namespace {
// Together with the process id this gives each fixture of a run a folder name of its own.
int counter = 0;
}

// The search is case-sensitive, and the leading line break keeps it from matching in the middle of
// a line. An absent header and an empty one both give an empty string. For the last header no
// further line break is found, and substr() then simply takes the rest of the head.
std::string RawReply::header(const std::string& name) const {
    const std::string needle = "\r\n" + name + ": ";
    const std::size_t at = head.find(needle);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + needle.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

RawReply raw_request(int port, const std::string& request) {
    RawReply reply;
    const std::string all = nimbulon::testing::exchange(port, request);
    // Without a blank line the whole reply becomes the head and the body stays empty.
    const std::size_t end = all.find("\r\n\r\n");
    reply.head = all.substr(0, end);
    if (end != std::string::npos) {
        reply.body = all.substr(end + 4);
    }
    // In "HTTP/1.1 200" the code takes positions 9 to 11, hence the minimum of 12 characters.
    // Three characters that are no number give status 0.
    if (all.rfind("HTTP/1.", 0) == 0 && all.size() >= 12) {
        reply.status = static_cast<int>(nimbulon::parse_int(all.substr(9, 3)).value_or(0));
    }
    return reply;
}

// Each line in extra_headers must bring its own line break, since the blank line that ends the
// head is added right after it.
RawReply get(int port, const std::string& target, const std::string& extra_headers) {
    return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port) + "\r\n" + extra_headers + "\r\n");
}

RawReply post(int port, const std::string& target, const std::string& body,
              const std::string& extra_headers) {
    return raw_request(port, "POST " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                                 extra_headers + "\r\n" + body);
}

ServerTest::ServerTest() {
    root = fs::temp_directory_path() /
           ("vistaro_server_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(root);
    base_dir = root / "base";
    fs::create_directories(base_dir);
    landmark_kml_file = root / "Landmarks" / "Kestova_v1.2.kml";
    destinations_kml_file = root / "Landmarks" / "Ombrix_Destinations.kml";
    // Apart from shutdown, this is the only callee with a default. The others are empty functions,
    // and calling one throws, so a test must set those its requests reach.
    traffic = [] { return nimbulon::Json{{"ok", true}, {"traffic", nimbulon::Json::array()}}; };
}

// The thread uses *server, so it must be joined before the server is destroyed, and the join
// returns only once stop() has ended the serving loop. A test that never called start() has
// neither, hence the checks.
ServerTest::~ServerTest() {
    if (server) {
        server->stop();
    }
    if (serving.joinable()) {
        serving.join();
    }
    server.reset();
    // With an error code a failed cleanup cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

void ServerTest::start(ServerLimits limits) {
    diag = std::make_unique<DiagnosticsMonitor>(
        config, nimbulon::system_clock(), [this](std::string_view line) {
            const std::lock_guard<std::mutex> lock(lines_mutex_);
            lines_.emplace_back(line);
        });
    // Port 0 lets the system pick a free port, which is read back below. Unlike the callees,
    // aviation_db is passed as it stands now.
    server = std::make_unique<ZozazeDevHTTPServer>(
        "127.0.0.1", 0,
        ServerContext{.config = config,
                      .diag = *diag,
                      .base_dir = base_dir,
                      .get_traffic = [this] { return traffic(); },
                      .clock = *clock,
                      .aviation_db = aviation_db,
                      .get_position = [this] { return position(); },
                      .get_preferences = [this] { return preferences(); },
                      .launch_analyzer = [this] { return analyzer(); },
                      .get_rating_state = [this] { return rating_state(); },
                      .find_flightplan = [this](std::string_view sim) { return flightplan(sim); },
                      .shutdown = [this] { shutdown(); },
                      .landmark_kml_file = landmark_kml_file,
                      .destinations_kml_file = destinations_kml_file,
                      .save_preferences =
                          [this](const nimbulon::Json& body) { return save_preferences(body); },
                      .save_window_geometry =
                          [this](const nimbulon::Json& body) { return save_window_geometry(body); },
                      .save_window_pinned = [this](bool on) { return save_window_pinned(on); },
                      .own_windows = [this] { return own_windows(); },
                      .set_rating = [this](const nimbulon::Json& v) { return set_rating(v); },
                      .rating_edited = [this] { return rating_edited(); },
                      .get_display_config = [this] { return display_config(); }},
        limits);
    port = server->port();
    serving = std::thread([this] { serve_http_forever(*server); });
}

// Returns a copy, so the caller can walk through it while the server goes on adding lines.
std::vector<std::string> ServerTest::lines() const {
    const std::lock_guard<std::mutex> lock(lines_mutex_);
    return lines_;
}

void ServerTest::write_file(const fs::path& relative, const std::string& content) const {
    const fs::path p = base_dir / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

}  // namespace vistaro::testing
