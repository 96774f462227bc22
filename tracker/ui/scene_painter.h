// Paints a computed window scene with QPainter.
#pragma once

#include <QFont>
#include <QPainter>

#include "tracker/ui/window_images.h"
#include "tracker/window/window_scene.h"

namespace sentaro {

// The font of a scene text; sizes are points at 96 dots per inch turned
// into pixels, so the fixed-size window looks the same on every screen.
QFont scene_font(const FontSpec& spec);

void paint_scene(QPainter& painter, const WindowScene& scene, const WindowImages& images);

}  // namespace sentaro
