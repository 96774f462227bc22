/*
 * Decodes picture files from the assets folder into a map keyed by file name and derives sizes, a
 * window icon and a tray picture. load_images takes its names from window_image_files, and
 * image_sizes keeps the same keys, so a key placed in the scene also finds its picture here.
 * tray_image reads the folder itself and needs no loaded map.
 */
#include "tracker/ui/window_images.h"

#include <QColor>
#include <QString>

namespace sentaro {

namespace {

QImage read_png(const std::filesystem::path& file) {
    QImage image;
    if (!image.load(QString::fromStdString(file.string())))
        return QImage();
    return image;
}

}  // namespace

QImage subsample(const QImage& image, int factor) {
    if (image.isNull() || factor <= 1)
        return image;
    // The loops below read and write whole rows as 32-bit QRgb values, so the source must have
    // that layout whatever the file's own format was.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // Rounded up so a last partial step still gives a pixel: width 171 with factor 2 gives 86, and
    // the last column read, 85 * 2 = 170, is still inside the source.
    const int w = (src.width() + factor - 1) / factor;
    const int h = (src.height() + factor - 1) / factor;
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* in_row = reinterpret_cast<const QRgb*>(src.constScanLine(y * factor));
        auto* out_row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            out_row[x] = in_row[x * factor];
    }
    return out;
}

WindowImages load_images(const std::filesystem::path& asset_dir) {
    WindowImages images;
    for (const std::string& name : window_image_files()) {
        QImage image = read_png(asset_dir / name);
        if (!image.isNull())
            images.emplace(name, std::move(image));
    }
    if (auto it = images.find("ombrix_logo.png"); it != images.end()) {
        // Only asks whether a reduced copy is wanted; the factor 2 below has to match the halving
        // in header_logo_size.
        if (header_logo_size({it->second.width(), it->second.height()})) {
            images.emplace(kLogoHeaderKey, subsample(it->second, 2));
        }
    }
    return images;
}

ImageSizes image_sizes(const WindowImages& images) {
    ImageSizes sizes;
    for (const auto& [name, image] : images)
        sizes.emplace(name, ImageSize{image.width(), image.height()});
    return sizes;
}

QImage window_icon_image(const WindowImages& images) {
    for (const char* name : {"tracker_crosshair.png", "tracker_crosshair_header.png"}) {
        if (auto it = images.find(name); it != images.end())
            return it->second;
    }
    return QImage();
}

QImage tray_image(const std::filesystem::path& asset_dir) {
    for (const char* name : {"tracker_crosshair_tray.png", "tracker_crosshair.png",
                             "tracker_crosshair_header.png", "ombrix_logo.png"}) {
        QImage image = read_png(asset_dir / name);
        if (!image.isNull())
            return image.convertToFormat(QImage::Format_RGBA8888);
    }
    QImage square(64, 64, QImage::Format_RGBA8888);
    square.fill(QColor(30, 167, 255, 255));
    return square;
}

}  // namespace sentaro
