/*
 * Checks how stored navigation results become NAV-RESULT and SAT-INFO-RESULT messages, and that a
 * second is not reported twice. Publish() puts a result into the context's history, Pass() runs
 * one collecting pass over it with state kept between passes, and the tests read the messages
 * sent. A virtual clock, advanced by the tests, decides which second a pass falls in. Later tests
 * run the output thread itself on that clock, one of them with a writer storing at the same time.
 * The last test covers the level given for a snapshot's coherence and length.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <thread>

#include "NvAgpsProperties.h"
#include "NvCoreTestContext.h"
#include "NvDspServices.h"
#include "NvFmSnapTypeLevel.h"
#include "NvGeodesy.h"
#include "NvNavOutput.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "../../../../../NVCommon/tests/support/NvNmeaTestPort.h"

using nvtest::NvCoreTestContext;
using nvtest::NvSentMessages;

namespace {

// In radians, about 45.8 degrees north and 11.5 degrees east, which is why the sentence checks
// below look for a latitude beginning with 4 and for E.
constexpr double kLat = 0.8, kLon = 0.2;

// The members are public because the lambdas in the Passes table reach them through a plain
// NvNavOutputTest reference.
class NvNavOutputTest : public ::testing::Test {
public:
    void SetUp() override {
        // This installs a pointer to a member, so TearDown has to remove it before the fixture and
        // its clock are destroyed.
        NvOsClockInstall(&clock_);
        state_.lastFixState = kNvFixStateNoFix;
        state_.workSize = NvKalmanGetObjectSize();
        // state_ just points into work_; resizing the vector later would leave workArea dangling.
        work_.resize(state_.workSize);
        state_.workArea = work_.data();
        c_->navInactive = 0;
    }
    void TearDown() override { NvOsClockInstall(nullptr); }

    SNvGpsTime Now() {
        SNvGpsTime t{};
        NvOsTimeNow(&t);
        return t;
    }
    // A result with fix state, time now + offset seconds, moving north at 10 m/s.
    SNvNavResult Result(uint32_t fixState, int32_t offsetS = 0) {
        SNvNavResult r{};
        r.fixState = fixState;
        r.time = Now();
        NvTimeAddWholeSeconds(&r.time, offsetS);
        r.latitude = kLat;
        r.longitude = kLon;
        r.altitude = 100.0;
        const double g[3] = {kLat, kLon, 100.0};
        NvGeodeticToEcef(g, r.ecef);
        r.velocity[0] = 10.0;
        r.satellitesUsed = 6;
        return r;
    }
    void Publish(const SNvNavResult& r, const SNvSatPredictionList* sats = nullptr) {
        SNvMeasurementSet set{};
        set.week = static_cast<int16_t>(r.time.week);
        set.seconds = r.time.seconds;
        // A failed ASSERT leaves this helper but not the test that called it; the same holds for
        // Pass().
        ASSERT_EQ(NvFmNavInfoStore(c_.get(), &set, &r, sats), ENvOk);
    }
    // One collecting pass with NAV-RESULT and SAT-INFO-RESULT due.
    void Pass(bool afterTimeout, bool nav = true, bool sat = true) {
        // The order is NAV-RESULT, SAT-INFO-RESULT, raw data, as NvNavOutputDueFlags fills it; raw
        // data is not due in these passes.
        const bool due[3] = {nav, sat, false};
        ASSERT_EQ(NvNavOutputCollect(c_.get(), due, afterTimeout, &state_), ENvOk);
    }
    std::vector<nvtest::SSentMessage> Navs() {
        return NvSentMessages::Get().With(ENvCommKeyNavResult);
    }
    std::vector<nvtest::SSentMessage> Sats() {
        return NvSentMessages::Get().With(ENvCommKeySatInfoResult);
    }

    NvOsVirtualClock clock_{1262304000LL * 1000000000LL, 1000000000ULL};
    NvCoreTestContext c_;
    SNvNavOutputState state_{};
    std::vector<uint8_t> work_;
};

}  // namespace

// The rows fit one rule: an output is due when its period is not 0 and divides the cycle, so
// period 5 is due at 5 and not at 65534. When navigation goes from inactive to active, all three
// are due whatever their periods.
TEST_F(NvNavOutputTest, Schedules) {
    struct Case {
        const char* name;
        uint16_t periods[3];
        uint32_t cycle, previousInactive, inactive;
        bool nav, sat, raw;
    } cases[] = {
        {"default: every cycle", {1, 5, 0}, 1, 0, 0, true, false, false},
        {"default: fifth cycle", {1, 5, 0}, 5, 0, 0, true, true, false},
        {"default: 65534", {1, 5, 0}, 65534, 0, 0, true, false, false},
        {"all periods 0", {0, 0, 0}, 5, 0, 0, false, false, false},
        {"all periods 0, still inactive", {0, 0, 0}, 5, 1, 1, false, false, false},
        {"all periods 0, navigation starts", {0, 0, 0}, 7, 1, 0, true, true, true},
        {"raw data period 3", {0, 0, 3}, 6, 0, 0, false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int i = 0; i < 3; ++i)
            c_->outputSchedules[i] = SNvOutputSchedule{static_cast<uint8_t>(i), k.periods[i]};
        bool due[3];
        NvNavOutputDueFlags(c_.get(), k.cycle, k.previousInactive, k.inactive, due);
        EXPECT_EQ(due[0], k.nav);
        EXPECT_EQ(due[1], k.sat);
        EXPECT_EQ(due[2], k.raw);
    }
    EXPECT_EQ(NvNavOutputNextCycle(1), 2u);
    EXPECT_EQ(NvNavOutputNextCycle(65533), 65534u);
    // The restart skips 0, which every period would divide. It also stretches one interval: by the
    // rule above, period 5 is due at 65530 and next at 5, nine cycles later.
    EXPECT_EQ(NvNavOutputNextCycle(65534), 1u) << "the counter restarts at 1";
}

// Pass(true) stands for a wait that ran out without a result, after which the pass may have to
// fill the second itself. The rows share one fixture and depend on the resets in the loop at the
// end.
TEST_F(NvNavOutputTest, Passes) {
    struct Case {
        const char* name;
        std::function<void(NvNavOutputTest&)> run;
    } cases[] = {
        {"two results in one second: the second is dropped",
         [](NvNavOutputTest& t) {
             t.clock_.AdvanceMillis(200);
             t.Publish(t.Result(0));
             t.Pass(false);
             t.clock_.AdvanceMillis(300);
             t.Publish(t.Result(0));
             t.Pass(false);
             EXPECT_EQ(t.Navs().size(), 1u);
             EXPECT_EQ(t.c_->navInfoCount, 1) << "the duplicate left the history";
             EXPECT_TRUE(t.state_.duplicate);
         }},
        {"a duplicate's short wait never reports a second ahead of the clock nor drops its fix",
         [](NvNavOutputTest& t) {
             t.Publish(t.Result(0));
             t.Pass(false);
             // The autonomous start's cleared result (no fix, no time) right after.
             t.clock_.AdvanceMillis(50);
             SNvNavResult cleared{};
             cleared.fixState = kNvFixStateNoFix;
             SNvMeasurementSet none{};
             ASSERT_EQ(NvFmNavInfoStore(t.c_.get(), &none, &cleared, nullptr), ENvOk);
             t.Pass(false);
             ASSERT_TRUE(t.state_.duplicate);
             // The shortened wait ends 0.6 s into the second.
             t.clock_.AdvanceMillis(550);
             t.Pass(true);
             EXPECT_EQ(t.Navs().size(), 1u) << "a report of the next second before it began";
             for (int k = 1; k <= 3; ++k) {
                 SCOPED_TRACE(k);
                 // With the 600 ms at the loop's end, the three fixes come 1, 2 and 3 s after the
                 // first one. Each has its own latitude, so a position carried on from an earlier
                 // fix would be noticed.
                 t.clock_.AdvanceMillis(400);
                 SNvNavResult next = t.Result(0);
                 next.latitude = kLat + 0.001 * k;
                 t.Publish(next);
                 t.Pass(false);
                 const auto navs = t.Navs();
                 ASSERT_FALSE(navs.empty());
                 EXPECT_EQ(navs.back().nav.time.seconds, next.time.seconds);
                 EXPECT_EQ(navs.back().nav.latitude, next.latitude) << "the second's own fix";
                 t.clock_.AdvanceMillis(600);
             }
         }},
        {"a fix that comes after a time-out filled its second is the base of the next ones",
         [](NvNavOutputTest& t) {
             // A hot start's first fix, published 0.625 s after its capture.
             SNvNavResult first = t.Result(0);
             NvTimeAddSeconds(&first.time, -0.625);
             t.Publish(first);
             t.Pass(false);
             // Tracking's fixes, 0.58 s into their seconds, are published
             // 0.59 s later: after the time-out that fills their second.
             for (int k = 1; k <= 3; ++k) {
                 SCOPED_TRACE(k);
                 // For k = 1, counted from the row's start, the time-out pass comes at 1.4 s; the
                 // fix is dated -0.625 + 1.58 = 0.955 s and published at 1.545 s.
                 t.clock_.AdvanceMillis(k == 1 ? 1400 : 1000);
                 t.Pass(true);
                 t.clock_.AdvanceMillis(145);
                 SNvNavResult late = first;
                 NvTimeAddSeconds(&late.time, k + 0.58);
                 late.latitude = kLat + 0.001 * k;
                 const double g[3] = {late.latitude, kLon, 100.0};
                 NvGeodeticToEcef(g, late.ecef);
                 // 10 instead of the 6 from Result() marks these fixes, so the last check can tell
                 // what the filled second was built from.
                 late.satellitesUsed = 10;
                 t.Publish(late);
                 t.Pass(false);
                 // Unlike a second result within one second, a late fix is neither marked as a
                 // duplicate nor removed from the history, so later gaps can be filled from it.
                 EXPECT_FALSE(t.state_.duplicate) << "the next wait runs a whole cycle from it";
                 ASSERT_NE(t.c_->navInfoCount, 0);
                 EXPECT_EQ(t.c_->navInfoHistory[t.c_->navInfoCount - 1].result.latitude,
                           late.latitude)
                     << "the fix stays in the history";
             }
             t.clock_.AdvanceMillis(1000);
             t.Pass(true);
             const auto navs = t.Navs();
             ASSERT_FALSE(navs.empty());
             EXPECT_EQ(navs.back().nav.satellitesUsed, 10u) << "filled from the newest fix";
             EXPECT_GE(navs.back().nav.latitude, kLat + 0.003);
         }},
        {"the first fix keeps its capture's time, after reports without one held a second back",
         [](NvNavOutputTest& t) {
             t.c_->navInactive = 1;
             const SNvNavResult r = t.Result(0);  // the capture's time
             t.clock_.AdvanceMillis(420);
             // This report without a fix is dated one second back, at 0.42 - 1 = -0.58 s from the
             // row's start. The fix sent next keeps its own time, 0, and still lies 0.58 s after
             // it.
             t.Pass(false);                // no fix yet
             t.clock_.AdvanceMillis(210);  // the capture's processing ends
             t.c_->navInactive = 0;
             t.Publish(r);
             t.Pass(false);
             const auto navs = t.Navs();
             ASSERT_EQ(navs.size(), 2u);
             EXPECT_EQ(navs[0].nav.fixState, 2u);
             EXPECT_EQ(navs[1].nav.fixState, 0u);
             double step = 0.0;
             ASSERT_EQ(NvTimeDiffSecondsDouble(&navs[1].nav.time, &navs[0].nav.time, &step), ENvOk);
             EXPECT_NEAR(step, 0.58, 1e-6)
                 << "the report lagged a second: the fix's time follows it";
             EXPECT_EQ(navs[1].nav.time.nanoseconds, r.time.nanoseconds) << "the fix's own time";
         }},
        {"a result older than the last output is carried forward, never back",
         [](NvNavOutputTest& t) {
             t.Publish(t.Result(0));
             t.Pass(false);
             SNvNavResult old = t.Result(0);
             // The result is 2.5 s older than the report already sent and is collected 1.3 s after
             // that report, so its position moves on for 3.8 s, about 38 m at 10 m/s.
             NvTimeAddSeconds(&old.time, -2.5);  // the autonomous first position's newest set
             t.clock_.AdvanceMillis(1300);
             t.Publish(old);
             t.Pass(false);
             const auto navs = t.Navs();
             ASSERT_EQ(navs.size(), 2u);
             double step = 0.0;
             ASSERT_EQ(NvTimeDiffSecondsDouble(&navs[1].nav.time, &navs[0].nav.time, &step), ENvOk);
             EXPECT_NEAR(step, 1.3, 1e-6) << "carried to the current time";
             EXPECT_GT(navs[1].nav.latitude, kLat) << "moved north for 3.8 s";
             EXPECT_EQ(t.c_->navInfoHistory[t.c_->navInfoCount - 1].result.time.seconds,
                       old.time.seconds)
                 << "the history keeps the result's own time";
         }},
        // A failed cycle keeps the last position for the protocols; a flow
        // that restarts publishes such a result, satellites none. Filling
        // the seconds after it, or carrying it to the current time, must
        // not make a fix of it.
        {"a result without a fix is never carried on as one",
         [](NvNavOutputTest& t) {
             // Six reports follow: this result, three filled seconds, the real fix at index 4, and
             // the older result. That one is dated 2.5 s after the first, behind the fix at 4 s,
             // and is collected at 5 s.
             SNvNavResult lost = t.Result(2);
             lost.satellitesUsed = 0;
             lost.hdop = 0.0;
             t.Publish(lost);
             t.Pass(false);
             for (int n = 1; n <= 3; ++n) {
                 t.clock_.AdvanceMillis(1000);
                 t.Pass(true);
             }
             t.clock_.AdvanceMillis(1000);
             t.Publish(t.Result(0));
             t.Pass(false);
             SNvNavResult older = lost;
             NvTimeAddSeconds(&older.time, 2.5);  // behind the fix just sent
             t.clock_.AdvanceMillis(1000);
             t.Publish(older);
             t.Pass(false);
             const auto navs = t.Navs();
             ASSERT_EQ(navs.size(), 6u);
             for (size_t n = 0; n < navs.size(); ++n) {
                 SCOPED_TRACE(n);
                 EXPECT_EQ(navs[n].nav.fixState, n == 4 ? 0u : 2u);
             }
             EXPECT_EQ(navs[5].nav.time.seconds, t.Now().seconds) << "still carried to now";
         }},
        {"604799 then second 3 of the next week is new",
         [](NvNavOutputTest& t) {
             SNvNavResult r = t.Result(0);
             // Seconds alone would put 3 before 604799, so the week has to take part in the
             // comparison.
             r.time.seconds = 604799;
             t.Publish(r);
             t.Pass(false);
             r.time.week++;
             r.time.seconds = 3;
             t.Publish(r);
             t.Pass(false);
             ASSERT_EQ(t.Navs().size(), 2u);
             EXPECT_EQ(t.Navs()[1].nav.time.seconds, 3u);
         }},
        {"another status than a fix and 7 s without result: 5 extrapolated, then no fix",
         [](NvNavOutputTest& t) {
             // The filled seconds do not repeat state 8: reports 1 to 5 carry state 0 and a pdop
             // of 8.8, reports 6 and 7 no fix. The stored result has its own state 8 again after
             // the pass, so filling a gap does not alter the history.
             const SNvNavResult r = t.Result(8);
             t.Publish(r);
             t.Pass(false);
             for (int n = 1; n <= 7; ++n) {
                 t.clock_.AdvanceMillis(1000);
                 t.Pass(true);
                 if (n == 1) {
                     EXPECT_EQ(t.c_->navInfoHistory[0].result.fixState, 8u)
                         << "the result is put back";
                 }
             }
             const auto navs = t.Navs();
             ASSERT_EQ(navs.size(), 8u);
             for (int n = 1; n <= 7; ++n) {
                 SCOPED_TRACE(n);
                 const SNvNavResult& o = navs[n].nav;
                 EXPECT_EQ(o.time.seconds, r.time.seconds + n);
                 if (n <= 5) {
                     EXPECT_EQ(o.fixState, 0u);
                     EXPECT_DOUBLE_EQ(o.pdop, 8.8);
                     EXPECT_GT(o.latitude, kLat) << "moved north";
                 } else {
                     EXPECT_EQ(o.fixState, 2u);
                 }
             }
         }},
        {"fix state 0 with dead reckoning: estimated until the limit",
         [](NvNavOutputTest& t) {
             // Starting from a count of 2, four filled seconds go out with state 0 and the
             // estimated flag; the fifth has neither a fix nor the flag.
             t.c_->deadReckoningCount = 2;
             t.Publish(t.Result(0));
             t.Pass(false);
             for (int n = 1; n <= 5; ++n) {
                 t.clock_.AdvanceMillis(1000);
                 t.Pass(true);
             }
             const auto navs = t.Navs();
             ASSERT_EQ(navs.size(), 6u);
             for (int n = 1; n <= 4; ++n) {
                 EXPECT_EQ(navs[n].nav.fixState, 0u) << n;
                 EXPECT_EQ(navs[n].nav.flags & kNvNavResultEstimated, kNvNavResultEstimated) << n;
             }
             EXPECT_EQ(navs[5].nav.fixState, 2u) << "count 6 reached the limit";
             EXPECT_EQ(navs[5].nav.flags & kNvNavResultEstimated, 0);
         }},
        {"one entry older than the depth: the history ends empty",
         [](NvNavOutputTest& t) {
             t.Publish(t.Result(0));
             // 7 s is past the depth of 6, so the pass drops even the one entry there is.
             t.clock_.AdvanceMillis(7000);
             t.Pass(false);
             EXPECT_EQ(t.c_->navInfoCount, 0);
         }},
        {"the depth keeps the recent entries and moves them to the front",
         [](NvNavOutputTest& t) {
             for (int i = 0; i < 5; ++i) {
                 t.Publish(t.Result(0));
                 t.clock_.AdvanceMillis(2000);
             }
             t.Pass(false);
             // At the pass the five entries are 10, 8, 6, 4 and 2 s old. 6, 4 and 2 are within the
             // depth, so an entry exactly as old as the depth stays. They move to indexes 0 to 2,
             // and index 3 has to read as cleared.
             EXPECT_EQ(t.c_->navInfoCount, 3) << "stored 8, 6 and 2 s ago; depth 6";
             EXPECT_EQ(t.c_->navInfoHistory[3].storedTick, 0u) << "vacated entries are cleared";
         }},
        {"17 satellites keep the first 16 with the latest geometry and the best level",
         [](NvNavOutputTest& t) {
             // The older list fills all 16 places, so satellite 17 from the newer one finds none.
             // Satellite 2 is in both: its angles come from the newer list, its level from the
             // store that gives more, 30 + 7 = 37 against 30 without the snapshot part.
             SNvSatPredictionList a{}, b{};
             for (int i = 0; i < 16; ++i) {
                 a.entries[i].prn = static_cast<uint8_t>(i + 1);
                 a.entries[i].elevation = 1000;
             }
             b.entries[0].prn = 17;
             b.entries[1].prn = 2;
             b.entries[1].elevation = 65535;
             b.entries[1].azimuth = -16384;  // -90 degrees
             SNvNavResult r = t.Result(0);
             SNvMeasurementSet set{};
             set.count = 1;
             set.lengthMs = 256;
             set.entries[0].prn = 2;
             set.entries[0].coherent = 1;
             set.entries[0].level = 30.0f;
             NvLockAcquire(t.c_->sharedResultsLock);
             NvLockRelease(t.c_->sharedResultsLock);
             ASSERT_EQ(NvFmNavInfoStore(t.c_.get(), &set, &r, &a), ENvOk);
             set.entries[0].source = 2;  // from an NC fix: no snapshot-type level
             ASSERT_EQ(NvFmNavInfoStore(t.c_.get(), &set, &r, &b), ENvOk);
             SNvSatInfoResult list{};
             NvNavOutputSatList(&list, t.c_->navInfoHistory, t.c_->navInfoCount);
             ASSERT_EQ(list.count, 16);
             for (int i = 0; i < 16; ++i) EXPECT_NE(list.entries[i].satellite, 17);
             EXPECT_EQ(list.entries[1].elevation, 90u) << "the full raw range is 90 degrees";
             EXPECT_EQ(list.entries[1].azimuth, -90);
             EXPECT_FLOAT_EQ(list.entries[1].level, 37.0f)
                 << "7 for 256 ms plus 30, the larger of the two";
             EXPECT_EQ(list.entries[0].level, 0.0f) << "not measured";
         }},
        {"signal test: no SAT-INFO-RESULT",
         [](NvNavOutputTest& t) {
             // With this bit set the satellite list is held back while the position report still
             // goes out. The loop clears it before the next row.
             t.c_->engineState.fetch_or(0x40);
             t.Publish(t.Result(0));
             t.Pass(false);
             EXPECT_EQ(t.Navs().size(), 1u);
             EXPECT_TRUE(t.Sats().empty());
         }},
        {"empty history: no fix a second ago (a capture may still give one for now) and no "
         "satellite",
         [](NvNavOutputTest& t) {
             t.Pass(false);
             ASSERT_EQ(t.Navs().size(), 1u);
             EXPECT_EQ(t.Navs()[0].nav.fixState, 2u);
             // Dating the report a second back leaves room for a fix that carries its capture's
             // time, as in the row about the first fix.
             EXPECT_EQ(t.Navs()[0].nav.time.seconds + 1, t.Now().seconds);
             ASSERT_EQ(t.Sats().size(), 1u);
             EXPECT_EQ(t.Sats()[0].sats.count, 0);
         }},
        {"navigation inactive: the latest result is reported without fix",
         [](NvNavOutputTest& t) {
             // The inactive state outweighs a stored fix: the report takes neither its position
             // nor its time, but is dated one second before now.
             t.c_->navInactive = 1;
             t.Publish(t.Result(0, -3));
             t.Pass(true);
             ASSERT_EQ(t.Navs().size(), 1u);
             EXPECT_EQ(t.Navs()[0].nav.fixState, 2u);
             EXPECT_EQ(t.Navs()[0].nav.latitude, 0.0);
             EXPECT_EQ(t.Navs()[0].nav.time.seconds + 1, t.Now().seconds);
         }},
        // A hot start on a receiver faster than the navigation takes: its
        // first cycle is held, and the flow's next results fall into seconds
        // the gaps' reports already filled. The held position must not be
        // carried on as a fix meanwhile, standing still while the receiver
        // drives on.
        {"a held result and the seconds after it: no fix, and no position carried on",
         [](NvNavOutputTest& t) {
             SNvNavResult held = t.Result(7);
             // The hold's own report and the seven filled seconds after it all have state 2 and a
             // zero position, so none of the eight repeats the held place.
             held.velocity[0] = 0.0;  // a hold publishes no velocity
             t.Publish(held);
             t.Pass(false);
             for (int n = 1; n <= 7; ++n) {
                 t.clock_.AdvanceMillis(1000);
                 t.Pass(true);
             }
             const auto navs = t.Navs();
             ASSERT_EQ(navs.size(), 8u);
             for (size_t n = 0; n < navs.size(); ++n) {
                 SCOPED_TRACE(n);
                 EXPECT_EQ(navs[n].nav.fixState, 2u);
                 EXPECT_EQ(navs[n].nav.latitude, 0.0);
                 EXPECT_EQ(navs[n].nav.longitude, 0.0);
             }
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The sent messages are collected behind a global Get(), so without this they would count
        // in the next row's sizes.
        NvSentMessages::Get().Clear();
        for (uint32_t i = 0; i < kNvNavInfoEntries; ++i) c_->navInfoHistory[i] = SNvNavInfoEntry{};
        c_->navInfoCount = 0;
        c_->navInactive = 0;
        c_->deadReckoningCount = 0;
        c_->engineState = 0;
        // This also clears workArea and workSize, so both have to be set again before the row
        // runs.
        state_ = SNvNavOutputState{};
        state_.lastFixState = kNvFixStateNoFix;
        state_.workArea = work_.data();
        state_.workSize = static_cast<uint32_t>(work_.size());
        clock_.AdvanceMillis(10000);
        k.run(*this);
    }
}

// The thread itself: on its own waits while the navigation is inactive, one
// no-fix report a second; a published result wakes it at once.
// A solution the navigation failed (9: filters reset after a divergence,
// 10: the combined filter diverged) never reaches the sentences as a fix,
// nor does a held one (7: the position of an earlier cycle put back), which
// loses its position too.
TEST_F(NvNavOutputTest, FailedAndHeldSolutionsReachTheSentencesAsNoFix) {
    // fixState is what is published, sent what is stored and reported. The fragments span
    // neighbouring fields: ",E,0,0," is the hemisphere of the longitude, quality 0 and no
    // satellites. State 8 is the mixed case, a fix for GGA and GLL but V in RMC.
    struct Case {
        uint32_t fixState;
        uint32_t sent;
        bool positionKept;
        const char* gga;  // position, quality and satellites
        const char* rmc;  // status and position
        const char* gll;  // status and mode
    };
    const Case cases[] = {
        {9, 2, true, ",E,0,0,", ",V,4", ",V,N"},       {10, 2, true, ",E,0,0,", ",V,4", ",V,N"},
        {7, 2, false, ",,,,,0,0,", ",V,,,,,", ",V,N"}, {8, 8, true, ",E,1,06,", ",V,4", ",A,A"},
        {0, 0, true, ",E,1,06,", ",A,4", ",A,A"},
    };
    NvNmeaTestPort port;
    port.nmea.sentenceMask = NV_NMEA_GGA | NV_NMEA_RMC | NV_NMEA_GLL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixState);
        // Puts each row into a new second; otherwise its result would be dropped as a duplicate.
        clock_.AdvanceMillis(1000);
        const SNvNavResult r = Result(c.fixState);
        Publish(r);
        // Checked before the pass, because the store itself turns 7, 9 and 10 into 2; the
        // collecting pass then finds the changed state.
        EXPECT_EQ(c_->navInfoHistory[c_->navInfoCount - 1].result.fixState, c.sent);
        Pass(false, true, false);
        const SNvNavResult sent = Navs().back().nav;
        EXPECT_EQ(sent.fixState, c.sent);
        EXPECT_EQ(sent.latitude, c.positionKept ? r.latitude : 0.0);
        port.writes.clear();
        ASSERT_EQ(NvNmeaWriteNavResult(&port.nmea, &sent), 0);
        const std::vector<std::string> sentences = port.Sentences();
        // Guards the indexing below, which relies on the order GGA, RMC, GLL.
        ASSERT_EQ(sentences.size(), 3u);
        EXPECT_NE(sentences[0].find(c.gga), std::string::npos) << sentences[0];
        EXPECT_EQ(sentences[1].find("$GPRMC"), 0u);
        EXPECT_NE(sentences[1].find(c.rmc), std::string::npos) << sentences[1];
        EXPECT_NE(sentences[2].find(c.gll), std::string::npos) << sentences[2];
    }
}

class NvNavOutputThreadTest : public NvNavOutputTest {
public:
    void SetUp() override {
        NvNavOutputTest::SetUp();
        // Set before the thread starts, so that its first pass already finds the navigation
        // inactive.
        c_->navInactive = 1;
        ASSERT_EQ(NvNavOutputThreadStart(c_.get()), ENvOk);
    }
    // The flag is set before the signal so that the woken thread finds it, and the thread is
    // destroyed before the base class removes the clock it waits on.
    void TearDown() override {
        c_->engineState.fetch_or(ENvEngineTerminated);
        NvThreadEventSignal(c_->threadOtpt);
        NvThreadDestroy(&c_->threadOtpt);
        NvNavOutputTest::TearDown();
    }
    // Advances the clock in 100 ms steps, each while the thread waits, until
    // n NAV-RESULTs were sent.
    bool AdvanceUntilNavs(size_t n) {
        using namespace std::chrono_literals;
        // 600 steps are 60 s of virtual time, after which the caller gets false instead of a hang.
        // Each step first gives the thread a nominal 0.1 s of real time to enter its wait, since
        // advancing earlier would shift the deadline it is about to take.
        for (int i = 0; i < 600 && Navs().size() < n; ++i) {
            for (int spin = 0; spin < 2000 && c_->outputWaiting.load() == 0; ++spin)
                std::this_thread::sleep_for(50us);
            std::this_thread::sleep_for(1ms);  // the wait's deadline is taken
            clock_.AdvanceMillis(100);
            // Gives the thread a nominal 2 ms to leave its wait and start a pass. If its deadline
            // is not reached yet it stays waiting, and the loop simply goes on.
            for (int spin = 0; spin < 40 && c_->outputWaiting.load() == 1; ++spin)
                std::this_thread::sleep_for(50us);
        }
        return Navs().size() >= n;
    }
};

TEST_F(NvNavOutputThreadTest, InactiveNavigationReportsNoFixEachSecond) {
    ASSERT_TRUE(AdvanceUntilNavs(4));
    const auto navs = Navs();
    for (size_t i = 0; i < navs.size(); ++i) EXPECT_EQ(navs[i].nav.fixState, 2u) << i;
    // About one a second: a pass that falls into the second already
    // reported is suppressed, never sent twice.
    for (size_t i = 1; i < navs.size(); ++i) {
        const uint32_t step = navs[i].nav.time.seconds - navs[i - 1].nav.time.seconds;
        EXPECT_TRUE(step == 1 || step == 2) << i << ": " << step;
    }
}

TEST_F(NvNavOutputThreadTest, PublishedResultsAreSentAndGapsExtrapolated) {
    ASSERT_TRUE(AdvanceUntilNavs(1));
    c_->navInactive = 0;
    // Counts the reports sent before the result, so navs[before] is the first one after it.
    const size_t before = Navs().size();
    // Makes sure the thread sits in its timed wait, so that the store below meets a waiting
    // thread.
    clock_.WaitForTimedWaiters(1);
    Publish(Result(0));
    ASSERT_TRUE(AdvanceUntilNavs(before + 1));
    // No further result: the next seconds are extrapolated by the thread.
    ASSERT_TRUE(AdvanceUntilNavs(before + 3));
    const auto navs = Navs();
    const SNvNavResult& first = navs[before].nav;
    EXPECT_EQ(first.fixState, 0u);
    for (size_t i = before + 1; i < navs.size(); ++i) {
        EXPECT_EQ(navs[i].nav.fixState, 0u);
        EXPECT_DOUBLE_EQ(navs[i].nav.pdop, 8.8);
        EXPECT_EQ(navs[i].nav.time.seconds, first.time.seconds + (i - before));
    }
}

// Flows store while OTPT collects (run under the thread sanitizer).
TEST_F(NvNavOutputThreadTest, StoresWhileCollecting) {
    c_->navInactive = 0;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) {
            SNvNavResult r{};
            r.fixState = 0;
            NvOsTimeNow(&r.time);
            NvFmNavInfoStore(c_.get(), nullptr, &r, nullptr);
            // Leaves the value as it is but still writes the shared counter, so the sanitizer sees
            // this access beside those of the output thread.
            c_->deadReckoningCount.fetch_add(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // EXPECT rather than ASSERT: returning here would destroy a writer that is still joinable,
    // which terminates the process.
    EXPECT_TRUE(AdvanceUntilNavs(5));
    stop = true;
    writer.join();
}

// A priority set while the output thread runs reaches the thread at once and
// is traced once; setting the same value again changes nothing.
TEST_F(NvNavOutputThreadTest, OutputThreadPrioritySetReachesTheRunningThread) {
    NvLogSinkCapture log;
    log.Install();
    const char* path = "CONFIG/OUTPUT-SCHEDULER/OUTPUT-THREAD-PRIORITY";
    SNvVariant v{};
    v.type = ENvVariantText;
    // The property accepts text and is read back as a U16, so setting it converts "3" to 3.
    v.value.text = "3";  // the default is 6
    ASSERT_EQ(c_->threadOtpt->priority.load(), 6u);
    ASSERT_EQ(NvAgpsPropertySet(c_.get(), path, &v), ENvOk);
    EXPECT_EQ(c_->threadOtpt->priority.load(), 3u);
    ASSERT_EQ(NvAgpsPropertySet(c_.get(), path, &v), ENvOk);
    SNvVariant out{};
    ASSERT_EQ(NvAgpsPropertyGet(c_.get(), path, &out), ENvOk);
    EXPECT_EQ(out.type, ENvVariantU16);
    EXPECT_EQ(out.value.u16, 3u);
    int traced = 0;
    // rfind from position 0 can match just at the start, so this counts the records that begin
    // with the prefix.
    for (const auto& r : log.records) traced += r.text.rfind("aP1,", 0) == 0 ? 1 : 0;
    EXPECT_EQ(traced, 1);
    ASSERT_TRUE(AdvanceUntilNavs(2)) << "the thread goes on at its new priority";
}

TEST(NvFmSnapTypeLevel, ByCoherenceAndSnapshotLength) {
    const struct {
        uint8_t coherent;
        uint32_t length;
        float expected;
    } cases[] = {{0, 1280, 18}, {1, 64, 13},  {1, 128, 10}, {1, 256, 7}, {1, 512, 7},
                 {1, 1280, 7},  {1, 1024, 1}, {1, 2000, 0}, {0, 64, 18}};
    for (const auto& c : cases) {
        SNvSvMeasurement m{};
        m.prn = 3;
        m.level = 1.0f;
        m.coherent = c.coherent;
        EXPECT_FLOAT_EQ(NvFmSnapTypeLevel(&m, c.length), c.expected) << c.length;
    }
}
