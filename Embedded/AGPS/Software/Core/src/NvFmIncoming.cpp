// Aiding that reaches the engine from outside: storing it, clearing it, and
// waking the threads that apply and keep it.
#include <cstring>
#include <mutex>
#include <new>

#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingEphemeris.h"
#include "NvAidingTlm.h"
#include "NvEphemerisPacker.h"
#include "NvFm.h"
#include "NvFmAiding.h"
#include "NvFmComm.h"
#include "NvFmContext.h"
#include "NvFmNavInfo.h"
#include "NvAgpsProperties.h"
#include "NvCommMessage.h"
#include "NvMemory.h"
#include "NvProperties.h"
#include "NvLog.h"
#include "NvThread.h"
#include "NvTime.h"

namespace {

// The flow-manager thread applies what changed; MANT keeps it current.
void WakeAidingThreads(SNvEngineContext* c) {
    // Before the flow-manager thread exists there is nobody to wake; the marks already raised wait
    // in aidingChanged.
    if (c->threadFm == nullptr) return;
    if (NvThreadEventSignal(c->threadFm) == ENvOk) {
        NvFmWakeMaintenance(c);
    }
}

// One bit per kind. The same values select a record in the ADM, mark a change in aidingChanged and
// choose what NvFmAidingPublish sends, so they have to stay distinct single bits.
constexpr uint32_t kKindAlmanac = 0x1;
constexpr uint32_t kKindEphemeris = 0x2;
constexpr uint32_t kKindIonosphere = 0x4;
constexpr uint32_t kKindLtEphemeris = 0x8;
constexpr uint32_t kKindBits = 0x200;
constexpr uint32_t kKindTlm = 0x400;
// Shares the aidingChanged word with the kinds but is never looked up as an ADM record here, so it
// must not collide with a kind bit.
constexpr uint32_t kPositionChanged = 0x100;

bool Started(const SNvEngineContext* c) {
    return (c->engineState.load() & ENvEngineStarted) != 0;
}

// The cast is unchecked: the caller has to pair the type with the kind. ActiveRecord<void> serves
// as a plain test for presence. The result is nullptr both without an ADM and when the ADM has no
// active data to give.
template <typename T>
T* ActiveRecord(SNvEngineContext* c, uint32_t kind) {
    void* record = nullptr;
    if (c->admRecord == nullptr || NvAdmGetActiveData(c->admRecord, kind, &record) != ENvOk)
        return nullptr;
    return static_cast<T*>(record);
}

// Each apply only drops its mark until the engine has started: start-up
// marks every kind again so that the stored data is applied once.
NvStatus AlmanacApply(SNvEngineContext* c) {
    if (!Started(c)) {
        c->aidingChanged.fetch_and(~kKindAlmanac);
        return ENvOk;
    }
    auto* almanac = ActiveRecord<SNvAlmanacCollection>(c, kKindAlmanac);
    // A missing or empty collection leaves the mark up, so the next pass looks again; only a
    // collection with entries is announced.
    if (almanac == nullptr || almanac->count == 0) return ENvOk;
    c->aidingChanged.fetch_and(~kKindAlmanac);
    // The positive code needs an active ionosphere record beside the almanac. With the almanac
    // alone the host gets the same number negated.
    if (ActiveRecord<void>(c, kKindIonosphere) != nullptr) {
        NvFmSendStatus(c, "Almanac received");
        return NvFmSendNotification(c, 6146);
    }
    return NvFmSendNotification(c, -6146);
}

NvStatus EphemerisApply(SNvEngineContext* c) {
    if (!Started(c)) {
        c->aidingChanged.fetch_and(~kKindEphemeris);
        return ENvOk;
    }
    auto* ephemeris = ActiveRecord<SNvEphemerisCollection>(c, kKindEphemeris);
    // As with the almanac, an empty collection keeps its mark for a later pass.
    if (ephemeris == nullptr || ephemeris->count == 0) return ENvOk;
    c->aidingChanged.fetch_and(~kKindEphemeris);
    NvFmSendStatus(c, "Ephemeris received");
    return NvFmSendNotification(c, 6145);
}

NvStatus TlmApply(SNvEngineContext* c) {
    // The mark goes first, unlike for almanac and ephemeris, so an empty TLM collection is
    // reported once with -6149 and not again on every pass.
    c->aidingChanged.fetch_and(~kKindTlm);
    if (!Started(c)) return ENvOk;
    auto* tlm = ActiveRecord<SNvTlmCollection>(c, kKindTlm);
    if (tlm == nullptr || tlm->count == 0) return NvFmSendNotification(c, -6149);
    NvFmSendStatus(c, "Raw Tlm received");
    return NvFmSendNotification(c, 6148);
}

NvStatus LtEphemerisApply(SNvEngineContext* c) {
    // Dropped before anything can fail, so a failure is notified once and not retried.
    c->aidingChanged.fetch_and(~kKindLtEphemeris);
    if (!Started(c)) return ENvOk;
    SNvGpsTime now{};
    NvTimeNow(&now);
    // The short circuit keeps the ADM call from running without an ADM: ActiveRecord returns
    // nullptr in that case.
    if (ActiveRecord<void>(c, kKindLtEphemeris) == nullptr ||
        NvAdmNotifyUpdated(c->admRecord, kKindLtEphemeris, &now) != ENvOk) {
        return NvFmSendNotification(c, -6150);
    }
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmLtEphemerisApply", "aCm");
    {
        // The pending settings are shared, so the write takes settingsLock; the lock is released
        // before the notification goes out.
        std::lock_guard<std::mutex> guard(c->settingsLock);
        c->pending.useLtEphemeris = 1;
    }
    // NvFmAidingUpdatesApply commits the pending settings after this step, so the switch takes
    // part in the same pass.
    c->configChanged = 1;
    NvFmSendStatus(c, "LT-Ephemeris received");
    return NvFmSendNotification(c, 6149);
}

constexpr uint32_t kCommandPropertyGet = 14;
constexpr uint32_t kCommandPropertySet = 13;
constexpr uint32_t kSubtreeBufferSize = 5120;

// Leaves that steer where the engine writes and reads its files: only the
// host (API and configuration files) may set them, never a peer.
const char* const kHostOnlyPaths[] = {"SYSTEM/DATA-FILES-PATH", "SYSTEM/ID-FILE-PATH"};

// Compares two property paths with ASCII letters folded to upper case and both slash forms taken
// as equal, so system\id-file-path matches SYSTEM/ID-FILE-PATH.
bool SamePathIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
        const char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
        const bool xs = x == '/' || x == '\\', ys = y == '/' || y == '\\';
        // A separator never matches another character, and two separators match whichever form
        // each has.
        if (xs != ys || (!xs && x != y)) return false;
    }
    // Both must end together; otherwise SYSTEM/ID-FILE would match SYSTEM/ID-FILE-PATH as its
    // prefix.
    return *a == '\0' && *b == '\0';
}

// Leading separators are skipped because the listed paths have none: /SYSTEM/ID-FILE-PATH has to
// match as well.
bool HostOnly(const char* path) {
    while (*path == '/' || *path == '\\') ++path;
    for (const char* p : kHostOnlyPaths) {
        if (SamePathIgnoringCase(path, p)) return true;
    }
    return false;
}

constexpr uint8_t kOriginSavedFile = 2;

// Stores an ephemeris collection read back from the engine's saved file: it
// fills only the satellites the engine holds no record of, so that what the
// host gave for this start (or the signal gave since) stands.
NvStatus StoreSavedEphemeris(SNvEngineContext* c, const SNvAidingPayload* payload,
                             const SNvGpsTime* time, uint32_t* changed) {
    // The payload belongs to the caller and is const, so the filtering works on a heap copy that
    // is freed before returning, whether or not the store succeeded.
    void* memory = nullptr;
    NvStatus st = NvMemoryAllocate(&memory, sizeof(SNvEphemerisCollection), "fm", "saved ephemeris",
                                   __FILE__, __LINE__);
    if (st != ENvOk) return st;
    auto* kept = new (memory)
        SNvEphemerisCollection(*static_cast<const SNvEphemerisCollection*>(payload->data));
    // The lock spans both the look at the held slots and the store, so the filtering and the write
    // work on the same state of the ADM.
    NvAdmLock(c->admRecord);
    if (const auto* held = ActiveRecord<SNvEphemerisCollection>(c, kKindEphemeris)) {
        // svId 0 stands for an empty slot. If the engine holds a satellite in slot 4, slot 4 of
        // the copy gets svId 0 and the saved record for it is left out. Without a held collection
        // the copy goes in whole.
        for (uint32_t sv = 0; sv < NV_AIDING_SLOT_COUNT; ++sv)
            if (held->ephemeris[sv].svId != 0) kept->ephemeris[sv].svId = 0;
    }
    const SNvAidingPayload filtered{payload->setMode, payload->origin, kept};
    st = NvAdmSetData(c->admRecord, kKindEphemeris, 0, &filtered, time, changed);
    NvAdmUnlock(c->admRecord);
    NvMemoryFree(&memory, __FILE__, __LINE__);
    return st;
}

// Common body of the data handlers below, which differ only in the kind they pass. A null payload
// is refused here, while a payload whose data is null goes through: NvFmAidingReceived takes it as
// the end of a delivery.
NvStatus Aiding(void* user, uint32_t kind, void* payload) {
    auto* c = static_cast<SNvEngineContext*>(user);
    if (c == nullptr) return ENvInvalidArgument;
    if (payload == nullptr) return ENvInvalidArgument;
    return NvFmAidingReceived(c, kind, static_cast<const SNvAidingPayload*>(payload));
}

// Message keys of the published kinds.
struct PublishKey {
    // A single kind bit, tested against the caller's mask and used for the ADM lookup.
    uint32_t kind;
    uint32_t key;
};
// NvFmAidingPublish walks this table, so its order is the order of the messages, and a kind
// without an entry is never sent.
constexpr PublishKey kPublishKeys[] = {
    {kKindAlmanac, ENvCommKeyAlmanac},
    {kKindEphemeris, ENvCommKeyEphemeris},
    {kKindIonosphere, ENvCommKeyIonosphere},
    {kKindLtEphemeris, ENvCommKeyLtEphemeris},
    {kKindBits, ENvCommKeyBits},
    {kKindTlm, ENvCommKeyTlm},
};

}  // namespace

// Runs one pass over the raised marks and then commits the pending settings. Each kind handled
// overwrites st, so the caller gets the result of the last one, unless the commit fails.
// LT-Ephemeris has to stay ahead of the commit because it changes a pending setting.
NvStatus NvFmAidingUpdatesApply(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    NvStatus st = ENvOk;
    // One snapshot steers the whole pass: a kind first marked after this load keeps its mark and
    // is handled in the next pass.
    const uint32_t changed = c->aidingChanged.load();
    if (changed & kPositionChanged) {
        st = NvFmInitialPositionApply(c);
        c->aidingChanged.fetch_and(~kPositionChanged);
    }
    if (changed & kKindAlmanac) st = AlmanacApply(c);
    // Ionosphere data has no step or notification of its own here; AlmanacApply looks at whether
    // the record is there.
    if (changed & kKindIonosphere) {
        c->aidingChanged.fetch_and(~kKindIonosphere);
        st = ENvOk;
    }
    if (changed & kKindEphemeris) st = EphemerisApply(c);
    // Raw bits only lead to a status text; before the engine has started even that is left out.
    if (changed & kKindBits) {
        c->aidingChanged.fetch_and(~kKindBits);
        st = Started(c) ? NvFmSendStatus(c, "Raw bits received") : ENvOk;
    }
    if (changed & kKindTlm) st = TlmApply(c);
    if (changed & kKindLtEphemeris) st = LtEphemerisApply(c);
    // Not every setter raises configChanged: the pending settings are
    // committed on every pass, as before aiding was applied here.
    const NvStatus committed = NvFmConfigApply(c);
    // A failed commit outranks any result from the aiding steps.
    return committed != ENvOk ? committed : st;
}

NvStatus NvFmAidingPublish(SNvEngineContext* c, uint32_t kindMask) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->admRecord == nullptr) return ENvOk;
    // The publish marks are cleared before the records are read, so a request that arrives during
    // the sending stands for a later call.
    NvAdmClearPublish(c->admRecord, kindMask);
    for (const PublishKey& k : kPublishKeys) {
        if ((kindMask & k.kind) == 0) continue;
        void* record = ActiveRecord<void>(c, k.kind);
        // A kind without an active record is passed over, and send results are not looked at:
        // ENvOk means the pass was made, not that every message went out.
        if (record == nullptr) continue;
        // The origin tells the sources apart: 1 for published records, 0 for host updates,
        // kOriginSavedFile for data read back.
        SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 1, record};
        NvFmSendMessage(c->commMgr, k.key, &payload);
    }
    return ENvOk;
}

// Takes ephemeris from the host in two forms: type 1 is a single record, converted and stored for
// its satellite alone; type 2 is a binary image of a whole collection. Both end in
// NvFmAidingReceived, so marks and wake-ups are the same as for data from a peer.
NvStatus NvFmAidingUpdate(SNvEngineContext* c, const void* data, uint32_t length, uint32_t type) {
    if (c == nullptr || data == nullptr) return ENvInvalidArgument;
    if (type == 1) {
        SNvPackedEphemeris packed{};
        const NvStatus st = NvEphemerisConvertRecord(data, length, &packed);
        // A record that does not convert leaves the store and the marks untouched.
        if (st != ENvOk) return st;
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmAidingUpdate", "aAs,%d",
                   static_cast<int>(packed.svId));
        const SNvAidingPayload payload{NV_AIDING_SET_ONE, 0, &packed};
        return NvFmAidingReceived(c, kKindEphemeris, &payload);
    }
    if (type == 2) {
        void* memory = nullptr;
        NvStatus st = NvMemoryAllocate(&memory, sizeof(SNvEphemerisCollection), "fm",
                                       "host ephemeris", __FILE__, __LINE__);
        if (st != ENvOk) return st;
        auto* collection = new (memory) SNvEphemerisCollection{};
        st = NvAidingEphemerisLoadNvBinaryFromBuf(collection, static_cast<const uint8_t*>(data),
                                                  length);
        // Only a fully loaded collection is handed on; the memory is freed after a failed load
        // too.
        if (st == ENvOk) {
            const SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 0, collection};
            st = NvFmAidingReceived(c, kKindEphemeris, &payload);
        }
        NvMemoryFree(&memory, __FILE__, __LINE__);
        return st;
    }
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_FM, "NvFmAidingUpdate", "aAr,%d", static_cast<int>(type));
    return ENvNotSupported;
}

NvStatus NvFmAidingUpdateComplete(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvFmAidingUpdateComplete", "t2");
    // No data arrives with this call, so just the maintenance thread is woken, and only when the
    // publish mark was taken.
    if (c->admRecord != nullptr && NvAdmMarkPublish(c->admRecord, kKindEphemeris) == ENvOk)
        NvFmWakeMaintenance(c);
    return ENvOk;
}

// Without an ADM there is nothing to clear and that counts as success, whereas NvFmAidingReceived
// answers ENvNotSupported. A failed clear is not reported either; the threads are woken all the
// same.
NvStatus NvFmAidingClear(SNvEngineContext* c, uint32_t kindMask, uint32_t satMask) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->admRecord == nullptr) return ENvOk;
    SNvGpsTime now{};
    NvTimeNow(&now);
    if (NvAdmClear(c->admRecord, kindMask, satMask) == ENvOk) {
        // A clear counts as a change: the next pass sees the emptied kinds. An emptied TLM
        // collection, for example, leads to the -6149 notification.
        c->aidingChanged.fetch_or(kindMask);
        uint32_t refreshed = 0;
        NvAdmRefreshTimes(c->admRecord, kindMask, &now, &refreshed);
        // Every requested kind must have been refreshed: with kindMask 0x3 and refreshed 0x1 the
        // warning appears.
        if ((refreshed & kindMask) != kindMask) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmAidingClear", "aEe");
        }
    }
    WakeAidingThreads(c);
    return ENvOk;
}

// The entry for aiding from the host, peers and the saved file. A payload with data is stored and
// its kind marked for NvFmAidingUpdatesApply; one without data only marks the kinds complete. The
// threads are woken in both cases, even after a failed store.
NvStatus NvFmAidingReceived(SNvEngineContext* c, uint32_t kindMask,
                            const SNvAidingPayload* payload) {
    if (c == nullptr || payload == nullptr) return ENvInvalidArgument;
    if (c->admRecord == nullptr) return ENvNotSupported;
    NvStatus st = ENvOk;
    if (payload->data == nullptr) {
        st = NvAdmMarkComplete(c->admRecord, kindMask);
    } else {
        SNvTimeReferenceMark mark{};
        {
            // The reference is copied out so that timeReferenceLock is not held during the ADM
            // calls below.
            std::lock_guard<std::mutex> guard(c->timeReferenceLock);
            mark = c->lastTimeReference;
        }
        uint32_t changed = 0;
        // The mask has to be exactly the ephemeris bit, and the payload a whole collection from
        // the saved file. Anything else is stored as given and may replace what the engine holds.
        if (kindMask == kKindEphemeris && payload->origin == kOriginSavedFile &&
            payload->setMode == NV_AIDING_SET_WHOLE) {
            st = StoreSavedEphemeris(c, payload, &mark.time, &changed);
        } else {
            st = NvAdmSetData(c->admRecord, kindMask, 0, payload, &mark.time, &changed);
        }
        uint32_t refreshed = 0;
        if (st == ENvOk) {
            NvAdmRefreshTimes(c->admRecord, kindMask, &mark.time, &refreshed);
            // Raised only after the store succeeded, so a woken flow manager finds the new data
            // behind the mark.
            c->aidingChanged.fetch_or(kindMask);
        }
        refreshed = 0;
        NvAdmRefreshTimes(c->admRecord, kindMask, &mark.time, &refreshed);
        // One refreshed kind of the mask is enough to mark the delivery complete; NvFmAidingClear
        // asks for all of them.
        if ((refreshed & kindMask) != 0) {
            NvAdmMarkComplete(c->admRecord, kindMask);
        } else {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_FM, "NvFmAidingReceived", "aEg");
        }
    }
    WakeAidingThreads(c);
    // The store's failure is the caller's to know: the host update reports it.
    return st;
}

// This and the next five handlers share the signature of the message callbacks; the two numbers in
// the middle are not used.
NvStatus NvFmOnEphemerisData(void* c, uint32_t, uint32_t, void* p) {
    return Aiding(c, kKindEphemeris, p);
}
NvStatus NvFmOnAlmanacData(void* c, uint32_t, uint32_t, void* p) {
    return Aiding(c, kKindAlmanac, p);
}
NvStatus NvFmOnIonosphereData(void* c, uint32_t, uint32_t, void* p) {
    return Aiding(c, kKindIonosphere, p);
}
NvStatus NvFmOnBitsData(void* c, uint32_t, uint32_t, void* p) {
    return Aiding(c, kKindBits, p);
}
NvStatus NvFmOnTlmData(void* c, uint32_t, uint32_t, void* p) {
    return Aiding(c, kKindTlm, p);
}
NvStatus NvFmOnLtEphemerisData(void* c, uint32_t, uint32_t, void* p) {
    return Aiding(c, kKindLtEphemeris, p);
}

// The payload is not read. The mark makes the next pass call NvFmInitialPositionApply, and only
// while the position comes from aiding. No thread is woken here, so the mark waits for that pass.
NvStatus NvFmOnPositionData(void* user, uint32_t, uint32_t, void*) {
    auto* c = static_cast<SNvEngineContext*>(user);
    if (c == nullptr) return ENvInvalidArgument;
    if (c->positionSource == ENvPositionAiding) c->aidingChanged.fetch_or(kPositionChanged);
    return ENvOk;
}

// Tries the path as a leaf first. ENvMissingGetMethod is taken to mean a node, whose subtree is
// then serialised as text; any other error goes back to the caller without an answer message.
NvStatus NvFmOnPropGetRequest(void* user, uint32_t, uint32_t, void* payload) {
    auto* c = static_cast<SNvEngineContext*>(user);
    auto* request = static_cast<SNvPropertyData*>(payload);
    if (c == nullptr || request == nullptr || request->path == nullptr) return ENvInvalidArgument;
    SNvVariant value{};
    NvStatus st = NvAgpsPropertyGet(c, request->path, &value);
    if (st == ENvOk) {
        // The answer borrows the request's path and the local value, so neither pointer may be
        // kept beyond this call.
        SNvPropertyData answer{request->path, &value};
        c->pendingCommand = kCommandPropertyGet;
        return NvFmSendMessage(c->commMgr, ENvCommKeyProperty, &answer);
    }
    if (st != ENvMissingGetMethod) return st;
    // A node: the subtree below it, serialised whole or not at all.
    void* memory = nullptr;
    st = NvMemoryAllocate(&memory, kSubtreeBufferSize, "fm", "get properties subtree", __FILE__,
                          __LINE__);
    if (st != ENvOk) return st;
    char* text = static_cast<char*>(memory);
    uint32_t length = 0;
    {
        // propertyLock is held for the serialising only and released before the message is sent.
        std::lock_guard<std::recursive_mutex> tree(c->propertyLock);
        st = NvPropertySerialize(NvAgpsPropertyRoot, request->path, 0, text, kSubtreeBufferSize,
                                 &length, c);
    }
    if (st == ENvOk) {
        SNvVariant subtree{};
        subtree.type = ENvVariantText;
        subtree.value.text = text;
        SNvPropertyData answer{request->path, &subtree};
        NvFmSendMessage(c->commMgr, ENvCommKeyProperty, &answer);
        c->pendingCommand = kCommandPropertyGet;
    }
    NvMemoryFree(&memory, __FILE__, __LINE__);
    return st;
}

// Sets a property for a peer. The host-only test has to stand ahead of NvAgpsPropertySet, since
// this handler is where a peer's request is told apart from the host's own.
NvStatus NvFmOnPropSetRequest(void* user, uint32_t, uint32_t, void* payload) {
    auto* c = static_cast<SNvEngineContext*>(user);
    auto* request = static_cast<SNvPropertyData*>(payload);
    if (c == nullptr || request == nullptr || request->path == nullptr ||
        request->value == nullptr) {
        return ENvInvalidArgument;
    }
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmOnPropSetRequest", "aE7,%s", request->path);
    // Noted before the host-only test, so a refused request also leaves the set command as the
    // pending one.
    c->pendingCommand = kCommandPropertySet;
    if (HostOnly(request->path)) return ENvReadOnlyProperty;
    return NvAgpsPropertySet(c, request->path, request->value);
}

// Takes the payload as zero-terminated text and turns a known keyword into a refresh request:
// "Iono" sets AIDING/IONOSPHERE/REFRESH to true.
NvStatus NvFmOnSmsData(void* user, uint32_t, uint32_t, void* payload) {
    auto* c = static_cast<SNvEngineContext*>(user);
    if (c == nullptr || payload == nullptr) return ENvInvalidArgument;
    static const struct {
        const char* keyword;
        const char* path;
    } kKeywords[] = {
        {"Ephem", "AIDING/EPHEMERIS/REFRESH"},  {"Almanac", "AIDING/ALMANAC/REFRESH"},
        {"Iono", "AIDING/IONOSPHERE/REFRESH"},  {"Bits", "AIDING/BITS/REFRESH"},
        {"LTE", "AIDING/LT-EPHEMERIS/REFRESH"},
    };
    const char* text = static_cast<const char*>(payload);
    for (const auto& k : kKeywords) {
        // The whole text must match, case included. Any other text is ignored and still returns
        // ENvOk.
        if (std::strcmp(text, k.keyword) != 0) continue;
        SNvVariant on{};
        on.type = ENvVariantBool;
        on.value.b = 1;
        return NvAgpsPropertySet(c, k.path, &on);
    }
    return ENvOk;
}
