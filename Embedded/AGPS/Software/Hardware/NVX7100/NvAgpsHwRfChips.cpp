// The two RF chips: descriptors and table, their word lists and frequency
// plans, the RF programming with its acknowledge re-sends and the frequency
// registers 1 and 5.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvMemory.h"

namespace {

// Describes the two RF chips as tables of function pointers and turns the context's clock, drift
// and divider settings into what the hardware is given. NvAgpsHwRfInit runs a chip's optional
// enable step, asks for its word count, lets it fill a list and sends that over the soft serial
// bus, which must have been opened before. NvAgpsHwSetFrequencyRegs takes the chip's own frequency
// calculation and writes registers 1 and 5. The ZELPA functions share the held plan record in
// gNvAgpsHwFreqPlan, while the NVA1400 functions use the divider set chosen by the frequency lock
// or the hop index.
constexpr double kL1Hz = 1575420000.0;
constexpr double kZelpaLoBaseHz = 1579512000.0;
constexpr double kTwoTo24 = 16777216.0;
constexpr uint32_t kZelpaWords = 75;
constexpr uint32_t kNva1400Words = 7;
constexpr uint32_t kMaxResends = 20;

struct PlanRow {
    const char* clockText;
    SNvFreqPlanRecord record;
};

// The address of a record in this table is kept in gNvAgpsHwFreqPlan, so the rows must stay in
// static storage.
const PlanRow kPlans[] = {
    {"16368000", {{64, 2, 0, 0, 11, 8}, 0.0}},
    {"26000000", {{104, 115, 0, 122, 7, 168}, 100.21972990036}},
};

struct ChipRow {
    const char* name;
    const SNvRfChip* chip;
};

const ChipRow kChipTable[] = {
    {"NVA1400", &kNvRfChipNva1400},
    {"nva1400", &kNvRfChipNva1400},
    {"ZELPA", &kNvRfChipZelpa},
    {"zelpa", &kNvRfChipZelpa},
};

double Ppm(float driftPpm) {
    return static_cast<double>(driftPpm) * 1e-6;
}

// The plan record for the context's clock. The held record is kept while the
// clock stays the same and looked up again when it changes, so that an engine
// on another clock never programs the previous clock's plan.
NvStatus HeldPlan(SNvAgpsHwContext* hw, const SNvFreqPlanRecord** record) {
    const SNvFreqPlanRecord* held = gNvAgpsHwFreqPlan.load();
    if (held != nullptr) {
        for (const PlanRow& row : kPlans) {
            // The address ties the held record back to its row, whose text gives the clock it was
            // chosen for.
            if (&row.record == held &&
                std::strtoul(row.clockText, nullptr, 10) == hw->sampleClockHz) {
                *record = held;
                return ENvOk;
            }
        }
    }
    return NvRfFrequencyPlanLookup(hw->sampleClockHz, record);
}

// Negative values wrap as the register word would take them.
uint32_t Rounded(double x) {
    // Halves round up, so 2.5 gives 3 and -2.5 gives -2. The step through int64_t makes the wrap
    // well defined: -1 becomes 0xFFFFFFFF, whereas converting a negative double straight to
    // uint32_t is undefined.
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(x + 0.5)));
}

// ---- ZELPA ----
NvStatus ZelpaCount(uint32_t mode, uint32_t* count) {
    if (count == nullptr) return ENvInvalidArgument;
    if (mode != 1 && mode != 2) return ENvNotSupported;
    *count = kZelpaWords;
    return ENvOk;
}

// Builds nine groups in the form NvSoftSerialWriteList reads: a length, length - 1 words, then a
// pause. A clock without a plan is reported before an unsupported mode, because the plan is
// fetched first.
NvStatus ZelpaFill(SNvAgpsHwContext* hw, uint32_t mode, uint32_t* words, uint32_t count) {
    if (count < kZelpaWords) return ENvGeneralFailure;
    if (hw == nullptr || words == nullptr) return ENvInvalidArgument;
    const SNvFreqPlanRecord* plan = nullptr;
    const NvStatus st = HeldPlan(hw, &plan);
    if (st < 0) return st;
    if (mode != 1 && mode != 2) return ENvNotSupported;
    const uint32_t* r = plan->r;
    // The plan supplies six of these 18 bytes, and the mode changes just one, 0x31 or 0xB1, which
    // differ in bit 7.
    const uint32_t group1[] = {0x88, 0x00, 0x18, 0x1F, 0x00, r[0], r[1], r[2],
                               r[3], r[4], 0x00, 0x90, 0xFF, 0x13, r[5], mode == 2 ? 0xB1u : 0x31u,
                               0x97, 0xFF};
    static const uint32_t kPairs[7][2] = {{0xA2, 0x00}, {0x97, 0x5C}, {0x80, 0x20}, {0x81, 0x03},
                                          {0x84, 0x10}, {0x85, 0x38}, {0x86, 0x60}};
    // The groups below take 21 + 6 + 7 * 6 = 69 words, so the last six of the 75 stay zero. The
    // writer stops after the ninth group and does not reach them.
    std::memset(words, 0, count * sizeof *words);
    uint32_t at = 0;
    // Nine groups: the long one, the single 0xA2/0x40 one and the seven pairs. The 19 after it is
    // the 18 bytes of group1 plus one; a change to group1 must change it too.
    words[at++] = 9;
    words[at++] = 19;
    for (uint32_t b : group1) words[at++] = b;
    words[at++] = 0;
    words[at++] = 5;
    for (uint32_t b : {0x88u, 0x0Eu, 0xA2u, 0x40u}) words[at++] = b;
    // The only non-zero pause in the list, taken before the seven pairs are sent.
    words[at++] = 18;
    for (const auto& pair : kPairs) {
        words[at++] = 5;
        for (uint32_t b : {0x88u, 0x0Eu, pair[0], pair[1]}) words[at++] = b;
        words[at++] = 0;
    }
    return ENvOk;
}

NvStatus ZelpaEnable(SNvAgpsHwContext* hw, uint32_t) {
    NvStatus st = NvAgpsHwRegRead(hw, 82, &hw->reg82Low, &hw->reg82High);
    if (st < 0) return st;
    NvAgpsHwSetWordField(&hw->reg82Low, 20, 4, 0xB);
    st = NvAgpsHwRegWrite(hw, 82, hw->reg82Low, hw->reg82High);
    if (st < 0) return st;
    // Bit 22 goes up in a second write, after the field has reached the register, so the two
    // writes must not be merged.
    hw->reg82Low |= 1u << 22;
    return NvAgpsHwRegWrite(hw, 82, hw->reg82Low, hw->reg82High);
}

// The value is the intermediate frequency as a fraction of the sample rate, scaled by 2^24. At
// 16368000 Hz with no drift, lo is 4092000 Hz above L1, a quarter of the rate, which gives
// 4194304. At 26000000 Hz the plan's offset is added and the result is 2640540.
NvStatus ZelpaPlan(SNvAgpsHwContext* hw, float driftPpm, uint32_t* value) {
    if (hw == nullptr || value == nullptr) return ENvInvalidArgument;
    const SNvFreqPlanRecord* plan = nullptr;
    const NvStatus st = HeldPlan(hw, &plan);
    if (st < 0) return st;
    const double d = Ppm(driftPpm);
    const double fs = (1.0 - d) * hw->sampleClockHz;
    const double lo = (1.0 + d) * (kZelpaLoBaseHz + plan->loOffsetHz);
    const double intermediate = std::fabs(kL1Hz - lo);
    *value = Rounded(kTwoTo24 * (1.0 - (fs - intermediate) / fs));
    return ENvOk;
}

// ---- NVA1400 ----
NvStatus Nva1400Count(uint32_t, uint32_t* count) {
    if (count == nullptr) return ENvInvalidArgument;
    *count = kNva1400Words;
    return ENvOk;
}

// The divider set the chip is programmed with: set 0 while the frequency is
// locked, else the hop index. Register 1 follows the same set.
NvStatus DividerSet(const SNvAgpsHwContext* hw, uint32_t* set) {
    *set = gNvAgpsHwRfFrequencyLock.load() != 0 ? 0 : hw->hopIndex;
    // The index is stored even when it is out of range, so callers must return on the error before
    // using it on the divider arrays.
    return *set < kNvAgpsHwDividerSets ? ENvOk : ENvOutOfBounds;
}

// Makes a single group: length 5, four register words and a pause of 0, which with the group count
// is seven words.
NvStatus Nva1400Fill(SNvAgpsHwContext* hw, uint32_t, uint32_t* words, uint32_t count) {
    if (count < kNva1400Words) return ENvGeneralFailure;
    if (hw == nullptr || words == nullptr) return ENvInvalidArgument;
    uint32_t k = 0;
    const NvStatus st = DividerSet(hw, &k);
    if (st < 0) return st;
    // Bits 16 and 17 carry the word's index, so 3 << 16 still fits the 18 bits sent per word. The
    // last word carries nothing else.
    uint32_t w[4] = {0u << 16, 1u << 16, 2u << 16, 3u << 16};
    NvAgpsHwSetWordField(&w[0], 1, 1, 1);
    NvAgpsHwSetWordField(&w[0], 5, 11, hw->dividerN[k]);
    NvAgpsHwSetWordField(&w[1], 2, 9, hw->dividerR[k]);
    NvAgpsHwSetWordField(&w[1], 11, 5, hw->dividerA[k]);
    NvAgpsHwSetWordField(&w[2], 1, 1, hw->dividerF[k]);
    std::memset(words, 0, count * sizeof *words);
    words[0] = 1;
    words[1] = 5;
    for (uint32_t i = 0; i < 4; ++i) words[2 + i] = w[i];
    words[6] = 0;
    return ENvOk;
}

NvStatus Nva1400Plan(SNvAgpsHwContext* hw, float driftPpm, uint32_t* value) {
    if (hw == nullptr || value == nullptr) return ENvInvalidArgument;
    uint32_t k = 0;
    const NvStatus st = DividerSet(hw, &k);
    if (st < 0) return st;
    // R divides below; a zero would make lo infinite, which Rounded cannot convert to an integer.
    if (hw->dividerR[k] == 0) return ENvOutOfBounds;
    const double fs = (1.0 + Ppm(driftPpm)) * hw->sampleClockHz;
    const float multiplier =
        24.0f * static_cast<float>(hw->dividerN[k]) + static_cast<float>(hw->dividerA[k]);
    // With fs 16368000, R 16, N 32 and A 4 the multiplier is 772 and lo is 1579512000. The
    // intermediate frequency is then 4092000, and the value is three quarters of 2^24, 12582912.
    const double lo = (2.0 * fs / hw->dividerR[k]) * multiplier;
    const double intermediate = std::fabs(kL1Hz - lo);
    *value = Rounded(kTwoTo24 * (1.0 - intermediate / fs));
    return ENvOk;
}

}  // namespace

const SNvRfChip kNvRfChipZelpa = {
    "ZELPA",   ENvSoftSerialTwoWire, 0,         8, 16368000, ZelpaCount,
    ZelpaFill, ZelpaEnable,          ZelpaPlan, 0};
// It has no enable step, which NvAgpsHwRfInit allows for. The three-wire operations do not look
// for an acknowledge, unlike the two-wire ones ZELPA uses.
const SNvRfChip kNvRfChipNva1400 = {"NVA1400",   ENvSoftSerialThreeWire,
                                    1,           18,
                                    16368000,    Nva1400Count,
                                    Nva1400Fill, nullptr,
                                    Nva1400Plan, 1};

// The match is exact, so "ZELPA" and "zelpa" are found but "Zelpa" gives ENvDataNotFound and
// leaves *chip as it was.
NvStatus NvAgpsHwLookup(const char* name, const SNvRfChip** chip) {
    if (name == nullptr || chip == nullptr) return ENvInvalidArgument;
    for (const ChipRow& row : kChipTable) {
        if (std::strcmp(row.name, name) == 0) {
            *chip = row.chip;
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

// A hit also becomes the held plan, so a caller may pass a null record just to set it. A miss
// leaves the held plan alone and logs the clock, the number of rows and each row's clock text.
NvStatus NvRfFrequencyPlanLookup(uint32_t sampleClockHz, const SNvFreqPlanRecord** record) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", sampleClockHz);
    for (const PlanRow& row : kPlans) {
        if (std::strcmp(row.clockText, text) == 0) {
            gNvAgpsHwFreqPlan.store(&row.record);
            if (record != nullptr) *record = &row.record;
            return ENvOk;
        }
    }
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvRfFrequencyPlanLookup", "a1vP,%d",
               static_cast<int>(sampleClockHz));
    const uint32_t rows = sizeof kPlans / sizeof kPlans[0];
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvRfFrequencyPlanLookup", "a1vO,%d",
               static_cast<int>(rows));
    // Testing before the decrement lets the unsigned index run down through 0 without wrapping.
    for (uint32_t i = rows; i-- > 0;) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvRfFrequencyPlanLookup", "a1vN,%s",
                   kPlans[i].clockText);
    }
    return ENvDataNotFound;
}

NvStatus NvAgpsHwSoftSerialOpen(SNvAgpsHwContext* hw) {
    if (hw == nullptr || hw->rfChip == nullptr) return ENvInvalidArgument;
    // The old bus goes first. If the create then fails, the context's pointer is left null by the
    // destroy, and the list writer refuses a null bus.
    if (hw->softSerial != nullptr) {
        const NvStatus st = NvSoftSerialDestroy(&hw->softSerial);
        if (st < 0) return st;
    }
    return NvSoftSerialCreate(&hw->softSerial, hw, hw->rfChip->busVariant, hw->csLine, hw->clkLine,
                              hw->dataLine, hw->resetLine);
}

NvStatus NvAgpsHwRfInit(SNvAgpsHwContext* hw, uint32_t mode, uint32_t* suspendedWord) {
    if (hw == nullptr || hw->rfChip == nullptr || hw->rfChip->wordCount == nullptr ||
        hw->rfChip->fill == nullptr) {
        return ENvInvalidArgument;
    }
    const SNvRfChip* chip = hw->rfChip;
    // The flag is read once, before the chip is touched; a null pointer counts as 0, the one value
    // that permits re-sends.
    const uint32_t flag = suspendedWord != nullptr ? *suspendedWord : 0;
    NvStatus st = chip->enable != nullptr ? chip->enable(hw, mode) : ENvOk;
    uint32_t count = 0;
    if (st >= 0) st = chip->wordCount(mode, &count);
    if (st >= 0 && count == 0) st = ENvInvalidData;
    if (st >= 0) {
        void* block = nullptr;
        st = NvMemoryAllocate(&block, count * sizeof(uint32_t), "rfinit", "words", __FILE__,
                              __LINE__);
        if (st >= 0) {
            auto* words = static_cast<uint32_t*>(block);
            st = chip->fill(hw, mode, words, count);
            if (st >= 0) {
                st =
                    NvSoftSerialWriteList(hw->softSerial, words, chip->bitsPerWord, chip->bitOrder);
                uint32_t resends = 0;
                // Only a missing acknowledge is retried, at most 20 times after the first write;
                // another error ends the loop at once. Each re-send repeats the whole list from
                // beginList, since the bus keeps no position in it.
                while (st == ENvHwNoAck && resends < kMaxResends && flag == 0) {
                    st = NvSoftSerialWriteList(hw->softSerial, words, chip->bitsPerWord,
                                               chip->bitOrder);
                    ++resends;
                }
                if (flag == 1) {
                    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwRfInit", "a1wR,%d",
                               static_cast<int>(resends));
                }
            }
            // Reached after a failed fill or write as well, and its result is dropped so that st
            // keeps the real cause.
            NvMemoryFree(&block, __FILE__, __LINE__);
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwRfInit", "a1wQ");
    return st;
}

NvStatus NvAgpsHwSetFrequencyRegs(SNvAgpsHwContext* hw, float driftPpm) {
    if (hw == nullptr || hw->rfChip == nullptr || hw->rfChip->frequencyPlan == nullptr)
        return ENvInvalidArgument;
    uint32_t value = 0;
    NvStatus st = hw->rfChip->frequencyPlan(hw, driftPpm, &value);
    if (st < 0) return st;
    st = NvAgpsHwRegWrite(hw, 1, value, 0);
    if (st < 0) return st;
    // Register 5 takes the drift-corrected clock in tenths of a hertz: 16368000 Hz at 1 ppm is
    // 16368016.368 Hz, written as 163680164.
    const double clockTenths = (1.0 + Ppm(driftPpm)) * hw->sampleClockHz * 10.0;
    return NvAgpsHwRegWrite(hw, 5, Rounded(clockTenths), 0);
}
