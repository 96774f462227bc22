/*
 * Follows a window placement from INI text to a screen rectangle and back to INI text. Loading
 * turns the section into a WindowPlacement with defaults filled in. That placement then goes to
 * the initial geometry, which takes the work area into account, or to the restored geometry, which
 * does not. Storing writes the placement into a document that may already hold other sections.
 */
#include "logbook/window_placement.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ini.h"

namespace ledaro {
namespace {

using nimbulon::IniDocument;
using nimbulon::IniMode;

// EXPECT_TRUE reports text that fails to parse but does not stop the test, because ASSERT cannot
// be used in a function that returns a value. The caller then goes on with an empty document.
IniDocument ini(std::string_view text) {
    auto doc = IniDocument::parse(text, IniMode::kStrict);
    EXPECT_TRUE(doc) << text;
    return doc.value_or(IniDocument{});
}

TEST(WindowPlacement, IntegerOptionsFallBackWhenMissingOrNotWhole) {
    const IniDocument cfg = ini(
        "[logbook_window]\na = 12\nb = +15\nc = wide\nd = 1.5\ne = 99999999999\nf =\ng = -1500\n");
    // The fallback 7 differs from the stored numbers, so a 7 can only come from the fallback. A
    // sign is accepted, while 1.5 is not whole and 99999999999 does not fit a 32-bit int.
    const std::pair<const char*, int> cases[] = {
        {"a", 12}, {"b", 15}, {"c", 7}, {"d", 7}, {"e", 7}, {"f", 7}, {"g", -1500}, {"none", 7},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(_int_cfg(cfg, "logbook_window", key, 7), expected) << key;
    }
    EXPECT_EQ(_int_cfg(cfg, "other", "a", 7), 7);
}

TEST(WindowPlacement, MaximizedTakesOnlyTheEightWords) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},  {"yes", true},    {"TRUE", true},   {"On", true},
        {"0", false}, {"no", false},    {"False", false}, {"off", false},
        {"2", false}, {"maybe", false}, {"", false},
    };
    for (const auto& [word, expected] : cases) {
        EXPECT_EQ(placement_flag(word), expected) << word;
        // The same word also goes through the loader, so the flag reader and the loaded placement
        // must agree.
        const WindowPlacement p =
            _load_window_placement(ini(std::string("[logbook_window]\nmaximized = ") + word));
        EXPECT_EQ(p.maximized, expected) << word;
    }
}

TEST(WindowPlacement, MissingSectionGivesDefaultsCentredInTheWorkArea) {
    const WindowPlacement p = _load_window_placement(ini("[server]\nport = 8765\n"));
    EXPECT_EQ(p.width, 1220);
    EXPECT_EQ(p.height, 740);
    // Both coordinates at -1 mean that no position is known, so the window is centred below: x =
    // (1920 - 1220) / 2 = 350 and y = 30 + (1050 - 740) / 2 = 185.
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
    EXPECT_FALSE(p.maximized);
    // A work area below a top panel.
    EXPECT_EQ(initial_window_geometry(p, {0, 30, 1920, 1050}),
              (ScreenRect{350, 30 + 155, 1220, 740}));
}

TEST(WindowPlacement, InitialGeometryCases) {
    const ScreenRect work{100, 0, 1600, 900};
    struct Case {
        const char* name;
        const char* section;
        ScreenRect expected;
    };
    // Centring the default size gives 100 + (1600 - 1220) / 2 = 290 and (900 - 740) / 2 = 80. A
    // negative or missing coordinate discards the other one too. The 2000 by 1000 window would
    // centre at -100, -50 and is held at the area's corner instead.
    const Case cases[] = {
        {"stored position", "x = 40\ny = 50\nwidth = 1300\nheight = 800", {40, 50, 1300, 800}},
        {"width as a word", "x = 40\ny = 50\nwidth = wide", {40, 50, 1220, 740}},
        {"below the minimum", "x = 40\ny = 50\nwidth = 800\nheight = 300", {40, 50, 1000, 620}},
        // Placed by the stored size, grown to the minimum from there.
        {"centred below the minimum", "width = 800\nheight = 300", {500, 300, 1000, 620}},
        {"monitor on the left", "x = -1500\ny = 50", {290, 80, 1220, 740}},
        {"only x known", "x = 40", {290, 80, 1220, 740}},
        {"larger than the area", "width = 2000\nheight = 1000", {100, 0, 2000, 1000}},
        {"maximised", "x = 40\ny = 50\nmaximized = yes", work},
    };
    for (const Case& c : cases) {
        const WindowPlacement p =
            _load_window_placement(ini(std::string("[logbook_window]\n") + c.section + "\n"));
        EXPECT_EQ(initial_window_geometry(p, work), c.expected) << c.name;
    }
}

TEST(WindowPlacement, LeavingMaximisedUsesEightyForAnUnknownCoordinate) {
    WindowPlacement p;
    p.x = -1;
    p.y = 200;
    EXPECT_EQ(restored_window_geometry(p), (ScreenRect{80, 200, 1220, 740}));
    // An absent coordinate is treated like -1, and each one falls back by itself, unlike in the
    // initial geometry.
    p.x.reset();
    p.y.reset();
    p.width = 1400;
    EXPECT_EQ(restored_window_geometry(p), (ScreenRect{80, 80, 1400, 740}));
}

TEST(WindowPlacement, StoredKeysKeepOtherSectionsAndWriteNoPositionAsZero) {
    // The existing maximized key keeps its place and only changes from yes to 1; the new keys are
    // added after it.
    IniDocument cfg = ini("[server]\nport = 8765\n\n[logbook_window]\nmaximized = yes\n");
    WindowPlacement p;
    p.width = 1300;
    p.height = 700;
    p.x = -1;
    p.maximized = true;
    store_window_placement(cfg, p);
    EXPECT_EQ(cfg.serialize(),
              "[server]\nport = 8765\n\n[logbook_window]\nmaximized = 1\nx = -1\ny = 0\n"
              "width = 1300\nheight = 700\n\n");
    // Loading an empty document sets both coordinates to -1, so -1 is written here and not the 0
    // of an unset coordinate.
    IniDocument fresh;
    store_window_placement(fresh, _load_window_placement(fresh));
    EXPECT_EQ(fresh.serialize(),
              "[logbook_window]\nx = -1\ny = -1\nwidth = 1220\nheight = 740\nmaximized = 0\n\n");
}

}  // namespace
}  // namespace ledaro
