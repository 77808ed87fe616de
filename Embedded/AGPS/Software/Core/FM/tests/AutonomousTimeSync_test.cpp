// The bit-aligned tracking capture's channel records and the download list.
#include "AutonomousTimeSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FlowChannels.h"
#include "NvFlowHarness.h"

namespace {
namespace autonomoustimesync_test {

namespace {

// The default level of 40 keeps an entry usable. Only the download test passes its own levels,
// because a level of 0 drops a satellite there.
SNvSvMeasurement Meas(uint8_t prn, float code, float doppler, float level = 40.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.codePhase = code;
    m.doppler = doppler;
    m.level = level;
    return m;
}

// Writes a measurement set and a capture time straight into the harness context, runs the
// preparation, and leaves the tests to read the channel records from the snap request.
class TrackBitSnap : public ::testing::Test {
protected:
    // The set measured at 100 s of week 2190, the capture dtS later.
    void Prepare(const std::vector<SNvSvMeasurement>& entries, double dtS = 0.0,
                 uint32_t lengthMs = 512) {
        // Cleared on each call because the tests call Prepare repeatedly on one context, and the
        // preparation itself cuts the count. Without the reset, entries would be appended to those
        // of the previous case.
        SNvMeasurementSet& set = c.flow->measurements;
        set = SNvMeasurementSet{};
        set.week = 2190;
        set.seconds = 100;
        for (const auto& m : entries) set.entries[set.count++] = m;
        // Splits the delay into whole seconds and a rounded remainder: 1.25 s gives 101 s and
        // 250,000,000 ns.
        const double whole = std::floor(dtS);
        c.snapRequest.timeTag.week = 2190;
        c.snapRequest.timeTag.seconds = 100 + static_cast<uint32_t>(whole);
        c.snapRequest.timeTag.nanoseconds =
            static_cast<uint32_t>(std::llround((dtS - whole) * 1e9));
        c.snapRequest.snapLengthMs = lengthMs;
        // ASSERT needs a function returning void, and a failure here leaves only Prepare, so the
        // calling test still runs its own checks.
        ASSERT_EQ(NvFmTrackBitSnapPrepare(&c), ENvOk);
    }

    // The order matters: c is bound through h, and r through c, so each must be declared after the
    // one it uses.
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvSnapRequest& r = c.snapRequest;
};

TEST_F(TrackBitSnap, TwoWindowsPerSatelliteThenNoiseToTenRecords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> prns;
        uint32_t satellites;  // kept
        uint8_t noise;
    } cases[] = {
        {"six cut to four", {5, 6, 7, 8, 9, 10}, 4, 1},
        {"one", {1}, 1, 2},
        {"PRNs 1, 2 and 4", {1, 2, 4}, 3, 3},
        {"none", {}, 0, 1},
    };
    // The expected noise PRN is the smallest one absent from the case's list: 1, 2 and 4 give 3.
    for (const Case& k : cases) {
        std::vector<SNvSvMeasurement> entries;
        for (uint8_t p : k.prns) entries.push_back(Meas(p, 200.0f, 1000.0f));
        Prepare(entries);
        EXPECT_EQ(c.flow->measurements.count, k.satellites) << k.name;
        EXPECT_EQ(r.channelCount, 10) << k.name;
        EXPECT_EQ(r.slotCount, 10) << k.name;
        EXPECT_EQ(r.tapsPerChannel, 15) << k.name;
        EXPECT_EQ(r.subBlockMs, 2) << k.name;
        EXPECT_EQ(r.noisePrn, k.noise) << k.name;
        for (uint32_t i = 0; i < 10; ++i) {
            const SNvCaptureChannel& ch = r.channels[i];
            // Records 2i and 2i + 1 belong to satellite i. Three satellites fill records 0 to 5,
            // and the noise PRN takes 6 to 9.
            if (i < 2 * k.satellites) {
                EXPECT_EQ(ch.prn, k.prns[i / 2]) << k.name << " record " << i;
                EXPECT_NE(ch.depthClass, 5u) << k.name << " record " << i;
            } else {
                EXPECT_EQ(ch.prn, k.noise) << k.name << " record " << i;
                EXPECT_EQ(ch.depthClass, 5u) << k.name << " record " << i;
                EXPECT_EQ(ch.ncoWord, 0u) << k.name << " record " << i;
                EXPECT_EQ(ch.halfChipDriftMs, kNvNoStepInterval) << k.name << " record " << i;
            }
        }
    }
}

TEST_F(TrackBitSnap, WindowsCoverThirtyHalfChipsAroundTheCarriedCodePhase) {
    // Code carried over dt by the Doppler: f x 0.19029 m x dt in chips.
    struct Case {
        const char* name;
        float code, doppler;
        double dtS;
        double first, second;  // code phases of the two windows
    } cases[] = {
        {"on the grid, no Doppler", 100.3f, 0.0f, 0.0, 107.5, 100.0},
        {"1 kHz for 1 s: 0.65 chips earlier", 100.3f, 1000.0f, 1.0, 106.5, 99.0},
        {"carried below zero wraps", 0.2f, 1000.0f, 1.0, 6.5, 1022.0},
        {"top window past 1023 wraps", 1020.0f, 0.0f, 0.0, 4.0, 1019.5},
    };
    // The expected second window starts half a chip below the nearest half chip, and the first 7.5
    // chips (15 taps) above it. 100.3 goes to 100.5, giving 100.0 and 107.5. For the carried wrap,
    // 0.2 - 0.65 = -0.45 becomes 1022.55, giving 1022.0 and 1029.5 - 1023 = 6.5.
    for (const Case& k : cases) {
        Prepare({Meas(3, k.code, k.doppler)}, k.dtS);
        EXPECT_NEAR(r.channels[0].codePhase, k.first, 1e-9) << k.name;
        EXPECT_NEAR(r.channels[1].codePhase, k.second, 1e-9) << k.name;
        EXPECT_EQ(r.channels[0].doppler, k.doppler) << k.name;
        // Both windows follow the same satellite, so they differ in code phase but share the
        // carrier setting.
        EXPECT_EQ(r.channels[1].ncoWord, r.channels[0].ncoWord) << k.name;
    }
}

TEST_F(TrackBitSnap, StepIntervalOnlyForLongCaptures) {
    struct Case {
        float doppler;
        uint32_t lengthMs;
        int16_t step;
    } cases[] = {
        {1000.0f, 512, kNvNoStepInterval},
        {1000.0f, 513, 770},     // 1 / (1000 x 1.2987012e-6) = 770.0
        {-2000.0f, 1024, -384},  // -385.0 + 0.5, towards zero
        {0.0f, 1024, kNvNoStepInterval},
        {10.0f, 1024, kNvNoStepInterval},  // 77,000 ms does not fit
    };
    // The interval is the milliseconds the code takes to drift half a chip, signed like the
    // Doppler. Half a chip is 770 carrier cycles, so 1000 Hz takes 770 ms. 512 and 513 pin the
    // length limit, zero Doppler has no finite interval, and 77,000 exceeds the int16_t maximum of
    // 32,767.
    for (const Case& k : cases) {
        EXPECT_EQ(NvFmTrackBitStepInterval(k.doppler, k.lengthMs), k.step)
            << k.doppler << " Hz, " << k.lengthMs;
    }
    // The same value must reach both records of the satellite through the whole preparation, not
    // just the helper.
    Prepare({Meas(3, 10.0f, 1000.0f)}, 0.0, 1024);
    EXPECT_EQ(r.channels[0].halfChipDriftMs, 770);
    EXPECT_EQ(r.channels[1].halfChipDriftMs, 770);
}

TEST(DownloadList, TakesTheMeasuredSatellitesAndPublishes) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvMeasurementSet& set = c.flow->measurements;
    set.week = 2190;
    set.seconds = 5000;
    set.count = 3;
    set.entries[0] = Meas(4, 1.0f, 10.0f, 0.0f);
    // A level of 0.1 is still kept, so the cut is at zero and not at some higher threshold.
    set.entries[1] = Meas(9, 2.0f, -500.0f, 0.1f);
    set.entries[2] = Meas(30, 3.0f, 700.0f, 42.0f);
    // Stale values that the update must replace. The per-satellite arrays are indexed by PRN - 1,
    // so index 8 is PRN 9.
    c.flow->downloadList.ages[8] = 17;
    c.snapRequest.predictedList.count = 5;

    EXPECT_EQ(UpdateDownloadList(0, &c, ENvOk, 0), ENvOk);
    const SNvDownloadList& d = c.flow->downloadList;
    ASSERT_EQ(d.set.count, 2) << "a C/N0 of 0 is left out";
    EXPECT_EQ(d.set.entries[0].prn, 9);
    EXPECT_EQ(d.set.entries[1].prn, 30);
    // The time stored for the satellite is that of the measurement set, 5000 s.
    EXPECT_EQ(d.times[8].seconds, 5000u);
    EXPECT_EQ(d.ages[8], 0);
    const SNvSatPredictionList& req = c.snapRequest.predictedList;
    ASSERT_EQ(req.count, 2);
    EXPECT_EQ(req.entries[0].prn, 9);
    EXPECT_EQ(req.entries[0].doppler, -500.0f);
    EXPECT_EQ(h.fakes.published.size(), 1u);

    // Empty: the lists are empty and the information still published.
    set.count = 0;
    EXPECT_EQ(UpdateDownloadList(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->downloadList.set.count, 0);
    EXPECT_EQ(c.snapRequest.predictedList.count, 0);
    EXPECT_EQ(h.fakes.published.size(), 2u);

    // Aborted: nothing changes.
    set.count = 1;
    // The incoming status is still ENvOk, so the abort result comes from this word alone. The
    // published count staying at 2 shows that the update stops before publishing.
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(UpdateDownloadList(0, &c, ENvOk, 0), ENvAborted);
    EXPECT_EQ(c.flow->downloadList.set.count, 0);
    EXPECT_EQ(h.fakes.published.size(), 2u);
}

}  // namespace

}  // namespace autonomoustimesync_test
}  // namespace
