#include "NvAgpsProperties.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "NvAgpsADM.h"
#include "NvAgpsHw.h"
#include "NvBuildRecord.h"
#include "NvByteOrder.h"
#include "NvCommMessage.h"
#include "NvEngineTypes.h"
#include "NvFmAiding.h"
#include "NvFmComm.h"
#include "NvFmCommand.h"
#include "NvFmTimeReference.h"
#include "NvFile.h"
#include "NvCommMgr.h"
#include "NvErrorText.h"
#include "NvFmContext.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"
#include "NvString.h"
#include "NvTime.h"
#include "NvVersionProperties.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kNoChange = 0.00001;     // float and double setters: smaller changes are none
constexpr uint32_t kMarkChanged = 0x100;  // parameter2 flag: a change sets configChanged
constexpr uint32_t kExact = 0x200;        // parameter2 flag: floats compared without kNoChange
constexpr uint32_t kLocked = 0x400;  // parameter2 flag: part of a multi-field value (settings lock)
constexpr uint32_t kPositionUpdate = 0x100;
constexpr uint32_t kTypeMask = 0xFF;

#define CONTEXT_FIELD(field) static_cast<uint32_t>(offsetof(SNvEngineContext, field))
#define SETTINGS_FIELD(field) static_cast<uint32_t>(offsetof(SNvFmSettings, field))

SNvEngineContext* Ctx(void* owner) {
    return static_cast<SNvEngineContext*>(owner);
}

void Load(const void* field, uint32_t type, SNvVariant* out) {
    out->type = type;
    switch (type) {
        case ENvVariantU32:
        case ENvVariantI32:
        case ENvVariantBool:
            std::memcpy(&out->value.u32, field, 4);
            break;
        case ENvVariantU16:
        case ENvVariantI16:
            std::memcpy(&out->value.u16, field, 2);
            break;
        case ENvVariantU8:
        case ENvVariantI8:
            std::memcpy(&out->value.u8, field, 1);
            break;
        case ENvVariantFloat:
            std::memcpy(&out->value.f, field, 4);
            break;
        case ENvVariantDouble:
            std::memcpy(&out->value.d, field, 8);
            break;
        case ENvVariantTime:
            std::memcpy(&out->value.time, field, sizeof(SNvGpsTime));
            break;
        default:
            break;
    }
}

// Stores the value; true when it changed (float and double: by more than kNoChange
// unless exact).
bool Store(void* field, uint32_t type, const SNvVariant* in, bool exact = false) {
    const double threshold = exact ? 0.0 : kNoChange;
    switch (type) {
        case ENvVariantBool: {
            const uint32_t v = in->value.b != 0 ? 1 : 0;
            if (std::memcmp(field, &v, 4) == 0) return false;
            std::memcpy(field, &v, 4);
            return true;
        }
        case ENvVariantFloat: {
            float old;
            std::memcpy(&old, field, 4);
            if (exact ? in->value.f == old
                      : std::fabs(static_cast<double>(in->value.f) - old) <= threshold) {
                return false;
            }
            std::memcpy(field, &in->value.f, 4);
            return true;
        }
        case ENvVariantDouble: {
            double old;
            std::memcpy(&old, field, 8);
            if (exact ? in->value.d == old : std::fabs(in->value.d - old) <= threshold)
                return false;
            std::memcpy(field, &in->value.d, 8);
            return true;
        }
        default:
            break;
    }
    size_t size = 4;
    if (type == ENvVariantU16 || type == ENvVariantI16) size = 2;
    if (type == ENvVariantU8 || type == ENvVariantI8) size = 1;
    if (type == ENvVariantTime) size = sizeof(SNvGpsTime);
    if (std::memcmp(field, &in->value, size) == 0) return false;
    std::memcpy(field, &in->value, size);
    return true;
}

// ---- Handler kinds ---------------------------------------------------------------
// Direct: parameter1 is the context field, parameter2 its type (| kMarkChanged).
NvStatus GetDirect(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t offset,
                   uint32_t kind) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    std::unique_lock<std::mutex> guard(Ctx(owner)->settingsLock, std::defer_lock);
    if ((kind & kLocked) != 0) guard.lock();
    Load(reinterpret_cast<uint8_t*>(owner) + offset, kind & kTypeMask, out);
    return ENvOk;
}

NvStatus SetDirect(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                   uint32_t offset, uint32_t kind) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::unique_lock<std::mutex> guard(Ctx(owner)->settingsLock, std::defer_lock);
    if ((kind & kLocked) != 0) guard.lock();
    if (Store(reinterpret_cast<uint8_t*>(owner) + offset, kind & kTypeMask, value,
              (kind & kExact) != 0) &&
        (kind & kMarkChanged) != 0) {
        Ctx(owner)->configChanged = 1;
    }
    return ENvOk;
}

// Committed: parameter1 is the settings field; set the pending, get the working copy.
NvStatus GetWorking(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t offset,
                    uint32_t type) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Load(reinterpret_cast<uint8_t*>(&Ctx(owner)->working) + offset, type & kTypeMask, out);
    return ENvOk;
}

NvStatus GetPending(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t offset,
                    uint32_t type) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Load(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type & kTypeMask, out);
    return ENvOk;
}

NvStatus SetCommitted(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t offset, uint32_t type) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    if (Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type & kTypeMask, value,
              (type & kExact) != 0)) {
        Ctx(owner)->configChanged = 1;
    }
    return ENvOk;
}

// Both copies at once, no commit needed.
NvStatus SetBoth(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                 uint32_t offset, uint32_t type) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->working) + offset, type & kTypeMask, value);
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type & kTypeMask, value);
    return ENvOk;
}

// Pending field only: takes effect at the next commit that something else causes.
NvStatus SetPendingOnly(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                        uint32_t offset, uint32_t type) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type & kTypeMask, value);
    return ENvOk;
}

// Ignored kind.
NvStatus SetIgnored(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                    uint32_t) {
    return owner == nullptr || value == nullptr ? ENvNullPointer : ENvOk;
}

NvStatus GetIgnored(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                    uint32_t) {
    return owner == nullptr || out == nullptr ? ENvNullPointer : ENvOk;
}

// ---- CONFIG general leaves -------------------------------------------------------
NvStatus GetElevation(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                      uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    double degrees;
    {
        std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
        degrees = Ctx(owner)->working.elevationLimitRad * kRadiansToDegrees;
    }
    out->type = ENvVariantDouble;
    out->value.d = static_cast<double>(static_cast<uint32_t>(static_cast<int32_t>(degrees)) % 256u);
    return ENvOk;
}

NvStatus SetElevation(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvVariant radians = *value;
    radians.value.d = value->value.d * kDegreesToRadians;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    if (Store(&Ctx(owner)->pending.elevationLimitRad, ENvVariantDouble, &radians)) {
        Ctx(owner)->configChanged = 1;
    }
    return ENvOk;
}

NvStatus SetMainThreadPriority(void* owner, const char*, const SNvVariant* value,
                               const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    if (c->mainThreadPriority == value->value.u8) return ENvOk;
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmMainThreadPrioritySet", "aP1,%X,%ld",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->threadFm)),
               static_cast<long>(value->value.u8));
    c->mainThreadPriority = value->value.u8;
    if (c->threadFm != nullptr) NvThreadSetPriority(c->threadFm, c->mainThreadPriority);
    c->configChanged = 1;
    return ENvOk;
}

// ---- CONFIG/INITIAL-POSITION --------------------------------------------------------
const SNvLookupEntry kSourceNames[] = {
    {"CONFIG", ENvPositionConfig},         {"AIDING", ENvPositionAiding}, {"LAST", ENvPositionLast},
    {"AUTONOMOUS", ENvPositionAutonomous}, {"NONE", ENvPositionNone},     {nullptr, 0},
};

NvStatus SetPositionCoordinate(void* owner, const char*, const SNvVariant* value,
                               const SNvProperty*, uint32_t offset, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    if (Store(reinterpret_cast<uint8_t*>(owner) + offset, ENvVariantDouble, value) &&
        c->positionSource == ENvPositionConfig) {
        c->aidingChanged.fetch_or(kPositionUpdate);
    }
    return ENvOk;
}

NvStatus GetSource(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const char* name = nullptr;
    out->type = ENvVariantText;
    out->value.text = NvLookupGetName(kSourceNames, Ctx(owner)->positionSource, &name) == ENvOk
                          ? name
                          : "Unknown";
    return ENvOk;
}

NvStatus SetSource(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    uint32_t source = 0;
    NvStatus st = NvLookupGet(kSourceNames, value->value.text, nullptr, &source, nullptr);
    if (st < 0) return st;
    SNvEngineContext* c = Ctx(owner);
    if (source != c->positionSource) {
        c->aidingChanged.fetch_or(kPositionUpdate);
        c->positionSource = source;
        c->configChanged = 1;
    }
    return ENvOk;
}

// ---- CONFIG/INITIAL-TIME ------------------------------------------------------------
// What a host sets of the initial time after the configuration is the aiding
// of this start: the state saved by an earlier run, read at the start, does
// not replace it. True while that read runs for a leaf the host gave, whose
// value then stands; outside the read, the leaf is marked as given.
bool HostGave(SNvEngineContext* c, uint32_t leaf) {
    if (c->savedStateReading.load() == 0) {
        c->timeGiven.fetch_or(leaf);
        return false;
    }
    return (c->timeGiven.load() & leaf) != 0;
}

// The saved time the read at the start restores: aside when the host gave one.
SNvGpsTime& SavedTimeTarget(SNvEngineContext* c) {
    return HostGave(c, ENvTimeGivenGpsTime) ? c->savedTime : c->initialTime;
}

NvStatus GetTimeDelta(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    out->type = ENvVariantDouble;
    return NvOsTimeDeltaGet(&out->value.d);
}

// The restored clock reaches the engine as time from the platform clock.
NvStatus NvFmPlatformTimeHandOver(SNvEngineContext* c, const SNvGpsTime* now, double uncertaintyS) {
    const SNvTimeAidingValue value{*now, 0, uncertaintyS};
    SNvTimeAiding aiding{NV_TIME_AIDING_SYSTEM_CLOCK, &value};
    return NvFmOnTimeData(c, 0, 0, &aiding);
}

// The saved offset between the platform clock and GPS time. A saved time
// that lies in the future or more than 182 days back discards it.
NvStatus SetTimeDelta(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    uint32_t ppm;
    double resolution;
    {
        std::lock_guard<std::mutex> guard(c->settingsLock);
        ppm = c->pending.rtcPpm;
        resolution = c->pending.rtcResolution * 0.001;
    }
    if (ppm == 0 || ppm > 999) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPg,%d",
                   static_cast<int>(ppm));
        return ENvOk;
    }
    NvOsTimeDeltaSet(value->value.d);
    NvOsTimeDeltaSaveSet(value->value.d);
    SNvGpsTime now{};
    // A delta that moves the clock out of what it can hold leaves no time
    // to compare: it is discarded like one that makes the saved time old.
    const bool readable = NvOsTimeNow(&now) == ENvOk;
    // The saved time is checked, not a time the host gave for this start.
    const bool given =
        c->savedStateReading.load() != 0 && (c->timeGiven.load() & ENvTimeGivenGpsTime) != 0;
    SNvGpsTime& saved = given ? c->savedTime : c->initialTime;
    int32_t seconds = 0;
    NvTimeDiffWholeSeconds(&now, &saved, &seconds);
    if (!readable || seconds < 0 || seconds / 86400 > 182) {
        NvTimeClear(&saved);
        NvOsTimeDeltaSet(0.0);
        NvOsTimeDeltaSaveSet(0.0);
        const NvStatus st = NvTimeRtcDeltaSet(0.0);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPf,%d,%d", seconds,
                   seconds / 86400);
        c->savedTimeDiscarded = 1;
        return st;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPe,%f", value->value.d);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPd,%f", resolution);
    return NvFmPlatformTimeHandOver(c, &now, resolution);
}

// INITIAL-POSITION/TIMESTAMP: the initial time under the position's name.
NvStatus SetPositionTime(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                         uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    Store(&SavedTimeTarget(c), ENvVariantTime, value);
    return ENvOk;
}

NvStatus GetTimePart(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t part,
                     uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const SNvGpsTime& t = Ctx(owner)->initialTime;
    if (part == 0) {
        out->type = ENvVariantU16;
        out->value.u16 = t.week;
    } else {
        out->type = ENvVariantU32;
        out->value.u32 = part == 1 ? t.seconds : t.nanoseconds;
    }
    return ENvOk;
}

NvStatus SetTimePart(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                     uint32_t part, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    SNvGpsTime& t = SavedTimeTarget(c);
    if (part == 0) {
        t.week = value->value.u16;
    } else if (part == 1) {
        t.seconds = value->value.u32;
    } else {
        t.nanoseconds = value->value.u32;
    }
    c->configChanged = 1;
    return ENvOk;
}

// ---- CONFIG/NAV ----------------------------------------------------------------------
const SNvLookupEntry kPlatformNames[] = {{"PEDESTRIAN", 0}, {"VEHICLE", 2}, {nullptr, 0}};

NvStatus GetPlatform(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                     uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const char* name = nullptr;
    uint32_t type;
    {
        std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
        type = Ctx(owner)->working.platformType;
    }
    out->type = ENvVariantText;
    out->value.text = NvLookupGetName(kPlatformNames, type, &name) == ENvOk ? name : "Unknown";
    return ENvOk;
}

NvStatus SetPlatform(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                     uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    uint32_t type = 0;
    uint32_t workingType;
    {
        std::lock_guard<std::mutex> guard(c->settingsLock);
        workingType = c->working.platformType;
    }
    if (NvLookupGet(kPlatformNames, value->value.text, nullptr, &type, nullptr) < 0) {
        const char* current = nullptr;
        if (NvLookupGetName(kPlatformNames, workingType, &current) < 0) current = "Unknown";
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "NvFmPlatformSet", "aP4,%s,%s",
                   value->value.text ? value->value.text : "", current);
        return ENvNotSupported;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmPlatformSet", "aP3,%s", value->value.text);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->pending.platformType = type;
    if (type != c->working.platformType) c->configChanged = 1;
    return ENvOk;
}

NvStatus GetInitialAlt(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                       uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    out->type = ENvVariantI16;
    out->value.i16 = static_cast<int16_t>(static_cast<int32_t>(Ctx(owner)->lastValidAltitude));
    return ENvOk;
}

NvStatus SetInitialAlt(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                       uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    if (c->lastValidTime.week == 0) {
        c->lastValidAltitude = value->value.i16;
        // A configured height is one the navigation may hold to.
        c->givenAltitude = value->value.i16;
        c->givenAltitudeKnown = 1;
    }
    return ENvOk;
}

// ---- CONFIG/LOG ----------------------------------------------------------------------
const char* const kBoolNames[] = {"TRUE", "FALSE", "ON", "OFF", nullptr};
const char* const kLevelNames[] = {"NVLOG_NONE",   "NVLOG_FATAL",  "NVLOG_ERROR",  "NVLOG_WARNING",
                                   "NVLOG_INFO",   "NVLOG_DEBUG1", "NVLOG_DEBUG2", "NVLOG_DEBUG3",
                                   "NVLOG_DEBUG4", "NVLOG_DEBUG5", nullptr};
const char* const kPriorityNames[] = {"ENvThreadPriorityLowest",  "ENvThreadPriorityVeryLow",
                                      "ENvThreadPriorityLow",     "ENvThreadPriorityBelowNormal",
                                      "ENvThreadPriorityNormal",  "ENvThreadPriorityAboveNormal",
                                      "ENvThreadPriorityHigh",    "ENvThreadPriorityVeryHigh",
                                      "ENvThreadPriorityHighest", nullptr};

NvStatus GetLogLevel(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    uint8_t level = 0;
    NvStatus st = NvLogGetLevel(&level);
    out->type = ENvVariantU32;
    out->value.u32 = level;
    return st;
}

NvStatus SetLogLevel(void*, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                     uint32_t) {
    if (value == nullptr) return ENvNullPointer;
    uint8_t level = 0;
    NvStatus st = NvLogGetLevel(&level);
    if (st < 0 || level == value->value.u8) return st;
    st = NvLogSetLevel(value->value.u8);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogLevelSet", "anU,%s", NvLogGetLevelName());
    return st;
}

NvStatus GetLogFilter(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t bit,
                      uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    uint32_t mask = 0;
    NvLogGetModuleMask(&mask);
    out->type = ENvVariantBool;
    out->value.b = (mask & bit) != 0;
    return ENvOk;
}

NvStatus SetLogFilter(void*, const char*, const SNvVariant* value, const SNvProperty*, uint32_t bit,
                      uint32_t) {
    if (value == nullptr) return ENvNullPointer;
    uint32_t mask = 0;
    NvLogGetModuleMask(&mask);
    if (value->value.b != 0 && (mask & bit) == 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogFilterSet", "anQ,%08X,%08X", bit,
                   mask | bit);
        return NvLogSetModuleMask(mask | bit);
    }
    if (value->value.b == 0 && (mask & bit) != 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogFilterSet", "anP,%08X,%08X", bit,
                   mask & ~bit);
        return NvLogSetModuleMask(mask & ~bit);
    }
    return ENvOk;
}

NvStatus GetLogFlag(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t bit,
                    uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    uint32_t flags = 0;
    NvLogGetFlags(&flags);
    out->type = ENvVariantBool;
    out->value.b = (flags & bit) != 0;
    return ENvOk;
}

NvStatus SetLogFlag(void*, const char*, const SNvVariant* value, const SNvProperty*, uint32_t bit,
                    uint32_t) {
    if (value == nullptr) return ENvNullPointer;
    uint32_t flags = 0;
    NvLogGetFlags(&flags);
    const uint32_t next = value->value.b != 0 ? (flags | bit) : (flags & ~bit);
    return next == flags ? ENvOk : NvLogSetFlags(next);
}

// Enables or disables the first sink whose name begins with the leaf name.
NvStatus SetReporter(void*, const char* name, const SNvVariant* value, const SNvProperty*, uint32_t,
                     uint32_t) {
    if (value == nullptr || name == nullptr) return ENvNullPointer;
    SNvLogSettings* s = NvLogGetSettings();
    const uint32_t length = NvStringLength(name);
    SNvLogSink* found = nullptr;
    for (auto& slot : s->sinks) {
        SNvLogSink* sink = slot.load();
        if (sink != nullptr && std::strncmp(sink->name, name, length) == 0) {
            found = sink;
            break;
        }
    }
    if (found == nullptr) {
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, "NvLogReporterSet", "anR,%s", name);
        return ENvOk;
    }
    if (value->value.b != 0) {
        s->anySinkEnabled = 1;
        found->flags.fetch_or(NVLOG_SINK_ENABLED);
        return ENvOk;
    }
    found->flags.fetch_and(~NVLOG_SINK_ENABLED);
    uint32_t any = 0;
    for (auto& slot : s->sinks) {
        SNvLogSink* sink = slot.load();
        if (sink != nullptr && (sink->flags.load() & NVLOG_SINK_ENABLED) != 0) any = 1;
    }
    s->anySinkEnabled = any;
    return ENvOk;
}

NvStatus SetXlogReporter(void*, const char* name, const SNvVariant* value, const SNvProperty*,
                         uint32_t, uint32_t) {
    if (value == nullptr || name == nullptr) return ENvNullPointer;
    SNvLogSettings* s = NvLogGetSettings();
    SNvLogSink* sink = s->xlogSink.load();
    if (sink == nullptr || std::strncmp(sink->name, name, NvStringLength(name)) != 0) return ENvOk;
    if (value->value.b != 0) {
        sink->flags.fetch_or(NVLOG_SINK_ENABLED);
        s->xlogEnabled = 1;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogXlogSet", "aPs,%s", name);
    } else {
        sink->flags.fetch_and(~NVLOG_SINK_ENABLED);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogXlogSet", "aPr,%s", name);
        s->xlogEnabled = 0;
    }
    return ENvOk;
}

// ---- SYSTEM ----------------------------------------------------------------------------
NvStatus GetText(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t offset,
                 uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = reinterpret_cast<const char*>(owner) + offset;
    return ENvOk;
}

// A folder's text is handed out as a copy taken under the settings lock: the
// host may set it while a port reader reads it. The copy holds until the same
// thread's next read of a folder.
NvStatus GetFolderText(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                       uint32_t offset, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    static thread_local char copy[kNvFolderSize];
    {
        std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
        std::memcpy(copy, reinterpret_cast<const char*>(owner) + offset, sizeof copy);
    }
    copy[sizeof copy - 1] = '\0';
    out->type = ENvVariantText;
    out->value.text = copy;
    return ENvOk;
}

NvStatus SetFolderText(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                       uint32_t offset, uint32_t) {
    if (owner == nullptr || value == nullptr || value->value.text == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    char* field = reinterpret_cast<char*>(owner) + offset;
    NvStatus st = NvStringCopy(field, value->value.text, kNvFolderSize - 1);
    field[kNvFolderSize - 1] = '\0';
    if (NvStringLength(value->value.text) < kNvFolderSize - 1) {
        field[NvStringLength(value->value.text)] = '\0';
    }
    return st;
}

NvStatus SetIdFilePath(void*, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                       uint32_t) {
    if (value == nullptr || value->value.text == nullptr) return ENvNullPointer;
    return NvSystemIdSetPath(value->value.text);
}

NvStatus GetBoardName(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                      uint32_t) {
    static thread_local char name[64];
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = name;
    return NvAgpsHwGetBoardName(Ctx(owner)->hw, name);
}

// The version text: one line per module build record and the board name.
NvStatus GetInfo(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                 uint32_t) {
    static thread_local char text[1024];
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    char board[64] = "";
    NvStatus st = NvAgpsHwGetBoardName(Ctx(owner)->hw, board);
    // The engine's parts are built together: one record stands for them all.
    static const char* const kLines[] = {"Core", "DSP", "HW", "OS", "Comm"};
    uint32_t used = 0;
    for (const char* line : kLines)
        used += NvBuildInfoLine(text + used, sizeof text - used, line, kNvCoreBuild);
    const SNvBuildRecord driver = {"0.0",
                                   "",
                                   NvAgpsHwDriverText(1),
                                   NvAgpsHwDriverText(2),
                                   NvAgpsHwDriverText(3),
                                   NvAgpsHwDriverText(4)};
    used += NvBuildInfoLine(text + used, sizeof text - used, "Driver", driver);
    NvOsSnprintf(text + used, sizeof text - used, "Chip;%s\n", board);
    out->type = ENvVariantText;
    out->value.text = text;
    return st;
}

NvStatus GetMode(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                 uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text =
        (Ctx(owner)->engineState.load() & ENvEngineStandby) != 0 ? "STANDBY" : "AUTOMATIC";
    return ENvOk;
}

// CONFIG/MODE: AUTOMATIC wakes the mode machine, STANDBY acts as the command.
const SNvLookupEntry kModeNames[] = {{"AUTOMATIC", 1}, {"STANDBY", 2}, {nullptr, 0}};
constexpr uint32_t kCommandStandby = 8;

NvStatus SetMode(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                 uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    uint32_t mode = 0;
    if (NvLookupGet(kModeNames, value->value.text, nullptr, &mode, nullptr) < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "NvFmModeSet", "aOT,%s",
                   value->value.text != nullptr ? value->value.text : "");
        return ENvDataNotFound;
    }
    if (mode == 1) {
        if (NvEvent e = c->modeSwitchEvent.load()) NvEventSet(e);
        return ENvOk;
    }
    SNvCommandData command{};
    command.code = kCommandStandby;
    NvFmOnCommandRequest(c, kNvCommCommandRequest, 0, &command);
    return ENvOk;
}

// Thread settings: a change is traced, stored and applied to the running thread.
NvStatus GetPriorityU16(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                        uint32_t offset, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantU16;
    out->value.u16 = *(reinterpret_cast<const uint8_t*>(owner) + offset);
    return ENvOk;
}

NvStatus SetOutputThreadPriority(void* owner, const char*, const SNvVariant* value,
                                 const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    if (c->outputThreadPriority == value->value.u8) return ENvOk;
    // The output thread may be stopping: its slot is read under the companions' lock.
    std::lock_guard<std::mutex> guard(c->companionLock);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvOutputThreadPrioritySet", "aP1,%X,%ld",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->threadOtpt)),
               static_cast<long>(value->value.u8));
    c->outputThreadPriority = value->value.u8;
    if (c->threadOtpt != nullptr) NvThreadSetPriority(c->threadOtpt, c->outputThreadPriority);
    return ENvOk;
}

NvStatus GetSlotPeriod(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                       uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantU32;
    out->value.u32 = Ctx(owner)->mainThreadSlotPeriod;
    return ENvOk;
}

NvStatus SetSlotPeriod(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                       uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    if (c->mainThreadSlotPeriod == value->value.u8) return ENvOk;
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmSlotPeriodSet", "aP2,%X,%ld",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->threadFm)),
               static_cast<long>(value->value.u8));
    c->mainThreadSlotPeriod = value->value.u8;
    if (c->threadFm != nullptr) NvThreadSetSlotPeriod(c->threadFm, c->mainThreadSlotPeriod);
    c->configChanged = 1;
    return ENvOk;
}

// ---- CONFIG/INITIAL-TIME: the time module's settings ----------------------------------
NvStatus GetUtcPart(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t part,
                    uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    uint8_t bytes[4] = {};
    const NvStatus st = NvTimeUtcParamsGet(bytes);
    if (part == 0) {
        out->type = ENvVariantI8;
        out->value.i8 = static_cast<int8_t>(bytes[2]);
    } else {
        out->type = ENvVariantU16;
        out->value.u16 = NvGetLe16(bytes);
    }
    return st;
}

NvStatus SetUtcPart(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                    uint32_t part, uint32_t) {
    if (value == nullptr) return ENvNullPointer;
    if (owner != nullptr &&
        HostGave(Ctx(owner), part == 0 ? ENvTimeGivenUtcDiff : ENvTimeGivenUtcWeek))
        return ENvOk;
    uint8_t bytes[4] = {};
    NvTimeUtcParamsGet(bytes);
    uint32_t word = NvGetLe32(bytes);
    if (part == 0) {
        word = (word & ~0xFF0000u) |
               (static_cast<uint32_t>(static_cast<uint8_t>(value->value.i8)) << 16);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmUtcDiffSet", "aOj,%d",
                   static_cast<int>(value->value.i8));
    } else {
        word = (word & ~0xFFFFu) | value->value.u16;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmUtcWeekSet", "aOi,%d",
                   static_cast<int>(value->value.u16));
    }
    return NvTimeUtcParamsSet(word);
}

NvStatus GetRtcDelta(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    out->type = ENvVariantDouble;
    return NvTimeRtcDeltaGet(&out->value.d);
}

NvStatus SetRtcDelta(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                     uint32_t, uint32_t) {
    if (value == nullptr) return ENvNullPointer;
    if (owner != nullptr && HostGave(Ctx(owner), ENvTimeGivenRtcDelta)) return ENvOk;
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmRtcDeltaSet", "aOk,%f", value->value.d);
    return NvTimeRtcDeltaSet(value->value.d);
}

// ---- CONFIG/HARDWARE/TCXO: the drift reads with the correction found since ------------
NvStatus GetInitialDrift(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                         uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    out->type = ENvVariantFloat;
    out->value.f = c->pending.initialDriftPpm + c->driftCorrectionPpm;
    return ENvOk;
}

NvStatus SetInitialDrift(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                         uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->driftCorrectionPpm = 0.0f;
    if (Store(&c->pending.initialDriftPpm, ENvVariantFloat, value)) c->configChanged = 1;
    return ENvOk;
}

// ---- CONFIG/TRACKING, COLD-START, DEBUG: setters with their own rule -----------------
NvStatus SetDeadReckoningPoints(void* owner, const char*, const SNvVariant* value,
                                const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->pending.deadReckoningPoints = value->value.u8 < c->pending.deadReckoningMaxPoints
                                         ? value->value.u8
                                         : c->pending.deadReckoningMaxPoints;
    c->configChanged = 1;
    return ENvOk;
}

constexpr uint16_t kMaxWindowLength = 32;

NvStatus SetWindowLength(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                         uint32_t index, uint32_t) {
    if (owner == nullptr || value == nullptr || index >= 5) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    uint16_t length = value->value.u16;
    if (length == 0) length = 1;
    if (length > kMaxWindowLength) length = kMaxWindowLength;
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->pending.outputWindowLength[index] = length;
    c->configChanged = 1;
    return ENvOk;
}

NvStatus GetWindowLength(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                         uint32_t index, uint32_t) {
    if (owner == nullptr || out == nullptr || index >= 5) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    out->type = ENvVariantU16;
    out->value.u16 = Ctx(owner)->working.outputWindowLength[index];
    return ENvOk;
}

// Drift ring length: a change starts the regression afresh.
NvStatus SetDriftMaxSnaps(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                          uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    if (value->value.u32 == c->driftMaxSnaps) return ENvOk;
    std::lock_guard<std::mutex> guard(c->settingsLock);
    c->driftMaxSnaps = value->value.u32;
    c->driftRegression.count = 0;
    c->driftRegression.sum = 0;
    c->driftRegression.full = 0;
    return ENvOk;
}

// MIN-DIFF-TO-SAVE-HZ is a whole number of Hz; the regression compares it as a float.
NvStatus GetDriftSaveHz(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                        uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantU32;
    out->value.u32 = static_cast<uint32_t>(Ctx(owner)->driftMinDiffToSaveHz);
    return ENvOk;
}

NvStatus SetDriftSaveHz(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                        uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    Ctx(owner)->driftMinDiffToSaveHz = static_cast<float>(value->value.u32);
    return ENvOk;
}

// Booleans kept as 0 or 1 in the pending copy; only a different truth is stored.
NvStatus SetCommittedTruth(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                           uint32_t offset, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    const uint32_t truth = value->value.b != 0 ? 1 : 0;
    std::lock_guard<std::mutex> guard(c->settingsLock);
    uint32_t* pending =
        reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&c->pending) + offset);
    if (*pending != truth) {
        *pending = truth;
        c->configChanged = 1;
    }
    return ENvOk;
}

// SNAP-FROM-FILES: stored only when its truth differs from both copies.
NvStatus SetSnapFromFiles(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                          uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    const uint32_t truth = value->value.b != 0 ? 1 : 0;
    std::lock_guard<std::mutex> guard(c->settingsLock);
    if ((c->working.snapFromFiles != 0) != (truth != 0) &&
        (c->pending.snapFromFiles != 0) != (truth != 0)) {
        c->pending.snapFromFiles = truth;
        c->configChanged = 1;
    }
    return ENvOk;
}

const SNvLookupEntry kFilesTypeNames[] = {{"SNAP", 0}, {"NAV", 1}, {nullptr, 0}};

NvStatus SetFilesType(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    uint32_t kind = 0;
    if (NvLookupGet(kFilesTypeNames, value->value.text, nullptr, &kind, nullptr) < 0) return ENvOk;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Ctx(owner)->pending.filesType = kind;
    return ENvOk;
}

// TIME-SCALE acts at once; the pending copy follows so that a commit keeps it.
NvStatus SetTimeScale(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    if (c->working.filesTimeScale == value->value.u16) return ENvOk;
    c->working.filesTimeScale = value->value.u16;
    c->pending.filesTimeScale = value->value.u16;
    c->configChanged = 1;
    return ENvOk;
}

// ---- CONFIG/AIDING -----------------------------------------------------------------------
const SNvLookupEntry kEphemerisTypeNames[] = {{"BROADCAST", 1}, {"LONG-TERM", 2}, {nullptr, 0}};

NvStatus GetEphemerisType(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                          uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    uint32_t type;
    {
        std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
        type = Ctx(owner)->working.ephemerisType;
    }
    const char* name = nullptr;
    out->type = ENvVariantText;
    out->value.text = NvLookupGetName(kEphemerisTypeNames, type, &name) == ENvOk ? name : "Invalid";
    return ENvOk;
}

NvStatus SetEphemerisType(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                          uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    uint32_t type = 0;
    const NvStatus st =
        NvLookupGet(kEphemerisTypeNames, value->value.text, nullptr, &type, nullptr);
    if (st < 0) return ENvDataNotFound;
    SNvEngineContext* c = Ctx(owner);
    std::lock_guard<std::mutex> guard(c->settingsLock);
    if (c->pending.ephemerisType != type) {
        c->pending.ephemerisType = type;
        c->configChanged = 1;
    }
    return ENvOk;
}

using AdmPeriodSet = NvStatus (*)(SNvAdmRecord*, uint32_t, int32_t);
using AdmPeriodGet = NvStatus (*)(SNvAdmRecord*, uint32_t, int32_t*);
const AdmPeriodSet kAdmPeriodSetters[] = {NvAdmSetExpirationPeriod, NvAdmSetUpdatePeriod,
                                          NvAdmSetPendingExpPeriod, NvAdmSetRefreshPeriod};
const AdmPeriodGet kAdmPeriodGetters[] = {NvAdmGetExpirationPeriod, NvAdmGetUpdatePeriod,
                                          NvAdmGetPendingExpPeriod, NvAdmGetRefreshPeriod};

// parameter1: the kind mask; parameter2: which period (0..3).
NvStatus GetAdmPeriod(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t mask,
                      uint32_t which) {
    if (owner == nullptr || out == nullptr || which >= 4) return ENvNullPointer;
    int32_t seconds = 0;
    const NvStatus st = kAdmPeriodGetters[which](Ctx(owner)->admRecord, mask, &seconds);
    out->type = ENvVariantU32;
    out->value.u32 = static_cast<uint32_t>(seconds);
    return st;
}

NvStatus SetAdmPeriod(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t mask, uint32_t which) {
    if (owner == nullptr || value == nullptr || which >= 4) return ENvNullPointer;
    return kAdmPeriodSetters[which](Ctx(owner)->admRecord, mask,
                                    static_cast<int32_t>(value->value.u32));
}

// ---- CONFIG/AUTOMATIC/DEBUG ----------------------------------------------------------------
NvStatus GetAutomaticDebug(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                           uint32_t bit, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantBool;
    out->value.b = (Ctx(owner)->automaticDebug & bit) != 0;
    return ENvOk;
}

NvStatus SetAutomaticDebug(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                           uint32_t bit, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    const bool was = (c->automaticDebug & bit) != 0;
    if (value->value.b != 0) {
        if (!was) NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmAutomaticDebugSet", "aOW,%08X", bit);
        c->automaticDebug |= bit;
    } else {
        if (was) NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmAutomaticDebugSet", "aOV,%08X", bit);
        c->automaticDebug &= ~bit;
    }
    return ENvOk;
}

// ---- CONFIG/OUTPUT-SCHEDULER ------------------------------------------------------------------
NvStatus GetOutputCycle(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                        uint32_t schedule, uint32_t type) {
    if (owner == nullptr || out == nullptr || schedule > 2) return ENvGeneralFailure;
    const uint16_t period = Ctx(owner)->outputSchedules[schedule].period;
    // RAW-DATA is an 8-bit setting read back as 16 bits.
    out->type = ENvVariantU16;
    out->value.u16 = type == ENvVariantU8 ? static_cast<uint8_t>(period) : period;
    return ENvOk;
}

NvStatus SetOutputCycle(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                        uint32_t schedule, uint32_t type) {
    if (owner == nullptr || value == nullptr || schedule > 2) return ENvGeneralFailure;
    SNvOutputSchedule& e = Ctx(owner)->outputSchedules[schedule];
    e.period = type == ENvVariantU8 ? value->value.u8 : value->value.u16;
    e.dueIndex = static_cast<uint8_t>(schedule);
    return ENvOk;
}

constexpr uint8_t kDefaultSatellitesInfoDepth = 6;
constexpr uint8_t kMaxSatellitesInfoDepth = 10;

NvStatus SetSatellitesInfoDepth(void* owner, const char*, const SNvVariant* value,
                                const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    const uint8_t v = value->value.u8;
    Ctx(owner)->satellitesInfoDepth =
        v >= 1 && v <= kMaxSatellitesInfoDepth ? v : kDefaultSatellitesInfoDepth;
    return ENvOk;
}

// ---- CONFIG/SP-THRESHOLDS: exact compares, -3 without a value --------------------------------
NvStatus GetThreshold(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                      uint32_t offset, uint32_t type) {
    if (owner == nullptr || out == nullptr) return ENvGeneralFailure;
    Load(reinterpret_cast<uint8_t*>(&Ctx(owner)->spThresholds) + offset, type, out);
    return ENvOk;
}

NvStatus SetThreshold(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t offset, uint32_t type) {
    if (owner == nullptr || value == nullptr) return ENvGeneralFailure;
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->spThresholds) + offset, type, value, true);
    return ENvOk;
}

// ---- AIDING --------------------------------------------------------------------------------
NvStatus GetAidingTime(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t mask,
                       uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantTime;
    out->value.time = SNvGpsTime{};
    return NvAdmGetTime(Ctx(owner)->admRecord, mask, &out->value.time);
}

NvStatus GetAidingCount(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                        uint32_t mask, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    void* data = nullptr;
    const NvStatus st = NvAdmGetActiveData(Ctx(owner)->admRecord, mask, &data);
    out->type = ENvVariantU8;
    out->value.u8 = st >= 0 && data != nullptr ? *static_cast<const uint8_t*>(data) : 0;
    return st;
}

constexpr uint32_t kStateAidingRefresh = 0x1;

NvStatus SetAidingRefresh(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                          uint32_t mask, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    if (value->value.b == 0) return ENvOk;
    SNvEngineContext* c = Ctx(owner);
    SNvGpsTime now{};
    if (NvOsTimeNow(&now) < 0) return ENvOk;
    if (NvAdmResetUpdateTime(c->admRecord, mask, &now) >= 0) {
        c->engineState.fetch_or(kStateAidingRefresh);
        if (NvEvent e = c->modeSwitchEvent.load()) NvEventSet(e);
        // Maintenance refreshes and requests the kind, in standby too.
        NvFmWakeMaintenance(c);
    }
    return ENvOk;
}

NvStatus SetTimeRefresh(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                        uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    if (value->value.b != 0) NvFmRequestTime(Ctx(owner));
    return ENvOk;
}

// CONFIG/HARDWARE/RF: the RF chip and its serial-bus lines, handed to the front end.
NvStatus GetRfType(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const char* name = nullptr;
    const NvStatus st = NvAgpsHwGetRfType(Ctx(owner)->hw, &name);
    out->type = ENvVariantText;
    out->value.text = st >= 0 && name != nullptr ? name : "Unknown";
    return ENvOk;
}

NvStatus SetRfType(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    return NvAgpsHwSetRfType(Ctx(owner)->hw, value->value.text);
}

using RfLineSetter = NvStatus (*)(SNvAgpsHwContext*, const char*);
const RfLineSetter kRfLineSetters[] = {NvAgpsHwSetCsLine, NvAgpsHwSetClkLine, NvAgpsHwSetDataLine,
                                       NvAgpsHwSetResetLine};

NvStatus SetRfLine(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                   uint32_t line, uint32_t) {
    if (owner == nullptr || value == nullptr || line >= 4) return ENvNullPointer;
    return kRfLineSetters[line](Ctx(owner)->hw, value->value.text);
}

const char* const kRfTypeNames[] = {"NVA1400", "ZELPA", "", nullptr};

#define END_OF_TABLE \
    { 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr }
#define NODE(name, table) \
    { 0, name, ENvVariantNode, nullptr, nullptr, table, 0, 0, nullptr, nullptr, nullptr }
#define LEAF(access, name, type, getter, setter, p1, p2) \
    { access, name, type, getter, setter, nullptr, p1, p2, nullptr, nullptr, nullptr }
#define NO_HANDLERS(name, type) LEAF(0, name, type, nullptr, nullptr, 0, 0)
#define DIRECT(name, type, field, flags)                                                       \
    {                                                                                          \
        ENvPropertyReadWrite, name, type, GetDirect, SetDirect, nullptr, CONTEXT_FIELD(field), \
            static_cast<uint32_t>(type) | (flags), nullptr, nullptr, nullptr                   \
    }
#define DIRECT_RANGE(name, type, field, low, high)                                          \
    {                                                                                       \
        ENvPropertyReadWrite | ENvPropertyRange, name, type, GetDirect, SetDirect, nullptr, \
            CONTEXT_FIELD(field), static_cast<uint32_t>(type), low, high, nullptr           \
    }
#define DIRECT_BOOL(name, field, flags)                                                           \
    {                                                                                             \
        ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetDirect, SetDirect, \
            nullptr, CONTEXT_FIELD(field), static_cast<uint32_t>(ENvVariantBool) | (flags),       \
            nullptr, nullptr, kBoolNames                                                          \
    }
#define COMMITTED(name, type, field)                                         \
    {                                                                        \
        ENvPropertyReadWrite, name, type, GetWorking, SetCommitted, nullptr, \
            SETTINGS_FIELD(field), type, nullptr, nullptr, nullptr           \
    }
#define COMMITTED_EXACT(name, type, field)                                                         \
    {                                                                                              \
        ENvPropertyReadWrite, name, type, GetWorking, SetCommitted, nullptr,                       \
            SETTINGS_FIELD(field), static_cast<uint32_t>(type) | kExact, nullptr, nullptr, nullptr \
    }
#define COMMITTED_TRUTH(name, field)                                                             \
    {                                                                                            \
        ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetWorking,          \
            SetCommittedTruth, nullptr, SETTINGS_FIELD(field), ENvVariantBool, nullptr, nullptr, \
            kBoolNames                                                                           \
    }
#define BOTH(name, type, field)                                                                \
    {                                                                                          \
        ENvPropertyReadWrite, name, type, GetWorking, SetBoth, nullptr, SETTINGS_FIELD(field), \
            type, nullptr, nullptr, nullptr                                                    \
    }
#define PENDING_ONLY(name, type, field)                                        \
    {                                                                          \
        ENvPropertyReadWrite, name, type, GetPending, SetPendingOnly, nullptr, \
            SETTINGS_FIELD(field), type, nullptr, nullptr, nullptr             \
    }
#define IGNORED(access, name, type) LEAF(access, name, type, GetIgnored, SetIgnored, 0, 0)
#define FILTER(name, bit)                                                                 \
    {                                                                                     \
        ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetLogFilter, \
            SetLogFilter, nullptr, bit, 0, nullptr, nullptr, kBoolNames                   \
    }
#define FLAG(name, bit)                                                                 \
    {                                                                                   \
        ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetLogFlag, \
            SetLogFlag, nullptr, bit, 0, nullptr, nullptr, kBoolNames                   \
    }
#define REPORTER(name)                                                                  \
    {                                                                                   \
        ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetIgnored, \
            SetReporter, nullptr, 0, 0, nullptr, nullptr, kBoolNames                    \
    }
#define PRIORITY_FIELD(name, field)                                                          \
    {                                                                                        \
        ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, name, ENvVariantU8, \
            GetDirect, SetDirect, nullptr, CONTEXT_FIELD(field), ENvVariantU8, "0", "8",     \
            kPriorityNames                                                                   \
    }
#define THRESHOLD(name, type, field)                                                         \
    {                                                                                        \
        ENvPropertyReadWrite, name, type, GetThreshold, SetThreshold, nullptr,               \
            static_cast<uint32_t>(offsetof(SNvSpThresholds, field)), type, nullptr, nullptr, \
            nullptr                                                                          \
    }
#define AUTO_DEBUG(name, bit)                                                                  \
    {                                                                                          \
        ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetAutomaticDebug, \
            SetAutomaticDebug, nullptr, bit, 0, nullptr, nullptr, kBoolNames                   \
    }

// ---- CONFIG ----------------------------------------------------------------------------------
const SNvProperty kPositionLastValid[] = {
    DIRECT("LATITUDE", ENvVariantDouble, lastValidLatitude, kMarkChanged | kExact | kLocked),
    DIRECT("LONGITUDE", ENvVariantDouble, lastValidLongitude, kMarkChanged | kExact | kLocked),
    DIRECT("ALTITUDE", ENvVariantDouble, lastValidAltitude, kMarkChanged | kExact | kLocked),
    DIRECT("TIMESTAMP", ENvVariantTime, lastValidTime, kLocked),
    END_OF_TABLE,
};

const SNvProperty kInitialPosition[] = {
    LEAF(ENvPropertyReadWrite, "LATITUDE", ENvVariantDouble, GetDirect, SetPositionCoordinate,
         CONTEXT_FIELD(initialLatitude), ENvVariantDouble | kLocked),
    LEAF(ENvPropertyReadWrite, "LONGITUDE", ENvVariantDouble, GetDirect, SetPositionCoordinate,
         CONTEXT_FIELD(initialLongitude), ENvVariantDouble | kLocked),
    LEAF(ENvPropertyReadWrite, "ALTITUDE", ENvVariantDouble, GetDirect, SetPositionCoordinate,
         CONTEXT_FIELD(initialAltitude), ENvVariantDouble | kLocked),
    LEAF(ENvPropertyReadWrite, "TIMESTAMP", ENvVariantTime, GetDirect, SetPositionTime,
         CONTEXT_FIELD(initialPositionTime), ENvVariantTime | kLocked),
    DIRECT("MAX-ERR", ENvVariantU32, initialPositionMaxErr, kMarkChanged),
    LEAF(ENvPropertyReadWrite, "SOURCE", ENvVariantText, GetSource, SetSource, 0, 0),
    DIRECT_BOOL("SAVE", positionSave, kMarkChanged),
    NODE("LAST-VALID", kPositionLastValid),
    END_OF_TABLE,
};

const SNvProperty kInitialGpsTime[] = {
    LEAF(ENvPropertyReadWrite, "WEEK-NUMBER", ENvVariantU16, GetTimePart, SetTimePart, 0, 0),
    LEAF(ENvPropertyReadWrite, "SECOND", ENvVariantU32, GetTimePart, SetTimePart, 1, 0),
    LEAF(ENvPropertyReadWrite, "SECOND-FRAC", ENvVariantU32, GetTimePart, SetTimePart, 2, 0),
    END_OF_TABLE,
};

const SNvProperty kUtcGpsTime[] = {
    LEAF(ENvPropertyReadWrite, "DIFF", ENvVariantI8, GetUtcPart, SetUtcPart, 0, 0),
    LEAF(ENvPropertyReadWrite, "WEEK-NUMBER", ENvVariantU16, GetUtcPart, SetUtcPart, 1, 0),
    END_OF_TABLE,
};

// GPS-TIME comes before DELTA: a saved file restores the time before the delta is checked against
// it.
const SNvProperty kInitialTime[] = {
    NODE("GPS-TIME", kInitialGpsTime),
    NODE("UTC-GPS-TIME", kUtcGpsTime),
    LEAF(ENvPropertyReadWrite, "RTC-DELTA", ENvVariantDouble, GetRtcDelta, SetRtcDelta, 0, 0),
    LEAF(ENvPropertyReadWrite, "DELTA", ENvVariantDouble, GetTimeDelta, SetTimeDelta, 0, 0),
    DIRECT_BOOL("SAVE", timeSave, kMarkChanged),
    END_OF_TABLE,
};

const SNvProperty kNavDop[] = {
    DIRECT("MAX-SAT", ENvVariantU16, dopMaxSat, kMarkChanged),
    DIRECT("GDOP-LIMIT", ENvVariantFloat, gdopLimit, kMarkChanged),
    DIRECT("HDOP-LIMIT", ENvVariantFloat, hdopLimit, kMarkChanged),
    DIRECT("VDOP-LIMIT", ENvVariantFloat, vdopLimit, kMarkChanged),
    DIRECT("HDOP-LIMIT-3-SATS", ENvVariantFloat, hdopLimit3Sats, kMarkChanged),
    DIRECT("HDOP-LIMIT-4-SATS", ENvVariantFloat, hdopLimit4Sats, kMarkChanged),
    END_OF_TABLE,
};

const SNvProperty kNav[] = {
    COMMITTED("AVERAGE-COUNT", ENvVariantU16, navAverageCount),
    LEAF(ENvPropertyReadWrite, "STATIC-NAV-PLATFORM-TYPE", ENvVariantText, GetPlatform, SetPlatform,
         0, 0),
    BOTH("STATIC-NAV-ENTRY-SPEED", ENvVariantU16, entrySpeed),
    BOTH("STATIC-NAV-EXIT-SPEED", ENvVariantU16, exitSpeed),
    BOTH("STATIC-NAV-RANGE", ENvVariantU32, staticNavRange),
    LEAF(ENvPropertyReadWrite, "INITIAL-ALT", ENvVariantI16, GetInitialAlt, SetInitialAlt, 0, 0),
    COMMITTED("POS-DELAY-MS", ENvVariantU16, posDelayMs),
    NODE("DOP", kNavDop),
    END_OF_TABLE,
};

const SNvProperty kCalibration[] = {
    LEAF(ENvPropertyReadWrite, "INITIAL-DRIFT", ENvVariantFloat, GetInitialDrift, SetInitialDrift,
         0, 0),
    DIRECT("TIME", ENvVariantTime, calibrationTime, 0),
    END_OF_TABLE,
};

const SNvProperty kCalibrationParams[] = {
    DIRECT("AGEING-ERR", ENvVariantFloat, ageingErr, kMarkChanged),
    DIRECT("PRODUCTION-ERR", ENvVariantFloat, productionErr, kMarkChanged),
    DIRECT("TEMPERATURE-ERR", ENvVariantFloat, temperatureErr, kMarkChanged),
    DIRECT("EXPIRATION-PERIOD", ENvVariantU32, calibrationExpiration, kMarkChanged),
    END_OF_TABLE,
};

const SNvProperty kTcxo[] = {
    NODE("CALIBRATION", kCalibration),
    NODE("CALIBRATION-PARAMS", kCalibrationParams),
    END_OF_TABLE,
};

#define RF_LINE(name, line)                                                                        \
    {                                                                                              \
        ENvPropertyWriteOnly, name, ENvVariantText, nullptr, SetRfLine, nullptr, line, 0, nullptr, \
            nullptr, nullptr                                                                       \
    }

const SNvProperty kConfigRf[] = {
    {ENvPropertyReadWrite | ENvPropertyValueNames, "TYPE", ENvVariantText, GetRfType, SetRfType,
     nullptr, 0, 0, nullptr, nullptr, kRfTypeNames},
    RF_LINE("CS", 0),
    RF_LINE("CLK", 1),
    RF_LINE("DATA", 2),
    RF_LINE("RESET", 3),
    END_OF_TABLE,
};

#undef RF_LINE

const SNvProperty kConfigHardware[] = {
    {0, "ZELPA-SUPPORT", ENvVariantBool, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
     kBoolNames},
    NODE("RF", kConfigRf),
    COMMITTED("RTC-PPM", ENvVariantU16, rtcPpm),
    COMMITTED("RTC-RESOLUTION", ENvVariantU16, rtcResolution),
    NODE("TCXO", kTcxo),
    DIRECT_BOOL("USE-COPROCESSOR", useCoprocessor, kMarkChanged),
    NO_HANDLERS("SUBCORE-BIN-PATH", ENvVariantText),
    END_OF_TABLE,
};

// ---- CONFIG/TRACKING ---------------------------------------------------------------------------
const SNvProperty kDriftUpdate[] = {
    DIRECT("MIN-SATS-IN-USE", ENvVariantU32, driftMinSatsInUse, 0),
    {ENvPropertyReadWrite | ENvPropertyRange, "MAX-SNAPS", ENvVariantU32, GetDirect,
     SetDriftMaxSnaps, nullptr, CONTEXT_FIELD(driftMaxSnaps), ENvVariantU32, "1", "255", nullptr},
    DIRECT("MIN-DIFF-FOR-HS-PPM", ENvVariantFloat, driftMinDiffForHsPpm, kExact),
    LEAF(ENvPropertyReadWrite, "MIN-DIFF-TO-SAVE-HZ", ENvVariantU32, GetDriftSaveHz, SetDriftSaveHz,
         0, 0),
    END_OF_TABLE,
};

const SNvProperty kFirstCoherent[] = {
    COMMITTED("MIN-SAT-COUNT", ENvVariantU16, firstCoherentMinSatCount),
    COMMITTED("MIN-SAT-FACTOR", ENvVariantFloat, firstCoherentMinSatFactor),
    END_OF_TABLE,
};

const SNvProperty kFirstNoneCoherent[] = {
    COMMITTED("MIN-SAT-COUNT", ENvVariantU16, firstNoneCoherentMinSatCount),
    COMMITTED("MIN-SAT-FACTOR", ENvVariantFloat, firstNoneCoherentMinSatFactor),
    END_OF_TABLE,
};

const SNvProperty kDeadReckoning[] = {
    {ENvPropertyReadWrite, "NUMBER-OF-POINTS", ENvVariantU8, GetWorking, SetDeadReckoningPoints,
     nullptr, SETTINGS_FIELD(deadReckoningPoints), ENvVariantU8, nullptr, nullptr, nullptr},
    COMMITTED("MAX-POINTS-VALUE", ENvVariantU8, deadReckoningMaxPoints),
    END_OF_TABLE,
};

#define WINDOW_LENGTH(index) \
    LEAF(ENvPropertyReadWrite, "LENGTH", ENvVariantU16, GetWindowLength, SetWindowLength, index, 0)

const SNvProperty kActivateWindow1[] = {
    WINDOW_LENGTH(0), COMMITTED("WEIGHT", ENvVariantU16, outputWindowWeight[0]), END_OF_TABLE};
const SNvProperty kActivateWindow2[] = {
    WINDOW_LENGTH(1), COMMITTED("WEIGHT", ENvVariantU16, outputWindowWeight[1]), END_OF_TABLE};
const SNvProperty kDeactivateWindow1[] = {
    WINDOW_LENGTH(2), COMMITTED("WEIGHT", ENvVariantU16, outputWindowWeight[2]), END_OF_TABLE};
const SNvProperty kDeactivateWindow2[] = {
    WINDOW_LENGTH(3), COMMITTED("WEIGHT", ENvVariantU16, outputWindowWeight[3]), END_OF_TABLE};
const SNvProperty kDeactivateWindow3[] = {
    WINDOW_LENGTH(4), COMMITTED("SINGLE-WEIGHT", ENvVariantU16, outputWindowWeight[4]),
    COMMITTED("COUNT", ENvVariantU16, outputWindowCount), END_OF_TABLE};

#undef WINDOW_LENGTH

const SNvProperty kOutputActivate[] = {NODE("WINDOW1", kActivateWindow1),
                                       NODE("WINDOW2", kActivateWindow2), END_OF_TABLE};
const SNvProperty kOutputDeactivate[] = {NODE("WINDOW1", kDeactivateWindow1),
                                         NODE("WINDOW2", kDeactivateWindow2),
                                         NODE("WINDOW3", kDeactivateWindow3), END_OF_TABLE};
const SNvProperty kFilterOutput[] = {NODE("ACTIVATE", kOutputActivate),
                                     NODE("DEACTIVATE", kOutputDeactivate), END_OF_TABLE};

const SNvProperty kSensitivityHigh[] = {
    DIRECT("MAX-BAD-SNAPS", ENvVariantU32, sensitivityHigh[0], 0),
    DIRECT("MIN-SATS-IN-USE", ENvVariantU32, sensitivityHigh[1], 0),
    DIRECT("MIN-AVR-SNR", ENvVariantU32, sensitivityHigh[2], 0),
    DIRECT("MIN-SATS-WITH-TLM", ENvVariantU32, sensitivityHigh[3], 0),
    END_OF_TABLE,
};

const SNvProperty kSensitivityUltraHigh[] = {
    DIRECT("MIN-GOOD-SNAPS", ENvVariantU32, sensitivityUltraHigh[0], 0),
    DIRECT("MAX-SATS-IN-USE", ENvVariantU32, sensitivityUltraHigh[1], 0),
    DIRECT("MIN-SNR", ENvVariantU32, sensitivityUltraHigh[2], 0),
    END_OF_TABLE,
};

const SNvProperty kSensitivity[] = {NODE("HIGH", kSensitivityHigh),
                                    NODE("ULTRA-HIGH", kSensitivityUltraHigh), END_OF_TABLE};

// The sixteen TO-DROP leaves exist by name only.
const SNvProperty kToDropLeaves[] = {
    IGNORED(ENvPropertyReadWrite, "DROP-RESULTS", ENvVariantU8),
    IGNORED(ENvPropertyReadWrite, "DIV-FACTOR", ENvVariantFloat),
    END_OF_TABLE,
};

const SNvProperty kToDrop[] = {
    NODE("F3SATS", kToDropLeaves), NODE("F4SATS", kToDropLeaves),  NODE("F5SATS", kToDropLeaves),
    NODE("F6SATS", kToDropLeaves), NODE("F7SATS", kToDropLeaves),  NODE("F8SATS", kToDropLeaves),
    NODE("F9SATS", kToDropLeaves), NODE("F10SATS", kToDropLeaves), END_OF_TABLE,
};

const SNvProperty kExit[] = {
    DIRECT("WEIGHT-0SATS", ENvVariantU8, exitWeights[0], 0),
    DIRECT("WEIGHT-1SATS", ENvVariantU8, exitWeights[1], 0),
    DIRECT("WEIGHT-2SATS", ENvVariantU8, exitWeights[2], 0),
    DIRECT("WEIGHT-3SATS", ENvVariantU8, exitWeights[3], 0),
    END_OF_TABLE,
};

const SNvProperty kTrackingFilter[] = {
    NODE("FIRST-COHERENT", kFirstCoherent),
    NODE("FIRST-NONE-COHERENT", kFirstNoneCoherent),
    NODE("DEAD-RECKONING", kDeadReckoning),
    NODE("OUTPUT", kFilterOutput),
    NODE("SENSITIVITY", kSensitivity),
    NODE("TO-DROP", kToDrop),
    NODE("EXIT", kExit),
    END_OF_TABLE,
};

const SNvProperty kTracking[] = {
    COMMITTED("PERIOD", ENvVariantU16, trackingPeriod),
    COMMITTED("SNAP-DURATION", ENvVariantU16, snapDurationMs),
    COMMITTED("LOOK-FOR-NEW-SATS-PERIOD", ENvVariantU32, lookForNewSatsPeriod),
    COMMITTED("MAX-HALFRANGES-FACTOR", ENvVariantU16, maxHalfrangesFactor),
    NODE("DRIFT-UPDATE", kDriftUpdate),
    NODE("FILTER", kTrackingFilter),
    END_OF_TABLE,
};

// ---- CONFIG/HOT-START, COLD-START ------------------------------------------------------------
const SNvProperty kEmpty[] = {END_OF_TABLE};

const SNvProperty kVerifyAiding[] = {
    DIRECT("MIN-SATS", ENvVariantU32, verifyAidingMinSats, 0),
    DIRECT("COUNT", ENvVariantU32, verifyAidingCount, 0),
    DIRECT("PERIOD", ENvVariantU32, verifyAidingPeriod, 0),
    DIRECT("SNR", ENvVariantFloat, verifyAidingSnr, kExact),
    END_OF_TABLE,
};

const SNvProperty kHotStartFilter[] = {NODE("OUTPUT", kEmpty), END_OF_TABLE};

const SNvProperty kHotStart[] = {
    COMMITTED("INTEGRATION-LENGTH", ENvVariantU16, hotStartIntegrationLength),
    COMMITTED("NAV-SOLUTION-MIN-SAT", ENvVariantU8, hotStartNavSolutionMinSat),
    COMMITTED_EXACT("MIN-HDOP", ENvVariantDouble, hotStartMinHdop),
    COMMITTED("SPOT-SEARCH-SAT-LIMIT", ENvVariantU16, hotStartSpotSearchSatLimit),
    NODE("FILTER", kHotStartFilter),
    NODE("VERIFY-AIDING", kVerifyAiding),
    END_OF_TABLE,
};

const SNvProperty kColdStart[] = {
    COMMITTED("MAX-SATELLITES-FOR-SEARCH", ENvVariantU8, maxSatellitesForSearch),
    COMMITTED("MAX-MEASURES-HISTORY", ENvVariantU8, maxMeasuresHistory),
    COMMITTED_TRUTH("AIDED-COLD-START-RETRIES", aidedColdStartRetries),
    DIRECT("ALT-VALIDATION-RADIUS", ENvVariantU32, altValidationRadius, kMarkChanged),
    DIRECT_BOOL("AGPS-FORCE-INI-POS", agpsForceIniPos, 0),
    END_OF_TABLE,
};

// ---- CONFIG/SP-THRESHOLDS, THRESHOLD -----------------------------------------------------------
const SNvProperty kSpNcfix[] = {
    THRESHOLD("HIGH-SNR", ENvVariantFloat, ncfix.highSnr),
    THRESHOLD("LOW-SNR", ENvVariantFloat, ncfix.lowSnr),
    THRESHOLD("SLICE", ENvVariantFloat, ncfix.slice),
    THRESHOLD("N-SLICES", ENvVariantFloat, ncfix.nSlices),
    THRESHOLD("SMEAR-CRIT-BELOW-PEAK", ENvVariantFloat, ncfix.smearBelowPeak),
    THRESHOLD("SMEAR-CRIT-N-SMEAR-POINTS", ENvVariantFloat, ncfix.smearNPoints),
    THRESHOLD("SMEAR-CRIT-ABOVE-NOISE", ENvVariantFloat, ncfix.smearAboveNoise),
    END_OF_TABLE,
};

const SNvProperty kSpTrack[] = {
    THRESHOLD("OVER-FLOW", ENvVariantI32, trackOverFlow),
    THRESHOLD("OVER-FLOW-HYSTERESIS", ENvVariantI32, trackOverFlowHysteresis),
    THRESHOLD("STC-C-MIN-SNR", ENvVariantFloat, trackStcCMinSnr),
    THRESHOLD("STC-NC-SNR", ENvVariantFloat, trackStcNcSnr),
    THRESHOLD("STC-NC-SQUARING", ENvVariantFloat, trackStcNcSquaring),
    THRESHOLD("STC-C-DEPTH", ENvVariantFloat, trackStcCDepth),
    THRESHOLD("STC-NC-DEPTH", ENvVariantFloat, trackStcNcDepth),
    THRESHOLD("N-POINTS", ENvVariantI32, trackNPoints),
    THRESHOLD("N-ITERATIONS", ENvVariantI32, trackNIterations),
    THRESHOLD("SMEAR-C-LOW-SNR", ENvVariantFloat, trackSmearCLowSnr),
    THRESHOLD("SMEAR-C-HIGH-SNR", ENvVariantFloat, trackSmearCHighSnr),
    THRESHOLD("SMEAR-C-FILTER-BW", ENvVariantFloat, trackSmearCFilterBw),
    THRESHOLD("SMEAR-NC-LOW-SNR", ENvVariantFloat, trackSmearNcLowSnr),
    THRESHOLD("SMEAR-NC-HIGH-SNR", ENvVariantFloat, trackSmearNcHighSnr),
    THRESHOLD("SMEAR-NC-FILTER-BW", ENvVariantFloat, trackSmearNcFilterBw),
    END_OF_TABLE,
};

const SNvProperty kSpCfix[] = {
    THRESHOLD("SMEAR-ABOVE-NOISE", ENvVariantFloat, cfixSmearAboveNoise),
    THRESHOLD("SMEAR-BELOW-PEAK", ENvVariantFloat, cfixSmearBelowPeak),
    THRESHOLD("MIN-SNR", ENvVariantFloat, cfixMinSnr),
    THRESHOLD("RELIABLE-LEVEL", ENvVariantFloat, cfixReliableLevel),
    END_OF_TABLE,
};

const SNvProperty kSpAiding[] = {
    THRESHOLD("TRACKING-MIN-SNR", ENvVariantFloat, aidingTrackingMinSnr),
    THRESHOLD("TRACKING-MEAN-SNR", ENvVariantFloat, aidingTrackingMeanSnr),
    THRESHOLD("CHOW-SLICE", ENvVariantFloat, aidingChowSlice),
    THRESHOLD("CHOW-N-SLICES", ENvVariantFloat, aidingChowNSlices),
    THRESHOLD("CHOW-VAR-BIAS", ENvVariantFloat, aidingChowVarBias),
    END_OF_TABLE,
};

const SNvProperty kSpBitMerge[] = {
    THRESHOLD("LOW-QUALITY-BIT", ENvVariantI32, bitMergeLowQualityBit),
    THRESHOLD("QUALITY-BITS-NUMBER", ENvVariantI32, bitMergeQualityBitsNumber),
    END_OF_TABLE,
};

const SNvProperty kSpThresholds[] = {
    NODE("NCFIX", kSpNcfix),   NODE("TRACK", kSpTrack),        NODE("CFIX", kSpCfix),
    NODE("AIDING", kSpAiding), NODE("BIT-MERGE", kSpBitMerge), END_OF_TABLE,
};

const SNvProperty kThresholdEphemeris[] = {COMMITTED("MIN-COUNT", ENvVariantU8, ephemerisMinCount),
                                           END_OF_TABLE};
const SNvProperty kThreshold[] = {NODE("EPHEMERIS", kThresholdEphemeris), END_OF_TABLE};

// ---- CONFIG/AIDING ---------------------------------------------------------------------------
#define ADM_PERIODS(table, mask)                                                                   \
    const SNvProperty table[] = {                                                                  \
        LEAF(ENvPropertyReadWrite, "EXPIRATION-PERIOD", ENvVariantU32, GetAdmPeriod, SetAdmPeriod, \
             mask, 0),                                                                             \
        LEAF(ENvPropertyReadWrite, "UPDATE-PERIOD", ENvVariantU32, GetAdmPeriod, SetAdmPeriod,     \
             mask, 1),                                                                             \
        LEAF(ENvPropertyReadWrite, "PENDING-EXP-PERIOD", ENvVariantU32, GetAdmPeriod,              \
             SetAdmPeriod, mask, 2),                                                               \
        LEAF(ENvPropertyReadWrite, "REFRESH-PERIOD", ENvVariantU32, GetAdmPeriod, SetAdmPeriod,    \
             mask, 3),                                                                             \
        END_OF_TABLE,                                                                              \
    }

ADM_PERIODS(kAdmAlmanac, 1);
ADM_PERIODS(kAdmEphemeris, 2);
ADM_PERIODS(kAdmIonosphere, 4);
ADM_PERIODS(kAdmTlm, 1024);
ADM_PERIODS(kAdmBits, 512);
ADM_PERIODS(kAdmLtEphemeris, 8);

#undef ADM_PERIODS

const SNvProperty kAidingFilter[] = {
    DIRECT("MIN-SNR", ENvVariantU8, aidingFilterMinSnr, 0),
    DIRECT("MIN-SATS", ENvVariantU8, aidingFilterMinSats, 0),
    END_OF_TABLE,
};

const SNvProperty kNcfixInterval[] = {
    DIRECT("SAT3", ENvVariantU32, ncfixInterval[3], 0),
    DIRECT("SAT4", ENvVariantU32, ncfixInterval[4], 0),
    DIRECT("SAT5", ENvVariantU32, ncfixInterval[5], 0),
    DIRECT("SAT6", ENvVariantU32, ncfixInterval[6], 0),
    DIRECT("SAT7", ENvVariantU32, ncfixInterval[7], 0),
    DIRECT("SAT8", ENvVariantU32, ncfixInterval[8], 0),
    DIRECT("SAT9", ENvVariantU32, ncfixInterval[9], 0),
    DIRECT("SAT10", ENvVariantU32, ncfixInterval[10], 0),
    DIRECT("SAT11", ENvVariantU32, ncfixInterval[11], 0),
    DIRECT("SAT12", ENvVariantU32, ncfixInterval[12], 0),
    DIRECT("SAT13", ENvVariantU32, ncfixInterval[13], 0),
    DIRECT("SAT14", ENvVariantU32, ncfixInterval[14], 0),
    END_OF_TABLE,
};

const SNvProperty kConfigAiding[] = {
    LEAF(ENvPropertyReadWrite, "EPHEMERIS-TYPE", ENvVariantText, GetEphemerisType, SetEphemerisType,
         0, 0),
    NODE("ALMANAC", kAdmAlmanac),
    NODE("EPHEMERIS", kAdmEphemeris),
    NODE("IONOSPHERE", kAdmIonosphere),
    NODE("TLM", kAdmTlm),
    NODE("BITS", kAdmBits),
    NODE("LT-EPHEMERIS", kAdmLtEphemeris),
    NODE("FILTER", kAidingFilter),
    NODE("NCFIX-INTERVAL", kNcfixInterval),
    END_OF_TABLE,
};

// ---- CONFIG/AUTOMATIC, DPM, OUTPUT-SCHEDULER ----------------------------------------------------
const SNvProperty kAutomaticDebug[] = {
    AUTO_DEBUG("MEASURE-TIME-COARSE", 0x1),
    AUTO_DEBUG("SAVE-SNAP", 0x4),
    AUTO_DEBUG("SAVE-AIDING", 0x8),
    AUTO_DEBUG("SAVE-RESULT", 0x10),
    AUTO_DEBUG("SAVE-USING-RAM-BUFFER", 0x40),
    AUTO_DEBUG("LIMIT-FILE-SETS", 0x80),
    AUTO_DEBUG("EXECUTE-FOREVER", 0x100),
    AUTO_DEBUG("MEASURE-TIME-FINE", 0x200),
    AUTO_DEBUG("MEASURE-TIME-SUPERFINE", 0x400),
    AUTO_DEBUG("SHOW-PROGRESS", 0x800),
    AUTO_DEBUG("SAVE-DSP-ARG", 0x2000),
    AUTO_DEBUG("DELETE-BEFORE-ZIP-CLOSED", 0x4000),
    AUTO_DEBUG("SAVE-DUMP", 0x8000),
    END_OF_TABLE,
};

const SNvProperty kAutomatic[] = {NODE("DEBUG", kAutomaticDebug), END_OF_TABLE};

#define DPM_CONFIG(table, i)                                                   \
    const SNvProperty table[] = {                                              \
        DIRECT_RANGE("MIN-USAGE", ENvVariantU32, dpm.minUsage[i], "0", "100"), \
        DIRECT_RANGE("MAX-USAGE", ENvVariantU32, dpm.maxUsage[i], "0", "100"), \
        PRIORITY_FIELD("HIGH-PRIORITY-LEVEL", dpm.highPriorityLevel[i]),       \
        END_OF_TABLE,                                                          \
    }
#define DPM_LEVEL(table, i)                                                                     \
    const SNvProperty table[] = {                                                               \
        DIRECT_RANGE("LOW-PRIORITY-SLOT-PERIOD", ENvVariantU32, dpm.lowPrioritySlotPeriod[i],   \
                     "50", "1000"),                                                             \
        DIRECT_RANGE("HIGH-PRIORITY-SLOT-PERIOD", ENvVariantU32, dpm.highPrioritySlotPeriod[i], \
                     "50", "1000"),                                                             \
        END_OF_TABLE,                                                                           \
    }

DPM_CONFIG(kDpmConfig1, 0);
DPM_CONFIG(kDpmConfig2, 1);
DPM_LEVEL(kDpmLowest, 0);
DPM_LEVEL(kDpmVeryLow, 1);
DPM_LEVEL(kDpmLow, 2);
DPM_LEVEL(kDpmBelowNormal, 3);
DPM_LEVEL(kDpmNormal, 4);
DPM_LEVEL(kDpmAboveNormal, 5);
DPM_LEVEL(kDpmHigh, 6);
DPM_LEVEL(kDpmVeryHigh, 7);
DPM_LEVEL(kDpmHighest, 8);

#undef DPM_CONFIG
#undef DPM_LEVEL

const SNvProperty kDpmPriorities[] = {
    NODE("LOWEST", kDpmLowest),   NODE("VERY-LOW", kDpmVeryLow),
    NODE("LOW", kDpmLow),         NODE("BELOW-NORMAL", kDpmBelowNormal),
    NODE("NORMAL", kDpmNormal),   NODE("ABOVE-NORMAL", kDpmAboveNormal),
    NODE("HIGH", kDpmHigh),       NODE("VERY-HIGH", kDpmVeryHigh),
    NODE("HIGHEST", kDpmHighest), END_OF_TABLE,
};

const SNvProperty kDpm[] = {
    DIRECT("LEARNING-PERIOD", ENvVariantU32, dpm.learningPeriod, 0),
    NODE("CONFIG1", kDpmConfig1),
    NODE("CONFIG2", kDpmConfig2),
    NODE("PRIORITIES", kDpmPriorities),
    END_OF_TABLE,
};

const SNvProperty kOutputScheduler[] = {
    {ENvPropertyReadWrite | ENvPropertyRange, "LOCATION-CYCLE", ENvVariantU16, GetOutputCycle,
     SetOutputCycle, nullptr, 0, ENvVariantU16, "1", "65535", nullptr},
    LEAF(ENvPropertyReadWrite, "SATELLITES-INFO-CYCLE", ENvVariantU16, GetOutputCycle,
         SetOutputCycle, 1, ENvVariantU16),
    LEAF(ENvPropertyReadWrite, "RAW-DATA", ENvVariantU8, GetOutputCycle, SetOutputCycle, 2,
         ENvVariantU8),
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "OUTPUT-THREAD-PRIORITY",
     ENvVariantU8, GetPriorityU16, SetOutputThreadPriority, nullptr,
     CONTEXT_FIELD(outputThreadPriority), 0, "0", "8", kPriorityNames},
    {ENvPropertyReadWrite | ENvPropertyRange, "SATELLITES-INFO-DEPTH", ENvVariantU8, GetDirect,
     SetSatellitesInfoDepth, nullptr, CONTEXT_FIELD(satellitesInfoDepth), ENvVariantU8, "1", "255",
     nullptr},
    END_OF_TABLE,
};

// ---- CONFIG/LOG, DEBUG --------------------------------------------------------------------------
const SNvProperty kLogFilter[] = {
    FILTER("UTIL", 0x1),         FILTER("COMM", 0x2),
    FILTER("ADM", 0x4),          FILTER("PLATFORM", 0x8),
    FILTER("DEBUG", 0x10),       FILTER("FM", 0x40),
    FILTER("SNAP", 0x80),        FILTER("AM", 0x100),
    FILTER("SP", 0x200),         FILTER("HW", 0x400),
    FILTER("NAV-REPORT", 0x800), FILTER("APP", 0x1000),
    FILTER("NAV", 0x2000),       END_OF_TABLE,
};

const SNvProperty kLogFlags[] = {
    FLAG("DATE", 0x1),      FLAG("TIME", 0x2),
    FLAG("SYSTEM", 0x4),    FLAG("LEVEL", 0x8),
    FLAG("FUNCTION", 0x10), FLAG("MARKER", 0x20),
    FLAG("THREAD", 0x40),   FLAG("THREAD-NAME", 0x100),
    FLAG("LINE", 0x200),    FLAG("HI-RES-TIME", 0x800),
    END_OF_TABLE,
};

const SNvProperty kLogReporter[] = {
    REPORTER("RETAIL"),     REPORTER("FILE"), REPORTER("SERIAL"), REPORTER("DEBUG-TRACE"),
    REPORTER("FILE-TRACE"), REPORTER("TCP"),  END_OF_TABLE,
};

const SNvProperty kLogXlogReporter[] = {
    {ENvPropertyWriteOnly | ENvPropertyValueNames, "NMEA", ENvVariantBool, nullptr, SetXlogReporter,
     nullptr, 0, 0, nullptr, nullptr, kBoolNames},
    END_OF_TABLE,
};

const SNvProperty kLog[] = {
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "LEVEL", ENvVariantU8,
     GetLogLevel, SetLogLevel, nullptr, 0, 0, "0", "9", kLevelNames},
    NODE("FILTER", kLogFilter),
    NODE("FLAGS", kLogFlags),
    NODE("REPORTER", kLogReporter),
    NODE("XLOG-REPORTER", kLogXlogReporter),
    END_OF_TABLE,
};

const SNvProperty kDebugFiles[] = {
    LEAF(ENvPropertyWriteOnly, "TYPE", ENvVariantText, GetIgnored, SetFilesType, 0, 0),
    LEAF(ENvPropertyReadOnly, "START-INDEX", ENvVariantU16, GetWorking, SetIgnored,
         SETTINGS_FIELD(filesStartIndex), ENvVariantU16),
    COMMITTED("RECYCLE-INDEX", ENvVariantU16, filesRecycleIndex),
    COMMITTED("LAST-INDEX", ENvVariantU16, filesLastIndex),
    COMMITTED_TRUTH("RECYCLE", filesRecycle),
    NO_HANDLERS("OUTPUT-FOLDER", ENvVariantText),
    LEAF(ENvPropertyReadWrite, "TIME-SCALE", ENvVariantU16, GetWorking, SetTimeScale,
         SETTINGS_FIELD(filesTimeScale), ENvVariantU16),
    END_OF_TABLE,
};

const SNvProperty kDebug[] = {
    COMMITTED("SPOOF-BIT", ENvVariantI8, spoofBit),
    {ENvPropertyReadWrite | ENvPropertyValueNames, "SNAP-FROM-FILES", ENvVariantBool, GetWorking,
     SetSnapFromFiles, nullptr, SETTINGS_FIELD(snapFromFiles), ENvVariantBool, nullptr, nullptr,
     kBoolNames},
    PENDING_ONLY("BITS-ENABLE", ENvVariantU32, bitsEnable),
    PENDING_ONLY("AIDING-DISABLE", ENvVariantU32, aidingDisable),
    {ENvPropertyReadWrite | ENvPropertyValueNames, "NETWORK-AVAILABLE", ENvVariantBool, GetPending,
     SetCommittedTruth, nullptr, SETTINGS_FIELD(networkAvailable), ENvVariantBool, nullptr, nullptr,
     kBoolNames},
    NODE("FILES", kDebugFiles),
    END_OF_TABLE,
};

const SNvProperty kConfig[] = {
    DIRECT_BOOL("UPDATE-SYSTEM-TIME", updateSystemTime, 0),
    LEAF(ENvPropertyReadWrite, "MODE", ENvVariantText, GetMode, SetMode, 0, 0),
    DIRECT("MAX-SPEED", ENvVariantU32, maxSpeed, kMarkChanged),
    LEAF(ENvPropertyReadWrite, "ELEVATION-LIMIT", ENvVariantDouble, GetElevation, SetElevation, 0,
         0),
    NO_HANDLERS("ELEVATION-VALIDITY-PERIOD", ENvVariantU32),
    DIRECT("AGPS-ELEVATION-LIMIT-DEG", ENvVariantU8, agpsElevationLimitDeg, 0),
    LEAF(ENvPropertyReadWrite, "SAVE-LAST-POSITION-PERIOD", ENvVariantU16, GetPending, SetCommitted,
         SETTINGS_FIELD(saveLastPositionPeriod), ENvVariantU16),
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "MAIN-THREAD-PRIORITY",
     ENvVariantU8, GetDirect, SetMainThreadPriority, nullptr, CONTEXT_FIELD(mainThreadPriority),
     ENvVariantU8, "0", "8", kPriorityNames},
    {ENvPropertyReadWrite | ENvPropertyRange, "MAIN-THREAD-SLOT-PERIOD", ENvVariantU8,
     GetSlotPeriod, SetSlotPeriod, nullptr, 0, 0, "10", "100", nullptr},
    NODE("INITIAL-POSITION", kInitialPosition),
    NODE("INITIAL-TIME", kInitialTime),
    NODE("NAV", kNav),
    NODE("HARDWARE", kConfigHardware),
    NODE("TRACKING", kTracking),
    NODE("HOT-START", kHotStart),
    NODE("COLD-START", kColdStart),
    NODE("SP-THRESHOLDS", kSpThresholds),
    NODE("THRESHOLD", kThreshold),
    NODE("AIDING", kConfigAiding),
    NODE("AUTOMATIC", kAutomatic),
    NODE("DPM", kDpm),
    NODE("OUTPUT-SCHEDULER", kOutputScheduler),
    NODE("LOG", kLog),
    NODE("DEBUG", kDebug),
    END_OF_TABLE,
};

const SNvProperty kSoftwareVersion[] = {
    {ENvPropertyReadOnly, "VERSION", ENvVariantText, NvPropertyVersionGet, nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "BUILD", ENvVariantText, NvPropertyBuildGet, nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "DATE", ENvVariantText, NvPropertyDateGet, nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    END_OF_TABLE,
};

const SNvProperty kVersion[] = {
    {ENvPropertyReadOnly, "HARDWARE", ENvVariantText, GetBoardName, nullptr, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    NODE("SOFTWARE", kSoftwareVersion),
    END_OF_TABLE,
};

const char* const kIdleModeNames[] = {"NvIdleModePriority", "NvIdleModeStandby", nullptr};

const SNvProperty kSystem[] = {
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "BASE-PRIORITY", ENvVariantU8,
     GetDirect, SetDirect, nullptr, CONTEXT_FIELD(basePriority[0]), ENvVariantU8, "0", "8",
     kPriorityNames},
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "BASE-PRIORITY1",
     ENvVariantU8, GetDirect, SetDirect, nullptr, CONTEXT_FIELD(basePriority[1]), ENvVariantU8, "0",
     "8", kPriorityNames},
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "BASE-PRIORITY2",
     ENvVariantU8, GetDirect, SetDirect, nullptr, CONTEXT_FIELD(basePriority[2]), ENvVariantU8, "0",
     "8", kPriorityNames},
    LEAF(ENvPropertyWriteOnly, "ID-FILE-PATH", ENvVariantText, nullptr, SetIdFilePath, 0, 0),
    {ENvPropertyReadWrite, "DATA-FILES-PATH", ENvVariantText, GetFolderText, SetFolderText, nullptr,
     CONTEXT_FIELD(dataFolder), 0, nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "INFO", ENvVariantText, GetInfo, nullptr, nullptr, 0, 0, nullptr, nullptr,
     nullptr},
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "IDLE-MODE", ENvVariantU32,
     GetDirect, SetDirect, nullptr, CONTEXT_FIELD(systemIdleMode), ENvVariantU32, "0", "1",
     kIdleModeNames},
    NODE("VERSION", kVersion),
    {ENvPropertyReadOnly, "ID", ENvVariantText, GetText, nullptr, nullptr, CONTEXT_FIELD(systemId),
     0, nullptr, nullptr, nullptr},
    END_OF_TABLE,
};

const SNvProperty kLastPosition[] = {
    DIRECT("LATITUDE", ENvVariantDouble, initialLatitude, kMarkChanged | kExact | kLocked),
    DIRECT("LONGITUDE", ENvVariantDouble, initialLongitude, kMarkChanged | kExact | kLocked),
    DIRECT("ALTITUDE", ENvVariantDouble, initialAltitude, kMarkChanged | kExact | kLocked),
    END_OF_TABLE,
};

const SNvProperty kRunTime[] = {
    IGNORED(ENvPropertyWriteOnly, "RF-CONFIG", ENvVariantText),
    LEAF(ENvPropertyReadOnly, "MODE", ENvVariantText, GetMode, nullptr, 0, 0),
    NODE("LAST-POSITION", kLastPosition),
    END_OF_TABLE,
};

#define AIDING_REFRESH(mask) \
    LEAF(ENvPropertyWriteOnly, "REFRESH", ENvVariantBool, nullptr, SetAidingRefresh, mask, 0)

const SNvProperty kAidingAlmanac[] = {
    LEAF(ENvPropertyReadOnly, "TIME", ENvVariantTime, GetAidingTime, nullptr, 1, 0),
    LEAF(ENvPropertyReadOnly, "COUNT", ENvVariantU8, GetAidingCount, nullptr, 1, 0),
    AIDING_REFRESH(1),
    END_OF_TABLE,
};

const SNvProperty kAidingEphemeris[] = {
    LEAF(ENvPropertyReadOnly, "TIME", ENvVariantTime, GetAidingTime, nullptr, 2, 0),
    LEAF(ENvPropertyReadOnly, "COUNT", ENvVariantU8, GetAidingCount, nullptr, 2, 0),
    AIDING_REFRESH(2),
    END_OF_TABLE,
};

const SNvProperty kAidingIonosphere[] = {AIDING_REFRESH(4), END_OF_TABLE};
const SNvProperty kAidingBits[] = {AIDING_REFRESH(512), END_OF_TABLE};
const SNvProperty kAidingLtEphemeris[] = {AIDING_REFRESH(8), END_OF_TABLE};
const SNvProperty kAidingTime[] = {
    LEAF(ENvPropertyWriteOnly, "REFRESH", ENvVariantBool, nullptr, SetTimeRefresh, 0, 0),
    END_OF_TABLE};

#undef AIDING_REFRESH

const SNvProperty kAiding[] = {
    NODE("ALMANAC", kAidingAlmanac),
    NODE("EPHEMERIS", kAidingEphemeris),
    NODE("IONOSPHERE", kAidingIonosphere),
    NODE("BITS", kAidingBits),
    NODE("TIME", kAidingTime),
    NODE("LT-EPHEMERIS", kAidingLtEphemeris),
    END_OF_TABLE,
};

// ---- Configuration files ---------------------------------------------------------------
NvStatus StartNothing(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                      const SNvXmlNode**) {
    return ENvOk;
}

NvStatus SelectNothing(void**, const char*) {
    return ENvOk;
}

const SNvXmlNode kNorvelantChildren[] = {
    {"CONFIG", NvXmlWriteNode, StartNothing, SelectNothing, nullptr, kConfig},
    {"COMM", NvXmlWriteNode, StartNothing, SelectNothing, NvCommMgrXmlNodes, nullptr},
    {"HARDWARE", NvXmlWriteNode, StartNothing, SelectNothing, nullptr, NvAgpsHwPropertyTable},
    {"SYSTEM", NvXmlWriteNode, StartNothing, SelectNothing, nullptr, kSystem},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool StartsWithHardware(const char* path, const char** rest) {
    static constexpr char kPrefix[] = "HARDWARE/";
    if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
    *rest = path + sizeof kPrefix - 1;
    return true;
}

}  // namespace

const SNvProperty NvAgpsPropertyRoot[] = {
    NODE("CONFIG", kConfig),
    NODE("SYSTEM", kSystem),
    NODE("AIDING", kAiding),
    NODE("RUN-TIME", kRunTime),
    NODE("HARDWARE", NvAgpsHwPropertyTable),
    END_OF_TABLE,
};

const SNvXmlNode NvFmXmlNodeTable[] = {
    {"NORVELANT", NvXmlWriteNode, StartNothing, NvFmConfigSubtreeSelect, kNorvelantChildren,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

NvStatus NvFmConfigSubtreeSelect(void** context, const char* element) {
    if (context == nullptr || *context == nullptr || element == nullptr) return ENvOk;
    SNvEngineContext* c = Ctx(*context);
    if (std::strcmp(element, "COMM") == 0) {
        *context = c->commMgr;
    } else if (std::strcmp(element, "HARDWARE") == 0) {
        *context = c->hw;
    }
    return ENvOk;
}

// The tree's one lock, when there is an engine to hold it.
static std::unique_lock<std::recursive_mutex> TreeLock(SNvEngineContext* context) {
    return context != nullptr ? std::unique_lock<std::recursive_mutex>(context->propertyLock)
                              : std::unique_lock<std::recursive_mutex>();
}

NvStatus NvAgpsPropertySet(SNvEngineContext* context, const char* path, const SNvVariant* value) {
    const auto tree = TreeLock(context);
    const char* rest = nullptr;
    NvStatus st;
    if (path != nullptr && StartsWithHardware(path, &rest)) {
        st = NvPropertySetByPath(NvAgpsHwPropertyTable, rest, value,
                                 context ? context->hw : nullptr);
    } else {
        st = NvPropertySetByPath(NvAgpsPropertyRoot, path, value, context);
    }
    if (st < 0) {
        const char* shown = path != nullptr ? path : "";
        if (st == ENvReadOnlyProperty) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "NvAgpsPropertySet", "aOf,%s", shown);
        }
        const char* text = NvErrorText(st);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvAgpsPropertySet", "aOe,%s,%d,%s", shown, st,
                   text != nullptr ? text : "");
    }
    return st;
}

NvStatus NvAgpsPropertyGet(SNvEngineContext* context, const char* path, SNvVariant* out) {
    const auto tree = TreeLock(context);
    const char* rest = nullptr;
    NvStatus st;
    if (path != nullptr && StartsWithHardware(path, &rest)) {
        st = NVPropertyGet(NvAgpsHwPropertyTable, rest, out, context ? context->hw : nullptr);
    } else {
        st = NVPropertyGet(NvAgpsPropertyRoot, path, out, context);
    }
    if (st < 0) {
        const char* text = NvErrorText(st);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvAgpsPropertyGet", "aOd,%s,%d,%s",
                   path != nullptr ? path : "", st, text != nullptr ? text : "");
    }
    return st;
}

NvStatus NvAgpsPropertySetXml(SNvEngineContext* context, const char* text, uint32_t length) {
    if (context == nullptr || text == nullptr) return ENvInvalidArgument;
    if (length == 0) return ENvDataNotValid;
    void* copy = nullptr;
    NvStatus st = NvMemoryAllocate(&copy, length + 1, "property", "data", __FILE__, __LINE__);
    if (st < 0) return st;
    char* data = static_cast<char*>(copy);
    uint32_t n = 0;
    while (n < length && text[n] != '\0') {
        data[n] = text[n];
        ++n;
    }
    data[n] = '\0';
    uint32_t line = 0;
    NvStatus parsed;
    {
        const auto tree = TreeLock(context);
        parsed = NvXmlParseText(data, NvFmXmlNodeTable, context, &line);
    }
    if (parsed < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_FM, "NvAgpsPropertySetXml",
                   "Property XML refused at line %u: %s (%d)", line, NvErrorText(parsed), parsed);
    }
    NvMemoryFree(&copy, __FILE__, __LINE__);
    return parsed;
}

uint32_t NvBuildInfoLine(char* out, uint32_t size, const char* name, const SNvBuildRecord& record) {
    if (out == nullptr || size == 0) return 0;
    auto stamped = [](const char* value, const char* placeholder) {
        return value != nullptr && std::strcmp(value, placeholder) == 0 ? "LOCAL" : value;
    };
    const int n = NvOsSnprintf(out, size, "%s;%s;%s;%s;%s;%s\n", name, record.version,
                               stamped(record.number, kNvBuildNumberPlaceholder),
                               stamped(record.date, kNvBuildDatePlaceholder),
                               stamped(record.time, kNvBuildTimePlaceholder), record.kind);
    // A cut line counts what was kept of it, so that the next one follows it.
    if (n <= 0) return static_cast<uint32_t>(strnlen(out, size));
    return static_cast<uint32_t>(n);
}
