#include "NvAgpsProperties.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "NvAgpsHw.h"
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
constexpr double kNoChange = 0.00001;  // float and double setters: smaller changes are none
constexpr uint32_t kMarkChanged = 0x100;  // parameter2 flag: a change sets configChanged
constexpr uint32_t kPositionUpdate = 0x100;
constexpr uint32_t kTypeMask = 0xFF;

#define CONTEXT_FIELD(field) static_cast<uint32_t>(offsetof(SNvEngineContext, field))
#define SETTINGS_FIELD(field) static_cast<uint32_t>(offsetof(SNvFmSettings, field))

SNvEngineContext* Ctx(void* owner) { return static_cast<SNvEngineContext*>(owner); }

void Load(const void* field, uint32_t type, SNvVariant* out) {
    out->type = type;
    switch (type) {
        case ENvVariantU32:
        case ENvVariantI32:
        case ENvVariantBool: std::memcpy(&out->value.u32, field, 4); break;
        case ENvVariantU16:
        case ENvVariantI16: std::memcpy(&out->value.u16, field, 2); break;
        case ENvVariantU8:
        case ENvVariantI8: std::memcpy(&out->value.u8, field, 1); break;
        case ENvVariantFloat: std::memcpy(&out->value.f, field, 4); break;
        case ENvVariantDouble: std::memcpy(&out->value.d, field, 8); break;
        case ENvVariantTime: std::memcpy(&out->value.time, field, sizeof(SNvGpsTime)); break;
        default: break;
    }
}

// Stores the value; true when it changed (float and double: by more than kNoChange).
bool Store(void* field, uint32_t type, const SNvVariant* in) {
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
            if (std::fabs(static_cast<double>(in->value.f) - old) <= kNoChange) return false;
            std::memcpy(field, &in->value.f, 4);
            return true;
        }
        case ENvVariantDouble: {
            double old;
            std::memcpy(&old, field, 8);
            if (std::fabs(in->value.d - old) <= kNoChange) return false;
            std::memcpy(field, &in->value.d, 8);
            return true;
        }
        default: break;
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
    Load(reinterpret_cast<uint8_t*>(owner) + offset, kind & kTypeMask, out);
    return ENvOk;
}

NvStatus SetDirect(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                   uint32_t offset, uint32_t kind) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    if (Store(reinterpret_cast<uint8_t*>(owner) + offset, kind & kTypeMask, value) &&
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
    Load(reinterpret_cast<uint8_t*>(&Ctx(owner)->working) + offset, type, out);
    return ENvOk;
}

NvStatus GetPending(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t offset,
                    uint32_t type) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Load(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type, out);
    return ENvOk;
}

NvStatus SetCommitted(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                      uint32_t offset, uint32_t type) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    if (Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type, value)) {
        Ctx(owner)->configChanged = 1;
    }
    return ENvOk;
}

// Pending field only: takes effect at the next commit that something else causes.
NvStatus SetPendingOnly(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                        uint32_t offset, uint32_t type) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, type, value);
    return ENvOk;
}

// Ignored kind.
NvStatus GetIgnored(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    return owner == nullptr || out == nullptr ? ENvNullPointer : ENvOk;
}

// ---- CONFIG general leaves -------------------------------------------------------
NvStatus GetElevation(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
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

NvStatus SetElevation(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                      uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvVariant radians = *value;
    radians.value.d = value->value.d * kDegreesToRadians;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    if (Store(&Ctx(owner)->pending.elevationLimitRad, ENvVariantDouble, &radians)) {
        Ctx(owner)->configChanged = 1;
    }
    return ENvOk;
}

NvStatus SetMainThreadPriority(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                               uint32_t, uint32_t) {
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
    {"CONFIG", ENvPositionConfig}, {"AIDING", ENvPositionAiding}, {"LAST", ENvPositionLast},
    {"AUTONOMOUS", ENvPositionAutonomous}, {"NONE", ENvPositionNone}, {nullptr, 0},
};

NvStatus SetPositionCoordinate(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                               uint32_t offset, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    if (Store(reinterpret_cast<uint8_t*>(owner) + offset, ENvVariantDouble, value) &&
        c->positionSource == ENvPositionConfig) {
        c->aidingChanged.fetch_or(kPositionUpdate);
    }
    return ENvOk;
}

NvStatus GetSource(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const char* name = nullptr;
    out->type = ENvVariantText;
    out->value.text =
        NvLookupGetName(kSourceNames, Ctx(owner)->positionSource, &name) == ENvOk ? name : "Unknown";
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
NvStatus GetTimeDelta(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    out->type = ENvVariantDouble;
    return NvOsTimeDeltaGet(&out->value.d);
}

// The saved offset between the platform clock and GPS time. A saved time
// that lies in the future or more than 182 days back discards it.
NvStatus SetTimeDelta(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                      uint32_t) {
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
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPg,%d", static_cast<int>(ppm));
        return ENvOk;
    }
    NvOsTimeDeltaSet(value->value.d);
    NvOsTimeDeltaSaveSet(value->value.d);
    SNvGpsTime now{};
    NvOsTimeNow(&now);
    int32_t seconds = 0;
    NvTimeDiffWholeSeconds(&now, &c->initialTime, &seconds);
    if (seconds < 0 || seconds / 86400 > 182) {
        NvTimeClear(&c->initialTime);
        NvOsTimeDeltaSet(0.0);
        NvOsTimeDeltaSaveSet(0.0);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPf,%d,%d", seconds,
                   seconds / 86400);
        return ENvOk;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPe,%f", value->value.d);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmTimeDeltaSet", "aPd,%f", resolution);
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

NvStatus SetTimePart(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t part,
                     uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    SNvGpsTime& t = c->initialTime;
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

NvStatus GetPlatform(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const char* name = nullptr;
    uint32_t type;
    {
        std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
        type = Ctx(owner)->working.platformType;
    }
    out->type = ENvVariantText;
    out->value.text = NvLookupGetName(kPlatformNames, type, &name) == ENvOk
                          ? name
                          : "Unknown";
    return ENvOk;
}

NvStatus SetPlatform(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                     uint32_t) {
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

// Entry speed: both copies at once.
NvStatus SetBoth16(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t offset,
                   uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(Ctx(owner)->settingsLock);
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->working) + offset, ENvVariantU16, value);
    Store(reinterpret_cast<uint8_t*>(&Ctx(owner)->pending) + offset, ENvVariantU16, value);
    return ENvOk;
}

NvStatus GetInitialAlt(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantI16;
    out->value.i16 = static_cast<int16_t>(static_cast<int32_t>(Ctx(owner)->lastValidAltitude));
    return ENvOk;
}

NvStatus SetInitialAlt(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                       uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvEngineContext* c = Ctx(owner);
    if (c->lastValidTime.week == 0) c->lastValidAltitude = value->value.i16;
    return ENvOk;
}

// ---- CONFIG/LOG ----------------------------------------------------------------------
const char* const kBoolNames[] = {"TRUE", "FALSE", "ON", "OFF", nullptr};
const char* const kLevelNames[] = {"NVLOG_NONE", "NVLOG_FATAL", "NVLOG_ERROR", "NVLOG_WARNING",
                                   "NVLOG_INFO", "NVLOG_DEBUG1", "NVLOG_DEBUG2", "NVLOG_DEBUG3",
                                   "NVLOG_DEBUG4", "NVLOG_DEBUG5", nullptr};
const char* const kPriorityNames[] = {
    "ENvThreadPriorityLowest", "ENvThreadPriorityVeryLow", "ENvThreadPriorityLow",
    "ENvThreadPriorityBelowNormal", "ENvThreadPriorityNormal", "ENvThreadPriorityAboveNormal",
    "ENvThreadPriorityHigh", "ENvThreadPriorityVeryHigh", "ENvThreadPriorityHighest", nullptr};

NvStatus GetLogLevel(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (out == nullptr) return ENvNullPointer;
    uint8_t level = 0;
    NvStatus st = NvLogGetLevel(&level);
    out->type = ENvVariantU32;
    out->value.u32 = level;
    return st;
}

NvStatus SetLogLevel(void*, const char*, const SNvVariant* value, const SNvProperty*, uint32_t, uint32_t) {
    if (value == nullptr) return ENvNullPointer;
    uint8_t level = 0;
    NvStatus st = NvLogGetLevel(&level);
    if (st < 0 || level == value->value.u8) return st;
    st = NvLogSetLevel(value->value.u8);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogLevelSet", "anU,%s", NvLogGetLevelName());
    return st;
}

NvStatus GetLogFilter(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t bit, uint32_t) {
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
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogFilterSet", "anQ,%08X,%08X", bit, mask | bit);
        return NvLogSetModuleMask(mask | bit);
    }
    if (value->value.b == 0 && (mask & bit) != 0) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, "NvLogFilterSet", "anP,%08X,%08X", bit, mask & ~bit);
        return NvLogSetModuleMask(mask & ~bit);
    }
    return ENvOk;
}

NvStatus GetLogFlag(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t bit, uint32_t) {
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

NvStatus SetXlogReporter(void*, const char* name, const SNvVariant* value, const SNvProperty*, uint32_t,
                         uint32_t) {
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
NvStatus GetText(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t offset, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = reinterpret_cast<const char*>(owner) + offset;
    return ENvOk;
}

NvStatus SetFolderText(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                       uint32_t offset, uint32_t) {
    if (owner == nullptr || value == nullptr || value->value.text == nullptr) return ENvNullPointer;
    char* field = reinterpret_cast<char*>(owner) + offset;
    NvStatus st = NvStringCopy(field, value->value.text, kNvFolderSize - 1);
    field[kNvFolderSize - 1] = '\0';
    if (NvStringLength(value->value.text) < kNvFolderSize - 1) {
        field[NvStringLength(value->value.text)] = '\0';
    }
    return st;
}

NvStatus GetBoardName(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    static thread_local char name[64];
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = name;
    return NvAgpsHwGetBoardName(Ctx(owner)->hw, name);
}

// The version text: one line per module build record and the board name.
NvStatus GetInfo(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    static thread_local char text[1024];
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    char board[64] = "";
    NvStatus st = NvAgpsHwGetBoardName(Ctx(owner)->hw, board);
    static const char* const kLines[] = {"Core", "DSP", "HW", "OS", "Comm"};
    uint32_t used = 0;
    for (const char* line : kLines) {
        used += static_cast<uint32_t>(NvOsSnprintf(text + used, sizeof text - used, "%s;%s;%s;%s;%s;%s\n",
                                                   line, "1.8.3", "3685", "25/01/2010", "12:08:58",
                                                   "RELEASE"));
    }
    used += static_cast<uint32_t>(NvOsSnprintf(text + used, sizeof text - used, "%s;%s;%s;%s;%s;%s\n",
                                               "Driver", "0.0", NvAgpsHwDriverText(1), NvAgpsHwDriverText(2),
                                               NvAgpsHwDriverText(3), NvAgpsHwDriverText(4)));
    NvOsSnprintf(text + used, sizeof text - used, "Chip;%s\n", board);
    out->type = ENvVariantText;
    out->value.text = text;
    return st;
}

NvStatus GetMode(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = (Ctx(owner)->engineState.load() & ENvEngineStandby) != 0 ? "STANDBY" : "AUTOMATIC";
    return ENvOk;
}

#define END_OF_TABLE {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr}
#define NODE(name, table) {0, name, ENvVariantNode, nullptr, nullptr, table, 0, 0, nullptr, nullptr, nullptr}
#define DIRECT(name, type, field, flags)                                                              \
    {ENvPropertyReadWrite, name, type, GetDirect, SetDirect, nullptr, CONTEXT_FIELD(field),          \
     static_cast<uint32_t>(type) | (flags), nullptr, nullptr, nullptr}
#define DIRECT_BOOL(name, field, flags)                                                               \
    {ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetDirect, SetDirect, nullptr, \
     CONTEXT_FIELD(field), static_cast<uint32_t>(ENvVariantBool) | (flags), nullptr, nullptr, kBoolNames}
#define COMMITTED(name, type, field)                                                                \
    {ENvPropertyReadWrite, name, type, GetWorking, SetCommitted, nullptr, SETTINGS_FIELD(field), type, \
     nullptr, nullptr, nullptr}
#define PENDING_ONLY(name, type, field)                                                             \
    {ENvPropertyReadWrite, name, type, GetPending, SetPendingOnly, nullptr, SETTINGS_FIELD(field), type, \
     nullptr, nullptr, nullptr}
#define FILTER(name, bit)                                                                             \
    {ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetLogFilter, SetLogFilter, \
     nullptr, bit, 0, nullptr, nullptr, kBoolNames}
#define FLAG(name, bit)                                                                              \
    {ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetLogFlag, SetLogFlag,   \
     nullptr, bit, 0, nullptr, nullptr, kBoolNames}
#define REPORTER(name)                                                                               \
    {ENvPropertyReadWrite | ENvPropertyValueNames, name, ENvVariantBool, GetIgnored, SetReporter,  \
     nullptr, 0, 0, nullptr, nullptr, kBoolNames}
#define PRIORITY(name, field)                                                                        \
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, name, ENvVariantU8, GetDirect,  \
     SetDirect, nullptr, CONTEXT_FIELD(field), ENvVariantU8, "0", "8", kPriorityNames}

const SNvProperty kPositionLastValid[] = {
    DIRECT("LATITUDE", ENvVariantDouble, lastValidLatitude, kMarkChanged),
    DIRECT("LONGITUDE", ENvVariantDouble, lastValidLongitude, kMarkChanged),
    DIRECT("ALTITUDE", ENvVariantDouble, lastValidAltitude, kMarkChanged),
    DIRECT("TIMESTAMP", ENvVariantTime, lastValidTime, 0),
    END_OF_TABLE,
};

const SNvProperty kInitialPosition[] = {
    {ENvPropertyReadWrite, "LATITUDE", ENvVariantDouble, GetDirect, SetPositionCoordinate, nullptr,
     CONTEXT_FIELD(initialLatitude), ENvVariantDouble, nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "LONGITUDE", ENvVariantDouble, GetDirect, SetPositionCoordinate, nullptr,
     CONTEXT_FIELD(initialLongitude), ENvVariantDouble, nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "ALTITUDE", ENvVariantDouble, GetDirect, SetPositionCoordinate, nullptr,
     CONTEXT_FIELD(initialAltitude), ENvVariantDouble, nullptr, nullptr, nullptr},
    DIRECT("TIMESTAMP", ENvVariantTime, initialPositionTime, 0),
    DIRECT("MAX-ERR", ENvVariantU32, initialPositionMaxErr, kMarkChanged),
    {ENvPropertyReadWrite, "SOURCE", ENvVariantText, GetSource, SetSource, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    DIRECT_BOOL("SAVE", positionSave, kMarkChanged),
    NODE("LAST-VALID", kPositionLastValid),
    END_OF_TABLE,
};

const SNvProperty kInitialGpsTime[] = {
    {ENvPropertyReadWrite, "WEEK-NUMBER", ENvVariantU16, GetTimePart, SetTimePart, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "SECOND", ENvVariantU32, GetTimePart, SetTimePart, nullptr, 1, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadWrite, "SECOND-FRAC", ENvVariantU32, GetTimePart, SetTimePart, nullptr, 2, 0,
     nullptr, nullptr, nullptr},
    END_OF_TABLE,
};

const SNvProperty kInitialTime[] = {
    NODE("GPS-TIME", kInitialGpsTime),
    {ENvPropertyReadWrite, "DELTA", ENvVariantDouble, GetTimeDelta, SetTimeDelta, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    DIRECT_BOOL("SAVE", timeSave, kMarkChanged),
    END_OF_TABLE,
};

const SNvProperty kNav[] = {
    COMMITTED("AVERAGE-COUNT", ENvVariantU16, navAverageCount),
    {ENvPropertyReadWrite, "STATIC-NAV-PLATFORM-TYPE", ENvVariantText, GetPlatform, SetPlatform, nullptr,
     0, 0, nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "STATIC-NAV-ENTRY-SPEED", ENvVariantU16, GetWorking, SetBoth16, nullptr,
     SETTINGS_FIELD(entrySpeed), ENvVariantU16, nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "INITIAL-ALT", ENvVariantI16, GetInitialAlt, SetInitialAlt, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    COMMITTED("POS-DELAY-MS", ENvVariantU16, posDelayMs),
    END_OF_TABLE,
};

const SNvProperty kCalibration[] = {
    COMMITTED("INITIAL-DRIFT", ENvVariantFloat, initialDriftPpm),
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

// CONFIG/HARDWARE/RF: the RF chip and its serial-bus lines, handed to the front end.
NvStatus GetRfType(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    const char* name = nullptr;
    const NvStatus st = NvAgpsHwGetRfType(Ctx(owner)->hw, &name);
    out->type = ENvVariantText;
    out->value.text = st >= 0 && name != nullptr ? name : "Unknown";
    return ENvOk;
}

NvStatus SetRfType(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    return NvAgpsHwSetRfType(Ctx(owner)->hw, value->value.text);
}

using RfLineSetter = NvStatus (*)(SNvAgpsHwContext*, const char*);
const RfLineSetter kRfLineSetters[] = {NvAgpsHwSetCsLine, NvAgpsHwSetClkLine, NvAgpsHwSetDataLine,
                                       NvAgpsHwSetResetLine};

NvStatus SetRfLine(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t line,
                   uint32_t) {
    if (owner == nullptr || value == nullptr || line >= 4) return ENvNullPointer;
    return kRfLineSetters[line](Ctx(owner)->hw, value->value.text);
}

const char* const kRfTypeNames[] = {"NVA1400", "ZELPA", "", nullptr};

#define RF_LINE(name, line) \
    {ENvPropertyWriteOnly, name, ENvVariantText, nullptr, SetRfLine, nullptr, line, 0, nullptr, nullptr, nullptr}

const SNvProperty kConfigRf[] = {
    {ENvPropertyReadWrite | ENvPropertyValueNames, "TYPE", ENvVariantText, GetRfType, SetRfType, nullptr, 0, 0,
     nullptr, nullptr, kRfTypeNames},
    RF_LINE("CS", 0),
    RF_LINE("CLK", 1),
    RF_LINE("DATA", 2),
    RF_LINE("RESET", 3),
    END_OF_TABLE,
};

#undef RF_LINE

const SNvProperty kConfigHardware[] = {
    NODE("RF", kConfigRf),
    COMMITTED("RTC-PPM", ENvVariantU16, rtcPpm),
    COMMITTED("RTC-RESOLUTION", ENvVariantU16, rtcResolution),
    NODE("TCXO", kTcxo),
    DIRECT_BOOL("USE-COPROCESSOR", useCoprocessor, kMarkChanged),
    END_OF_TABLE,
};

const SNvProperty kTracking[] = {
    COMMITTED("PERIOD", ENvVariantU32, trackingPeriod),
    COMMITTED("SNAP-DURATION", ENvVariantU32, snapDurationMs),
    COMMITTED("LOOK-FOR-NEW-SATS-PERIOD", ENvVariantU32, lookForNewSatsPeriod),
    COMMITTED("MAX-HALFRANGES-FACTOR", ENvVariantU32, maxHalfrangesFactor),
    END_OF_TABLE,
};

const SNvProperty kColdStart[] = {
    COMMITTED("MAX-MEASURES-HISTORY", ENvVariantU32, maxMeasuresHistory),
    END_OF_TABLE,
};

const SNvProperty kOutputScheduler[] = {
    PRIORITY("OUTPUT-THREAD-PRIORITY", outputThreadPriority),
    DIRECT("SATELLITES-INFO-DEPTH", ENvVariantU8, satellitesInfoDepth, 0),
    END_OF_TABLE,
};

const SNvProperty kLogFilter[] = {
    FILTER("UTIL", 0x1), FILTER("COMM", 0x2), FILTER("ADM", 0x4), FILTER("PLATFORM", 0x8),
    FILTER("DEBUG", 0x10), FILTER("FM", 0x40), FILTER("SNAP", 0x80), FILTER("AM", 0x100),
    FILTER("SP", 0x200), FILTER("HW", 0x400), FILTER("NAV-REPORT", 0x800), FILTER("APP", 0x1000),
    FILTER("NAV", 0x2000), END_OF_TABLE,
};

const SNvProperty kLogFlags[] = {
    FLAG("DATE", 0x1), FLAG("TIME", 0x2), FLAG("SYSTEM", 0x4), FLAG("LEVEL", 0x8),
    FLAG("FUNCTION", 0x10), FLAG("MARKER", 0x20), FLAG("THREAD", 0x40), FLAG("THREAD-NAME", 0x100),
    FLAG("LINE", 0x200), FLAG("HI-RES-TIME", 0x800), END_OF_TABLE,
};

const SNvProperty kLogReporter[] = {
    REPORTER("RETAIL"), REPORTER("FILE"), REPORTER("SERIAL"), REPORTER("DEBUG-TRACE"),
    REPORTER("FILE-TRACE"), REPORTER("TCP"), END_OF_TABLE,
};

const SNvProperty kLogXlogReporter[] = {
    {ENvPropertyWriteOnly | ENvPropertyValueNames, "NMEA", ENvVariantBool, nullptr, SetXlogReporter,
     nullptr, 0, 0, nullptr, nullptr, kBoolNames},
    END_OF_TABLE,
};

const SNvProperty kLog[] = {
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "LEVEL", ENvVariantU8, GetLogLevel,
     SetLogLevel, nullptr, 0, 0, "0", "9", kLevelNames},
    NODE("FILTER", kLogFilter),
    NODE("FLAGS", kLogFlags),
    NODE("REPORTER", kLogReporter),
    NODE("XLOG-REPORTER", kLogXlogReporter),
    END_OF_TABLE,
};

const SNvProperty kDebug[] = {
    PENDING_ONLY("AIDING-DISABLE", ENvVariantU32, aidingDisable),
    PENDING_ONLY("BITS-ENABLE", ENvVariantU32, bitsEnable),
    COMMITTED("SPOOF-BIT", ENvVariantI8, spoofBit),
    END_OF_TABLE,
};

const SNvProperty kConfig[] = {
    DIRECT_BOOL("UPDATE-SYSTEM-TIME", updateSystemTime, 0),
    {ENvPropertyReadOnly, "MODE", ENvVariantText, GetMode, nullptr, nullptr, 0, 0, nullptr, nullptr,
     nullptr},
    DIRECT("MAX-SPEED", ENvVariantU32, maxSpeed, kMarkChanged),
    {ENvPropertyReadWrite, "ELEVATION-LIMIT", ENvVariantDouble, GetElevation, SetElevation, nullptr, 0,
     0, nullptr, nullptr, nullptr},
    DIRECT("AGPS-ELEVATION-LIMIT-DEG", ENvVariantU8, agpsElevationLimitDeg, 0),
    {ENvPropertyReadWrite, "SAVE-LAST-POSITION-PERIOD", ENvVariantU16, GetPending, SetCommitted,
     nullptr, SETTINGS_FIELD(saveLastPositionPeriod), ENvVariantU16, nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "MAIN-THREAD-PRIORITY",
     ENvVariantU8, GetDirect, SetMainThreadPriority, nullptr, CONTEXT_FIELD(mainThreadPriority),
     ENvVariantU8, "0", "8", kPriorityNames},
    NODE("INITIAL-POSITION", kInitialPosition),
    NODE("INITIAL-TIME", kInitialTime),
    NODE("NAV", kNav),
    NODE("HARDWARE", kConfigHardware),
    NODE("TRACKING", kTracking),
    NODE("COLD-START", kColdStart),
    NODE("OUTPUT-SCHEDULER", kOutputScheduler),
    NODE("LOG", kLog),
    NODE("DEBUG", kDebug),
    END_OF_TABLE,
};

const SNvProperty kSoftwareVersion[] = {
    {ENvPropertyReadOnly, "VERSION", ENvVariantText, NvPropertyVersionGet, nullptr, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "BUILD", ENvVariantText, NvPropertyBuildGet, nullptr, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadOnly, "DATE", ENvVariantText, NvPropertyDateGet, nullptr, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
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
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "BASE-PRIORITY1", ENvVariantU8,
     GetDirect, SetDirect, nullptr, CONTEXT_FIELD(basePriority[1]), ENvVariantU8, "0", "8",
     kPriorityNames},
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "BASE-PRIORITY2", ENvVariantU8,
     GetDirect, SetDirect, nullptr, CONTEXT_FIELD(basePriority[2]), ENvVariantU8, "0", "8",
     kPriorityNames},
    {ENvPropertyReadWrite, "DATA-FILES-PATH", ENvVariantText, GetText, SetFolderText, nullptr,
     CONTEXT_FIELD(dataFolder), 0, nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "INFO", ENvVariantText, GetInfo, nullptr, nullptr, 0, 0, nullptr, nullptr,
     nullptr},
    {ENvPropertyReadWrite | ENvPropertyRange | ENvPropertyValueNames, "IDLE-MODE", ENvVariantU32,
     GetDirect, SetDirect, nullptr, CONTEXT_FIELD(systemIdleMode), ENvVariantU32, "0", "1", kIdleModeNames},
    NODE("VERSION", kVersion),
    {ENvPropertyReadOnly, "ID", ENvVariantText, GetText, nullptr, nullptr, CONTEXT_FIELD(systemId), 0,
     nullptr, nullptr, nullptr},
    END_OF_TABLE,
};

const SNvProperty kRunTime[] = {
    {ENvPropertyReadOnly, "MODE", ENvVariantText, GetMode, nullptr, nullptr, 0, 0, nullptr, nullptr,
     nullptr},
    END_OF_TABLE,
};

const SNvProperty kAiding[] = {END_OF_TABLE};

// ---- Configuration files ---------------------------------------------------------------
NvStatus StartNothing(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                      const SNvXmlNode**) {
    return ENvOk;
}

NvStatus SelectNothing(void**, const char*) { return ENvOk; }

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
    {"NORVELANT", NvXmlWriteNode, StartNothing, NvFmConfigSubtreeSelect, kNorvelantChildren, nullptr},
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

NvStatus NvAgpsPropertySet(SNvEngineContext* context, const char* path, const SNvVariant* value) {
    const char* rest = nullptr;
    NvStatus st;
    if (path != nullptr && StartsWithHardware(path, &rest)) {
        st = NvPropertySetByPath(NvAgpsHwPropertyTable, rest, value, context ? context->hw : nullptr);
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
    const NvStatus parsed = NvXmlParseText(data, NvFmXmlNodeTable, context, &line);
    if (parsed < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_FM, "NvAgpsPropertySetXml",
                   "Property XML refused at line %u: %s (%d)", line, NvErrorText(parsed), parsed);
    }
    NvMemoryFree(&copy, __FILE__, __LINE__);
    return ENvOk;
}
