/*
 * Checks the step from a SceneInput to a WindowScene, a list of text, image and line items with
 * hit areas, which needs no open window and so allows exact coordinates. Images go in just as
 * sizes under their names; a missing name makes the scene use another picture or a text instead.
 * The helpers find items by text or key, and hit_test answers which target of a built scene lies
 * under a point. Logo size, corner points and saved window positions are checked through functions
 * of their own.
 */
#include "tracker/window/window_scene.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tracker/window/palette.h"

using namespace sentaro;

namespace {

// Picks the items of one type out of the scene's variants and keeps their order.
template <typename T>
std::vector<T> items_of(const WindowScene& scene) {
    std::vector<T> out;
    for (const auto& item : scene.items) {
        if (const T* t = std::get_if<T>(&item))
            out.push_back(*t);
    }
    return out;
}

// Returns the first match, so a text that occurs several times has to be counted through items_of.
// An empty result lets a test check that a text is absent.
std::optional<TextItem> text_item(const WindowScene& scene, const std::string& text) {
    for (const auto& t : items_of<TextItem>(scene)) {
        if (t.text == text)
            return t;
    }
    return std::nullopt;
}

std::optional<ImageItem> image_item(const WindowScene& scene, const std::string& key) {
    for (const auto& i : items_of<ImageItem>(scene)) {
        if (i.key == key)
            return i;
    }
    return std::nullopt;
}

// Gives all the picture files the same size, 40 x 30, so a centred picture reaches 15 above its
// middle.
ImageSizes all_images() {
    ImageSizes sizes;
    for (const auto& name : window_image_files())
        sizes[name] = {40, 30};
    return sizes;
}

}  // namespace

TEST(WindowScene, LayoutKeepsFractionalColumnWidths) {
    const WindowScene scene = build_window_scene(SceneInput{});
    // Tiles are (810 - 168) / 4 = 160.5 wide, status columns 172.5, buttons 159.
    const double tile_lefts[] = {60, 236.5, 413, 589.5};
    SceneInput in;
    in.images["fs2020_gray_tile.png"] = {100, 50};
    in.images["p3d_gray_tile.png"] = {100, 50};
    const WindowScene with_tiles = build_window_scene(in);
    // 80.25 is half a tile, so the 100 x 50 picture is centred on x 140.25 and y 253.
    EXPECT_EQ(image_item(with_tiles, "fs2020_gray_tile.png")->rect,
              (RectF{tile_lefts[0] + 80.25 - 50, 228, tile_lefts[0] + 80.25 + 50, 278}));
    EXPECT_EQ(image_item(with_tiles, "p3d_gray_tile.png")->rect,
              (RectF{tile_lefts[2] + 80.25 - 50, 228, tile_lefts[2] + 80.25 + 50, 278}));

    // Four buttons of 159 and three gaps of 18 fill the 690 between x 60 and 750.
    EXPECT_EQ(scene.action_hit_areas[0], (RectF{60, 532, 219, 674}));
    EXPECT_EQ(scene.action_hit_areas[3], (RectF{591, 532, 750, 674}));
    EXPECT_EQ(scene.title_hit_areas[0], (RectF{607, 34, 657, 86}));
    EXPECT_EQ(scene.title_hit_areas[2], (RectF{719, 34, 769, 86}));

    // The first status column runs from 60 to 232.5 with its middle at 146.25; the fourth has its
    // middle three columns further, at 146.25 + 517.5 = 663.75. The divider stands on the edge of
    // the first.
    EXPECT_EQ(text_item(scene, "Recording")->at, (PointF{146.25, 442}));
    EXPECT_EQ(text_item(scene, "Samples")->at, (PointF{663.75, 442}));
    const auto lines = items_of<LineItem>(scene);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LineItem& l) {
        return l.from == PointF{232.5, 392} && l.to == PointF{232.5, 490} &&
               l.colour == STATUS_DIVIDER;
    }));
}

TEST(WindowScene, WithoutAnyImageTextsStandInAndButtonsStillReact) {
    SceneInput in;
    // One simulator is active, so both the lit and the muted colour can be checked in the same
    // scene.
    in.view.sim_active.fs2024 = true;
    const WindowScene scene = build_window_scene(in);

    EXPECT_TRUE(items_of<ImageItem>(scene).empty());
    const auto ombrix = text_item(scene, "OMBRIX");
    ASSERT_TRUE(ombrix);
    EXPECT_EQ(ombrix->at, (PointF{58, 66}));
    const auto heading = text_item(scene, "Flight Tracker");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->at, (PointF{150, 66}));
    EXPECT_EQ(heading->anchor, TextAnchor::kWest);
    EXPECT_EQ(heading->font, (FontSpec{"Segoe UI Semibold", 20, true}));

    EXPECT_EQ(text_item(scene, "FS2020")->colour, MUTED);
    EXPECT_EQ(text_item(scene, "FS2024")->colour, BLUE);
    EXPECT_EQ(text_item(scene, "X-Plane")->font, (FontSpec{"Segoe UI", 24, true}));
    EXPECT_TRUE(text_item(scene, "pin"));
    EXPECT_TRUE(text_item(scene, "\u2212"));
    EXPECT_TRUE(text_item(scene, "\u00d7"));
    const auto texts = items_of<TextItem>(scene);
    // Counted over all the texts, because text_item would stop at the first dot.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const TextItem& t) { return t.text == "\u25cf"; }),
              4);

    // The hit areas do not depend on the pictures, so the button reacts even with no image loaded.
    EXPECT_EQ(hit_test(scene, {139.5, 603}), (PointerHit{PointerTarget::kActionButton, 0}));

    in.view.always_on_top = true;
    EXPECT_TRUE(text_item(build_window_scene(in), "PIN"));
}

TEST(WindowScene, ImagesReplaceTheirTextsAndPreferTheirFirstChoice) {
    SceneInput in;
    in.images = all_images();
    in.images[kLogoHeaderKey] = {150, 48};
    in.view.always_on_top = true;
    in.view.sim_active.xplane = true;
    const WindowScene scene = build_window_scene(in);

    EXPECT_FALSE(text_item(scene, "OMBRIX"));
    // The logo's right edge is 34 + 150 = 184, and the heading follows 6 further on, at 190
    // instead of the 150 used without a logo.
    EXPECT_EQ(image_item(scene, kLogoHeaderKey)->rect, (RectF{34, 38, 184, 86}));
    EXPECT_FALSE(image_item(scene, "ombrix_logo.png"));
    EXPECT_EQ(text_item(scene, "Flight Tracker")->at, (PointF{190, 66}));

    EXPECT_TRUE(image_item(scene, "icon_pin_on.png"));
    EXPECT_FALSE(image_item(scene, "icon_pin_off.png"));
    EXPECT_TRUE(image_item(scene, "xplane_color_tile.png"));
    EXPECT_TRUE(image_item(scene, "fs2020_gray_tile.png"));
    EXPECT_FALSE(text_item(scene, "X-Plane"));
    EXPECT_TRUE(image_item(scene, "icon_map_button_big.png"));
    EXPECT_FALSE(image_item(scene, "icon_map_button.png"));
    EXPECT_TRUE(image_item(scene, "icon_record_off_status.png"));

    // With the first choices gone, the same scene must fall back to the second picture, not to a
    // text.
    in.images.erase(kLogoHeaderKey);
    in.images.erase("icon_map_button_big.png");
    const WindowScene fallback = build_window_scene(in);
    EXPECT_TRUE(image_item(fallback, "ombrix_logo.png"));
    EXPECT_TRUE(image_item(fallback, "icon_map_button.png"));
}

TEST(WindowScene, LogoIsHalvedOnlyAbove170Pixels) {
    EXPECT_EQ(header_logo_size({170, 60}), std::nullopt);
    // Halving rounds up: 85.5 becomes 86 and 30.5 becomes 31. A width of exactly 170 gets no
    // smaller copy.
    EXPECT_EQ(header_logo_size({171, 61}), (ImageSize{86, 31}));
    EXPECT_EQ(header_logo_size({300, 96}), (ImageSize{150, 48}));
}

TEST(WindowScene, StatusRowShowsRecordingState) {
    struct Case {
        bool recording, paused;
        const char* value;
        std::string_view colour;
        const char* icon;
    };
    const Case cases[] = {
        {false, false, "OFF", MUTED, "icon_record_off_status.png"},
        {true, false, "ON", RED, "icon_record_on_status.png"},
        {true, true, "PAUSE", GOLD, "icon_record_on_status.png"},
    };
    for (const Case& c : cases) {
        SceneInput in;
        in.images = all_images();
        in.view.recording = c.recording;
        in.view.recording_paused = c.paused;
        in.view.recording_started = 1000.0;
        in.view.samples = 1234567;
        in.view.flight_name = "EDDF -> LOWW";
        // 7322 s is 2 h 2 min 2 s, shown as 02:02:02.
        in.now = 1000.0 + 7322;
        const WindowScene scene = build_window_scene(in);
        const auto value = text_item(scene, c.value);
        ASSERT_TRUE(value) << c.value;
        EXPECT_EQ(value->colour, c.colour) << c.value;
        EXPECT_EQ(value->at, (PointF{146.25, 472}));
        EXPECT_EQ(value->font.points, 16);
        EXPECT_TRUE(image_item(scene, c.icon)) << c.value;
        EXPECT_EQ(text_item(scene, "EDDF -> LOWW")->font, (FontSpec{"Segoe UI", 15, false}));
        // Thousands are set apart by dots.
        EXPECT_EQ(text_item(scene, "1.234.567")->colour, BLUE);
        // The start time is set in all three cases, yet without a recording the clock shows zero;
        // during a pause the time is still shown.
        EXPECT_TRUE(text_item(scene, c.recording ? "02:02:02" : "00:00:00")) << c.value;
    }
}

TEST(WindowScene, PressedButtonSinksAndHoveredButtonRises) {
    SceneInput in;
    in.images = all_images();
    // 603 is the middle of a button, (532 + 674) / 2, and 15 is half the height of a picture.
    const double resting_top = 603 - 15;
    in.hover_button = 1;
    in.pressed_button = 2;
    const WindowScene scene = build_window_scene(in);
    EXPECT_EQ(image_item(scene, "icon_map_button_big.png")->rect.y1, resting_top);
    // y grows downwards, so 3 less is a raised picture and 2 more, on the next line, a sunken one.
    EXPECT_EQ(image_item(scene, "icon_analyzer_button_big.png")->rect.y1, resting_top - 3);
    EXPECT_EQ(image_item(scene, "icon_logbook_button_big.png")->rect.y1, resting_top + 2);

    in.hover_button = 2;  // pressed wins while the pointer is over it
    EXPECT_EQ(image_item(build_window_scene(in), "icon_logbook_button_big.png")->rect.y1,
              resting_top + 2);
}

TEST(WindowScene, HitTestOrderAndDragBand) {
    const WindowScene scene = build_window_scene(SceneInput{});
    struct Case {
        PointF at;
        PointerHit expected;
    };
    // Edges belong to their areas, as the corner (769, 86) and the band's rows 34 and 102 show.
    // The title buttons lie inside the band, so they have to be tested before it, or a click on
    // them would start a drag.
    const Case cases[] = {
        {{632, 60}, {PointerTarget::kMinimize}},
        {{688, 34}, {PointerTarget::kPin}},
        {{769, 86}, {PointerTarget::kClose}},
        {{700, 90}, {PointerTarget::kDragBand}},  // below the buttons, still in the header
        {{400, 33}, {}},
        {{400, 34}, {PointerTarget::kDragBand}},
        {{400, 102}, {PointerTarget::kDragBand}},
        {{400, 103}, {}},
        {{60, 532}, {PointerTarget::kActionButton, 0}},
        {{750, 674}, {PointerTarget::kActionButton, 3}},
        {{228, 600}, {}},  // the gap between two buttons
        {{300, 250}, {}},  // tiles do not react
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit_test(scene, c.at), c.expected) << c.at.x << "," << c.at.y;
    }
}

TEST(WindowScene, NeverSmallerThanTheWindow) {
    SceneInput in;
    // 400 x 300 is raised to the smallest size, 810 x 720, so the layout has no negative widths to
    // deal with.
    in.width = 400;
    in.height = 300;
    const WindowScene small = build_window_scene(in);
    EXPECT_EQ(small.width, 810);
    EXPECT_EQ(small.height, 720);
    // 200 more than the smallest width moves the close button from x 719 to 919, and the last
    // action button still ends 60 before the right edge, at 950.
    in.width = 1010;
    const WindowScene wide = build_window_scene(in);
    EXPECT_EQ(wide.title_hit_areas[2], (RectF{919, 34, 969, 86}));
    EXPECT_EQ(wide.action_hit_areas[3].x2, 950);
}

TEST(WindowScene, RoundedRectPointsGoRoundTheRectangle) {
    const auto p = rounded_rect_points(10, 20, 110, 70, 18);
    // Three points per corner, clockwise from the top edge: the corner itself stands between two
    // points 18 away from it along the edges, such as (92, 20), (110, 20), (110, 38).
    const PointF expected[] = {{28, 20}, {92, 20}, {110, 20}, {110, 38}, {110, 52}, {110, 70},
                               {92, 70}, {28, 70}, {10, 70},  {10, 52},  {10, 38},  {10, 20}};
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(p[i], expected[i]) << i;
}

TEST(WindowScene, SavedPositionMustOverlapAScreen) {
    const std::vector<ScreenRect> screens = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
    struct Case {
        std::int64_t x, y;
        bool on_screen;
    };
    // Touching an edge is no overlap: a window at x 1920 starts where the first screen ends, and
    // one at -2090 ends at -2090 + 810 = -1280, where the second begins. At y -719 one row is left
    // on screen, which is enough. For INT64_MAX the sum x + 810 does not fit in 64 bits, so the
    // answer must not rest on adding them as they are.
    const Case cases[] = {
        {100, 100, true},      {1900, 1000, true},
        {1920, 100, false},    {-1000, 200, true},
        {-2090, 200, false},   {100, -720, false},
        {100, -719, true},     {5000, 5000, false},
        {INT64_MAX, 0, false}, {INT64_MIN, INT64_MIN, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_on_some_screen(c.x, c.y, 810, 720, screens), c.on_screen)
            << c.x << "," << c.y;
    }
    // With no screens there is nothing to overlap, so even the origin is refused.
    EXPECT_FALSE(window_on_some_screen(0, 0, 810, 720, {}));
}
