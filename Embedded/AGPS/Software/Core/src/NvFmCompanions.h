// The flow manager's companion threads (power supervisor and monitor,
// maintenance, slot scheduler, navigation output) and the idle entry.
#pragma once

#include "NvStatus.h"
#include "NvThread.h"

struct SNvEngineContext;

NvStatus NvFmPowerSupervisorMain(SNvThread* thread);  // DPMS
NvStatus NvFmPowerMonitorMain(SNvThread* thread);     // DPMM
NvStatus NvFmMaintenanceMain(SNvThread* thread);      // MANT
NvStatus NvFmSlotSchedulerMain(SNvThread* thread);    // FM_S
NvStatus NvFmOutputMain(SNvThread* thread);           // OTPT

// Enters the idle state of the mode that SYSTEM/IDLE-MODE chooses.
NvStatus NvFmIdleEnter(SNvEngineContext* context);
