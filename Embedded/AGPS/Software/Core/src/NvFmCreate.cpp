// Create, configure, commit and stop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvAidingTlm.h"
#include "NvFmAiding.h"
#include "NvPredict.h"
#include "NvLte.h"
#include "NvAgpsHw.h"
#include "NvAgpsProperties.h"
#include "NvCodePhaseSave.h"
#include "NvConfigure.h"
#include "NvContext.h"
#include "NvDspServices.h"
#include "NvErrorText.h"
#include "NvFm.h"
#include "NvFmComm.h"
#include "NvFmFlowEntries.h"
#include "NvFmTimeReference.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"
#include "NvString.h"
#include "NvThread.h"

namespace {

constexpr const char* kUnit = "Core/src/NvFmCreate";
constexpr const char* kStorageCardFolder = "\\Storage Card\\Norvelant\\";
constexpr const char* kNandFolder = "\\NAND\\";
constexpr uint32_t kLogModules = 0x15DF;  // UTIL COMM ADM PLATFORM DEBUG FM SNAP AM HW APP
constexpr uint32_t kLogFlags = 0x11B;     // DATE TIME LEVEL FUNCTION THREAD-NAME
constexpr uint32_t kLogLevel = 5;
constexpr uint32_t kEnabledKinds = 0xE0F;
constexpr uint32_t kSaveBufferSize = 16384;
constexpr uint32_t kSaveBufferLimit = 1u << 20;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDriftTolerance = 0.001f;
constexpr uint32_t kGoodPositionM = 30;
constexpr int32_t kTwentyEightDays = 2419200;
constexpr int32_t kNoAltitudeOverride = -32768;
constexpr uint32_t kPredictionCacheSeconds = 60;

// Registered at create, in this order; record size 0: no record.
struct SAidingKind {
    const char* name;
    uint32_t id;
    uint32_t recordSize;
    int32_t expiration, update, pendingExpiry, refresh;  // s
    uint16_t requestKey, initialRequestKey;
    NvAidingGetTimeFn getTime;
    NvAidingSetFn set;
    NvAidingClearFn clear;
    NvAidingCheckFn isRequired, isExpired;
    NvAdmOnUpdateFn onUpdate;
};

const SAidingKind kAidingKinds[] = {
    {"Almanac", 1, sizeof(SNvAlmanacCollection), 31449600, 1814400, 300, 3600, 0x8002, 0x8019,
     NvAidingAlmanacGetTime, NvAidingAlmanacSet, NvAidingAlmanacClear, NvAidingAlmanacIsRequired,
     NvAidingAlmanacIsExpired, NvFmOnAlmanacUpdated},
    {"HardCodedAlmanac", 12, 0, 31449600, 1814400, 300, 3600, 0x801E, 0x801E,
     NvAidingAlmanacGetTime, NvAidingAlmanacSet, NvAidingAlmanacClear, NvAidingAlmanacIsRequired,
     NvAidingAlmanacIsExpired, NvFmOnAlmanacUpdated},
    {"Ephemeris", 2, sizeof(SNvEphemerisCollection), 14400, 7200, 300, 600, 0x8001, 0x8018,
     NvAidingEphemerisGetTime, NvAidingEphemeirsSet, NvAidingEphemeirsClear,
     NvAidingEphemerisIsRequired, NvAidingEphemerisIsExpired, NvFmOnEphemerisUpdated},
    {"Ionosphere", 3, sizeof(SNvIonosphere), 94348800, 7200, 300, 600, 0x8006, 0x801A,
     NvAidingIonosphereGetTime, NvAidingIonosphereSet, NvAidingIonosphereClear,
     NvAidingIonosphereIsRequired, NvAidingIonosphereIsExpired, NvFmOnIonosphereUpdated},
    {"Bits", 10, sizeof(SNvBitsRecord), 604800, 604800, 300, 0, 0x800F, 0x801B, NvAidingBitsGetTime,
     NvAidingBitsSet, NvAidingBitsClear, NvAidingBitsIsRequired, NvAidingBitsIsRequired,
     NvFmOnEphemerisUpdated},
    {"TLM", 11, sizeof(SNvTlmCollection), 14400, 900, 300, 300, 0x8009, 0x801C, NvAidingTlmGetTime,
     NvAidingTlmSet, NvAidingTlmClear, NvAidingTlmIsRequired, NvAidingTlmIsExpired,
     NvFmOnTlmUpdated},
    {"LTEphemeris", 4, 0 /* NvLteDataSize() at registration */, 777600, 21600, 300, 900, 0x8005,
     0x801D, NvLteGetTime, NvLteSet, NvLteClear, NvLteIsRequired, NvLteIsExpired, NvLteUpdate},
};

size_t Aligned(size_t n) {
    return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

void Copy(char* target, const char* source) {
    NvStringCopy(target, source, kNvFolderSize - 1);
    target[kNvFolderSize - 1] = '\0';
    const uint32_t n = NvStringLength(source);
    if (n < kNvFolderSize - 1) target[n] = '\0';
}

bool HoldsEngineFile(const char* folder) {
    char path[2 * kNvFolderSize];
    NvOsSnprintf(path, sizeof path, "%s%s", folder, kNvEngineConfigFile);
    return NvOsFileExists(path);
}

void FailureLine(const char* function, NvStatus status, int line) {
    const char* text = NvErrorText(status);
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_FM, function, "%s (%ld) [%s:%d]", text ? text : "",
               static_cast<long>(status), kUnit, line);
}

// The flows' working area lives as long as the context. Without flows the
// engine still creates and configures; its start then fails.
NvStatus FlowStateMake(SNvEngineContext* c) {
    const SNvFmFlowEntries* flows = NvFmFlowEntries();
    if (flows == nullptr || flows->flowStateCreate == nullptr || flows->flowStateDestroy == nullptr)
        return ENvOk;
    c->flow = flows->flowStateCreate();
    if (c->flow == nullptr) return ENvNoMemory;
    c->flowDestroy = flows->flowStateDestroy;
    return ENvOk;
}

// Only once no engine thread runs.
void FlowStateRelease(SNvEngineContext* c) {
    if (c->flow != nullptr) c->flowDestroy(c->flow);
    c->flow = nullptr;
}

// Takes down what create built, in reverse order, and frees the block.
NvStatus UndoCreate(SNvEngineContext* c, void** engine) {
    if (c->admRecord != nullptr) {
        NvAdmDestroy(c->admRecord);
        c->admRecord = nullptr;
    }
    if (c->fmWorkPad.pointer != nullptr) {
        void* pad = c->fmWorkPad.pointer;
        NvMemoryFree(&pad, kUnit, __LINE__);
        c->fmWorkPad = SNvFmWorkPad{};
        NvDetectFreeExponentTable();
    }
    if (c->commMgr != nullptr) NvContextUnregister("COMMMGR", c->commMgr);
    NvFmCommDestroy(c);
    if (c->snapBuffer.allocated) {
        NvMemoryFreePhysical(&c->snapBuffer.pointer, c->snapBuffer.physicalAddress, kUnit,
                             __LINE__);
        c->snapBuffer = SNvSnapBuffer{};
    }
    if (c->hw != nullptr) NvAgpsHwDestroy(&c->hw);
    NvContextUnregister("ROOT", c->dataFolder);
    NvContextUnregister("AGPS", c);
    FlowStateRelease(c);
    c->~SNvEngineContext();
    void* block = c;
    NvStatus st = NvMemoryFree(&block, kUnit, __LINE__);
    if (engine != nullptr) *engine = nullptr;
    return st;
}

NvStatus EngineFolderFind(SNvEngineContext* c) {
    char module[kNvFolderSize] = "";
    if (NvOsModuleFolder(module, sizeof module) == ENvOk && HoldsEngineFile(module)) {
        Copy(c->engineFolder, module);
        return ENvOk;
    }
    Copy(c->engineFolder, kNandFolder);
    const char* candidates[] = {module, kStorageCardFolder, kNandFolder};
    for (const char* folder : candidates) {
        if (folder[0] != '\0' && HoldsEngineFile(folder)) {
            Copy(c->engineFolder, folder);
            break;
        }
    }
    return ENvOk;
}

}  // namespace

NvStatus NvFmCreate(void** engine) {
    if (engine == nullptr) return ENvInvalidArgument;
    NvOsFileWriteFailureClear();
    NvStatus st = NvSystemStartup();
    if (st == ENvOk) st = NvLogInit();
    NvLogSetLevel(kLogLevel);
    const uint32_t navSize = NvNavGetRecordSize();
    const uint32_t admSize = NvAdmGetRecordSize();
    if (st != ENvOk) return st;
    const size_t total = Aligned(sizeof(SNvEngineContext)) + Aligned(navSize) + admSize;
    void* block = nullptr;
    st = NvMemoryAllocate(&block, static_cast<uint32_t>(total), "FM", "agpsData", kUnit, __LINE__);
    if (st != ENvOk) return st;
    auto* c = new (block) SNvEngineContext();
    *engine = c;
    st = FlowStateMake(c);
    if (st == ENvOk) st = NvContextRegister("AGPS", c);
    if (st == ENvOk) st = NvFmConfigurationLoad(c);
    if (st < 0) {
        FailureLine("NvFmCreate", st, __LINE__);
        UndoCreate(c, engine);
        NvLogShutdown();
    }
    return st;
}

NvStatus NvFmConfigurationLoad(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    c->engineState.fetch_and(~static_cast<uint32_t>(ENvEngineStarted));
    NvStatus first = ENvOk;  // the first failure of any step
    auto note = [&first](NvStatus st) {
        if (st < 0 && first == ENvOk) first = st;
        return st;
    };

    NvStatus st = note(EngineFolderFind(c));
    Copy(c->dataFolder, c->engineFolder);
    if (st == ENvOk) {  // group A
        Copy(c->mainConfigName, kNvEngineConfigFile);
        Copy(c->lastposName, "lastpos");
        Copy(c->timestampName, "timestamp");
        Copy(c->savedStateName, "SkyvaneEngine.sav");
        uint32_t mask = 0;
        NvLogGetModuleMask(&mask);
        NvLogSetModuleMask(mask | kLogModules);
        NvLogSetLevel(kLogLevel);
        uint32_t flags = 0;
        NvLogGetFlags(&flags);
        NvLogSetFlags(flags | kLogFlags);
        st = note(NvFmContextDefaults(c));
        if (st == ENvOk) st = note(NvContextRegister("ROOT", c->dataFolder));
        if (st == ENvOk) {
            uint8_t* base = reinterpret_cast<uint8_t*>(c);
            c->navRecord = base + Aligned(sizeof(SNvEngineContext));
            c->admRecord = reinterpret_cast<SNvAdmRecord*>(
                base + Aligned(sizeof(SNvEngineContext)) + Aligned(NvNavGetRecordSize()));
            st = note(NvAgpsHwCreate(&c->hw));
        }
    }

    // Group B.
    c->snapBuffer = SNvSnapBuffer{};
    st = NvAgpsHwMapSnapBuffer(c->hw, kNvAgpsSnapBufferSize, &c->snapBuffer.pointer);
    if (st == ENvNotSupported) {
        st =
            NvMemoryAllocatePhysical(&c->snapBuffer.pointer, kNvAgpsSnapBufferSize,
                                     &c->snapBuffer.physicalAddress, "FM", "snap", kUnit, __LINE__);
        if (st == ENvOk) c->snapBuffer.allocated = 1;
    }
    note(st);
    if (st == ENvOk) {
        const uintptr_t data =
            (reinterpret_cast<uintptr_t>(c->snapBuffer.pointer) + 31) & ~uintptr_t{31};
        c->snapData = reinterpret_cast<uint8_t*>(data);
        c->snapPhysicalAddress = (c->snapBuffer.physicalAddress + 31) & ~31u;
        st = note(NvFmCommCreate(c));
    }
    if (st == ENvOk && c->commMgr != nullptr) st = note(NvContextRegister("COMMMGR", c->commMgr));
    if (st == ENvOk) st = note(NvFmWorkPadCreate(c));
    if (st == ENvOk) st = note(NvAdmInit(c->admRecord));

    for (const SAidingKind& k : kAidingKinds) {
        if (st < 0) break;
        const uint32_t size = k.id == 4 ? NvLteDataSize() : k.recordSize;
        st = note(NvAdmRegisterKind(c->admRecord, k.id, k.name, size, k.getTime, k.set, k.clear,
                                    k.isRequired, k.isExpired, k.onUpdate));
        if (st == ENvOk)
            st = note(NvAdmSetPeriods(c->admRecord, k.id, k.expiration, k.update, k.pendingExpiry,
                                      k.refresh));
        if (st == ENvOk)
            st = note(NvAdmSetRequestKeys(c->admRecord, k.id, k.requestKey, k.initialRequestKey));
    }
    if (st == ENvOk) st = note(NvAdmSetEnabledKinds(c->admRecord, kEnabledKinds));
    return first < 0 ? first : st;
}

NvStatus NvFmWorkPadCreate(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const uint32_t sizes[] = {NvDetectReprocessGetWorkPadSize(0, 0), NvStcNcGetWorkPadSize(),
                              NvDetectGetWorkPadSize(0, 0), NvCompressGetWorkPadSize(),
                              NvLsqGetWorkPadSize(), NvTrackJobGetWorkPadSize(),
                              NvSearchGetContextSize(),
                              // the download flows save code phases through the same pad
                              NvCodePhaseSaveGetWorkSize()};
    uint32_t largest = 0;
    for (uint32_t s : sizes) largest = s > largest ? s : largest;
    NvDetectCreateExponentTable();
    const uint32_t size = (largest / 4 + 1) * 4;
    void* pad = nullptr;
    NvStatus st = NvMemoryAllocate(&pad, size, "FM", "workPad", kUnit, __LINE__);
    if (st != ENvOk) {
        c->fmWorkPad = SNvFmWorkPad{};
        return st;
    }
    c->fmWorkPad = SNvFmWorkPad{static_cast<uint8_t*>(pad), size, size};
    return ENvOk;
}

NvStatus NvFmConfig(SNvEngineContext* c, const char* xmlText) {
    if (c == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::recursive_mutex> tree(c->propertyLock);
    if (xmlText != nullptr) NvAgpsPropertySetXml(c, xmlText, NvStringLength(xmlText));
    NvStatus st = NvConfigure(c, c->engineFolder, "SkyvaneEngine", NvFmXmlNodeTable);
    if (st < 0 && st != ENvFileNotFound) return st;
    NvConfigureFromFile(c, c->engineFolder, "Debug", NvFmXmlNodeTable);
    if (NvStringEqual(c->dataFolder, c->engineFolder, 0) != ENvOk) {
        NvConfigureFromFile(c, c->dataFolder, "Debug", NvFmXmlNodeTable);
    }
    if (c->rootFolder[0] != '\0') {
        NvConfigureFromFile(c, c->rootFolder, "SkyvaneEngine", NvFmXmlNodeTable);
    }
    NvFmNavigationReset(c);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmConfig", "aDp,%s,%s,%s,%s,%s", "NvGpsCore",
               "1.8.3", "3685", "25/01/2010", "12:08:58");
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmConfig", "aDo,%s,%s,%s,%s,%s", "DSP-ARM9E",
               "1.8.3", "3685", "25/01/2010", "12:08:58");
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmConfig", "aDn,%s,%s,%s,%s,%s", "HW", "1.8.3",
               "3685", "25/01/2010", "12:08:58");
    // A saved position that does not read whole is no position: the source
    // configured before it stays, and with it the coordinates it names.
    const uint32_t configuredSource = c->positionSource;
    if (NvFmXmlConfigRead(c, c->lastposName, true) < 0) {
        c->noLastPosition = 1;
        c->positionSource = configuredSource;
    }
    if (NvFmXmlConfigRead(c, "drift", true) < 0) {
        c->driftKnown = 0;
        c->driftInvalid = 1;
    } else {
        c->driftKnown = 1;
        std::lock_guard<std::mutex> guard(c->settingsLock);
        c->calibratedDriftPpm = c->pending.initialDriftPpm;
    }
    st = NvConfigureFromFile(c, c->engineFolder, "hw", NvFmXmlNodeTable);
    // From here on what sets the initial time is the host's aiding for the start.
    c->timeGiven = 0;
    if (const NvStatus own = NvFmOwnFilesCheck(c); own < 0) return own;
    return st == ENvFileNotFound ? ENvOk : st;
}

NvStatus NvFmConfigApply(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    c->configChanged = 0;
    bool platformChanged = false;
    bool driftChanged = false;
    SNvFmSettings now;
    {
        std::lock_guard<std::mutex> guard(c->settingsLock);
        const SNvFmSettings pending = c->pending;
        SNvFmSettings& working = c->working;
        // Everything but the three settings that act on other units.
        SNvFmSettings next = pending;
        next.platformType = working.platformType;
        next.snapDurationMs = working.snapDurationMs;
        next.snapDurationOdd = working.snapDurationOdd;
        next.initialDriftPpm = working.initialDriftPpm;
        working = next;
        if (pending.platformType != working.platformType) {
            working.platformType = pending.platformType;
            platformChanged = true;
        }
        const uint32_t duration = pending.snapDurationMs;
        if (working.snapDurationMs + working.snapDurationOdd != duration) {
            working.snapDurationOdd = duration & 1u;
            working.snapDurationMs = duration - working.snapDurationOdd;
        }
        if (!(working.initialDriftPpm != 0.0f &&
              std::fabs(pending.initialDriftPpm - working.initialDriftPpm) <= kDriftTolerance)) {
            working.initialDriftPpm = pending.initialDriftPpm;
            driftChanged = true;
        }
        now = working;
        c->deadReckoningPoints = working.deadReckoningPoints;
    }
    // The flows read these from their own record.
    SNvFlowSettings& flows = c->flowInputs.settings;
    flows.forceInitialPosition = c->agpsForceIniPos;
    flows.aidedColdStartRetries = now.aidedColdStartRetries;
    flows.networkAvailable = now.networkAvailable;
    flows.verifyAidingSnr = c->verifyAidingSnr;

    NvStatus st = ENvOk;
    if (platformChanged)
        st = NvNavSetPlatformType(c->navRecord, static_cast<int32_t>(now.platformType),
                                  now.entrySpeed);
    if (!driftChanged) return st;
    return NvAgpsHwSetChannelRegs(c->hw, now.initialDriftPpm);
}

namespace {

// The data folder as it stands: the host may set it while the engine's
// threads read and write its files.
void DataFolder(SNvEngineContext* c, char (&folder)[kNvFolderSize]) {
    std::lock_guard<std::mutex> guard(c->settingsLock);
    std::memcpy(folder, c->dataFolder, sizeof folder);
    folder[kNvFolderSize - 1] = '\0';
}

}  // namespace

NvStatus NvFmXmlConfigRead(SNvEngineContext* c, const char* name, bool savedState) {
    if (c == nullptr || name == nullptr) return ENvInvalidArgument;
    char folder[kNvFolderSize];
    DataFolder(c, folder);
    std::unique_lock<std::recursive_mutex> tree(c->propertyLock);
    char path[2 * kNvFolderSize];
    NvOsSnprintf(path, sizeof path, "%s%s.XML", folder, name);
    // A saved file is missing until a run has saved it: nothing to act on.
    NvStatus st = ENvFileNotFound;
    uint32_t refused = 0;
    if (NvOsFileExists(path))
        st = NvConfigureFromFile(c, folder, name, NvFmXmlNodeTable, &refused);
    else
        NvLogPrint(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmXmlConfigRead",
                   "No \"%s\" saved yet: nothing read from it, as on a first start", path);
    tree.unlock();
    // A saved state with a value that could not be taken (a coordinate
    // "46,52") is not the state that was saved: used as if it were not there.
    if (savedState && st >= 0 && refused > 0) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmXmlConfigRead",
                   "\"%s\": %u value(s) refused: not used as saved state", path,
                   static_cast<unsigned>(refused));
        st = ENvBadConfiguration;
    }
    if (st < 0)
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmXmlConfigRead", "aPu,%s%s.XML", folder,
                   name);
    return st;
}

NvStatus NvFmPropertySubtreeSave(SNvEngineContext* c, const char* name, const char* path) {
    if (c == nullptr || name == nullptr || path == nullptr) return ENvInvalidArgument;
    char folder[kNvFolderSize];
    DataFolder(c, folder);
    char file[2 * kNvFolderSize];
    NvOsSnprintf(file, sizeof file, "%s%s.XML", folder, name);
    std::lock_guard<std::recursive_mutex> tree(c->propertyLock);
    // A large subtree (the whole CONFIG tree) outgrows the usual buffer: the
    // buffer doubles until the subtree fits.
    uint32_t size = kSaveBufferSize;
    for (std::vector<char> probe(size);; probe.resize(size)) {
        uint32_t length = 0;
        if (NvPropertySerialize(NvAgpsPropertyRoot, path, 0, probe.data(), size, &length, c) !=
                ENvNoMemory ||
            size >= kSaveBufferLimit)
            break;
        size *= 2;
    }
    NvStatus st = NvPropertySave(NvAgpsPropertyRoot, path, 0, file, size, c);
    if (st < 0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmPropertySubtreeSave", "ax0");
    return st;
}

bool NvFmKnownAltitude(SNvEngineContext* c, double* metres) {
    std::lock_guard<std::mutex> guard(c->settingsLock);
    if (c->givenAltitudeKnown) {
        *metres = c->givenAltitude;
        return true;
    }
    if (c->lastValidTime.week != 0) {
        *metres = c->lastValidAltitude;
        return true;
    }
    return false;
}

NvStatus NvFmNavigationReset(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    double altitude;
    if (c->navResetRequest == 6) {
        altitude = c->resetAltitude;
    } else if (c->navigationRunning == 1 && !std::isnan(c->solutionAltitude)) {
        altitude = c->solutionAltitude;
    } else if (c->firstFixHeightPending != 0) {
        altitude = c->firstFixHeight;
    } else if (c->altitudeOverride != kNoAltitudeOverride) {
        altitude = c->altitudeOverride;
    } else {
        // A height nobody gave and no fix left is not held: the default
        // last valid altitude would make every fix that needs a height
        // wrong by as much as the receiver's height differs from it.
        altitude = NvFmKnownAltitude(c, &altitude) ? std::trunc(altitude) : kNvNavHeightUnknown;
    }
    if (c->predictedSatInfo == nullptr) {
        NvStatus st = NvMemoryAllocate(&c->predictedSatInfo, NvPredictGetContextSize(), "FM",
                                       "PredictedSatInfo", kUnit, __LINE__);
        if (st != ENvOk) return st;
        NvPredictInit(c->predictedSatInfo, c->admRecord, kPredictionCacheSeconds);
    }
    if (c->fmWorkPad.pointer != nullptr) {
        NvMemoryZero(c->fmWorkPad.pointer, c->fmWorkPad.size);
        c->fmWorkPad.remaining = c->fmWorkPad.size;
    }
    if (c->driftRegressionState == 2) {
        c->driftRegressionState = 0;
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmNavigationReset", "aBb");
        c->driftResetRequest = 1;
    }
    uint32_t platformType;
    uint16_t entrySpeed;
    {
        std::lock_guard<std::mutex> guard(c->settingsLock);
        platformType = c->working.platformType;
        entrySpeed = c->working.entrySpeed;
    }
    // The navigation keeps the height as whole metres in 16 bits; the lowest
    // value says that no height is known.
    const int16_t initHeight = std::isfinite(altitude)
                                   ? static_cast<int16_t>(std::clamp(altitude, -32768.0, 32767.0))
                                   : kNvNavHeightUnknown;
    NvStatus st = NvNavReset(c->navRecord, c->fmWorkPad.pointer, c->fmWorkPad.size,
                             c->predictedSatInfo, 0.0f, c->initialPositionEcefRestore[0],
                             c->initialPositionEcefRestore[1], c->initialPositionEcefRestore[2],
                             c->resultHistory, static_cast<int32_t>(platformType), entrySpeed,
                             &c->working, 1, initHeight, static_cast<int32_t>(c->driftResetRequest),
                             static_cast<int32_t>(c->navResetRequest));
    c->trackingResetWord |= 0x3;
    c->navOutputRestart = 1;
    return st;
}

NvStatus NvFmNavigationRestart(SNvEngineContext* c) {
    NvFmNavigationReset(c);
    return ENvOk;
}

NvStatus NvFmInitialPositionApply(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    double ecef[3] = {c->initialPositionEcef[0], c->initialPositionEcef[1],
                      c->initialPositionEcef[2]};
    // The position's fields are set one by one by the property setters.
    std::unique_lock<std::mutex> settings(c->settingsLock);
    switch (c->positionSource) {
        case ENvPositionConfig:
        case ENvPositionLast: {
            const double geodetic[3] = {c->initialLatitude * kPi / 180.0,
                                        c->initialLongitude * kPi / 180.0, c->initialAltitude};
            NvGeodeticToEcef(geodetic, ecef);
            for (double& v : ecef) v = std::trunc(v);
            double back[3];
            NvEcefToGeodetic(ecef, back);
            c->initialLatitude = back[0] * 180.0 / kPi;
            c->initialLongitude = back[1] * 180.0 / kPi;
            c->initialAltitude = back[2];
            c->givenAltitude = back[2];
            c->givenAltitudeKnown = 1;
            break;
        }
        case ENvPositionAiding:
        case ENvPositionAutonomous:
            // The snapshot position fix leaves its position where aiding does.
            for (int i = 0; i < 3; ++i) ecef[i] = c->receivedPositionEcef[i];
            // Its height is the fix's guess, no given one.
            if (c->positionSource == ENvPositionAiding) {
                double geodetic[3];
                NvEcefToGeodetic(ecef, geodetic);
                c->givenAltitude = geodetic[2];
                c->givenAltitudeKnown = 1;
            }
            break;
        default:
            break;
    }
    const uint32_t source = c->positionSource;
    settings.unlock();
    if (source == ENvPositionAiding)
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "NvFmInitialPositionApply", "aCD");
    if (source == ENvPositionAutonomous) {
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmInitialPositionApply", "aCy,%f,%f,%f", ecef[0],
                   ecef[1], ecef[2]);
    }
    if (ecef[0] == 0.0 && ecef[1] == 0.0 && ecef[2] == 0.0) return ENvGeneralFailure;
    for (int i = 0; i < 3; ++i) {
        c->initialPositionEcef[i] = ecef[i];
        c->initialPositionEcefRestore[i] = ecef[i];
    }
    c->aidingChanged.fetch_and(~0x100u);
    return NvFmNavigationReset(c);
}

NvStatus NvFmTimeSetDefault(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const SNvGpsTime time{1404, 15, 0};
    NvStatus st = NvOsTimeSetCurrent(&time, false);
    if (c->updateSystemTime) NvOsSyncSystemClock();
    uint64_t counter = 0;
    NvAgpsHwReadCounter(c->hw, &counter);
    NvFmLastTimeReferenceSet(c, SNvTimeReferenceMark{counter, time, 750});
    NvLogResetMarker();
    return st;
}

NvStatus NvFmTimeStampCheck(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    NvStatus result = ENvOk;
    if (!c->driftKnown) {
        c->driftInvalid = 1;
    } else {
        SNvGpsTime now{};
        NvOsTimeNow(&now);
        int32_t age = 0;
        NvTimeDiffWholeSeconds(&now, &c->calibrationTime, &age);
        if (age > static_cast<int32_t>(c->calibrationExpiration)) {
            c->driftInvalid = 1;
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmTimeStampCheck", "aDl,%d,%d,%d", age,
                       c->calibrationTime.week, c->calibrationTime.seconds);
            result = ENvGeneralFailure;
        } else if (age < 0) {
            c->driftInvalid = 1;
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmTimeStampCheck", "aDj,%d,%d,%d",
                       age / 86400, c->calibrationTime.week, c->calibrationTime.seconds);
            result = ENvGeneralFailure;
        } else if (age > kTwentyEightDays) {
            c->driftOlder28Days = 1;
            NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmTimeStampCheck", "aDk,%d,%d,%d", age,
                       c->calibrationTime.week, c->calibrationTime.seconds);
        }
        if (!c->driftInvalid) return result;
    }
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmTimeStampCheck", "aBY");
    c->timeClass = ENvTimeClassUnknown;
    {
        std::lock_guard<std::mutex> lock(c->timeReferenceLock);
        c->lastTimeReference.uncertaintyMs = 1000;
    }
    return result;
}

NvStatus NvFmStop(void** engine) {
    if (engine == nullptr || *engine == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(*engine);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmStop", "aDc");
    if (NvEvent e = c->modeSwitchEvent.load()) NvEventSet(e);
    if (c->positionUncertainty.load() <= kGoodPositionM) {
        if (c->positionSource == ENvPositionLast) {
            NvFmPropertySubtreeSave(c, c->lastposName, "CONFIG/INITIAL-POSITION");
        }
        NvFmPropertySubtreeSave(c, c->timestampName, "CONFIG/INITIAL-TIME");
    }
    c->engineState.fetch_or(ENvEngineTerminated);
    c->abortWord = ENvAbortFlow;
    const uint32_t life = c->fmLifecycle.load();
    if (life == ENvFmStarted && c->shutdownEvent != 0) {
        NvEventWait(c->shutdownEvent, kNvWaitForever);
        NvOsSleep(1000);
    }
    if (c->shutdownEvent != 0) NvEventDestroy(&c->shutdownEvent);
    if (c->predictedSatInfo != nullptr) NvMemoryFree(&c->predictedSatInfo, kUnit, __LINE__);
    if (c->threadFm != nullptr) NvThreadDestroy(&c->threadFm);
    if (life == ENvFmNeverStarted) {
        // Nothing ran the shutdown: take down what create built.
        NvLogShutdown();
        return UndoCreate(c, engine);
    }
    NvLogShutdown();
    if (c->snapBuffer.allocated) {
        NvMemoryFreePhysical(&c->snapBuffer.pointer, c->snapBuffer.physicalAddress, kUnit,
                             __LINE__);
    }
    NvContextUnregister("ROOT", c->dataFolder);
    NvContextUnregister("AGPS", c);
    FlowStateRelease(c);
    c->~SNvEngineContext();
    return NvMemoryFree(engine, kUnit, __LINE__);
}
