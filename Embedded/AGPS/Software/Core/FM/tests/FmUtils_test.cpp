// The flow utilities: list work, time arithmetic, records and the shared
// states, against the fakes of their neighbours.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "AutonomousTimeSync.h"
#include "FlowChannels.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSearchPlans.h"
#include "FmSharedStates.h"
#include "FmSlots.h"
#include "FmSnapSolution.h"
#include "FmSubframes.h"
#include "FmTime.h"
#include "FmTrackVerify.h"
#include "NvAidingAlmanac.h"
#include "NvDspServices.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvHistory.h"
#include "NvVelocityEpoch.h"
#include "support/NvNavBitsTestSupport.h"

namespace {

SNvSatPrediction Entry(uint8_t prn, uint8_t flags, float elevation = 0.5f, float doppler = 0.0f) {
    SNvSatPrediction e{};
    e.prn = prn;
    e.source = flags;
    e.elevation = NvSatPredElevationWord(elevation);
    e.doppler = doppler;
    return e;
}

SNvSvMeasurement Meas(uint8_t prn, float level, uint8_t coherent = 1, uint16_t source = 0,
                      float doppler = 0.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.level = level;
    m.coherent = coherent;
    m.source = source;
    m.doppler = doppler;
    return m;
}

TEST(FmUtilsTest, DriftBinIndex) {
    const struct {
        float drift;
        int expected;
    } cases[] = {{0.0f, 13}, {-4.0f, 1}, {1.0f, 15}, {-4.7f, -1}, {2.0f, 19}, {-0.6f, 11}};
    for (const auto& c : cases) EXPECT_EQ(NvFmDriftBinIndex(c.drift), c.expected) << c.drift;
}

TEST(FmUtilsTest, AverageLevelCountsOnlyStrongEntries) {
    SNvMeasurementSet set{};
    set.lengthMs = 128;
    set.count = 4;
    set.entries[0] = Meas(1, 10.0f, 1);  // 20 counts
    set.entries[1] = Meas(2, 7.0f, 1);   // 17 does not
    set.entries[2] = Meas(0, 50.0f, 1);  // removed entry
    set.entries[3] = Meas(4, 1.0f, 0);   // 19 counts
    float avg = 0;
    uint32_t n = 0;
    ASSERT_EQ(NvFmAverageLevel(&set, &avg, &n), ENvOk);
    EXPECT_EQ(n, 2u);
    EXPECT_FLOAT_EQ(avg, 19.5f);
}

TEST(FmUtilsTest, PredictedListSortKeepsPredictedThenHighest) {
    const struct {
        int predicted, others;
        uint32_t limit, kept;
    } cases[] = {{5, 2, 9, 7}, {5, 6, 9, 9}, {12, 0, 9, 9}, {0, 3, 2, 2}, {0, 0, 9, 0}};
    for (const auto& c : cases) {
        SNvSatPredictionList list{};
        // Others first in the list, at rising elevations, so order must change.
        for (int i = 0; i < c.others; ++i)
            list.entries[list.count++] = Entry(20 + i, 0x8, 0.1f * (i + 1));
        for (int i = 0; i < c.predicted; ++i)
            list.entries[list.count++] = Entry(1 + i, i % 2 ? 0x4 : 0x1);
        ASSERT_EQ(NvFmPredictedListSort(&list, c.limit), ENvOk);
        ASSERT_EQ(list.count, c.kept) << c.predicted << "/" << c.others;
        const uint32_t predictedKept = std::min<uint32_t>(c.predicted, c.limit);
        for (uint32_t i = 0; i < predictedKept; ++i) EXPECT_EQ(list.entries[i].prn, 1 + i);
        for (uint32_t i = predictedKept; i < list.count; ++i)
            EXPECT_EQ(list.entries[i].prn, 20 + c.others - 1 - (i - predictedKept))
                << "highest first";
    }
}

TEST(FmUtilsTest, SubframeOfTimeAndSlotTimeWord) {
    const struct {
        uint32_t seconds, index;
    } cases[] = {{29, 4}, {30, 0}, {0, 0}, {6, 1}, {11, 1}, {12, 2}, {604799, 4}};
    for (const auto& c : cases) EXPECT_EQ(NvFmSubframeOfTime(c.seconds), c.index) << c.seconds;
    uint32_t s = 0, ns = 0, index = 0;
    ASSERT_EQ(NvFmSlotTimeWord(100, 500000000, 0.75, &s, &ns, &index), ENvOk);
    EXPECT_EQ(s, 101u);
    EXPECT_NEAR(ns, 250000000u, 2);
    EXPECT_EQ(index, (101u % 30) / 6);
}

TEST(FmUtilsTest, BitsPackSetsOneBitPerReception) {
    int8_t decisions[90] = {};
    decisions[0] = 1;        // reception 0, bit 0
    decisions[30 + 29] = 1;  // reception 1, bit 29
    decisions[60 + 0] = 1;   // reception 2, bit 0
    decisions[60 + 5] = -1;  // not a 1
    uint8_t mask[40] = {};
    ASSERT_EQ(NvFmBitsPack(decisions, mask, 90), ENvOk);
    EXPECT_EQ(mask[4], 0x5);
    EXPECT_EQ(mask[4 + 29], 0x2);
    EXPECT_EQ(mask[4 + 5], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mask[i], 0) << "header bytes untouched";
}

TEST(FmUtilsTest, CountByFlagsAndPredictedMask) {
    SNvSatPredictionList list{};
    list.entries[list.count++] = Entry(1, 0x1);
    list.entries[list.count++] = Entry(2, 0x5);
    list.entries[list.count++] = Entry(3, 0x4);
    list.entries[list.count++] = Entry(32, 0x8);
    uint32_t eph = 0, other = 0, lte = 0;
    ASSERT_EQ(NvFmCountByFlags(&list, &eph, &other, &lte), ENvOk);
    EXPECT_EQ(eph, 2u);
    EXPECT_EQ(other, 2u);
    EXPECT_EQ(lte, 2u);
    EXPECT_EQ(NvFmPredictedMask(&list), 0x7u);
}

TEST(FmUtilsTest, LevelEstimatesRules) {
    // length 80 ms: non-coherent gain 5 log10(4)
    const float g = 5.0f * std::log10(4.0f);
    const struct {
        const char* name;
        uint8_t flags;  // prediction source flags
        bool hasPrevious;
        float previous;
        bool measured;
        float level;
        uint8_t coherent;
        uint16_t source;
        float expected;
    } cases[] = {
        {"unmeasured predicted, new", 0x1, false, 0, false, 0, 1, 0, 42.0f},
        {"unmeasured predicted, known", 0x1, true, 20, false, 0, 1, 0, 0.7f * 20 + 3.9f},
        {"unmeasured not predicted", 0x8, true, 20, false, 0, 1, 0, 20.0f},
        {"measured new, coherent", 0x1, false, 0, true, 15, 1, 0, 15.0f},
        {"measured new, non-coherent", 0x1, false, 0, true, 15, 0, 0, 15.0f + g},
        {"from NC fix", 0x1, true, 30, true, 5, 1, 2, 42.0f},
        {"from NC fix, low", 0x1, true, 10, true, 5, 1, 2, 28.0f},
        {"stronger", 0x1, true, 10, true, 12, 1, 0, 12.0f},
        {"weaker above 13", 0x1, true, 20, true, 14, 1, 0, 0.3f * 14 + 0.7f * 20},
        {"weaker at 13", 0x1, true, 20, true, 13, 1, 0, 0.7f * 20 + 3.9f},
    };
    for (const auto& c : cases) {
        SNvLevelList levels{};
        if (c.hasPrevious) levels.entries[levels.count++] = {7, c.previous};
        SNvSatPredictionList predicted{};
        predicted.entries[predicted.count++] = Entry(7, c.flags);
        SNvMeasurementSet set{};
        set.lengthMs = 80;
        if (c.measured) set.entries[set.count++] = Meas(7, c.level, c.coherent, c.source);
        ASSERT_EQ(NvFmLevelEstimates(&levels, &predicted, &set), ENvOk) << c.name;
        ASSERT_EQ(levels.count, 1) << c.name;
        EXPECT_NEAR(levels.entries[0].level, c.expected, 1e-4) << c.name;
    }
}

TEST(FmUtilsTest, LevelEstimatesStopAtSixteen) {
    SNvLevelList levels{};
    SNvSatPredictionList predicted{};
    for (int i = 0; i < 20; ++i) predicted.entries[predicted.count++] = Entry(1 + i, 0x1);
    SNvMeasurementSet set{};
    set.lengthMs = 20;
    ASSERT_EQ(NvFmLevelEstimates(&levels, &predicted, &set), ENvOk);
    EXPECT_EQ(levels.count, 16);
    levels.count = 17;
    EXPECT_EQ(NvFmLevelEstimates(&levels, &predicted, &set), ENvGeneralFailure);
    EXPECT_EQ(NvFmLevelEstimates(nullptr, &predicted, &set), ENvGeneralFailure);
}

TEST(FmUtilsTest, ExtraSatsCollectAndAge) {
    auto extra = std::make_unique<SNvExtraSats>();
    SNvMeasurementSet set{};
    set.week = 2000;
    set.seconds = 1000;
    set.entries[set.count++] = Meas(3, 10.0f);
    set.entries[set.count++] = Meas(4, 10.0f, 1, 2);  // from an NC fix: skipped
    set.entries[set.count++] = Meas(5, 1.0f);         // below the threshold
    set.entries[set.count++] = Meas(6, 10.0f);        // excluded
    ASSERT_EQ(NvFmExtraSatsCollect(extra.get(), &set, 1500, 6, 2.0f), ENvOk);
    EXPECT_EQ(extra->count, 1u);
    EXPECT_EQ(extra->records[2].prn, 3);
    EXPECT_EQ(extra->records[2].time.seconds, 1001u);
    EXPECT_EQ(extra->records[2].time.nanoseconds, 500000000u);
    ASSERT_EQ(NvFmExtraSatsCollect(extra.get(), &set, 0, 0, 2.0f), ENvOk);
    EXPECT_EQ(extra->count, 2u) << "3 again is no new record, 6 now is";

    // Twelve fresh records: only nine are kept; an old one goes.
    for (int prn = 10; prn < 22; ++prn)
        extra->records[prn - 1] = {static_cast<uint8_t>(prn), 0, 0, 1, {2000, 1040, 0}};
    const SNvGpsTime now{2000, 1050, 0};
    ASSERT_EQ(NvFmExtraSatsAge(extra.get(), &now, 45, 0), ENvOk);
    EXPECT_EQ(extra->count, 9u);
    EXPECT_EQ(extra->records[2].prn, 0) << "49 s old";
}

TEST(FmUtilsTest, EphemerisWeekAcrossWeekEnd) {
    const struct {
        uint16_t week10, refWeek, toe16;
        uint32_t refSeconds;
        uint16_t expected;
    } cases[] = {
        {2190 % 1024, 2190, 37351, 7199, 2189},  // toe late last week, shortly after the week end
        {2190 % 1024, 2190, 37350, 7199, 2190}, {2190 % 1024, 2190, 37351, 7200, 2190},
        {2190 % 1024, 2190, 449, 597601, 2191},  // toe early next week, shortly before the week end
        {2190 % 1024, 2190, 450, 597601, 2190}, {2190 % 1024, 2190, 449, 597600, 2190},
        {1023, 2048, 100, 300000, 2047},  // the 10-bit week resolved to the nearest
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvFmEphemerisWeek(c.week10, c.refWeek, c.toe16, c.refSeconds), c.expected)
            << c.toe16 << " " << c.refSeconds;
}

TEST(FmUtilsTest, SetTimeAdvanceCarries) {
    const struct {
        int16_t week;
        uint32_t seconds, nanos, ms;
        int16_t expWeek;
        uint32_t expSeconds, expNanos;
    } cases[] = {
        {2000, 100, 0, 1200, 2000, 101, 200000000},
        {2000, 100, 900000000, 400, 2000, 101, 300000000},
        {2000, 604799, 800000000, 400, 2001, 0, 200000000},
        {2000, 604799, 0, 2000, 2001, 1, 0},
    };
    for (const auto& c : cases) {
        SNvMeasurementSet set{};
        set.week = c.week;
        set.seconds = c.seconds;
        set.nanoseconds = c.nanos;
        ASSERT_EQ(NvFmSetTimeAdvance(&set, c.ms), ENvOk);
        EXPECT_EQ(set.week, c.expWeek);
        EXPECT_EQ(set.seconds, c.expSeconds);
        EXPECT_EQ(set.nanoseconds, c.expNanos);
    }
}

TEST(FmUtilsTest, Slots) {
    auto flow = std::make_unique<SNvFlowState>();
    uint32_t slot = 0;
    EXPECT_EQ(NvFmMultiSnapSlotFind(flow.get(), 4, &slot), ENvGeneralFailure);
    EXPECT_EQ(slot, 11u);
    flow->multiSnapSlots[3] = {4, {}, 0};  // not scheduled
    flow->multiSnapSlots[6] = {4, {}, 120};
    ASSERT_EQ(NvFmMultiSnapSlotFind(flow.get(), 4, &slot), ENvOk);
    EXPECT_EQ(slot, 6u);

    for (uint8_t prn = 1; prn <= kNvDecodeSlots; ++prn)
        ASSERT_EQ(NvFmDecodeSlotFind(flow.get(), prn, &slot), ENvOk);
    EXPECT_EQ(NvFmDecodeSlotFind(flow.get(), 19, &slot), ENvGeneralFailure) << "all 18 used";
    ASSERT_EQ(NvFmDecodeSlotFind(flow.get(), 5, &slot), ENvOk);
    EXPECT_EQ(slot, 4u) << "found again, not taken twice";
    flow->decodedMasks[0] = 0x10;
    ASSERT_EQ(NvFmDecodeSlotClear(flow.get(), 5), ENvOk);
    EXPECT_EQ(flow->decodedMasks[0].load(), 0u);
    EXPECT_EQ(flow->decodeSlots[4].iode, -1);
    ASSERT_EQ(NvFmDecodeSlotFind(flow.get(), 19, &slot), ENvOk);
    EXPECT_EQ(slot, 4u);
}

// The plan tables as written down for the test, one string per row.
const char* const kExpectedPlans[ENvPlanCount][13] = {
    {"256/128/1000/0/1", "256/256/1000/0/1", "512/512/1000/0/1", "64/16/0/11/0", "128/128/3000/0/1",
     "256/256/3000/0/1", "512/512/1000/0/1", "64/16/0/11/0", "128/128/1000/0/1", "256/256/1000/0/1",
     "512/512/1000/0/1", "64/16/0/11/0", "128/128/0/7/0"},
    {"256/128/1000/0/1", "256/256/1000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "128/128/3000/0/1",
     "256/256/3000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "128/128/1000/0/1", "256/256/1000/0/1",
     "512/512/1000/0/1", "64/16/0/9/0", "128/128/0/7/0"},
    {"512/512/1000/0/1", "512/512/1000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "512/512/1000/0/1",
     "512/512/1000/0/1", "512/512/1000/0/1", "64/64/0/9/0", "512/512/1000/0/1", "512/512/1000/0/1",
     "64/16/0/9/0", "512/512/1000/0/1", "128/128/0/7/0"},
    {"256/128/1000/0/1", "256/256/1000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "128/128/3000/0/1",
     "256/256/3000/0/1", "512/512/1000/0/1", "64/64/0/9/0", "128/128/1000/0/1", "256/256/1000/0/1",
     "512/512/1000/0/1", "64/16/0/9/0", "128/128/0/7/0"},
    {"64/16/0/9/0", "64/64/0/9/0", "64/16/0/19/0", "64/64/0/9/0", "128/128/0/7/0", "64/16/0/9/0",
     "64/64/0/19/0", "128/128/0/7/0", "64/16/0/9/0", "64/64/0/9/0", "128/128/0/19/0"},
    {"64/16/0/9/0", "64/64/0/9/0", "128/128/0/7/0", "64/16/0/11/0", "64/64/0/9/0", "128/128/0/7/0",
     "64/16/0/9/0", "64/64/0/11/0"},
    {"64/16/0/9/0", "64/64/0/9/0", "128/128/0/7/0", "64/16/0/9/0", "64/64/0/9/0", "128/128/0/7/0"},
};

std::string RowText(const SNvSearchPlanRow& r) {
    std::ostringstream s;
    s << r.snapLengthMs << "/" << r.processLengthMs << "/" << r.searchWindow << "/"
      << static_cast<int>(r.levelIncrement) << "/" << r.aided;
    return s.str();
}

TEST(FmUtilsTest, SearchPlanTables) {
    for (int p = 0; p < ENvPlanCount; ++p) {
        uint32_t rows = 0;
        const SNvSearchPlanRow* t = NvFmSearchPlan(static_cast<ENvSearchPlan>(p), &rows);
        ASSERT_NE(t, nullptr);
        uint32_t expectedRows = 0;
        while (expectedRows < 13 && kExpectedPlans[p][expectedRows] != nullptr) ++expectedRows;
        ASSERT_EQ(rows, expectedRows) << "plan " << p;
        for (uint32_t r = 0; r < rows; ++r)
            EXPECT_EQ(RowText(t[r]), kExpectedPlans[p][r]) << p << "/" << r;
    }
}

class FmStatesTest : public ::testing::Test {
protected:
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvFlowState& f = *h.context->flow;

    // A failed power-up waits the recovery delay: let virtual time pass it.
    NvStatus RecoverInVirtualTime(NvStatus previous, bool sleeps) {
        const uint32_t delay = f.hwRecoveryRequest;
        std::thread advance;
        if (sleeps)
            advance = std::thread([this, delay] {
                h.clock_.WaitForTimedWaiters(1);
                h.clock_.AdvanceMillis(delay);
            });
        const uint64_t before = h.clock_.MonotonicNanos();
        const NvStatus result = HandleHardwareRecovery(0, &c, previous, 0);
        if (advance.joinable()) advance.join();
        if (sleeps) {
            EXPECT_GE(h.clock_.MonotonicNanos() - before, delay * 1000000ull);
        }
        return result;
    }
};

TEST_F(FmStatesTest, SearchInitializeChoosesTheTable) {
    const struct {
        const char* name;
        uint32_t driftKnown, noLastPosition;
        uint16_t initialWeek;
        uint32_t counter;
        ENvSearchPlan plan;
        uint32_t row;
        int offset;
    } cases[] = {
        {"no drift: E", 0, 0, 0, 13, ENvPlanE, 2, 19},
        {"no drift, counter past the table", 0, 1, 2000, 22, ENvPlanE, 0, 9},
        {"drift, no time: F", 1, 1, 0, 11, ENvPlanF, 3, 11},
        {"drift and time: G", 1, 1, 2000, 4, ENvPlanG, 4,
         9 + 2},  // d = 13 odd, capped at 2; 11 -> 11
    };
    for (const auto& t : cases) {
        c.driftKnown = t.driftKnown;
        c.noLastPosition = t.noLastPosition;
        c.initialTime = {t.initialWeek, 0, 0};
        f.searchPlanCounter = t.counter;
        ASSERT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvOk) << t.name;
        const SNvSearchPlanRow& row = NvFmSearchPlan(t.plan, nullptr)[t.row];
        EXPECT_EQ(h.context->snapRequest.snapLengthMs, row.snapLengthMs) << t.name;
        EXPECT_EQ(h.context->snapRequest.processLengthMs, row.processLengthMs) << t.name;
        EXPECT_EQ(h.context->snapRequest.searchWindow, 1000u)
            << t.name << ": the configured window";
        EXPECT_EQ(f.searchLevelOffset, std::min(t.offset, t.driftKnown ? 11 : 19)) << t.name;
        EXPECT_EQ(f.searchPlanCounter, t.counter + 1) << t.name;
        EXPECT_FALSE(c.engineState.load() & kNvStateAidedProcessing) << t.name;
    }
}

TEST_F(FmStatesTest, AidedSearchWithoutPredictedSatellitesFallsBackToF) {
    c.driftKnown = 1;
    c.noLastPosition = 0;
    f.searchPlanCounter = 13;  // row 0 of C: aided
    ASSERT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvOk);
    EXPECT_TRUE(h.Traced("aHS"));
    EXPECT_EQ(c.noLastPosition, 1u);
    EXPECT_EQ(f.searchPlanCounter, 1u) << "reset, then advanced";
    EXPECT_EQ(h.context->snapRequest.snapLengthMs, 64u);
    EXPECT_EQ(h.context->snapRequest.processLengthMs, 16u);
    EXPECT_EQ(f.searchLevelOffset, 9);
    EXPECT_FALSE(c.engineState.load() & kNvStateAidedProcessing);

    // With predicted satellites the aided row stands, the list cut to nine.
    c.noLastPosition = 0;
    f.searchPlanCounter = 13;
    for (int i = 0; i < 12; ++i)
        h.fakes.visible.entries[h.fakes.visible.count++] = Entry(1 + i, 0x1);
    ASSERT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvOk);
    EXPECT_TRUE(c.engineState.load() & kNvStateAidedProcessing);
    EXPECT_EQ(h.context->snapRequest.searchPredictedList.count, 9u);
    EXPECT_EQ(h.context->snapRequest.snapLengthMs, 256u) << "row 0 of D: the position is hours old";
    EXPECT_EQ(h.context->snapRequest.processLengthMs, 128u);
    EXPECT_EQ(h.context->snapRequest.searchWindow, 1000u);
}

TEST_F(FmStatesTest, SearchInitializeRefusesOnAbort) {
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvAborted);
    EXPECT_EQ(f.searchPlanCounter, 0u);
}

TEST_F(FmStatesTest, HoldUpAtTwentySeconds) {
    const struct {
        uint32_t gap;
        NvStatus result;
    } cases[] = {{19, ENvOk}, {20, ENvGeneralFailure}, {604800, ENvGeneralFailure}};
    for (const auto& t : cases) {
        f.prevCaptureTag = {10, 2000, 604790, 0};
        SNvGpsTime captured{2000, 604790, 0};
        NvFmTimeAddNanoseconds(&captured, static_cast<int32_t>(t.gap), 0);
        h.context->flowInputs.captureTag = {20, captured.week, captured.seconds,
                                            captured.nanoseconds};
        f.hwRecoveryRequest = 0;
        f.captureFlags = 0;
        h.fakes.readTimeoutMs = 250;
        EXPECT_EQ(CheckSnapHoldupTime(0, &c, 0, 0), t.result) << t.gap;
        if (t.result == ENvOk) {
            EXPECT_EQ(f.prevCaptureTag.counter, 20u);
            EXPECT_EQ(f.hwRecoveryRequest, 0u);
        } else {
            EXPECT_EQ(f.prevCaptureTag.counter, 10u) << "not updated on a hold-up";
            EXPECT_EQ(f.hwRecoveryRequest, 250u);
            EXPECT_EQ(f.captureFlags & 1u, 1u);
            EXPECT_EQ(f.readerForgaveTimeout, 1u);
        }
    }
}

TEST_F(FmStatesTest, HardwareRecovery) {
    const struct {
        const char* name;
        uint32_t request;
        NvStatus powerUp, previous, report, expected;
        bool reported, restarted;
    } cases[] = {
        {"power-up fails, previous 0", 250, -4100, 0, 0, 0, true, true},
        {"power-up works", 250, 0, -4104, 0, 0, false, false},
        {"read time-out absorbed", 0, 0, -4104, 0, 0, true, false},
        {"overrun, report fails", 0, 0, -4110, -7, -4110, true, false},
        {"other failure passes", 0, 0, -9, 0, -9, false, false},
        {"-54 alone is not reported", 0, 0, -54, 0, -54, false, false},
    };
    for (const auto& t : cases) {
        h.fakes.Reset();
        f.hwRecoveryRequest = t.request;
        h.fakes.Script("NvAgpsHwPowerUp", {t.powerUp});
        h.fakes.Script("NvFmHardwareEventReport", {t.report});
        EXPECT_EQ(RecoverInVirtualTime(t.previous, t.request != 0 && t.powerUp != 0), t.expected)
            << t.name;
        EXPECT_EQ(h.fakes.Count("NvFmHardwareEventReport") > 0, t.reported) << t.name;
        EXPECT_EQ(h.fakes.Count("NvAgpsHwRestart"), t.restarted ? 1 : 0) << t.name;
        EXPECT_EQ(f.hwRecoveryRequest, 0u);
    }
    h.fakes.Reset();
    c.engineState = 0;
    f.hwRecoveryRequest = 250;
    h.fakes.Script("NvAgpsHwPowerUp", {-4100});
    RecoverInVirtualTime(0, true);
    EXPECT_EQ(h.fakes.Count("NvFmHardwareEventReport:-4110"), 1);
    EXPECT_FALSE(c.engineState.load() & kNvStateHardwareFailure) << "previous was a success";
}

TEST_F(FmStatesTest, BetterSnapGuard) {
    const struct {
        const char* name;
        int usableNow, knownNow, usableBest, knownBest;
        uint32_t ageS;
        int expected;
    } cases[] = {
        {"more of both", 5, 2, 4, 2, 0, 1},
        {"more known, fewer usable", 3, 3, 6, 2, 0, 1},
        {"fewer usable, same known, fresh best", 3, 1, 6, 1, 10, 0},
        {"fewer usable, stale best", 4, 1, 6, 1, 30, 1},
        {"stale best but too few now", 2, 0, 6, 1, 60, 0},
    };
    for (const auto& t : cases) {
        f.ephemerisSatMask = 0;
        f.aidedSatMask = 0;
        f.bestSnapMinSats = 3;
        SNvMeasurementSet now{}, best{};
        now.week = best.week = 2000;
        best.seconds = 1000;
        now.seconds = 1000 + t.ageS;
        for (int i = 0; i < t.usableNow; ++i) now.entries[now.count++] = Meas(1 + i, 5.0f);
        for (int i = 0; i < t.usableBest; ++i) best.entries[best.count++] = Meas(11 + i, 5.0f);
        uint32_t known = 0;
        for (int i = 0; i < t.knownNow; ++i) known |= 1u << i;
        for (int i = 0; i < t.knownBest; ++i) known |= 1u << (10 + i);
        f.ephemerisSatMask = known;
        f.measurements = now;
        f.firstFixSet = best;
        EXPECT_EQ(NvFmBetterSnapGuard(0, &c, 0, 0), t.expected) << t.name;
    }
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(NvFmBetterSnapGuard(0, &c, 0, 0), 0);
}

TEST_F(FmStatesTest, SaveSnapResultsMachine) {
    SNvHistory* history = nullptr;
    ASSERT_EQ(NvHistoryCreate(&history, sizeof(SNvMeasurementSet), 4), ENvOk);
    c.measurementHistory = history;
    f.blockIndex = 2;
    h.context->snapRequest.blockLengthMs = 600;
    f.snapSlot.seconds = 77;
    f.snapSlot.week = 1;
    f.bestSnap.slot.week = 2000;
    f.measurements.week = 2000;
    f.measurements.seconds = 604799;
    f.measurements.nanoseconds = 900000000;
    for (int i = 0; i < 4; ++i) f.measurements.entries[f.measurements.count++] = Meas(1 + i, 5.0f);
    EXPECT_EQ(NvStateMachineRun(&SaveSnapResultsSM, &c, 0, 0), ENvOk);
    int32_t count = 0;
    NvHistoryGetCount(history, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(f.measurements.week, 2001) << "1.2 s on carries into the next week";
    EXPECT_EQ(f.measurements.seconds, 1u);
    EXPECT_EQ(f.measurements.nanoseconds, 100000000u);
    // The saved best results are what the snapshot position fix reads.
    EXPECT_EQ(f.firstFixSet.count, 4);
    EXPECT_EQ(f.bestSnap.slot.seconds, 77u);
    EXPECT_EQ(f.bestSnap.slot.week, 2000) << "the best record keeps its week";
    EXPECT_TRUE(c.engineState.load() & kNvStateBestSaved);
    EXPECT_EQ(f.bestSnap.valid, 1u) << "a saved best result is valid";

    // Odd block: no history; fewer sats than the best: no best copy.
    f.blockIndex = 3;
    f.measurements.count = 3;
    NvStateMachineRun(&SaveSnapResultsSM, &c, 0, 0);
    NvHistoryGetCount(history, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(f.firstFixSet.count, 4);
    c.measurementHistory = nullptr;
    NvHistoryDestroy(&history);
}

// A search job asks for the drift at the best result while the flow saves
// a better one (ThreadSanitizer: the valid flag and the set's time are read
// under the lock the save holds).
TEST_F(FmStatesTest, SearchDriftWhileTheFlowSavesTheBestResult) {
    c.driftKnown = 1;
    h.fakes.searchDrift = -0.75f;
    f.measurements.week = 2190;
    f.measurements.seconds = 5000;
    for (int i = 0; i < 4; ++i) f.measurements.entries[f.measurements.count++] = Meas(1 + i, 5.0f);
    // A best result first: the job asks only once there is one.
    SaveBestSnapResults(0, &c, ENvOk, 0);
    std::atomic<bool> done{false};
    std::thread job([&] {
        while (!done.load()) EXPECT_FLOAT_EQ(NvFmSearchDrift(&c), -0.75f);
    });
    for (int i = 0; i < 500; ++i) SaveBestSnapResults(0, &c, ENvOk, 0);
    done = true;
    job.join();
    EXPECT_EQ(f.bestSnap.valid, 1u);
}

TEST_F(FmStatesTest, EnableRegression) {
    const struct {
        const char* name;
        float predicted, measured;
        bool hasPrediction, enabled;
    } cases[] = {{"empty list", 0, 0, false, true},
                 {"199 Hz", 1000, 1199, true, true},
                 {"200 Hz", 1000, 800, true, false},
                 {"negative Dopplers compared signed", -3000, -2900, true, true}};
    for (const auto& t : cases) {
        h.context->snapRequest.predictedList = {};
        f.measurements = {};
        if (t.hasPrediction) {
            h.context->snapRequest.predictedList
                .entries[h.context->snapRequest.predictedList.count++] =
                Entry(5, 1, 0.5f, t.predicted);
            f.measurements.entries[f.measurements.count++] = Meas(5, 5.0f, 1, 0, t.measured);
        }
        ASSERT_EQ(EnableRegression(0, &c, 0, 0), ENvOk);
        EXPECT_EQ((c.engineState.load() & kNvStateRegression) != 0, t.enabled) << t.name;
    }
}

TEST_F(FmStatesTest, SmallStates) {
    EXPECT_EQ(SearchMoreSatellitesSMTerminate(0, &c, ENvTimeout, 0), ENvOk);
    EXPECT_EQ(SearchMoreSatellitesSMTerminate(0, &c, -7, 0), -7);
    h.context->snapRequest.channelWord = 9;
    EXPECT_EQ(NvFmSnapPrepareClear(&c), ENvOk);
    EXPECT_EQ(h.context->snapRequest.channelWord, 0u);

    // Without a plan the request keeps its delay; with the download's plan
    // the capture starts at the kind-4 slot, so its wait takes that slot's
    // delay and not the one the last capture left behind.
    h.context->snapRequest.startDelayMs = 900;
    f.multiSnapSlots[2] = {4, {}, 140};
    ASSERT_EQ(SearchMoreSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.context->snapRequest.startDelayMs, 900u) << "no plan";
    c.multiSnapSlotMask = 0x11;
    f.multiSnapSlots[2] = {};
    EXPECT_EQ(SearchMoreSatellitesPrepareSnap(0, &c, 0, 0), ENvGeneralFailure)
        << "no slot of kind 4";
    f.multiSnapSlots[2] = {4, {}, 140};
    f.multiSnapSlots[2].record.seconds = 33;
    EXPECT_EQ(SearchMoreSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.context->snapRequest.startDelayMs, 140u);
    EXPECT_EQ(f.snapSlot.seconds, 33u);
    EXPECT_EQ(h.context->snapRequest.blockSizeCode, 1024);
    EXPECT_EQ(h.context->snapRequest.snapPeriodTenths, 10);

    h.context->snapRequest.startDelayMs = 100;
    h.context->snapRequest.snapLengthMs = 512;
    EXPECT_EQ(FmServiceSnapWait(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:912:1"), 1);

    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(RequestNoneTrackingSnap(0, &c, 0, 0), ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvFmSnapRequest"), 0);
}

TEST_F(FmStatesTest, DetectionLengthEscalates) {
    h.context->snapRequest.processLengthMs = 64;
    for (uint32_t expected : {128u, 256u, 512u, 512u}) {
        ASSERT_EQ(DetectSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(h.context->snapRequest.snapLengthMs, expected);
        EXPECT_EQ(h.context->snapRequest.processLengthMs, expected);
    }
    EXPECT_FLOAT_EQ(h.context->snapRequest.timingOffsetS, 0.68f);
    EXPECT_EQ(h.context->snapRequest.snapPeriodTenths, 1);
    EXPECT_TRUE(c.engineState.load() & kNvStateAidedProcessing);
    // Signal test: the request stays as it is.
    c.engineState = kNvStateSignalTest;
    h.context->snapRequest.processLengthMs = 64;
    ASSERT_EQ(DetectSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.context->snapRequest.processLengthMs, 64);
}

TEST_F(FmStatesTest, SearchListAndUnhealthySatellites) {
    ASSERT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.searchList.count, 32);
    EXPECT_EQ(f.searchList.prn[31], 32);
    f.almanacPresent = 1;
    f.almanacHealth[4] = 0x3F;
    f.almanacHealth[30] = 1;
    ASSERT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.searchList.count, 30);
    EXPECT_EQ(f.searchList.excluded[4], 1);
    EXPECT_EQ(f.searchList.excluded[30], 1);
    c.engineState = kNvStateSignalTest;
    ASSERT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.searchList.count, 32) << "signal test keeps unhealthy satellites";
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvAborted);
}

TEST_F(FmStatesTest, CopyAidingFromResultsStopsAt32) {
    for (int count : {3, 33}) {
        f.measurements = {};
        for (int i = 0; i < count; ++i)
            f.measurements.entries[f.measurements.count++] =
                Meas(1 + i % 32, 5.0f, 1, 0, 100.0f * i);
        f.savedSearchList.present = 1;
        ASSERT_EQ(CopyAidingFromResults(0, &c, -7, 0), ENvOk);
        const uint32_t expected = std::min(count, 32);
        EXPECT_EQ(h.context->snapRequest.predictedList.count, expected);
        EXPECT_EQ(f.savedSearchList.count, expected);
        EXPECT_EQ(f.savedSearchList.present, 0);
        EXPECT_FLOAT_EQ(f.savedSearchList.entries[expected - 1].doppler, 100.0f * (expected - 1));
    }
}

constexpr uint8_t kDownloadJobType = 7;  // the download's additional search

// A JENF job of type 7 that runs until it is asked to abort or released.
std::atomic<bool> gDownloadJobRelease{false};
NvStatus HoldingDownloadJob(void*, SNvJob* job, uint8_t*, uint32_t) {
    while (job->abortRequest.load() == 0 && !gDownloadJobRelease.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ENvOk;
}

// The additional search of the download runs on while the autonomous
// download list holds satellites; an empty list ends it.
TEST_F(FmStatesTest, CheckDownloadListEndsTheDownloadJobsOnlyWithAnEmptyList) {
    for (uint16_t listed : {0, 2}) {
        SCOPED_TRACE(listed);
        ASSERT_EQ(NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr), ENvOk);
        ASSERT_EQ(
            NvJobsExecutorRegister(c.jenf, kDownloadJobType, HoldingDownloadJob, &c, 64, 8, 0, 0),
            ENvOk);
        ASSERT_EQ(NvJobsExecutorStart(c.jenf, 0, 0, "JENF", 3, 8), ENvOk);
        gDownloadJobRelease = false;
        SNvJob job;
        job.type = kDownloadJobType;
        job.state = ENvJobQueued;
        ASSERT_EQ(NvJobsExecutorSubmit(c.jenf, &job), ENvOk);
        f.downloadList.set = SNvMeasurementSet{};
        f.downloadList.set.count = listed;
        h.trace.records.clear();
        EXPECT_EQ(CheckDownloadList(0, &c, -12, 0), -12);
        EXPECT_EQ(h.Traced("aHe"), listed == 0);
        EXPECT_EQ(job.abortRequest.load(), listed == 0 ? 1 : 0);
        gDownloadJobRelease = true;
        NvJobsExecutorDestroy(&c.jenf);
    }
}

}  // namespace

namespace {

SNvSatPredictionList ListOf(std::initializer_list<SNvSatPrediction> entries) {
    SNvSatPredictionList list{};
    for (const auto& e : entries) list.entries[list.count++] = e;
    return list;
}

SNvMeasurementSet SetOf(std::initializer_list<SNvSvMeasurement> entries, uint32_t seconds = 1000) {
    SNvMeasurementSet set{};
    set.week = 2190;
    set.seconds = seconds;
    for (const auto& m : entries) set.entries[set.count++] = m;
    return set;
}

}  // namespace

TEST(FmUtilsTest, SmallChecks) {
    EXPECT_EQ(NvFmLimitCheck(0, 1500, 1500), ENvOk);
    EXPECT_EQ(NvFmLimitCheck(0, 1500, 1501), ENvGeneralFailure);

    NvFlowContext context = NvFlowContextMake();
    const struct {
        double x, y, z;
        int set;
    } positions[] = {
        {0, 0, 0, 0}, {0.001, -0.001, 0.0009, 0}, {0, 0, -0.0011, 1}, {4.3e6, 0.5e6, 4.6e6, 1}};
    for (const auto& p : positions) {
        context->initialPositionEcef[0] = p.x;
        context->initialPositionEcef[1] = p.y;
        context->initialPositionEcef[2] = p.z;
        EXPECT_EQ(NvFmPositionIsSet(context.get()), p.set) << p.x << "," << p.y << "," << p.z;
    }

    // Codes move by 1.023 chips a microsecond and stay inside the code period.
    EXPECT_NEAR(NvFmBiasWrap(100.0f, 1000.0), 101.023f, 1e-3);
    EXPECT_NEAR(NvFmBiasWrap(1022.5f, 977.5), 0.5f, 1e-3);
    EXPECT_NEAR(NvFmBiasWrap(0.5f, -977.5), 1022.5f, 1e-3);
}

TEST(FmUtilsTest, PredictedCountCheck) {
    const struct {
        const char* name;
        SNvSatPredictionList list;
        uint32_t minimum;
        NvStatus expected;
    } cases[] = {
        {"ephemeris enough", ListOf({Entry(1, 1), Entry(2, 1), Entry(3, 8)}), 2, ENvOk},
        {"long-term ephemeris counts", ListOf({Entry(1, 1), Entry(2, 4), Entry(3, 5)}), 3, ENvOk},
        {"almanac does not", ListOf({Entry(1, 1), Entry(2, 8), Entry(3, 8)}), 2, -2050},
        {"empty list", SNvSatPredictionList{}, 1, -2050},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvFmPredictedCountCheck(&c.list, c.minimum), c.expected) << c.name;
}

TEST(FmUtilsTest, PredictedFoundCountInTheBestTable) {
    SNvExtraSats table{};
    table.records[2].prn = 3;
    table.records[6].prn = 7;
    table.records[9].prn = 10;
    const SNvSatPredictionList list =
        ListOf({Entry(3, 1), Entry(7, 8), Entry(10, 4), Entry(12, 1)});
    uint32_t count = 99, mask = 0x80000000u;
    ASSERT_EQ(NvFmPredictedFoundCount(&table, &list, &count, &mask), ENvOk);
    EXPECT_EQ(count, 2u) << "PRN 7 has only an almanac, PRN 12 is not in the table";
    EXPECT_EQ(mask, 0x80000000u | (1u << 2) | (1u << 9)) << "bits are added to the mask";
}

TEST(FmUtilsTest, TrackResultsCompareMarksCandidates) {
    const SNvSatPredictionList list = ListOf({Entry(2, 1), Entry(5, 4), Entry(9, 8), Entry(11, 1)});
    const SNvMeasurementSet results = SetOf({Meas(5, 30.0f), Meas(9, 28.0f), Meas(20, 27.0f)});
    SNvCandidateList candidates{};
    for (uint16_t i = 0; i < 32; ++i) candidates.prn[i] = static_cast<uint16_t>(i + 1);
    candidates.count = 32;
    candidates.excluded[1] = 1;   // PRN 2: predicted, not tracked -> back in
    candidates.excluded[15] = 1;  // PRN 16: neither -> stays out
    uint32_t predicted = 0, found = 0;
    NvFlowContext context = NvFlowContextMake();

    SNvCandidateList untouched = candidates;
    ASSERT_EQ(NvFmTrackResultsCompare(context.get(), &results, &list, &untouched, 0, 0, 512,
                                      &predicted, &found),
              ENvOk);
    EXPECT_EQ(predicted, 3u);
    EXPECT_EQ(found, 1u) << "PRN 9 is tracked but has only an almanac";
    EXPECT_EQ(std::memcmp(untouched.excluded, candidates.excluded, sizeof candidates.excluded), 0);

    ASSERT_EQ(NvFmTrackResultsCompare(context.get(), &results, &list, &candidates, 1, 0, 512,
                                      &predicted, &found),
              ENvOk);
    EXPECT_EQ(candidates.excluded[1], 0) << "PRN 2";
    EXPECT_EQ(candidates.excluded[4], 1) << "PRN 5";
    EXPECT_EQ(candidates.excluded[8], 1) << "PRN 9";
    EXPECT_EQ(candidates.excluded[10], 0) << "PRN 11";
    EXPECT_EQ(candidates.excluded[15], 1) << "PRN 16";
    EXPECT_EQ(candidates.excluded[19], 1) << "PRN 20: tracked without a prediction";
    EXPECT_EQ(NvFmTrackResultsCompare(context.get(), &results, &list, nullptr, 1, 0, 512,
                                      &predicted, &found),
              ENvOk);
}

TEST(FmUtilsTest, BitsToBytesLeastSignificantFirst) {
    uint8_t bits[241] = {};
    bits[0] = 1;    // not used
    bits[1] = 1;    // byte 4 bit 0
    bits[8] = 1;    // byte 4 bit 7
    bits[9] = 1;    // byte 5 bit 0
    bits[240] = 1;  // byte 33 bit 7
    bits[2] = 2;    // only a 1 sets a bit
    uint8_t entry[34] = {};
    entry[0] = 7;
    entry[6] = 0x10;  // bits already set stay set
    ASSERT_EQ(NvFmBitsToBytes(bits, entry, 240), ENvOk);
    EXPECT_EQ(entry[0], 7);
    EXPECT_EQ(entry[4], 0x81);
    EXPECT_EQ(entry[5], 0x01);
    EXPECT_EQ(entry[6], 0x10);
    EXPECT_EQ(entry[33], 0x80);
    EXPECT_EQ(NvFmBitsToBytes(bits, entry, 13), ENvInvalidArgument);
}

TEST(FmUtilsTest, ExtraSatsUpdateStoresFreshSetsOnly) {
    const struct {
        const char* name;
        uint32_t setSeconds, nowSeconds;
        uint32_t count;
    } cases[] = {{"44 s old is stored", 1000, 1044, 2}, {"45 s old is not", 1000, 1045, 1}};
    for (const auto& t : cases) {
        SNvExtraSats table{};
        table.records[0] = {1, 0.0f, 0.0f, 30.0f, {2190, t.nowSeconds - 10, 0}};
        table.count = 1;
        const SNvMeasurementSet set =
            SetOf({Meas(4, 33.0f, 1, 0, -1200.0f), Meas(1, 25.0f)}, t.setSeconds);
        const SNvGpsTime now{2190, t.nowSeconds, 0};
        ASSERT_EQ(NvFmExtraSatsUpdate(&table, &set, &now), ENvOk) << t.name;
        EXPECT_EQ(table.count, t.count) << t.name;
        EXPECT_EQ(table.records[3].prn != 0, t.count == 2) << t.name;
        if (t.count == 2) {
            EXPECT_EQ(table.records[3].doppler, -1200.0f) << t.name;
            EXPECT_EQ(table.records[0].level, 25.0f)
                << t.name << ": an existing record is replaced";
        }
    }
}

TEST_F(FmStatesTest, VerifyAidingCheckRestartsOnlyWithoutSignal) {
    const struct {
        const char* name;
        uint32_t pending;
        float level;
        int restarts;
    } cases[] = {{"not pending", 0, 0.0f, 0},
                 {"a satellite above", 1, 21.0f, 0},
                 {"none above", 1, 20.0f, 1}};
    for (const auto& t : cases) {
        h.fakes.Reset();
        h.context->flowInputs.verifyAidingPending = t.pending;
        const SNvMeasurementSet set = SetOf({Meas(3, t.level), Meas(8, 12.0f)});
        EXPECT_EQ(NvFmVerifyAidingCheck(&c, &set, 20.0f), ENvOk) << t.name;
        EXPECT_EQ(h.fakes.Count("NvFmHardwareRestart"), t.restarts) << t.name;
        EXPECT_EQ(h.context->flowInputs.verifyAidingPending, 0u) << t.name;
    }
}

TEST_F(FmStatesTest, ClockDriftUpdateAddsTheLostTime) {
    double before = 0.0;
    NvTimeRtcDeltaGet(&before);
    h.fakes.clockHz = 16368000;
    // The first pair is only kept.
    const SNvGpsTime t0{2190, 604790, 500000000};
    ASSERT_EQ(NvFmClockDriftUpdate(&c, &t0, 1000), ENvOk);
    double delta = 0.0;
    NvTimeRtcDeltaGet(&delta);
    EXPECT_EQ(delta, before);
    // 20 s of GPS time across the week end against 19.9 s of samples.
    const SNvGpsTime t1{2191, 10, 500000000};
    ASSERT_EQ(NvFmClockDriftUpdate(&c, &t1, 1000 + 16368000ull * 199 / 10), ENvOk);
    NvTimeRtcDeltaGet(&delta);
    EXPECT_NEAR(delta - before, 0.1, 1e-6);
    // Without a sample clock nothing changes, not even the pair.
    h.fakes.clockHz = 0;
    const SNvGpsTime t2{2191, 50, 0};
    ASSERT_EQ(NvFmClockDriftUpdate(&c, &t2, 5), ENvOk);
    EXPECT_EQ(f.driftPairTime.seconds, 10u);
    NvTimeRtcDeltaSet(before);
}

TEST_F(FmStatesTest, TrackVerifyReplacesAliasedDetections) {
    // Detection (Doppler, level) against what tracking finds 1 kHz above and
    // below it.
    const struct {
        const char* name;
        float doppler, level;
        float above, below;  // levels found at +1000 / -1000 Hz (0: none)
        float expectedDoppler;
    } cases[] = {
        {"stronger above", -2500.0f, 20.0f, 24.0f, 0.0f, -1500.0f},
        {"stronger below", 3000.0f, 20.0f, 0.0f, 23.5f, 2000.0f},
        {"the stronger of both", 1200.0f, 20.0f, 24.0f, 30.0f, 200.0f},
        {"not 3 dB short of it", 1200.0f, 20.0f, 16.9f, 0.0f, 1200.0f},
        {"a negative Doppler near zero", -500.0f, 20.0f, 25.0f, 0.0f, 500.0f},
        {"nothing found", 700.0f, 20.0f, 0.0f, 0.0f, 700.0f},
    };
    for (const auto& t : cases) {
        h.fakes.Reset();
        c.engineState = 0;
        SNvMeasurementSet set = SetOf({Meas(7, t.level, 1, 0, t.doppler)});
        h.fakes.trackLevelAt = [&t](uint8_t prn, float doppler) {
            if (prn != 7) return 0.0f;
            if (doppler == t.doppler + 1000.0f) return t.above;
            if (doppler == t.doppler - 1000.0f) return t.below;
            return 0.0f;
        };
        static uint8_t pad[4096 + kNvTrackVerifyPadExtra];
        ASSERT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad, nullptr, 1024, 1024), ENvOk)
            << t.name;
        EXPECT_EQ(set.entries[0].doppler, t.expectedDoppler) << t.name;
        EXPECT_EQ((c.engineState.load() & kNvStateTrackReplaced) != 0,
                  t.expectedDoppler != t.doppler)
            << t.name;
    }
}

TEST_F(FmStatesTest, TrackVerifyBatchesAndLimits) {
    SNvMeasurementSet set{};
    for (uint8_t prn = 1; prn <= 12; ++prn)
        set.entries[set.count++] = Meas(prn, 20.0f, 1, 0, 100.0f * prn);
    h.fakes.trackLevelAt = [](uint8_t, float) { return 0.0f; };
    static uint8_t pad[4096 + kNvTrackVerifyPadExtra];
    ASSERT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad, nullptr, 1024, 128), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 2) << "ten detections, five a batch";

    EXPECT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad - 1, nullptr, 1024, 128),
              ENvNoMemory);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 2) << "a short pad tracks nothing";

    h.fakes.Script("NvTrackBatch", {ENvAborted});
    EXPECT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad, nullptr, 1024, 128), ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 3) << "a cancel ends the check";
}

TEST_F(FmStatesTest, SearchDriftBySource) {
    c.ageingErr = 1.0f;
    c.productionErr = 2.0f;
    c.temperatureErr = 0.5f;
    h.fakes.searchDrift = -0.75f;
    const struct {
        const char* name;
        uint32_t driftKnown, bestValid;
        uint16_t initialWeek;
        float expected;
        const char* asked;  // the time the snapshot service is asked at
    } cases[] = {
        {"unknown drift: the whole budget", 0, 1, 2190, 3.5f, nullptr},
        {"at the best result", 1, 1, 0, -0.75f, "NvFmDriftForSearch:5000"},
        {"now, with an initial time", 1, 0, 2190, -0.75f, ""},
        {"no time at all: the ageing error", 1, 0, 0, 1.0f, nullptr},
    };
    for (const auto& t : cases) {
        h.fakes.Reset();
        h.fakes.searchDrift = -0.75f;
        c.driftKnown = t.driftKnown;
        f.bestSnap.valid = t.bestValid;
        f.firstFixSet.week = 2190;
        f.firstFixSet.seconds = 5000;
        c.initialTime.week = t.initialWeek;
        EXPECT_FLOAT_EQ(NvFmSearchDrift(&c), t.expected) << t.name;
        int asked = 0;
        for (const auto& call : h.fakes.Calls()) asked += call.rfind("NvFmDriftForSearch:", 0) == 0;
        EXPECT_EQ(asked, t.asked ? 1 : 0) << t.name;
        if (t.asked && *t.asked) {
            EXPECT_EQ(h.fakes.Count(t.asked), 1) << t.name;
        }
    }
}

TEST_F(FmStatesTest, RecoveryTimeReferenceTakesTheCaptureTag) {
    h.context->flowInputs.captureTag = {0x100000002ull, 2190, 4321, 678000000};
    ASSERT_EQ(NvFmRecoveryTimeReference(&c), ENvOk);
    EXPECT_EQ(c.abortWord.load(), ENvAbortFlow);
    EXPECT_EQ(NvFmTimeRefCounter(c.timeReference), 0x100000002ull);
    EXPECT_EQ(c.timeReference.time.seconds, 4321u);
    EXPECT_EQ(c.timeReference.time.nanoseconds, 678000000u);
    EXPECT_DOUBLE_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), 1.0);
}

TEST(FmUtilsTest, CountRequestedFoundMarks) {
    const SNvSatPredictionList list = ListOf({Entry(2, 1), Entry(5, 8), Entry(9, 4)});
    const SNvMeasurementSet set = SetOf({Meas(5, 30.0f), Meas(17, 25.0f)});
    uint8_t marks[32];
    std::memset(marks, 7, sizeof marks);
    uint32_t requested = 0, found = 0;
    ASSERT_EQ(NvFmCountRequestedFound(&set, &list, marks, 0, &requested, &found), ENvOk);
    EXPECT_EQ(requested, 3u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(marks[4], 7) << "mode 0 marks nothing";
    ASSERT_EQ(NvFmCountRequestedFound(&set, &list, marks, 1, &requested, &found), ENvOk);
    EXPECT_EQ(marks[1], 0);
    EXPECT_EQ(marks[4], 1);
    EXPECT_EQ(marks[8], 0);
    EXPECT_EQ(marks[16], 7) << "only satellites of the list are marked";
}

TEST_F(FmStatesTest, WaitAidingCompleteNeverFails) {
    // Complete at once: no wait.
    EXPECT_EQ(NvFmWaitAidingComplete(&c, 1000000, 2), ENvOk);
    EXPECT_FALSE(h.Traced("aI2"));
    // Incomplete and nothing to wake the thread: the wait ends, still 0.
    h.fakes.Script("NvAdmIsComplete:2", {ENvDataNotValid, ENvDataNotValid});
    EXPECT_EQ(NvFmWaitAidingComplete(&c, 1000000, 2), ENvOk);
    EXPECT_TRUE(h.Traced("aI2,00000002"));
    EXPECT_TRUE(h.Traced("aI1"));
    EXPECT_FALSE(h.Traced("aI0"));
}

TEST(FmUtilsTest, CountWithAlmanacCountsPredictedWithASlot) {
    auto almanac = std::make_unique<SNvAlmanacCollection>();
    for (uint8_t prn : {2, 5, 9, 30}) almanac->almanac[prn - 1].svId = prn;
    almanac->almanac[11].svId = 3;  // a slot holding another satellite is not PRN 12's
    const SNvSatPredictionList list =
        ListOf({Entry(2, 1), Entry(5, 8), Entry(9, 4), Entry(12, 1), Entry(17, 1), Entry(30, 5)});
    uint32_t count = 0, mask = 0x80000000u;
    ASSERT_EQ(NvFmCountWithAlmanac(almanac.get(), &list, &count, &mask), ENvOk);
    EXPECT_EQ(count, 3u) << "2, 9 and 30: predicted with their slot in use";
    EXPECT_EQ(mask, 0x80000000u | (1u << 1) | (1u << 8) | (1u << 29))
        << "ORed into what the mask held";
    EXPECT_EQ(NvFmCountWithAlmanac(nullptr, &list, &count, &mask), ENvInvalidArgument);
}

TEST(FmUtilsTest, PairSumAddsConsecutivePairsInPlace) {
    const int8_t input[] = {1, 2, 3, 4, -5, 6, 7, -8, 60, -60, 60, -60};
    int8_t out[6] = {};
    ASSERT_EQ(NvFmPairSum(out, input, 6), ENvOk);
    const int8_t expected[] = {4, 6, 2, -2, 120, -120};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    int8_t inPlace[12];
    std::memcpy(inPlace, input, sizeof inPlace);
    ASSERT_EQ(NvFmPairSum(inPlace, inPlace, 6), ENvOk);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(inPlace[i], expected[i]) << "in place " << i;

    EXPECT_EQ(NvFmPairSum(out, input, 5), ENvGeneralFailure) << "an odd count has no partner";
}

TEST_F(FmStatesTest, JobSlotsClaimAtBlockZeroAndFindLater) {
    // A stale record left behind: claiming it must clear it.
    SNvFlowJobRecord& first = f.jobRecords[0];
    std::memset(first.fields, 0xAB, sizeof first.fields);
    first.blocks[kNvFlowJobBlockBytes - 1] = 0x5A;
    first.header.type = 12;

    EXPECT_EQ(NvFmBitsJobSlotFind(&c, 5, 0), 0);
    EXPECT_EQ(first.header.state.load(), ENvJobPreparing);
    EXPECT_EQ(first.prn, 5);
    EXPECT_EQ(first.header.type, 0);
    EXPECT_EQ(first.fields[17], 0);
    EXPECT_EQ(first.blocks[kNvFlowJobBlockBytes - 1], 0);

    EXPECT_EQ(NvFmVhBlockSlot(&c, 7, 0), 1);
    const struct {
        uint8_t prn;
        uint32_t block;
        int32_t slot;
    } finds[] = {{5, 3, 0}, {7, 1, 1}, {9, 2, -1}, {0, 0, -1}, {33, 0, -1}};
    for (const auto& q : finds)
        EXPECT_EQ(NvFmBitsJobSlotFind(&c, q.prn, q.block), q.slot) << int(q.prn);

    // A queued record is no longer being filled; a freed one is taken again.
    f.jobRecords[0].header.state.store(ENvJobQueued);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 5, 1), -1);
    for (int32_t i = 2; i < kNvFlowJobRecords; ++i)
        EXPECT_EQ(NvFmVhBlockSlot(&c, static_cast<uint8_t>(i + 1), 0), i);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 30, 0), -1) << "all 18 in use";
    f.jobRecords[0].header.state.store(ENvJobFree);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 30, 0), 0);
    EXPECT_EQ(NvFmVhBlockSlot(&c, 30, 1), 0);
}

TEST_F(FmStatesTest, BitSyncStoreWritesOnlyAFoundMark) {
    SNvFlowJobRecord& record = f.jobRecords[2];
    record.prn = 14;
    SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(&record);
    job->subframeIndex = 2;
    job->captureTime = {2190, 604799, 999000000};
    job->firstDetectionTime = {2190, 100, 512000000};
    job->firstCodePhase = 511.25f;
    job->firstDoppler = -1234.5f;

    const struct {
        int32_t offset;
        float edge;
        int stored;
    } cases[] = {{0, 5.0f, 0},   {-255, 5.0f, 0}, {12, 0.0f, 0}, {12, 1e-8f, 0},
                 {12, -3.0f, 0}, {12, 5.0f, 1},   {-3, 2.0f, 1}};
    for (const auto& k : cases) {
        SNvFixSatEntry entry{};
        EXPECT_EQ(NvFmBitSyncStore(&entry, &record, k.offset, k.edge, 0), k.stored)
            << k.offset << " " << k.edge;
        EXPECT_EQ(entry.valid, static_cast<uint32_t>(k.stored));
    }

    SNvFixSatEntry entry{};
    entry.subframeSeen = 0x1;
    ASSERT_EQ(NvFmBitSyncStore(&entry, &record, 12, 5.0f, 2000000), 1);
    EXPECT_EQ(entry.prn, 14);
    EXPECT_EQ(entry.subframeSeen, 0x5) << "subframe index 2 added";
    EXPECT_EQ(entry.howBitOffset, 12);
    EXPECT_FLOAT_EQ(entry.bitEdgeMs, 5.0f);
    EXPECT_FLOAT_EQ(entry.frameTimeMs, 245.0f) << "12 bits of 20 ms + the edge";
    EXPECT_FLOAT_EQ(entry.codePhase, 511.25f);
    EXPECT_FLOAT_EQ(entry.doppler, -1234.5f);
    EXPECT_EQ(entry.captureTime.week, 2191) << "the nanoseconds carried over the week end";
    EXPECT_EQ(entry.captureTime.seconds, 0u);
    EXPECT_EQ(entry.captureTime.nanoseconds, 1000000u);
    EXPECT_EQ(entry.firstMeasurementTime.seconds, 100u);
    EXPECT_TRUE(h.Traced("aHL,14,0,12"));

    h.trace.records.clear();
    ASSERT_EQ(NvFmBitSyncStore(&entry, &record, 12, 6.0f, 0), 1);
    EXPECT_FALSE(h.Traced("aHL")) << "same position: no trace";
}

TEST_F(FmStatesTest, HistoryBiasShiftRetimesEverySet) {
    ASSERT_EQ(NvHistoryCreate(&c.measurementHistory, sizeof(SNvMeasurementSet), 4), ENvOk);
    struct SSet {
        uint32_t seconds, nanoseconds;
        float codePhase;
    };
    const SSet sets[] = {{1000, 1000000, 100.0f}, {1, 500000, 700.0f}, {2000, 0, 1022.0f}};
    for (const auto& s : sets) {
        SNvMeasurementSet set = SetOf({Meas(3, 20.0f), Meas(0, 20.0f), Meas(8, 20.0f)}, s.seconds);
        set.nanoseconds = s.nanoseconds;
        for (auto& e : set.entries) e.codePhase = s.codePhase;
        ASSERT_EQ(NvHistoryAdd(c.measurementHistory, &set, sizeof set), ENvOk);
    }
    f.firstFixSet = SetOf({Meas(21, 30.0f)}, 3000);
    f.firstFixSet.kind = 1;
    f.firstFixSet.entries[0].codePhase = 600.0f;

    // 2 ms and 500,000 ns: 2.0005 s earlier, code phases 511.5 chips back.
    ASSERT_EQ(NvFmHistoryBiasShift(&c, 500000, 2000), ENvOk);
    const struct {
        int32_t index;
        int16_t week;
        uint32_t seconds, nanoseconds;
        float codePhase;
    } expected[] = {{0, 2190, 1997, 999500000, 510.5f},
                    {-1, 2189, 604799, 0, 188.5f},
                    {-2, 2190, 998, 500000, 611.5f}};
    for (const auto& e : expected) {
        void* p = nullptr;
        ASSERT_EQ(NvHistoryGet(c.measurementHistory, e.index, &p), ENvOk);
        const auto* set = static_cast<const SNvMeasurementSet*>(p);
        EXPECT_EQ(set->week, e.week) << e.index;
        EXPECT_EQ(set->seconds, e.seconds) << e.index;
        EXPECT_EQ(set->nanoseconds, e.nanoseconds) << e.index;
        EXPECT_NEAR(set->entries[0].codePhase, e.codePhase, 1e-3) << e.index;
        EXPECT_NEAR(set->entries[2].codePhase, e.codePhase, 1e-3) << e.index;
        EXPECT_FLOAT_EQ(set->entries[1].codePhase, sets[2 + e.index].codePhase)
            << "a removed entry is left";
    }
    EXPECT_EQ(f.firstFixSet.seconds, 2997u);
    EXPECT_NEAR(f.firstFixSet.entries[0].codePhase, 88.5f, 1e-3);

    // No first-fix set yet: it is left as it is.
    f.firstFixSet.kind = 0;
    ASSERT_EQ(NvFmHistoryBiasShift(&c, 0, 1000), ENvOk);
    EXPECT_EQ(f.firstFixSet.seconds, 2997u);
    EXPECT_EQ(NvFmHistoryBiasShift(&c, 1000000000, 0), ENvInvalidArgument);
    NvHistoryDestroy(&c.measurementHistory);
}

TEST_F(FmStatesTest, BiasFromDetectionsStoresResiduals) {
    constexpr double kMetresPerMs = 299792.458;
    SNvSatPrediction withRange = Entry(4, 8, 0.5f, 1500.0f);
    withRange.range =
        static_cast<float>(3 * kMetresPerMs + 0.1 * kMetresPerMs);  // 102.3 chips past the ms
    SNvSatPrediction wraps = Entry(6, 9, 0.5f, -200.0f);
    wraps.range = static_cast<float>(20 * kMetresPerMs + 0.1 * kMetresPerMs);
    const SNvSatPredictionList predicted = ListOf({withRange, wraps, Entry(11, 1, 0.5f, 10.0f)});
    SNvMeasurementSet list = SetOf({Meas(4, 31.0f, 1, 0, 1520.0f), Meas(6, 28.0f, 1, 0, -150.0f),
                                    Meas(11, 40.0f), Meas(13, 40.0f)});
    list.entries[0].codePhase = 300.0f;
    list.entries[1].codePhase = 50.0f;
    SNvGpsTime times[33] = {};
    times[3] = {2190, 5000, 0};
    times[5] = {2190, 0, 2000000};
    SNvAwtArea& awt = f.awt;
    awt.ncfixResults = 0x1;

    // 100,000 ns (102.3 chips) and 3 ms.
    ASSERT_EQ(NvFmBiasFromDetections(&c, &list, &predicted, times, 100000, 3), ENvOk);
    EXPECT_EQ(awt.ncfixResults.load(), 0x1u | (1u << 3) | (1u << 5));
    const SNvAwtNcfixResult& a = awt.ncfixResult[4];
    EXPECT_NEAR(a.codePhaseCorrection, 300.0 - 102.3 - 102.3, 2e-3);
    EXPECT_FLOAT_EQ(a.dopplerCorrection, 20.0f);
    EXPECT_EQ(a.measuredAt.seconds, 4999u);
    EXPECT_EQ(a.measuredAt.nanoseconds, 996900000u);
    const SNvAwtNcfixResult& b = awt.ncfixResult[6];
    EXPECT_NEAR(b.codePhaseCorrection, 50.0 - 102.3 + 1023.0 - 102.3, 5e-3)
        << "a negative phase wraps first";
    EXPECT_FLOAT_EQ(b.dopplerCorrection, 50.0f);
    EXPECT_EQ(b.measuredAt.week, 2189) << "back over the week start";
    EXPECT_EQ(b.measuredAt.seconds, 604799u);
    EXPECT_EQ(b.measuredAt.nanoseconds, 998900000u);
    EXPECT_TRUE(h.Traced("aHh,4,"));
    EXPECT_TRUE(h.Traced("aIc,11")) << "no range in its prediction";
    EXPECT_TRUE(h.Traced("aIc,13")) << "not predicted";
    EXPECT_EQ(awt.ncfixResult[11].measuredAt.seconds, 0u);
}

TEST_F(FmStatesTest, SearchMoreGuardTakesADueSlot) {
    const struct {
        uint32_t planMask;
        uint32_t delayMs;
        uint16_t periodS;
        int result;
    } cases[] = {
        {0x10, 900, 10, 0}, {0x10, 1000, 10, 0}, {0x10, 1001, 10, 1},
        {0x1F, 150, 2, 0},  {0x0F, 150, 2, 1},   {0x10, 0, 10, 1},  // no slot scheduled
    };
    for (const auto& k : cases) {
        c.multiSnapSlotMask = k.planMask;
        c.working.trackingPeriod = k.periodS;
        c.snapshotKind = ENvSnapSingle;
        f.multiSnapSlots[2] = {4, {}, k.delayMs};
        EXPECT_EQ(NvFmSearchMoreGuard(0, &c, 0, ENvOk), k.result) << k.planMask << " " << k.delayMs;
        EXPECT_EQ(c.snapshotKind, k.result == 0 ? 4u : static_cast<uint32_t>(ENvSnapSingle));
    }
    EXPECT_EQ(NvFmSearchMoreGuard(0, &c, 0, ENvAborted), 0);
}

namespace {

using namespace nvnavbits;

constexpr int kLeadBits = 9;  // TLM at received bit 9
constexpr int16_t kHowOffset =
    kLeadBits - 1 + 30;  // the hand-over word's offset in the transitions

// Subframe index sf of m received clean.
Reception Clean(const lnav::Message& m, int sf) {
    std::vector<uint8_t> bits = BitsWithLead(m, kStartSow + 6 * sf, 2, kLeadBits);
    bits.resize(kLeadBits + 320);
    return Receive(bits);
}

// The hand-over word's 24 data bits of the subframe that starts at sow.
uint32_t HowData(const lnav::Message& m, uint32_t sow) {
    return lnav::SubframeData(m, sow)[1];
}

}  // namespace

TEST(FmUtilsTest, SubframeIndexMatchesTheEncodedHandOverWord) {
    lnav::Message m;
    // Across the week end and a few frames elsewhere, every second.
    for (uint32_t start : {604740u, 0u, 554400u, 302415u}) {
        for (uint32_t t = start; t < start + 60; ++t) {
            const uint32_t sow = t - t % 6;
            const uint32_t id = (HowData(m, sow) >> 2) & 0x7u;  // bits 20..22
            EXPECT_EQ(NvFmSubframeOfTime(t) + 1, id) << t;
            uint32_t seconds = 0, nanoseconds = 0, index = 9;
            ASSERT_EQ(NvFmSlotTimeWord(t, 250000000, 0.9, &seconds, &nanoseconds, &index), ENvOk);
            const uint32_t later = t + 1;  // 0.25 s + 0.9 s
            EXPECT_EQ(index + 1, (HowData(m, later - later % 6) >> 2) & 0x7u) << t;
        }
    }
}

TEST_F(FmStatesTest, HotStartSnapPreparePredictsAndTakesTheHowBits) {
    c.agpsElevationLimitDeg = 10;
    c.working.ephemerisMinCount = 3;
    c.working.spoofBit = 1;
    h.fakes.visible = ListOf({Entry(3, 1), Entry(7, 4), Entry(9, 1), Entry(12, 8)});

    const struct {
        uint32_t seconds, nanoseconds;
        uint32_t bits;
    } cases[] = {{554400, 679000000, 22}, {554400, 678000000, 22}, {554400, 681999999, 22},
                 {554400, 677999999, 0},  {554400, 682000000, 0},  {554401, 679000000, 0},
                 {554406, 680500000, 22}};
    for (const auto& k : cases) {
        c.snapRequest.timeTag = {0, 2190, k.seconds, k.nanoseconds};
        c.snapRequest.predictedBitsCount = 99;
        ASSERT_EQ(NvFmHotStartSnapPrepare(&c), ENvOk) << k.seconds;
        EXPECT_EQ(c.snapRequest.predictedList.count, 4u);
        ASSERT_EQ(c.snapRequest.predictedBitsCount, k.bits) << k.seconds << " " << k.nanoseconds;
        if (k.bits == 0) continue;
        // The bits are the hand-over word's first 22 as the encoder sends them.
        lnav::Message m;
        m.antiSpoof = 1;
        const uint32_t how = HowData(m, k.seconds);
        for (uint32_t i = 0; i < 22; ++i) {
            const uint8_t expected = ((how >> (23 - i)) & 1u) ? 1 : 255;
            EXPECT_EQ(c.snapRequest.predictedBits[i], expected) << k.seconds << " bit " << i + 1;
        }
    }
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 7);

    c.working.ephemerisMinCount = 4;  // 3 with an orbit
    EXPECT_EQ(NvFmHotStartSnapPrepare(&c), ENvAborted);
    EXPECT_TRUE(h.Traced("aId,"));
}

// Range-Doppler capture plan: measured satellites 2 s before the capture.
class RangeDopplerPlanTest : public FmStatesTest {
protected:
    static SNvSatPrediction Ranged(uint8_t prn, float rangeM) {
        SNvSatPrediction e = Entry(prn, 1);
        e.range = rangeM;
        return e;
    }
    static SNvSvMeasurement At(uint8_t prn, float doppler, float codePhase) {
        SNvSvMeasurement m = Meas(prn, 20.0f, 1, 0, doppler);
        m.codePhase = codePhase;
        return m;
    }
    void SetUp() override {
        c.agpsElevationLimitDeg = 5;
        h.fakes.visible =
            ListOf({Ranged(5, 20e6f), Ranged(7, 27e6f), Ranged(9, 20e6f), Ranged(11, 27e6f)});
        c.measurementSet = SetOf({At(5, 1540.0f, 100.0f), At(7, -3080.0f, 1.0f),
                                  At(9, 770.0f, 0.5f), At(11, 0.0f, 10.3f)},
                                 100000);
        c.snapRequest.timeTag = {77, 2190, 100002, 0};
        c.snapRequest.snapLengthMs = 1024;
        // C/N0 of the last solution: 9 has none.
        f.solutionLevels.count = 3;
        f.solutionLevels.entries[0] = {5, 22.0f};
        f.solutionLevels.entries[1] = {7, 15.0f};
        f.solutionLevels.entries[2] = {11, -8.0f};
        std::memset(c.snapRequest.channels, 0xAB, sizeof c.snapRequest.channels);
    }
};

TEST_F(RangeDopplerPlanTest, ChannelRecordsOfTheMeasuredSatellitesThenTheNoiseChannel) {
    const struct {
        uint32_t lengthMs;
        uint32_t boardOffset;
        int16_t steps[4];
        uint32_t classes[4];
    } runs[] = {
        {1024, 0, {500, -249, 1000, kNvNoStepInterval}, {2, 3, 1, 4}},
        {512,
         0,
         {kNvNoStepInterval, kNvNoStepInterval, kNvNoStepInterval, kNvNoStepInterval},
         {2, 3, 1, 4}},
        {1024, 1, {500, -249, 1000, kNvNoStepInterval}, {0, 0, 0, 0}},
    };
    // Carried 2 s (f x dt / 1540 chips), half-chip grid, 2.5 chips early;
    // bit offsets of 20,000 km (-13.3 ms) and 27,000 km (+10.1 ms).
    const struct {
        uint8_t prn;
        float doppler;
        double codePhase;
        int16_t bitOffset;
        uint32_t carrier;
    } channels[] = {{5, 1540.0f, 100.5, -13, 16751959},
                    {7, -3080.0f, 7.5, 10, 50512},
                    {9, 770.0f, 2.0, -13, 16764587},
                    {11, 0.0f, 13.0, 10, 0}};
    for (const auto& run : runs) {
        c.snapRequest.snapLengthMs = run.lengthMs;
        f.common.boardOffsetSwitch = run.boardOffset;
        ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk);
        const SNvSnapRequest& r = c.snapRequest;
        EXPECT_EQ(r.tapsPerChannel, 15);
        EXPECT_EQ(r.subBlockMs, 2);
        EXPECT_EQ(r.predictedList.count, 4u);
        ASSERT_EQ(r.channelCount, 5u);
        EXPECT_EQ(r.slotCount, 5u);
        EXPECT_EQ(r.channelWord, 5u);
        for (uint32_t i = 0; i < 4; ++i) {
            const SNvCaptureChannel& ch = r.channels[i];
            const auto& e = channels[i];
            SCOPED_TRACE(::testing::Message()
                         << run.lengthMs << "/" << run.boardOffset << " PRN " << int(e.prn));
            EXPECT_EQ(ch.prn, e.prn);
            EXPECT_EQ(ch.doppler, e.doppler);
            EXPECT_DOUBLE_EQ(ch.codePhase, e.codePhase);
            EXPECT_EQ(ch.halfChipDriftMs, run.steps[i]);
            EXPECT_EQ(ch.bitPhaseMs, e.bitOffset);
            EXPECT_EQ(ch.depthClass, run.classes[i]);
            EXPECT_EQ(ch.ncoWord, e.carrier);
            EXPECT_EQ(ch.gainExponent, 0);
            EXPECT_EQ(ch.keep, 0u);
            for (int8_t b : ch.predictedBits) EXPECT_EQ(b, 0);
        }
        // The noise reference: the lowest PRN not predicted.
        const SNvCaptureChannel& noise = r.channels[4];
        EXPECT_EQ(r.noisePrn, 1);
        EXPECT_EQ(f.sparePrn, 1);
        EXPECT_EQ(noise.prn, 1);
        EXPECT_EQ(noise.doppler, 0.0f);
        EXPECT_EQ(noise.codePhase, 0.0);
        EXPECT_EQ(noise.halfChipDriftMs, kNvNoStepInterval);
        EXPECT_EQ(noise.depthClass, 5u);
        EXPECT_EQ(noise.ncoWord, 0u);
        EXPECT_EQ(noise.gainExponent, 0);
    }
    EXPECT_EQ(h.fakes.Count("NvNavPredictVisibleSatellites"), 3);
}

TEST_F(RangeDopplerPlanTest, ClassRowsAtTheLevelEdgesAndCodePhaseGrid) {
    // C/N0 - 151.0412 at -123 and above is row 0 (class 1 at 2-ms blocks),
    // -159 and below row 6; 22 dB-Hz is row 1.
    const struct {
        float cn0;
        uint32_t expected;
    } levels[] = {{28.0412f, 1}, {40.0f, 1}, {22.0f, 2}, {15.0f, 3}, {-7.9588f, 4}, {-30.0f, 4}};
    for (const auto& l : levels) {
        f.solutionLevels.entries[0] = {5, l.cn0};
        ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk);
        EXPECT_EQ(c.snapRequest.channels[0].depthClass, l.expected) << l.cn0;
    }
    // 10.2 chips fall to 10.0 on the grid, 10.3 rise to 10.5.
    c.measurementSet.entries[3].codePhase = 10.2f;
    ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk);
    EXPECT_DOUBLE_EQ(c.snapRequest.channels[3].codePhase, 12.5);
}

TEST_F(RangeDopplerPlanTest, ChannelCountAndNoisePrn) {
    SNvSatPredictionList all{};
    for (uint8_t prn = 1; prn <= 32; ++prn) all.entries[all.count++] = Ranged(prn, 22e6f);
    const struct {
        uint16_t measured;
        bool allPredicted;
        uint16_t channels;  // noise channel included
        uint8_t noisePrn;
    } cases[] = {
        {1, false, 2, 1}, {12, false, 13, 1}, {13, false, 13, 1}, {16, false, 16, 1},
        {0, true, 1, 33}, {13, true, 13, 33}, {20, false, 16, 1},  // never past the request's 16
                                                                   // records
    };
    for (const auto& k : cases) {
        h.fakes.visible = k.allPredicted ? all : ListOf({Ranged(2, 22e6f)});
        c.measurementSet = SetOf({}, 100000);
        for (uint16_t i = 0; i < k.measured; ++i)
            c.measurementSet.entries[c.measurementSet.count++] =
                At(static_cast<uint8_t>(i % 32 + 1), 100.0f, 5.0f);
        ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk) << k.measured;
        const SNvSnapRequest& r = c.snapRequest;
        EXPECT_EQ(r.channelCount, k.channels) << k.measured;
        EXPECT_EQ(r.slotCount, k.channels) << k.measured;
        EXPECT_EQ(r.channelWord, k.channels) << k.measured;
        EXPECT_EQ(r.noisePrn, k.noisePrn) << k.measured;
        EXPECT_EQ(f.sparePrn, k.noisePrn) << k.measured;
        EXPECT_EQ(r.channels[k.channels - 1].prn, k.noisePrn) << k.measured;
        EXPECT_EQ(r.channels[k.channels - 1].depthClass, 5u) << k.measured;
    }
    EXPECT_EQ(NvFmRangeDopplerSnapPrepare(nullptr), ENvInvalidArgument);
}

class SnapCommitTest : public FmStatesTest {
protected:
    static constexpr uint64_t kCounter = 0x100000005ull;
    void SetUp() override {
        c.snapRequest.timeTag = {kCounter, 2190, 100002, 0};
        c.timeBiasNs = 250000000.0;         // 0.25 s
        c.navSolution.navTerms[1] = 300.0;  // m/s: 1.0007 ppm
        c.navSolution.ecef[0] = 4.0e6;
        c.navSolution.ecef[1] = -1.5e6;
        c.navSolution.ecef[2] = 4.7e6;
        c.navSolution.fixState = 0;
        c.measurementSet = SetOf({Meas(5, 22.5f), Meas(7, 15.0f), Meas(30, 31.0f)}, 100002);
        f.common.navigationAttached = 1;
        c.fmWorkPad.size = 1 << 20;
        NvFmTimeRefSetUncertaintyMs(&c.timeReference, 40.0);
        c.positionUncertainty = 125000;
        c.navInactive = 1;
    }
};

TEST_F(SnapCommitTest, BothPublishModesStoreTheSolution) {
    const float driftPpm = static_cast<float>(300.0 * 0.0033356409519815205);
    for (uint32_t publish : {0u, 1u}) {
        SetUp();
        h.fakes.Reset();
        f.tracking.driftJump = {};
        f.solutionLevels = {};
        c.timeReference.time = {};
        h.fakes.Script("NvFmTimeReferenceSetFine", {-7});
        const NvStatus result = NvFmSnapSolutionCommit(&c, publish);
        SCOPED_TRACE(publish);
        // The capture's tag less the clock bias, its counter kept.
        EXPECT_EQ(c.snapRequest.timeTag.counter, kCounter);
        EXPECT_EQ(c.snapRequest.timeTag.week, 2190);
        EXPECT_EQ(c.snapRequest.timeTag.seconds, 100001u);
        EXPECT_NEAR(c.snapRequest.timeTag.nanoseconds, 750000000.0, 1.0);
        // The first drift passes the jump filter as it is, into the request and the set.
        EXPECT_FLOAT_EQ(c.snapRequest.driftCorrection, driftPpm);
        EXPECT_FLOAT_EQ(c.measurementSet.driftCorrection, driftPpm);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.initialPositionEcef[i], c.navSolution.ecef[i]);
        ASSERT_EQ(f.solutionLevels.count, 3);
        const SNvSolutionLevel expected[] = {{5, 22.5f}, {7, 15.0f}, {30, 31.0f}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.solutionLevels.entries[i].prn, expected[i].prn);
            EXPECT_EQ(f.solutionLevels.entries[i].cn0, expected[i].cn0);
        }
        if (publish == 0) {
            EXPECT_EQ(result, ENvOk);
            EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSetFine"), 0);
            EXPECT_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), 40.0);
            EXPECT_EQ(c.positionUncertainty, 125000u);
            EXPECT_EQ(c.navInactive.load(), 1u);
            EXPECT_TRUE(h.fakes.published.empty());
        } else {
            EXPECT_EQ(result, -7) << "the time reference's result";
            EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSetFine"), 1);
            EXPECT_EQ(NvFmTimeRefCounter(c.timeReference), kCounter);
            EXPECT_EQ(c.timeReference.time.seconds, 100001u);
            EXPECT_NEAR(c.timeReference.time.nanoseconds, 750000000.0, 1.0);
            // The fine reference keeps its own uncertainty; the position's
            // is the one reset, so that tracking takes over at the next choice.
            EXPECT_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), 40.0);
            EXPECT_EQ(c.positionUncertainty, 500u);
            EXPECT_EQ(c.navInactive.load(), 0u) << "the output thread reports the fixes";
            ASSERT_EQ(h.fakes.published.size(), 1u);
            EXPECT_EQ(h.fakes.published[0].count, 3);
            EXPECT_FLOAT_EQ(h.fakes.published[0].driftCorrection, driftPpm);
        }
        EXPECT_EQ(h.fakes.Count("NvNavAttach"), 0);
    }
}

TEST_F(SnapCommitTest, BiasCarriesAcrossTheWeekAndDriftJumpsAreFiltered) {
    c.snapRequest.timeTag = {kCounter, 2190, 0, 100};
    c.timeBiasNs = 1000.0;
    // Two earlier drifts within 0.1 ppm of the new one: their mean.
    f.tracking.driftJump = {{0.0f, 0.97f, 1.03f}, 2};
    ASSERT_EQ(NvFmSnapSolutionCommit(&c, 0), ENvOk);
    EXPECT_EQ(c.snapRequest.timeTag.week, 2189);
    EXPECT_EQ(c.snapRequest.timeTag.seconds, 604799u);
    EXPECT_NEAR(c.snapRequest.timeTag.nanoseconds, 999999100.0, 1.0);
    const float newPpm = static_cast<float>(300.0 * 0.0033356409519815205);
    EXPECT_NEAR(c.snapRequest.driftCorrection, (0.97f + 1.03f + newPpm) / 3.0f, 1e-6);
    // A jump: the new value as it is.
    c.navSolution.navTerms[1] = 600.0;
    ASSERT_EQ(NvFmSnapSolutionCommit(&c, 0), ENvOk);
    EXPECT_FLOAT_EQ(c.snapRequest.driftCorrection,
                    static_cast<float>(600.0 * 0.0033356409519815205));
}

// While every new tag becomes the reference (the aided cold start's
// solution captures), the next capture is tagged from the last one: its time
// corrected by the solution's clock bias, also without publication. Found on
// the static recording: the range-Doppler fix measured a bias of 329 us, the
// next capture was still tagged from the uncorrected time, its channels sat
// 98 km of range off the satellites and it detected two of ten.
TEST_F(SnapCommitTest, TheCorrectedTagBecomesTheReferenceWhileTagsUpdateIt) {
    for (uint32_t updates : {0u, 1u}) {
        SetUp();
        SCOPED_TRACE(updates);
        c.tagUpdatesReference = updates;
        c.lastTimeReference.counter = kCounter;
        c.lastTimeReference.time = {2190, 100002, 0};
        ASSERT_EQ(NvFmSnapSolutionCommit(&c, 0), ENvOk);
        EXPECT_EQ(c.lastTimeReference.counter, kCounter);
        EXPECT_EQ(c.lastTimeReference.time.seconds, updates ? 100001u : 100002u);
        EXPECT_NEAR(c.lastTimeReference.time.nanoseconds, updates ? 750000000.0 : 0.0, 1.0);
    }
}

TEST_F(SnapCommitTest, NavigationAttachedAgainOnlyWithoutAFixAndThePadShortenedOnce) {
    const uint32_t kalman = NvKalmanGetObjectSize();
    ASSERT_GT(kalman, 0u);
    const uint32_t pad = c.fmWorkPad.size;
    const struct {
        uint32_t attached;
        uint32_t fixState;
        int attaches;      // total so far
        uint32_t padSize;  // after the commit
    } steps[] = {
        {1, 0, 0, pad},           // attached: nothing to do
        {0, 2, 0, pad},           // no attach without fix status 0
        {0, 0, 1, pad - kalman},  // attached again on a shortened pad
        {0, 0, 2, pad - kalman},  // the pad lost the object's room once only
    };
    for (const auto& s : steps) {
        f.common.navigationAttached = s.attached;
        c.navSolution.fixState = s.fixState;
        NvFmSnapSolutionCommit(&c, 1);
        EXPECT_EQ(h.fakes.Count("NvNavAttach"), s.attaches) << s.attached << "/" << s.fixState;
        EXPECT_EQ(c.fmWorkPad.size, s.padSize) << s.attached << "/" << s.fixState;
        EXPECT_EQ(f.common.navigationAttached, s.attached != 0 || s.fixState == 0 ? 1u : 0u);
    }
    EXPECT_EQ(h.fakes.published.size(), 4u);
    EXPECT_EQ(NvFmSnapSolutionCommit(nullptr, 1), ENvInvalidArgument);
}

// The navigation stores a velocity epoch into the newest entry of the history
// it is attached with: that is the result history. The flows' measurement
// history holds only measurement sets, and an epoch written there ran past its
// block (found as heap corruption after a hot start on a recording).
TEST_F(SnapCommitTest, TheNavigationIsAttachedWithTheResultHistory) {
    SNvHistory* results = nullptr;
    SNvHistory* measurements = nullptr;
    ASSERT_EQ(NvHistoryCreate(&results, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries),
              ENvOk);
    ASSERT_EQ(NvHistoryCreate(&measurements, sizeof(SNvMeasurementSet), 4), ENvOk);
    c.resultHistory = results;
    c.measurementHistory = measurements;
    f.common.navigationAttached = 0;
    NvFmSnapSolutionCommit(&c, 1);
    EXPECT_EQ(h.fakes.attachedHistory, results) << "the commit's attach";
    h.fakes.attachedHistory = nullptr;
    f.common.navigationAttached = 0;
    NvFmNavigationAttachOnce(&c);
    EXPECT_EQ(h.fakes.attachedHistory, results) << "the start flows' attach";
    c.resultHistory = nullptr;
    c.measurementHistory = nullptr;
    NvHistoryDestroy(&results);
    NvHistoryDestroy(&measurements);
}

TEST_F(FmStatesTest, SubframeDecodeMergesIntoTheSlotAndStoresTheEphemeris) {
    c.spThresholds = Thresholds();
    const lnav::Message m = MessageOf(File().records[0]);
    const uint8_t prn = static_cast<uint8_t>(File().records[0].prn);
    std::vector<uint8_t> work(NvNavBitsGetWorkPadSize());
    const uint8_t expectedMissing[] = {0x6, 0x4, 0x0};
    for (int sf = 0; sf < 3; ++sf) {
        const Reception r = Clean(m, sf);
        const SNvBitReception reception{r.transitions.data(), r.confidences.data(),
                                        static_cast<int32_t>(r.transitions.size()), 0, 10};
        int16_t how = kHowOffset;
        uint8_t missing = 0xFF, lost = 0xFF;
        ASSERT_EQ(NvFmSubframeDecode(&c, prn, static_cast<uint32_t>(sf), work.data(),
                                     static_cast<uint32_t>(work.size()), &reception, &how, &missing,
                                     &lost),
                  ENvOk)
            << sf;
        EXPECT_EQ(missing, expectedMissing[sf]) << sf;
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE((f.decodedMasks[sf].load() >> (prn - 1)) & 1u) << sf;
    }
    uint32_t slot = 99;
    ASSERT_EQ(NvFmDecodeSlotFind(&f, prn, &slot), ENvOk);
    const SNvDecodeSlot& s = f.decodeSlots[slot];
    ExpectSameEphemeris(s.ephemeris, Expected(m));
    EXPECT_EQ(s.iode, m.ephemeris.eph.iode);
    EXPECT_EQ(s.timeOfWeek16, m.ephemeris.eph.toe);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:Sat " + std::to_string(prn) + "-IODE change"), 0);

    // Stored with the full week, one satellite, published.
    const SNvGpsTime now{m.ephemeris.eph.week, static_cast<uint32_t>(m.ephemeris.eph.toe) * 16u, 0};
    ASSERT_EQ(NvFmEphemerisStore(&c, &s.ephemeris, &now), ENvOk);
    ASSERT_EQ(h.fakes.aidingStores.size(), 1u);
    const SNvFlowAidingStore& store = h.fakes.aidingStores[0];
    EXPECT_EQ(store.kindMask, 2u);
    EXPECT_EQ(store.mode, static_cast<uint32_t>(NV_AIDING_SET_ONE));
    EXPECT_EQ(store.publish, 1u);
    SNvPackedEphemeris stored{};
    ASSERT_EQ(store.data.size(), sizeof stored);
    std::memcpy(&stored, store.data.data(), sizeof stored);
    EXPECT_EQ(stored.week, m.ephemeris.eph.week);
    EXPECT_EQ(stored.svId, prn);
    EXPECT_TRUE(h.Traced("aHj," + std::to_string(prn) + ",0"));

    const SNvPackedEphemeris decoded = s.ephemeris;
    ASSERT_EQ(NvFmDecodeSlotClear(&f, prn), ENvOk);
    EXPECT_EQ(f.decodedMasks[0].load() & (1u << (prn - 1)), 0u);
    EXPECT_EQ(NvFmEphemerisStore(&c, &decoded, &now), ENvGeneralFailure) << "no slot any more";
    EXPECT_EQ(h.fakes.aidingStores.size(), 1u);
}

TEST_F(FmStatesTest, EphemerisStoreMovesTheWeekAcrossTheWeekEnd) {
    uint32_t slot = 0;
    ASSERT_EQ(NvFmDecodeSlotFind(&f, 11, &slot), ENvOk);
    const struct {
        uint16_t week10, toe16;
        SNvGpsTime now;
        uint16_t expected;
    } cases[] = {
        {2191 % 1024, 37400, {2191, 100, 0}, 2190},     // toe late in the week before
        {2190 % 1024, 100, {2190, 604000, 0}, 2191},    // toe early in the week after
        {2190 % 1024, 20000, {2190, 320000, 0}, 2190},  // same week
    };
    for (const auto& k : cases) {
        h.fakes.aidingStores.clear();
        SNvPackedEphemeris e{};
        e.svId = 11;
        e.week = k.week10;
        e.toe = k.toe16;
        ASSERT_EQ(NvFmEphemerisStore(&c, &e, &k.now), ENvOk);
        ASSERT_EQ(h.fakes.aidingStores.size(), 1u);
        SNvPackedEphemeris stored{};
        std::memcpy(&stored, h.fakes.aidingStores[0].data.data(), sizeof stored);
        EXPECT_EQ(stored.week, k.expected) << k.toe16;
    }
    // The store's refusal is handed back.
    h.fakes.Script("NvFmAidingStore:2", {ENvInvalidData});
    SNvPackedEphemeris e{};
    e.svId = 11;
    const SNvGpsTime now{2190, 1000, 0};
    EXPECT_EQ(NvFmEphemerisStore(&c, &e, &now), ENvInvalidData);
}

TEST_F(FmStatesTest, SubframeDecodeReportsAnIssueChange) {
    const RinexNavRecord& first = File().records[0];
    int other = -1;
    for (size_t i = 0; i < File().records.size() && other < 0; ++i)
        if (File().records[i].prn == first.prn && File().records[i].iode != first.iode)
            other = static_cast<int>(i);
    ASSERT_GE(other, 0);
    c.spThresholds = Thresholds();
    const uint8_t prn = static_cast<uint8_t>(first.prn);
    std::vector<uint8_t> work(NvNavBitsGetWorkPadSize());
    auto decode = [&](const lnav::Message& m, int sf) {
        const Reception r = Clean(m, sf);
        const SNvBitReception reception{r.transitions.data(), r.confidences.data(),
                                        static_cast<int32_t>(r.transitions.size()), 0, 10};
        int16_t how = kHowOffset;
        uint8_t missing = 0, lost = 0;
        return NvFmSubframeDecode(&c, prn, static_cast<uint32_t>(sf), work.data(),
                                  static_cast<uint32_t>(work.size()), &reception, &how, &missing,
                                  &lost);
    };
    const lnav::Message a = MessageOf(first);
    const lnav::Message b = MessageOf(File().records[other]);
    ASSERT_EQ(decode(a, 0), ENvOk);
    ASSERT_EQ(decode(a, 1), ENvOk);
    ASSERT_EQ(decode(b, 1), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:Sat " + std::to_string(prn) + "-IODE change"), 1);
    EXPECT_TRUE(h.Traced("aHk," + std::to_string(prn) + "," + std::to_string(a.ephemeris.eph.iode) +
                         "," + std::to_string(b.ephemeris.eph.iode)));
    EXPECT_EQ((f.decodedMasks[0].load() >> (prn - 1)) & 1u, 0u)
        << "the old issue's subframe 1 is gone";

    // Every slot taken by other satellites: none for a new one.
    for (uint8_t p = 1; p <= 32; ++p) {
        uint32_t slot = 0;
        if (p != prn) NvFmDecodeSlotFind(&f, p, &slot);
    }
    uint8_t newcomer = 0;
    for (uint8_t p = 1; p <= 32; ++p) {
        bool held = false;
        for (const auto& s : f.decodeSlots) held = held || s.prn == p;
        if (!held) newcomer = p;
    }
    ASSERT_NE(newcomer, 0);
    const Reception r = Clean(a, 0);
    const SNvBitReception reception{r.transitions.data(), r.confidences.data(),
                                    static_cast<int32_t>(r.transitions.size()), 0, 10};
    int16_t how = kHowOffset;
    uint8_t missing = 0, lost = 0;
    EXPECT_EQ(NvFmSubframeDecode(&c, newcomer, 0, work.data(), static_cast<uint32_t>(work.size()),
                                 &reception, &how, &missing, &lost),
              ENvGeneralFailure);
}
