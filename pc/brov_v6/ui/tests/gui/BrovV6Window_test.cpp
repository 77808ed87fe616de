// BROV_V6's window offscreen, driven through its real widgets: start-up and
// command line, INI sets, locks, radios, check boxes and edits, keys, the
// browse loop and the preference sheet, and the rules while a step runs,
// with simulated devices in the test's process.
#include "V6WindowTestSupport.h"

#include "FileChooser.h"
#include "NamedMutex.h"

#include <unistd.h>

using namespace v6ui;
using brov6::V6IniCommand;

namespace {

// Every regular file below the folders, with its bytes.
std::map<std::string, std::string> Snapshot(const std::vector<fs::path>& folders) {
    std::map<std::string, std::string> files;
    for (const fs::path& folder : folders)
        if (fs::exists(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) files[entry.path().string()] = ReadText(entry.path());
    return files;
}

int Count(const std::vector<std::string>& events, const std::string& event) {
    return int(std::count(events.begin(), events.end(), event));
}

const char kUsage[] =
    "Usage : brov_v5.exe [-ini INI-file]\n\n-ini INI-file\n\tUser specific ini file. ex) "
    "brov_v5.ini .\\ini\\brov_v5.ini c:\\brov_v5.ini";
const char kBadRomBox[] =
    "Wrong ROM File\n\n Couldn't find BOOT Signature\n\n Select Again Rom File!!";

}  // namespace

TEST_F(WindowTest, StartUpAndCommandLine) {
    enum class Setup { None, Lock, ReadOnly, FolderInTheWay, BadUsb };
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        Setup setup;
        std::string box;    // empty: the window opens
        std::string title;  // when it opens
        fs::path used;      // the settings file in use
    };
    fs::create_directory(Base() / "abs");
    const std::string abs = (Base() / "abs" / "y.ini").string();
    const std::string title = "BROV V6 for WinCE/Linux -- 3.02";
    const Row rows[] = {
        {"no arguments", {}, Setup::None, "", title + "  [Config 0]", Windows("BROV_V6_0.INI")},
        {"-ini x.ini", {"-ini", "x.ini"}, Setup::None, "", title, Prog("x.ini")},
        {"-INI absolute", {"-INI", abs}, Setup::None, "", title, abs},
        {"the last -ini",
         {"-ini", "a.ini", "-ini", "b.ini"},
         Setup::None,
         "",
         title,
         Prog("b.ini")},
        {"/ini", {"/ini", "x"}, Setup::None, kUsage, "", ""},
        {"-ini alone", {"-ini"}, Setup::None, kUsage, "", ""},
        {"-ini empty", {"-ini", ""}, Setup::None, kUsage, "", ""},
        {"-ini no folder",
         {"-ini", "no/dir/x.ini"},
         Setup::None,
         Prog("no/dir/x.ini").string() + " open failure!\n" + Prog("no/dir/x.ini").string() +
             ": no folder " + Prog("no/dir").string(),
         "",
         ""},
        {"lock held", {}, Setup::Lock, "Duplicate execution is not allowed!", "", ""},
        {"read-only folder",
         {},
         Setup::ReadOnly,
         "default BROV_V6_My.ini open failure!\n" + Prog("BROV_V6_My.INI").string() +
             ": its folder cannot be written: Permission denied",
         "",
         ""},
        {"My.INI a folder",
         {},
         Setup::FolderInTheWay,
         "default BROV_V6_My.ini open failure!\n" + Prog("BROV_V6_My.INI").string() +
             ": a folder, not a file",
         "",
         ""},
        {"unusable USB folder",
         {},
         Setup::BadUsb,
         "FATAL: Failed Initialization of USB Library",
         "",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.setup == Setup::ReadOnly && geteuid() == 0)
            continue;  // permissions do not hold for root
        for (const fs::path& dir : {Base() / "windows", Base() / "prog", Base() / "abs"}) {
            fs::remove_all(dir);
            fs::create_directory(dir);
        }
        std::ofstream(Windows("BROV_V6_CFG.INI"))
            << "[Config Section]\r\nINI Index=0\r\nINI5 Nick Name=Five\r\n";
        std::ofstream(Windows("BROV_V6_0.INI")) << "[Host Section]\r\nSerial - Serial Count=7\r\n";
        if (!row.box.empty() && row.setup != Setup::ReadOnly && row.setup != Setup::FolderInTheWay)
            std::ofstream(Prog("BROV_V6_My.INI")) << "[Host Section]\r\nBROV Working Mode=1\r\n";
        if (row.setup == Setup::FolderInTheWay) fs::create_directory(Prog("BROV_V6_My.INI"));
        const auto before = Snapshot({Base() / "windows", Base() / "prog", Base() / "abs"});

        std::unique_ptr<nvdesktop::NamedMutex> held;
        if (row.setup == Setup::Lock) held = nvdesktop::NamedMutex::TryAcquire(brov6::kV6MutexName);
        if (row.setup == Setup::ReadOnly)
            fs::permissions(Base() / "prog", fs::perms::owner_read | fs::perms::owner_exec,
                            fs::perm_options::replace);
        if (row.setup == Setup::BadUsb) {
            std::ofstream(Scratch("plain")) << "not a folder";
            dlkusb::SetRuntimeDir(Scratch("plain"));
        }
        BoxScript boxes;
        const bool opened = Open(row.arguments);
        dlkusb::SetRuntimeDir(usb_.Root());
        fs::permissions(Base() / "prog", fs::perms::owner_all, fs::perm_options::replace);
        held.reset();

        if (row.box.empty()) {
            ASSERT_TRUE(opened) << (boxes.texts.empty() ? "" : boxes.texts[0]);
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_EQ(Window().windowTitle().toStdString(), row.title);
            EXPECT_EQ(nvprofile::ResolveProfilePath(Settings().CurrentIniPath().c_str()),
                      row.used.string());
            EXPECT_TRUE(fs::is_regular_file(Prog("BROV_V6_My.INI")));
            Close();
            EXPECT_EQ(IniValue(row.used, "Host Section", "Write Boot Loader Flag"), "1")
                << "saved at the end";
            EXPECT_FALSE(fs::exists(Prog("a.ini")));
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(boxes.texts, std::vector<std::string>{row.box});
            EXPECT_EQ(Window().ExitCode(), 1);
            Close();
            EXPECT_EQ(Snapshot({Base() / "windows", Base() / "prog", Base() / "abs"}), before)
                << "a failed start writes no settings file";
        }
    }
}

// Switching from set 0 to set 3 saves set 0, writes "INI Index" and shows
// set 3 with its nick name checked; with "-ini" the file stays in use.
TEST_F(WindowTest, IniSwitch) {
    const std::string cfg = Windows("BROV_V6_CFG.INI").string();
    WritePrivateProfileStringA("Config Section", "INI3 Nick Name", "Factory", cfg.c_str());
    PutSet(3, {{"BROV Working Mode", "1"}, {"LINUX Kernel Image Path", "/set3/zImage"}});
    ASSERT_TRUE(Open());
    QTest::keyClicks(Control<QLineEdit>(brov6::V6_IDC_KERNEL), "/set0/nk.bin");
    EXPECT_TRUE(Window().Command(V6IniCommand(0))->isChecked());
    Window().Command(V6IniCommand(3))->trigger();

    EXPECT_EQ(IniValue(Windows("BROV_V6_0.INI"), "Host Section", "WinCE Kernel Image Path"),
              "/set0/nk.bin");
    EXPECT_EQ(IniValue(cfg, "Config Section", "INI Index"), "3");
    for (int set = 0; set < 8; ++set)
        EXPECT_EQ(Window().Command(V6IniCommand(set))->isChecked(), set == 3) << set;
    EXPECT_EQ(Window().Command(V6IniCommand(3))->text(), "Factory");
    EXPECT_EQ(Window().Command(V6IniCommand(5))->text(), "Config 5");
    EXPECT_EQ(Window().Command(V6IniCommand(7))->text(), "My INI");
    EXPECT_TRUE(Window().windowTitle().endsWith("  [Factory]"));
    EXPECT_EQ(Control<QLineEdit>(brov6::V6_IDC_KERNEL)->text(), "/set3/zImage");
    EXPECT_TRUE(Control<QRadioButton>(brov6::V6_IDC_LINUX)->isChecked());
    Close();

    ASSERT_TRUE(Open({"-ini", "cmd.ini"}));
    QTest::keyClicks(Control<QLineEdit>(brov6::V6_IDC_KERNEL), "/cmd/zImage");
    Window().Command(V6IniCommand(2))->trigger();
    EXPECT_EQ(IniValue(cfg, "Config Section", "INI Index"), "2");
    EXPECT_EQ(Settings().CurrentIniPath(), Prog("cmd.ini").string());
    EXPECT_EQ(IniValue(Prog("cmd.ini"), "Host Section", "WinCE Kernel Image Path"), "/cmd/zImage");
    EXPECT_FALSE(Window().windowTitle().contains("["));
}

// The locks of "Fix INI Option" follow the set at every switch.
TEST_F(WindowTest, FixIniLocksFollowTheSet) {
    struct Row {
        int set;
        const char* fix;  // as the file holds it
        bool romLocked, preferences;
    };
    const Row rows[] = {
        {0, "0x00400000", true, true},
        {1, "0x80000000", true, false},
        {2, nullptr, false, true},
        {1, "0x80000000", true, false},
    };
    for (const Row& row : rows)
        if (row.fix) PutSet(row.set, {{"Fix INI Option", row.fix}}, "ETC");
    ASSERT_TRUE(Open());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.set);
        Window().Command(V6IniCommand(row.set))->trigger();
        EXPECT_EQ(Control<QPushButton>(brov6::V6_IDC_ROM_BROWSE)->isEnabled(), !row.romLocked);
        EXPECT_EQ(Control<QLineEdit>(brov6::V6_IDC_ROM)->isReadOnly(), row.romLocked);
        EXPECT_EQ(Window().Command(brov6::V6_ID_PREFERENCES)->isEnabled(), row.preferences);
    }
}

TEST_F(WindowTest, RadiosShowAndHideTheLinuxControls) {
    ASSERT_TRUE(Open());
    const int linuxOnly[] = {brov6::V6_IDC_RAMDISK_LABEL, brov6::V6_IDC_RAMDISK,
                             brov6::V6_IDC_RAMDISK_BROWSE, brov6::V6_IDC_RAMDISK_FLAG,
                             brov6::V6_IDC_MTD_FLAG};
    for (const int mode : {1, 0, 1}) {
        SCOPED_TRACE(mode);
        QTest::mouseClick(
            Control<QRadioButton>(mode == 1 ? brov6::V6_IDC_LINUX : brov6::V6_IDC_WINCE),
            Qt::LeftButton);
        EXPECT_EQ(Settings().m_WorkingMode, mode);
        EXPECT_EQ(Control<QRadioButton>(brov6::V6_IDC_LINUX)->isChecked(), mode == 1);
        EXPECT_EQ(Control<QRadioButton>(brov6::V6_IDC_WINCE)->isChecked(), mode == 0);
        for (const int id : linuxOnly) EXPECT_EQ(Control(id)->isVisible(), mode == 1) << id;
        nvui::SaveScreenshot(&Window(), "brov_v6", mode == 1 ? "usb-off-linux" : "usb-off-wince");
    }
}

TEST_F(WindowTest, CheckBoxesAndPathEditsReachTheIni) {
    const std::string set0 = Windows("BROV_V6_0.INI").string();
    PutSet(0, {{"BROV Working Mode", "1"}, {"MTD Enable Flag", "1"}});
    ASSERT_TRUE(Open());
    for (const int id : {brov6::V6_IDC_BOOT_FLAG, brov6::V6_IDC_KERNEL_FLAG,
                         brov6::V6_IDC_RAMDISK_FLAG, brov6::V6_IDC_MTD_FLAG})
        QTest::mouseClick(Control<QCheckBox>(id), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(brov6::V6_IDC_ROM), "/x/boot.rom");
    QTest::keyClicks(Control<QLineEdit>(brov6::V6_IDC_KERNEL), "/x/zImage");
    QTest::keyClicks(Control<QLineEdit>(brov6::V6_IDC_RAMDISK), "/x/ramdisk.img");
    Close();
    const std::map<std::string, std::string> expected = {
        {"Write Boot Loader Flag", "0"},         {"Write Kernel Image Flag", "0"},
        {"Write Ramdisk File Flag", "1"},        {"Write MTD Flag", "1"},
        {"LINUX Rom File Name", "/x/boot.rom"},  {"LINUX Kernel Image Path", "/x/zImage"},
        {"Ramdisk File Path", "/x/ramdisk.img"}, {"WINCE Rom File Name", ""},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(IniValue(set0, "Host Section", key.c_str()), value) << key;
}

// Enter reaches no control; Ctrl+Shift+D without a device shows its box;
// Escape closes.
TEST_F(WindowTest, KeysEnterCtrlShiftDAndEscape) {
    ASSERT_TRUE(Open());
    int choosers = 0;
    nvui::ScopedChooserHook chooser([&](const nvui::FileChooserRequest&) {
        ++choosers;
        return std::optional<std::string>();
    });
    BoxScript boxes;
    auto* browse = Control<QPushButton>(brov6::V6_IDC_KERNEL_BROWSE);
    browse->setFocus();
    QTest::keyClick(browse, Qt::Key_Return);
    QTest::keyClick(browse, Qt::Key_Enter);
    QTest::keyClick(Control<QLineEdit>(brov6::V6_IDC_ROM), Qt::Key_Return);
    QTest::keyClick(&Window(), Qt::Key_Return);
    EXPECT_EQ(choosers, 0) << "Enter clicked no button";
    EXPECT_TRUE(Window().isVisible());
    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_EQ(choosers, 1) << "the button itself works";

    QTest::keyClick(Control<QLineEdit>(brov6::V6_IDC_KERNEL), Qt::Key_D,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(boxes.texts,
              std::vector<std::string>{"Device is not connected. Please connect Target Board"});

    QTest::keyClick(&Window(), Qt::Key_Escape);
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(Window().result(), 0);
}

// A bad ROM, then a good one: the chooser opens again after the first; with
// a device connected the good one resets it, once.
TEST_F(WindowTest, BrowseRomLoopAndOneReset) {
    brovtest::WriteFile(Scratch("bad.rom"), brovtest::Pattern(5000, 3));
    brovtest::WriteFile(Scratch("good.rom"), v6test::MakeV6Rom(false, "54xx"));
    PutSet(0, {{"BROV Working Mode", "1"},
               {"Multi Hidden Area Num", "1"},
               {"Multi Hidden Area0 Size(KB)", "100"},
               {"Write Boot Loader Flag", "0"},
               {"Write Kernel Image Flag", "0"}});
    usbdevsim::SimDeviceConfig config;
    config.awayUntilPlugged = true;  // away, it is sure to be seen so
    usbdevsim::SimDevice& device = Plug(config);
    BoxScript boxes;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log();
    EXPECT_FALSE(Control<QPushButton>(brov6::V6_IDC_ROM_BROWSE)->isEnabled())
        << "locked while connected";

    // Declining the format gives the boot ROM browse button back.
    boxes.answers = {nvui::kIdNo};
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    ASSERT_EQ(ButtonText(), "Click to Write");
    ASSERT_TRUE(Control<QPushButton>(brov6::V6_IDC_ROM_BROWSE)->isEnabled());

    std::vector<nvui::FileChooserRequest> requests;
    std::deque<std::string> files = {Scratch("bad.rom"), Scratch("good.rom")};
    nvui::ScopedChooserHook chooser([&](const nvui::FileChooserRequest& r) {
        requests.push_back(r);
        const std::string next = files.front();
        files.pop_front();
        return std::optional<std::string>(next);
    });
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_ROM_BROWSE), Qt::LeftButton);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].initialName, "kvBoot.rom");
    EXPECT_EQ(requests[0].filter, "Rom Files(*.rom)|*.rom|All Files (*.*)|*.*||");
    EXPECT_TRUE(boxes.Shown(kBadRomBox));
    EXPECT_EQ(Settings().m_LinuxRomFile, Scratch("good.rom"));
    EXPECT_EQ(Control<QLineEdit>(brov6::V6_IDC_ROM)->text().toStdString(), Scratch("good.rom"));
    ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    EXPECT_EQ(Count(device.Events(), "reset"), 1);
}

// Preferences: a ROM that fails its check shows the box and no sheet; a
// cancelled sheet reloads the settings; a base change resets the device
// once, and a later cancelled sheet does not again.
TEST_F(WindowTest, PreferencesWithATestSheet) {
    brovtest::WriteFile(Scratch("good.rom"), v6test::MakeV6Rom(false, "54xx"));
    PutSet(0, {{"BROV Working Mode", "1"}, {"LINUX Rom File Name", Scratch("missing.rom")}});
    usbdevsim::SimDeviceConfig config;
    config.awayUntilPlugged = true;
    usbdevsim::SimDevice& device = Plug(config);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log();
    QAction* preferences = Window().Command(brov6::V6_ID_PREFERENCES);
    {
        BoxScript boxes;
        preferences->trigger();
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[0].rfind("Couldn't open source file", 0), 0u) << boxes.texts[0];
        EXPECT_EQ(boxes.texts[1], "You Must Select Vaild Rom File!!");
        EXPECT_TRUE(sheets_.pages.empty());
    }
    Settings().m_LinuxRomFile = Scratch("good.rom");
    sheets_.preferences = [](Config& c) {
        c.m_VendorName = "changed in the sheet";
        return false;
    };
    preferences->trigger();
    EXPECT_EQ(sheets_.pages, std::vector<std::string>{""});
    EXPECT_EQ(Settings().m_VendorName, "") << "Cancel reads the file back";
    EXPECT_EQ(Settings().m_LinuxRomFile, Scratch("good.rom")) << "saved before the sheet";

    sheets_.preferences = [](Config& c) {
        c.m_BaseChanged = 1;
        return true;
    };
    preferences->trigger();
    ASSERT_NO_FATAL_FAILURE(ComeBackAfterReset(device));
    sheets_.preferences = [](Config&) { return false; };
    preferences->trigger();
    preferences->trigger();
    EXPECT_EQ(sheets_.pages.size(), 4u);
    EXPECT_EQ(Count(device.Events(), "reset"), 1) << "one reset per base change";
}

// A close during a write waits for its end; the settings saved then hold
// the serial count the write advanced.
TEST_F(WindowTest, CloseDuringAWriteWaitsForTheEnd) {
    const auto rom = v6test::MakeChain(4096, {16384, 19520});
    brovtest::WriteFile(Scratch("boot.rom"), rom);
    brovtest::WriteFile(Scratch("kernel.img"), brovtest::Pattern(300000, 4));
    const std::string set0 = Windows("BROV_V6_0.INI").string();
    PutSet(0, {{"BROV Working Mode", "1"},
               {"LINUX Rom File Name", Scratch("boot.rom")},
               {"LINUX Kernel Image Path", Scratch("kernel.img")},
               {"Overwrite Serial Number", "1"},
               {"Serial - Serial Count", "7"}});
    usbdevsim::SimDeviceConfig config;
    config.v6.pullPiece = 4096;
    Plug(config);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log();
    QString during;
    bool visibleAfterClose = false;
    WhenButtonReads("Writing...", [&] {
        during = ButtonText();
        Window().close();
        visibleAfterClose = Window().isVisible();
    });
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    EXPECT_EQ(during, "Writing...");
    EXPECT_TRUE(visibleAfterClose) << "the close waits";
    EXPECT_EQ(ButtonText(), "Write Complete!") << Log();
    EXPECT_FALSE(Window().isVisible()) << "closed at the end of the write";
    EXPECT_EQ(Window().result(), 0);
    Close();
    EXPECT_EQ(IniValue(set0, "Host Section", "Serial - Serial Count"), "8");
}

// While a write runs, Ctrl+Shift+D, the check boxes, the radios, the INI
// menu and Preferences do nothing.
TEST_F(WindowTest, CommandsDuringAWriteDoNothing) {
    brovtest::WriteFile(Scratch("kernel.img"), brovtest::Pattern(200000, 4));
    PutSet(0, {{"BROV Working Mode", "1"},
               {"Write Boot Loader Flag", "0"},
               {"LINUX Kernel Image Path", Scratch("kernel.img")}});
    usbdevsim::SimDeviceConfig config;
    config.v6.pullPiece = 4096;
    Plug(config);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log();
    BoxScript boxes;
    std::map<std::string, bool> states;
    WhenButtonReads("Writing...", [&] {
        QTest::keyClick(Control<QLineEdit>(brov6::V6_IDC_KERNEL), Qt::Key_D,
                        Qt::ControlModifier | Qt::ShiftModifier);
        states["dump dialog"] = QApplication::activeModalWidget() != nullptr;
        QTest::mouseClick(Control<QCheckBox>(brov6::V6_IDC_KERNEL_FLAG), Qt::LeftButton);
        QTest::mouseClick(Control<QCheckBox>(brov6::V6_IDC_BOOT_FLAG), Qt::LeftButton);
        QTest::mouseClick(Control<QRadioButton>(brov6::V6_IDC_WINCE), Qt::LeftButton);
        Window().Command(brov6::V6_ID_PREFERENCES)->trigger();
        Window().Command(V6IniCommand(2))->trigger();
        states["kernel flag"] = Settings().m_WriteKernel == 1;
        states["boot flag"] = Settings().m_WriteBootLoader == 0;
        states["linux"] = Settings().m_WorkingMode == 1;
        states["set 0"] = Settings().m_IniIndex == 0;
        states["boxes disabled"] = !Control(brov6::V6_IDC_KERNEL_FLAG)->isEnabled() &&
                                   !Control(brov6::V6_IDC_WINCE)->isEnabled() &&
                                   !Control(brov6::V6_IDC_ROM_BROWSE)->isEnabled();
        states["edits read-only"] = Control<QLineEdit>(brov6::V6_IDC_KERNEL)->isReadOnly() &&
                                    Control<QLineEdit>(brov6::V6_IDC_ROM)->isReadOnly();
        states["menus greyed"] = !Window().Command(brov6::V6_ID_PREFERENCES)->isEnabled() &&
                                 !Window().IniMenu()->isEnabled();
        nvui::SaveScreenshot(&Window(), "brov_v6", "writing");
    });
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    EXPECT_EQ(ButtonText(), "Write Complete!") << Log();
    ASSERT_FALSE(states.empty());
    for (const auto& [what, held] : states) EXPECT_EQ(held, what != "dump dialog") << what;
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    EXPECT_TRUE(sheets_.pages.empty());
    EXPECT_TRUE(Control(brov6::V6_IDC_KERNEL_FLAG)->isEnabled()) << "back after the write";
}

// The sheet shown before the format changes hidden area 2: the format sends
// the new size.
TEST_F(WindowTest, TheSheetBeforeTheFormatSetsTheLayout) {
    brovtest::WriteFile(Scratch("good.rom"), v6test::MakeV6Rom(false, "54xx"));
    PutSet(0, {{"BROV Working Mode", "1"},
               {"LINUX Rom File Name", Scratch("good.rom")},
               {"Write Boot Loader Flag", "0"},
               {"Write Kernel Image Flag", "0"},
               {"Multi Hidden Area Num", "1"},
               {"Multi Hidden Area0 Size(KB)", "1024"}});
    Plug({});
    // A ping answered late in real time must not make the image a boot ROM.
    RunInLockstep();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log();
    sheets_.preferences = [](Config& c) {
        c.m_MultiHiddenAreaSizeKB[0] = 2048;
        return true;
    };
    BoxScript boxes;  // Yes to the format
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    EXPECT_EQ(ButtonText(), "Write Complete!") << Log();
    EXPECT_EQ(sheets_.pages, std::vector<std::string>{"Hidden"});
    const auto saved = brovtest::ReadFile(Scratch("store/dev/v6-layout.bin"));
    ASSERT_GE(saved.size(), BROV_V6_HIDDEN_LAYOUT_SIZE);
    const BROV_V6_HIDDEN_LAYOUT_T layout = UnpackV6HiddenLayout(saved.data());
    EXPECT_EQ(layout.MultiHiddenArea, 1u);
    EXPECT_EQ(layout.MultiHiddenAreaPageSize[0], 4096u);
}

// What each state of the big button looks like.
TEST_F(WindowTest, ScreenshotsOfTheButtonStates) {
    brovtest::WriteFile(Scratch("boot.rom"),
                        v6test::MakeV6Rom(false, "54xx", 0, 0x40000200u, 0x40000600u));
    PutSet(0, {{"BROV Working Mode", "1"},
               {"LINUX Rom File Name", Scratch("boot.rom")},
               {"Write Boot Loader Flag", "0"},
               {"Write Kernel Image Flag", "0"}});
    struct Shot {
        const char* name;
        std::string personality;
        uint32_t version;
        const char* button;
    };
    const Shot shots[] = {
        {"usb-on", "bootrom6", 0x03000005u, "USB on"},
        {"error", "v6", 0x03000004u, "Error"},
        {"ready", "v6", 0x03000005u, "Click to Write"},
    };
    // A ping answered late in real time would turn the older image into a boot ROM.
    RunInLockstep();
    int n = 0;
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        usbdevsim::SimDeviceConfig config;
        config.port = "shot" + std::to_string(n++);
        config.personality = shot.personality;
        config.cpuClass = 5;
        config.reenumerateDelayMs = 60000;  // a loaded device stays away
        config.v6.protocolVersion = shot.version;
        usbdevsim::SimDevice& device = Plug(config);
        ASSERT_TRUE(Open());
        ASSERT_TRUE(WaitForButton(shot.button)) << Log();
        nvui::SaveScreenshot(&Window(), "brov_v6", shot.name);
        if (std::string(shot.name) == "ready") {
            QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
            ASSERT_EQ(ButtonText(), "Write Complete!") << Log();
            nvui::SaveScreenshot(&Window(), "brov_v6", "write-complete");
        }
        Close();
        device.Unplug();
        ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    }
    for (const char* name : {"usb-on", "error", "ready", "write-complete"})
        EXPECT_TRUE(fs::exists(nvui::ScreenshotPath("brov_v6", name))) << name;
}
