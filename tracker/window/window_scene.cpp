/*
 * Turns the view state, the pointer state and the sizes of the loaded images into a flat display
 * list, then answers pointer hits from the rectangles saved beside it. The background goes in
 * first and each helper appends its band to the same scene, so later items lie over earlier ones.
 * Pictures are looked up by name; a missing one is replaced by text, except for an action button,
 * which stays undrawn. Because hit_test reads the areas stored in the scene, it has to be given
 * the scene that is on display, not one built for another width.
 */
#include "tracker/window/window_scene.h"

#include <algorithm>

#include "tracker/base/constants.h"
#include "tracker/window/palette.h"

namespace sentaro {

namespace {

constexpr const char* kUiFont = "Segoe UI";
constexpr const char* kHeadingFont = "Segoe UI Semibold";
constexpr const char* kLogoFile = "ombrix_logo.png";
constexpr int kLogoFullSizeMaxWidth = 170;

// Header and title bar.
constexpr double kHeaderLineY = 102;
// The band starts level with the title buttons' hit areas and ends on the header line, so it
// encloses those areas completely; hit_test relies on its order of checks to tell them apart.
constexpr double kDragTop = 34;
constexpr double kDragBottom = 102;
constexpr double kTitleGlyphY = 60;

// Content columns between x 60 and w - 60.
constexpr double kSideMargin = 60;
constexpr double kTileTop = 160, kTileBottom = 346, kTileGap = 16;
constexpr double kButtonTop = 532, kButtonBottom = 674, kButtonGap = 18;

// The member pointer ties a tile to its flag in TileStates, so add_tiles can loop over the table
// instead of naming each simulator.
struct Tile {
    const char* label;
    const char* file_prefix;
    bool TileStates::*flag;
};
constexpr Tile kTiles[] = {{"FS2020", "fs2020", &TileStates::fs2020},
                           {"FS2024", "fs2024", &TileStates::fs2024},
                           {"P3D", "p3d", &TileStates::p3d},
                           {"X-Plane", "xplane", &TileStates::xplane}};

// Base names in ActionButton order: the index here is also the index into action_hit_areas and the
// button number that hit_test returns.
constexpr const char* kButtonFiles[] = {"icon_map_button", "icon_analyzer_button",
                                        "icon_logbook_button", "icon_settings_button"};

std::string str(std::string_view v) {
    return std::string(v);
}

bool has(const ImageSizes& images, const std::string& key) {
    return images.count(key) > 0;
}

// The key must be present, since at() throws for an unknown one; callers check has() first. The
// image keeps its own size, so an odd dimension gives half-pixel edges: 25 wide around x = 100
// spans 87.5 to 112.5.
ImageItem centered_image(const ImageSizes& images, const std::string& key, PointF c) {
    const ImageSize s = images.at(key);
    return ImageItem{key,
                     {c.x - s.width / 2.0, c.y - s.height / 2.0, c.x - s.width / 2.0 + s.width,
                      c.y - s.height / 2.0 + s.height}};
}

TextItem text(std::string t, PointF at, FontSpec font, std::string_view colour,
              TextAnchor anchor = TextAnchor::kCenter) {
    return TextItem{std::move(t), at, anchor, std::move(font), str(colour)};
}

void add_header(WindowScene& scene, const SceneInput& in, double w) {
    std::optional<std::string> logo;
    // The reduced logo wins when both are loaded, because it exists just for logos too wide for
    // the header.
    if (has(in.images, kLogoHeaderKey)) {
        logo = kLogoHeaderKey;
    } else if (has(in.images, kLogoFile)) {
        logo = kLogoFile;
    }
    double heading_x = 150;
    if (logo) {
        const ImageSize s = in.images.at(*logo);
        const double top = 62 - s.height / 2.0;
        scene.items.push_back(ImageItem{*logo, {34, top, 34.0 + s.width, top + s.height}});
        heading_x = 190;
    } else {
        scene.items.push_back(text("OMBRIX", {58, 66}, {kUiFont, 20, true}, TEXT));
    }
    scene.items.push_back(
        text(str(APP_TITLE), {heading_x, 66}, {kHeadingFont, 20, true}, TEXT, TextAnchor::kWest));

    // Centres in TitleButton order, measured from the right edge so the buttons follow a wider
    // window. They stand 56 apart while each hit area is 50 wide, which leaves 6 pixels between
    // neighbours where a press falls through to the drag band.
    const double centers[] = {w - 178, w - 122, w - 66};
    for (int i = 0; i < 3; ++i) {
        const double cx = centers[i];
        scene.items.push_back(RectItem{
            {cx - 22, 36, cx + 22, 84}, str(TITLE_BUTTON_FACE), str(TITLE_BUTTON_OUTLINE)});
        const PointF glyph{cx, kTitleGlyphY};
        if (i == static_cast<int>(TitleButton::kPin)) {
            const bool pinned = in.view.always_on_top;
            const std::string key = pinned ? "icon_pin_on.png" : "icon_pin_off.png";
            if (has(in.images, key)) {
                scene.items.push_back(centered_image(in.images, key, glyph));
            } else {
                scene.items.push_back(
                    text(pinned ? "PIN" : "pin", glyph, {kUiFont, 12, true}, TEXT));
            }
        } else {
            // U+2212 minus sign and U+00D7 multiplication sign.
            const char* g = i == static_cast<int>(TitleButton::kMinimize) ? "\u2212" : "\u00d7";
            scene.items.push_back(text(g, glyph, {kUiFont, 20, true}, TEXT));
        }
        scene.title_hit_areas[i] = {cx - 25, 34, cx + 25, 86};
    }
}

void add_tiles(WindowScene& scene, const SceneInput& in, double w) {
    // Three gaps separate four tiles. At the minimum width of 810 a tile is (810 - 120 - 48) / 4 =
    // 160.5 wide, and the second one starts at 60 + 176.5 = 236.5.
    const double tile_w = (w - 2 * kSideMargin - 3 * kTileGap) / 4;
    for (int i = 0; i < 4; ++i) {
        const Tile& t = kTiles[i];
        const bool active = in.view.sim_active.*t.flag;
        const double x1 = kSideMargin + i * (tile_w + kTileGap);
        const RectF r{x1, kTileTop, x1 + tile_w, kTileBottom};
        const std::string key =
            std::string(t.file_prefix) + (active ? "_color_tile.png" : "_gray_tile.png");
        if (has(in.images, key)) {
            scene.items.push_back(centered_image(in.images, key, r.center()));
        } else {
            scene.items.push_back(
                text(t.label, r.center(), {kUiFont, 24, true}, active ? BLUE : MUTED));
        }
    }
}

void add_status(WindowScene& scene, const SceneInput& in, double w) {
    const WindowViewState& v = in.view;
    scene.items.push_back(LineItem{{kSideMargin, 370}, {w - kSideMargin, 370}, str(WINDOW_LINE)});
    scene.items.push_back(LineItem{{kSideMargin, 512}, {w - kSideMargin, 512}, str(WINDOW_LINE)});
    // Unlike the tiles, these columns touch: at width 810 each is 172.5 wide, so the dividers
    // stand at 232.5, 405 and 577.5 and the first column is centred on 146.25.
    const double col_w = (w - 2 * kSideMargin) / 4;
    for (int i = 1; i < 4; ++i) {
        const double x = kSideMargin + i * col_w;
        scene.items.push_back(LineItem{{x, 392}, {x, 490}, str(STATUS_DIVIDER)});
    }

    struct Column {
        const char* label;
        std::string icon;
        std::string value;
        std::string_view colour;
        int value_points;
    };
    std::string_view rec_colour = MUTED;
    std::string rec_value = "OFF";
    // Paused is tested first so that it wins when both flags are set. The icon chosen below looks
    // at the recording flag alone, so in that case the "on" picture appears beside PAUSE.
    if (v.recording_paused) {
        rec_value = "PAUSE";
        rec_colour = GOLD;
    } else if (v.recording) {
        rec_value = "ON";
        rec_colour = RED;
    }
    const Column columns[] = {
        {"Recording", v.recording ? "icon_record_on_status.png" : "icon_record_off_status.png",
         rec_value, rec_colour, 16},
        {"Flight", "icon_plane_status.png", v.flight_name, BLUE, 15},
        {"Time", "icon_clock_status.png", duration_text(v, in.now), BLUE, 16},
        {"Samples", "icon_samples_status.png", group_thousands(v.samples), BLUE, 16},
    };
    for (int i = 0; i < 4; ++i) {
        const Column& c = columns[i];
        const double cx = kSideMargin + i * col_w + col_w / 2;
        if (has(in.images, c.icon)) {
            scene.items.push_back(centered_image(in.images, c.icon, {cx, 410}));
        } else {
            // The substitute dot takes the value's colour, so the recording state can still be
            // told from it without the icon.
            scene.items.push_back(text("\u25cf", {cx, 410}, {kUiFont, 25, true}, c.colour));
        }
        scene.items.push_back(text(c.label, {cx, 442}, {kUiFont, 15, false}, MUTED));
        scene.items.push_back(text(c.value, {cx, 472}, {kUiFont, c.value_points, false}, c.colour));
    }
}

void add_buttons(WindowScene& scene, const SceneInput& in, double w) {
    const double button_w = (w - 2 * kSideMargin - 3 * kButtonGap) / 4;
    for (int i = 0; i < 4; ++i) {
        const double x1 = kSideMargin + i * (button_w + kButtonGap);
        const RectF r{x1, kButtonTop, x1 + button_w, kButtonBottom};
        // Stored before the image lookup and from the unshifted rectangle. If the area moved with
        // the picture, a pointer resting near its edge could leave the button merely by hovering
        // over it.
        scene.action_hit_areas[i] = r;
        // The "_big" picture is preferred and the plain name is the second choice; the size drawn
        // is whatever the chosen file has.
        std::string key = std::string(kButtonFiles[i]) + "_big.png";
        if (!has(in.images, key))
            key = std::string(kButtonFiles[i]) + ".png";
        if (!has(in.images, key))
            continue;  // invisible, but its area still reacts
        PointF c = r.center();
        // Pressed outranks hover, since the pointer is normally over the button it presses. At the
        // usual centre of y = 603 the picture is drawn around 605 when pressed and 600 when
        // hovered; an empty optional equals no index.
        if (in.pressed_button == i) {
            c.y += 2;
        } else if (in.hover_button == i) {
            c.y -= 3;
        }
        scene.items.push_back(centered_image(in.images, key, c));
    }
}

}  // namespace

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Names are composed with the same suffixes the scene helpers look up;
// change both together, or the lookup misses and the substitute is shown. kLogoHeaderKey is absent
// because it is a derived copy, not a file.
const std::vector<std::string>& window_image_files() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> f = {"tracker_crosshair.png", "tracker_crosshair_header.png",
                                      kLogoFile};
        for (const Tile& t : kTiles) {
            f.push_back(std::string(t.file_prefix) + "_color_tile.png");
            f.push_back(std::string(t.file_prefix) + "_gray_tile.png");
        }
        for (const char* b : kButtonFiles) {
            f.push_back(std::string(b) + "_big.png");
            f.push_back(std::string(b) + ".png");
        }
        for (const char* s : {"icon_record_on_status.png", "icon_record_off_status.png",
                              "icon_plane_status.png", "icon_clock_status.png",
                              "icon_samples_status.png", "icon_pin_on.png", "icon_pin_off.png"}) {
            f.push_back(s);
        }
        return f;
    }();
    return files;
}

std::optional<ImageSize> header_logo_size(ImageSize logo) {
    if (logo.width <= kLogoFullSizeMaxWidth)
        return std::nullopt;
    // Rounds up because taking every second pixel from the first keeps the last one of an odd row:
    // a width of 171 keeps pixels 0, 2, ... 170, which makes 86.
    return ImageSize{(logo.width + 1) / 2, (logo.height + 1) / 2};
}

WindowScene build_window_scene(const SceneInput& in) {
    WindowScene scene;
    // A canvas smaller than the minimum still gets a full-size layout, which keeps the column
    // widths positive; the part beyond the canvas is simply outside it.
    const double w = std::max(in.width, kWindowWidth);
    const double h = std::max(in.height, kWindowHeight);
    scene.width = w;
    scene.height = h;

    scene.items.push_back(RectItem{{0, 0, w, h}, str(BG), ""});
    scene.items.push_back(RectItem{{6, 6, w - 6, h - 6}, str(BG), ""});
    scene.items.push_back(RectItem{{14, 14, w - 14, h - 14}, "", str(BORDER_DIM)});
    scene.items.push_back(LineItem{{14, kHeaderLineY}, {w - 14, kHeaderLineY}, str(WINDOW_LINE)});

    add_header(scene, in, w);
    add_tiles(scene, in, w);
    add_status(scene, in, w);
    add_buttons(scene, in, w);
    return scene;
}

PointerHit hit_test(const WindowScene& scene, PointF p) {
    // Must stay in TitleButton order, as the index is shared with title_hit_areas.
    constexpr PointerTarget title_targets[] = {PointerTarget::kMinimize, PointerTarget::kPin,
                                               PointerTarget::kClose};
    for (int i = 0; i < 3; ++i) {
        if (scene.title_hit_areas[i].contains(p))
            return {title_targets[i], -1};
    }
    for (int i = 0; i < 4; ++i) {
        if (scene.action_hit_areas[i].contains(p))
            return {PointerTarget::kActionButton, i};
    }
    // Tested last because the title buttons lie inside this band and would otherwise start a drag.
    // Only y is compared, so the band covers the whole width.
    if (p.y >= kDragTop && p.y <= kDragBottom)
        return {PointerTarget::kDragBand, -1};
    return {};
}

// Points run clockwise from the left end of the top edge, three around each corner: the corner
// itself and one at distance r on either side. Sides shorter than 2r would make neighbouring
// points cross.
std::array<PointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2, double r) {
    return {{{x1 + r, y1},
             {x2 - r, y1},
             {x2, y1},
             {x2, y1 + r},
             {x2, y2 - r},
             {x2, y2},
             {x2 - r, y2},
             {x1 + r, y2},
             {x1, y2},
             {x1, y2 - r},
             {x1, y1 + r},
             {x1, y1}}};
}

bool window_on_some_screen(std::int64_t x, std::int64_t y, int width, int height,
                           const std::vector<ScreenRect>& screens) {
    // Far outside any desktop; also keeps the sums below from overflowing.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    if (x < -kFar || x > kFar || y < -kFar || y > kFar)
        return false;
    for (const ScreenRect& s : screens) {
        // The comparisons are strict, so touching edges do not count: on a screen spanning 0 to
        // 1920, an 800-wide window at x = -800 or x = 1920 is off it, while x = -799 shows one
        // column and passes. Widening s.x first keeps the screen's sum out of int range trouble.
        // With no screens the result is false.
        const bool overlaps_x = x < static_cast<std::int64_t>(s.x) + s.width && x + width > s.x;
        const bool overlaps_y = y < static_cast<std::int64_t>(s.y) + s.height && y + height > s.y;
        if (overlaps_x && overlaps_y)
            return true;
    }
    return false;
}

}  // namespace sentaro
