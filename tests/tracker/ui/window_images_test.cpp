/*
 * Checks how pictures are loaded, halved and chosen for the window and the tray, and how the path
 * of a rounded rectangle bends. The fixture gives each test an empty folder of its own, which the
 * test fills with small PNG files. Loading reads the folder again at each call, so a file written
 * between two calls changes the second result.
 */
#include "tracker/ui/window_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/tracker/ui/qt_test_support.h"
#include "tracker/ui/rounded_canvas.h"

using namespace sentaro;
namespace fs = std::filesystem;

namespace {

class ImagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sentaro::testing::ensure_qapplication();
        // The process id and test name keep parallel runs apart; the folder is cleared first in
        // case an earlier run with the same id left files behind.
        dir_ = fs::temp_directory_path() /
               ("sentaro_images_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write_png(const std::string& name, int w, int h, QColor colour) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        // A failed ASSERT leaves just this helper, so the calling test carries on.
        ASSERT_TRUE(image.save(QString::fromStdString((dir_ / name).string()), "PNG"));
    }
    fs::path dir_;
};

}  // namespace

TEST_F(ImagesTest, WideLogoGetsAHalfSizeHeaderCopy) {
    // 171 x 61 halves to 86 x 31, as odd sizes round up. The second file replaces the first and,
    // at 170 wide, is not wide enough for a copy.
    write_png("ombrix_logo.png", 171, 61, Qt::white);
    const WindowImages wide = load_images(dir_);
    ASSERT_TRUE(wide.count(kLogoHeaderKey));
    EXPECT_EQ(wide.at(kLogoHeaderKey).size(), QSize(86, 31));

    write_png("ombrix_logo.png", 170, 61, Qt::white);
    EXPECT_FALSE(load_images(dir_).count(kLogoHeaderKey));
}

TEST_F(ImagesTest, UnreadableFilesHaveNoEntry) {
    write_png("icon_pin_on.png", 20, 20, Qt::blue);
    std::FILE* f = std::fopen((dir_ / "icon_pin_off.png").c_str(), "w");
    std::fputs("not a picture", f);
    std::fclose(f);
    const WindowImages images = load_images(dir_);
    EXPECT_TRUE(images.count("icon_pin_on.png"));
    EXPECT_FALSE(images.count("icon_pin_off.png"));
    EXPECT_EQ(images.size(), 1u);
}

TEST_F(ImagesTest, SubsampleTakesEverySecondPixelFromTheFirst) {
    QImage image(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(x * 10, y * 10, 0));
    }
    // Columns 0, 2 and 4 and rows 0 and 2 are kept, so 5 x 3 becomes 3 x 2. Pixel (2, 1) of the
    // result is then (4, 2) of the source, with red 40 and green 20.
    const QImage half = subsample(image, 2);
    ASSERT_EQ(half.size(), QSize(3, 2));
    EXPECT_EQ(half.pixel(2, 1), qRgb(40, 20, 0));
    EXPECT_EQ(half.pixel(1, 0), qRgb(20, 0, 0));
}

TEST_F(ImagesTest, TrayPictureFallsBackInOrderThenToABlueSquare) {
    const QImage square = tray_image(dir_);
    EXPECT_EQ(square.size(), QSize(64, 64));
    EXPECT_EQ(square.pixelColor(10, 50), QColor(30, 167, 255, 255));

    // The files are added from the least to the most preferred, so each new one must win over
    // those already there; the differing sizes tell which was taken.
    write_png("ombrix_logo.png", 30, 10, Qt::white);
    EXPECT_EQ(tray_image(dir_).size(), QSize(30, 10));
    write_png("tracker_crosshair.png", 48, 48, Qt::red);
    EXPECT_EQ(tray_image(dir_).size(), QSize(48, 48));
    write_png("tracker_crosshair_tray.png", 16, 16, Qt::green);
    const QImage tray = tray_image(dir_);
    EXPECT_EQ(tray.size(), QSize(16, 16));
    EXPECT_EQ(tray.format(), QImage::Format_RGBA8888);
}

TEST(RoundedCanvas, CornersBendOverHalfTheRadius) {
    const QPainterPath path = rounded_rect_path(0, 0, 100, 60, 18);
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 100, 60));
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_FALSE(path.contains(QPointF(99, 59)));
    // A true arc of radius 18 would leave this point out, as it is 21.2 from the arc's centre at
    // (18, 18). The bend here takes up just 9 pixels along each edge, so the point is inside.
    EXPECT_TRUE(path.contains(QPointF(3, 3)));
    EXPECT_TRUE(path.contains(QPointF(10, 0.5))) << "the edge is straight past r/2";
    EXPECT_TRUE(path.contains(QPointF(0.5, 50)));
}
