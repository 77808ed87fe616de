// Stand-in companion threads: each waits on its own event until it is asked
// to end, so that start-up and shutdown create and destroy them in order.
// Replace with power management.
#include "NvFmCompanions.h"

namespace {

constexpr uint32_t kWaitStepUs = 100000;

NvStatus WaitForShutdown(SNvThread* thread) {
    bool requested = false;
    while (NvThreadIsShutdownRequested(thread, &requested) == ENvOk && !requested) {
        NvThreadEventWait(thread, kWaitStepUs);
    }
    return ENvOk;
}

}  // namespace

NvStatus NvFmPowerSupervisorMain(SNvThread* thread) { return WaitForShutdown(thread); }
NvStatus NvFmPowerMonitorMain(SNvThread* thread) { return WaitForShutdown(thread); }
NvStatus NvFmSlotSchedulerMain(SNvThread* thread) { return WaitForShutdown(thread); }

NvStatus NvFmIdleEnter(SNvEngineContext* context) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}
