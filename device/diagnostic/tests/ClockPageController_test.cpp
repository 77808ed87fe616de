/*
 * Checks the clock page from both ends: the request words it sends to the kernel and the text it
 * prints from the replies. A press on the page becomes one or more IOCTL_HAL_CLOCK_REQUEST calls,
 * with the sub-command in word 0 and the arguments at fixed word positions; several buttons then
 * run a seven-request report. The fixture's kernel logs these calls and keeps the resulting clock
 * state, so tests can preset a bus, refuse a chosen call or read back what was stored.
 * TakeRequests and TakeDebug both empty what they return, which keeps one step's results out of
 * the next.
 */
#include "ClockPageController.h"

#include "ClockModel.h"
#include "HardwareTestSupport.h"

namespace {

class ClockPage : public HardwarePageTest {
protected:
    // The clock requests sent since the last call, as their words.
    std::vector<std::vector<uint32_t>> TakeRequests() {
        // Every logged request is also checked for code and sizes on the way, so a test that
        // merely counts requests still covers their shape.
        std::vector<std::vector<uint32_t>> out;
        for (const DriverRequest& r : DeviceKernelRequests()) {
            EXPECT_EQ(r.code, IOCTL_HAL_CLOCK_REQUEST);
            EXPECT_EQ(r.in.size(), kClockRequestSize);
            EXPECT_EQ(r.outSize, kClockReplySize);
            std::vector<uint32_t> words;
            for (size_t i = 0; i < kClockRequestWords; ++i) words.push_back(r.Word(i));
            out.push_back(words);
        }
        // Without this, the next button in a table would be compared with the requests of the one
        // before.
        DeviceKernelClearRequests();
        return out;
    }
    // The non-zero words of a request as {index, value} pairs.
    static std::vector<std::pair<int, uint32_t>> Set(const std::vector<uint32_t>& words) {
        // A word sent as zero can't be told from one left unset. Switching display entry 0 off
        // therefore shows up as its sub-command alone.
        std::vector<std::pair<int, uint32_t>> out;
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i] != 0) out.push_back({int(i), words[i]});
        return out;
    }
    ClockPageController page_;
};

TEST_F(ClockPage, ListsHoldTheirEntriesAndNumbers) {
    struct Case {
        ClockList list;
        size_t count;
        ClockListEntry first, last;
    };
    // Bus, core and memory values are frequencies at 10000 per MHz, so 264Mhz is 2640000. In the
    // other three lists the first and last values equal their positions: 35 IO entries run from 0
    // to 34.
    const Case cases[] = {
        {ClockList::Bus, 34, {"FxBUS_264Mhz", 2640000}, {"FxBUS_Disable", 0}},
        {ClockList::Core, 60, {"FCORE_600Mhz", 6000000}, {"FCORE_27Mhz", 270000}},
        {ClockList::Memory, 44, {"FMBUS_185Mhz", 1850000}, {"", 0}},
        {ClockList::Io, 35, {"USB11H", 0}, {"SRAM", 34}},
        {ClockList::Display, 9, {"DDIPWDN_CIF", 0}, {"DDIPWDN_HDMI", 8}},
        {ClockList::Etc, 6, {"ETC_USBPHYOFF", 0}, {"ETC_OVERLAYMIXERON ", 5}},
    };
    for (const Case& c : cases) {
        const auto& entries = ClockListEntries(c.list);
        // Stops the test on a wrong count, so front and back are not taken from an empty list.
        ASSERT_EQ(entries.size(), c.count);
        EXPECT_STREQ(entries.front().label, c.first.label);
        EXPECT_EQ(entries.front().value, c.first.value);
        EXPECT_STREQ(entries.back().label, c.last.label);
        EXPECT_EQ(entries.back().value, c.last.value);
    }
    // Making one side a std::string compares the characters; two plain char pointers would compare
    // addresses.
    EXPECT_EQ(ClockListEntries(ClockList::Io)[29].label, std::string("Reserved"));
}

// Each button's first requests (before the report of the buttons that end
// with one): sub-command and the words it sets.
TEST_F(ClockPage, EveryButtonSendsItsWords) {
    using Words = std::vector<std::pair<int, uint32_t>>;
    struct Case {
        const char* button;
        std::function<void()> press;
        // The requests expected before any report, in the order sent, each reduced to its non-zero
        // words.
        std::vector<Words> requests;
        bool report;
    };
    // Word 18 holds the bus number and word 21 its frequency. FGBUS, FVBUS and FVCOD send a second
    // request, 0x2229CC, which for the first two also sets word 16; FDDI, FSMU and FIOB send one.
    // Switches put the IO number in word 1 or the display number in word 22, with word 13 as 1 for
    // on. SetEtc sends a bit in word 23, 1 shifted left by the entry: entry 0 gives 1 and entry 5
    // gives 32.
    const Case cases[] = {
        {"FGBUS 264",
         [&] { page_.SetBus(kClockBusFgbus, 0); },
         {{{0, 0x2229E8}, {18, 3}, {21, 2640000}},
          {{0, 0x2229CC}, {16, 8}, {18, 3}, {21, 2640000}}},
         true},
        {"FVBUS 93",
         [&] { page_.SetBus(kClockBusFvbus, 7); },
         {{{0, 0x2229E8}, {18, 5}, {21, 936000}}, {{0, 0x2229CC}, {16, 6}, {18, 5}, {21, 936000}}},
         true},
        {"FVCOD 1",
         [&] { page_.SetBus(kClockBusFvcod, 32); },
         {{{0, 0x2229E8}, {18, 6}, {21, 10000}}, {{0, 0x2229CC}, {18, 6}, {21, 10000}}},
         true},
        {"FDDI",
         [&] { page_.SetBus(kClockBusFddi, 1); },
         {{{0, 0x2229E8}, {18, 1}, {21, 2340000}}},
         true},
        {"FSMU",
         [&] { page_.SetBus(kClockBusFsmu, 2); },
         {{{0, 0x2229E8}, {18, 7}, {21, 1760000}}},
         true},
        {"FIOB",
         [&] { page_.SetBus(kClockBusFiob, 3); },
         {{{0, 0x2229E8}, {18, 4}, {21, 1560000}}},
         true},
        {"Set Fcore",
         [&] { page_.SetCore(59); },
         {{{0, 0x2229E0}, {11, 270000}}, {{0, 0x2229E0}, {11, 270000}}},
         true},
        {"Set Fmbus", [&] { page_.SetMemory(1); }, {{{0, 0x2229E4}, {12, 1800000}}}, true},
        {"IO ON",
         [&] { page_.SwitchIo(11, true); },
         {{{0, 0x22299C}, {1, 11}, {13, 1}}, {{0, 0x2229A0}, {1, 11}, {13, 1}}},
         false},
        {"IO OFF",
         [&] { page_.SwitchIo(34, false); },
         {{{0, 0x22299C}, {1, 34}}, {{0, 0x2229A0}, {1, 34}}},
         false},
        {"DDI ON",
         [&] { page_.SwitchDisplay(8, true); },
         {{{0, 0x2229F0}, {13, 1}, {22, 8}}, {{0, 0x2229F4}, {13, 1}, {22, 8}}},
         false},
        {"DDI OFF",
         [&] { page_.SwitchDisplay(0, false); },
         {{{0, 0x2229F0}}, {{0, 0x2229F4}}},
         false},
        {"SET first", [&] { page_.SetEtc(0); }, {{{0, 0x222A08}, {23, 1}}}, false},
        {"SET last", [&] { page_.SetEtc(5); }, {{{0, 0x222A08}, {23, 32}}}, false},
        {"Get BUS Info", [&] { page_.Report(); }, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        c.press();
        const auto requests = TakeRequests();
        const size_t own = c.requests.size();
        // A report adds seven requests: six bus reads and a closing 0x2229BC. "Set Fcore" with its
        // two own requests thus makes nine.
        ASSERT_EQ(requests.size(), own + (c.report ? 7 : 0));
        for (size_t i = 0; i < own; ++i) EXPECT_EQ(Set(requests[i]), c.requests[i]) << i;
        if (c.report) {
            // The report's reading order; bus number 2 is not asked for.
            const uint32_t buses[] = {1, 3, 4, 5, 6, 7};
            for (size_t i = 0; i < 6; ++i)
                EXPECT_EQ(Set(requests[own + i]), (Words{{0, 0x2229C4}, {18, buses[i]}}));
            EXPECT_EQ(Set(requests[own + 6]), (Words{{0, 0x2229BC}}));
        }
    }
}

TEST_F(ClockPage, NoSelectionSendsNothing) {
    // The indexes sit just outside the lists: -1 below, and 34, 44, 9 and 6 each equal to the size
    // of their list.
    page_.SetBus(kClockBusFgbus, -1);
    page_.SetBus(kClockBusFgbus, 34);
    page_.SetCore(-1);
    page_.SetMemory(44);
    page_.SwitchIo(-1, true);
    page_.SwitchDisplay(9, false);
    page_.SetEtc(6);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(TakeDebug(), "");
}

TEST_F(ClockPage, ReportNamesEachBusByItsState) {
    // Set straight in the kernel, so the report has to show a frequency, a disabled bus and a
    // dynamic one side by side.
    kernel_.Clocks().SetBus(1, 1560000);
    kernel_.Clocks().SetBus(4, kBusDynamic);
    page_.SetBus(kClockBusFgbus, 33);  // "FxBUS_Disable"
    EXPECT_EQ(kernel_.Clocks().Bus(3), kBusDisabled);
    const std::string text = TakeDebug();
    const std::string sep =
        "[APP  :      ]=========================================================\n";
    const std::string expected = "[APP  :      ]PMU_GRAPHICBUS:    Disable\n" + sep +
                                 "[APP  :      ]FDDI :    1560000\n"
                                 "[APP  :      ]FGBUS:    Disable\n"
                                 "[APP  :      ]FIOB :    Dynamic\n";
    // Compares the opening lines alone; the remaining buses and the main clocks follow them.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // Six lines of 32 characters take 192 bytes plus the terminator, as long as no value needs
    // more than ten digits. The numbers come from the kernel, so the defaults can change without
    // touching this test.
    char main[256];
    std::snprintf(
        main, sizeof main,
        "[APP  :      ]PLL0 : %10u\n[APP  :      ]PLL1 : %10u\n[APP  :      ]PLL2 : %10u\n"
        "[APP  :      ]PLL3 : %10u\n[APP  :      ]CPU  : %10u\n[APP  :      ]MEM  : %10u\n",
        kernel_.Clocks().Pll(0), kernel_.Clocks().Pll(1), kernel_.Clocks().Pll(2),
        kernel_.Clocks().Pll(3), kernel_.Clocks().Core(), kernel_.Clocks().Memory());
    EXPECT_TRUE(Has(text, main + sep)) << text;

    page_.SetBus(kClockBusFvcod, 0);  // named FVPU in the report
    EXPECT_TRUE(Has(TakeDebug(), "[APP  :      ]PMU_VIDEODAC:    Enable\n"));
    page_.SetCore(0);
    page_.SetMemory(0);
    EXPECT_EQ(kernel_.Clocks().Core(), 6000000u);
    EXPECT_EQ(kernel_.Clocks().Memory(), 1850000u);
    // This text holds the reports of both SetCore and SetMemory. FVPU still shows the 2640000 set
    // through kClockBusFvcod above.
    EXPECT_TRUE(Has(TakeDebug(), "[APP  :      ]FVPU :    2640000\n"));
}

TEST_F(ClockPage, SwitchesReportWhatTheKernelHolds) {
    // The lines come from the read after each switch. The display pair reads the other way round
    // from the IO pair: switching entry 2 on reports Disable, and off reports Enable.
    page_.SwitchIo(28, true);
    page_.SwitchIo(3, false);
    page_.SwitchDisplay(2, true);
    page_.SwitchDisplay(2, false);
    EXPECT_EQ(TakeDebug(),
              "[APP  :      ]IOBUS: 28 - Enable\n"
              "[APP  :      ]IOBUS: 3 - Disable\n"
              "[APP  :      ]DDI  : 2 - Disable\n"
              "[APP  :      ]DDI  : 2 - Enable\n");
    EXPECT_TRUE(kernel_.Clocks().IoEnabled(28));
    // Entry 2 of this list turns the GPU off, and the button prints nothing, so the kernel's state
    // is the one thing to check.
    page_.SetEtc(2);
    EXPECT_FALSE(kernel_.Clocks().GpuOn());
    EXPECT_EQ(TakeDebug(), "");
}

// A refused call reports its failure instead of the reply's stale words.
TEST_F(ClockPage, RefusedCallsAreReportedNotRead) {
    DeviceKernelFailRequest(IOCTL_HAL_CLOCK_REQUEST, 2);  // the second bus read of the report
    page_.Report();
    std::string text = TakeDebug();
    // The report reads buses 1, 3 and 4 first. Refusing the second read loses FGBUS, and FIOB
    // after it must still be printed.
    EXPECT_TRUE(Has(text, "[APP  :      ]FDDI :"));
    EXPECT_TRUE(Has(text, "[APP  :      ]KernelIoControl 0x2229C4 fail\n[APP  :      ]FIOB :"))
        << text;
    EXPECT_FALSE(Has(text, "FGBUS")) << text;

    DeviceKernelFailRequest(IOCTL_HAL_CLOCK_REQUEST, 2);  // the read after the switch
    // The switch itself, 0x22299C, goes through as request one; the refused 0x2229A0 leaves just
    // the failure line, with no Enable or Disable.
    page_.SwitchIo(5, true);
    EXPECT_EQ(TakeDebug(), "[APP  :      ]KernelIoControl 0x2229A0 fail\n");

    page_.SetMemory(43);  // frequency 0: the kernel refuses it
    text = TakeDebug();
    // rfind with position 0 matches at the very start only, so the failure line must come first
    // while the report may follow.
    EXPECT_EQ(text.rfind("[APP  :      ]KernelIoControl 0x2229E4 fail\n", 0), 0u) << text;
}

}  // namespace
