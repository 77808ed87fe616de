// The V6 main window's logic without the window: the command line, the
// title, the automatic sizes, and what the view enables as the settings and
// the device road change.
#include "V6Dialog.h"

#include "MessageBoxRequest.h"
#include "PrivateProfile.h"
#include "V6TestSupport.h"

#include <deque>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using brov6::V6Dialog;

namespace {

class FakeUi : public brov6::IV6DialogUi {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned type) override {
        boxes.push_back(text);
        return (type & nvui::kMbButtonsMask) == nvui::kMbYesNo ? nvui::kIdNo : nvui::kIdOk;
    }
    std::optional<std::string> ChooseFile(const nvui::FileChooserRequest& request) override {
        requests.push_back(request);
        if (files.empty()) return std::nullopt;
        auto next = files.front();
        files.pop_front();
        return next;
    }
    void EndDialog(int result) override { ended.push_back(result); }
    void Redraw() override { ++redraws; }

    std::vector<std::string> boxes;
    std::vector<nvui::FileChooserRequest> requests;
    std::deque<std::optional<std::string>> files;
    std::vector<int> ended;
    int redraws = 0;
};

class NoSheets : public brov6::IV6Sheets {
public:
    bool RunPreferences(Config&, const std::string&) override { return false; }
    bool RunRename(Config&) override { return false; }
};

class V6DialogTest : public ::testing::Test {
protected:
    V6DialogTest() {
        // The lock of a test process of its own, whatever runs beside it.
        runtime_ = (usb_.Base() + "/run");
        fs::create_directory(runtime_);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        fs::create_directory(usb_.Base() + "/windows");
        nvprofile::SetWindowsFolder(usb_.Base() + "/windows");
        fs::create_directory(Folder());
        dialog_.SetCurrentFolder(Folder());
    }
    ~V6DialogTest() override { nvprofile::SetWindowsFolder(""); }
    std::string Folder() const { return usb_.Base() + "/prog"; }
    std::string Scratch(const std::string& name) const { return usb_.Base() + "/" + name; }

    brovtest::ScratchUsb usb_;
    std::string runtime_;
    FakeUi ui_;
    NoSheets sheets_;
    V6Dialog dialog_{ui_, sheets_};
};

const char kUsage[] =
    "Usage : brov_v5.exe [-ini INI-file]\n\n-ini INI-file\n\tUser specific ini file. ex) "
    "brov_v5.ini .\\ini\\brov_v5.ini c:\\brov_v5.ini";

}  // namespace

// The arguments after the program's name: which file the run uses, or the
// box that ends it.
TEST_F(V6DialogTest, CommandLine) {
    fs::create_directory(Scratch("abs"));
    struct Case {
        std::vector<std::string> arguments;
        int result;
        std::string file;  // the command-line file, empty: none
        std::string box;   // empty: none
    };
    const std::string prog = Folder() + "/";
    const Case cases[] = {
        {{}, 1, "", ""},
        {{"-ini", "x.ini"}, 1, prog + "x.ini", ""},
        {{"-INI", Scratch("abs/y.ini")}, 1, Scratch("abs/y.ini"), ""},
        {{"-ini", "a.ini", "-ini", "b.ini"}, 1, prog + "b.ini", ""},
        {{"-ini", "sub/../c.ini"},
         0,
         "",
         prog + "sub/../c.ini open failure!\n" + prog + "sub/../c.ini: no folder " + prog +
             "sub/.."},
        {{"/ini", "x.ini"}, 0, "", kUsage},
        {{"-ini"}, 0, "", kUsage},
        {{"-ini", ""}, 0, "", kUsage},
        {{"-ini", "x.ini", "extra"}, 0, "", kUsage},
        {{"-ini", "no/dir/x.ini"},
         0,
         "",
         prog + "no/dir/x.ini open failure!\n" + prog + "no/dir/x.ini: no folder " + prog +
             "no/dir"},
        {{"-ini", Scratch("abs")},
         0,
         "",
         Scratch("abs") + " open failure!\n" + Scratch("abs") + ": a folder, not a file"},
    };
    Config& c = dialog_.Settings();
    c.m_ProgramFolder = prog;
    for (const Case& k : cases) {
        std::string joined;
        for (const std::string& a : k.arguments) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        ui_.boxes.clear();
        EXPECT_EQ(dialog_.ParseCommandLine(k.arguments), k.result);
        EXPECT_EQ(c.m_UseCommandLineIni, k.file.empty() ? 0 : 1);
        if (!k.file.empty()) {
            EXPECT_EQ(c.m_CommandLineIni, k.file);
            EXPECT_TRUE(fs::is_regular_file(k.file)) << "opened for writing, so created";
        }
        EXPECT_EQ(ui_.boxes,
                  k.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.box});
    }
    EXPECT_FALSE(fs::exists(prog + "a.ini")) << "only the last -ini is opened";
}

// "  [nick]" unless a command-line file is in use; the vendor in brackets.
TEST_F(V6DialogTest, Title) {
    Config& c = dialog_.Settings();
    c.Load(0, 0);
    EXPECT_EQ(dialog_.MakeTitle(), "BROV V6 for WinCE/Linux -- 3.02  [Config 0]");
    c.m_VendorName = "vendor";
    c.m_IniIndex = 7;
    EXPECT_EQ(dialog_.MakeTitle(), "BROV V6 for WinCE/Linux -- 3.02 (vendor)  [My INI]");
    c.m_UseCommandLineIni = 1;
    EXPECT_EQ(dialog_.MakeTitle(), "BROV V6 for WinCE/Linux -- 3.02 (vendor)");
}

// The kernel of the working mode in KB rounded up, 4096 when it is no
// regular file; the ramdisk likewise in Linux (16384), and 0 in WinCE.
TEST_F(V6DialogTest, AutomaticSizes) {
    brovtest::WriteFile(Scratch("5000"), brovtest::Pattern(5000, 1));
    brovtest::WriteFile(Scratch("1024"), brovtest::Pattern(1024, 1));
    brovtest::WriteFile(Scratch("empty"), {});
    fs::create_directory(Scratch("folder"));
    struct Case {
        int mode;
        std::string kernel, ramdisk;
        int kernelKB, ramdiskKB, ramdiskSetting;
    };
    const Case cases[] = {
        {1, Scratch("5000"), Scratch("1024"), 5, 1, 16384},
        {1, Scratch("missing"), Scratch("folder"), 4096, 16384, 16384},
        {1, Scratch("folder"), "", 4096, 16384, 16384},
        {1, Scratch("empty"), Scratch("5000"), 0, 5, 16384},
        {0, Scratch("5000"), Scratch("5000"), 5, -1, 0},
    };
    Config& c = dialog_.Settings();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kernel + " " + k.ramdisk + " mode " + std::to_string(k.mode));
        c.m_WorkingMode = k.mode;
        c.m_LinuxKernelPath = c.m_WinceKernelPath = k.kernel;
        c.m_RamdiskPath = k.ramdisk;
        c.m_AutoRamdiskSizeKB = -1;
        c.m_RamdiskSizeKB = 16384;
        dialog_.RefreshFromSettings();
        EXPECT_EQ(c.m_AutoKernelSizeKB, k.kernelKB);
        EXPECT_EQ(c.m_AutoRamdiskSizeKB, k.ramdiskKB);
        EXPECT_EQ(c.m_RamdiskSizeKB, k.ramdiskSetting);
    }
}

// Bits 31 and 22 of "Fix INI Option" lock the boot loader's box and browse
// button, bit 31 Preferences too, at every refresh; the MTD box follows "MTD
// Enable Flag"; the mode shows the paths of that mode.
TEST_F(V6DialogTest, ViewFollowsTheSettings) {
    struct Case {
        uint32_t fix;
        int mode, mtdEnable;
        bool romLocked, preferences, mtd;
    };
    const Case cases[] = {
        {0, 0, 0, false, true, false},           {0x00400000u, 1, 1, true, true, true},
        {0x80000000u, 1, 0, true, false, false}, {0x80400000u, 0, 1, true, false, true},
        {0x00000380u, 1, 1, false, true, true},
    };
    ASSERT_TRUE(dialog_.InitDialog({})) << (ui_.boxes.empty() ? "" : ui_.boxes[0]);
    Config& c = dialog_.Settings();
    c.m_WinceKernelPath = "nk.bin";
    c.m_LinuxKernelPath = "zImage";
    c.m_WriteMtd = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.fix) + " mode " + std::to_string(k.mode));
        c.m_WinceRomFile = "ce.rom";
        c.m_LinuxRomFile = "linux.rom";
        c.m_FixIniOption = k.fix;
        c.m_WorkingMode = k.mode;
        c.m_MtdEnable = k.mtdEnable;
        dialog_.RefreshFromSettings();
        const brov6::V6DialogView v = dialog_.View();
        EXPECT_EQ(v.romBrowseEnabled, !k.romLocked);
        EXPECT_EQ(v.romEditReadOnly, k.romLocked);
        EXPECT_EQ(v.preferencesEnabled, k.preferences);
        EXPECT_EQ(v.mtdEnabled, k.mtd);
        EXPECT_EQ(v.mtdChecked, k.mtd);
        EXPECT_EQ(v.linuxMode, k.mode == 1);
        EXPECT_EQ(v.romPath, k.mode == 1 ? "linux.rom" : "ce.rom");
        EXPECT_EQ(v.kernelPath, k.mode == 1 ? "zImage" : "nk.bin");
        // A locked box takes no edit.
        dialog_.EditRomPath("typed.rom");
        EXPECT_EQ(dialog_.View().romPath, k.romLocked ? v.romPath : "typed.rom");
    }
}

// The start-up's own failures end the dialog with exit status 1 and write
// no settings file; the lock goes with them.
TEST_F(V6DialogTest, StartUpFailuresEndTheDialog) {
    {
        auto held = nvdesktop::NamedMutex::TryAcquire(brov6::kV6MutexName);
        ASSERT_TRUE(held);
        EXPECT_FALSE(dialog_.InitDialog({}));
        EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Duplicate execution is not allowed!"});
        EXPECT_EQ(dialog_.ExitCode(), 1);
        EXPECT_EQ(ui_.ended, std::vector<int>{0});
    }
    EXPECT_FALSE(fs::exists(Folder() + "/BROV_V6_My.INI"));
    EXPECT_TRUE(fs::is_empty(usb_.Base() + "/windows"));

    FakeUi ui;
    V6Dialog second(ui, sheets_);
    second.SetCurrentFolder(Folder());
    EXPECT_FALSE(second.InitDialog({"-ini"}));
    EXPECT_EQ(ui.boxes, std::vector<std::string>{kUsage});
    EXPECT_EQ(second.ExitCode(), 1);
    second.Destroy();
    EXPECT_NE(nvdesktop::NamedMutex::TryAcquire(brov6::kV6MutexName), nullptr)
        << "released after the failure";
    EXPECT_TRUE(fs::is_empty(usb_.Base() + "/windows"));
}
