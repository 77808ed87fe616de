// The flow-manager thread _FM_: start-up, main loop and shutdown, and the
// exports that start, resume, suspend and wait for it.
#include <cstring>
#include <mutex>

#include "NvAgpsADM.h"
#include "NvFmAiding.h"
#include "NvAgpsHw.h"
#include "NvDspServices.h"
#include "NvErrorText.h"
#include "NvFm.h"
#include "NvFmComm.h"
#include "NvFmCompanions.h"
#include "NvFmFlowEntries.h"
#include "NvFmNavInfo.h"
#include "NvNavOutput.h"
#include "NvFile.h"
#include "NvJobsExecutor.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"
#include "NvStateMachine.h"
#include "NvThread.h"
#include "NvVelocityEpoch.h"

namespace {

constexpr const char* kUnit = "Core/src/NvFmMain";
constexpr uint32_t kFmStack = 0xC000;
constexpr uint32_t kFmSliceMs = 50;
// Half a second between two looks at busy executors in the main loop.
constexpr uint32_t kExecutorBusyWaitUs = 500000;
constexpr uint32_t kPollStepUs = 100;
constexpr int32_t kResultEntries = kNvVelocityEpochHistoryEntries;
constexpr int32_t kResultEntrySize = sizeof(SNvVelocityEpoch);
constexpr int32_t kMeasurementSetSize = sizeof(SNvMeasurementSet);
// 0x60F is 0x1 + 0x2 + 0x4 + 0x8 + 0x200 + 0x400, the six aiding kinds that NvFmAidingPublish has
// message keys for.
constexpr uint32_t kPublishOnShutdown = 0x60F;
constexpr const char* kKnownBoard = "ver0  25.12.03";

enum EExecutor { kJobe, kJenf };
enum EPadSize { kPadDetection, kPadTracking, kPadSearch, kPadBitDetect, kPadHow, kPadPositionFix };

// One row ties a job type to its executor, its handler, its work pad and its limits.
// ExecutorsStart registers the rows.
struct SJobType {
    uint8_t type;
    EExecutor executor;
    // A pointer to member, not a function: the table can be constant while the handler is looked
    // up in whichever flow table is installed at start.
    PFNvJobHandler SNvFmFlowEntries::*handler;
    EPadSize pad;
    uint32_t cap;
    uint32_t level;
};

// In registration order.
const SJobType kJobTypes[] = {
    {0, kJobe, &SNvFmFlowEntries::awtEphemerisSubframeJob, kPadDetection, 4, 5},
    {1, kJobe, &SNvFmFlowEntries::awtEphemerisSubframeJob, kPadDetection, 4, 5},
    {2, kJobe, &SNvFmFlowEntries::awtEphemerisSubframeJob, kPadDetection, 4, 5},
    {3, kJobe, &SNvFmFlowEntries::awtAlmanacSubframeJob, kPadDetection, 4, 5},
    {4, kJobe, &SNvFmFlowEntries::awtAlmanacSubframeJob, kPadDetection, 4, 5},
    {6, kJobe, &SNvFmFlowEntries::awtTlmJob, kPadDetection, 4, 5},
    {8, kJobe, &SNvFmFlowEntries::downloadSubFrameJob, kPadDetection, 4, 5},
    {12, kJobe, &SNvFmFlowEntries::subFrameJob, kPadDetection, 4, 5},
    {5, kJenf, &SNvFmFlowEntries::awtNcfixJob, kPadTracking, 4, 4},
    {7, kJenf, &SNvFmFlowEntries::additionSearchJob, kPadTracking, 4, 4},
    {9, kJobe, &SNvFmFlowEntries::hotStartSearchJob, kPadSearch, 4, 4},
    {10, kJenf, &SNvFmFlowEntries::hotStartTrackJob, kPadTracking, 4, 5},
    {11, kJobe, &SNvFmFlowEntries::bitsDetectJob, kPadBitDetect, 4, 5},
    {13, kJobe, &SNvFmFlowEntries::verifyHowJob, kPadHow, 4, 5},
    {14, kJobe, &SNvFmFlowEntries::verifyConditionsJob, kPadTracking, 3, 4},
    {15, kJenf, &SNvFmFlowEntries::aidedNcfixBlockJob, kPadTracking, 4, 5},
    {16, kJenf, &SNvFmFlowEntries::snapProcessJob, kPadTracking, 4, 5},
    {17, kJobe, &SNvFmFlowEntries::initialPositionJob, kPadPositionFix, 4, 5},
};

// The sizes come from the modules that use the pads, so they are asked for at registration and not
// kept in the job table.
uint32_t PadSize(EPadSize pad) {
    switch (pad) {
        case kPadDetection:
            return NvDetectGetWorkPadSize(0, 0);
        case kPadTracking:
            return NvTrackJobGetWorkPadSize();
        case kPadSearch:
            return NvSearchGetWorkPadSize();
        case kPadBitDetect:
            return NvBitDetectGetWorkPadSize();
        case kPadHow:
            return NvHowJobGetWorkPadSize();
        case kPadPositionFix:
            return NvNcFixGetWorkPadSize();
    }
    return 0;
}

// The caller passes its own __LINE__, so the log names the place of the failure and not this
// helper. A status without a text prints as an empty string.
void FailureLine(const char* function, NvStatus status, int line) {
    const char* text = NvErrorText(status);
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_FM, function, "%s (%ld) [%s:%d]", text ? text : "",
               static_cast<long>(status), kUnit, line);
}

void Trace(const char* tag) {
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmMainThread", "%s", tag);
}

// The thread starts before its slot is filled, so its body may already run while the slot is still
// empty. Wakers see either nullptr or the finished pointer, because the slot is written under
// companionLock.
NvStatus StartCompanion(SNvEngineContext* c, SNvThread** slot, const char* name,
                        PFNvThreadMain body, uint32_t stack, uint32_t priority, uint32_t cap) {
    SNvThread* thread = nullptr;
    const NvStatus st = NvThreadStart(&thread, name, body, stack, c,
                                      reinterpret_cast<uintptr_t>(c->userHandle), priority, cap);
    std::lock_guard<std::mutex> guard(c->companionLock);
    *slot = thread;
    return st;
}

// Out of its slot first: the other companions may still wake it.
void StopCompanion(SNvEngineContext* c, SNvThread** slot) {
    SNvThread* thread = nullptr;
    {
        // Held for the swap only. A companion that wakes another one on its way out needs this
        // lock too, and must not find it taken while its own end is awaited.
        std::lock_guard<std::mutex> guard(c->companionLock);
        std::swap(thread, *slot);
    }
    if (thread == nullptr) return;
    // Gets the thread out of a wait on its event before it is asked to end.
    NvThreadEventSignal(thread);
    NvThreadDestroy(&thread);
}

// Creates both executors, registers the job types and only then starts the workers, so no worker
// runs with an incomplete set of handlers. After a failure the executors made so far stay in the
// context for Shutdown to destroy.
NvStatus ExecutorsStart(SNvEngineContext* c, const SNvFmFlowEntries& flows) {
    NvStatus st = NvJobsExecutorCreate(&c->jenf, 4, NvFmJobStartCallback, NvFmJobEndCallback);
    if (st == ENvOk)
        st = NvJobsExecutorCreate(&c->jobe, 18, NvFmJobStartCallback, NvFmJobEndCallback);
    for (const SJobType& job : kJobTypes) {
        if (st != ENvOk) break;
        SNvJobsExecutor* e = job.executor == kJobe ? c->jobe : c->jenf;
        PFNvJobHandler handler = flows.*job.handler;
        // A flow table with an empty handler fails the start here, not when the first job of that
        // type arrives.
        st = handler == nullptr ? ENvInitFailure
                                : NvJobsExecutorRegister(e, job.type, handler, c, PadSize(job.pad),
                                                         job.cap, 0, job.level);
    }
    const uintptr_t user = reinterpret_cast<uintptr_t>(c->userHandle);
    if (st == ENvOk)
        st = NvJobsExecutorStart(c->jenf, user, 0, "JENF", ENvThreadPriorityBelowNormal, 8);
    if (st == ENvOk)
        st = NvJobsExecutorStart(c->jobe, user, 0, "JOBE", ENvThreadPriorityBelowNormal, 8);
    return st;
}

bool Terminated(const SNvEngineContext* c) {
    return (c->engineState.load() & ENvEngineTerminated) != 0;
}

// An executor that was never created counts as idle.
bool ExecutorsBusy(SNvEngineContext* c) {
    return (c->jobe != nullptr && !NvJobsExecutorIsIdle(c->jobe)) ||
           (c->jenf != nullptr && !NvJobsExecutorIsIdle(c->jenf));
}

// Zero means never created. This and the two helpers below let Shutdown run after a start that
// stopped halfway.
void DestroyEvent(NvEvent* event) {
    if (*event != 0) NvEventDestroy(event);
}

void DestroyLock(NvLock* lock) {
    if (*lock != 0) NvLockDestroy(lock);
}

void DestroyHistory(SNvHistory** history) {
    if (*history != nullptr) NvHistoryDestroy(history);
}

// Fits the monitor's callback signature to the engine's handler: the context comes in as user, and
// the number is dropped.
void OnDeviceWakeup(void* user, uint32_t) {
    NvFmOnDeviceWakeup(static_cast<SNvEngineContext*>(user));
}
void OnTimeChange(void* user, uint32_t) {
    NvFmOnTimeChange(static_cast<SNvEngineContext*>(user));
}

// Takes down the engine at the end of the main thread, also after a failed start, so each step has
// to cope with parts that were never made. The order is by use: publishing needs the message
// channel, and the companions and executors must be gone before the locks, events and records they
// share.
void Shutdown(SNvEngineContext* c) {
    Trace("aD0");
    // Has to come before NvFmCommStop, since the records go out as messages.
    if (c->admRecord != nullptr) NvFmAidingPublish(c, kPublishOnShutdown);
    NvFmCommStop(c);
    Trace("aCU");
    DestroyHistory(&c->measurementHistory);
    Trace("aCT");
    NvDetectFreeExponentTable();
    if (c->fmWorkPad.pointer != nullptr) {
        void* pad = c->fmWorkPad.pointer;
        NvMemoryFree(&pad, kUnit, __LINE__);
        // Resets the whole descriptor, so no stale pointer to the freed pad is left in the
        // context.
        c->fmWorkPad = SNvFmWorkPad{};
    }
    Trace("aCS");
    StopCompanion(c, &c->threadDpmm);
    Trace("aCR");
    StopCompanion(c, &c->threadFmS);
    Trace("aCQ");
    // The executors end after DPMM and FM_S and before DPMS, OTPT and MANT.
    if (c->jobe != nullptr) NvJobsExecutorDestroy(&c->jobe);
    if (c->jenf != nullptr) NvJobsExecutorDestroy(&c->jenf);
    Trace("aCP");
    StopCompanion(c, &c->threadDpms);
    Trace("aCO");
    StopCompanion(c, &c->threadOtpt);
    Trace("aCN");
    StopCompanion(c, &c->threadMant);
    // Workers and MANT leave the table on their way out: the lock goes last.
    DestroyLock(&c->dpmLock);
    NvFmNavInfoDestroy(c);
    Trace("aCM");
    // The companions and executors have been stopped by now, so none of them can still be reading
    // a record.
    if (c->admRecord != nullptr) {
        NvAdmDestroy(c->admRecord);
        c->admRecord = nullptr;
    }
    Trace("aCL");
    // Set before it is destroyed, so that anyone still waiting on it is released first.
    if (c->aidedNcfixEvent != 0) NvEventSet(c->aidedNcfixEvent);
    DestroyEvent(&c->aidedNcfixEvent);
    if (c->aidedNcfixEndEvent != 0) NvEventSet(c->aidedNcfixEndEvent);
    DestroyEvent(&c->aidedNcfixEndEvent);
    DestroyLock(&c->aidedNcfixResultsLock);
    DestroyLock(&c->maintenanceSnapResultsLock);
    DestroyLock(&c->sharedResultsLock);
    DestroyEvent(&c->timeSyncEvent);
    // Taken out of the context first: a NvFmSuspend that loads it from now on gets 0 and leaves
    // the event alone.
    NvEvent modeSwitch = c->modeSwitchEvent.exchange(0);
    DestroyEvent(&modeSwitch);
    DestroyEvent(&c->hotStartEvent);
    DestroyHistory(&c->resultHistory);
    Trace("aCK");
    // The monitor's callbacks carry this context, so it stops before the hardware and the message
    // channel go.
    if (c->notifMonitor != nullptr) NvNotifMonitorStop(&c->notifMonitor);
    if (c->hw != nullptr) NvAgpsHwDestroy(&c->hw);
    if (c->commMgr != nullptr) Trace("aCJ");
    NvFmCommDestroy(c);
    // Must stay last. It releases NvFmSuspend, which then destroys the thread and this very event,
    // so nothing may use the context after it.
    NvEventSet(c->shutdownEvent);
}

}  // namespace

// Brings the receiver up in a fixed order: power, board, RF, start. The first negative result
// stops the chain, and all four failures are reported alike as ENvHwInitFailed.
NvStatus NvFmHardwareStart(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    uint32_t suspended = 0;
    if (NvAgpsHwSetPower(c->hw, 0) < 0 || NvAgpsHwSelectBoard(c->hw, 1) < 0 ||
        NvAgpsHwRfInit(c->hw, 1, &suspended) < 0 || NvAgpsHwStart(c->hw) < 0) {
        return ENvHwInitFailed;
    }
    c->hwSuspended = suspended;
    char name[64] = "";
    NvStatus st = NvAgpsHwGetBoardName(c->hw, name);
    // Compares only the length of the known name, so a longer name with that beginning still
    // counts as known. If the name cannot be read it stays empty and counts as different.
    c->boardNameDiffers = std::strncmp(name, kKnownBoard, std::strlen(kKnownBoard)) != 0 ? 1 : 0;
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmHardwareStart", "aEj,%s", name);
    return st;
}

// Builds what the threads and flows share, each step only while all before it succeeded. Nothing
// is undone here after a failure: what exists stays in the context, and Shutdown takes it down.
NvStatus NvFmStartupResources(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    NvStatus st = NvEventCreate(&c->timeSyncEvent, "TimeSync");
    // Created through a local because the context's field is atomic and cannot be handed over as
    // an output parameter. After a failure 0 is stored, which means no event.
    NvEvent modeSwitch = 0;
    if (st == ENvOk) st = NvEventCreate(&modeSwitch, "ModeSwitch");
    c->modeSwitchEvent = modeSwitch;
    if (st == ENvOk) st = NvEventCreate(&c->hotStartEvent, "HotStartEvent");
    if (st == ENvOk) st = NvLockCreate(&c->sharedResultsLock, "SharedResults");
    if (st == ENvOk) st = NvEventCreate(&c->aidedNcfixEvent, "AidedNcfixEvent");
    if (st == ENvOk) st = NvEventCreate(&c->aidedNcfixEndEvent, "AidedNcfixEndEvent");
    if (st == ENvOk) st = NvLockCreate(&c->aidedNcfixResultsLock, "AidedNcfixResultsLock");
    if (st == ENvOk)
        st = NvLockCreate(&c->maintenanceSnapResultsLock, "MaintenanceSnapResultsLock");
    if (st == ENvOk) st = NvFmNavInfoCreate(c);
    if (st == ENvOk) st = NvFmCommRegisterHandlers(c);
    if (st == ENvOk) st = NvFmCommStart(c);
    if (st == ENvOk) st = NvFmHardwareStart(c);
    if (st == ENvOk) {
        // Has its own status: without the monitor the engine misses the wake-up and time-change
        // callbacks but still starts, with a warning in the log.
        NvStatus notif = NvNotifMonitorStart(&c->notifMonitor);
        if (notif == ENvOk)
            notif = NvNotifMonitorRegister(c->notifMonitor, ENvNotifWakeup, OnDeviceWakeup, c);
        if (notif == ENvOk)
            notif = NvNotifMonitorRegister(c->notifMonitor, ENvNotifTimeChange, OnTimeChange, c);
        if (notif != ENvOk)
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmStartupResources", "aDf");
    }
    // The saved time of an earlier run yields to what the host gave for this start.
    c->savedTime = SNvGpsTime{};
    // Up only around the read below, to mark that the values come from the saved state; it must be
    // taken down again whatever the read returns.
    c->savedStateReading = 1;
    // When an earlier step failed the file is not read at all, and noLastPosition keeps its value.
    if (st == ENvOk && NvFmXmlConfigRead(c, c->timestampName, true) < 0) c->noLastPosition = 1;
    c->savedStateReading = 0;
    // In any case.
    NvFmTimeStampCheck(c);
    // Covers every kind bit and the position bit, 0x60F and 0x100, so the stored data counts as
    // changed.
    c->aidingChanged = 0xFFFF;
    c->configChanged = 1;
    c->abortWord = ENvAbortRun;
    if (st == ENvOk) {
        // A device without an id file runs all the same.
        NvSystemIdGet(c->systemId, sizeof c->systemId);
        // While ENvEngineStarted is still down this pass drops the aiding marks without notifying
        // the host. The position step and the settings commit do run, and both have to come before
        // the position copy and the history size below.
        NvFmAidingUpdatesApply(c);
        for (int i = 0; i < 3; ++i) c->initialPositionEcefRestore[i] = c->initialPositionEcef[i];
        // The history first: the reset hands it to the navigation record.
        st = NvHistoryCreate(&c->resultHistory, kResultEntrySize, kResultEntries);
        NvFmNavigationReset(c);
        // A configured length of 0 means no measurement history; its pointer then stays as it was.
        if (st == ENvOk && c->working.maxMeasuresHistory != 0) {
            st = NvHistoryCreate(&c->measurementHistory, kMeasurementSetSize,
                                 static_cast<int32_t>(c->working.maxMeasuresHistory));
        }
    }
    // This branch never returns ENvOk, so the main thread goes straight on to Shutdown.
    if (c->useCoprocessor) {
        c->engineState.fetch_or(ENvEngineStarted);
        // A coprocessor is not supported.
        return st != ENvOk ? st : ENvNotSupported;
    }
    // Raised whatever st holds. From here on the apply steps in NvFmAidingUpdatesApply notify the
    // host.
    c->engineState.fetch_or(ENvEngineStarted);
    return st;
}

// Body of _FM_: starts the parts in order, runs the flows until a stop is asked for, then takes
// everything down. With a valid context every path ends in Shutdown, and so in the event
// NvFmSuspend waits for; a failed start just skips the loop.
NvStatus NvFmMainThread(SNvThread* thread) {
    if (thread == nullptr || thread->owner == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(thread->owner);
    const SNvFmFlowEntries* flows = NvFmFlowEntries();
    NvStatus st = ENvInitFailure;
    // Checked before any hardware or thread is touched. The status then stays ENvInitFailure, and
    // the steps below are skipped.
    if (flows == nullptr || flows->automaticMode == nullptr || c->flow == nullptr) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_FM, "NvFmMainThread", "No acquisition flows");
    } else {
        st = NvFmPowerStart(c);
    }
    if (st == ENvOk) st = NvFmIdleEnter(c);
    // The supervisor runs before the other companions and before the start-up resources exist.
    if (st == ENvOk)
        st = StartCompanion(c, &c->threadDpms, "DPMS", NvFmPowerSupervisorMain, 4096, 7, 8);
    if (st == ENvOk) {
        st = NvFmStartupResources(c);
    } else {
        // NvFmStartupResources raises this flag itself, also when it fails. So the flag only says
        // that start-up has been gone through; success is in startupResult.
        c->engineState.fetch_or(ENvEngineStarted);
    }
    if (st == ENvOk) st = NvAgpsHwClockReferenceStart(c->hw);
    if (st == ENvOk)
        st = StartCompanion(c, &c->threadDpmm, "DPMM", NvFmPowerMonitorMain, 4096, 7, 8);
    if (st == ENvOk)
        st = StartCompanion(c, &c->threadMant, "MANT", NvFmMaintenanceMain, 0x8000, 2, 3);
    if (st == ENvOk)
        st = StartCompanion(c, &c->threadFmS, "FM_S", NvFmSlotSchedulerMain, 4096, 7, 8);
    // flows may be dereferenced here: st can only be ENvOk if the check above found a table.
    if (st == ENvOk) st = ExecutorsStart(c, *flows);
    if (st == ENvOk) st = NvAgpsHwMeasureClockDrift(c->hw);
    if (st == ENvOk) {
        st = NvNavOutputThreadStart(c);
    }
    // Written before startupDone, so that the flag announces a result already in place.
    c->startupResult = st;
    c->startupDone = true;
    if (st != ENvOk) {
        FailureLine("NvFmMainThread", st, __LINE__);
    } else {
        NvLogPrint(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmMainThread", "Engine started");
    }

    // Each pass waits until both executors are idle, so jobs of the last run do not reach into the
    // next. It then rearms the abort word, applies new aiding and runs the top state machine until
    // that returns. A stop request ends the waiting as well.
    while (st == ENvOk && !Terminated(c)) {
        while (ExecutorsBusy(c) && !Terminated(c)) NvOsSleep(kExecutorBusyWaitUs);
        c->abortWord = ENvAbortRun;
        // A stop that came between the loop test and the clear above must
        // not be lost with the abort word it set.
        if (Terminated(c)) break;
        NvFmAidingUpdatesApply(c);
        c->mainLoopPasses.fetch_add(1);
        // The machine gets the mode-switch event, which NvFmSuspend sets to bring it back here.
        NvStateMachineRun(flows->automaticMode, c, 0,
                          static_cast<uintptr_t>(c->modeSwitchEvent.load()));
    }
    Shutdown(c);
    return ENvOk;
}

// Starts the flow-manager thread and returns without waiting for the engine to come up; that
// result appears later in startupResult and startupDone. A failed event or thread is reported as
// ENvInvalidArgument.
NvStatus NvFmStart(SNvEngineContext* c, void* user) {
    if (c == nullptr) return ENvInvalidArgument;
    c->userHandle = user;
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmStart", "aCI");
    // Made before anything can fail, so that a stop always waits for the thread.
    if (c->shutdownEvent == 0 && NvEventCreate(&c->shutdownEvent, "Shutdown Event") != ENvOk) {
        return ENvInvalidArgument;
    }
    // Set before the thread exists, so a suspend that follows at once knows it has a thread to
    // wait for. It is taken back if the thread cannot be started.
    c->fmLifecycle = ENvFmStarted;
    if (NvThreadStart(&c->threadFm, "_FM_", NvFmMainThread, kFmStack, c,
                      reinterpret_cast<uintptr_t>(user), c->mainThreadPriority, 8) != ENvOk) {
        c->fmLifecycle = ENvFmNeverStarted;
        return ENvInvalidArgument;
    }
    // The thread is already running here and goes on running even if this call fails and its error
    // is returned.
    return NvThreadSetSlotPeriod(c->threadFm, kFmSliceMs);
}

// Starts the thread again on an existing context. Unlike NvFmStart it hands back the actual error
// of the event or the thread.
NvStatus NvFmResume(SNvEngineContext* c, void* user) {
    if (c == nullptr) return ENvInvalidArgument;
    c->userHandle = user;
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmResume", "aCG");
    if (c->shutdownEvent == 0) {
        NvStatus st = NvEventCreate(&c->shutdownEvent, "Shutdown Event");
        if (st != ENvOk) return st;
    }
    c->fmLifecycle = ENvFmStarted;
    NvStatus st = NvThreadStart(&c->threadFm, "_FM_", NvFmMainThread, kFmStack, c,
                                reinterpret_cast<uintptr_t>(user), c->mainThreadPriority, 8);
    // A failed resume goes to ENvFmEnded and not to ENvFmNeverStarted.
    if (st != ENvOk) c->fmLifecycle = ENvFmEnded;
    return st;
}

// Asks the main thread to stop, waits for the end of its Shutdown and then frees the thread and
// the event. The context itself is not freed here.
NvStatus NvFmSuspend(void** engine) {
    if (engine == nullptr || *engine == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(*engine);
    // Goes up before the abort word. The main loop clears that word and then tests this flag; in
    // the opposite order the word could be cleared while the flag was not yet visible, and the
    // stop would be missed.
    c->engineState.fetch_or(ENvEngineTerminated);
    c->abortWord = ENvAbortFlow;
    // The event is 0 before start-up made it and after Shutdown took it out; then there is no
    // waiting flow to release.
    if (NvEvent e = c->modeSwitchEvent.load()) NvEventSet(e);
    NvStatus waited = ENvOk;
    const uint32_t life = c->fmLifecycle.load();
    // A thread that never started or has already ended will not set the event, so waiting would
    // only run into the time-out.
    if (life == ENvFmStarted && c->shutdownEvent != 0) {
        waited = NvEventWait(c->shutdownEvent, kNvSuspendWaitUs);
        if (waited != ENvOk) {
            NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_FM, "NvFmSuspend",
                       "Flow manager did not end within %u ms", kNvSuspendWaitUs / 1000);
            FailureLine("NvFmSuspend", waited, __LINE__);
        }
    }
    // After a time-out the thread may still be using its event, so both are kept. The lifecycle
    // stays ENvFmStarted, and a later suspend can wait again.
    if (waited == ENvOk && life == ENvFmStarted) {
        if (c->threadFm != nullptr) NvThreadDestroy(&c->threadFm);
        if (c->shutdownEvent != 0) NvEventDestroy(&c->shutdownEvent);
        // Only a thread that ran has taken down what create built.
        c->fmLifecycle = ENvFmEnded;
    }
    // Comes after the failure lines above, which still need the log.
    NvStatus st = NvLogShutdown();
    // A failed wait matters more to the caller than the log's result.
    return waited != ENvOk ? waited : st;
}

// Polls for the stop request, which NvFmSuspend raises before the engine is taken down, so ENvOk
// does not mean that Shutdown has finished. A time-out of 0 waits without limit.
NvStatus NvFmWaitTerminate(SNvEngineContext* c, uint32_t timeoutUs) {
    if (c == nullptr) return ENvInvalidArgument;
    // Rounds to the nearest 100 us step: 149 gives 1 poll and 150 gives 2. The sum is made in 64
    // bits, so a time-out near the 32-bit limit does not wrap to a short one.
    uint32_t polls = static_cast<uint32_t>((static_cast<uint64_t>(timeoutUs) + 50) / 100);
    if (timeoutUs != 0 && polls == 0) polls = 1;  // a short time-out still looks once
    for (;;) {
        if (Terminated(c)) return ENvOk;
        NvOsSleep(kPollStepUs);
        // With a time-out of 0 the count is never touched. Otherwise the flag is tested once per
        // poll, ahead of each sleep.
        if (timeoutUs != 0 && --polls == 0) return ENvTimeout;
    }
}

// Called by an executor when a job starts: it enters the worker with the job's priority and level
// in the power management table, and NvFmJobEndCallback takes it out again. The two calls must
// stay paired.
void NvFmJobStartCallback(void* context, SNvThread* worker, uint32_t jobPriority, uint32_t,
                          uint32_t level) {
    if (context == nullptr || worker == nullptr) {
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmJobStartCallback", "aEz,%x,%x",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)),
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(worker)));
        return;
    }
    // The job's priority and level go in as signed values; the argument between them is fixed at 0
    // for jobs.
    NvFmDpmRegister(static_cast<SNvEngineContext*>(context), worker,
                    static_cast<int32_t>(jobPriority), 0, static_cast<int32_t>(level));
}

void NvFmJobEndCallback(void* context, SNvThread* worker, uint32_t, uint32_t) {
    if (context == nullptr || worker == nullptr) {
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmJobEndCallback", "aEx,%x,%x",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)),
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(worker)));
        return;
    }
    NvFmDpmUnregister(static_cast<SNvEngineContext*>(context), worker);
}

// Wakes MANT if it is running; before its start and after its stop the call does nothing.
void NvFmWakeMaintenance(SNvEngineContext* c) {
    if (c == nullptr) return;
    NvFmWakeCompanion(c, &c->threadMant);
}

// Takes the address of the slot and not the thread, because the slot may change until the lock is
// held. An empty slot is no error: the companion has not started yet or is already being stopped.
NvStatus NvFmWakeCompanion(SNvEngineContext* c, SNvThread* const* slot) {
    // Under the lock the stop cannot free the thread between the test and the signal.
    std::lock_guard<std::mutex> guard(c->companionLock);
    return *slot != nullptr ? NvThreadEventSignal(*slot) : ENvOk;
}
