// The window's and the tray icon's pictures, decoded once from the assets
// folder; a file that is missing or unreadable has no entry.
#pragma once

#include <QImage>
#include <filesystem>
#include <map>
#include <string>

#include "tracker/window/window_scene.h"

namespace sentaro {

using WindowImages = std::map<std::string, QImage, std::less<>>;

// Every window image that decodes; a logo wider than 170 pixels also gets
// its half-size copy under kLogoHeaderKey.
WindowImages load_images(const std::filesystem::path& asset_dir);

ImageSizes image_sizes(const WindowImages& images);

// Every `factor`-th pixel in both directions, starting at the first.
QImage subsample(const QImage& image, int factor);

// The crosshair (or its header variant) for window icons; null when neither loaded.
QImage window_icon_image(const WindowImages& images);

// The tray picture: the first of the tray, crosshair, header crosshair and
// logo files that decodes, as RGBA; else a 64x64 square of BLUE.
QImage tray_image(const std::filesystem::path& asset_dir);

}  // namespace sentaro
