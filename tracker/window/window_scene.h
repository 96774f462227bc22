// The picture of Sentaro's main window as plain data: every rectangle,
// line, image and text in drawing order, and the areas that react to the
// pointer. Computed from the view state and the sizes of the loaded
// images, so it is tested without a display; the GUI only paints it.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tracker/window/window_view.h"

namespace sentaro {

inline constexpr double kWindowWidth = 810;
inline constexpr double kWindowHeight = 720;

// Key under which the half-size header logo is stored beside the files.
inline constexpr const char* kLogoHeaderKey = "ombrix_logo_header";
// Every image file the window uses, as named in the assets folder.
const std::vector<std::string>& window_image_files();

struct ImageSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImageSize&) const = default;
};
// The images that loaded, by file name (or kLogoHeaderKey).
using ImageSizes = std::map<std::string, ImageSize, std::less<>>;

// A logo wider than 170 pixels is shown with every second pixel in both
// directions; the size it then has (nullopt: shown as it is).
std::optional<ImageSize> header_logo_size(ImageSize logo);

struct PointF {
    double x = 0;
    double y = 0;
    bool operator==(const PointF&) const = default;
};

struct RectF {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Edges included.
    bool contains(PointF p) const { return p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2; }
    PointF center() const { return {(x1 + x2) / 2, (y1 + y2) / 2}; }
    bool operator==(const RectF&) const = default;
};

struct FontSpec {
    std::string family;
    int points = 0;
    bool bold = false;
    bool operator==(const FontSpec&) const = default;
};

enum class TextAnchor { kCenter, kWest };

struct RectItem {
    RectF rect;
    std::string fill;     // empty: not filled
    std::string outline;  // empty: no outline (1 pixel otherwise)
};
struct LineItem {
    PointF from, to;
    std::string colour;  // 1 pixel
};
struct ImageItem {
    std::string key;
    RectF rect;  // where the image lands, at its own size
};
struct TextItem {
    std::string text;
    PointF at;
    TextAnchor anchor = TextAnchor::kCenter;
    FontSpec font;
    std::string colour;
};
using SceneItem = std::variant<RectItem, LineItem, ImageItem, TextItem>;

enum class TitleButton { kMinimize = 0, kPin = 1, kClose = 2 };
enum class ActionButton { kMap = 0, kAnalyzer = 1, kLogbook = 2, kSettings = 3 };

struct WindowScene {
    double width = kWindowWidth;
    double height = kWindowHeight;
    std::vector<SceneItem> items;
    std::array<RectF, 3> title_hit_areas;   // by TitleButton
    std::array<RectF, 4> action_hit_areas;  // by ActionButton
};

struct SceneInput {
    double width = kWindowWidth;  // the canvas; the scene is never smaller than 810x720
    double height = kWindowHeight;
    WindowViewState view;
    double now = 0.0;  // wall time, for the recording's duration
    std::optional<int> hover_button;
    std::optional<int> pressed_button;
    ImageSizes images;
};

WindowScene build_window_scene(const SceneInput& input);

enum class PointerTarget { kNothing, kMinimize, kPin, kClose, kActionButton, kDragBand };
struct PointerHit {
    PointerTarget target = PointerTarget::kNothing;
    int button = -1;  // action button index for kActionButton
    bool operator==(const PointerHit&) const = default;
};

// What a press at p meets: the title-bar buttons first (minimise, pin,
// close), then the action buttons, then the header band that drags.
PointerHit hit_test(const WindowScene& scene, PointF p);

// The twelve control points of a rounded rectangle drawn as one closed,
// smoothed polygon (each corner bends over r/2 along both edges).
std::array<PointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2,
                                           double r = 18);

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// True when a window of that size at (x, y) overlaps at least one screen;
// a saved position that does not is dropped and the system places the window.
bool window_on_some_screen(std::int64_t x, std::int64_t y, int width, int height,
                           const std::vector<ScreenRect>& screens);

}  // namespace sentaro
