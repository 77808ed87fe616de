/*
 * GoogleTest cases that check snapshot acquisition from whole passes down to its single steps. The
 * pass tests feed a packed sample stream and a list of predicted satellites through NvSnapProcess
 * or its retry driver, then look at the results, the count and the return code. The lower tests
 * call set-up, rotation and peak search directly on hand-built grids whose answers can be worked
 * out on paper. Set-up turns a predicted Doppler into a split pair and a bin mask, and detection
 * needs such a pair and mask to turn a grid row back into hertz. Time is read from a scoped clock,
 * so passes can be counted by the milliseconds slept.
 */
#include "NvSnapProcess.h"

#include <gtest/gtest.h>

#include <thread>

#include "NvSnapSatellite.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {
namespace nvsnapprocess_test {

using namespace nvsnaptest;

namespace {

// Milliseconds the pass slept: one per outer step, so kind 0 and 1 passes count 1.
uint64_t SleptMs(NvSkipClockScope& clock) {
    // Whole milliseconds by integer division. The retry test compares this directly with a pass
    // count, so it needs a clock scope of its own for each case.
    return clock.clock().MonotonicNanos() / 1000000;
}

}  // namespace

// Simulated snapshots: every satellite found with its code phase and
// Doppler, and PRNs that are not there not reported over noise. The full
// 50-seed sweep with the rates per C/N0 (and the cross-correlation reports
// of absent PRNs under strong signals) is the snap-sweep report program.
TEST(NvSnapProcess, FindsSimulatedSatellitesWithTheirCodePhaseAndDoppler) {
    NvSkipClockScope clock;
    // The 128 ms cases use seven satellites and the by-group cases ten, the largest counts that
    // the limits test sees accepted. A 2 ppm error at L1 is about 3151 Hz, some fifty bins of 62.5
    // Hz, so a mishandled offset would far exceed the Doppler tolerance below.
    const SweepCase cases[] = {
        {7, 128, ENvSnapWhole, 45.0, 0.0},    {7, 128, ENvSnapReuseRows, 40.0, 0.0},
        {10, 512, ENvSnapByGroup, 40.0, 0.0}, {10, 1024, ENvSnapByGroup, 40.0, 0.0},
        {7, 128, ENvSnapWhole, 40.0, 2.0},    {10, 512, ENvSnapByGroup, 45.0, 2.0},
    };
    // One work area serves all cases and seeds, so a pass that depended on leftovers from a longer
    // or different kind of pass would show up here.
    auto work = NewWork();
    for (const SweepCase& c : cases) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << c.satellites << " satellites, " << c.lengthMs << " ms, kind " << c.kind
                         << ", " << c.cn0DbHz << " dB-Hz, " << c.ppm << " ppm, seed " << seed);
            PassOutcome present, crossCorrelation, noiseOnly;
            RunCase(c, seed, work.get(), &present, &crossCorrelation, &noiseOnly);
            EXPECT_EQ(present.found, c.satellites);
            EXPECT_EQ(present.absentReported, 0);
            EXPECT_LE(present.worstCodeSamples, 0.5) << "half a sample";
            EXPECT_LE(present.worstDopplerHz, 31.0) << "half a 62.5-Hz bin";
            EXPECT_EQ(noiseOnly.absentReported, 0) << "PRNs over noise alone";
        }
    }
}

TEST(NvSnapProcess, CountAndLengthLimitsRefuseThePass) {
    NvSkipClockScope clock;
    auto work = NewWork();
    // 65536 bytes is 256 bytes for each millisecond of the longest accepted case, 256 ms. The 128
    // ms driver tests use 32768 bytes, the same rate.
    const std::vector<uint8_t> raw(4096 * 16, 0x55);
    // Most limits are tested from both sides: 7 satellites pass and 8 fail for a whole pass, 10
    // pass and 11 fail by group. 144 ms is refused with an allowed satellite count, and 8
    // satellites are refused even at 64 ms, so neither limit makes up for the other. Kinds 3 and
    // -1 lie just outside the three valid values.
    struct Case {
        int satellites;
        uint16_t lengthMs;
        int32_t kind;
        int want;
    } cases[] = {
        {7, 128, ENvSnapWhole, 0},
        {8, 128, ENvSnapWhole, -1},
        {7, 144, ENvSnapWhole, -1},
        {8, 64, ENvSnapReuseRows, -1},
        {10, 256, ENvSnapByGroup, 0},
        {11, 256, ENvSnapByGroup, -1},
        {1, 128, 3, -1},
        {1, 128, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.satellites << " satellites, " << c.lengthMs << " ms, kind " << c.kind);
        SNvSnapRequest r{};
        r.processLengthMs = c.lengthMs;
        for (int i = 0; i < c.satellites; ++i) AddPrediction(&r, static_cast<uint8_t>(i + 1), 0.0f);
        SNvSnapThresholds t = DefaultThresholds();
        SNvSnapResult results[kNvMaxMeasurements]{};
        uint16_t count = 0;
        const float offset = 1.0f;
        EXPECT_EQ(NvSnapProcess(&r, raw.data(), work.get(), &offset, c.kind, &t, 16, &count,
                                results, work->codeCache[0], 0),
                  c.want);
    }
}

TEST(NvSnapProcess, SatelliteAlreadyInTheResultsIsNotProcessedAgain) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = Spread(2, 45.0, 128, 3);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    auto work = NewWork();
    SNvSnapRequest r = RequestFor(s, 128);
    SNvSnapThresholds t = DefaultThresholds();
    SNvSnapResult results[kNvMaxMeasurements]{};
    // The PRN alone marks the satellite as done. The level of -50 is a marker that a second
    // detection at 45 dB-Hz would replace.
    results[0].prn = s.satellites[0].prn;
    results[0].level = -50.0f;
    // The count is both input and output: one entry is already filled, so the pass must append at
    // index 1 and leave 2.
    uint16_t count = 1;
    const float offset = 1.0f;
    ASSERT_EQ(0, NvSnapProcess(&r, raw.data(), work.get(), &offset, ENvSnapWhole, &t, 16, &count,
                               results, work->codeCache[0], 0));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(results[0].level, -50.0f) << "the first entry is left as it was";
    EXPECT_EQ(results[1].prn, s.satellites[1].prn);
}

TEST(NvSnapProcess, KindTwoSortsAndCutsToFiveBelowTwentySlices) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = Spread(8, 45.0, 128, 4);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    auto work = NewWork();
    // Nine slices is below the limit of twenty and triggers the cut. With 10000 the same eight
    // satellites must all stay, which shows that the cut depends on the target and not on the
    // signals.
    for (float slices : {9.0f, 10000.0f}) {
        SCOPED_TRACE(slices);
        SNvSnapRequest r = RequestFor(s, 128);
        SNvSnapThresholds t = DefaultThresholds();
        t.nSlices = slices;
        SNvSnapResult results[kNvMaxMeasurements]{};
        uint16_t count = 0;
        const float offset = 1.0f;
        ASSERT_EQ(0, NvSnapProcess(&r, raw.data(), work.get(), &offset, ENvSnapByGroup, &t, 16,
                                   &count, results, work->codeCache[0], 0));
        if (slices < 20.0f) {
            // Cut where the first results reach the slice sum, and to five at most.
            EXPECT_LE(count, 5);
            // The two checks together pin the cut: the kept results reach the target and one fewer
            // does not. With the cap of five, the simulated levels must therefore be strong enough
            // to reach nine slices within five results.
            EXPECT_EQ(NvTrackSlicesReached(count, results, &t), 1);
            EXPECT_EQ(NvTrackSlicesReached(static_cast<uint16_t>(count - 1), results, &t), 0);
        } else {
            EXPECT_EQ(count, 8);
        }
        // Equal levels are allowed; the order only has to be non-increasing.
        for (uint16_t i = 1; i < count; ++i) EXPECT_GE(results[i - 1].level, results[i].level);
    }
}

// With lowSnr 10 and slice 3, a level of 13.5 is 3.5 above the threshold, or 1.17 slices, and
// counts as 2. Three different PRNs give 6, which reaches a target of 6 but not 7, so equality is
// enough. An empty list never reaches its target, not even a target of 0.
TEST(NvSnapProcess, SliceSumCountsEachPrnOnceInARow) {
    SNvSnapThresholds t = DefaultThresholds();
    t.lowSnr = 10.0f;
    t.slice = 3.0f;
    struct Case {
        std::vector<uint8_t> prns;
        float snr;
        float slices;
        int want;
    } cases[] = {
        {{1, 2, 3}, 13.5f, 6.0f, 1},  // 2 each: 6
        {{1, 2, 3}, 13.5f, 7.0f, 0},
        {{1, 1, 2}, 13.5f, 6.0f, 0},  // the repeat adds nothing: 4
        {{1, 1, 2}, 13.5f, 4.0f, 1},
        {{1, 2}, 2.0f, 0.0f, 0},  // far below the threshold: negative steps
        {{}, 20.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.prns.size() << " results at " << c.snr << " dB, target " << c.slices);
        // For the empty case data() may be null, so the count of 0 has to be honoured before any
        // entry is read.
        std::vector<SNvSnapResult> results(c.prns.size());
        for (size_t i = 0; i < c.prns.size(); ++i) {
            results[i].prn = c.prns[i];
            results[i].level = c.snr;
        }
        t.nSlices = c.slices;
        EXPECT_EQ(NvTrackSlicesReached(static_cast<uint16_t>(results.size()), results.data(), &t),
                  c.want);
    }
    // A slice of 0 from the settings does not overflow the sum.
    SNvSnapResult one{};
    // The level is 10 above lowSnr, which is still 10 from the set-up above. The division by a
    // zero slice is therefore positive over zero, and the target must count as reached.
    one.prn = 1;
    one.level = 20.0f;
    t.slice = 0.0f;
    t.nSlices = 5.0f;
    EXPECT_EQ(NvTrackSlicesReached(1, &one, &t), 1);
}

TEST(NvSnapProcess, CheckpointTable) {
    const uint32_t want[] = {128, 256, 512, 1024, 2048, 3072};
    for (int i = 0; i < 6; ++i) {
        uint32_t ms = 0;
        EXPECT_EQ(NvSnapCheckpointLength(&ms, i), 0);
        EXPECT_EQ(ms, want[i]);
    }
    // 7 is not in the table, so it shows that a refused index on either side leaves the output
    // alone.
    uint32_t ms = 7;
    EXPECT_EQ(NvSnapCheckpointLength(&ms, 6), -1);
    EXPECT_EQ(NvSnapCheckpointLength(&ms, -1), -1);
    EXPECT_EQ(ms, 7u);
}

// The driver's passes counted on the clock: a whole pass sleeps 1 ms.
TEST(NvSnapProcess, PlainDriverRunsOneTwoOrFivePassesByTheOffset) {
    const std::vector<uint8_t> raw(4096 * 8, 0x5a);
    // An offset of 1 or -250 is settled in one pass and kept. An offset of 0 takes four passes,
    // while 0.5 takes five and is left at 0 for the caller.
    struct Case {
        float offset;
        uint64_t passes;
        float offsetAfter;
    } cases[] = {{1.0f, 1, 1.0f}, {-250.0f, 1, -250.0f}, {0.0f, 4, 0.0f}, {0.5f, 5, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        NvSkipClockScope clock;
        auto work = NewWork();
        SNvSnapRequest r{};
        r.processLengthMs = 128;
        AddPrediction(&r, kAbsentPrns[0], 0.0f);
        SNvSnapThresholds t = DefaultThresholds();
        SNvSnapResult results[kNvMaxMeasurements]{};
        uint16_t count = 9;
        // The sevens reveal which bytes the driver writes: the first must become 0 and the second
        // must stay.
        uint8_t aux[4] = {7, 7, 7, 7};
        float offset = c.offset;
        EXPECT_EQ(NvSnapProcessWithRetries(&r, raw.data(), work.get(), &offset, ENvSnapWhole, &t,
                                           16, &count, results, work->codeCache[0], 0, aux),
                  1);
        EXPECT_EQ(SleptMs(clock), c.passes);
        EXPECT_EQ(offset, c.offsetAfter);
        EXPECT_EQ(aux[0], 0);
        EXPECT_EQ(aux[1], 7);
    }
}

// Eight predictions exceed the seven allowed for a whole pass. An offset of 0 would otherwise lead
// to several passes, so this checks that the refusal is returned as -1 in place of the driver's
// usual 1, with the offset unchanged.
TEST(NvSnapProcess, DriversReturnARefusedPassAsItsNegativeResult) {
    NvSkipClockScope clock;
    auto work = NewWork();
    const std::vector<uint8_t> raw(4096 * 8, 0);
    SNvSnapRequest r{};
    r.processLengthMs = 128;
    for (int i = 0; i < 8; ++i) AddPrediction(&r, kAbsentPrns[i], 0.0f);
    SNvSnapThresholds t = DefaultThresholds();
    SNvSnapResult results[kNvMaxMeasurements]{};
    uint16_t count = 0;
    uint8_t aux[1];
    float offset = 0.0f;
    EXPECT_EQ(NvSnapProcessWithRetries(&r, raw.data(), work.get(), &offset, ENvSnapWhole, &t, 16,
                                       &count, results, work->codeCache[0], 0, aux),
              -1);
    EXPECT_EQ(offset, 0.0f);
}

// Set-up, correlation and detection details.
TEST(NvSnapSatellite, FrequencySplitPlacesTheBinsAroundThePrediction) {
    auto work = NewWork();
    // The pair x and b says which kilohertz each row belongs to: rows with row + 1 below b use x,
    // the others x - 1. For -1000 Hz, x = -1 and b = 9, so rows 0 to 7 cover -1000 to -562.5 Hz
    // and rows 8 to 15 cover -1500 to -1062.5 Hz, with the prediction near the middle. An empty
    // kept list stands for all sixteen bins.
    struct Case {
        float dopplerHz;
        int32_t x, b;
        int32_t width;
        std::vector<int> kept;
    } cases[] = {
        {3500.0f, 4, 1, 16, {}},               // b = 17 wraps into the next kilohertz
        {3500.0f, 4, 1, 5, {6, 7, 8, 9, 10}},  // centred on bin 8
        {3500.0f, 4, 1, 4, {6, 7, 8, 9, 10}},  // an even width keeps one more
        {3468.75f, 3, 17, 16, {}},             // B = 8 gives b = 16, which becomes 17
        {-1000.0f, -1, 9, 16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dopplerHz << " Hz, width " << c.width);
        SNvSnapRequest r{};
        AddPrediction(&r, 5, c.dopplerHz);
        int32_t x = 0, b = 0, mask[16];
        ASSERT_EQ(0, NvSnapSatelliteSetup(0, 1, 0, &x, &b, 0.0f, &r.predictedList, work.get(), 0.0f,
                                          c.width, mask, work->codeCache[0], 0, 8));
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(b, c.b);
        int kept = 0;
        // Summing counts the kept bins only because mask entries are 0 or 1. The exact checks on
        // the listed bins plus this total prove that no other bin is set.
        for (int k = 0; k < 16; ++k) kept += mask[k];
        if (c.kept.empty()) {
            EXPECT_EQ(kept, 16);
        } else {
            EXPECT_EQ(kept, static_cast<int>(c.kept.size()));
            for (int k : c.kept) EXPECT_EQ(mask[k], 1) << "bin " << k;
        }
    }
}

TEST(NvSnapSatellite, PrnWithoutACodeIsNotSetUp) {
    auto work = NewWork();
    // 0 and 33 are the nearest values outside the GPS satellite range of 1 to 32.
    for (uint8_t prn : {0, 33, 37}) {
        SNvSnapRequest r{};
        AddPrediction(&r, prn, 0.0f);
        int32_t x = 0, b = 0, mask[16];
        EXPECT_EQ(NvSnapSatelliteSetup(0, 1, 0, &x, &b, 0.0f, &r.predictedList, work.get(), 0.0f,
                                       16, mask, work->codeCache[0], 1, 8),
                  -1)
            << int(prn);
    }
}

TEST(NvSnapSatellite, CodeStepScheduleMovesAtOddMultiplesOfN) {
    // A carrier shift of 5000 Hz moves the L1 code by 5000 / 1540 = 3.25 chips per second, or
    // 0.052 in 16 ms. Half a chip is reached after 9.6 groups, which rounds to 10. At 200000 Hz
    // the same sum gives 0.24 and rounds to 0. A wanted n of -1 is a marker for a value beyond
    // kNvSnapMaxGroups.
    struct Case {
        int32_t hz;
        float drift;
        int32_t n, sign;
    } cases[] = {
        {5000, 0.0f, 10, 1},  {-5000, 0.0f, 10, -1}, {0, 0.0f, 0, -1},  // no movement: no step
        {1575, 1.0f, -1, -1},  // 0.42 Hz left after the drift: beyond any snapshot
        {200000, 0.0f, 0, 1},  // far above GPS Dopplers: no step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        // Neither starting value is a wanted result, so an output that is not written fails the
        // case.
        int32_t n = -7, sign = 0;
        NvSnapCodeStepRate(kNvL1Float, c.drift, c.hz, 16, &n, &sign);
        if (c.n < 0) {
            EXPECT_GT(n, kNvSnapMaxGroups);
        } else {
            EXPECT_EQ(n, c.n);
        }
        EXPECT_EQ(sign, c.sign);
    }
    auto work = NewWork();
    SNvSnapRequest r{};
    AddPrediction(&r, 5, 5000.0f);
    int32_t x = 0, b = 0, mask[16];
    NvSnapSatelliteSetup(0, 1, 0, &x, &b, 0.0f, &r.predictedList, work.get(), 0.0f, 16, mask,
                         work->codeCache[0], 0, 64);
    // With n = 10 the steps fall at groups 10, 30 and 50: the first after half a unit of drift,
    // each later one after a whole unit, or 2n groups.
    EXPECT_EQ(work->codeSteps[9], 0);
    EXPECT_EQ(work->codeSteps[10], 1);
    EXPECT_EQ(work->codeSteps[29], 1);
    EXPECT_EQ(work->codeSteps[30], 2);
    EXPECT_EQ(work->codeSteps[50], 3);
}

TEST(NvSnapSatellite, RotatedProductWrapsAnyRotation) {
    std::vector<int16_t> data(2048), code(2048), got(2048);
    // Values stay within 100 and 150, so a sum of two products is at most 30000 and, shifted right
    // by 9, at most 58, well within int16_t.
    for (int i = 0; i < 2048; ++i) {
        data[i] = static_cast<int16_t>((i * 37) % 201 - 100);
        code[i] = static_cast<int16_t>((i * 53) % 301 - 150);
    }
    for (int32_t e : {0, 3, -3, 20, -20, 21, 100, -100, 1023, -1500}) {
        SCOPED_TRACE(e);
        NvSnapRotatedProduct(data.data(), e, code.data(), 1024, 9, got.data());
        for (int m : {0, 1, 500, 1023}) {
            // The remainder keeps the sign of m - e in C++, so 1024 is added before the second
            // remainder. For m = 0 and e = 3 this gives 1021; for e = -1500 it gives 476.
            const int k = (((m - e) % 1024) + 1024) % 1024;
            // Complex product without conjugation, on interleaved real and imaginary parts. The
            // shift rounds negative values down, not towards zero, so a division by 512 would not
            // match.
            const int32_t re = (data[2 * k] * code[2 * m] - data[2 * k + 1] * code[2 * m + 1]) >> 9;
            const int32_t im = (data[2 * k] * code[2 * m + 1] + data[2 * k + 1] * code[2 * m]) >> 9;
            EXPECT_EQ(got[2 * m], re);
            EXPECT_EQ(got[2 * m + 1], im);
        }
    }
}

TEST(NvSnapSatellite, PeakSearchRejectsSmearedRowsAndEmptyGrids) {
    std::vector<int16_t> grid(16 * 1024, 0);
    int32_t mask[16];
    NvSnapDopplerBinMask(1, 16, 16, mask);
    SNvSnapThresholds t = DefaultThresholds();
    t.lowSnr = 6.0f;
    t.smearBelowPeak = 4.0f;
    t.smearNPoints = 8.0f;
    SNvSnapCandidate candidates[1];
    int32_t count = 0, peak = 0, row = 0;
    float noise[kNvSnapPrnSlots] = {};
    NvSnapDetectPeak(grid.data(), candidates, &count, &peak, &row, &t, mask, 2.0f, 1, noise, 4);
    EXPECT_EQ(count, 0) << "a grid of zeros";

    // Rows of noise 10; row 3 holds the strongest peak but smeared over 20
    // cells, row 9 a clean weaker one.
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 1024; ++i)
            grid[k * 1024 + i] = static_cast<int16_t>(10 + (i * 7 + k) % 3);
    }
    // The cells run from column 100 to 670 in steps of 30, so the 400 written next replaces the
    // one at i = 10. Row 3 still has 20 strong cells against a smear limit of 8, and is rejected
    // despite its higher peak.
    for (int i = 0; i < 20; ++i) grid[3 * 1024 + 100 + i * 30] = 390;
    grid[3 * 1024 + 400] = 400;
    grid[9 * 1024 + 700] = 300;
    count = 0;
    NvSnapDetectPeak(grid.data(), candidates, &count, &peak, &row, &t, mask, 2.0f, 1, noise, 4);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(candidates[0].row, 9.0f);
    EXPECT_EQ(candidates[0].codeIndex, 700.0f);
    // The noise is a power: cells of 10 to 12 have a mean square near 121. A plain mean square
    // over the whole grid, strong cells included, would be about 313 and fail.
    EXPECT_NEAR(noise[4], 121.0f, 25.0f) << "noise stored for cache mode 1";

    // Known noise: no estimate, the same choice.
    count = 0;
    // Uses the noise stored by the call before, so the two calls must stay in this order.
    NvSnapDetectPeakKnownNoise(grid.data(), candidates, &count, &peak, &row, &t, mask, 2.0f,
                               noise[4]);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(candidates[0].row, 9.0f);
}

TEST(NvSnapSatellite, DopplerOfAPeakBelowTheSplitBinUsesTheKilohertzBelow) {
    auto work = NewWork();
    work->gridGroups = 2;
    SNvSnapRequest r{};
    AddPrediction(&r, 9, 0.0f);
    int32_t mask[16];
    NvSnapDopplerBinMask(10, 16, 16, mask);
    SNvSnapThresholds t = DefaultThresholds();
    t.lowSnr = 6.0f;
    for (int32_t peakRow : {4, 12}) {
        SCOPED_TRACE(peakRow);
        int16_t* grid = NvSnapGrid(work.get(), 0);
        // Refilled for each peak row, or the peak from row 4 would still be there when row 12 is
        // tested.
        for (int i = 0; i < 16 * 1024; ++i) grid[i] = static_cast<int16_t>(10 + i % 3);
        grid[peakRow * 1024 + 200] = 400;
        uint16_t count = 0;
        SNvSnapResult results[2]{};
        NvSnapSatelliteDetect(0, 10, 3, work.get(), &r, &count, results, &t, mask, 2.0f, 0);
        ASSERT_EQ(count, 1);
        // Rows count from 0 and the split bin from 1, hence the + 1. Row 4 gives 3000 + 250 = 3250
        // Hz, and row 12 gives 2000 + 750 = 2750 Hz.
        const float base = peakRow + 1 < 10 ? 3000.0f : 2000.0f;
        EXPECT_NEAR(results[0].doppler, base + peakRow * 62.5f, 31.25f);
        EXPECT_EQ(results[0].prn, 9);
        EXPECT_EQ(results[0].source, 0) << "well above the threshold";
    }
}

}  // namespace nvsnapprocess_test
}  // namespace
