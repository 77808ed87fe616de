// BROV_V6's window with its real preference and rename sheets, offscreen:
// what OK and Cancel of a sheet do to the connected device, the settings and
// the "INI Table" menu.
#include "SheetTestSupport.h"
#include "V6WindowTestSupport.h"

#include <QCheckBox>

using namespace v6ui;
using namespace v6sheet;

namespace {

class WindowSheetTest : public WindowTest {
protected:
    WindowSheetTest() { realSheets_ = &sheet_; }
    ~WindowSheetTest() override { Close(); }
    static int Resets(const usbdevsim::SimDevice& device) {
        const auto events = device.Events();
        return int(std::count(events.begin(), events.end(), "reset"));
    }
    // The device has taken all the window sent: it takes commands in order
    // and waits on the window only with nothing left to read, so a reset
    // sent before now shows in its events.
    static bool TookAllSent(const usbdevsim::SimDevice& device) {
        return nvui::guitest::ProcessEventsUntil([&] { return device.WaitsOnThePc(); });
    }

    CBROVPropertySheet sheet_;
};

}  // namespace

// A custom base changed with OK resets the connected device once, which
// comes back; OK without a base change and Cancel reset nothing, and Cancel
// reads the set's file back over what the sheet changed.
TEST_F(WindowSheetTest, BaseChangeResetsAndCancelReloads) {
    brovtest::WriteFile(Scratch("good.rom"), v6test::MakeV6Rom(false, "54xx"));
    PutSet(0, {{"BROV Working Mode", "1"}, {"LINUX Rom File Name", Scratch("good.rom")}});
    usbdevsim::SimDeviceConfig config;
    config.awayUntilPlugged = true;
    usbdevsim::SimDevice& device = Plug(config);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitForButton("Click to Write")) << Log();
    const fs::path set = Windows("BROV_V6_0.INI");

    // Cancel after a change: the file and the window keep the saved value.
    Through(brov6::V6_ID_PREFERENCES, [](CBROVPropertySheet* s) {
        Type(s, brov6::V6_IDC_HIDDEN1_SIZE, "60000");
        EXPECT_TRUE(s->ApplyButton()->isEnabled());
        Press(s, brov6ui::kSheetCancel);
    });
    EXPECT_EQ(IniValue(set, "Host Section", "Hidden Area Size(KB)"), "34816");
    EXPECT_EQ(Settings().m_HiddenAreaSizeKB, 34816) << "Cancel reads the file back";

    // OK with a size change only: written, no reset.
    Through(brov6::V6_ID_PREFERENCES, [](CBROVPropertySheet* s) {
        Type(s, brov6::V6_IDC_HIDDEN1_SIZE, "60000");
        Press(s, brov6ui::kSheetOk);
    });
    EXPECT_EQ(IniValue(set, "Host Section", "Hidden Area Size(KB)"), "60000");
    EXPECT_EQ(Settings().m_HiddenAreaSizeKB, 60000);
    ASSERT_TRUE(TookAllSent(device)) << Log();
    EXPECT_EQ(Resets(device), 0);

    // A new custom base with OK: one reset, and the device is back.
    Through(brov6::V6_ID_PREFERENCES, [](CBROVPropertySheet* s) {
        Show(s, brov6::V6_PAGE_TARGET);
        Find<QCheckBox>(s, brov6::V6_IDC_USE_CUSTOM_BASE)->click();
        Type(s, brov6::V6_IDC_CUSTOM_BASE, "0x30000000");
        Press(s, brov6ui::kSheetOk);
    });
    EXPECT_EQ(IniValue(set, "Target Section", "Use Custom Base"), "1");
    EXPECT_EQ(IniValue(set, "Target Section", "Custom Base"), "0x30000000");
    ASSERT_NO_FATAL_FAILURE(ComeBackAfterReset(device));
    EXPECT_EQ(Resets(device), 1);

    // The same base again, then a base changed and cancelled: no reset.
    Through(brov6::V6_ID_PREFERENCES, [](CBROVPropertySheet* s) { Press(s, brov6ui::kSheetOk); });
    Through(brov6::V6_ID_PREFERENCES, [](CBROVPropertySheet* s) {
        Show(s, brov6::V6_PAGE_TARGET);
        Type(s, brov6::V6_IDC_CUSTOM_BASE, "0x20000000");
        Press(s, brov6ui::kSheetCancel);
    });
    EXPECT_EQ(Settings().m_CustomBase, 0x30000000u);
    ASSERT_TRUE(TookAllSent(device)) << Log();
    EXPECT_EQ(Resets(device), 1) << Log();
    EXPECT_EQ(ButtonText(), "Click to Write");
}

// Names given in the rename sheet show in the "INI Table" menu after OK, and
// not after Cancel.
TEST_F(WindowSheetTest, RenamedSetsShowInTheIniMenu) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(Window().Command(brov6::V6IniCommand(2))->text(), "Config 2");
    Through(brov6::V6_ID_INI_RENAME, [](CBROVPropertySheet* s) {
        Type(s, brov6::IniNameId(2), "Bench");
        Type(s, brov6::IniNameId(5), "Field");
        Press(s, brov6ui::kSheetOk);
    });
    EXPECT_EQ(Window().Command(brov6::V6IniCommand(2))->text(), "Bench");
    EXPECT_EQ(Window().Command(brov6::V6IniCommand(5))->text(), "Field");
    EXPECT_EQ(IniValue(Windows("BROV_V6_CFG.INI"), "Config Section", "INI2 Nick Name"), "Bench");

    Through(brov6::V6_ID_INI_RENAME, [](CBROVPropertySheet* s) {
        Type(s, brov6::IniNameId(2), "Lab");
        Press(s, brov6ui::kSheetCancel);
    });
    EXPECT_EQ(Window().Command(brov6::V6IniCommand(2))->text(), "Bench");
    // The renamed set is the one chosen.
    Window().Command(brov6::V6IniCommand(5))->trigger();
    EXPECT_TRUE(Window().windowTitle().endsWith("  [Field]"))
        << Window().windowTitle().toStdString();
}
