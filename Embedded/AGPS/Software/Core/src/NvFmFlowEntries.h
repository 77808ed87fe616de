// The acquisition flows' entry points, the only way the core reaches the
// flows: the main loop's top machine, the executors' job handlers and the
// tracking check of a solution. The flows hand their table in when the engine
// library loads; without one the engine does not start its main loop.
#pragma once

#include "NvJobsExecutor.h"
#include "NvStateMachine.h"

struct SNvEngineContext;
struct SNvFlowState;
struct SNvMeasurementSet;

struct SNvFmFlowEntries {
    // The flows' working area of one engine, value-initialised; nullptr when
    // out of memory. The engine makes it with its context and frees it once
    // no engine thread runs.
    SNvFlowState* (*flowStateCreate)();
    void (*flowStateDestroy)(SNvFlowState* flow);
    const SNvStateMachine* automaticMode;
    // Whether the tracking flow accepts the measurement set for a solution.
    bool (*trackingSolutionAcceptable)(SNvEngineContext* context, const SNvMeasurementSet* set);
    // One handler per job type (the core's registration table gives the
    // types); each receives the engine context, its job and the work pad.
    PFNvJobHandler awtEphemerisSubframeJob;
    PFNvJobHandler awtAlmanacSubframeJob;
    PFNvJobHandler awtNcfixJob;
    PFNvJobHandler awtTlmJob;
    PFNvJobHandler additionSearchJob;
    PFNvJobHandler downloadSubFrameJob;
    PFNvJobHandler hotStartSearchJob;
    PFNvJobHandler hotStartTrackJob;
    PFNvJobHandler bitsDetectJob;
    PFNvJobHandler subFrameJob;
    PFNvJobHandler verifyHowJob;
    PFNvJobHandler verifyConditionsJob;
    PFNvJobHandler aidedNcfixBlockJob;
    PFNvJobHandler snapProcessJob;
    PFNvJobHandler initialPositionJob;
};

// nullptr takes the table back out.
void NvFmFlowEntriesInstall(const SNvFmFlowEntries* entries);
// The installed table, or nullptr.
const SNvFmFlowEntries* NvFmFlowEntries();
