// The 16-box download window on a real display with a window manager
// (openbox on Xvfb): framed, it still lies whole inside the screen's
// available area, on a 1600 x 1000 screen and on a 1280 x 800 one. A
// picture of each screen is kept.
#include "Screenshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

std::string RunShell(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

TEST(DownloadWindowUnderAWindowManager, SixteenBoxesFitTheScreen) {
    if (std::system("{ command -v Xvfb && command -v openbox; } >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or openbox is missing (scripts/setup.sh installs them)";
    char pattern[] = "/tmp/brov-wm-XXXXXX";
    const fs::path scratch = mkdtemp(pattern);
    fs::create_directory(scratch / "usb");
    fs::permissions(scratch / "usb", fs::perms::owner_all, fs::perm_options::replace);
    for (const char* size : {"1600x1000", "1280x800"}) {
        SCOPED_TRACE(size);
        const fs::path picture = scratch / (std::string(size) + ".png");
        // The window manager has finished starting before the window shows.
        std::ofstream(scratch / "run.sh")
            << "unset QT_QPA_PLATFORM\n"
               "export XDG_RUNTIME_DIR='"
            << scratch.string()
            << "'\n"
               "exec '" NV_BROV_WINDOW_PROBE "' '"
            << (scratch / "usb").string() << "' '" << picture.string() << "'\n";
        int status = -1;
        const std::string printed =
            RunShell("'" NV_XVFB_PRIVATE "' '-screen 0 " + std::string(size) +
                         "x24' '" NV_WM_PRIVATE "' sh '" + (scratch / "run.sh").string() + "' 2>&1",
                     &status);
        EXPECT_EQ(status, 0) << "the window runs off the screen (1) or was never framed (3):\n"
                             << printed;
        EXPECT_NE(printed.find("available 0,0 " + std::string(size)), std::string::npos) << printed;
        ASSERT_TRUE(fs::exists(picture)) << printed;
        const std::string kept =
            nvui::ScreenshotPath("brov_v7", std::string("multi-16-wm-") + size);
        fs::create_directories(fs::path(kept).parent_path());
        fs::copy_file(picture, kept, fs::copy_options::overwrite_existing);
    }
    fs::remove_all(scratch);
}

}  // namespace
