#include "ProgramLauncher.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/DeviceTestSupport.h"

namespace {

bool WaitForFile(const std::filesystem::path& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

TEST(ProgramLauncher, RunsTheMappedProgramWithoutAShell) {
    ScratchDeviceRoot root;
    std::filesystem::create_directories(root.path() / "NAND");
    const auto script = root.path() / "NAND" / "dispcheck.exe";
    std::ofstream(script)
        << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/marker.tmp\"\n"
           "mv \"$(dirname \"$0\")/marker.tmp\" \"$(dirname \"$0\")/marker\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string error;
    // The text reaches the program as one argument, never through a shell.
    ASSERT_GT(LaunchDeviceProgram("\\NAND\\dispcheck.exe", "a b; touch pwned", &error), 0) << error;
    ASSERT_TRUE(WaitForFile(root.path() / "NAND" / "marker"));
    std::ifstream in(root.path() / "NAND" / "marker");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "1|a b; touch pwned");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "NAND" / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    std::filesystem::remove(root.path() / "NAND" / "marker");
    ASSERT_GT(LaunchDeviceProgram("\\NAND\\dispcheck.exe", "", &error), 0) << error;
    ASSERT_TRUE(WaitForFile(root.path() / "NAND" / "marker"));
    std::ifstream again(root.path() / "NAND" / "marker");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "0|");
}

TEST(ProgramLauncher, MissingProgramIsNamed) {
    ScratchDeviceRoot root;
    std::string error;
    EXPECT_EQ(LaunchDeviceProgram("\\NAND\\dispcheck.exe", "", &error), -1);
    EXPECT_NE(error.find("dispcheck.exe"), std::string::npos) << error;
    EXPECT_EQ(LaunchDeviceProgram("\\..\\..\\bin\\sh", "", &error), -1);
    EXPECT_NE(error.find("device root"), std::string::npos) << error;
}

}  // namespace
