/*
 * Checks that SaveScreenshot writes a widget to a PNG file and returns its path, or an empty
 * string when it cannot. The path is a root folder, the program's name and the picture's name;
 * NV_SCREENSHOT_DIR replaces the default root, so the second test sets it and unsets it again.
 */
#include "Screenshot.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "PainterCanvas.h"

namespace {

namespace fs = std::filesystem;
using namespace nvui;

// A widget that paints through the canvas, as the views do.
class SwatchWidget : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PainterCanvas canvas(painter);
        canvas.FillRect({0, 0, width(), height()}, kWhite);
        canvas.FillRect({10, 10, 20, 20}, Rgb(0, 0, 255));
        canvas.DrawText({0, 30, width(), 50}, "swatch", kBlack, kTextCenter);
    }
};

TEST(Screenshot, WidgetIsSavedUnderTheProgramsFolder) {
    SwatchWidget widget;
    widget.resize(120, 60);
    const std::string path = SaveScreenshot(&widget, "nvui", "swatch");
    EXPECT_EQ(path, NV_BINARY_DIR "/screenshots/nvui/swatch.png");
    QImage saved(QString::fromStdString(path));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(120, 60));
    // Inside the blue square, which covers 10 to 19 both ways; x 25 below is on the white ground.
    EXPECT_EQ(saved.pixelColor(15, 15), QColor(0, 0, 255));
    EXPECT_EQ(saved.pixelColor(25, 15), QColor(255, 255, 255));
}

TEST(Screenshot, FolderCanBeMovedAndFailuresAreReported) {
    std::string pattern = (fs::temp_directory_path() / "nvshots-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so pattern holds the path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    setenv("NV_SCREENSHOT_DIR", pattern.c_str(), 1);
    SwatchWidget widget;
    widget.resize(30, 30);
    EXPECT_EQ(SaveScreenshot(&widget, "prog", "a"), pattern + "/prog/a.png");
    EXPECT_TRUE(fs::exists(pattern + "/prog/a.png"));

    std::ofstream(pattern + "/file") << "x";  // a file where a folder must go
    setenv("NV_SCREENSHOT_DIR", (pattern + "/file").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SaveScreenshot(&widget, "prog", "b"), "");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(pattern + "/file/prog/b.png"),
              std::string::npos);
    // The variable belongs to the whole process and would redirect later tests.
    unsetenv("NV_SCREENSHOT_DIR");
    fs::remove_all(pattern);
}

}  // namespace
