// The hardware pages' real widgets, offscreen: each page's buttons reach its
// stand-in, and each page is saved as a picture.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>

#include <pty.h>
#include <termios.h>

#include "DiagGuiSupport.h"
#include "DiagnosticDevices.h"
#include "MessageBox.h"
#include "Screenshot.h"

namespace {

using namespace diagtest;

// The host actions the pages call on, recorded while it lives; every
// action is taken.
struct HostLog {
    // The callbacks capture nothing, so each converts to a plain function pointer, and `this`
    // travels beside them as `user`. The log must therefore stay at one address while it is
    // registered.
    HostLog() {
        SNvOsHostActions host{};
        // The path is copied into a string here, so the log does not depend on how long the caller
        // keeps its buffer.
        host.launch = [](void* user, const char* path, const char*) {
            static_cast<HostLog*>(user)->launches.push_back(path);
            return true;
        };
        host.schedule_launch = [](void* user, const char* path, const SNvCalendarTime*) {
            static_cast<HostLog*>(user)->scheduled.push_back(path);
            return true;
        };
        host.display = [](void* user, const char* change) {
            static_cast<HostLog*>(user)->display.push_back(change);
            return true;
        };
        NvOsHostActionsSet(&host, this);
    }
    // The destructor body runs before the vectors are destroyed, so the registration of this log
    // is withdrawn while it is still whole. Actions set earlier by someone else are not put back.
    ~HostLog() { NvOsHostActionsSet(nullptr, nullptr); }
    std::vector<std::string> launches, scheduled, display;
};

// The device's stand-ins, up before the dialog opens.
struct DevicesUp {
    // An ASSERT cannot be used in a constructor, since it returns from the function; a failed
    // activation is reported with its error text and the test still runs.
    DevicesUp() {
        std::string error;
        EXPECT_TRUE(devices.Activate({}, &error)) << error;
    }
    DiagnosticDevices devices;
};

class HardwarePagesTest : public DevicesUp, public DialogFixture {
protected:
    // Leaves `tab` selected, so a test that begins with Shoot needs no SelectTab of its own. An
    // empty result from SaveScreenshot counts as a failure.
    void Shoot(int tab) {
        SelectTab(tab);
        EXPECT_FALSE(
            nvui::SaveScreenshot(dialog->Page(tab), "diagnostic", ShotName(Shot::Page, tab))
                .empty());
    }
    // The requests that reached a stand-in since the last call.
    static std::vector<DriverRequest> Take(StandInDriver& driver) {
        // The list is copied before the driver's own is cleared. Tests also call this just before
        // a click and drop the result, so that what follows holds only that click's requests.
        std::vector<DriverRequest> requests = driver.Requests();
        driver.ClearRequests();
        return requests;
    }
    // The same take-and-clear for the kernel, whose requests are kept behind free functions
    // instead of a StandInDriver.
    static std::vector<DriverRequest> TakeKernel() {
        std::vector<DriverRequest> requests = DeviceKernelRequests();
        DeviceKernelClearRequests();
        return requests;
    }
    // Declared before hook_, whose callback writes to it: members are destroyed in reverse order,
    // so the hook goes before the vector does.
    std::vector<std::string> boxes_;
    // Answers OK to each message box the hook receives and keeps its text, so a test can compare
    // what was shown without anyone to press the button.
    nvui::ScopedMessageBoxHook hook_{[this](const nvui::MessageBoxRequest& r) {
        boxes_.push_back(r.text);
        return nvui::kIdOk;
    }};
};

TEST_F(HardwarePagesTest, CommonPageDrivesTheBacklightUsbAndRemoteControl) {
    Shoot(CDiagnosticDlg::kCommon);
    auto* text = Control<QLineEdit>(CDiagnosticDlg::kCommon, 1007);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "GetValue [50]");
    // One click moves the level by 10, here from the 50 read at the start to 60, and the text
    // changes from GetValue to SetValue.
    Click(CDiagnosticDlg::kCommon, 1005);  // up
    EXPECT_EQ(text->text().toStdString(), "SetValue [60]");
    Click(CDiagnosticDlg::kCommon, 1009);  // UMS Mode
    EXPECT_EQ(Control<QLabel>(CDiagnosticDlg::kCommon, 1010)->text().toStdString(), "UMS MODE");
    auto* remocon = Control<QRadioButton>(CDiagnosticDlg::kCommon, 1046);
    QTest::mouseClick(remocon, Qt::LeftButton);
    NvOsHandle rmt = 0;
    ASSERT_EQ(NvOsDeviceOpen("RMT1:", &rmt), ENvOk);
    // Preset to 7, which is neither of the two expected answers, so a control call that writes
    // nothing back cannot pass as 0 or 1.
    uint32_t state = 7;
    NvOsDeviceIoControl(rmt, IOCTL_RMT_POWER, nullptr, 0, &state, sizeof state, nullptr);
    NvOsDeviceClose(&rmt);
    // The expected value comes from the button itself, so the check is that driver and button
    // agree, whichever state the click left.
    EXPECT_EQ(state, remocon->isChecked() ? 1u : 0u);
}

TEST_F(HardwarePagesTest, CommonPageButtonsReachTheirDrivers) {
    SelectTab(CDiagnosticDlg::kCommon);
    // Drops whatever opening the dialog sent to the backlight, so that bkl[0] below is the first
    // request of the Down click.
    Take(devices.Backlight());
    Click(CDiagnosticDlg::kCommon, 1004);  // down
    auto bkl = Take(devices.Backlight());
    ASSERT_FALSE(bkl.empty());
    EXPECT_EQ(bkl[0].code, IOCTL_BKL_SET_VALUE);
    // One step down from the initial 50 gives 40; the driver's request and the text box must both
    // say so.
    EXPECT_EQ(bkl[0].Word(0), 40u);
    EXPECT_EQ(Control<QLineEdit>(CDiagnosticDlg::kCommon, 1007)->text().toStdString(),
              "SetValue [40]");

    Click(CDiagnosticDlg::kCommon, 1008);  // ActiveSync Mode
    EXPECT_EQ(devices.UsbFunction().Current(), 1u);
    EXPECT_EQ(Control<QLabel>(CDiagnosticDlg::kCommon, 1010)->text().toStdString(),
              "Active Sync MODE");

    // Emptied first because the check below wants exactly one kernel request from the button.
    TakeKernel();
    Click(CDiagnosticDlg::kCommon, 1045);  // Get CPU unique ID
    const auto kernel = TakeKernel();
    ASSERT_EQ(kernel.size(), 1u);
    EXPECT_EQ(kernel[0].code, IOCTL_HAL_GET_CPU_ID);
}

// Start and Stop record the microphone (the tone) into "\Test.wav", whose
// header accounts for every byte once the device has closed.
TEST_F(HardwarePagesTest, CommonPageRecordsFromStartToStop) {
    SelectTab(CDiagnosticDlg::kCommon);
    const fs::path file = Root() / "Test.wav";
    auto* start = Control<QPushButton>(CDiagnosticDlg::kCommon, 1000);
    auto* stop = Control<QPushButton>(CDiagnosticDlg::kCommon, 1002);
    Click(CDiagnosticDlg::kCommon, 1000);
    // The buttons change places only once recording runs, so the test keeps processing events
    // until Start is disabled and Stop is enabled.
    EXPECT_TRUE(nvui::guitest::ProcessEventsUntil(
        [&] { return !start->isEnabled() && stop->isEnabled(); }));
    // 44 bytes is the size of a plain WAV header. Waiting for two full buffers behind it makes
    // sure Stop comes in the middle of a running recording, and gives the lower bound checked on
    // dataBytes below.
    EXPECT_TRUE(nvui::guitest::ProcessEventsUntil(
        [&] { return fs::exists(file) && fs::file_size(file) >= 44 + 2 * kRecordBufferBytes; }));
    Click(CDiagnosticDlg::kCommon, 1002);
    WavInfo info;
    std::vector<uint8_t> bytes;
    // Start being enabled again is not enough: the header must also be complete. FinishedWav fills
    // `info` and `bytes`, so the checks below need this wait to succeed.
    ASSERT_TRUE(nvui::guitest::ProcessEventsUntil(
        [&] { return start->isEnabled() && FinishedWav(file, &info, &bytes); }));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplesPerSec, 44100u);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_GE(info.dataBytes, 2u * kRecordBufferBytes);
    // A frame is 2 channels of 2 bytes each, so a count that does not divide by 4 would mean a
    // frame was cut in the middle.
    EXPECT_EQ(info.dataBytes % 4, 0u)
        << "whole frames, also from the buffer the Stop returned part-filled";
}

TEST_F(HardwarePagesTest, ClockPageSetsTheSelectedBusFrequency) {
    Shoot(CDiagnosticDlg::kClock);
    auto* bus = Control<QListWidget>(CDiagnosticDlg::kClock, 1003);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->count(), 34);
    // The last of the 34 rows, counted from 0.
    bus->setCurrentRow(33);  // "FxBUS_Disable"
    // Made before the click, so that the line the button writes is among those collected.
    DebugLines lines;
    Click(CDiagnosticDlg::kClock, 1005);  // FGBUS
    // Disabling is seen in the clock model itself, where the bus then reads -1, and once more in
    // the debug line looked for below.
    EXPECT_EQ(devices.Kernel().Clocks().Bus(3), -1);
    bool reported = false;
    for (const std::string& line : lines.Lines())
        reported = reported || line.find("[APP  :      ]FGBUS:    Disable") != std::string::npos;
    EXPECT_TRUE(reported);
}

// Every item of the six lists shows whole: none runs past its list's
// width, under a horizontal scroll bar that would hide the last row too.
TEST_F(HardwarePagesTest, ClockListsShowTheirItemsWhole) {
    // The page has to be the selected one, as widgets on a hidden page are not visible and the
    // scroll bar check would pass without meaning anything.
    SelectTab(CDiagnosticDlg::kClock);
    for (int id : {1003, 1009, 1015, 1013, 1018, 1022}) {
        auto* list = Control<QListWidget>(CDiagnosticDlg::kClock, id);
        ASSERT_NE(list, nullptr) << id;
        // Measured only for the failure message, where it stands beside the room the list has; the
        // check itself relies on the scroll bar.
        int widest = 0;
        for (int row = 0; row < list->count(); ++row)
            widest =
                std::max(widest, list->fontMetrics().horizontalAdvance(list->item(row)->text()));
        // A maximum of 0 means there is nothing to scroll to sideways, so the widest item fits.
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0)
            << id << ": widest text " << widest << " px, room " << list->viewport()->width();
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << id;
    }
}

// Each button sends its list's selected entry to the kernel's clock model;
// those that change a clock end with the 7 requests of the report.
TEST_F(HardwarePagesTest, ClockPageButtonsSendTheirListsSelection) {
    SelectTab(CDiagnosticDlg::kClock);
    // Each case selects `row` in `list`, clicks button `id` and expects `requests` kernel
    // requests. Only the first of them is examined, by its command word and by the word that
    // carries the selection.
    struct Case {
        const char* button;
        int list, row, id;
        size_t requests;
        uint32_t command;  // word 0 of the first request
        int word;          // a word that carries the selection
        uint32_t value;
    };
    // In the counts, "+ 7" is the report that follows a change. FGBUS with row 0 expects 2 + 7 = 9
    // requests, the first with 2640000 in word 21; "Get BUS Info" changes nothing and expects the
    // 7 alone. The IO and DDI rows carry the row number itself, such as 11 for row 11.
    const Case cases[] = {
        {"FGBUS", 1003, 0, 1005, 2 + 7, 0x2229E8, 21, 2640000},
        {"FVBUS", 1003, 7, 1006, 2 + 7, 0x2229E8, 21, 936000},
        {"FVCOD", 1003, 32, 1007, 2 + 7, 0x2229E8, 21, 10000},
        {"FDDI", 1003, 1, 1011, 1 + 7, 0x2229E8, 21, 2340000},
        {"FSMU", 1003, 2, 1012, 1 + 7, 0x2229E8, 18, 7},
        {"FIOB", 1003, 3, 1025, 1 + 7, 0x2229E8, 18, 4},
        {"Get BUS Info", 1003, 0, 1008, 7, 0x2229C4, 18, 1},
        {"Set Fcore", 1009, 59, 1010, 2 + 7, 0x2229E0, 11, 270000},
        {"Set Fmbus", 1015, 1, 1016, 1 + 7, 0x2229E4, 12, 1800000},
        {"IO ON", 1013, 11, 1014, 2, 0x22299C, 1, 11},
        {"IO OFF", 1013, 34, 1017, 2, 0x22299C, 1, 34},
        {"DDI ON", 1018, 8, 1019, 2, 0x2229F0, 22, 8},
        {"DDI OFF", 1018, 0, 1020, 2, 0x2229F0, 22, 0},
        {"SET", 1022, 5, 1023, 1, 0x222A08, 23, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Control<QListWidget>(CDiagnosticDlg::kClock, c.list)->setCurrentRow(c.row);
        // Cleared after the row is selected, so only the click's requests are counted. All cases
        // share one dialog and one clock model, so each sets its own row first.
        TakeKernel();
        Click(CDiagnosticDlg::kClock, c.id);
        const auto requests = TakeKernel();
        // The size is asserted before requests[0] is read; a mismatch ends the whole test, not
        // just this case.
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].code, IOCTL_HAL_CLOCK_REQUEST);
        EXPECT_EQ(requests[0].Word(0), c.command);
        EXPECT_EQ(requests[0].Word(size_t(c.word)), c.value);
    }
}

TEST_F(HardwarePagesTest, GraphicPageSwitchesTheTvOut) {
    Shoot(CDiagnosticDlg::kGraphic);
    auto* type = Control<QComboBox>(CDiagnosticDlg::kGraphic, 1015);
    ASSERT_NE(type, nullptr);
    type->setCurrentIndex(10);  // "PAL_I"
    Click(CDiagnosticDlg::kGraphic, 1000);
    // The state is read from the page's controller, so this test shows only that the buttons
    // switch it; the requests behind it are checked in the next test.
    EXPECT_TRUE(dialog->Graphic()->Controller().TvOn());
    Click(CDiagnosticDlg::kGraphic, 1017);  // Exit: back to the LCD
    EXPECT_FALSE(dialog->Graphic()->Controller().TvOn());
}

TEST_F(HardwarePagesTest, GraphicPageSendsTheTypeThenOnAndLogsTheTestApp) {
    SelectTab(CDiagnosticDlg::kGraphic);
    Click(CDiagnosticDlg::kGraphic, 1001);  // LCD Output, with the TV off
    // Nothing was taken from this driver before, so an empty list shows that neither opening the
    // dialog nor this click sent it a request.
    EXPECT_TRUE(Take(devices.TvOut()).empty());

    Control<QComboBox>(CDiagnosticDlg::kGraphic, 1015)->setCurrentIndex(10);  // "PAL_I"
    Click(CDiagnosticDlg::kGraphic, 1000);
    const auto tvo = Take(devices.TvOut());
    // Exactly two requests, and their order counts: the type has to be set before the output is
    // turned on.
    ASSERT_EQ(tvo.size(), 2u);
    EXPECT_EQ(tvo[0].code, IOCTL_TVO_SET_TYPE);
    EXPECT_EQ(tvo[0].Word(0), 0x0150u);
    EXPECT_EQ(tvo[1].code, IOCTL_TVO_ON);

    HostLog host;
    Click(CDiagnosticDlg::kGraphic, 1049);  // Run HDMI Test App
    EXPECT_EQ(host.launches, std::vector<std::string>{"\\NAND\\dispcheck.exe"});
}

TEST_F(HardwarePagesTest, SerialPageNamesAPortWithoutDevice) {
    Shoot(CDiagnosticDlg::kSerialSpi);
    // The entries count from COM1 at index 0, so index 2 is COM3. The test puts no such device
    // below the root, and the failed open must show both in a box and in the status line.
    Control<QComboBox>(CDiagnosticDlg::kSerialSpi, 1001)->setCurrentIndex(2);
    Click(CDiagnosticDlg::kSerialSpi, 1000);
    EXPECT_EQ(boxes_, std::vector<std::string>{"COM3:"});
    EXPECT_EQ(Control<QLineEdit>(CDiagnosticDlg::kSerialSpi, 1003)->text().toStdString(),
              "COM3: Port FAIL\r\n");
    Click(CDiagnosticDlg::kSerialSpi, 1008);  // SPI0 OPEN
    EXPECT_TRUE(dialog->Communication()->Controller().Spi(0).IsOpen());
    Click(CDiagnosticDlg::kSerialSpi, 1013);  // SPI0 CLOSE
    EXPECT_FALSE(dialog->Communication()->Controller().Spi(0).IsOpen());
}

// The port on one end of a pseudo-terminal: "Send Test Data" writes its
// line of 1s; "Close Port" ends the receive thread.
TEST_F(HardwarePagesTest, SerialPageSendsATestLineOnAPty) {
    // The test reads the master end while the port opens the slave by name. The slave descriptor
    // is also held here to the end, since on Linux reading a master whose slave has no opener
    // fails.
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(master, &raw);
    // Raw mode turns off echo and newline translation, which would otherwise alter the bytes on
    // their way through the terminal.
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    fs::create_directories(Root() / "dev");
    // The link makes the slave the device behind COM2, the entry at index 1. It must exist before
    // Open Port is clicked.
    fs::create_symlink(name, Root() / "dev" / "COM2");
    SelectTab(CDiagnosticDlg::kSerialSpi);
    Control<QComboBox>(CDiagnosticDlg::kSerialSpi, 1001)->setCurrentIndex(1);
    Click(CDiagnosticDlg::kSerialSpi, 1000);  // Open Port
    CommunicationController& page = dialog->Communication()->Controller();
    // Asserted, because without an open port nothing would be written and the read below would
    // block for good.
    ASSERT_TRUE(page.Port().Connected())
        << Control<QLineEdit>(CDiagnosticDlg::kSerialSpi, 1003)->text().toStdString();
    Click(CDiagnosticDlg::kSerialSpi, 1006);  // Send Test Data
    std::string line;
    // One read may return only part of the line, so the pieces are joined until kLineBytes have
    // arrived; an error or end of file leaves the loop and lets the comparison fail.
    while (line.size() < CommunicationController::kLineBytes) {
        char buffer[64];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, size_t(n));
    }
    EXPECT_EQ(line, CommunicationController::TestLine(0));
    Click(CDiagnosticDlg::kSerialSpi, 1005);  // Close Port
    EXPECT_FALSE(page.Port().Connected());
    close(slave);
    close(master);
}

TEST_F(HardwarePagesTest, SerialPageSpiTestPassesTheFileThroughTheLoopback) {
    // 102407 bytes: the odd length leaves a part-filled last block for any even block size, so the
    // end of the file is tested too.
    const auto source = RandomBytes(100 * 1024 + 7, 63);
    WriteFile(Root() / "NAND" / "spi_org.txt", source);
    SelectTab(CDiagnosticDlg::kSerialSpi);
    Click(CDiagnosticDlg::kSerialSpi, 1009);  // SPI1 OPEN
    Click(CDiagnosticDlg::kSerialSpi, 1011);  // SPI1 TEST
    Click(CDiagnosticDlg::kSerialSpi, 1012);  // SPI1 CLOSE
    // The file is read with no further wait, so it must be complete by the time the CLOSE click
    // has returned.
    EXPECT_EQ(ReadFile(Root() / "NAND" / "spi_save1.txt"), source);
    EXPECT_FALSE(devices.Spi(1).Requests().empty());
    // The buttons of SPI1 must leave the other channel alone.
    EXPECT_TRUE(devices.Spi(0).Requests().empty());
}

TEST_F(HardwarePagesTest, AlarmPageSetsTheAlarmAndDumpsTheDramPhy) {
    SelectTab(CDiagnosticDlg::kAlarm);
    HostLog host;
    QTest::mouseClick(Control<QRadioButton>(CDiagnosticDlg::kAlarm, 1005),
                      Qt::LeftButton);  // After 1m
    EXPECT_EQ(dialog->Alarm()->Controller().DelayChoice(), 3);
    Click(CDiagnosticDlg::kAlarm, 1002);  // SetAlarm
    EXPECT_EQ(host.scheduled, std::vector<std::string>{"\\NAND\\KVNDIAGNOSTIC.exe"});

    TakeKernel();
    DebugLines lines;
    Click(CDiagnosticDlg::kAlarm, 1042);  // Get DRAM PHY
    const auto kernel = TakeKernel();
    ASSERT_EQ(kernel.size(), 1u);
    EXPECT_EQ(kernel[0].code, IOCTL_HAL_MAP_PHYSICAL);
    // Word 0 holds the physical address divided by 256, so an address of 0x1000 would travel as
    // 0x10.
    EXPECT_EQ(kernel[0].Word(0), kDramPhyBase / 256);
    std::string text;
    // The pieces are joined first, so a register's mark is found even if it was split between two
    // of them.
    for (const std::string& line : lines.Lines()) text += line;
    size_t registers = 0;
    // Each register prints one "DPHY " mark, so the number of marks must equal the number of
    // registers.
    for (size_t at = text.find("DPHY "); at != std::string::npos; at = text.find("DPHY ", at + 1))
        ++registers;
    EXPECT_EQ(registers, size_t(kDramPhyRegisters)) << text;
}

TEST_F(HardwarePagesTest, AlarmPageListsModesAndSwitchesTheLcdc) {
    Shoot(CDiagnosticDlg::kAlarm);
    auto* modes = Control<QListWidget>(CDiagnosticDlg::kAlarm, 1018);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->count(), 5);
    EXPECT_EQ(modes->item(0)->text().toStdString(), "id:0 :800 x 480 ");
    // Made after the page was shown, so display changes from opening it are not among the three
    // expected below.
    HostLog host;
    Click(CDiagnosticDlg::kAlarm, 1007);  // LCDC OFF
    Click(CDiagnosticDlg::kAlarm, 1008);  // LCDC ON
    // Selecting a row is enough to change the mode; no button follows.
    modes->setCurrentRow(2);
    const std::vector<std::string>& changes = host.display;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], "escape 0x321008 4");
    EXPECT_EQ(changes[1], "escape 0x321008 0");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(changes[2].rfind("mode ", 0), 0u) << changes[2];
}

}  // namespace
