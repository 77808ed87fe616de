#include "Screenshot.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace nvui {

std::string ScreenshotPath(const std::string& program, const std::string& name) {
    const char* folder = std::getenv("NV_SCREENSHOT_DIR");
    const std::string root = folder && *folder ? folder : NV_BINARY_DIR "/screenshots";
    return root + "/" + program + "/" + name + ".png";
}

std::string SaveScreenshot(QWidget* widget, const std::string& program, const std::string& name) {
    const std::string path = ScreenshotPath(program, name);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (!widget || error || !widget->grab().save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "screenshot %s not written%s%s\n", path.c_str(), error ? ": " : "",
                     error ? error.message().c_str() : "");
        return {};
    }
    return path;
}

}  // namespace nvui
