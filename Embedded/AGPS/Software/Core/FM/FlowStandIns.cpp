// Stand-ins for the flows other units provide: each waits on the run
// argument ("ModeSwitch") until the running pass is aborted and returns -22,
// so that the automatic mode runs and stops in order before they exist.
#include "AutomaticMode.h"
#include "Tracking.h"
#include "NvFmContext.h"
#include "NvThread.h"

namespace {

constexpr uint32_t kIdleStepUs = 100000;

NvStatus AwaitAbort(uintptr_t, void* context, NvStatus previousResult, uintptr_t runArg) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (c == nullptr) return ENvInvalidArgument;
    while (c->abortWord.load() != ENvAbortFlow && previousResult != ENvAborted)
        NvEventWait(static_cast<NvEvent>(runArg), kIdleStepUs);
    return ENvAborted;
}

#define STAND_IN(name)                                                                       \
    const SNvState k##name##States[] = {                                                     \
        {ENvStateAction, {.handler = AwaitAbort}, 0, nullptr, 0, nullptr, 0, #name "Wait"}}; \
    }                                                                                        \
    const SNvStateMachine name = {#name, k##name##States, 1};                                \
    namespace {

STAND_IN(WarmStart)
}  // namespace
