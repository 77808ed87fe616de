// Both device programs with a window refuse a device root that is missing or
// that they cannot write below, before any window: named with the option,
// status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CmdCheck.h"

namespace fs = std::filesystem;

TEST(DeviceRoot, BothProgramsRefuseARootThatIsNoWritableFolderOrMissing) {
    cmdcheck::ScratchDir scratch("diag-device-root");
    std::ofstream(scratch / "plain") << "x";
    fs::create_directories(scratch / "readonly");
    fs::create_directories(scratch / "home");
    fs::permissions(scratch / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    const struct {
        std::string root;
        const char* reason;
    } roots[] = {
        {scratch.P("plain"), "not a folder"},
        {scratch.P("plain") + "/below", "Not a directory"},
        {scratch.P("readonly"), "cannot be entered and written"},
        // Refused as every device program refuses it: a typing slip is no
        // place to make a device.
        {scratch.P("missing"), "no such folder"},
    };
    for (const char* exe : {KVNDIAGNOSTIC_EXE, POWERPROBE_EXE}) {
        for (const auto& r : roots) {
            SCOPED_TRACE(std::string(exe) + " --device-root " + r.root);
            cmdcheck::Options options;
            options.unprivileged = true;  // root writes in a read-only folder
            options.env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + scratch.P("home"),
                           "XDG_RUNTIME_DIR=" + scratch.P("home")};
            const cmdcheck::Outcome out =
                cmdcheck::Run({exe, "--device-root", r.root}, scratch.path(), options);
            if (!out.notRun.empty()) GTEST_SKIP() << out.notRun;
            EXPECT_EQ(out.status, 2) << out.text;
            EXPECT_NE(out.text.find("--device-root " + r.root + ": " + r.reason), std::string::npos)
                << out.text;
        }
    }
    EXPECT_FALSE(fs::exists(scratch / "readonly" / "NAND"));
    EXPECT_FALSE(fs::exists(scratch / "missing")) << "a missing root was made";
}
