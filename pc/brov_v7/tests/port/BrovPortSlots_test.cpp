// Binding of present devices to the port set's slots, on simulated devices.
#include "BrovTestSupport.h"

using namespace brovtest;

namespace {

// Lines() returns each message with its level letter in front, D here and E for the capacity error
// below; the tests append the device path and the state text.
const char* const kChange = "D CBrovPort::Check_DlkUsbPortChange : ";

// With more devices present than slots, a one-slot set binds neither instead of picking one: the
// check returns 0, logs the counts, and the slot stays closed and free.
TEST(BrovPortSlots, OneSlotWithTwoDevicesChangesNothing) {
    ScratchUsb usb;
    usb.Add("A");
    usb.Add("B");
    SlotSet slots(1);
    EXPECT_EQ(slots.Port().Check_DlkUsbPortChange(), 0);
    EXPECT_EQ(slots.Sink(0).Lines(),
              std::vector<std::string>{"E Too much device is connected (amount=2/capacity=1)"});
    EXPECT_EQ(slots.Port().GetPort(0)->IsOpen(), 0);
    EXPECT_EQ(slots.Port().GetPortPath(0), BROV_FREE_PORT);
}

// A one-slot set gives up its path on removal, so a device with a different path can take the slot
// next. The four-slot test below shows the opposite rule.
TEST(BrovPortSlots, OneSlotTakesAnyDeviceAndFreesItsPathOnRemoval) {
    ScratchUsb usb;
    auto& a = usb.Add("A");
    SlotSet slots(1);
    ASSERT_EQ(slots.Port().Check_DlkUsbPortChange(), 1);
    EXPECT_EQ(slots.Port().GetPortEvent(0), 1u);
    // Arrival reads as event 1 and removal as 2; clearing in between keeps the first event out of
    // the second reading.
    slots.Port().ClearPortEvent(0);
    EXPECT_EQ(slots.Port().GetPortPath(0), a.Path());
    EXPECT_EQ(slots.Port().GetPortName(0), "Port1");
    a.Unplug();
    // The check must not run while the unplugged device can still be seen, or it would find no
    // change.
    ASSERT_TRUE(a.WaitAbsent(usbdevsim::kFarNetMs));
    ASSERT_EQ(slots.Port().Check_DlkUsbPortChange(), 1);
    EXPECT_EQ(slots.Port().GetPortEvent(0), 2u);
    EXPECT_EQ(slots.Port().GetPortPath(0), BROV_FREE_PORT);
    EXPECT_EQ(slots.Port().GetPortName(0), BROV_FREE_PORT);
    auto& b = usb.Add("B");
    ASSERT_EQ(slots.Refresh(), 1);
    EXPECT_EQ(slots.Port().GetPortPath(0), b.Path());
    EXPECT_EQ(slots.Sink(0).Lines(),
              (std::vector<std::string>{kChange + a.Path() + " is pluged.",
                                        kChange + a.Path() + " is unpluged.",
                                        kChange + b.Path() + " is pluged."}));
}

// Devices fill the slots in the order A, B, P, which leaves slot 3 free. From then on a slot is
// tied to its path, even while the device is away.
TEST(BrovPortSlots, FourSlotsKeepTheirDevicesAndANewDeviceFindsNoFreeSlot) {
    ScratchUsb usb;
    auto& a = usb.Add("A");
    auto& b = usb.Add("B");
    auto& p = usb.Add("P");
    SlotSet slots(4);
    ASSERT_EQ(slots.Refresh(), 1);
    EXPECT_EQ(slots.Port().GetPortPath(0), a.Path());
    EXPECT_EQ(slots.Port().GetPortPath(1), b.Path());
    EXPECT_EQ(slots.Port().GetPortPath(2), p.Path());
    EXPECT_EQ(slots.Port().GetPortPath(3), BROV_FREE_PORT);
    EXPECT_EQ(slots.Port().IsBlocked(3), 1) << "a slot that never saw a device refuses I/O";
    EXPECT_EQ(slots.Port().SetTimeout(3, 100), 0u);

    // P leaves: slot 2 reports it and keeps P's path.
    p.Unplug();
    ASSERT_TRUE(p.WaitAbsent(usbdevsim::kFarNetMs));
    // Drops the earlier plug line, so the exact comparison below sees only the removal.
    slots.Sink(2).Clear();
    ASSERT_EQ(slots.Refresh(), 1);
    EXPECT_EQ(slots.Sink(2).Lines(),
              std::vector<std::string>{kChange + p.Path() + " is unpluged."});
    EXPECT_EQ(slots.Port().GetPortPath(2), p.Path());
    EXPECT_EQ(slots.Port().GetPortName(2), "Port3");

    // With slots 0 and 1 free, P still comes back to slot 2.
    a.Unplug();
    b.Unplug();
    ASSERT_TRUE(a.WaitAbsent(usbdevsim::kFarNetMs) && b.WaitAbsent(usbdevsim::kFarNetMs));
    slots.Refresh();
    // Removal leaves the paths in place here, so the slots are freed by hand. P then has two lower
    // free slots to go to, and landing in slot 2 shows that a kept path wins over a free slot.
    slots.Port().SetPortPath(0, BROV_FREE_PORT);
    slots.Port().SetPortPath(1, BROV_FREE_PORT);
    p.Plug();
    ASSERT_TRUE(p.WaitPresent({}, usbdevsim::kFarNetMs));
    slots.Sink(2).Clear();
    ASSERT_EQ(slots.Refresh(), 1);
    EXPECT_EQ(slots.Port().GetPort(2)->IsOpen(), 1);
    EXPECT_EQ(slots.Port().GetPort(0)->IsOpen(), 0);
    EXPECT_EQ(slots.Sink(2).Lines(), std::vector<std::string>{kChange + p.Path() + " is pluged."});

    // Every slot bound to another path: a new device is neither opened nor reported.
    slots.Port().SetPortPath(0, usb.Root() + "/X0");
    slots.Port().SetPortPath(1, usb.Root() + "/X1");
    slots.Port().SetPortPath(3, usb.Root() + "/X3");
    for (int i = 0; i < 4; ++i) slots.Sink(i).Clear();
    auto& n = usb.Add("N");
    EXPECT_EQ(slots.Refresh(), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(slots.Sink(i).Lines().empty()) << i;
        EXPECT_NE(slots.Port().GetPortPath(i), n.Path()) << i;
    }
}

// A bad count is refused without a prompt, while a second Create on filled arrays asks once.
// Destroy resets the count to 0, after which the largest allowed count is accepted.
TEST(BrovPortSlots, CreateRefusesFilledArraysAndBadCounts) {
    ScriptedPrompt prompt;
    CBrovPort port;
    port.SetPrompt(&prompt);
    EXPECT_EQ(port.Create(0), 0);
    EXPECT_EQ(port.Create(BROV_MAX_SLOTS + 1), 0);
    ASSERT_EQ(port.Create(2), 1);
    EXPECT_EQ(port.Create(2), 0);
    EXPECT_EQ(prompt.Asked(), std::vector<std::string>{"m_pUsbDevice should be NULL"});
    EXPECT_EQ(port.Destroy(), 1);
    EXPECT_EQ(port.GetCount(), 0);
    EXPECT_EQ(port.Create(BROV_MAX_SLOTS), 1);
}

}  // namespace
