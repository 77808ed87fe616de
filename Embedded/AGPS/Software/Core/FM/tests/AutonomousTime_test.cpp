// The time of week from the time-sync slots: shifts against the reference,
// the first sample's time, the combination and the correction.
#include "AutonomousTime.h"

#include <gtest/gtest.h>

#include <vector>

#include "NvFlowHarness.h"

namespace {
namespace autonomoustime_test {

namespace {

TEST(SlotShift, SlotsAgreeWithTheReferenceWithinWholeSubframes) {
    struct Case {
        const char* name;
        int16_t reference, shift;
        NvStatus result;
        int16_t referenceAfter, shiftAfter;
        int64_t startMoved;  // s
    } cases[] = {
        {"the first slot sets the reference", -1, 57, ENvOk, 57, 57, 0},
        {"within 3 bits", 10, 13, ENvOk, 10, 13, 0},
        {"a subframe later: 312 -> 12", 10, 312, ENvOk, 10, 12, -6},
        {"a subframe earlier", 310, 8, ENvOk, 310, 308, 6},
        {"half a subframe off", 10, 160, ENvGeneralFailure, 10, 160, 0},
        {"4 bits off", 10, 14, ENvGeneralFailure, 10, 14, 0},
    };
    for (const Case& k : cases) {
        int16_t reference = k.reference, shift = k.shift;
        int64_t start = 100000;
        EXPECT_EQ(NvFmSlotShiftReconcile(&reference, &shift, &start), k.result) << k.name;
        EXPECT_EQ(reference, k.referenceAfter) << k.name;
        if (k.result == ENvOk) {
            EXPECT_EQ(shift, k.shiftAfter) << k.name;
            EXPECT_EQ(start, 100000 + k.startMoved) << k.name;
        }
    }
}

TEST(SlotTime, FirstSampleLiesBeforeTheTelemetryWordByItsBits) {
    // Subframe at 100002 s, edge 7.5 ms, 56 bits before the telemetry word:
    // 100002 - 0.0075 - 57 x 0.02 + 0.075 = 100000.9275 s.
    uint32_t s = 0, ns = 0;
    NvFmSlotFirstSampleTime(100002, 7.5f, 56, 0, &s, &ns);
    EXPECT_EQ(s, 100000u);
    EXPECT_NEAR(ns, 927500000u, 2);
    // The board's 20-ms capture offset moves it earlier.
    NvFmSlotFirstSampleTime(100002, 7.5f, 56, 20, &s, &ns);
    EXPECT_EQ(s, 100000u);
    EXPECT_NEAR(ns, 907500000u, 2);
}

TEST(TimeResults, PairsWithin25MillisecondsAreAveraged) {
    struct Case {
        const char* name;
        std::vector<double> times;
        NvStatus result;
        double time;
    } cases[] = {
        {"one slot", {1000.5}, ENvOk, 1000.5},
        {"24 ms apart", {1000.500, 1000.524}, ENvOk, 1000.512},
        {"26 ms apart", {1000.500, 1000.526}, ENvGeneralError, 0},
        {"the first agreeing pair", {1000.9, 1000.5, 1000.51, 1000.905}, ENvOk, 1000.9025},
        {"none", {}, ENvGeneralError, 0},
    };
    for (const Case& k : cases) {
        double results[4] = {};
        uint32_t count = 0;
        for (double t : k.times)
            ASSERT_EQ(NvFmTimeResultAdd(
                          results, &count, static_cast<uint32_t>(t),
                          static_cast<uint32_t>((t - static_cast<uint32_t>(t)) * 1e9 + 0.5)),
                      ENvOk);
        double x = 0.0;
        EXPECT_EQ(NvFmTimeResultsCombine(results, count, &x), k.result) << k.name;
        if (k.result == ENvOk) {
            EXPECT_NEAR(x, k.time, 1e-6) << k.name;
        }
    }
    double full[4] = {};
    uint32_t count = 4;
    EXPECT_EQ(NvFmTimeResultAdd(full, &count, 1, 0), ENvGeneralFailure) << "four at most";
}

TEST(TimeCorrection, MovesByWholeMillisecondsEitherWay) {
    struct Case {
        const char* name;
        double x;
        uint32_t oldSeconds, oldNs;
        uint32_t newSeconds, newNs;
        int32_t correctionS, correctionNs;
    } cases[] = {
        // The capture's sub-millisecond part (0.3 ms) stays.
        {"later", 345600.1274, 345590, 100300000, 345600, 127300000, 10, 27000000},
        // A new value below the old one: a signed difference, never a wrap.
        {"earlier", 345600.0506, 345601, 900300000, 345600, 51300000, -1, -850000000},
        {"0.7 ms: the time keeps its place, the correction rounds", 200.0012, 200, 500000, 200,
         500000, 0, 1000000},
    };
    for (const Case& k : cases) {
        uint32_t s = 0, ns = 0;
        int32_t cs = 0, cns = 0;
        NvFmTimeCorrectionOf(k.x, k.oldSeconds, k.oldNs, &s, &ns, &cs, &cns);
        EXPECT_EQ(s, k.newSeconds) << k.name;
        EXPECT_EQ(ns, k.newNs) << k.name;
        EXPECT_EQ(cs, k.correctionS) << k.name;
        EXPECT_EQ(cns, k.correctionNs) << k.name;
    }
}

TEST(AnalyzeTime, SetsTheTimeReferenceFromTheAgreeingSlots) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvTimeSyncArea& ts = c.flow->timeSync;
    c.snapRequest.timeTag = {123456789, 2190, 345590, 100300000};
    ts.results[0] = 345600.1274;
    ts.results[1] = 345600.1600;
    ts.resultCount = 2;
    EXPECT_EQ(AnalyzeTimeResults(0, &c, ENvOk, 0), ENvGeneralError) << "33 ms apart";
    EXPECT_EQ(c.flow->autonomous.timeComputed, 1u);
    EXPECT_EQ(c.flow->autonomous.timeSynchronised, 0u);

    ts.results[1] = 345600.1276;
    EXPECT_EQ(AnalyzeTimeResults(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->autonomous.timeSynchronised, 1u);
    EXPECT_EQ(c.timeReference.counterLow, 123456789u);
    EXPECT_EQ(c.timeReference.time.week, 2190);
    EXPECT_EQ(c.timeReference.time.seconds, 345600u);
    EXPECT_EQ(c.timeReference.time.nanoseconds, 127300000u);
    EXPECT_EQ(c.flow->autonomous.timeCorrectionS, 10);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TS"), 1);
    // The download's captures are planned from the last reference: it takes
    // the new time too, or every one of them keeps the clock's 10-s error.
    EXPECT_EQ(c.lastTimeReference.counter, 123456789u);
    EXPECT_EQ(c.lastTimeReference.time.seconds, 345600u);
    EXPECT_EQ(c.lastTimeReference.time.nanoseconds, 127300000u);
    EXPECT_EQ(c.lastTimeReference.uncertaintyMs, 10u);
}

// The engine clock takes the new time where the counter stands now, not at
// the capture's first sample (seconds earlier): else it runs behind until the
// first position and the port's time steps back. A failed counter read leaves
// the capture's time.
TEST(AnalyzeTime, TheClockTakesTheNewTimeCarriedToTheCountersPresentReading) {
    struct Case {
        const char* name;
        NvStatus read;
        uint32_t seconds, nanoseconds;
    } cases[] = {
        {"the counter read", ENvOk, 345602, 500000000},
        {"the counter unreadable", -4107, 345600, 127300000},
    };
    for (const Case& k : cases) {
        NvFlowHarness h;
        SNvEngineContext& c = *h.context;
        c.snapRequest.timeTag = {123456789, 2190, 345590, 100300000};
        c.flow->timeSync.results[0] = 345600.1274;
        c.flow->timeSync.resultCount = 1;
        h.fakes.gpsTime = {2190, 345602, 500000000};
        h.fakes.Script("NvAgpsHwGetGpsTime", {k.read});
        ASSERT_EQ(AnalyzeTimeResults(0, &c, ENvOk, 0), ENvOk) << k.name;
        SNvGpsTime now{};
        ASSERT_EQ(NvTimeNow(&now), ENvOk);
        double late = 0.0;
        const SNvGpsTime want{2190, k.seconds, k.nanoseconds};
        ASSERT_EQ(NvTimeDiffSecondsDouble(&now, &want, &late), ENvOk);
        EXPECT_GT(late, -0.001) << k.name;
        EXPECT_LT(late, 0.5) << k.name;
        EXPECT_EQ(c.timeReference.time.seconds, 345600u)
            << k.name << ": the reference keeps the capture's counter";
    }
}

}  // namespace

}  // namespace autonomoustime_test
}  // namespace
