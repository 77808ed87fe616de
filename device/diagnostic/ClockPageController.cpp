/*
 * Turns a button and a list row into a kernel clock request and prints the outcome. Each setter
 * looks its row up through Selected, puts a number derived from the entry into the request word
 * its operation uses, and sends it with Call. Bus, core and memory changes end in Report, which
 * reads the clocks back from the kernel; device and display switches reuse their request to read
 * back just the item they changed. Nothing is kept between calls, so what is printed comes from
 * the replies and not from remembered settings.
 */
#include "ClockPageController.h"

#include <cstring>

#include "ClockModel.h"
#include "DeviceDebug.h"
#include "DeviceKernel.h"

namespace {

constexpr char kPrefix[] = "[APP  :      ]";
constexpr char kSeparator[] =
    "[APP  :      ]=========================================================\n";

// Values are in units of 100 Hz: 2640000 is 264 MHz. The labels drop the fraction, so 1056000
// (105.6 MHz) reads 105 and two rows read 66. Rows must therefore be told apart by position, not
// by label.
const std::vector<ClockListEntry> kBus = {
    {"FxBUS_264Mhz", 2640000}, {"FxBUS_234Mhz", 2340000}, {"FxBUS_176Mhz", 1760000},
    {"FxBUS_156Mhz", 1560000}, {"FxBUS_132Mhz", 1320000}, {"FxBUS_117Mhz", 1170000},
    {"FxBUS_105Mhz", 1056000}, {"FxBUS_93Mhz", 936000},   {"FxBUS_88Mhz", 880000},
    {"FxBUS_78Mhz", 780000},   {"FxBUS_75Mhz", 754285},   {"FxBUS_66Mhz", 668571},
    {"FxBUS_66Mhz", 660000},   {"FxBUS_58Mhz", 586666},   {"FxBUS_58Mhz", 585000},
    {"FxBUS_52Mhz", 528000},   {"FxBUS_52Mhz", 520000},   {"FxBUS_48Mhz", 480000},
    {"FxBUS_46Mhz", 468000},   {"FxBUS_44Mhz", 440000},   {"FxBUS_42Mhz", 425454},
    {"FxBUS_40Mhz", 406153},   {"FxBUS_39Mhz", 390000},   {"FxBUS_37Mhz", 377142},
    {"FxBUS_36Mhz", 360000},   {"FxBUS_35Mhz", 352000},   {"FxBUS_33Mhz", 334285},
    {"FxBUS_33Mhz", 330000},   {"FxBUS_31Mhz", 312000},   {"FxBUS_29Mhz", 292500},
    {"FxBUS_6Mhz", 60000},     {"FxBUS_3Mhz", 30000},     {"FxBUS_1Mhz", 10000},
    {"FxBUS_Disable", 0},
};

// Same 100 Hz units and shortened labels as the bus list: FCORE_506Mhz sends 5062500, which is
// 506.25 MHz.
const std::vector<ClockListEntry> kCore = {
    {"FCORE_600Mhz", 6000000}, {"FCORE_506Mhz", 5062500}, {"FCORE_486Mhz", 4860000},
    {"FCORE_472Mhz", 4725000}, {"FCORE_455Mhz", 4556250}, {"FCORE_438Mhz", 4387500},
    {"FCORE_425Mhz", 4252500}, {"FCORE_405Mhz", 4050000}, {"FCORE_394Mhz", 3948750},
    {"FCORE_378Mhz", 3780000}, {"FCORE_371Mhz", 3712500}, {"FCORE_364Mhz", 3645000},
    {"FCORE_351Mhz", 3510000}, {"FCORE_337Mhz", 3375000}, {"FCORE_324Mhz", 3240000},
    {"FCORE_303Mhz", 3037500}, {"FCORE_297Mhz", 2970000}, {"FCORE_283Mhz", 2835000},
    {"FCORE_270Mhz", 2700000}, {"FCORE_263Mhz", 2632500}, {"FCORE_243Mhz", 2430000},
    {"FCORE_236Mhz", 2362500}, {"FCORE_222Mhz", 2227500}, {"FCORE_216Mhz", 2160000},
    {"FCORE_202Mhz", 2025000}, {"FCORE_189Mhz", 1890000}, {"FCORE_182Mhz", 1822500},
    {"FCORE_175Mhz", 1750000}, {"FCORE_168Mhz", 1687500}, {"FCORE_162Mhz", 1620000},
    {"FCORE_151Mhz", 1518750}, {"FCORE_148Mhz", 1485000}, {"FCORE_141Mhz", 1417500},
    {"FCORE_135Mhz", 1350000}, {"FCORE_121Mhz", 1215000}, {"FCORE_112Mhz", 1125000},
    {"FCORE_108Mhz", 1080000}, {"FCORE_101Mhz", 1012500}, {"FCORE_96Mhz", 960000},
    {"FCORE_94Mhz", 945000},   {"FCORE_90Mhz", 907500},   {"FCORE_88Mhz", 883750},
    {"FCORE_84Mhz", 840000},   {"FCORE_81Mhz", 810000},   {"FCORE_78Mhz", 787500},
    {"FCORE_75Mhz", 757500},   {"FCORE_73Mhz", 730000},   {"FCORE_71Mhz", 712500},
    {"FCORE_66Mhz", 660000},   {"FCORE_63Mhz", 631250},   {"FCORE_60Mhz", 607500},
    {"FCORE_57Mhz", 577500},   {"FCORE_54Mhz", 540000},   {"FCORE_49Mhz", 495000},
    {"FCORE_45Mhz", 450000},   {"FCORE_40Mhz", 405000},   {"FCORE_37Mhz", 378750},
    {"FCORE_36Mhz", 360000},   {"FCORE_33Mhz", 330000},   {"FCORE_27Mhz", 270000},
};

// Same units again; FMBUS_70Mhz, for example, stands for 705000, or 70.5 MHz.
const std::vector<ClockListEntry> kMemory = {
    {"FMBUS_185Mhz", 1850000}, {"FMBUS_180Mhz", 1800000},
    {"FMBUS_176Mhz", 1760000}, {"FMBUS_170Mhz", 1700000},
    {"FMBUS_165Mhz", 1650000}, {"FMBUS_160Mhz", 1600000},
    {"FMBUS_156Mhz", 1560000}, {"FMBUS_150Mhz", 1500000},
    {"FMBUS_145Mhz", 1450000}, {"FMBUS_140Mhz", 1400000},
    {"FMBUS_135Mhz", 1350000}, {"FMBUS_130Mhz", 1300000},
    {"FMBUS_125Mhz", 1250000}, {"FMBUS_120Mhz", 1200000},
    {"FMBUS_115Mhz", 1150000}, {"FMBUS_110Mhz", 1100000},
    {"FMBUS_105Mhz", 1050000}, {"FMBUS_100Mhz", 1000000},
    {"FMBUS_95Mhz", 950000},   {"FMBUS_90Mhz", 900000},
    {"FMBUS_85Mhz", 850000},   {"FMBUS_80Mhz", 800000},
    {"FMBUS_75Mhz", 750000},   {"FMBUS_70Mhz", 705000},
    {"FMBUS_65Mhz", 650000},   {"FMBUS_60Mhz", 600000},
    {"FMBUS_55Mhz", 550000},   {"FMBUS_50Mhz", 500000},
    {"FMBUS_45Mhz", 450000},   {"FMBUS_40Mhz", 400000},
    {"FMBUS_35Mhz", 352500},   {"FMBUS_30Mhz", 305000},
    {"FMBUS_25Mhz", 250000},   {"FMBUS_22Mhz", 220000},
    {"FMBUS_20Mhz", 200000},   {"FMBUS_18Mhz", 180000},
    {"FMBUS_14Mhz", 140000},   {"FMBUS_12Mhz", 120000},
    {"FMBUS_11Mhz", 110000},   {"FMBUS_10Mhz", 100000},
    {"FMBUS_9Mhz", 90000},     {"FMBUS_8Mhz", 80000},
    {"FMBUS_7Mhz", 70000},     {"", 0},
};

// Gives each label its position as its value. The size is read before the entry is added, so the
// first label gets 0.
std::vector<ClockListEntry> Numbered(std::initializer_list<const char*> labels) {
    std::vector<ClockListEntry> entries;
    for (const char* label : labels) entries.push_back({label, uint32_t(entries.size())});
    return entries;
}

// The position is the device number sent to the kernel, so entries may not be removed or
// reordered. "Reserved" holds number 29, which keeps CAN at 30 and SRAM at 34.
const std::vector<ClockListEntry> kIo = Numbered({
    "USB11H", "USB20OTG", "IDE",      "DMA",   "SDMMC", "SATA",    "MSTICK", "I2C",   "NFC",
    "EXCON0", "EXCON1",   "UART0",    "UART1", "UART2", "UART3",   "UART4",  "UART5", "GPSB0",
    "GPSB1",  "GPSB2",    "GPSB3",    "GPSB4", "GPSB5", "DAICDIF", "ECC",    "SPDIF", "RTC",
    "TSADC",  "GPS",      "Reserved", "CAN",   "ADMA",  "MPEFEC",  "TSIF",   "SRAM",
});

// Positions are the block numbers, from 0 for DDIPWDN_CIF to 8 for DDIPWDN_HDMI.
const std::vector<ClockListEntry> kDisplay = Numbered({
    "DDIPWDN_CIF",
    "DDIPWDN_VIQE",
    "DDIPWDN_LCDC0",
    "DDIPWDN_LCDC1",
    "DDIPWDN_LCDSI",
    "DDIPWDN_MSCL0",
    "DDIPWDN_MSCL1",
    "DDIPWDN_DDIC",
    "DDIPWDN_HDMI",
});

// Positions become bit numbers in SetEtc. Off and on are separate items, with off at the even
// position and on at the odd one after it.
const std::vector<ClockListEntry> kEtc = Numbered({
    "ETC_USBPHYOFF",
    "ETC_USBPHYON",
    "ETC_3DGPUOFF",
    "ETC_3DGPUON",
    "ETC_OVERLAYMIXEROFF",
    "ETC_OVERLAYMIXERON ",
});

// The report's bus lines: bus, then its texts for disabled, dynamic and a
// frequency (the dynamic texts carry their extra blank as the device wrote them).
struct BusLine {
    uint32_t bus;
    const char* disabled;
    const char* dynamic;
    // Used as a format string itself, so it must hold exactly one int conversion; the other two
    // texts are printed as plain strings.
    const char* frequency;
};
constexpr BusLine kBusLines[] = {
    {kClockBusFddi, "FDDI :    Disable", "FDDI :    Dynamic", "FDDI : %10d"},
    {kClockBusFgbus, "FGBUS:    Disable", "FGBUS :    Dynamic", "FGBUS: %10d"},
    {kClockBusFiob, "FIOB :    Disable", "FIOB :    Dynamic", "FIOB : %10d"},
    {kClockBusFvbus, "FVBUS:    Disable", "FVBUS :    Dynamic", "FVBUS: %10d"},
    {kClockBusFvcod, "FVPU :    Disable", "FVPU :    Dynamic", "FVPU : %10d"},
    {kClockBusFsmu, "FSMU :    Disable", "FSMU :    Dynamic", "FSMU : %10d"},
};

// The power-management switch a bus button reads after its change.
struct PmuSwitch {
    uint32_t bus;
    uint32_t pmu;
    const char* name;
};
// Only these three buses have a switch to read. For the others SetBus finds no match and goes
// straight to the report.
constexpr PmuSwitch kPmuSwitches[] = {
    {kClockBusFgbus, 8, "PMU_GRAPHICBUS"},
    {kClockBusFvbus, 6, "PMU_VIDEOBUS"},
    {kClockBusFvcod, 0, "PMU_VIDEODAC"},
};

}  // namespace

// Returns a reference to a table that lives as long as the program. The tables are filled during
// static initialisation, so another source file's static initialiser must not rely on them. Etc
// leaves the switch for the final return, which gives every path a result.
const std::vector<ClockListEntry>& ClockListEntries(ClockList list) {
    switch (list) {
        case ClockList::Bus:
            return kBus;
        case ClockList::Core:
            return kCore;
        case ClockList::Memory:
            return kMemory;
        case ClockList::Io:
            return kIo;
        case ClockList::Display:
            return kDisplay;
        case ClockList::Etc:
            break;
    }
    return kEtc;
}

// Null means no such row, for -1 as well as for a row past the end, and the setters then return
// without sending anything. The sign is tested before the cast to size_t.
const ClockListEntry* ClockPageController::Selected(ClockList list, int selected) {
    const auto& entries = ClockListEntries(list);
    return selected >= 0 && size_t(selected) < entries.size() ? &entries[size_t(selected)]
                                                              : nullptr;
}

bool ClockPageController::Call(Request& r) {
    // Callers reuse one Request for a change and its read-back, so the earlier answer has to be
    // cleared before each send.
    std::memset(r.reply, 0, sizeof r.reply);
    uint32_t returned = 0;
    if (DeviceKernelIoControl(IOCTL_HAL_CLOCK_REQUEST, r.words, sizeof r.words, r.reply,
                              sizeof r.reply, &returned))
        return true;
    // Without this the reply's zeroes would be reported as clocks.
    DeviceDebugPrintf("%sKernelIoControl 0x%X fail\n", kPrefix, r.words[0]);
    return false;
}

// Asks for each bus in a request of its own, then for the main clocks in one more. A refused
// request costs only its own lines, because Call has already printed the failure and the rest
// still runs.
void ClockPageController::Report() {
    DeviceDebugOutput(kSeparator);
    for (const BusLine& line : kBusLines) {
        Request r;
        r.words[0] = kClockReadBus;
        r.words[18] = line.bus;
        if (!Call(r)) continue;
        // Read as signed and checked against the two special values first; otherwise a disabled or
        // dynamic bus would be printed as a frequency.
        const int32_t frequency = int32_t(r.reply[37]);
        if (frequency == kBusDisabled)
            DeviceDebugPrintf("%s%s\n", kPrefix, line.disabled);
        else if (frequency == kBusDynamic)
            DeviceDebugPrintf("%s%s\n", kPrefix, line.dynamic);
        else {
            char text[64];
            std::snprintf(text, sizeof text, line.frequency, frequency);
            DeviceDebugPrintf("%s%s\n", kPrefix, text);
        }
    }
    Request r;
    r.words[0] = kClockReadMain;
    if (Call(r)) {
        // The words are not in a row in the reply: PLL0 is word 1, but PLL1 to PLL3 are words 38
        // to 40. The names are padded to four characters to line the colons up.
        const struct {
            const char* name;
            uint32_t word;
        } mains[] = {{"PLL0", 1},  {"PLL1", 38}, {"PLL2", 39},
                     {"PLL3", 40}, {"CPU ", 2},  {"MEM ", 0}};
        for (const auto& m : mains)
            DeviceDebugPrintf("%s%s : %10d\n", kPrefix, m.name, int32_t(r.reply[m.word]));
    }
    DeviceDebugOutput(kSeparator);
}

// Sends the new frequency, reads the bus's power switch if it has one, and reports. A refused
// change does not stop the later steps, so the report shows what the kernel then holds.
void ClockPageController::SetBus(uint32_t bus, int selected) {
    const ClockListEntry* entry = Selected(ClockList::Bus, selected);
    if (!entry) return;
    Request r;
    r.words[0] = kClockSetBus;
    r.words[13] = 0;
    r.words[18] = bus;
    r.words[21] = entry->value;
    Call(r);
    for (const PmuSwitch& s : kPmuSwitches) {
        if (s.bus != bus) continue;
        // The switch is read with the same request, as the device does.
        r.words[0] = kClockReadPmu;
        r.words[16] = s.pmu;
        if (Call(r))
            DeviceDebugPrintf("%s%s:    %s\n", kPrefix, s.name,
                              r.reply[36] == 1 ? "Disable" : "Enable");
    }
    Report();
}

// Sends the same request twice before the report, and each refusal prints its own failure line.
// The core frequency travels in word 11, apart from memory's word 12 and the bus frequency's word
// 21.
void ClockPageController::SetCore(int selected) {
    const ClockListEntry* entry = Selected(ClockList::Core, selected);
    if (!entry) return;
    Request r;
    r.words[0] = kClockSetCore;
    r.words[11] = entry->value;
    Call(r);
    Call(r);
    Report();
}

void ClockPageController::SetMemory(int selected) {
    const ClockListEntry* entry = Selected(ClockList::Memory, selected);
    if (!entry) return;
    Request r;
    r.words[0] = kClockSetMemory;
    r.words[12] = entry->value;
    Call(r);
    Report();
}

// Switches the device, then reads it back with the same request, so the printed state is the
// kernel's answer and not the wish passed in. A refused change is still followed by the read.
void ClockPageController::SwitchIo(int selected, bool on) {
    const ClockListEntry* entry = Selected(ClockList::Io, selected);
    if (!entry) return;
    Request r;
    r.words[0] = kClockSwitchIo;
    r.words[1] = entry->value;
    r.words[13] = on ? 1 : 0;
    Call(r);
    r.words[0] = kClockReadIo;
    if (Call(r))
        DeviceDebugPrintf("%sIOBUS: %d - %s\n", kPrefix, int(entry->value),
                          r.reply[34] != 0 ? "Enable" : "Disable");
}

// Follows the same two steps as SwitchIo, but the block number goes in word 22 and the answer has
// the opposite sense: here a nonzero word 34 prints "Disable". Sharing the print code would turn
// one of them round.
void ClockPageController::SwitchDisplay(int selected, bool on) {
    const ClockListEntry* entry = Selected(ClockList::Display, selected);
    if (!entry) return;
    Request r;
    r.words[0] = kClockSwitchDisplay;
    r.words[22] = entry->value;
    r.words[13] = on ? 1 : 0;
    Call(r);
    r.words[0] = kClockReadDisplay;
    if (Call(r))
        DeviceDebugPrintf("%sDDI  : %d - %s\n", kPrefix, int(entry->value),
                          r.reply[34] != 0 ? "Disable" : "Enable");
}

void ClockPageController::SetEtc(int selected) {
    const ClockListEntry* entry = Selected(ClockList::Etc, selected);
    if (!entry) return;
    Request r;
    r.words[0] = kClockEtcBlocks;
    // The item is sent as a single bit: row 3, ETC_3DGPUON, gives 8. There is no read-back or
    // report, so a successful call prints nothing.
    r.words[23] = 1u << entry->value;
    Call(r);
}
