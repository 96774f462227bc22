/*
 * Passes window reports as JSON to save_window_geometry_payload() and compares its two targets,
 * the INI file and the configuration map. An accepted report must reach both, and a refused one
 * must change neither. Each test gets a fresh folder and a map with default values. The last test
 * lets several threads write to the same file and map, and checks that both end up holding one
 * whole report.
 */
#include "map/window/window_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "tests/map/window/window_fixture.h"

namespace vistaro {
namespace {

using namespace vistaro::testing;
using nimbulon::Json;

class WindowGeometry : public ::testing::Test {
  protected:
    // Returns whether the report was accepted and stored.
    bool save(const std::string& body) {
        return save_window_geometry_payload(Json::parse(body), file(), config);
    }
    fs::path file() const { return tree.root / "config.ini"; }
    // Reads the file afresh rather than the map, so the two targets are checked separately. The
    // two marker texts tell a file that cannot be parsed from a key that is absent.
    std::string stored(const char* section, const char* key) const {
        auto read = nimbulon::read_ini_file(file(), nimbulon::IniMode::kLenient);
        if (!read.document) {
            return "<unreadable>";
        }
        return read.document->raw(section, key).value_or("<missing>");
    }

    TempTree tree;
    ConfigMap config = ConfigMap::defaults();
};

TEST_F(WindowGeometry, StoresTheReportInTheFileAndTheMap) {
    tree.touch("config.ini", "[server]\nport = 8765\n[map]\ndefault_zoom = 9\n");
    ASSERT_TRUE(save(R"({"width": 1320, "height": 900, "x": 100, "y": 50})"));
    // The whole text is compared: the new keys join the end of the existing [server] section, port
    // and default_zoom stay, and [general] with the version is added at the end.
    EXPECT_EQ(tree.read("config.ini"),
              "[server]\nport = 8765\nwindow_width = 1320\nwindow_height = 900\n"
              "window_x = 100\nwindow_y = 50\n\n[map]\ndefault_zoom = 9\n\n"
              "[general]\napp_version = 1.0.3.82\n\n");
    EXPECT_EQ(config.whole("window_width", 0), 1320);
    EXPECT_EQ(config.whole("window_height", 0), 900);
    EXPECT_EQ(config.whole("window_x", 0), 100);
    EXPECT_EQ(config.whole("window_y", 0), 50);
}

TEST_F(WindowGeometry, AcceptsAndRefusesReports) {
    struct Case {
        const char* body;
        bool stored;
        const char* width;  // as stored when accepted
    };
    // Width must be at least 900, height at least 620, and x and y above -10000, with 2147483647
    // as the largest width. A JSON fraction is cut, so 950.9 is stored as 950, but text must hold
    // a whole number: " 951 " passes and "950.5" does not. A missing, null or list value refuses
    // the whole report, as does a body that is not an object.
    const Case cases[] = {
        {R"({"width": 900, "height": 620, "x": -9999, "y": 0})", true, "900"},
        {R"({"width": "950", "height": 700, "x": 0, "y": 0})", true, "950"},
        {R"({"width": " 951 ", "height": 700, "x": 0, "y": 0})", true, "951"},
        {R"({"width": 950.9, "height": 700, "x": 0, "y": 0})", true, "950"},
        {R"({"width": 2147483647, "height": 700, "x": 0, "y": 0})", true, "2147483647"},
        {R"({"width": "950.5", "height": 700, "x": 0, "y": 0})", false, ""},
        {R"({"width": 899, "height": 700, "x": 0, "y": 0})", false, ""},
        {R"({"width": 900, "height": 619, "x": 0, "y": 0})", false, ""},
        {R"({"width": 900, "height": 620, "x": -10000, "y": 0})", false, ""},
        {R"({"width": 900, "height": 620, "x": 0, "y": -10000})", false, ""},
        {R"({"width": 900, "height": 620, "x": 0})", false, ""},
        {R"({"height": 620, "x": 0, "y": 0})", false, ""},
        {R"({"width": null, "height": 620, "x": 0, "y": 0})", false, ""},
        {R"({"width": [1000], "height": 620, "x": 0, "y": 0})", false, ""},
        {R"({"width": 2147483648, "height": 700, "x": 0, "y": 0})", false, ""},
        {R"({"width": 1e300, "height": 700, "x": 0, "y": 0})", false, ""},
        {R"({"width": "99999999999999999999", "height": 700, "x": 0, "y": 0})", false, ""},
        {R"({"width": 1000, "height": 700, "x": 0, "y": 18446744073709551615})", false, ""},
        {R"([1320, 900, 100, 50])", false, ""},
        {R"({})", false, ""},
    };
    for (const Case& c : cases) {
        // File and map are reset for each case; otherwise the file of an accepted case would still
        // exist when a refused one checks that nothing was written.
        std::error_code ec;
        fs::remove(file(), ec);
        config = ConfigMap::defaults();
        EXPECT_EQ(save(c.body), c.stored) << c.body;
        if (c.stored) {
            EXPECT_EQ(stored("server", "window_width"), c.width) << c.body;
            EXPECT_EQ(stored("general", "app_version"), "1.0.3.82");
        } else {
            EXPECT_FALSE(fs::exists(file())) << c.body << ": nothing may be written";
            // 1320 is the default width, so the map must still hold it after a refusal.
            EXPECT_EQ(config.whole("window_width", 0), 1320) << c.body;
        }
    }
}

TEST_F(WindowGeometry, AnUnparsableFileIsLeftAsItWasAndTheMapUnchanged) {
    // The section header lacks its closing bracket, which even lenient reading does not accept.
    // The report itself is valid, so the refusal comes from the file alone.
    const std::string broken = "[server\nwindow_width = 1000\n";
    tree.touch("config.ini", broken);
    EXPECT_FALSE(save(R"({"width": 1320, "height": 900, "x": 100, "y": 50})"));
    EXPECT_EQ(tree.read("config.ini"), broken);
    // The default is -1 and the report said 100, so the map is not updated when the file cannot
    // be.
    EXPECT_EQ(config.whole("window_x", 0), -1);
}

TEST_F(WindowGeometry, RepeatedSectionsAreReadLeniently) {
    // Lenient reading takes both [server] blocks as one section. The new window_x must win over
    // both old values, and port, which stands only in the second block, must survive the rewrite.
    tree.touch("config.ini", "[server]\nwindow_x = 1\n[server]\nwindow_x = 2\nport = 9000\n");
    ASSERT_TRUE(save(R"({"width": 1000, "height": 700, "x": 3, "y": 4})"));
    EXPECT_EQ(stored("server", "window_x"), "3");
    EXPECT_EQ(stored("server", "port"), "9000");
}

TEST_F(WindowGeometry, ConcurrentReportsAndOtherWritersKeepTheFileWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                // Each report has its own width, and the other fields follow from it: t = 2 and i
                // = 5 give width 1205, height 905, x 1205 and y 1205. A mix of two reports would
                // break that relation. The smallest height, 700, is still accepted.
                const int w = 1000 + t * 100 + i;
                save_window_geometry_payload(
                    Json{{"width", w}, {"height", w - 300}, {"x", w}, {"y", w}}, file(), config);
            }
        });
    }
    // Writes another section of the same file in between. If a geometry save wrote back an older
    // copy of the file, a count written meanwhile would be lost.
    threads.emplace_back([this] {
        for (int i = 0; i < 20; ++i) {
            nimbulon::update_ini_file(file(), nimbulon::IniMode::kLenient,
                                      [i](nimbulon::IniDocument& doc) {
                                          doc.set("preferences_map", "count", std::to_string(i));
                                      });
        }
    });
    // The file and the map are compared only after all writers have finished.
    for (auto& t : threads) {
        t.join();
    }
    // This key has a single writer that counts upwards, so its last value must be 19.
    EXPECT_EQ(stored("preferences_map", "count"), "19");
    const std::string width = stored("server", "window_width");
    // The report that was last in the file must also be last in the map, so the two updates may
    // not be interleaved between threads.
    EXPECT_EQ(std::to_string(config.whole("window_width", 0)), width);
    EXPECT_EQ(std::to_string(config.whole("window_x", 0)), width) << "one report, not a mix";
    EXPECT_EQ(std::to_string(config.whole("window_height", 0) + 300), width);
}

}  // namespace
}  // namespace vistaro
