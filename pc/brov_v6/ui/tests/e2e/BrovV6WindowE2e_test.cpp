// The real window end to end: a device in boot-ROM mode is brought up
// through both boot loads and comes back as a V6 image; one click writes
// firmware, kernel, ramdisk and a FAT partition from a sample folder, and the
// device's store holds them. The boot ROM leaves pings unanswered by design,
// so that road runs in lockstep with a device in the test's process. With
// the real sheet, against the usbdevsim command as a child process: settings
// typed into its pages reach the device's store.
#include "SimProcess.h"
#include "FileChooser.h"
#include "SheetTestSupport.h"
#include "V6WindowTestSupport.h"

#include <QCheckBox>

using namespace v6ui;
using namespace v6sheet;

namespace {

class WindowE2e : public WindowTest {
protected:
    ~WindowE2e() override {
        Close();
        sim_.reset();
    }
    // usbdevsim with one device; true once it serves.
    bool StartSimulator(const std::vector<std::string>& device) {
        std::vector<std::string> arguments = {"--store", Scratch("simstore")};
        arguments.insert(arguments.end(), device.begin(), device.end());
        sim_ = std::make_unique<brovtest::SimProcess>(usb_.Root(), arguments);
        return sim_->Started();
    }
    std::string SimLog() const { return sim_ ? sim_->Output() : ""; }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::unique_ptr<brovtest::SimProcess> sim_;
};

// The window takes a device whose ping goes unanswered for 300 ms for one
// in boot-ROM mode. A simulator that always answers, slowed by the machine's
// load, must not be taken so: its pings get a far limit instead.
const std::pair<const std::string, std::string> kPingOfADeviceThatAnswers = {
    "USB Ping Timeout Value", "60000"};

}  // namespace

TEST_F(WindowE2e, BootLoadsThenAWriteFromASampleFolder) {
    // One image whose size word is the file's length, with the boot header
    // of the Linux mode and the init code inside it.
    auto rom = v6test::MakeV6Rom(false, "54XX", 0, 0x40000200u, 0x40000600u, 40000);
    NvPutLe32(&rom[28], uint32_t(rom.size()));
    brovtest::WriteFile(Scratch("boot.rom"), rom);
    const auto kernel = brovtest::Pattern(5000, 4);
    const auto ramdisk = brovtest::Pattern(3000, 5);
    brovtest::WriteFile(Scratch("zImage"), kernel);
    brovtest::WriteFile(Scratch("ramdisk.img"), ramdisk);
    const std::string tree = Scratch("samples");
    fs::create_directories(tree + "/sub");
    brovtest::WriteFile(tree + "/a.txt", brovtest::Pattern(10, 1));
    brovtest::WriteFile(tree + "/b.txt", brovtest::Pattern(20, 2));
    brovtest::WriteFile(tree + "/sub/c.bin", brovtest::Pattern(3000, 3));
    PutSet(0, {{"BROV Working Mode", "1"},
               {"LINUX Rom File Name", Scratch("boot.rom")},
               {"LINUX Kernel Image Path", Scratch("zImage")},
               {"Ramdisk File Path", Scratch("ramdisk.img")},
               {"Write Ramdisk File Flag", "1"},
               {"Enable Partition", "1"},
               {"Partition Num", "1"},
               {"Partition0 Type", "1"},
               {"Partition0 Volume Label", "DATA"},
               {"Partition0 Sample Write", "1"},
               {"Partition0 Sample Path", tree}});

    usbdevsim::SimDeviceConfig config;
    config.port = "P";
    config.personality = "bootrom6";
    config.cpuClass = 4;
    // The image answers its first ping (the boot supporter left the one
    // before unanswered) later in real time than the window's 300-ms limit,
    // as a loaded machine makes it: in lockstep it is in time.
    usbdevsim::SimFault late;
    late.kind = usbdevsim::SimFault::Kind::Delay;
    late.cmdType = BROV_V6_CMD_PING;
    late.occurrence = 2;
    late.value = 400;
    config.faults = {late};
    usbdevsim::SimDevice& device = Plug(config);
    RunInLockstep();
    BoxScript boxes;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write", std::chrono::seconds(60))) << Log();
    EXPECT_NE(Log().find("UBS(USB Boot Supporter) Load Complete!"), std::string::npos) << Log();
    EXPECT_NE(Log().find("BOOT Load Complete!"), std::string::npos);
    const auto events = device.Events();
    EXPECT_EQ(events.front(), "bootrom loaded class 4");
    EXPECT_NE(std::find(events.begin(), events.end(), "init code 1024"), events.end());
    EXPECT_EQ(device.Personality(), "v6");

    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    ASSERT_EQ(ButtonText(), "Write Complete!") << Log();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];

    const std::string store = Scratch("store/P");
    EXPECT_EQ(brovtest::ReadFile(store + "/firmware.bin"), rom);
    const auto hidden = brovtest::ReadFile(store + "/v6-hidden-0.bin");
    const size_t kernelAt = 8 * 512;
    const size_t ramdiskAt = (8 + 2 * 4096) * 512;  // after the 4096 KB kept for the kernel
    ASSERT_GE(hidden.size(), ramdiskAt + ramdisk.size());
    EXPECT_EQ(std::vector<uint8_t>(hidden.begin() + long(kernelAt),
                                   hidden.begin() + long(kernelAt + kernel.size())),
              kernel);
    EXPECT_EQ(std::vector<uint8_t>(hidden.begin() + long(ramdiskAt),
                                   hidden.begin() + long(ramdiskAt + ramdisk.size())),
              ramdisk);
    // The only partition takes the data disk (131072 sectors) from sector 2048.
    EXPECT_EQ(v6test::CheckFatPartition(store + "/v6-data.img", 2048 * 512,
                                        uint64_t(131072 - 2048) * 512, tree, Scratch("")),
              "");
}

// Settings typed into the real sheet's pages reach the device: one more
// hidden area, a FAT partition from a sample folder and the serial-number
// fields; the sheet the write opens before its format changes the area; a
// custom base changed later resets the device, which comes back and takes a
// second write without a format question.
TEST_F(WindowE2e, SettingsFromTheSheetReachTheDevice) {
    auto rom = v6test::MakeV6Rom(false, "54XX", 0, 0x40000200u, 0x40000600u, 40000);
    NvPutLe32(&rom[28], uint32_t(rom.size()));
    brovtest::WriteFile(Scratch("boot.rom"), rom);
    brovtest::WriteFile(Scratch("zImage"), brovtest::Pattern(5000, 4));
    const std::string tree = Scratch("samples");
    fs::create_directories(tree + "/maps");
    brovtest::WriteFile(tree + "/readme.txt", brovtest::Pattern(100, 1));
    brovtest::WriteFile(tree + "/maps/area.bin", brovtest::Pattern(70000, 2));
    PutSet(0, {{"BROV Working Mode", "0"},
               {"LINUX Rom File Name", Scratch("boot.rom")},
               {"LINUX Kernel Image Path", Scratch("zImage")},
               {"Write Ramdisk File Flag", "0"},
               kPingOfADeviceThatAnswers});
    brov6ui::CBROVPropertySheet sheet;
    realSheets_ = &sheet;

    BoxScript boxes;  // Yes to every question
    ASSERT_TRUE(Open());
    QTest::mouseClick(Control<QRadioButton>(brov6::V6_IDC_LINUX), Qt::LeftButton);
    ASSERT_TRUE(Settings().m_WorkingMode == 1);
    ASSERT_TRUE(StartSimulator({"--port", "P", "--personality", "v6"})) << SimLog();
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log() << SimLog();
    Through(brov6::V6_ID_PREFERENCES, [&](CBROVPropertySheet* s) {
        Choose(s, brov6::V6_IDC_HIDDEN_COUNT, 1);
        Type(s, brov6::kV6AreaSizeIds[0], "2048");
        Show(s, brov6::V6_PAGE_PARTITION);
        const brov6::PartitionIds& p = brov6::kV6PartitionIds[0];
        Find<QCheckBox>(s, brov6::V6_IDC_ENABLE_PARTITION)->click();
        Choose(s, brov6::V6_IDC_PARTITION_COUNT, 0);
        Choose(s, p.type, brov6::V6_PART_FAT);
        Type(s, p.label, "SAMPLES");
        Find<QCheckBox>(s, p.sampleWrite)->click();
        Type(s, p.path, QString::fromStdString(tree));
        Show(s, brov6::V6_PAGE_TARGET);
        Type(s, brov6::V6_IDC_PRODUCT_NUMBER, "0x34");
        Type(s, brov6::V6_IDC_SERIAL_COUNT, "7");
        Find<QCheckBox>(s, brov6::V6_IDC_OVERWRITE_SERIAL)->click();
        Press(s, brov6ui::kSheetOk);
    });
    ASSERT_EQ(Settings().m_MultiHiddenAreaNum, 1);
    ASSERT_EQ(Settings().m_MultiHiddenAreaSizeKB[0], 2048);
    ASSERT_EQ(Settings().m_PartitionLabel[0], "SAMPLES");

    // The new layout asks before its format and opens the sheet on Hidden.
    std::string opened;
    nvui::guitest::WhenModal<QDialog>([&](QDialog* d) {
        auto* s = static_cast<CBROVPropertySheet*>(d);
        opened = s->Tabs()->tabText(s->Tabs()->currentIndex()).toStdString();
        Type(s, brov6::kV6AreaSizeIds[0], "4096");
        Press(s, brov6ui::kSheetOk);
    });
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    ASSERT_EQ(ButtonText(), "Write Complete!") << Log() << SimLog();
    EXPECT_EQ(opened, "Hidden");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("format all of the"), std::string::npos);

    const std::string store = Scratch("simstore/P");
    const auto saved = brovtest::ReadFile(store + "/v6-layout.bin");
    ASSERT_GE(saved.size(), BROV_V6_HIDDEN_LAYOUT_SIZE);
    const BROV_V6_HIDDEN_LAYOUT_T layout = UnpackV6HiddenLayout(saved.data());
    EXPECT_EQ(layout.MultiHiddenArea, 1u);
    EXPECT_EQ(layout.MultiHiddenAreaPageSize[0], 8192u);
    // Custom number, product number, the PC's address and time, the count.
    const std::string serial = ReadText(store + "/serial.txt");
    ASSERT_EQ(serial.size(), 32u) << serial;
    EXPECT_EQ(serial.substr(2, 2), "34");
    EXPECT_EQ(serial.substr(28), "0007");
    EXPECT_EQ(Settings().m_SerialCount, 8) << "the next device gets the next number";

    // The only partition takes the data disk (131072 sectors) from sector 2048.
    EXPECT_EQ(v6test::CheckFatPartition(store + "/v6-data.img", 2048 * 512,
                                        uint64_t(131072 - 2048) * 512, tree, Scratch("")),
              "");
    const std::string labelOut = Scratch("label.txt");
    ASSERT_EQ(
        std::system(("fatlabel '" + Scratch("volume.img") + "' > '" + labelOut + "'").c_str()), 0);
    EXPECT_EQ(ReadText(labelOut).rfind("SAMPLES", 0), 0u) << ReadText(labelOut);

    // A new custom base: the device is reset and comes back; a second write
    // asks no format question.
    const int plugged = Count(SimLog(), "plugged in as v6");
    Through(brov6::V6_ID_PREFERENCES, [&](CBROVPropertySheet* s) {
        Show(s, brov6::V6_PAGE_TARGET);
        Find<QCheckBox>(s, brov6::V6_IDC_USE_CUSTOM_BASE)->click();
        Type(s, brov6::V6_IDC_CUSTOM_BASE, "0x30000000");
        Press(s, brov6ui::kSheetOk);
    });
    ASSERT_TRUE(nvui::guitest::ProcessEventsUntil(
        [&] { return Count(SimLog(), "plugged in as v6") > plugged; }, std::chrono::seconds(15)))
        << SimLog();
    ASSERT_TRUE(WaitForButton("Click to Write", std::chrono::seconds(15))) << Log() << SimLog();
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    ASSERT_EQ(ButtonText(), "Write Complete!") << Log() << SimLog();
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
}

// A logo made on the sheet's LOGO IMG page from a BMP reaches the second
// hidden area: page 0 holds the logo's flag and page count, the pages after
// it the logo file.
TEST_F(WindowE2e, LogoFromThePageInWinCE) {
    const std::string bmp = Scratch("logo.bmp");
    ASSERT_EQ(
        std::system(("convert -size 480x272 gradient:'#FF8000-#0040C0' -type TrueColor BMP3:" + bmp)
                        .c_str()),
        0);
    brovtest::WriteFile(Scratch("boot.rom"), v6test::MakeV6Rom(true, "54XX"));
    PutSet(0, {{"BROV Working Mode", "0"},
               {"WINCE Rom File Name", Scratch("boot.rom")},
               {"Write Boot Loader Flag", "0"},
               {"Write Kernel Image Flag", "0"},
               {"Multi Hidden Area Num", "1"},
               {"Multi Hidden Area0 Size(KB)", "550"},
               kPingOfADeviceThatAnswers});
    brov6ui::CBROVPropertySheet sheet;
    realSheets_ = &sheet;
    ASSERT_TRUE(StartSimulator({"--port", "P", "--personality", "v6"})) << SimLog();
    BoxScript boxes;
    nvui::ScopedChooserHook chooser(
        [&](const nvui::FileChooserRequest&) { return std::optional<std::string>(bmp); });
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log() << SimLog();
    Through(brov6::V6_ID_PREFERENCES, [&](CBROVPropertySheet* s) {
        Show(s, brov6::V6_PAGE_LOGO);
        auto* enable = Find<QCheckBox>(s, brov6::V6_IDC_LOGO_ENABLE);
        if (!enable->isChecked()) enable->click();
        Press(s, brov6::V6_IDC_LOGO_BROWSE);
        Press(s, brov6ui::kSheetOk);
    });
    const std::string logo = Scratch("logo.bin");
    ASSERT_EQ(Settings().m_LogoImagePath, logo);
    // The sheet the format opens: kept as it is.
    nvui::guitest::WhenModal<QDialog>(
        [](QDialog* d) { Press(static_cast<CBROVPropertySheet*>(d), brov6ui::kSheetOk); });
    QTest::mouseClick(Control<QPushButton>(brov6::V6_IDC_WRITE), Qt::LeftButton);
    ASSERT_EQ(ButtonText(), "Write Complete!") << Log() << SimLog();

    const auto made = brovtest::ReadFile(logo);
    ASSERT_EQ(made.size(), 480u * 272u * 2u);
    const auto hidden = brovtest::ReadFile(Scratch("simstore/P/v6-hidden-1.bin"));
    ASSERT_GE(hidden.size(), 512 + made.size());
    EXPECT_EQ(hidden[0], 0xF0);
    EXPECT_EQ(NvGetLe32(&hidden[4]), uint32_t((made.size() + 511) / 512));
    EXPECT_EQ(std::vector<uint8_t>(hidden.begin() + 512, hidden.begin() + long(512 + made.size())),
              made);
}
