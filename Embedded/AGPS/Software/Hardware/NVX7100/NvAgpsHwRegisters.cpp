// The front end's logical registers: the map from register numbers to byte
// addresses and widths, reads and writes of one or two words, bit fields and
// the register-0 and clock-divider set-ups.
#include <cmath>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"

namespace {

// Expands to sixteen rows, one per channel, with addresses rising by step and register numbers
// rising by one. CH16(0x100, 4, 48, 21) yields register 21 at 0x100 through register 36 at 0x13C.
#define CH16(base, step, width, first)                                                \
    {base + 0 * step, width, first + 0}, {base + 1 * step, width, first + 1},         \
        {base + 2 * step, width, first + 2}, {base + 3 * step, width, first + 3},     \
        {base + 4 * step, width, first + 4}, {base + 5 * step, width, first + 5},     \
        {base + 6 * step, width, first + 6}, {base + 7 * step, width, first + 7},     \
        {base + 8 * step, width, first + 8}, {base + 9 * step, width, first + 9},     \
        {base + 10 * step, width, first + 10}, {base + 11 * step, width, first + 11}, \
        {base + 12 * step, width, first + 12}, {base + 13 * step, width, first + 13}, \
        {base + 14 * step, width, first + 14}, {                                      \
        base + 15 * step, width, first + 15                                           \
    }

constexpr uint32_t kRegister0HighBits = 0x70;  // bits 36-38: set by every write of register 0
constexpr uint32_t kChannelValueFirst = 21;
constexpr uint32_t kChannelValueLast = 36;
// The low words of registers 21 to 36 sit four bytes apart, so address + 4 is already the next
// channel's low word. Their high words form a second bank 64 bytes up: register 21 uses 0x100 and
// 0x140, register 36 uses 0x13C and 0x17C.
constexpr uint32_t kChannelValueHighOffset = 64;
constexpr uint32_t kClockDividerRegister = 2;
constexpr double kDividerReferenceHz = 13000000.0;

// Logs the words as the caller passed them, whether or not the driver accepted the write; the bits
// forced into register 0 do not show here.
void TraceWrite(SNvAgpsHwContext* hw, uint32_t reg, uint32_t address, uint32_t width, uint32_t high,
                uint32_t low) {
    if (hw->registerTrace != 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwRegWrite",
                   "a1xD,%03d,%03X,% 2d,%08X,%08X", reg, address, width, high, low);
    }
}

// Gives the driver result -16 its own error code and passes every other result through unchanged.
NvStatus Watchdog(NvStatus st) {
    return st == -16 ? ENvHwBusErrWatchdog : st;
}

// Reads register 0's two words straight from the driver.
NvStatus ReadRegister0(SNvAgpsHwContext* hw, uint32_t* low, uint32_t* high) {
    hw->lastRegisterRead = 0;
    NvStatus st = Watchdog(NvAgpsHwIoctlRegRead(hw, kNvAgpsHwRegisterMap[0].byteAddress, low));
    if (st >= 0)
        st = Watchdog(NvAgpsHwIoctlRegRead(hw, kNvAgpsHwRegisterMap[0].byteAddress + 4, high));
    return st;
}

}  // namespace

// Indexed directly by register number, so row order matters and the two placeholder rows must stay
// to keep register 13 onwards in place. Several numbers share byte address 0x040. A width above 32
// makes reads and writes touch a second word.
const SNvRegisterDef kNvAgpsHwRegisterMap[kNvAgpsHwRegisterCount] = {
    {0x000, 56, 0},  {0x008, 24, 1},         {0x00C, 13, 2},         {0x010, 45, 3},
    {0x018, 45, 4},  {0x020, 32, 5},         {0x024, 45, 6},         {0x030, 34, 7},
    {0x038, 45, 8},  {0x02C, 28, 9},         {0x040, 32, 10},        {0x040, 32, -1},
    {0x040, 32, -1}, {0x048, 40, 13},        {0x098, 36, 14},        {0x040, 32, 15},
    {0x050, 48, 16}, {0x0A0, 36, 17},        {0x044, 32, 18},        {0x040, 32, 19},
    {0x040, 16, 20}, CH16(0x100, 4, 48, 21), CH16(0x180, 4, 21, 37), CH16(0x1C0, 4, 32, 53),
    {0x05C, 20, 69}, {0x060, 31, 70},        {0x068, 32, 71},        {0x070, 32, 72},
    {0x080, 12, 73}, {0x084, 12, 74},        {0x088, 26, 75},        {0x08C, 12, 76},
    {0x090, 7, 77},  {0x094, 32, 78},        {0x0A8, 36, 79},        {0x0C0, 27, 80},
    {0x0C4, 16, 81}, {0x0C8, 32, 82},        {0x0CC, 22, 83},        {0x064, 32, 84},
};

#undef CH16

// Does not check reg; the read and write functions reject numbers outside the map before calling
// it.
uint32_t NvAgpsHwHighWordAddress(uint32_t reg) {
    const uint32_t address = kNvAgpsHwRegisterMap[reg].byteAddress;
    return reg >= kChannelValueFirst && reg <= kChannelValueLast ? address + kChannelValueHighOffset
                                                                 : address + 4;
}

// The low word goes out first, and a failure there skips the high word. If the high write fails,
// the low word has already been changed. Values are not cut to the register's width.
NvStatus NvAgpsHwRegWrite(SNvAgpsHwContext* hw, uint32_t reg, uint32_t low, uint32_t high) {
    if (hw == nullptr) return ENvInvalidArgument;
    if (reg >= kNvAgpsHwRegisterCount) return ENvOutOfBounds;
    const SNvRegisterDef& def = kNvAgpsHwRegisterMap[reg];
    NvStatus st = NvAgpsHwIoctlRegWrite(hw, def.byteAddress, low);
    TraceWrite(hw, reg, def.byteAddress, def.width, high, low);
    if (st >= 0 && def.width > 32) {
        if (reg == 0) high |= kRegister0HighBits;
        st = NvAgpsHwIoctlRegWrite(hw, NvAgpsHwHighWordAddress(reg), high);
    }
    return Watchdog(st);
}

// Both outputs are cleared before any check, so high reads as 0 for registers of 32 bits or fewer.
NvStatus NvAgpsHwRegRead(SNvAgpsHwContext* hw, uint32_t reg, uint32_t* low, uint32_t* high) {
    if (low != nullptr) *low = 0;
    if (high != nullptr) *high = 0;
    if (hw == nullptr || low == nullptr || high == nullptr) return ENvInvalidArgument;
    if (reg >= kNvAgpsHwRegisterCount) return ENvOutOfBounds;
    // Recorded before the driver call, so it names the register even when the read fails.
    hw->lastRegisterRead = reg;
    const SNvRegisterDef& def = kNvAgpsHwRegisterMap[reg];
    NvStatus st = NvAgpsHwIoctlRegRead(hw, def.byteAddress, low);
    if (st >= 0 && def.width > 32)
        st = NvAgpsHwIoctlRegRead(hw, NvAgpsHwHighWordAddress(reg), high);
    return Watchdog(st);
}

// Positions count across both words, so 47 means bit 15 of high. A field must lie within one word:
// bits running past bit 31 of low are dropped, not carried into high.
NvStatus NvAgpsHwSetField(uint32_t* low, uint32_t* high, uint32_t position, uint32_t width,
                          uint32_t value) {
    if (low == nullptr || high == nullptr) return ENvInvalidArgument;
    if (position < 32) return NvAgpsHwSetWordField(low, position, width, value);
    return NvAgpsHwSetWordField(high, position - 32, width, value);
}

NvStatus NvAgpsHwSetWordField(uint32_t* word, uint32_t position, uint32_t width, uint32_t value) {
    if (word == nullptr) return ENvInvalidArgument;
    // Shifting a 32-bit value by 32 or more is undefined, so such positions leave the word
    // untouched and still succeed. The full-width mask below avoids the same shift.
    if (position >= 32 || width == 0) return ENvOk;
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    *word = (*word & ~(mask << position)) | ((value & mask) << position);
    return ENvOk;
}

NvStatus NvAgpsHwSetClockDividers(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    const double ratio = static_cast<double>(hw->sampleClockHz) / kDividerReferenceHz;
    uint32_t value = 0;
    // Both dividers are rounded to nearest and kept to five bits. At 26 MHz the ratio is 2, giving
    // 24 and 16, hence 0x1018. The first field fits only while the sample clock is below 34.125
    // MHz.
    NvAgpsHwSetWordField(&value, 0, 5, static_cast<uint32_t>(std::floor(ratio * 12.0 + 0.5)));
    NvAgpsHwSetWordField(&value, 8, 5, static_cast<uint32_t>(std::floor(ratio * 8.0 + 0.5)));
    const SNvRegisterDef& def = kNvAgpsHwRegisterMap[kClockDividerRegister];
    const NvStatus st = NvAgpsHwIoctlRegWrite(hw, def.byteAddress, value);
    TraceWrite(hw, kClockDividerRegister, def.byteAddress, def.width, 0, value);
    return Watchdog(st);
}

NvStatus NvAgpsHwSetRawMode(SNvAgpsHwContext* hw, uint32_t formatCode, uint32_t samplesPerMs,
                            uint8_t mode) {
    if (hw == nullptr) return ENvInvalidArgument;
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = ReadRegister0(hw, &low, &high);
    if (st < 0) return st;
    // Code 1 covers every rate not listed below.
    uint32_t rate = 1;
    if (samplesPerMs == 1023) rate = 0;
    if (samplesPerMs == 2046) rate = 2;
    if (samplesPerMs == 2048) rate = 3;
    // Only bits 1, 8, 9 and 10 change; the rest of the low word returns as read. Format code 1
    // with 2048 samples per ms and mode 0 sets 0x602.
    NvAgpsHwSetField(&low, &high, 1, 1, formatCode == 1 ? 1 : 0);
    NvAgpsHwSetField(&low, &high, 8, 1, mode);
    NvAgpsHwSetField(&low, &high, 9, 2, rate);
    return NvAgpsHwRegWrite(hw, 0, low, high);
}

NvStatus NvAgpsHwSetChannelMode(SNvAgpsHwContext* hw, uint32_t slots, uint32_t rateFactor,
                                uint32_t channels, uint8_t mode, uint32_t statusFlag) {
    if (hw == nullptr) return ENvInvalidArgument;
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = ReadRegister0(hw, &low, &high);
    if (st < 0) return st;
    NvAgpsHwSetField(&low, &high, 8, 1, mode);
    // Counts are stored less one, so they must start at 1; a 0 would wrap to the field's largest
    // value. Rate factors 1 to 4 fit.
    NvAgpsHwSetField(&low, &high, 25, 2, rateFactor - 1);
    // Slots are coded in pairs: 1 or 2 give 0, 8 gives 3, and 16 gives 7, the most three bits
    // hold.
    NvAgpsHwSetField(&low, &high, 27, 3, (slots - 1) / 2);
    NvAgpsHwSetField(&low, &high, 9, 2, 2);
    // Holds 1 to 16 channels in bits 32-35, just below the bits that each register 0 write forces
    // on.
    NvAgpsHwSetField(&low, &high, 32, 4, channels - 1);
    NvAgpsHwSetField(&low, &high, 47, 1, statusFlag != 0 && mode == 1 ? 1 : 0);
    // Clears the format bit that an earlier raw set-up may have left on.
    NvAgpsHwSetField(&low, &high, 1, 1, 0);
    return NvAgpsHwRegWrite(hw, 0, low, high);
}
