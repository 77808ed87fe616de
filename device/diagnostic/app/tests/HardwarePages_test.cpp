// The hardware pages' real widgets, offscreen: each page's buttons reach its
// stand-in, and each page is saved as a picture.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "DiagGuiSupport.h"
#include "DiagnosticDevices.h"
#include "MessageBox.h"
#include "Screenshot.h"

namespace {

using namespace diagtest;

// The device's stand-ins, up before the dialog opens.
struct DevicesUp {
    DevicesUp()
    {
        std::string error;
        EXPECT_TRUE(devices.Activate({}, &error)) << error;
    }
    DiagnosticDevices devices;
};

class HardwarePagesTest : public DevicesUp, public DialogFixture {
protected:
    void Shoot(int tab, const char* name)
    {
        SelectTab(tab);
        EXPECT_FALSE(nvui::SaveScreenshot(dialog->Page(tab), "diagnostic", name).empty());
    }
    std::vector<std::string> boxes_;
    nvui::ScopedMessageBoxHook hook_{[this](const nvui::MessageBoxRequest& r) {
        boxes_.push_back(r.text);
        return nvui::kIdOk;
    }};
};

TEST_F(HardwarePagesTest, CommonPageDrivesTheBacklightUsbAndRemoteControl)
{
    Shoot(CDiagnosticDlg::kCommon, "common");
    auto* text = Control<QLineEdit>(CDiagnosticDlg::kCommon, 1007);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "GetValue [50]");
    Click(CDiagnosticDlg::kCommon, 1005);  // up
    EXPECT_EQ(text->text().toStdString(), "SetValue [60]");
    Click(CDiagnosticDlg::kCommon, 1009);  // UMS Mode
    EXPECT_EQ(Control<QLabel>(CDiagnosticDlg::kCommon, 1010)->text().toStdString(), "UMS MODE");
    auto* remocon = Control<QRadioButton>(CDiagnosticDlg::kCommon, 1046);
    QTest::mouseClick(remocon, Qt::LeftButton);
    NvOsHandle rmt = 0;
    ASSERT_EQ(NvOsDeviceOpen("RMT1:", &rmt), ENvOk);
    uint32_t state = 7;
    NvOsDeviceIoControl(rmt, IOCTL_RMT_POWER, nullptr, 0, &state, sizeof state, nullptr);
    NvOsDeviceClose(&rmt);
    EXPECT_EQ(state, remocon->isChecked() ? 1u : 0u);
}

TEST_F(HardwarePagesTest, ClockPageSetsTheSelectedBusFrequency)
{
    Shoot(CDiagnosticDlg::kClock, "clock");
    auto* bus = Control<QListWidget>(CDiagnosticDlg::kClock, 1003);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->count(), 34);
    bus->setCurrentRow(33);  // "FxBUS_Disable"
    DebugLines lines;
    Click(CDiagnosticDlg::kClock, 1005);  // FGBUS
    EXPECT_EQ(devices.Kernel().Clocks().Bus(3), -1);
    bool reported = false;
    for (const std::string& line : lines.Lines())
        reported = reported || line.find("[APP  :      ]FGBUS:    Disable") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(HardwarePagesTest, GraphicPageSwitchesTheTvOut)
{
    Shoot(CDiagnosticDlg::kGraphic, "graphic");
    auto* type = Control<QComboBox>(CDiagnosticDlg::kGraphic, 1015);
    ASSERT_NE(type, nullptr);
    type->setCurrentIndex(10);  // "PAL_I"
    Click(CDiagnosticDlg::kGraphic, 1000);
    EXPECT_TRUE(dialog->Graphic()->Controller().TvOn());
    Click(CDiagnosticDlg::kGraphic, 1017);  // Exit: back to the LCD
    EXPECT_FALSE(dialog->Graphic()->Controller().TvOn());
}

TEST_F(HardwarePagesTest, SerialPageNamesAPortWithoutDevice)
{
    Shoot(CDiagnosticDlg::kSerialSpi, "serial-spi");
    Control<QComboBox>(CDiagnosticDlg::kSerialSpi, 1001)->setCurrentIndex(2);
    Click(CDiagnosticDlg::kSerialSpi, 1000);
    EXPECT_EQ(boxes_, std::vector<std::string>{"COM3:"});
    EXPECT_EQ(Control<QLineEdit>(CDiagnosticDlg::kSerialSpi, 1003)->text().toStdString(), "COM3: Port FAIL\r\n");
    Click(CDiagnosticDlg::kSerialSpi, 1008);  // SPI0 OPEN
    EXPECT_TRUE(dialog->Communication()->Controller().Spi(0).IsOpen());
    Click(CDiagnosticDlg::kSerialSpi, 1013);  // SPI0 CLOSE
    EXPECT_FALSE(dialog->Communication()->Controller().Spi(0).IsOpen());
}

TEST_F(HardwarePagesTest, AlarmPageListsModesAndSwitchesTheLcdc)
{
    Shoot(CDiagnosticDlg::kAlarm, "alarm-etc");
    auto* modes = Control<QListWidget>(CDiagnosticDlg::kAlarm, 1018);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->count(), 5);
    EXPECT_EQ(modes->item(0)->text().toStdString(), "id:0 :800 x 480 ");
    std::vector<std::string> changes;
    SNvOsHostActions host{};
    host.display = [](void* user, const char* change) {
        static_cast<std::vector<std::string>*>(user)->push_back(change);
        return true;
    };
    NvOsHostActionsSet(&host, &changes);
    Click(CDiagnosticDlg::kAlarm, 1007);  // LCDC OFF
    Click(CDiagnosticDlg::kAlarm, 1008);  // LCDC ON
    modes->setCurrentRow(2);
    NvOsHostActionsSet(nullptr, nullptr);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], "escape 0x321008 4");
    EXPECT_EQ(changes[1], "escape 0x321008 0");
    EXPECT_EQ(changes[2].rfind("mode ", 0), 0u) << changes[2];
}

}  // namespace
