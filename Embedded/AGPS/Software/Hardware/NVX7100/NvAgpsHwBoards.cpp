// The boards the engine runs on: the board-id table, the three board
// descriptors, line names, board selection and the reset and start sequences.
#include <cmath>
#include <cstring>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvLookup.h"
#include "NvString.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kBoardIdRegister = 18;
constexpr uint32_t kPresetRegister = 80;
constexpr uint32_t kLinesRegister = 82;
constexpr uint32_t kSizeUnit = 16384;
constexpr uint32_t kBoardValueMs = 20;
// NvAgpsHwStart clears three banks of this many registers, which lie end to end from 21, 37 and
// 53.
constexpr uint32_t kChannels = 16;
// A word NvAgpsHwSetDoppler cannot produce: its largest input, 32767, gives 0x80007FFE.
constexpr uint32_t kChannelDopplerIdle = 0x80007FFF;

uint32_t Bit(uint32_t n) {
    return 1u << n;
}

// ---- operations shared by the descriptors ----
NvStatus ClearBit20(SNvAgpsHwContext*, uint32_t* low, uint32_t*) {
    *low &= ~Bit(20);
    return ENvOk;
}
NvStatus ValueAlways(SNvAgpsHwContext*, uint32_t* value, uint32_t) {
    *value = kBoardValueMs;
    return ENvOk;
}
// Leaves the value alone when the flag is 0 and so relies on NvAgpsHwGetBoardParam having zeroed
// it.
NvStatus ValueWhenFlagged(SNvAgpsHwContext*, uint32_t* value, uint32_t flag) {
    if (flag != 0) *value = kBoardValueMs;
    return ENvOk;
}
// Replaces the whole low word, so what the context's register 82 copy held there is lost, unlike
// ZelpaLinePresets, which keeps the bits it does not name. The high word is not touched.
NvStatus WholeLinePresets(SNvAgpsHwContext*, uint32_t* low, uint32_t*) {
    *low = 0xDAACAB6D;
    return ENvOk;
}
// Line n: level bit 3n, direction bit 3n + 1 cleared (an output).
NvStatus SetLineWithDirection(SNvAgpsHwContext*, uint32_t* image, uint32_t line, uint32_t,
                              uint32_t level) {
    if (line > 9) return ENvInvalidArgument;  // beyond the word
    image[0] = (image[0] & ~Bit(3 * line + 1) & ~Bit(3 * line)) | ((level & 1u) << (3 * line));
    return ENvOk;
}
// 16384 stays as it is, 16385 becomes 32768 and 0 stays 0. The unit the caller passes plays no
// part.
NvStatus RoundUpToUnit(SNvAgpsHwContext*, uint32_t* length, uint32_t) {
    *length = (*length + kSizeUnit - 1) / kSizeUnit * kSizeUnit;
    return ENvOk;
}
// Tells a mode this board lacks (1, which ZELPA accepts) from a mode that is no valid argument at
// all.
NvStatus PowerModeZeroOnly(SNvAgpsHwContext*, uint32_t mode) {
    if (mode == 0) return ENvOk;
    return mode == 1 ? ENvNotSupported : ENvInvalidArgument;
}

// Any one of the bits in flags is enough to act on the register bit.
struct MaskRule {
    uint32_t flags;
    uint32_t bit;
};
template <size_t N>
NvStatus ApplyMask(uint32_t* image, uint32_t setFlags, uint32_t clearFlags,
                   const MaskRule (&rules)[N]) {
    // All sets run before all clears, so a clear wins. With the rule {0x28, 23}, setting 0x08
    // while clearing 0x20 leaves bit 23 at 0.
    for (const MaskRule& r : rules)
        if (setFlags & r.flags) image[0] |= Bit(r.bit);
    for (const MaskRule& r : rules)
        if (clearFlags & r.flags) image[0] &= ~Bit(r.bit);
    return ENvOk;
}

// ---- NVX7600 ----
NvStatus Nvx7600Preset(SNvAgpsHwContext*, uint32_t* low, uint32_t*) {
    *low = 0x03F03C28;
    return ENvOk;
}
// The flags mean the same to the caller on all boards, but the bits differ: 0x02 is bit 22 here
// and bit 23 on the other two. Flags without a rule are ignored without an error.
NvStatus Nvx7600Mask(SNvAgpsHwContext*, uint32_t* image, uint32_t set, uint32_t clear) {
    static const MaskRule kRules[] = {{0x02, 22}, {0x28, 23}};
    return ApplyMask(image, set, clear, kRules);
}

// ---- KVN2300 ----
NvStatus Kvn2300Preset(SNvAgpsHwContext* hw, uint32_t* low, uint32_t* high) {
    const uint32_t clock = hw->sampleClockHz;
    // The default 16,368,000 Hz gives 4. Exactly 13,000,000 also gives 4, and exactly 26,000,000
    // gives 10. The clock must be set before NvAgpsHwResetSequence calls this.
    const uint32_t rate = clock < 13000000 ? 2 : clock < 26000000 ? 4 : 10;
    // The arguments are first bit, width and value. The caller passes zeroed words, so bits
    // outside these fields, such as 18 and 19, go out as 0.
    NvAgpsHwSetField(low, high, 2, 2, 1);
    NvAgpsHwSetField(low, high, 4, 6, rate);
    NvAgpsHwSetField(low, high, 10, 8, 40);
    NvAgpsHwSetField(low, high, 20, 8, 0xFF);
    return ENvOk;
}
NvStatus Kvn2300Mask(SNvAgpsHwContext*, uint32_t* image, uint32_t set, uint32_t clear) {
    static const MaskRule kRules[] = {{0x02, 23}, {0x28, 25}};
    return ApplyMask(image, set, clear, kRules);
}

// ---- ZELPA ----
NvStatus ZelpaPreset(SNvAgpsHwContext*, uint32_t* low, uint32_t*) {
    *low = 0x03F03C8C;
    return ENvOk;
}
// Turns the preset 0x03F03C8C into 0x03E03C88; NvAgpsHwResetSequence writes both values one after
// the other, so bits 2 and 20 go high and then low.
NvStatus ZelpaChange(SNvAgpsHwContext*, uint32_t* low, uint32_t*) {
    *low &= ~(Bit(2) | Bit(20));
    return ENvOk;
}
NvStatus ZelpaLinePresets(SNvAgpsHwContext*, uint32_t* low, uint32_t*) {
    // The two masks share no bit, so the order of setting and clearing makes no difference. Keep
    // them disjoint: a bit in both would end up cleared. Bits in neither, such as 13 and 19, keep
    // the value in the context's copy.
    constexpr uint32_t kSet = (1u << 3) | (1u << 4) | (1u << 6) | (1u << 9) | (1u << 12) |
                              (1u << 14) | (1u << 16) | (1u << 20) | (1u << 21) | (1u << 22) |
                              (1u << 23);
    constexpr uint32_t kClear = (1u << 2) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 10) |
                                (1u << 11) | (1u << 15) | (1u << 17) | (1u << 18) | (1u << 24);
    *low = (*low | kSet) & ~kClear;
    return ENvOk;
}
// Line n: level bit 20 + n.
NvStatus ZelpaSetLine(SNvAgpsHwContext*, uint32_t* image, uint32_t line, uint32_t, uint32_t level) {
    if (line > 11) return ENvInvalidArgument;  // beyond the word
    image[0] = (image[0] & ~Bit(20 + line)) | ((level & 1u) << (20 + line));
    return ENvOk;
}
NvStatus ZelpaPowerModes(SNvAgpsHwContext*, uint32_t mode) {
    return mode <= 1 ? ENvOk : ENvInvalidArgument;
}
NvStatus ZelpaMask(SNvAgpsHwContext*, uint32_t* image, uint32_t set, uint32_t clear) {
    static const MaskRule kRules[] = {{0x01, 22}, {0x02, 23}, {0x14, 24}, {0x28, 25}};
    return ApplyMask(image, set, clear, kRules);
}

struct BoardRow {
    const char* name;
    const SNvBoard* board;  // null: a board without a descriptor
};

// A name with a null descriptor is still found. NVX7300S and KVN5X00 have a board id but no row
// here, so NvAgpsHwSelectBoard can read their names and then stops with ENvDataNotFound.
const BoardRow kBoardDescriptors[] = {
    {"RX0", nullptr},
    {"RX1", nullptr},
    {"NVX7300Z", nullptr},
    {"NVX7600", &kNvBoardNvx7600},
    {"KVN2300", &kNvBoardKvn2300},
    {"ZELPA", &kNvBoardZelpa},
};

}  // namespace

// The entries are positional and must follow the member order of SNvBoard. The line names stand in
// the order select, clock, data, reset, which is how NvAgpsHwSelectBoard assigns them.
const SNvBoard kNvBoardNvx7600 = {
    "NVA1400",
    {"NVO1", "NVO2", "NVO0", "NVO3"},
    Nvx7600Preset,
    ClearBit20,
    ValueAlways,
    WholeLinePresets,
    SetLineWithDirection,
    RoundUpToUnit,
    PowerModeZeroOnly,
    Nvx7600Mask,
};
// Differs from the NVX7600 in the register 80 preset, the board value, which depends on the flag
// here, and the mask bits.
const SNvBoard kNvBoardKvn2300 = {
    "NVA1400",
    {"NVO1", "NVO2", "NVO0", "NVO3"},
    Kvn2300Preset,
    ClearBit20,
    ValueWhenFlagged,
    WholeLinePresets,
    SetLineWithDirection,
    RoundUpToUnit,
    PowerModeZeroOnly,
    Kvn2300Mask,
};
const SNvBoard kNvBoardZelpa = {
    "ZELPA",          {"NVO3", "NVO0", "NVO1", "NVO2"},
    ZelpaPreset,      ZelpaChange,
    ValueWhenFlagged, ZelpaLinePresets,
    ZelpaSetLine,     RoundUpToUnit,
    ZelpaPowerModes,  ZelpaMask,
};

const char* const kNvAgpsHwDefaultChipName = "ZELPA";
const char* const kNvAgpsHwDefaultLineNames[4] = {"NVO3", "NVO0", "NVO1", "NVO2"};

// The whole low word of register 18 is looked up here, so a board with another id value is not
// recognised. The null name ends the table.
const SNvLookupEntry kNvAgpsHwBoardIds[] = {
    {"RX0", 0x00251203},     {"RX1", 0x00240504},      {"NVX7300Z", 0x01300605},
    {"NVX7600", 0x01230406}, {"NVX7300S", 0x02120106}, {"KVN2300", 0x03050707},
    {"ZELPA", 0x01001A00},   {"KVN5X00", 0x01001B00},  {nullptr, 0},
};

// A null result has two meanings: a known board without a descriptor, with status ENvOk, or an
// unknown or null name, with ENvDataNotFound. Callers that need to tell them apart must pass
// status.
const SNvBoard* NvAgpsHwBoardDescriptor(const char* name, NvStatus* status) {
    if (name != nullptr) {
        for (const BoardRow& row : kBoardDescriptors) {
            if (std::strcmp(row.name, name) == 0) {
                if (status != nullptr) *status = ENvOk;
                return row.board;
            }
        }
    }
    if (status != nullptr) *status = ENvDataNotFound;
    return nullptr;
}

// The name in the context changes only on success, so the error log shows the name from before the
// call.
NvStatus NvAgpsHwReadBoardName(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = NvAgpsHwRegRead(hw, kBoardIdRegister, &low, &high);
    if (st < 0) return st;
    const char* name = nullptr;
    st = NvLookupGetName(kNvAgpsHwBoardIds, low, &name);
    if (st < 0 || name == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwReadBoardName", "a1xc,%s",
                   hw->boardName);
        return ENvInitFailure;
    }
    std::strncpy(hw->boardName, name, kNvAgpsHwBoardNameSize - 1);
    // strncpy writes no terminator when the name fills the space it is given.
    hw->boardName[kNvAgpsHwBoardNameSize - 1] = '\0';
    return st;
}

NvStatus NvAgpsHwParseLineName(const char* name, uint32_t* line) {
    if (name == nullptr || line == nullptr) return ENvInvalidArgument;
    // Line id 0 stands for no line; the GP ids below start at 32 and so stay clear of it.
    if (std::strncmp(name, "NA", 2) == 0) {
        *line = 0;
        return ENvOk;
    }
    if (std::strncmp(name, "GP", 2) == 0) {
        const char letter = name[2];
        // '[' is the character after 'Z' and serves as a 27th bank. A name of just "GP" has its
        // terminator here and is refused before anything past it is read.
        if (letter < 'A' || letter > '[') {
            // Such a letter would make a line id far outside the driver's lines.
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwParseLineName", "a1vW,%s", name);
            return ENvInvalidData;
        }
        // Banks of 32 lines, with 'A' as bank 1: "GPA0" is 32 and "GPB5" is 5 + 2 * 32 = 69.
        uint32_t number = 0;
        const NvStatus st = NvStringToU32(name + 3, &number);
        *line = number + static_cast<uint32_t>(letter - 64) * 32;
        return st;
    }
    if (std::strncmp(name, "NVO", 3) == 0) {
        uint32_t number = 0;
        const NvStatus st = NvStringToU32(name + 3, &number);
        *line = number | kNvReg82LineFlag;
        return st;
    }
    return ENvInvalidData;
}

NvStatus NvAgpsHwApplyLinePresets(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    // Without a board or a preset operation, the context's copy of register 82 is written out
    // unchanged.
    if (hw->board != nullptr && hw->board->linePresets != nullptr) {
        hw->board->linePresets(hw, &hw->reg82Low, &hw->reg82High);
    }
    return NvAgpsHwRegWrite(hw, kLinesRegister, hw->reg82Low, hw->reg82High);
}

// Finds out which board is present, applies its line presets, settles the RF chip with its lines
// and opens the soft serial port. A nonzero mode first sets power mode 0 and runs NvAgpsHwStart.
NvStatus NvAgpsHwSelectBoard(SNvAgpsHwContext* hw, uint32_t mode) {
    if (hw == nullptr) return ENvInvalidArgument;
    NvStatus st = ENvOk;
    if (mode != 0) {
        if (hw->board != nullptr && hw->board->powerCheck != nullptr)
            st = hw->board->powerCheck(hw, 0);
        if (st >= 0) st = NvAgpsHwIoctlPower(hw, 0);
        if (st >= 0) st = NvAgpsHwStart(hw);
    }
    if (st >= 0) st = NvAgpsHwReadBoardName(hw);
    // A failed power or start step also lands here, not just a failed id read.
    if (st < 0) {
        // Probe under the NVX7600 line presets.
        hw->board = &kNvBoardNvx7600;
        st = NvAgpsHwApplyLinePresets(hw);
        if (st >= 0) st = NvAgpsHwReadBoardName(hw);
        // The borrowed descriptor must not outlast the probe: after a failure no board is left
        // selected, and after a success the real one is looked up by name.
        hw->board = nullptr;
        if (st < 0) return st;
    }
    NvStatus found = ENvOk;
    const SNvBoard* board = NvAgpsHwBoardDescriptor(hw->boardName, &found);
    if (found < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwSelectBoard", "a1wP,%s", hw->boardName);
        return found;
    }
    hw->board = board;
    st = NvAgpsHwApplyLinePresets(hw);
    if (st < 0) return st;
    // Reads the register back so that the context's copy holds what the board took, since later
    // changes start from that copy.
    st = NvAgpsHwRegRead(hw, kLinesRegister, &hw->reg82Low, &hw->reg82High);
    if (st < 0) return st;
    if (hw->rfChip == nullptr) {
        // A board drives its own chip on its own lines; the default chip is
        // for boards that name none.
        const bool own =
            board != nullptr && board->rfChipName != nullptr && board->rfChipName[0] != '\0';
        const char* chip = own ? board->rfChipName : kNvAgpsHwDefaultChipName;
        const char* const* names = own ? board->lineNames : kNvAgpsHwDefaultLineNames;
        // Must keep the order of lineNames. For the NVX7600, select gets NVO1, clock NVO2, data
        // NVO0 and reset NVO3.
        uint32_t* fields[4] = {&hw->csLine, &hw->clkLine, &hw->dataLine, &hw->resetLine};
        for (int i = 0; i < 4; ++i) NvAgpsHwParseLineName(names[i], fields[i]);
        st = NvAgpsHwLookup(chip, &hw->rfChip);
        if (st < 0) return st;
    }
    // Comes last because the chip and its four lines have to be known by now.
    st = NvAgpsHwSoftSerialOpen(hw);
    if (st >= 0) {
        NvLogPrint(NVLOG_INFO, NVLOG_MODULE_SYS, "NvAgpsHwSelectBoard", "Board %s, RF chip %s",
                   hw->boardName, hw->rfChip->name);
    }
    return st;
}

// Zeroes the value before the other checks, so it is defined even on an error. Modes other than 1
// return 0 with success. In mode 1 the NVX7600 gives 20 always, the other two when the flag is
// nonzero.
NvStatus NvAgpsHwGetBoardParam(SNvAgpsHwContext* hw, uint32_t* value, uint32_t mode,
                               uint32_t flag) {
    if (value != nullptr) *value = 0;
    if (hw == nullptr || value == nullptr || hw->board == nullptr ||
        hw->board->boardValue == nullptr) {
        return ENvInvalidArgument;
    }
    if (mode == 1) return hw->board->boardValue(hw, value, flag);
    return ENvOk;
}

NvStatus NvAgpsHwResetSequence(SNvAgpsHwContext* hw) {
    if (hw == nullptr || hw->rfChip == nullptr) return ENvInvalidArgument;
    NvStatus presets = ENvOk;
    if (hw->board != nullptr) {
        uint32_t low = 0;
        uint32_t high = 0;
        if (hw->board->reg80Preset != nullptr) hw->board->reg80Preset(hw, &low, &high);
        NvAgpsHwRegWrite(hw, kPresetRegister, low, high);
        // The change works on the words just written, so the second write differs from the first
        // in the cleared bits alone.
        if (hw->board->reg80Change != nullptr) hw->board->reg80Change(hw, &low, &high);
        presets = NvAgpsHwRegWrite(hw, kPresetRegister, low, high);
    }
    NvAgpsHwApplyLinePresets(hw);
    // A failed register 80 write is reported only now, after the line presets have been written.
    if (presets < 0) return presets;
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = NvAgpsHwRegRead(hw, 0, &low, &high);
    if (st < 0) return st;
    // Bit 0, bits 9-10, bit 40 and bits 4-5 are changed in the value just read; the rest of
    // register 0 keeps its state.
    NvAgpsHwSetField(&low, &high, 0, 1, 1);
    NvAgpsHwSetField(&low, &high, 9, 2, 1);
    NvAgpsHwSetField(&low, &high, 40, 1, 1);
    NvAgpsHwSetField(&low, &high, 4, 2, 2);
    st = NvAgpsHwRegWrite(hw, 0, low, high);
    if (st < 0) return st;
    return NvAgpsHwRegWrite(hw, 75, 0x10, 0);
}

NvStatus NvAgpsHwStart(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    NvStatus st = NvAgpsHwResetSequence(hw);
    // Reading rfChip needs no test here: NvAgpsHwResetSequence fails on a null chip, and st then
    // skips this line.
    if (st >= 0) st = NvAgpsHwRegWrite(hw, 1, hw->rfChip->initialFrequencyWord, 0);
    if (st >= 0) st = NvAgpsHwSetClockDividers(hw);
    if (st >= 0) st = NvAgpsHwRegWrite(hw, 9, 0, 0);
    if (st >= 0) {
        // The clock as the board is tuned for it: a board takes register 5
        // off its whole clock, and a start after a reset that wrote the bare
        // clock would have it run off by the crystal's drift until the
        // frequency registers come, a few nanoseconds of time per restart.
        const double tenths =
            (1.0 + static_cast<double>(hw->channelDriftPpm) * 1e-6) * hw->sampleClockHz * 10.0;
        // The register counts tenths of a hertz: 16,368,000 Hz without drift is 163,680,000, and
        // with a drift of 1 ppm it is 163,680,164 after rounding.
        st = NvAgpsHwRegWrite(hw, 5, static_cast<uint32_t>(std::floor(tenths + 0.5)), 0);
    }
    uint32_t slots[2] = {0, 0};
    for (uint32_t c = 0; c < kChannels && st >= 0; ++c) {
        NvAgpsHwSetField(&slots[0], &slots[1], 3 * c, 3, 0);
        st = NvAgpsHwRegWrite(hw, 16, slots[0], slots[1]);
    }
    // These loops cover registers 21-36, 37-52 and 53-68 and stop at the first failed write, so an
    // error can leave some channels uncleared.
    for (uint32_t c = 0; c < kChannels && st >= 0; ++c) st = NvAgpsHwRegWrite(hw, 21 + c, 0, 0);
    for (uint32_t c = 0; c < kChannels && st >= 0; ++c) st = NvAgpsHwRegWrite(hw, 37 + c, 0, 0);
    for (uint32_t c = 0; c < kChannels && st >= 0; ++c)
        st = NvAgpsHwRegWrite(hw, 53 + c, kChannelDopplerIdle, 0);
    if (st < 0) return st;
    return NvSleep(10 * 1000);
}

// The board may refuse a mode before the driver sees it; mode 1 gets through on ZELPA alone among
// the three descriptors. Without a board the driver decides.
NvStatus NvAgpsHwSetPower(SNvAgpsHwContext* hw, uint32_t mode) {
    if (hw == nullptr) return ENvInvalidArgument;
    if (hw->board != nullptr && hw->board->powerCheck != nullptr) {
        const NvStatus st = hw->board->powerCheck(hw, mode);
        if (st < 0) return st;
    }
    return NvAgpsHwIoctlPower(hw, mode);
}
