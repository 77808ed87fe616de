#include "NvFmCommand.h"

#include <cstring>
#include <mutex>

#include "NvAgpsADM.h"
#include "NvAgpsProperties.h"
#include "NvAgpsHw.h"
#include "NvFm.h"
#include "NvFmAiding.h"
#include "NvFmComm.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvFmNavInfo.h"
#include "NvFmTimeReference.h"
#include "NvLog.h"
#include "NvPredict.h"
#include "NvThread.h"
#include "NvVariant.h"

namespace {

constexpr uint32_t kGroupBits =
    ENvRequestClearNavHistory | ENvRequestReadRestart | ENvRequestCancelJobs;
constexpr uint32_t kKindAlmanac = 0x1;
constexpr uint32_t kKindEphemeris = 0x2;
constexpr uint32_t kKindIonosphere = 0x4;
constexpr uint32_t kKindLtEphemeris = 0x8;
constexpr uint32_t kKindTlm = 0x400;
constexpr uint32_t kAllSatellites = 0xFFFFFFFFu;
constexpr uint32_t kLtecBiasSeconds = 2;
constexpr double kResetLastValidAltitude = 50.0;
constexpr uint16_t kStartupTrackingPeriodS = 10;
constexpr uint32_t kUltraHighAidingDisable = 0x407;
constexpr uint32_t kPublishedKinds = kKindAlmanac | kKindEphemeris | kKindIonosphere | kKindTlm;

void Trace(uint32_t level, const char* format, int a = 0, int b = 0) {
    NvLogTrace(level, NVLOG_MODULE_FM, "NvFmOnCommandRequest", format, a, b);
}

void SendRec(SNvEngineContext* c, uint32_t counter) {
    SNvCommandData rec{};
    rec.code = ENvCommandRec;
    rec.number = counter;
    NvFmSendMessage(c->commMgr, ENvCommKeyCommand, &rec);  // a lost report changes nothing
}

void SetBiasStep(SNvEngineContext* c, const SNvGpsTime& step) {
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->timeBiasStep = step;
}

void WakeDpms(SNvEngineContext* c) {
    NvFmWakeCompanion(c, &c->threadDpms);
}

NvStatus SetText(SNvEngineContext* c, const char* path, const char* text) {
    SNvVariant v{};
    v.type = ENvVariantText;
    v.value.text = text;
    return NvAgpsPropertySet(c, path, &v);
}

// Applies one code; falls through the start commands' chain.
NvStatus Apply(SNvEngineContext* c, const SNvCommandData& cmd) {
    std::atomic<uint32_t>& req = c->requestWord;
    switch (cmd.code) {
        case ENvCommandFactory:
            req.fetch_or(0x66);
            [[fallthrough]];
        case ENvCommandColdStart:
            req.fetch_or(0x180018);
            [[fallthrough]];
        case ENvCommandLtColdStart: {
            req.fetch_or(0x88000);
            std::lock_guard<std::mutex> guard(c->settingsLock);
            c->timeBiasStep.week = 0;
            c->timeBiasStep.seconds = kLtecBiasSeconds;
        }
            [[fallthrough]];
        case ENvCommandWarmStart:
            req.fetch_or(ENvRequestClearTimeSync);
            [[fallthrough]];
        case ENvCommandAidedColdStart:
            req.fetch_or(ENvRequestClearTimeSync);
            [[fallthrough]];
        case ENvCommandHotStart:
        case ENvCommandAidedTracking:
        case ENvCommandAutoTracking:
        case ENvCommandSignalTest:
            req.fetch_or(kGroupBits);
            return ENvOk;
        case ENvCommandStandby: {
            const uint32_t before = req.fetch_or(ENvRequestCancelJobs);
            if ((before & ENvRequestStandby) != 0) return ENvGeneralFailure;
            req.fetch_or(ENvRequestStandby | ENvRequestClearNavHistory);
            return ENvOk;
        }
        case ENvCommandHighSensitivityOn:
            c->hstMode = 1;
            req.fetch_or(ENvRequestHighSensitivityOff);
            return ENvOk;
        case ENvCommandHighSensitivityOff:
            c->hstMode = 0;
            req.fetch_or(ENvRequestHighSensitivityOn);
            return ENvOk;
        case ENvCommandPlatformType:
            return SetText(c, "CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE",
                           cmd.platform != 0 ? "VEHICLE" : "PEDESTRIAN");
        case ENvCommandReboot:
            // Only the host may act on it: the OS layer hands it over.
            NvSystemReboot();
            return ENvOk;
        case ENvCommandBiasIncrease:
            SetBiasStep(c, cmd.timeStep);
            req.fetch_or(0x288000);
            return ENvOk;
        case ENvCommandBiasDecrease:
            SetBiasStep(c, cmd.timeStep);
            req.fetch_or(0x290000);
            return ENvOk;
        case ENvCommandClear:
            req.fetch_or(cmd.mask);
            return ENvOk;
        case ENvCommandGo: {
            c->pendingCommand = ENvCommandGo;
            req.fetch_or(ENvRequestReadRestart);
            const NvEvent modeSwitch = c->modeSwitchEvent.load();
            if (modeSwitch != 0) NvEventSet(modeSwitch);
            req.fetch_or(ENvRequestCancelJobs);
            return ENvOk;
        }
        case ENvCommandResume:
            if (c->notifMonitor != nullptr) NvNotifMonitorTrigger(c->notifMonitor, ENvNotifWakeup);
            [[fallthrough]];
        case ENvCommandSuspendData:
            req.fetch_or(ENvRequestClearAlmanac | ENvRequestClearIonosphere | ENvRequestClearTlm);
            return ENvOk;
        case ENvCommandIdleOn:
            if (c->idleMode.load() == 1) {
                Trace(NVLOG_DEBUG1, "aE2");
            } else if (c->standbySeen.exchange(0) != 0) {
                Trace(NVLOG_DEBUG1, "aE3");
            } else {
                c->idleMode = 1;
                WakeDpms(c);
            }
            return ENvOk;
        case ENvCommandIdleOff:
            if (c->idleMode.exchange(0) != 0) {
                WakeDpms(c);
            } else {
                Trace(NVLOG_DEBUG1, "aE1");
            }
            return ENvOk;
        default:
            return ENvInvalidArgument;
    }
}

// The clock-uncertainty bit a start command leaves for the start-up state.
uint32_t UncertaintyBit(uint32_t code) {
    switch (code) {
        case ENvCommandHotStart:
            return ENvRequestClockUncertainty1ms;
        case ENvCommandAidedColdStart:
        case ENvCommandWarmStart:
            return ENvRequestClockUncertainty10ms;
        case ENvCommandFactory:
        case ENvCommandColdStart:
        case ENvCommandLtColdStart:
            return ENvRequestClockUncertainty1000ms;
        case ENvCommandSignalTest:
            return ENvRequestSignalTest;
        default:
            return 0;
    }
}

NvStatus ClearKind(SNvEngineContext* c, uint32_t kind) {
    void* record = nullptr;
    NvStatus st = NvAdmGetActiveData(c->admRecord, kind, &record);
    if (st == ENvOk) st = NvFmAidingClear(c, kind, kAllSatellites);
    return st;
}

NvStatus ClearAndExtend(SNvEngineContext* c, uint32_t kind, uint32_t* refreshMask) {
    if (c == nullptr) return ENvInvalidArgument;
    const NvStatus st = ClearKind(c, kind);
    if (st == ENvOk && refreshMask != nullptr) *refreshMask |= kind;
    return st;
}

}  // namespace

NvStatus NvFmOnCommandRequest(void* user, uint32_t, uint32_t, void* payload) {
    auto* c = static_cast<SNvEngineContext*>(user);
    if (c == nullptr || payload == nullptr) return ENvInvalidArgument;
    const SNvCommandData cmd = *static_cast<const SNvCommandData*>(payload);
    const uint32_t counter = c->commandCounter.fetch_add(1) + 1;
    Trace(NVLOG_INFO, "aE6,%08X,%d", static_cast<int>(cmd.code), static_cast<int>(counter));
    SendRec(c, counter);
    Trace(NVLOG_INFO, "aE5,%d,%d", static_cast<int>(counter),
          static_cast<int>(c->pendingCommand.load()));
    if (cmd.code != ENvCommandGo && cmd.code != ENvCommandIdleOn && cmd.code != ENvCommandIdleOff) {
        c->pendingCommand = cmd.code;
        c->abortWord = ENvAbortFlow;
    }
    const NvStatus st = Apply(c, cmd);
    if (st != ENvOk) return st;
    c->requestWord.fetch_or(UncertaintyBit(cmd.code));
    return ENvOk;
}

NvStatus NvFmAidingClearEphemeris(SNvEngineContext* c, uint32_t* refreshMask) {
    if (c == nullptr) return ENvInvalidArgument;
    const NvStatus st = ClearKind(c, kKindEphemeris);
    // Predictions made from the old ephemeris must go whatever the clearing gave.
    if (c->predictedSatInfo != nullptr)
        NvPredictCacheClear(static_cast<SNvPredictedSatInfo*>(c->predictedSatInfo));
    if (c->admRecord != nullptr) NvAdmMarkPublish(c->admRecord, kKindEphemeris);
    if (refreshMask != nullptr) *refreshMask |= kKindEphemeris | kKindLtEphemeris;
    return st;
}

NvStatus NvFmAidingClearAlmanac(SNvEngineContext* c, uint32_t* refreshMask) {
    return ClearAndExtend(c, kKindAlmanac, refreshMask);
}

NvStatus NvFmAidingClearIonosphere(SNvEngineContext* c, uint32_t* refreshMask) {
    return ClearAndExtend(c, kKindIonosphere, refreshMask);
}

NvStatus NvFmAidingClearTlm(SNvEngineContext* c, uint32_t* refreshMask) {
    return ClearAndExtend(c, kKindTlm, refreshMask);
}

NvStatus NvFmInitialPositionReset(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    for (const char* path :
         {"CONFIG/INITIAL-POSITION/LATITUDE", "CONFIG/INITIAL-POSITION/LONGITUDE",
          "CONFIG/INITIAL-POSITION/ALTITUDE"}) {
        if (SetText(c, path, "0.0") != ENvOk) break;
    }
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->lastValidAltitude = kResetLastValidAltitude;
    c->lastValidTime.week = 0;
    c->givenAltitudeKnown = 0;  // the position was forgotten, and its height with it
    return ENvOk;
}

NvStatus NvFmNavResultsReset(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    NvStatus st = NvLockAcquire(c->sharedResultsLock);
    if (st == ENvOk) {
        c->navInfoCount = 0;
        if (c->navInfoHistory != nullptr) {
            for (uint32_t i = 0; i < kNvNavInfoEntries; ++i)
                c->navInfoHistory[i] = SNvNavInfoEntry{};
        }
        st = NvLockRelease(c->sharedResultsLock);
    }
    c->measurementSet = SNvMeasurementSet{};
    c->navSolution = SNvNavResult{};
    c->snapRequest.predictedList = SNvSatPredictionList{};
    return st;
}

NvStatus NvFmSendCommandReport(SNvEngineContext* c, uint32_t code, uint32_t counter) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvCommandData report{};
    report.code = code;
    report.number = counter;
    return NvFmSendMessage(c->commMgr, ENvCommKeyCommand, &report);
}

NvStatus NvFmStartupRequestApply(SNvEngineContext* c, uint32_t bit, uint32_t* refreshMask) {
    if (c == nullptr) return ENvInvalidArgument;
    switch (bit) {
        case ENvRequestReadRestart:
            c->readRestartMark = 1;
            if (c->hw != nullptr) {
                uint32_t waitMs = 0;
                NvAgpsHwSetReadSize(c->hw, 0, &waitMs);
            }
            return ENvOk;
        case ENvRequestClearAlmanac:
            return NvFmAidingClearAlmanac(c, refreshMask);
        case ENvRequestClearNavHistory: {
            const NvStatus st = NvFmNavResultsReset(c);
            c->navInactive = 1;
            return st;
        }
        case ENvRequestNavRestart:
            std::memcpy(c->initialPositionEcefRestore, c->initialPositionEcef,
                        sizeof(c->initialPositionEcef));
            return NvFmNavigationRestart(c);
        case ENvRequestClearIonosphere:
            return NvFmAidingClearIonosphere(c, refreshMask);
        case ENvRequestClearEphemeris:
            c->requestWord.fetch_or(ENvRequestClearInitialTime);
            return NvFmAidingClearEphemeris(c, refreshMask);
        case ENvRequestClearTlm:
            return NvFmAidingClearTlm(c, refreshMask);
        case ENvRequestDefaultTime: {
            NvStatus st = NvFmTimeSetDefault(c);
            if (st != ENvOk) {
                NvFmHardwareEventReport(c, st);
                st = NvFmTimeSetDefault(c);
            }
            return st;
        }
        case ENvRequestResetPosition:
            return NvFmInitialPositionReset(c);
        case ENvRequestClearInitialTime:
            c->initialTime = SNvGpsTime{};
            return ENvOk;
        case ENvRequestHighSensitivityOff:
        case ENvRequestHighSensitivityOn: {
            const bool on = bit == ENvRequestHighSensitivityOn;
            std::lock_guard<std::mutex> guard(c->settingsLock);
            c->ultraHighSensitivity = on ? 1 : 0;
            c->working.trackingPeriod = kStartupTrackingPeriodS;
            c->working.aidingDisable = on ? kUltraHighAidingDisable : c->pending.aidingDisable;
            return ENvOk;
        }
        case ENvRequestClearFirstFix:
            c->aidedFirstFixState = 0;
            std::memset(c->aidedFirstFixPosition, 0, sizeof c->aidedFirstFixPosition);
            return ENvOk;
        default:
            return ENvOk;
    }
}

NvStatus NvFmStartupAidingRestart(SNvEngineContext* c, uint32_t refreshMask) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvGpsTime now{};
    NvTimeNow(&now);
    if (refreshMask != 0 && c->admRecord != nullptr)
        NvAdmResetUpdateTime(c->admRecord, refreshMask, &now);
    const NvStatus st = NvFmAidingUpdatesApply(c);
    if (refreshMask != 0 && c->admRecord != nullptr) {
        NvAdmSetRefreshTime(c->admRecord, refreshMask, &now);
        NvFmAidingPublish(c, refreshMask & kPublishedKinds);
    }
    return st;
}
