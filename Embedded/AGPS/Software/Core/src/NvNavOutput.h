// The output thread OTPT: sends NAV-RESULT and SAT-INFO-RESULT from the
// navigation-information history at its three schedules, filling seconds
// without a new result by extrapolation.
#pragma once

#include <cstdint>

#include "NvEngineTypes.h"
#include "NvStatus.h"
#include "NvThread.h"

struct SNvEngineContext;
struct SNvNavInfoEntry;
struct SNvMeasurementSet;

// What the thread keeps between passes.
struct SNvNavOutputState {
    SNvNavResult saved;       // the result put back after an extrapolated send
    uint32_t extrapolations;  // N: output passes in a row that followed a time-out
    SNvGpsTime lastTime;      // of the last output sent
    uint32_t lastFixState;    // of the last output sent (starts 2)
    SNvGpsTime baseTime;      // of the current run of time-outs
    bool duplicate;           // the last pass found an already reported second
    bool lastFilled;          // the last output sent was a time-out's, not a result
    uint8_t* workArea;        // the extrapolation's Kalman object
    uint32_t workSize;
};

NvStatus NvNavOutputThreadStart(SNvEngineContext* context);
// The output cycle after cycle: 1..65534, then 1 again.
uint32_t NvNavOutputNextCycle(uint32_t cycle);
// Sets the due flags of the three schedules for this cycle: by period, or all
// when the navigation has just started (previousInactive 1, inactive 0).
void NvNavOutputDueFlags(const SNvEngineContext* context, uint32_t cycle, uint32_t previousInactive,
                         uint32_t inactive, bool* due);
NvStatus NvNavOutputThread(SNvThread* thread);
// One output pass; the caller holds "SharedResults". due: the three due flags.
NvStatus NvNavOutputCollect(SNvEngineContext* context, const bool* due, bool afterTimeout,
                            SNvNavOutputState* state);
NvStatus NvNavOutputSatList(SNvSatInfoResult* list, const SNvNavInfoEntry* history, uint32_t count);
NvStatus NvNavOutputSatAdd(SNvSatInfoResult* list, const SNvNavInfoEntry* entry, uint32_t slot);
float NvNavOutputSnapLevel(const SNvMeasurementSet* set, uint8_t satellite);
