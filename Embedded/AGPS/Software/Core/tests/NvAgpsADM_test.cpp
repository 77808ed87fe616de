// The aiding data manager: kinds, periods, times and requests on real
// ephemerides of one day (brdc0010.22n), and the failure paths on fakes.
#include "NvAgpsADM.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAdmTestSupport.h"
#include "support/NvLogSinkCapture.h"
#include "RinexNav.h"
#include "support/RinexNavPack.h"

namespace {

using nvtest::At;
using nvtest::Diff;

// A kind's mask bit is 1 << (id - 1): id 1 gives 0x1, id 2 gives 0x2, id 10 gives 0x200.
// Registration and period setup take ids, while most other calls take masks.
constexpr uint32_t kAlmanac = 0x1, kEphemeris = 0x2, kBits = 0x200;

// A manager with the almanac, ephemeris and bits kinds of the engine.
nvtest::AdmPtr NewAdm() {
    nvtest::AdmPtr owner = nvtest::NewAdmRecord();
    SNvAdmRecord* adm = owner.get();
    EXPECT_EQ(NvAdmRegisterKind(adm, 1, "Almanac", sizeof(SNvAlmanacCollection),
                                NvAidingAlmanacGetTime, NvAidingAlmanacSet, NvAidingAlmanacClear,
                                NvAidingAlmanacIsRequired, NvAidingAlmanacIsExpired, nullptr),
              ENvOk);
    // The periods are, in order, expiration, update, pending and refresh, in seconds. Almanac: 364
    // days, 21 days, 5 minutes, 1 hour.
    EXPECT_EQ(NvAdmSetPeriods(adm, 1, 31449600, 1814400, 300, 3600), ENvOk);
    // The regular key comes first, then the one for the first request; the request test relies on
    // this order.
    EXPECT_EQ(NvAdmSetRequestKeys(adm, 1, 0x8002, 0x8019), ENvOk);
    EXPECT_EQ(
        NvAdmRegisterKind(adm, 2, "Ephemeris", sizeof(SNvEphemerisCollection),
                          NvAidingEphemerisGetTime, NvAidingEphemeirsSet, NvAidingEphemeirsClear,
                          NvAidingEphemerisIsRequired, NvAidingEphemerisIsExpired, nullptr),
        ENvOk);
    EXPECT_EQ(NvAdmSetPeriods(adm, 2, 14400, 7200, 300, 600), ENvOk);
    EXPECT_EQ(NvAdmSetRequestKeys(adm, 2, 0x8001, 0x8018), ENvOk);
    // Bits uses one callback for both "required" and "expired", so both questions get the same
    // answer.
    EXPECT_EQ(NvAdmRegisterKind(adm, 10, "Bits", sizeof(SNvBitsRecord), NvAidingBitsGetTime,
                                NvAidingBitsSet, NvAidingBitsClear, NvAidingBitsIsRequired,
                                NvAidingBitsIsRequired, nullptr),
              ENvOk);
    // Refresh period 0 means the kind has no refresh timer, so it must not show up in a
    // refresh-due mask.
    EXPECT_EQ(NvAdmSetPeriods(adm, 10, 604800, 604800, 300, 0), ENvOk);
    EXPECT_EQ(NvAdmSetEnabledKinds(adm, kAlmanac | kEphemeris | kBits), ENvOk);
    return owner;
}

// The broadcast ephemerides of 2022-01-01 whose toe is at most 10:00.
std::unique_ptr<SNvEphemerisCollection> MorningEphemerides() {
    // Slots are indexed by PRN, and svId 0 marks one that is still empty. For each satellite the
    // latest toe up to 10:00 wins; of two records with the same toe, the first read stays.
    RinexNavFile nav;
    EXPECT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav));
    auto c = std::make_unique<SNvEphemerisCollection>();
    for (const RinexNavRecord& r : nav.records) {
        if (r.toe > 554400 || r.prn < 1 || r.prn > 32) continue;
        // The packed toe counts units of 16 s, so it is scaled back before the comparison: 554400
        // s is stored as 34650. Compared unscaled, a stored record would look older than nearly
        // any new one.
        if (c->ephemeris[r.prn].svId == 0 || c->ephemeris[r.prn].toe * 16 < r.toe)
            c->ephemeris[r.prn] = PackBroadcast(r);
    }
    return c;
}

// Saturday is day 6 of the GPS week: 6 * 86400 + 10 * 3600 = 554400.
const SNvGpsTime kStored = At(554400);  // 2022-01-01 10:00 GPS

// Starts each test with one morning of ephemerides stored at kStored and their times derived.
// Almanac and bits are enabled but hold no data. The log capture is declared first, so it is
// destroyed last and outlives the manager.
class AdmOnBroadcast : public ::testing::Test {
protected:
    void SetUp() override {
        log.Install();
        adm = NewAdm();
        eph = MorningEphemerides();
        SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 0, eph.get()};
        uint32_t changed = 7;
        // Checked with >= 0 because NvAdmSetData hands on the status of the kind's own Set
        // callback, which may be positive.
        ASSERT_GE(NvAdmSetData(adm.get(), kEphemeris, 0, &payload, &kStored, &changed), 0);
        uint32_t refreshed = 0;
        // Storing data and deriving its times are separate steps. This call asks the kind for its
        // time and sets update, expiry and refresh times from it, so it must follow the store.
        ASSERT_EQ(NvAdmRefreshTimes(adm.get(), kEphemeris, &kStored, &refreshed), ENvOk);
        ASSERT_EQ(refreshed, kEphemeris);
        ASSERT_EQ(NvAdmGetTime(adm.get(), kEphemeris, &oldest), ENvOk);
    }
    // Ids start at 1 but the array at 0, so id 2 is kinds[1].
    SNvAdmKind& Kind(uint32_t id) { return adm->kinds[id - 1]; }

    NvLogSinkCapture log;
    nvtest::AdmPtr adm;
    std::unique_ptr<SNvEphemerisCollection> eph;
    SNvGpsTime oldest{};
};

TEST_F(AdmOnBroadcast, StoredEphemerisSetsItsTimesFromTheOldestEntry) {
    EXPECT_LT(Diff(oldest, kStored), 0.0) << "the oldest toe lies before the store";
    // Update and expiry count from the oldest entry's time, whereas the refresh timer and dataTime
    // count from the moment passed to NvAdmRefreshTimes.
    EXPECT_EQ(Diff(Kind(2).updateTime, oldest), 7200.0);
    EXPECT_EQ(Diff(Kind(2).expiryTime, oldest), 14400.0);
    EXPECT_EQ(Diff(Kind(2).nextRefresh, kStored), 600.0);
    EXPECT_EQ(Diff(Kind(2).dataTime, kStored), 0.0);

    int32_t delay = 0;
    ASSERT_EQ(NvAdmNextUpdateDelay(adm.get(), kEphemeris, &kStored, &delay), ENvOk);
    EXPECT_EQ(delay, static_cast<int32_t>(Diff(Kind(2).updateTime, kStored)));
    ASSERT_EQ(NvAdmNextRefreshDelay(adm.get(), kEphemeris, &kStored, &delay), ENvOk);
    EXPECT_EQ(delay, 600);
    // The refresh timer ends at kStored + 600 s; these two times lie one second either side of it.
    const SNvGpsTime later = At(554400 + 601);
    const SNvGpsTime before = At(554400 + 599);
    uint32_t due = 0;
    ASSERT_EQ(NvAdmCheckRefreshDue(adm.get(), kEphemeris | kBits, &before, &due), ENvOk);
    EXPECT_EQ(due, 0u);
    ASSERT_EQ(NvAdmCheckRefreshDue(adm.get(), kEphemeris | kBits, &later, &due), ENvOk);
    EXPECT_EQ(due, kEphemeris) << "bits have no refresh period and are never due";
}

TEST_F(AdmOnBroadcast, FirstRequestUsesTheInitialKeyThenTheRegularOne) {
    SNvCommMessageList list{};
    // Building the request is what uses up the initial key: the next build gives the regular one,
    // though nothing was marked as requested in between.
    ASSERT_EQ(NvAdmBuildRequest(adm.get(), kEphemeris, &list), ENvOk);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.messages[0].key, 0x8018);
    EXPECT_EQ(Diff(list.messages[0].time, Kind(2).expiryTime), 0.0);
    EXPECT_EQ(list.messages[0].payload, nullptr);
    // Each kind tracks its first request separately. On pass 0 almanac still has its initial key
    // 0x8019 while ephemeris is already on 0x8001; on pass 1 both use their regular keys. The
    // count is 2, not 3, because each build starts the list afresh.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(NvAdmBuildRequest(adm.get(), kEphemeris | kAlmanac, &list), ENvOk);
        ASSERT_EQ(list.count, 2);
        EXPECT_EQ(list.messages[0].key, i == 0 ? 0x8019 : 0x8002) << "almanac: lowest kind first";
        EXPECT_EQ(list.messages[1].key, 0x8001);
    }
}

TEST_F(AdmOnBroadcast, RequestsPendAndExpireAfterTheirPeriod) {
    ASSERT_EQ(NvAdmMarkRequested(adm.get(), kEphemeris, &kStored), ENvOk);
    uint32_t mask = 0;
    ASSERT_EQ(NvAdmGetRequested(adm.get(), 0xFFFFFFFF, &mask), ENvOk);
    EXPECT_EQ(mask, kEphemeris);
    struct Case {
        uint32_t after;
        uint32_t expired;
        // With a pending period of 300 s the limit itself counts as expired: 299 leaves 1 s, 300
        // leaves none. Past the limit the delay stays 0 instead of going negative. Almanac is in
        // the mask too but was not requested, so it is not reported.
        int32_t delay;
    } cases[] = {{0, 0, 300}, {299, 0, 1}, {300, kEphemeris, 0}, {1000, kEphemeris, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        const SNvGpsTime t = At(554400 + c.after);
        ASSERT_EQ(NvAdmCheckPendingExpired(adm.get(), kEphemeris | kAlmanac, &t, &mask), ENvOk);
        EXPECT_EQ(mask, c.expired);
        int32_t delay = -1;
        ASSERT_EQ(NvAdmNextPendingDelay(adm.get(), kEphemeris, &t, &delay), ENvOk);
        EXPECT_EQ(delay, c.delay);
    }
    // New data clears the request.
    uint32_t refreshed = 0;
    // No data is set here; deriving the times again is enough to drop the pending request.
    ASSERT_EQ(NvAdmRefreshTimes(adm.get(), kEphemeris, &kStored, &refreshed), ENvOk);
    ASSERT_EQ(NvAdmGetRequested(adm.get(), 0xFFFFFFFF, &mask), ENvOk);
    EXPECT_EQ(mask, 0u);
    ASSERT_EQ(NvAdmMarkRequested(adm.get(), kEphemeris, &kStored), ENvOk);
    ASSERT_EQ(NvAdmCancelRequest(adm.get(), kEphemeris), ENvOk);
    ASSERT_EQ(NvAdmGetRequested(adm.get(), 0xFFFFFFFF, &mask), ENvOk);
    EXPECT_EQ(mask, 0u);
    // Week 0 stands for "no time set", here and in the other time fields these tests check.
    EXPECT_EQ(Kind(2).requestTime.week, 0);
}

TEST_F(AdmOnBroadcast, ResetUpdateTimeMakesTheKindDueAtOnce) {
    const SNvGpsTime now = At(554400 + 60);
    ASSERT_EQ(NvAdmResetUpdateTime(adm.get(), kEphemeris, &now), ENvOk);
    // Starting from -1 shows that the call really wrote the 0.
    int32_t delay = -1;
    ASSERT_EQ(NvAdmNextPendingDelay(adm.get(), kEphemeris, &now, &delay), ENvOk);
    EXPECT_EQ(delay, 0);
    ASSERT_EQ(NvAdmNextUpdateDelay(adm.get(), kEphemeris, &now, &delay), ENvOk);
    EXPECT_EQ(delay, 0);
    // Required as the kind's own callback says at that time.
    uint32_t expected = 0, required = 0;
    // The expected answer comes from the callback itself, given the kind's update period of 7200
    // s, so the test does not depend on how old the recorded entries are. The manager turns any
    // nonzero answer into the kind's mask bit.
    NvAidingEphemerisIsRequired(Kind(2).activeData, &now, 7200, 0xFFFFFFFF, &expected);
    ASSERT_EQ(NvAdmCheckRequired(adm.get(), kEphemeris, &now, &required, 0xFFFFFFFF), ENvOk);
    EXPECT_EQ(required, expected != 0 ? kEphemeris : 0u);
    // A day later even an entry with toe 10:00 is 86400 s old, well past both 7200 and 14400, so
    // the result is certain without asking the callback.
    const SNvGpsTime nextDay = At(554400 + 86400);
    ASSERT_EQ(NvAdmCheckRequired(adm.get(), kEphemeris, &nextDay, &required, 0xFFFFFFFF), ENvOk);
    EXPECT_EQ(required, kEphemeris);
    ASSERT_EQ(NvAdmCheckExpired(adm.get(), kEphemeris, &nextDay, &required, 0xFFFFFFFF), ENvOk);
    EXPECT_EQ(required, kEphemeris);
}

TEST_F(AdmOnBroadcast, PeriodsOfOneKindAndOfSeveral) {
    int32_t period = 0;
    // Mask 0x3 names almanac and ephemeris. The getter reports an error yet still writes the
    // output, so callers must check the status before using the value.
    EXPECT_EQ(NvAdmGetExpirationPeriod(adm.get(), 0x3, &period), -1) << "several kinds";
    EXPECT_EQ(period, 14400) << "the last kind's value is delivered";
    EXPECT_EQ(NvAdmGetUpdatePeriod(adm.get(), kEphemeris, &period), ENvOk);
    EXPECT_EQ(period, 7200);
    EXPECT_EQ(NvAdmGetRefreshPeriod(adm.get(), 0x1000, &period), -2) << "no enabled kind";
    // Changing a period moves the matching time at once, counted again from the data's own time
    // and not from the time of the call.
    ASSERT_EQ(NvAdmSetUpdatePeriod(adm.get(), kEphemeris, 3600), ENvOk);
    EXPECT_EQ(Diff(Kind(2).updateTime, oldest), 3600.0);
    ASSERT_EQ(NvAdmSetExpirationPeriod(adm.get(), kEphemeris, 100), ENvOk);
    EXPECT_EQ(Diff(Kind(2).expiryTime, oldest), 100.0);
    // Unlike the getters, this setter accepts several kinds and applies the value to each.
    ASSERT_EQ(NvAdmSetPendingExpPeriod(adm.get(), kEphemeris | kAlmanac, 30), ENvOk);
    EXPECT_EQ(NvAdmGetPendingExpPeriod(adm.get(), kAlmanac, &period), ENvOk);
    EXPECT_EQ(period, 30);
}

// A kind whose refresh timer does not run offers its period; the smallest
// offer wins whatever the order of the kinds in the mask.
TEST_F(AdmOnBroadcast, RefreshDelayTakesTheSmallestOffer) {
    int32_t delay = 0;
    ASSERT_EQ(NvAdmNextRefreshDelay(adm.get(), kAlmanac | kEphemeris, &kStored, &delay), ENvOk);
    EXPECT_EQ(delay, 600) << "ephemeris's timer (600 s) against almanac's period (3600 s)";
    const SNvGpsTime later = At(554400 + 590);
    // 590 s into the 600 s timer, 10 s remain, still less than almanac's 3600. Once almanac's
    // period becomes 5, its offer wins.
    ASSERT_EQ(NvAdmNextRefreshDelay(adm.get(), kAlmanac | kEphemeris, &later, &delay), ENvOk);
    EXPECT_EQ(delay, 10);
    ASSERT_EQ(NvAdmSetRefreshPeriod(adm.get(), kAlmanac, 5), ENvOk);
    ASSERT_EQ(NvAdmNextRefreshDelay(adm.get(), kAlmanac | kEphemeris, &later, &delay), ENvOk);
    EXPECT_EQ(delay, 5);
    ASSERT_EQ(NvAdmSetRefreshTime(adm.get(), kEphemeris, &later), ENvOk);
    ASSERT_EQ(NvAdmNextRefreshDelay(adm.get(), kEphemeris, &later, &delay), ENvOk);
    EXPECT_EQ(delay, 0);
}

TEST_F(AdmOnBroadcast, CompletionAndPublishing) {
    EXPECT_EQ(NvAdmIsComplete(adm.get(), kEphemeris), ENvInvalidData);
    ASSERT_EQ(NvAdmMarkComplete(adm.get(), kEphemeris), ENvOk);
    // Almanac was never marked complete, yet the mask holding both kinds passes.
    EXPECT_EQ(NvAdmIsComplete(adm.get(), kEphemeris | kAlmanac), ENvOk);
    uint32_t pending = 0;
    ASSERT_EQ(NvAdmMarkPublish(adm.get(), kEphemeris | kAlmanac), ENvOk);
    ASSERT_EQ(NvAdmGetPublishPending(adm.get(), kEphemeris, &pending), ENvOk);
    EXPECT_EQ(pending, kEphemeris);
    ASSERT_EQ(NvAdmClearPublish(adm.get(), kEphemeris), ENvOk);
    ASSERT_EQ(NvAdmGetPublishPending(adm.get(), 0xFFFF, &pending), ENvOk);
    EXPECT_EQ(pending, kAlmanac);
    EXPECT_TRUE(log.Traced("aPy,2"));
}

TEST_F(AdmOnBroadcast, ClearEmptiesTheRecord) {
    ASSERT_EQ(NvAdmClear(adm.get(), kEphemeris, 0xFFFFFFFF), ENvOk);
    // Nonzero start values make the week 0 below prove that the time was written. An empty record
    // is no error: the status stays ENvOk, so callers must look at the week.
    SNvGpsTime t{9, 9, 9};
    EXPECT_EQ(NvAdmGetTime(adm.get(), kEphemeris, &t), ENvOk);
    EXPECT_EQ(t.week, 0) << "no entry left";
    EXPECT_TRUE(log.Traced("aPK,00000002"));
}

// ---- Failure paths on fakes -------------------------------------------------------

NvStatus gGetTimeStatus = ENvOk;
// Writes a plausible time even when told to fail, so a test can show that the manager goes by the
// status and not by the output.
NvStatus FakeGetTime(void*, SNvGpsTime* out) {
    *out = At(1000);
    return gGetTimeStatus;
}
// Returns the period it was given as its status, which lets a test see both that the manager
// passed the expiration period and that it returned the status unchanged.
NvStatus FakeSet(void*, uint32_t mode, void*, const SNvGpsTime*, int32_t period,
                 uint32_t* changed) {
    *changed = mode == NV_AIDING_SET_ONE ? 1 : 0;
    return period;
}
int gUpdates = 0;
// Shares its status switch with FakeGetTime, so one assignment makes both callbacks fail.
NvStatus FakeOnUpdate(void*, const SNvGpsTime*) {
    ++gUpdates;
    return gGetTimeStatus;
}

// Two fake kinds: id 3 (mask 0x4, kinds[2]) with a 16-byte record, and id 12 (mask 0x800) with
// record size 0. The globals behind the fakes outlive a test, so SetUp resets them.
class AdmOnFakes : public ::testing::Test {
protected:
    void SetUp() override {
        log.Install();
        gGetTimeStatus = ENvOk;
        gUpdates = 0;
        adm = nvtest::NewAdmRecord();
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), 3, "Fake", 16, FakeGetTime, FakeSet, nullptr,
                                    nullptr, nullptr, FakeOnUpdate),
                  ENvOk);
        ASSERT_EQ(NvAdmSetPeriods(adm.get(), 3, 50, 40, 30, 20), ENvOk);
        ASSERT_EQ(NvAdmRegisterKind(adm.get(), 12, "NoRecord", 0, FakeGetTime, FakeSet, nullptr,
                                    nullptr, nullptr, nullptr),
                  ENvOk);
        ASSERT_EQ(NvAdmSetEnabledKinds(adm.get(), 0x804), ENvOk);
    }
    NvLogSinkCapture log;
    nvtest::AdmPtr adm;
};

// The calls in the table run in order while the array is initialised, so all their traces are
// already logged when the loop starts. Valid ids are 1 to 32, and the id traces carry the rejected
// id and that limit. The last case gets -3 although its changed pointer is null too: the payload
// is checked first.
TEST_F(AdmOnFakes, BadArgumentsAndIds) {
    struct Case {
        const char* name;
        NvStatus status;
        NvStatus expected;
        const char* trace;
    } cases[] = {
        {"register id 0",
         NvAdmRegisterKind(adm.get(), 0, "x", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
         -1, "aQy,0,32"},
        {"register id 33",
         NvAdmRegisterKind(adm.get(), 33, "x", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
         -1, "aQy,33,32"},
        {"periods id 40", NvAdmSetPeriods(adm.get(), 40, 1, 1, 1, 1), -1, "aQx,40,32"},
        {"keys id 0", NvAdmSetRequestKeys(adm.get(), 0, 1, 1), -1, "aQw,0,32"},
        {"no manager", NvAdmMarkComplete(nullptr, 1), -1, nullptr},
        {"active data of two kinds", NvAdmGetActiveData(adm.get(), 0x804, nullptr), -1, "aPS"},
        {"set without payload", NvAdmSetData(adm.get(), 0x4, 0, nullptr, nullptr, nullptr), -3,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.expected);
        if (c.trace) {
            EXPECT_TRUE(log.Traced(c.trace));
        }
    }
    uint32_t changed = 9;
    SNvAidingPayload payload{NV_AIDING_SET_ONE, 0, nullptr};
    EXPECT_EQ(NvAdmSetData(adm.get(), 0x4, 0, &payload, nullptr, nullptr), -1) << "no changed flag";
    // 0x10 is id 5, which is not enabled and gives -2; two enabled kinds in one call give -1.
    EXPECT_EQ(NvAdmSetData(adm.get(), 0x10, 0, &payload, nullptr, &changed), -2)
        << "kind not enabled";
    EXPECT_EQ(NvAdmSetData(adm.get(), 0x804, 0, &payload, nullptr, &changed), -1);
    EXPECT_TRUE(log.Traced("aPN"));
    // The 50 is the expiration period handed back by FakeSet. A positive status is therefore no
    // error.
    EXPECT_EQ(NvAdmSetData(adm.get(), 0x4, 0, &payload, nullptr, &changed), 50)
        << "Set's own status";
    EXPECT_EQ(changed, 1u);
}

TEST_F(AdmOnFakes, FailedTimeClearsTheTimesAndAKindWithoutRecordTakesNoPart) {
    const SNvGpsTime now = At(2000);
    // The preset upper bits survive, so the call changes bits in the caller's mask instead of
    // overwriting it. Callers must zero the variable first.
    uint32_t refreshed = 0xFFFF0000;
    EXPECT_EQ(NvAdmRefreshTimes(adm.get(), 0x804, &now, &refreshed), ENvNullPointer)
        << "NoRecord has none";
    EXPECT_EQ(refreshed, 0xFFFF0004u)
        << "the kind without record loses its bit, the other gains its own";
    // 1000 s from FakeGetTime plus the update period of 40 gives 1040; the current time of 2000
    // plays no part.
    EXPECT_EQ(Diff(adm->kinds[2].updateTime, At(1000)), 40.0);

    gGetTimeStatus = ENvGeneralFailure;
    // A failing time callback does not fail the call. The cleared times and the trace are what
    // show it.
    EXPECT_EQ(NvAdmRefreshTimes(adm.get(), 0x4, &now, &refreshed), ENvOk);
    EXPECT_EQ(adm->kinds[2].updateTime.week, 0);
    EXPECT_EQ(adm->kinds[2].expiryTime.week, 0);
    EXPECT_TRUE(log.Traced("aQn"));
    EXPECT_EQ(NvAdmClear(adm.get(), 0x800, 0), ENvOk);
    EXPECT_TRUE(log.Traced("aPM"));

    // A failed on-update leaves the refresh timer alone; success restarts it.
    EXPECT_EQ(NvAdmNotifyUpdated(adm.get(), 0x4, &now), ENvOk);
    EXPECT_EQ(gUpdates, 1);
    EXPECT_EQ(adm->refreshed, 0x4u);
    gGetTimeStatus = ENvOk;
    EXPECT_EQ(NvAdmNotifyUpdated(adm.get(), 0x4, &now), ENvOk);
    // Counted from now: 2000 + 20 = 2020.
    EXPECT_EQ(Diff(adm->kinds[2].nextRefresh, now), 20.0);
}

}  // namespace
