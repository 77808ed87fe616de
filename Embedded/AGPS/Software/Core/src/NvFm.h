// The engine's life: create, configure, start, run, suspend, resume and
// stop, and the operations that create, start-up and the flows share.
#pragma once

#include <cstdint>

#include "NvFmContext.h"
#include "NvStatus.h"

constexpr const char* kNvEngineConfigFile = "SkyvaneEngine.xml";

// ---- Creation, configuration and stop -------------------------------------------
NvStatus NvFmCreate(void** engine);
NvStatus NvFmConfigurationLoad(SNvEngineContext* context);
NvStatus NvFmConfig(SNvEngineContext* context, const char* xmlText);
NvStatus NvFmConfigApply(SNvEngineContext* context);
// Reads "<data folder><name>.XML" into the property tree.
// savedState: a file the engine saved (lastpos, timestamp, drift), taken
// whole or not at all: one with a value the tree refuses gives -20.
NvStatus NvFmXmlConfigRead(SNvEngineContext* context, const char* name, bool savedState = false);
// Writes the subtree at path to "<data folder><name>.XML".
NvStatus NvFmPropertySubtreeSave(SNvEngineContext* context, const char* name, const char* path);
NvStatus NvFmWorkPadCreate(SNvEngineContext* context);
NvStatus NvFmNavigationReset(SNvEngineContext* context);
// The receiver's height as far as anyone knows it: a given one (the host's or
// a saved position's altitude, CONFIG/NAV/INITIAL-ALT), else the last valid
// fix's; false when neither exists (the default last valid altitude is no
// knowledge).
bool NvFmKnownAltitude(SNvEngineContext* context, double* metres);
NvStatus NvFmNavigationRestart(SNvEngineContext* context);
NvStatus NvFmInitialPositionApply(SNvEngineContext* context);
NvStatus NvFmTimeSetDefault(SNvEngineContext* context);
NvStatus NvFmTimeStampCheck(SNvEngineContext* context);
NvStatus NvFmStop(void** engine);

// ---- The flow-manager thread -------------------------------------------------------
NvStatus NvFmStart(SNvEngineContext* context, void* user);
NvStatus NvFmResume(SNvEngineContext* context, void* user);
// Ends the flow-manager thread cooperatively; -15 when it did not end in time.
NvStatus NvFmSuspend(void** engine);
// Microseconds; 0 = no limit. 0 once terminated, -15 on time-out.
NvStatus NvFmWaitTerminate(SNvEngineContext* context, uint32_t timeoutUs);
NvStatus NvFmHardwareStart(SNvEngineContext* context);
NvStatus NvFmStartupResources(SNvEngineContext* context);
NvStatus NvFmMainThread(SNvThread* thread);
void NvFmJobStartCallback(void* context, SNvThread* worker, uint32_t jobPriority, uint32_t state,
                          uint32_t level);
void NvFmJobEndCallback(void* context, SNvThread* worker, uint32_t value1, uint32_t value2);

// The wait of a suspend for the flow-manager thread's shutdown.
constexpr uint32_t kNvSuspendWaitUs = 20000000;
