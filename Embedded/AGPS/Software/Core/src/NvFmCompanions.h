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

// One maintenance pass: saves the asked-for files, requests due aiding,
// refreshes and publishes; the seconds to sleep (60..3600). The locals of
// the thread's loop live in state.
struct SNvMaintenanceState {
    uint32_t sent;      // a request went out
    uint32_t required;  // R
    uint32_t requested; // Q
    uint32_t expired;   // E
    uint32_t sleep;     // S, seconds
};
NvStatus NvFmMaintenancePass(SNvEngineContext* context, SNvMaintenanceState* state);
