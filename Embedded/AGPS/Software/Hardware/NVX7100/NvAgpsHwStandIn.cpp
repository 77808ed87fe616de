// Stand-in for the front end's capture, clock-calibration and counter calls
// until they are built over the capture driver: the engine offers no capture
// buffer (the core then allocates its own snap buffer), and the counter runs
// from the OS layer's clock at the configured sample clock.
#include <atomic>

#include "NvAgpsHwInternal.h"
#include "NvAgpsHwStandIn.h"
#include "NvOsSystemServices.h"

namespace {

std::atomic<float> gChannelDrift{0.0f};

uint64_t Counter(const SNvAgpsHwContext* hw) {
    uint64_t ns = 0;
    NvOsPerfCounter(&ns);
    return ns / 1000 * (hw->sampleClockHz / 1000) / 1000 + 1;
}

}  // namespace

float NvAgpsHwStandInChannelDrift(SNvAgpsHwContext*) { return gChannelDrift.load(); }

NvStatus NvAgpsHwMapSnapBuffer(SNvAgpsHwContext* hw, uint32_t, void** address) {
    if (hw == nullptr || address == nullptr) return ENvInvalidArgument;
    return ENvNotSupported;
}

NvStatus NvAgpsHwReleaseSnapBuffer(SNvAgpsHwContext* hw, uint32_t, void**) {
    if (hw == nullptr) return ENvInvalidArgument;
    return ENvOk;
}

NvStatus NvAgpsHwClockReferenceStart(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    hw->counterReference = Counter(hw);
    return ENvOk;
}

NvStatus NvAgpsHwMeasureClockDrift(SNvAgpsHwContext* hw) {
    return hw == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvAgpsHwSetChannelRegs(SNvAgpsHwContext* hw, float driftPpm) {
    if (hw == nullptr) return ENvInvalidArgument;
    gChannelDrift.store(driftPpm);
    return ENvOk;
}

NvStatus NvAgpsHwReadCounter(SNvAgpsHwContext* hw, uint64_t* counter) {
    if (hw == nullptr || counter == nullptr) return ENvInvalidArgument;
    *counter = Counter(hw);
    gNvAgpsHwLastCounter.store(*counter);
    return ENvOk;
}
