// MANT: saves the files that were asked for and keeps the aiding current
// (requests to the host, refresh, publishing), then sleeps until the next
// kind is due or new data wakes it.
#include "NvAgpsADM.h"
#include "NvCommMgr.h"
#include "NvFm.h"
#include "NvFmAiding.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvLog.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kMaintainedKinds = 0x60F;
constexpr uint32_t kAllSatellites = 0xFFFFFFFFu;
constexpr uint32_t kLongestSleepS = 3600;
constexpr uint32_t kShortestSleepS = 60;
constexpr uint32_t kStandbyPollUs = 1000000;

#define Trace(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, "NvFmMaintenanceThread", __VA_ARGS__)

// Other threads may set bits in mantSaveRequest meanwhile (NvFmDriftRegressionApply sets 0x4), so
// each bit is cleared atomically and the others stay. With 0x5 set, the first and third files are
// written and the second is skipped.
void SaveFiles(SNvEngineContext* c) {
    struct File {
        uint32_t bit;
        const char* name;
        const char* path;
    };
    const File files[] = {
        {0x1, c->lastposName, "CONFIG/INITIAL-POSITION"},
        {0x2, c->timestampName, "CONFIG/INITIAL-TIME"},
        {0x4, "drift", "CONFIG/HARDWARE/TCXO/CALIBRATION"},
    };
    for (const File& f : files) {
        if ((c->mantSaveRequest.load() & f.bit) == 0) continue;
        NvFmPropertySubtreeSave(c, f.name, f.path);
        c->mantSaveRequest.fetch_and(~f.bit);  // a failed write is not retried
    }
}

// Keeps the sleep within 60 to 3600 seconds, so a delay of 0 cannot make the thread spin: 0 gives
// 60, 900 stays 900 and 7200 gives 3600.
uint32_t Clamp(uint32_t seconds) {
    if (seconds >= kLongestSleepS) return kLongestSleepS;
    if (seconds <= kShortestSleepS) return kShortestSleepS;
    return seconds;
}

}  // namespace

NvStatus NvFmMaintenancePass(SNvEngineContext* c, SNvMaintenanceState* m) {
    if (c == nullptr || m == nullptr) return ENvInvalidArgument;
    // Saves run on every pass: a drift file asked for before time aiding is
    // not lost.
    SaveFiles(c);
    // Once a request has gone out, passes stop here until time aiding has arrived. The sleep is
    // only raised to the minimum, not worked out anew.
    if (m->sent == 1 && c->timeAided.load() != 1) {
        m->sleep = m->sleep < kShortestSleepS ? kShortestSleepS : m->sleep;
        return ENvOk;
    }
    SNvAdmRecord* adm = c->admRecord;
    if (adm == nullptr) {
        m->sleep = kLongestSleepS;
        return ENvOk;
    }
    SNvGpsTime now{};
    const bool haveTime = NvTimeNow(&now) == ENvOk;
    // Without time the masks of the previous pass stay in force, since only the block below
    // replaces them, and the calls further down get a zeroed time.
    if (!haveTime) now = SNvGpsTime{};
    uint32_t q = 0, e = 0;
    if (haveTime && NvAdmGetRequested(adm, kMaintainedKinds, &q) == ENvOk &&
        NvAdmCheckPendingExpired(adm, kMaintainedKinds, &now, &e) == ENvOk) {
        m->requested = q;
        m->expired = e;
        uint32_t r = 0;
        NvAdmCheckRequired(adm, kMaintainedKinds, &now, &r, kAllSatellites);
        m->required = r;
        Trace(NVLOG_DEBUG1, "aDA,%x,%x", kMaintainedKinds, r);
    }
    // References, so the narrowing below is kept in the state and is what a pass without time
    // starts from.
    uint32_t& R = m->required;
    uint32_t& Q = m->requested;
    uint32_t& E = m->expired;
    Trace(NVLOG_DEBUG1, "aDz,%x,%x,%x", R, Q, E);
    // Requests that ran out and are no longer required are withdrawn. With R=0x7, Q=0x3 and E=0x1
    // nothing is, and R becomes 0x5 below: bit 0 is asked again, bit 2 for the first time, and bit
    // 1 keeps waiting.
    const uint32_t cancel = E & ~R;
    NvAdmCancelRequest(adm, cancel);
    Trace(NVLOG_DEBUG1, "aDy,%x", cancel);
    E &= R;
    // A kind still waiting for the answer to an unexpired request is not asked again.
    R &= ~(Q & ~E);
    Trace(NVLOG_DEBUG1, "aDx,%x,%x,%x", R, Q, E);
    if (R != 0) {
        Trace(NVLOG_DEBUG1, "aDv,%X", R);
        NvAdmMarkRequested(adm, R, &now);
        SNvCommMessageList list{};
        NvAdmBuildRequest(adm, R, &list);
        if (c->commMgr != nullptr && list.count != 0 &&
            NvCommMgrSend(static_cast<SNvCommManager*>(c->commMgr), &list) == ENvOk) {
            m->sent = 1;
        }
    }
    uint32_t due = 0;
    NvAdmCheckRefreshDue(adm, kMaintainedKinds, &now, &due);
    if (due != 0) {
        Trace(NVLOG_INFO, "ao1,%X", due);
        NvAdmNotifyUpdated(adm, due, &now);
    }
    uint32_t publish = 0;
    NvAdmGetPublishPending(adm, kMaintainedKinds, &publish);
    if (publish != 0) NvFmAidingPublish(c, publish);

    Trace(NVLOG_DEBUG1, "aDw,%X,%X,%X", R, Q, E);
    // With R=0x5, Q=0x3 and E=0x1, asked is 0x5: the pending delay then covers 0x7 and the update
    // delay the remaining 0x608.
    const uint32_t asked = E | (R & ~Q);
    int32_t u = kLongestSleepS, p = kLongestSleepS, f = kLongestSleepS;
    NvAdmNextUpdateDelay(adm, kMaintainedKinds & ~asked & ~Q, &now, &u);
    Trace(NVLOG_DEBUG1, "aDu,%x,%ld", kMaintainedKinds & ~asked & ~Q, static_cast<long>(u));
    if ((Q | asked) != 0) {
        NvAdmNextPendingDelay(adm, Q | asked, &now, &p);
        Trace(NVLOG_DEBUG1, "aDt,%ld", static_cast<long>(p));
    }
    NvAdmNextRefreshDelay(adm, kMaintainedKinds, &now, &f);
    Trace(NVLOG_INFO, "aDs,%d", f);
    uint32_t s = static_cast<uint32_t>(u);
    // A refresh delay of 0 is passed over, whereas a pending delay of 0 counts. With u=900, f=0
    // and p=30 the result is 30, which Clamp raises to 60.
    if (f != 0 && static_cast<uint32_t>(f) <= s) s = static_cast<uint32_t>(f);
    if (static_cast<uint32_t>(p) <= s) s = static_cast<uint32_t>(p);
    m->sleep = Clamp(s);
    return ENvOk;
}

NvStatus NvFmMaintenanceMain(SNvThread* thread) {
    auto* c = static_cast<SNvEngineContext*>(thread->owner);
    if (c == nullptr) return ENvInvalidArgument;
    bool stop = false;
    auto ending = [&] {
        NvThreadIsShutdownRequested(thread, &stop);
        return stop || (c->engineState.load() & ENvEngineTerminated) != 0;
    };
    // Maintenance waits out standby unless a refresh setting asked for it.
    while (!ending() && (c->engineState.load() & (ENvEngineStandby | 0x1u)) == ENvEngineStandby) {
        NvThreadEventWait(thread, kStandbyPollUs);
    }
    SNvMaintenanceState m{0, 0, 0, 0, kLongestSleepS};
    while (!ending()) {
        NvFmMaintenancePass(c, &m);
        // The tracking flows register it while they need it.
        NvFmDpmUnregister(c, thread);
        Trace(NVLOG_DEBUG1, "anY,%ld", static_cast<long>(m.sleep));
        // The one-hour limit matters here: 3600 s is 3600000000 us, which still fits 32 bits,
        // while 4295 s would not. A timeout and a wake both lead to the next pass.
        if (NvThreadEventWait(thread, m.sleep * 1000000u) == ENvOk) Trace(NVLOG_DEBUG1, "anX");
    }
    return ENvOk;
}
