// The front-end context: creation with the driver open, destruction, the
// small getters and setters, and the HARDWARE property subtree.
#include <cstring>
#include <new>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvMemory.h"

// Process-wide rather than per context: SetFrequencyLock stores here without looking at its owner,
// so a write through one context holds for all of them. NvAgpsHwCreate leaves it alone, so the
// value outlives a destroy and a new create.
std::atomic<uint32_t> gNvAgpsHwRfFrequencyLock{0};
// Nonzero makes NvAgpsHwStartCapture write 0 to register 75 before the strobe as well as after it.
// NvAgpsHwCreate stores 0 here, which also resets the switch for a context already in use.
std::atomic<uint32_t> gNvAgpsHwOverrunInterruptOff{0};
// A single 64-bit atomic, so the two 32-bit halves logged after a failed capture start come from
// the same value.
std::atomic<uint64_t> gNvAgpsHwLastCounter{0};
std::atomic<const SNvFreqPlanRecord*> gNvAgpsHwFreqPlan{nullptr};

namespace {

// 16,368 clock ticks per millisecond. With this clock Kvn2300Preset takes rate 4, and
// NvAgpsHwGetMaxChannels gives 15 or 14 channels.
constexpr uint32_t kDefaultClockHz = 16368000;
// Entry k of these four arrays together makes divider set k: set 0 starts as N 16, A 0, R 8, F 1.
constexpr uint32_t kDefaultN[kNvAgpsHwDividerSets] = {16, 448, 448, 448};
constexpr uint32_t kDefaultA[kNvAgpsHwDividerSets] = {0, 1, 2, 3};
constexpr uint32_t kDefaultR[kNvAgpsHwDividerSets] = {8, 224, 224, 224};
constexpr uint32_t kDefaultF[kNvAgpsHwDividerSets] = {1, 1, 1, 1};
constexpr uint32_t kFirstBufferSize = 2097152;
constexpr uint32_t kSecondBufferSize = 65536;
constexpr uint32_t kInitialBlockSize = 512;

// The property callbacks get their owner as an untyped pointer. It must be a SNvAgpsHwContext, and
// the callers test it for null first.
SNvAgpsHwContext* Hw(void* owner) {
    return static_cast<SNvAgpsHwContext*>(owner);
}

// Sets the type tag along with the value, so the getters report a 32-bit number whatever the
// variant held before.
NvStatus PutU32(SNvVariant* out, uint32_t value) {
    out->type = ENvVariantU32;
    out->value.u32 = value;
    return ENvOk;
}

// Context words addressed by a property entry's first parameter.
enum EWord : uint32_t { kClock, kHopIndex, kMaxHops };

// A selector without a case of its own falls to maxHops. The result is therefore never null, but a
// new EWord value needs its own case or its property would read and write maxHops.
uint32_t* Word(SNvAgpsHwContext* hw, uint32_t which) {
    switch (which) {
        case kClock:
            return &hw->sampleClockHz;
        case kHopIndex:
            return &hw->hopIndex;
        default:
            return &hw->maxHops;
    }
}

NvStatus GetWord(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t which,
                 uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvInvalidArgument;
    return PutU32(out, *Word(Hw(owner), which));
}

// Changes the context alone and writes no register. A new clock reaches register 5 at the next
// NvAgpsHwStart, which reads sampleClockHz.
NvStatus SetWord(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                 uint32_t which, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvInvalidArgument;
    *Word(Hw(owner), which) = value->value.u32;
    return ENvOk;
}

// Divider leaves: the first parameter is the set, the second the leaf (N, A, R, F).
uint32_t* Divider(SNvAgpsHwContext* hw, uint32_t set, uint32_t leaf) {
    // The order here must match the leaf numbers in NV_DIVIDER_SET: leaf 2 is R in both.
    uint32_t* fields[4] = {hw->dividerN, hw->dividerA, hw->dividerR, hw->dividerF};
    // The mask keeps the leaf inside the four pointers. The set is not masked, so GetDivider and
    // SetDivider check it against kNvAgpsHwDividerSets before they call.
    return &fields[leaf & 3][set];
}

// Reading R under DIV2 arrives with set 2 and leaf 2 and gives dividerR[2], which is 224 after
// NvAgpsHwCreate.
NvStatus GetDivider(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t set,
                    uint32_t leaf) {
    if (owner == nullptr || out == nullptr || set >= kNvAgpsHwDividerSets)
        return ENvInvalidArgument;
    return PutU32(out, *Divider(Hw(owner), set, leaf));
}

NvStatus SetDivider(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                    uint32_t set, uint32_t leaf) {
    if (owner == nullptr || value == nullptr || set >= kNvAgpsHwDividerSets)
        return ENvInvalidArgument;
    *Divider(Hw(owner), set, leaf) = value->value.u32;
    return ENvOk;
}

NvStatus SetFrequencyLock(void*, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                          uint32_t) {
    if (value == nullptr) return ENvInvalidArgument;
    gNvAgpsHwRfFrequencyLock.store(value->value.u32);
    return ENvOk;
}

NvStatus SetOverrunInterruptOff(void*, const char*, const SNvVariant* value, const SNvProperty*,
                                uint32_t, uint32_t) {
    if (value == nullptr) return ENvInvalidArgument;
    gNvAgpsHwOverrunInterruptOff.store(value->value.u32);
    return ENvOk;
}

// The tables carry no count of their own; this entry with a null name closes them and has to stay
// last.
#define NV_END \
    { 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr }
#define NV_WORD(name, which)                                                                     \
    {                                                                                            \
        ENvPropertyReadWrite, name, ENvVariantU32, GetWord, SetWord, nullptr, which, 0, nullptr, \
            nullptr, nullptr                                                                     \
    }
#define NV_LEAF(name, set, leaf)                                                               \
    {                                                                                          \
        ENvPropertyReadWrite, name, ENvVariantU32, GetDivider, SetDivider, nullptr, set, leaf, \
            nullptr, nullptr, nullptr                                                          \
    }
#define NV_DIVIDER_SET(set)                                                                     \
    {                                                                                           \
        NV_LEAF("N", set, 0), NV_LEAF("A", set, 1), NV_LEAF("R", set, 2), NV_LEAF("F", set, 3), \
            NV_END                                                                              \
    }

// One table per set, because the set number is fixed inside each leaf entry. They stand before
// kTcxoTable, which points to them.
const SNvProperty kDiv0[] = NV_DIVIDER_SET(0);
const SNvProperty kDiv1[] = NV_DIVIDER_SET(1);
const SNvProperty kDiv2[] = NV_DIVIDER_SET(2);
const SNvProperty kDiv3[] = NV_DIVIDER_SET(3);

// The DIV entries have neither getter nor setter; they lead to a child table, and the values are
// reached through its leaves.
const SNvProperty kTcxoTable[] = {
    NV_WORD("FREQ", kClock),
    NV_WORD("INDEX_HOPS", kHopIndex),
    NV_WORD("MAX_HOPS", kMaxHops),
    {ENvPropertyWriteOnly, "RF-FREQ-LOCK", ENvVariantBool, nullptr, SetFrequencyLock, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {0, "DIV0", ENvVariantNode, nullptr, nullptr, kDiv0, 0, 0, nullptr, nullptr, nullptr},
    {0, "DIV1", ENvVariantNode, nullptr, nullptr, kDiv1, 1, 0, nullptr, nullptr, nullptr},
    {0, "DIV2", ENvVariantNode, nullptr, nullptr, kDiv2, 2, 0, nullptr, nullptr, nullptr},
    {0, "DIV3", ENvVariantNode, nullptr, nullptr, kDiv3, 3, 0, nullptr, nullptr, nullptr},
    NV_END,
};

}  // namespace

const SNvProperty NvAgpsHwPropertyTable[] = {
    {ENvPropertyWriteOnly, "DISABLE-OVERRUN-INTERRUPT", ENvVariantBool, nullptr,
     SetOverrunInterruptOff, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {0, "TCXO", ENvVariantNode, nullptr, nullptr, kTcxoTable, 0, 0, nullptr, nullptr, nullptr},
    NV_END,
};

#undef NV_DIVIDER_SET
#undef NV_LEAF
#undef NV_WORD
#undef NV_END

// Allocates the context, fills in the defaults, hands it to the caller and then opens the driver.
// If opening fails, the error is returned but *hw stays set, so the caller still owns the context
// and has to destroy it. After a failed allocation *hw is null.
NvStatus NvAgpsHwCreate(SNvAgpsHwContext** hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    *hw = nullptr;
    void* block = nullptr;
    NvStatus st =
        NvMemoryAllocate(&block, sizeof(SNvAgpsHwContext), "hw", "globals", __FILE__, __LINE__);
    if (st < 0) return st;
    // Constructs the context in the raw block. The members not assigned below, such as hopIndex,
    // which is logged a few lines on, rely on this for their starting value.
    auto* c = new (block) SNvAgpsHwContext{};
    gNvAgpsHwOverrunInterruptOff.store(0);
    c->sampleClockHz = kDefaultClockHz;
    for (uint32_t k = 0; k < kNvAgpsHwDividerSets; ++k) {
        c->dividerN[k] = kDefaultN[k];
        c->dividerA[k] = kDefaultA[k];
        c->dividerR[k] = kDefaultR[k];
        c->dividerF[k] = kDefaultF[k];
    }
    c->firstBufferSize = kFirstBufferSize;
    c->secondBufferSize = kSecondBufferSize;
    c->blockSize = kInitialBlockSize;
    *hw = c;
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwCreate", "a1x4,%ld,%ld,%ld,%ld,%ld,%ld",
               static_cast<long>(c->sampleClockHz), static_cast<long>(c->hopIndex),
               static_cast<long>(c->dividerN[0]), static_cast<long>(c->dividerA[0]),
               static_cast<long>(c->dividerR[0]), static_cast<long>(c->dividerF[0]));
    st = NvAgpsHwOpenDriver(c);
    // A missing driver is logged here; other failures of the open go to the caller through the
    // status alone.
    if (st == ENvHwDriverNotFound) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwCreate", "a1x2,%x", c->driverHandle);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwCreate", "a1x1");
    }
    return st;
}

// Unloads the driver, takes down the soft serial port, then frees the context and clears the
// caller's pointer, so a second call gets ENvNullPointer. The status returned is that of the free;
// a failed unload does not show in it.
NvStatus NvAgpsHwDestroy(SNvAgpsHwContext** hw) {
    if (hw == nullptr || *hw == nullptr) return ENvNullPointer;
    SNvAgpsHwContext* c = *hw;
    if (NvAgpsHwUnloadDriver(c) >= 0) c->driverHandle = 0;
    NvSoftSerialDestroy(&c->softSerial);
    // The free takes the address of a pointer and no destructor runs, so the context must not gain
    // members that need one.
    void* block = c;
    *hw = nullptr;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

// Copies the whole fixed array however short the name is, so the caller's buffer must be as large
// as boardName.
NvStatus NvAgpsHwGetBoardName(SNvAgpsHwContext* hw, char* text) {
    if (hw == nullptr || text == nullptr) return ENvInvalidArgument;
    std::memcpy(text, hw->boardName, sizeof hw->boardName);
    return ENvOk;
}

NvStatus NvAgpsHwGetClockFrequency(SNvAgpsHwContext* hw, uint32_t* hz) {
    if (hw == nullptr || hz == nullptr) return ENvInvalidArgument;
    *hz = hw->sampleClockHz;
    return ENvOk;
}

// While the value is nonzero, NvAgpsHwReadBlock skips its channel status read. The context pointer
// must not be null.
NvStatus NvAgpsHwSetSuspended(SNvAgpsHwContext* hw, uint32_t value) {
    hw->suspended = value;
    return ENvOk;
}

NvStatus NvAgpsHwInitHook(uint32_t, uint32_t) {
    return ENvOk;
}

// A chip set here before NvAgpsHwSelectBoard is kept. That function fills in the chip and the four
// line ids together, and does so when rfChip is null, so the lines then have to be set by hand
// too.
NvStatus NvAgpsHwSetRfType(SNvAgpsHwContext* hw, const char* name) {
    if (hw == nullptr) return ENvInvalidArgument;
    return NvAgpsHwLookup(name, &hw->rfChip);
}

// Gives ENvDataNotFound until a chip has been chosen. The text belongs to the chip record, so the
// caller must not free it.
NvStatus NvAgpsHwGetRfType(SNvAgpsHwContext* hw, const char** name) {
    if (hw == nullptr || name == nullptr) return ENvInvalidArgument;
    if (hw->rfChip == nullptr) return ENvDataNotFound;
    // The first table name of the chip: its own spelling.
    *name = hw->rfChip->name;
    return ENvOk;
}

// Lines set through these four calls survive NvAgpsHwSelectBoard if the RF type was set as well;
// with no chip chosen, it overwrites them with the board's or the default lines.
NvStatus NvAgpsHwSetCsLine(SNvAgpsHwContext* hw, const char* name) {
    return hw == nullptr ? ENvInvalidArgument : NvAgpsHwParseLineName(name, &hw->csLine);
}
NvStatus NvAgpsHwSetClkLine(SNvAgpsHwContext* hw, const char* name) {
    return hw == nullptr ? ENvInvalidArgument : NvAgpsHwParseLineName(name, &hw->clkLine);
}
NvStatus NvAgpsHwSetDataLine(SNvAgpsHwContext* hw, const char* name) {
    return hw == nullptr ? ENvInvalidArgument : NvAgpsHwParseLineName(name, &hw->dataLine);
}
NvStatus NvAgpsHwSetResetLine(SNvAgpsHwContext* hw, const char* name) {
    return hw == nullptr ? ENvInvalidArgument : NvAgpsHwParseLineName(name, &hw->resetLine);
}
