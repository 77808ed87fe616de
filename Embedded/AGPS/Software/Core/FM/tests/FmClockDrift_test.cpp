// The clock drift and bias: drift bins and the search's drift, the clock
// drift update, and retiming by a bias.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FmClockDrift.h"
#include "FmSharedStates.h"
#include "NvFlowRecordMakers.h"
#include "NvFlowStatesFixture.h"
#include "NvHistory.h"

namespace {
namespace fmclockdrift_test {

namespace {

using FmClockDriftFlowTest = NvFlowStatesFixture;

}  // namespace

// The index is signed and isn't held at zero: -4.0 still lands in bin 1, but -4.7 gives -1, so a
// user of the index has to range-check it before indexing with it. The steps are not even either:
// 0.0 to 1.0 moves two bins, 1.0 to 2.0 moves four.
TEST(FmClockDriftTest, DriftBinIndex) {
    const struct {
        float drift;
        int expected;
    } cases[] = {{0.0f, 13}, {-4.0f, 1}, {1.0f, 15}, {-4.7f, -1}, {2.0f, 19}, {-0.6f, 11}};
    for (const auto& c : cases) EXPECT_EQ(NvFmDriftBinIndex(c.drift), c.expected) << c.drift;
}

// A search job asks for the drift at the best result while the flow saves
// a better one (ThreadSanitizer: the valid flag and the set's time are read
// under the lock the save holds).
TEST_F(FmClockDriftFlowTest, SearchDriftWhileTheFlowSavesTheBestResult) {
    // With the drift unknown, NvFmSearchDrift returns the error budget without asking the snapshot
    // service, so the reads under test would not happen.
    c.driftKnown = 1;
    h.fakes.searchDrift = -0.75f;
    f.measurements.week = 2190;
    f.measurements.seconds = 5000;
    for (int i = 0; i < 4; ++i) f.measurements.entries[f.measurements.count++] = Meas(1 + i, 5.0f);
    // A best result first: the job asks only once there is one.
    SaveBestSnapResults(0, &c, ENvOk, 0);
    // Atomic, so that the stop flag adds no race of its own to the ones the test looks for.
    std::atomic<bool> done{false};
    std::thread job([&] {
        while (!done.load()) EXPECT_FLOAT_EQ(NvFmSearchDrift(&c), -0.75f);
    });
    // Each save writes the same set and the faked drift is constant, so the value check in the job
    // can't show a torn read. The repetition is there to give the race detector overlapping reads
    // and writes.
    for (int i = 0; i < 500; ++i) SaveBestSnapResults(0, &c, ENvOk, 0);
    // Must come before the join: the job loops until it sees the flag, and join would otherwise
    // never return.
    done = true;
    job.join();
    EXPECT_EQ(f.bestSnap.valid, 1u);
}

// The delta moves by GPS time elapsed minus sample time elapsed between two pairs of GPS time and
// sample count. The test walks through the first pair, a second pair across a week change, and a
// call with no sample clock.
TEST_F(FmClockDriftFlowTest, ClockDriftUpdateAddsTheLostTime) {
    double before = 0.0;
    // The delta is reached without the context, so it outlives the fixture. The checks therefore
    // compare against this starting value, and the end of the test puts it back.
    NvTimeRtcDeltaGet(&before);
    h.fakes.clockHz = 16368000;
    // The first pair is only kept.
    const SNvGpsTime t0{2190, 604790, 500000000};
    ASSERT_EQ(NvFmClockDriftUpdate(&c, &t0, 1000), ENvOk);
    double delta = 0.0;
    NvTimeRtcDeltaGet(&delta);
    // Exact equality is right here: with one pair there is no interval yet, so nothing may be
    // added.
    EXPECT_EQ(delta, before);
    // 20 s of GPS time across the week end against 19.9 s of samples.
    const SNvGpsTime t1{2191, 10, 500000000};
    // 604790.5 s is 9.5 s before the week ends at 604800 s, and 10.5 s follow in the new week,
    // which makes 20 s. The count grows by 16368000 * 19.9 = 325,723,200. The ull suffix is needed
    // because 16368000 * 199 = 3,257,232,000 doesn't fit a signed 32-bit int.
    ASSERT_EQ(NvFmClockDriftUpdate(&c, &t1, 1000 + 16368000ull * 199 / 10), ENvOk);
    NvTimeRtcDeltaGet(&delta);
    EXPECT_NEAR(delta - before, 0.1, 1e-6);
    // Without a sample clock nothing changes, not even the pair.
    h.fakes.clockHz = 0;
    const SNvGpsTime t2{2191, 50, 0};
    ASSERT_EQ(NvFmClockDriftUpdate(&c, &t2, 5), ENvOk);
    // 10 is the time of the second pair. Had the call without a clock stored its own pair, this
    // would read 50, and the next interval would start from a count that has no rate.
    EXPECT_EQ(f.driftPairTime.seconds, 10u);
    NvTimeRtcDeltaSet(before);
}

// The order of the sources: an unknown drift gives the budget even when a best result and an
// initial time exist. A known drift is asked for at the best result, else at the present time,
// else the ageing error alone is used.
TEST_F(FmClockDriftFlowTest, SearchDriftBySource) {
    // The three errors differ so that the results can be told apart: the whole budget is 1.0 + 2.0
    // + 0.5 = 3.5, the ageing error alone is 1.0.
    c.ageingErr = 1.0f;
    c.productionErr = 2.0f;
    c.temperatureErr = 0.5f;
    h.fakes.searchDrift = -0.75f;
    const struct {
        const char* name;
        uint32_t driftKnown, bestValid;
        uint16_t initialWeek;
        float expected;
        // nullptr means the service must not be asked, an empty string that it is asked once at a
        // time the row doesn't check, and other text is the exact call expected.
        const char* asked;  // the time the snapshot service is asked at
    } cases[] = {
        {"unknown drift: the whole budget", 0, 1, 2190, 3.5f, nullptr},
        {"at the best result", 1, 1, 0, -0.75f, "NvFmDriftForSearch:5000"},
        {"now, with an initial time", 1, 0, 2190, -0.75f, ""},
        {"no time at all: the ageing error", 1, 0, 0, 1.0f, nullptr},
    };
    for (const auto& t : cases) {
        h.fakes.Reset();
        // Set again after the Reset, so that no row depends on what Reset leaves in the fake.
        h.fakes.searchDrift = -0.75f;
        c.driftKnown = t.driftKnown;
        f.bestSnap.valid = t.bestValid;
        // The time of the best result is read from the first-fix set, which is where the 5000 in
        // the expected call comes from. It is filled in for each row, so bestSnap.valid alone
        // decides whether it is used.
        f.firstFixSet.week = 2190;
        f.firstFixSet.seconds = 5000;
        // Week 0 stands for no initial time.
        c.initialTime.week = t.initialWeek;
        EXPECT_FLOAT_EQ(NvFmSearchDrift(&c), t.expected) << t.name;
        int asked = 0;
        // rfind with position 0 matches only at the start of the string, so this counts the calls
        // whose name is NvFmDriftForSearch, whatever time they carry.
        for (const auto& call : h.fakes.Calls()) asked += call.rfind("NvFmDriftForSearch:", 0) == 0;
        EXPECT_EQ(asked, t.asked ? 1 : 0) << t.name;
        if (t.asked && *t.asked) {
            EXPECT_EQ(h.fakes.Count(t.asked), 1) << t.name;
        }
    }
}

TEST_F(FmClockDriftFlowTest, HistoryBiasShiftRetimesEverySet) {
    // The history belongs to this test, not to the fixture, and is released by the
    // NvHistoryDestroy at the end.
    ASSERT_EQ(NvHistoryCreate(&c.measurementHistory, sizeof(SNvMeasurementSet), 4), ENvOk);
    struct SSet {
        uint32_t seconds, nanoseconds;
        float codePhase;
    };
    // Added oldest first, so the last one is read back at index 0 and the first at -2. The values
    // force a borrow from the seconds, a step back over the week start, and a code phase that goes
    // below zero.
    const SSet sets[] = {{1000, 1000000, 100.0f}, {1, 500000, 700.0f}, {2000, 0, 1022.0f}};
    for (const auto& s : sets) {
        // The middle entry has PRN 0, which marks a removed entry. It sits between two live ones
        // to show that the loop skips it and goes on.
        SNvMeasurementSet set = SetOf({Meas(3, 20.0f), Meas(0, 20.0f), Meas(8, 20.0f)}, s.seconds);
        set.nanoseconds = s.nanoseconds;
        for (auto& e : set.entries) e.codePhase = s.codePhase;
        ASSERT_EQ(NvHistoryAdd(c.measurementHistory, &set, sizeof set), ENvOk);
    }
    f.firstFixSet = SetOf({Meas(21, 30.0f)}, 3000);
    // A nonzero kind marks the first-fix set as filled; without it the shift leaves the set alone.
    f.firstFixSet.kind = 1;
    f.firstFixSet.entries[0].codePhase = 600.0f;

    // 2 ms and 500,000 ns: 2.0005 s earlier, code phases 511.5 chips back.
    ASSERT_EQ(NvFmHistoryBiasShift(&c, 500000, 2000), ENvOk);
    // 2,000 ms are whole code periods and leave the phase as it was; only the 500,000 ns, half a
    // period of 1023 chips, move it by 511.5. So 1022 becomes 510.5, and 100 becomes -411.5, which
    // wraps to 611.5. In time, 1.0005 s less 2.0005 s is -1 s, hence second 604799 of the week
    // before.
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
        // The history index runs from 0 down to -2 while the array runs oldest first, so 2 + index
        // finds the set that was stored.
        EXPECT_FLOAT_EQ(set->entries[1].codePhase, sets[2 + e.index].codePhase)
            << "a removed entry is left";
    }
    EXPECT_EQ(f.firstFixSet.seconds, 2997u);
    EXPECT_NEAR(f.firstFixSet.entries[0].codePhase, 88.5f, 1e-3);

    // No first-fix set yet: it is left as it is.
    f.firstFixSet.kind = 0;
    // The history is still shifted by this call. Moving the first-fix set as well would have given
    // 2996.
    ASSERT_EQ(NvFmHistoryBiasShift(&c, 0, 1000), ENvOk);
    EXPECT_EQ(f.firstFixSet.seconds, 2997u);
    // The nanosecond part must stay below one full second; whole seconds belong in the millisecond
    // argument.
    EXPECT_EQ(NvFmHistoryBiasShift(&c, 1000000000, 0), ENvInvalidArgument);
    NvHistoryDestroy(&c.measurementHistory);
}

TEST_F(FmClockDriftFlowTest, BiasFromDetectionsStoresResiduals) {
    // The distance light travels in one millisecond, which is one code period. The remainder of a
    // range after whole periods gives the expected code phase: 0.1 ms is 102.3 chips.
    constexpr double kMetresPerMs = 299792.458;
    SNvSatPrediction withRange = Entry(4, 8, 0.5f, 1500.0f);
    withRange.range =
        static_cast<float>(3 * kMetresPerMs + 0.1 * kMetresPerMs);  // 102.3 chips past the ms
    SNvSatPrediction wraps = Entry(6, 9, 0.5f, -200.0f);
    wraps.range = static_cast<float>(20 * kMetresPerMs + 0.1 * kMetresPerMs);
    const SNvSatPredictionList predicted = ListOf({withRange, wraps, Entry(11, 1, 0.5f, 10.0f)});
    // PRN 11 is predicted without a range and PRN 13 isn't predicted at all. Both are strong, so
    // the level can't be the reason they are passed over.
    SNvMeasurementSet list = SetOf({Meas(4, 31.0f, 1, 0, 1520.0f), Meas(6, 28.0f, 1, 0, -150.0f),
                                    Meas(11, 40.0f), Meas(13, 40.0f)});
    list.entries[0].codePhase = 300.0f;
    list.entries[1].codePhase = 50.0f;
    SNvGpsTime times[33] = {};
    // The times are indexed by PRN - 1: slot 3 is for PRN 4 and slot 5 for PRN 6.
    times[3] = {2190, 5000, 0};
    times[5] = {2190, 0, 2000000};
    SNvAwtArea& awt = f.awt;
    // A bit set beforehand shows that the results are ORed into the mask and do not replace it.
    awt.ncfixResults = 0x1;

    // 100,000 ns (102.3 chips) and 3 ms.
    ASSERT_EQ(NvFmBiasFromDetections(&c, &list, &predicted, times, 100000, 3), ENvOk);
    // The mask has bit PRN - 1, while the ncfixResult array below is indexed by the PRN itself.
    // Mixing the two would read a neighbour's result.
    EXPECT_EQ(awt.ncfixResults.load(), 0x1u | (1u << 3) | (1u << 5));
    const SNvAwtNcfixResult& a = awt.ncfixResult[4];
    // Measured phase less the phase expected from the range, less the bias: 95.4 chips.
    EXPECT_NEAR(a.codePhaseCorrection, 300.0 - 102.3 - 102.3, 2e-3);
    EXPECT_FLOAT_EQ(a.dopplerCorrection, 20.0f);
    // 5000 s less 3 ms and less 100,000 ns is 4999.9969 s.
    EXPECT_EQ(a.measuredAt.seconds, 4999u);
    EXPECT_EQ(a.measuredAt.nanoseconds, 996900000u);
    const SNvAwtNcfixResult& b = awt.ncfixResult[6];
    // 50 - 102.3 = -52.3, which wraps to 970.7 before the bias is taken off, leaving 868.4. The
    // tolerance is wider than for PRN 4 because the range is a float: near 6 million metres its
    // steps are half a metre.
    EXPECT_NEAR(b.codePhaseCorrection, 50.0 - 102.3 + 1023.0 - 102.3, 5e-3)
        << "a negative phase wraps first";
    EXPECT_FLOAT_EQ(b.dopplerCorrection, 50.0f);
    EXPECT_EQ(b.measuredAt.week, 2189) << "back over the week start";
    EXPECT_EQ(b.measuredAt.seconds, 604799u);
    EXPECT_EQ(b.measuredAt.nanoseconds, 998900000u);
    EXPECT_TRUE(h.Traced("aHh,4,"));
    EXPECT_TRUE(h.Traced("aIc,11")) << "no range in its prediction";
    EXPECT_TRUE(h.Traced("aIc,13")) << "not predicted";
    // A skipped satellite's slot is not written, so its time stays zero.
    EXPECT_EQ(awt.ncfixResult[11].measuredAt.seconds, 0u);
}

}  // namespace fmclockdrift_test
}  // namespace
