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

// Signals the companion thread in *slot (a thread field of the context), if
// it runs. The stop takes a thread out of its slot under the same lock before
// freeing it, so a wake never reaches a freed thread.
NvStatus NvFmWakeCompanion(SNvEngineContext* context, SNvThread* const* slot);

// Enters the idle state of the mode that SYSTEM/IDLE-MODE chooses; the idle
// exit leaves it.
NvStatus NvFmIdleEnter(SNvEngineContext* context);
NvStatus NvFmIdleLeave(SNvEngineContext* context);

// First act of the flow-manager thread: makes "DpmLock" (the idle entry and
// DPMS take it before the rest of the start-up runs) and takes the current
// base priority as the requested one.
NvStatus NvFmPowerStart(SNvEngineContext* context);
NvStatus NvFmSetBasePriority(SNvEngineContext* context, uint32_t basePriority);
NvStatus NvFmEnterLowPower(SNvEngineContext* context);
NvStatus NvFmLeaveLowPower(SNvEngineContext* context);

// Dynamic priority table. Register: 0; -3 when full; -1 for a null argument.
// Unregister: 0 when removed, -3 when the thread was not registered.
NvStatus NvFmDpmRegister(SNvEngineContext* context, SNvThread* thread, int32_t priorityLevel,
                         uint32_t state, int32_t requestLevel);
NvStatus NvFmDpmUnregister(SNvEngineContext* context, SNvThread* thread);

// FM_S alternates the thread between priority 4 and 0; periods in ms.
NvStatus NvFmSlotSchedulerStart(SNvEngineContext* context, SNvThread* thread, uint32_t periodA,
                                uint32_t periodB);
NvStatus NvFmSlotSchedulerStop(SNvEngineContext* context);

// One maintenance pass: saves the asked-for files, requests due aiding,
// refreshes and publishes; the seconds to sleep (60..3600). The locals of
// the thread's loop live in state.
struct SNvMaintenanceState {
    uint32_t sent;       // a request went out
    uint32_t required;   // R
    uint32_t requested;  // Q
    uint32_t expired;    // E
    uint32_t sleep;      // S, seconds
};
NvStatus NvFmMaintenancePass(SNvEngineContext* context, SNvMaintenanceState* state);

// The system's notifications, on the notification monitor's thread, and the
// standby exit after a suspend (flow-manager thread). The notifications
// return 0; the standby exit completes in any case and returns the last
// front-end restart's failure when all its restarts failed.
NvStatus NvFmOnDeviceWakeup(SNvEngineContext* context);
NvStatus NvFmOnTimeChange(SNvEngineContext* context);
NvStatus NvFmWakeFromStandby(SNvEngineContext* context);
