// The flow manager's companion threads (power supervisor and monitor,
// maintenance, slot scheduler) and the idle entry. The navigation output
// thread OTPT is NvNavOutput.h's.
#pragma once

#include "NvStatus.h"
#include "NvThread.h"

struct SNvEngineContext;

NvStatus NvFmPowerSupervisorMain(SNvThread* thread);  // DPMS
NvStatus NvFmPowerMonitorMain(SNvThread* thread);     // DPMM
NvStatus NvFmMaintenanceMain(SNvThread* thread);      // MANT
NvStatus NvFmSlotSchedulerMain(SNvThread* thread);    // FM_S

// Enters the idle state of the mode that SYSTEM/IDLE-MODE chooses.
NvStatus NvFmIdleEnter(SNvEngineContext* context);
