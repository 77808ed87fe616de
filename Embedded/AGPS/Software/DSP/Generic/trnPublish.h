// Validation and publication of a tracking cycle: coasting, the flows'
// hold, restore and reset requests, and the caller's SNvNavResult.
#pragma once

#include "trnNavRecord.h"

// Fix states of a published result.
constexpr uint32_t kNvNavFixPublished = 0;
constexpr uint32_t kNvNavFixNone = 2;
constexpr uint32_t kNvNavFixHeld = 7;
constexpr uint32_t kNvNavFixRestored = 8;
constexpr uint32_t kNvNavFixFiltersReset = 9;
constexpr uint32_t kNvNavFixDiverged = 10;

NvStatus TrackingNavSolutionManagerTerminate(uintptr_t userData, void* record,
                                             NvStatus previousResult, uintptr_t runArg);
NvStatus NvNavPublishClock(SNvNavRecord* nav);
NvStatus NvNavFillResultFromSaved(SNvNavRecord* nav);
NvStatus NvNavRestoreSolutions(SNvNavRecord* nav);
NvStatus NvNavAdvanceCycle(SNvNavRecord* nav);
