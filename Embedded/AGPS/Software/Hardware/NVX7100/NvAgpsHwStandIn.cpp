// Stand-in front end: answers the engine core's bring-up, clock and counter
// calls without a capture driver, so that the engine starts and idles. It
// offers no capture buffer (the engine then allocates its own snap buffer).
// Replace this unit with the capture-driver front end.
#include <atomic>
#include <cstring>
#include <new>

#include "NvAgpsHwStandIn.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"

struct SNvAgpsHwContext {
    char boardName[64];       // first: the board-name text
    uint32_t tcxoFrequencyHz;  // HARDWARE/TCXO/FREQ
    float channelDriftPpm;
    uint64_t referenceCounter;
};

namespace {

constexpr uint32_t kDefaultTcxoHz = 16368000;
constexpr const char* kBoardName = "ver0  25.12.03 stand-in";

std::atomic<uint32_t> gFailStep{ENvHwStepNone};
std::atomic<uint32_t> gBringUps{0};
std::atomic<int32_t> gLive{0};

NvStatus Step(SNvAgpsHwContext* hw, uint32_t step) {
    if (hw == nullptr) return ENvInvalidArgument;
    if (gFailStep.load() == step) return ENvGeneralFailure;
    return ENvOk;
}

uint64_t Counter(const SNvAgpsHwContext* hw) {
    uint64_t ns = 0;
    NvOsPerfCounter(&ns);
    return ns / 1000 * (hw->tcxoFrequencyHz / 1000) / 1000 + 1;
}

NvStatus GetFrequency(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                      uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantU32;
    out->value.u32 = static_cast<SNvAgpsHwContext*>(owner)->tcxoFrequencyHz;
    return ENvOk;
}

NvStatus SetFrequency(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                      uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    static_cast<SNvAgpsHwContext*>(owner)->tcxoFrequencyHz = value->value.u32;
    return ENvOk;
}

const SNvProperty kTcxoTable[] = {
    {ENvPropertyReadWrite, "FREQ", ENvVariantU32, GetFrequency, SetFrequency, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

}  // namespace

const SNvProperty NvAgpsHwPropertyTable[] = {
    {0, "TCXO", ENvVariantNode, nullptr, nullptr, kTcxoTable, 0, 0, nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

void NvAgpsHwStandInFailAt(uint32_t step) { gFailStep.store(step); }
uint32_t NvAgpsHwStandInBringUps(void) { return gBringUps.load(); }
int32_t NvAgpsHwStandInLive(void) { return gLive.load(); }
float NvAgpsHwStandInChannelDrift(SNvAgpsHwContext* hw) { return hw ? hw->channelDriftPpm : 0.0f; }

NvStatus NvAgpsHwCreate(SNvAgpsHwContext** hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    void* block = nullptr;
    NvStatus st = NvMemoryAllocate(&block, sizeof(SNvAgpsHwContext), "HW", "hwContext", __FILE__,
                                   __LINE__);
    if (st != ENvOk) return st;
    auto* context = new (block) SNvAgpsHwContext{};
    std::strncpy(context->boardName, kBoardName, sizeof context->boardName - 1);
    context->tcxoFrequencyHz = kDefaultTcxoHz;
    *hw = context;
    gLive.fetch_add(1);
    return ENvOk;
}

NvStatus NvAgpsHwDestroy(SNvAgpsHwContext** hw) {
    if (hw == nullptr || *hw == nullptr) return ENvInvalidArgument;
    void* block = *hw;
    *hw = nullptr;
    gLive.fetch_sub(1);
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

NvStatus NvAgpsHwMapSnapBuffer(SNvAgpsHwContext* hw, uint32_t, void** address) {
    if (hw == nullptr || address == nullptr) return ENvInvalidArgument;
    return ENvNotSupported;
}

NvStatus NvAgpsHwReleaseSnapBuffer(SNvAgpsHwContext* hw, uint32_t, void**) {
    if (hw == nullptr) return ENvInvalidArgument;
    return ENvOk;
}

NvStatus NvAgpsHwSetPower(SNvAgpsHwContext* hw, uint32_t) { return Step(hw, ENvHwStepPower); }
NvStatus NvAgpsHwSelectBoard(SNvAgpsHwContext* hw, uint32_t) { return Step(hw, ENvHwStepSelectBoard); }

NvStatus NvAgpsHwRfInit(SNvAgpsHwContext* hw, uint32_t, uint32_t* suspendedWord) {
    NvStatus st = Step(hw, ENvHwStepRfInit);
    if (st == ENvOk && suspendedWord != nullptr) *suspendedWord = 0;
    return st;
}

NvStatus NvAgpsHwStart(SNvAgpsHwContext* hw) {
    NvStatus st = Step(hw, ENvHwStepStart);
    if (st == ENvOk) gBringUps.fetch_add(1);
    return st;
}

NvStatus NvAgpsHwGetBoardName(SNvAgpsHwContext* hw, char* text) {
    if (hw == nullptr || text == nullptr) return ENvInvalidArgument;
    std::memcpy(text, hw->boardName, sizeof hw->boardName);
    return ENvOk;
}

NvStatus NvAgpsHwClockReferenceStart(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    hw->referenceCounter = Counter(hw);
    return ENvOk;
}

NvStatus NvAgpsHwMeasureClockDrift(SNvAgpsHwContext* hw) {
    return hw == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvAgpsHwSetChannelRegs(SNvAgpsHwContext* hw, float driftPpm) {
    if (hw == nullptr) return ENvInvalidArgument;
    hw->channelDriftPpm = driftPpm;
    return ENvOk;
}

NvStatus NvAgpsHwReadCounter(SNvAgpsHwContext* hw, uint64_t* counter) {
    if (hw == nullptr || counter == nullptr) return ENvInvalidArgument;
    *counter = Counter(hw);
    return ENvOk;
}

const char* NvAgpsHwErrorText(int32_t) { return "<Unknown error code>"; }
