// The engine hands the acquisition flows' entry points to the core as its
// library loads, before any engine can be created. The core's tests that run
// the engine link this same unit.
#include "NvFmFlowEntries.h"
#include "NvFmFlows.h"

namespace {

[[maybe_unused]] const bool kFlowsHandedIn =
    (NvFmFlowEntriesInstall(&NvFmEngineFlowEntries()), true);

}  // namespace
