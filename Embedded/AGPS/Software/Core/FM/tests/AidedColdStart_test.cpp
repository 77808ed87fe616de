// Pieces of the aided cold start: the clock correction from the consensus,
// its history across runs, the satellite clock term against a broadcast
// record, the word-search window, the verification of the decoded words and
// the compressed-solution channel plan.
#include "AidedColdStart.h"
#include "FlowChannels.h"
#include "FmSharedStates.h"
#include "FmSnapSolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <string>

#include "NvErrorText.h"
#include "NvFlowHarness.h"
#include "NvGeodesy.h"
#include "EphemerisRecord.h"
#include "Lnav.h"
#include "NvHowCorrelate.h"
#include "RinexNav.h"

namespace {
namespace aidedcoldstart_test {

namespace {

TEST(AidedColdStartBias, CommonValueToWholeMilliseconds) {
    const struct {
        int32_t e, f, bias;
        NvStatus check;
    } cases[] = {
        {-81, -300000, -1, kNvAcsCorrelationFailed},  // b not above 0: left as it is
        {20, 600000, 101, ENvOk},
        {20, 500000, 100, ENvOk},
        {-5, 200000, 75, ENvOk},   // borrowed a millisecond, then rounded up again
        {-5, -600000, 74, ENvOk},  // borrowed: f = 400,000
        {-80, -600000, -1, kNvAcsCorrelationFailed},  // no borrow at -80; f rounds down
        {0, 0, 80, ENvOk},
        {2992, 0, 3072, ENvOk},  // the snapshot's last millisecond
        {2993, 0, 3073, kNvAcsCorrelationFailed},
    };
    for (const auto& t : cases) {
        const int32_t b = NvFmAcsBiasMs(t.e, t.f);
        EXPECT_EQ(b, t.bias) << t.e << "/" << t.f;
        EXPECT_EQ(NvFmAcsBiasCheck(b, kNvAcsSnapLengthMs), t.check) << t.e << "/" << t.f;
    }
}

TEST(AidedColdStartBias, HistoryCountsJumpsBetweenRuns) {
    SNvBiasHistory h{};
    NvFmAcsBiasHistoryUpdate(&h, 1, 2, 30.0f, 100, 4);
    EXPECT_EQ(h.lastSuccess, 1u);
    EXPECT_EQ(h.failureCount, 0);
    NvFmAcsBiasHistoryUpdate(&h, 1, 2, 30.0f, 102, 4);
    EXPECT_EQ(h.failureCount, 0) << "2 ms apart agree";
    NvFmAcsBiasHistoryUpdate(&h, 1, 2, 30.0f, 105, 4);
    EXPECT_EQ(h.failureCount, 1) << "3 ms apart";
    NvFmAcsBiasHistoryUpdate(&h, 1, 2, 30.0f, 108, 4);
    EXPECT_EQ(h.failureCount, 2);
    EXPECT_EQ(h.lastBiasMs, 108);

    // A lone satellite above 5 dB-Hz without a consensus clears the count.
    NvFmAcsBiasHistoryUpdate(&h, 0, 1, 5.1f, 0, 1);
    EXPECT_EQ(h.failureCount, 0);
    // Four good satellites and still no consensus: a failure, and the next
    // success starts afresh.
    NvFmAcsBiasHistoryUpdate(&h, 0, 0, 0.0f, 0, 4);
    EXPECT_EQ(h.failureCount, 1);
    EXPECT_EQ(h.lastSuccess, 0u);
    NvFmAcsBiasHistoryUpdate(&h, 0, 0, 0.0f, 0, 3);
    EXPECT_EQ(h.failureCount, 1) << "three good satellites say nothing";
    NvFmAcsBiasHistoryUpdate(&h, 1, 2, 30.0f, 500, 4);
    EXPECT_EQ(h.failureCount, 0);
    EXPECT_EQ(h.lastBiasMs, 500);
}

TEST(AidedColdStartBias, RunsWhoseCorrectionsJumpCountAsFailures) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvAidedColdStartArea& a = c.flow->aided;
    c.measurementSet.count = 4;
    for (uint32_t i = 0; i < 4; ++i) c.measurementSet.entries[i].level = 30.0f;
    // Three successful runs, each 3 ms from the one before.
    for (int32_t run = 0; run < 3; ++run) {
        a.correlationDone = 1;
        a.consensusCount = 2;
        a.correctionMs = 100 + 3 * run;
        EXPECT_EQ(UpdateCorrelationFlags(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(a.biasHistory.failureCount, run) << "run " << run;
    }
    // A run without a consensus while four satellites were good.
    a.correlationDone = 0;
    a.consensusCount = 0;
    EXPECT_EQ(UpdateCorrelationFlags(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(a.biasHistory.failureCount, 3);
    EXPECT_EQ(a.biasHistory.lastSuccess, 0u);
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(UpdateCorrelationFlags(0, &c, 0, 0), ENvAborted);
    EXPECT_EQ(a.biasHistory.failureCount, 3);
}

// The engine's clock words of a broadcast record.
SNvAcsClockWords Words(const RinexNavRecord& r, int32_t tocSeconds) {
    SNvAcsClockWords w{};
    w.af0 = static_cast<int32_t>(std::lround(r.af0 * std::ldexp(1.0, 31)));
    w.af1 = static_cast<int16_t>(std::lround(r.af1 * std::ldexp(1.0, 43)));
    w.af2 = static_cast<int8_t>(std::lround(r.af2 * std::ldexp(1.0, 55)));
    w.toc16 = static_cast<uint16_t>(tocSeconds / 16);
    w.tgd = static_cast<int8_t>(std::lround(r.tgd * std::ldexp(1.0, 31)));
    return w;
}

TEST(AidedColdStartClock, SatelliteClockAgainstTheBroadcastRecordAcrossAWeekEnd) {
    RinexNavFile nav;
    std::string error;
    ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav, &error))
        << error;
    // The file's day is the last of its GPS week: the record with the
    // largest clock drift among those of the evening.
    const RinexNavRecord* pick = nullptr;
    int32_t toc = 0;
    for (const RinexNavRecord& r : nav.records) {
        const int32_t t =
            TocSeconds(r.year - 2000, r.month, r.day, r.hour, r.minute, static_cast<int>(r.second));
        if (t < 6 * 86400 + 72000) continue;
        if (pick == nullptr || std::fabs(r.af1) > std::fabs(pick->af1)) {
            pick = &r;
            toc = t;
        }
    }
    ASSERT_NE(pick, nullptr);
    ASSERT_GT(std::fabs(pick->af1), 1e-12) << "a drift large enough to tell a week apart";
    const SNvAcsClockWords w = Words(*pick, toc);
    // IS-GPS-200: dtsv = af0 + af1 (t - toc) + af2 (t - toc)^2, less TGD.
    auto reference = [&](double dt) {
        return (pick->af0 + pick->af1 * dt + pick->af2 * dt * dt - pick->tgd) * 1000.0;
    };
    const struct {
        uint32_t secondOfWeek;
        double sinceToc;
    } cases[] = {
        {static_cast<uint32_t>(toc) + 600, 600.0},     // same week
        {static_cast<uint32_t>(toc) - 3600, -3600.0},  // before toc
        {1800, 1800.0 + 604800.0 - toc},               // early in the next week
    };
    for (const auto& t : cases) {
        EXPECT_NEAR(NvFmAcsSatClockMs(w, t.secondOfWeek), reference(t.sinceToc), 2e-6)
            << "PRN " << pick->prn << " at " << t.secondOfWeek;
    }
    // Counted without the week end the drift term would be 600,000 s long.
    EXPECT_GT(std::fabs(reference(1800.0 - toc) - reference(1800.0 + 604800.0 - toc)), 1e-4);
}

TEST(AidedColdStartHow, WindowOfTheWordSearch) {
    constexpr float kRange = 2.0e7f;  // 66.71 ms of travel
    int32_t first = -1;
    EXPECT_EQ(NvFmAcsBitWindow(60.0f, kRange, &first), ENvOutOfBounds) << "no bits before the word";
    ASSERT_EQ(NvFmAcsBitWindow(60.1f, kRange, &first), ENvOk);
    EXPECT_EQ(first, 63 - 30) << "(60.1 + 66.71) / 2 = 63.4";
    // The window's last value is the series' last (1,535) at s = 1,236.
    ASSERT_EQ(NvFmAcsBitWindow(2472.0f - 66.71282f, kRange, &first), ENvOk);
    EXPECT_EQ(first, 1236 - 30);
    EXPECT_EQ(NvFmAcsBitWindow(2474.0f - 66.71282f, kRange, &first), ENvOutOfBounds)
        << "past the series";
    int32_t s = 0;
    EXPECT_EQ(NvFmBitWindowStart(100.0f, 0.0f, 2.0f, &s), ENvGeneralFailure);
    EXPECT_EQ(NvFmBitWindowStart(100.0f, kRange, 0.5f, &s), ENvGeneralFailure);
    EXPECT_EQ(NvFmBitWindowStart(100.0f, kRange, 2.0f, nullptr), ENvInvalidArgument);
}

SNvAidedHowRecord Word(uint32_t status, uint8_t confidence) {
    SNvAidedHowRecord r{};
    r.prn = 7;
    r.status = status;
    r.confidence = confidence;
    return r;
}

TEST(AidedColdStartHow, VerificationScoresTheWordsFound) {
    const struct {
        std::vector<SNvAidedHowRecord> words;
        NvStatus result;
    } cases[] = {
        {{Word(ENvHowNotFound, 36)}, ENvFatalError},
        {{Word(ENvHowNotFound, 35)}, ENvOk},
        {{Word(ENvHowNotFound, 30)}, ENvOk},
        {{Word(ENvHowNotFound, 30), Word(ENvHowNotFound, 30)}, ENvFatalError},
        {{Word(ENvHowNotFound, 25), Word(ENvHowNotFound, 25)}, ENvOk},
        {{Word(ENvHowBeyondWeek, 0)}, ENvFatalError},
        {{Word(ENvHowBeyondWeek, 0), Word(ENvHowFound, 0)}, ENvOk},
        {{Word(ENvHowNotFound, 120), Word(ENvHowFound, 0)}, ENvOk},
        {{Word(ENvHowFound, 0), Word(ENvHowNotFound, 120)}, ENvOk},
        {{Word(ENvHowUnverified, 120), Word(ENvHowUnverified, 120)}, ENvOk},
    };
    for (const auto& t : cases)
        EXPECT_EQ(NvFmAcsHowScore(t.words.data(), static_cast<uint32_t>(t.words.size())), t.result)
            << t.words.size() << " words, first status " << t.words[0].status;
}

TEST(AidedColdStartHow, VerificationStateInvalidatesADoubtfulTime) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    c.timeClass = ENvTimeClassMillisecond;
    SNvAidedColdStartArea& a = c.flow->aided;
    a.how[0] = Word(ENvHowNotFound, 30);
    a.how[1] = Word(ENvHowNotFound, 30);
    a.currentSat = 1;  // only the first was tried
    EXPECT_EQ(HowVerification(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassMillisecond);
    a.currentSat = 2;
    EXPECT_EQ(HowVerification(0, &c, 0, 0), ENvFatalError);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown);
    EXPECT_EQ(HowVerification(0, &c, ENvAborted, 0), ENvAborted);
}

TEST(AidedColdStartAiding, CounterOfSatellitesTheAidingMissed) {
    const struct {
        uint32_t counter;
        bool fine;
        uint32_t p, k, n, after;
    } cases[] = {
        {0, true, 5, 2, 4, 2},                          // two found that were not predicted
        {1, true, 5, 2, 3, 0},  {0, true, 6, 2, 8, 0},  // 6 predicted: the aiding is trusted
        {0, false, 5, 2, 5, 2},                         // coarse time wants three
        {0, false, 5, 2, 4, 1},                         // two count once
        {1, false, 7, 2, 4, 2}, {1, false, 8, 2, 4, 0}, {1, false, 7, 2, 3, 0},
    };
    for (const auto& t : cases)
        EXPECT_EQ(NvFmAcsAidingCounter(t.counter, t.fine, t.p, t.k, t.n), t.after)
            << t.counter << "/" << t.fine << "/" << t.p << "/" << t.k << "/" << t.n;
}

TEST(AidedColdStartAiding, VerificationStatesGiveUpTheTime) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    c.timeClass = ENvTimeClassSecond;
    c.flow->hotStart.verifyCounter = 1;
    EXPECT_EQ(CheckVerifyAiding(0, &c, 5, 0), 5);
    EXPECT_EQ(CheckVerifyHypo(0, &c, ENvAborted, 0), ENvAborted)
        << "no abort test: the previous result passes";
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassSecond);

    c.flow->hotStart.verifyCounter = 2;
    EXPECT_EQ(CheckVerifyAiding(0, &c, 0, 0), ENvFatalError);
    EXPECT_EQ(c.flow->hotStart.verifyCounter.load(), 0u);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown);

    c.timeClass = ENvTimeClassSecond;
    c.engineState = kNvStateTrackReplaced | 0x8;
    c.flow->hotStart.verifyCounter = 1;
    EXPECT_EQ(CheckVerifyHypo(0, &c, 0, 0), ENvFatalError);
    EXPECT_EQ(c.engineState.load(), 0x8u);
    EXPECT_EQ(c.flow->hotStart.verifyCounter.load(), 0u);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown);
}

SNvAidedHowRecord Correlated(uint8_t prn, float offsetMs, float level) {
    SNvAidedHowRecord r{};
    r.prn = prn;
    r.transmitOffsetMs = offsetMs;
    r.level = level;
    r.status = ENvHowFound;
    return r;
}

TEST(AidedColdStartHow, ConsensusGivesTheClockCorrection) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvAidedColdStartArea& a = c.flow->aided;
    a.how[0] = Correlated(3, 10.2f, 30.0f);
    a.how[1] = Correlated(12, 30.0f, 40.0f);  // a satellite that disagrees
    a.how[2] = Correlated(8, 10.9f, 30.0f);
    a.how[3] = Correlated(17, 10.5f, 30.0f);
    a.currentSat = 0;
    EXPECT_EQ(CheckHowCorrelation(0, &c, 0, 0), kNvAcsCorrelationFailed)
        << "one satellite is no consensus";
    a.currentSat = 1;
    EXPECT_EQ(CheckHowCorrelation(0, &c, 0, 0), kNvAcsCorrelationFailed) << "a tie";
    EXPECT_EQ(a.correlationDone, 0u);
    a.currentSat = 3;
    ASSERT_EQ(CheckHowCorrelation(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(a.consensusCount, 3);
    EXPECT_EQ(a.correlationDone, 1u);
    // Mean 10.533 ms: 80 + 10, rounded up by the fraction.
    EXPECT_EQ(a.correctionMs, 91);
    EXPECT_EQ(a.how[1].status, static_cast<uint32_t>(ENvHowUnverified))
        << "left out of the consensus";
    EXPECT_EQ(a.how[3].status, static_cast<uint32_t>(ENvHowFound));

    // A common value that puts the correction outside the snapshot.
    a.how[0].transmitOffsetMs = a.how[2].transmitOffsetMs = a.how[3].transmitOffsetMs = -81.3f;
    EXPECT_EQ(CheckHowCorrelation(0, &c, 0, 0), kNvAcsCorrelationFailed);
    EXPECT_EQ(a.correctionMs, -1);
    EXPECT_EQ(CheckHowCorrelation(0, &c, ENvAborted, 0), ENvAborted);
}

// The predicted words found in 2-ms series built from the broadcast message
// of two satellites: their consensus gives the clock correction.
TEST(AidedColdStartHow, EncodedWordsGiveTheClockCorrection) {
    RinexNavFile nav;
    std::string error;
    ASSERT_TRUE(ReadRinexNav(std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n", &nav, &error))
        << error;
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvAidedColdStartArea& a = c.flow->aided;
    // The real correlation on the fakes' table.
    SNvFmFlowServices services = NvFlowFakes::Services();
    services.sp.howCorrelateSeries = NvFmEngineFlowServices().sp.howCorrelateSeries;
    NvFmFlowServicesInstall(&services);
    std::vector<uint8_t> pad(NvHowGetWorkSize());
    c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()), 0};
    std::vector<uint8_t> buffer(kNvAidedCompressBytes);
    a.compressBuffer = buffer.data();
    a.oneMsSeries = buffer.data() + kNvAidedTwoMsBytes;

    // The snapshot's tag lies 1 s before the subframe whose word is sought;
    // the receiver's clock is 37.1 ms late, so that its first sample was
    // taken 37.1 ms after the tag.
    constexpr uint32_t kSubframeS = 519000;  // Saturday 00:10, the file's day
    constexpr double kLateMs = 37.1;
    c.snapRequest.timeTag = {0, 2190, kSubframeS - 1, 0};
    c.working.spoofBit = 1;
    ASSERT_EQ(FindCorrelationSMInitialize(0, &c, 0, 0), ENvOk);
    ASSERT_EQ(c.snapRequest.predictedBitsCount, 22u);

    std::vector<uint8_t> prns;
    for (const RinexNavRecord& r : nav.records)
        if (prns.size() < 2 && std::find(prns.begin(), prns.end(), r.prn) == prns.end())
            prns.push_back(r.prn);
    ASSERT_EQ(prns.size(), 2u);
    c.measurementSet.count = 2;
    for (uint32_t i = 0; i < 2; ++i) {
        gpssim::lnav::Message m;
        ASSERT_TRUE(gpssim::lnav::MessageFromRinex(nav, prns[i], &m));
        m.antiSpoof = 1;
        // The subframe before and the one whose word is sought.
        const std::vector<int8_t> signs =
            gpssim::lnav::Signs(gpssim::lnav::Bits(m, kSubframeS - 6, 2));
        const float range = 2.1e7f + 1.3e6f * static_cast<float>(i);
        const double travelMs = static_cast<double>(range) / 299792458.0 * 1000.0;
        int8_t* series = reinterpret_cast<int8_t*>(a.compressBuffer);
        for (int32_t v = 0; v < kNvAcsTwoMsValues; ++v) {
            // Transmit time of the value's middle, from the earlier subframe's start.
            // The value sums its 2 ms: eight quarter milliseconds, each
            // with the bit then on the air.
            int32_t sum = 0;
            for (int q = 0; q < 8; ++q) {
                const double sent = 5000.0 + 2.0 * v + 0.25 * q + 0.125 + kLateMs - travelMs;
                sum += signs[static_cast<size_t>(sent / 20.0)];
            }
            for (int tap = 0; tap < 3; ++tap) {
                series[v * 6 + 2 * tap] = 0;  // quadrature
                series[v * 6 + 2 * tap + 1] =
                    static_cast<int8_t>(sum * (tap == 1 ? 8 : 4));  // in-phase
            }
        }
        SNvSvMeasurement& meas = c.measurementSet.entries[i];
        meas = SNvSvMeasurement{};
        meas.prn = prns[i];
        meas.level = 40.0f;
        SNvSatPredictionList& list = c.snapRequest.predictedList;
        list.entries[i] = {prns[i], 0, ENvSatFromEphemeris, 0.0f, range, 0, 0};
        list.count = static_cast<uint16_t>(i + 1);
        a.currentSat = static_cast<uint16_t>(i);
        ASSERT_GE(SingleSatellitesHowCorrelation(0, &c, 0, 0), 0) << "PRN " << int(prns[i]);
        // The word starts 600 ms into its subframe, 1 s after the tag.
        EXPECT_NEAR(a.how[i].transmitOffsetMs, 1600.0 - kLateMs, 0.5) << "PRN " << int(prns[i]);
        EXPECT_EQ(a.how[i].tap, 1) << "the prompt tap";
    }
    ASSERT_EQ(CheckHowCorrelation(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(a.consensusCount, 2);
    // 1562.9 ms: 1562 + 80, rounded up by the 0.9.
    EXPECT_EQ(a.correctionMs, 1643);
}

// ---- Channel plan ---------------------------------------------------------------------------

TEST(AidedColdStartChannels, ChannelWords) {
    const struct {
        float chips;
        double channel;
    } phases[] = {
        {-0.3f, 2.0},  // 1022.7 on the grid is 1022.5, 2.5 chips early wraps to 2.0
        {0.7f, 3.0},   // 0.5 on the grid
        {0.74f, 3.0}, {0.75f, 3.5}, {1022.9f, 2.5},  // 1023.0 on the grid
    };
    for (const auto& t : phases)
        EXPECT_DOUBLE_EQ(NvFmChannelCodePhase(t.chips, 0.0f, 0.0f), t.channel) << t.chips;
    EXPECT_EQ(NvFmChannelBitOffset(2.0e7f), -13);
    EXPECT_EQ(NvFmChannelBitOffset(3.0e7f), 20);
    EXPECT_EQ(NvFmChannelBitOffset(2.4e7f), 0);
    EXPECT_EQ(NvFmIntegrationClass(true, 30.0f, 2), 1u);
    EXPECT_EQ(NvFmIntegrationClass(true, 20.0f, 2), 2u);
    EXPECT_EQ(NvFmIntegrationClass(true, 0.0f, 2), 4u);
    EXPECT_EQ(NvFmIntegrationClass(true, 30.0f, 4), 0u);
    EXPECT_EQ(NvFmChannelCarrierWord(1000.0f), 16760814u);
    EXPECT_EQ(NvFmChannelCarrierWord(-1000.0f), 16400u);
    EXPECT_EQ(NvFmChannelCarrierWord(0.0f), 0u);
}

TEST(AidedColdStartChannels, CompressedPlanTakesElevenOrbitSatellitesAndANoiseChannel) {
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvSatPredictionList& v = h.fakes.visible;
    // PRN 1 almanac-only, then PRN 2..16 with ephemeris.
    v.entries[v.count++] = {1, 0, ENvSatFromAlmanac, 0.0f, 2.1e7f, 100, 0};
    for (uint8_t prn = 2; prn <= 16; ++prn)
        v.entries[v.count++] = {prn, 0, ENvSatFromEphemeris, 100.0f * prn, 2.0e7f, 100, 0};
    // The plan before (a range-Doppler capture of 8 satellites) left its counts.
    c.snapRequest.channelCount = 9;
    c.snapRequest.slotCount = 9;
    ASSERT_EQ(NvFmCompressSnapPrepare(&c), ENvOk);
    EXPECT_EQ(c.snapRequest.channelWord, 12u);
    EXPECT_EQ(c.snapRequest.channelCount, 12u) << "the board's channel count";
    EXPECT_EQ(c.snapRequest.slotCount, 12u);
    const SNvCaptureChannel* ch = c.snapRequest.channels;
    for (uint32_t i = 0; i < 11; ++i) {
        EXPECT_EQ(ch[i].prn, i + 2);
        EXPECT_EQ(ch[i].doppler, 100.0f * (i + 2));
        EXPECT_EQ(ch[i].bitPhaseMs, -13);
        EXPECT_EQ(ch[i].halfChipDriftMs, 0x7FFF);
    }
    EXPECT_EQ(ch[11].prn, 17) << "the lowest satellite not predicted";
    EXPECT_EQ(ch[11].depthClass, 5u);
    EXPECT_EQ(c.flow->sparePrn, 17);

    // Every satellite listed: the noise channel takes 33.
    v.count = 0;
    for (uint8_t prn = 1; prn <= 32; ++prn)
        v.entries[v.count++] = {prn, 0, ENvSatFromAlmanac, 0.0f, 2.0e7f, 0, 0};
    v.entries[4].source = ENvSatFromLtEphemeris;
    ASSERT_EQ(NvFmCompressSnapPrepare(&c), ENvOk);
    EXPECT_EQ(c.snapRequest.channelWord, 2u);
    EXPECT_EQ(c.snapRequest.channelCount, 2u);
    EXPECT_EQ(ch[0].prn, 5);
    EXPECT_EQ(ch[1].prn, 33);
}

// ---- Fixes -----------------------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

SNvNavResult Fix(double altitude, uint16_t used, double latitudeDeg = 46.5197) {
    SNvNavResult s{};
    s.time = {2190, 100002, 0};
    s.latitude = latitudeDeg * kPi / 180.0;
    s.longitude = 6.6323 * kPi / 180.0;
    s.altitude = altitude;
    s.satellitesUsed = used;
    s.hdop = 1.0;
    s.ecef[0] = 4.3e6;
    s.ecef[1] = 0.5e6;
    s.ecef[2] = 4.6e6;
    return s;
}

class AidedFixTest : public ::testing::Test {
protected:
    AidedFixTest() {
        c.working.hotStartNavSolutionMinSat = 3;
        c.altValidationRadius = 1000;
        c.lastValidLatitude = 46.5197;
        c.lastValidLongitude = 6.6323;
        c.lastValidTime = {2190, 90000, 0};
    }
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
};

TEST_F(AidedFixTest, RangeDopplerFixAcceptsTheAltitudeWindowAndCommitsWithoutPublishing) {
    const struct {
        double altitude;
        uint16_t used;
        uint8_t minSat;
        NvStatus result;
    } cases[] = {
        {6000.0, 4, 3, ENvOk},       {-450.0, 4, 3, ENvOk},      {6000.1, 4, 3, EAgpsErrNav},
        {-450.1, 4, 3, EAgpsErrNav}, {500.0, 4, 5, EAgpsErrNav},
    };
    for (const auto& t : cases) {
        c.flow->firstPositionFailed = 1;
        c.initialPositionEcef[0] = 0.0;
        c.working.hotStartNavSolutionMinSat = t.minSat;
        h.fakes.navSolutions = {Fix(t.altitude, t.used)};
        const int commits = h.fakes.Count("NvFmSnapSolutionCommit:0");
        EXPECT_EQ(RangeDopplerNavSolution(0, &c, 0, 0), t.result)
            << t.altitude << "/" << int(t.minSat);
        const bool accepted = t.result == ENvOk;
        EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:0"), commits + (accepted ? 1 : 0));
        EXPECT_EQ(c.flow->firstPositionFailed.load(), accepted ? 0u : 1u);
        EXPECT_EQ(c.initialPositionEcef[0], accepted ? 4.3e6 : 0.0)
            << "a refusal leaves the position";
    }
    EXPECT_EQ(c.positionSource, static_cast<uint32_t>(ENvPositionLast));
    EXPECT_EQ(c.initialPositionTime.seconds, 100002u);
    EXPECT_EQ(h.fakes.Count("NvFmNavInfoPublish"), 0);
}

void ToEcef(double latitudeDeg, double longitudeDeg, double height, double ecef[3]) {
    const double geodetic[3] = {latitudeDeg * kPi / 180.0, longitudeDeg * kPi / 180.0, height};
    NvGeodeticToEcef(geodetic, ecef);
}

// The stored position is the one the start was aided with: a fix from three
// satellites further across the ground than its uncertainty plus 5 km is
// refused before it sets the clock (a weak sky on a 2-ppm crystal: three
// gave one 113 km off, its clock 68 km off, from a position known to 2 km).
// From four satellites a host's position far off is corrected.
TEST_F(AidedFixTest, RangeDopplerFixFarFromTheAidedPositionIsRefused) {
    constexpr double kLat = -16.482, kLon = -68.1, kHeight = 3640.0;
    const struct {
        const char* name;
        double northKm;  // the fix from the stored position
        double upM;
        uint32_t uncertainty;
        uint32_t radius;  // ALT-VALIDATION-RADIUS
        uint16_t used;
        NvStatus result;
    } cases[] = {
        {"2 km off, as the aiding was", 2.0, 0.0, 3, 1000, 3, ENvOk},
        {"just within 5 radii", 4.9, 0.0, 0, 1000, 3, ENvOk},
        {"just beyond 5 radii", 5.1, 0.0, 0, 1000, 3, EAgpsErrNav},
        {"beyond 5 radii of 500 m", 2.6, 0.0, 0, 500, 3, EAgpsErrNav},
        {"113 km off", 113.0, -120.0, 3, 1000, 3, EAgpsErrNav},
        {"113 km off from four satellites", 113.0, -120.0, 3, 1000, 4, ENvOk},
        {"20 km off from four satellites", 20.0, 0.0, 3, 1000, 4, ENvOk},
        {"113 km off a position known to 125 km", 113.0, -120.0, 125000, 1000, 3, ENvOk},
        {"a height the aiding did not know", 0.0, -3600.0, 3, 500, 3, ENvOk},
        {"no usable position", 113.0, 0.0, kNvNoPosition, 1000, 3, ENvOk},
    };
    double stored[3];
    ToEcef(kLat, kLon, kHeight, stored);
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        std::copy(stored, stored + 3, c.initialPositionEcef);
        c.positionUncertainty = t.uncertainty;
        c.altValidationRadius = t.radius;
        c.flow->firstPositionFailed = 1;
        c.timeBiasNs = 7;
        SNvNavResult fix = Fix(kHeight + t.upM, t.used, kLat + t.northKm / 111.2);
        fix.navTerms[0] = 68345.0;  // m of clock bias
        ToEcef(kLat + t.northKm / 111.2, kLon, kHeight + t.upM, fix.ecef);
        h.fakes.navSolutions = {fix};
        const int commits = h.fakes.Count("NvFmSnapSolutionCommit:0");
        EXPECT_EQ(RangeDopplerNavSolution(0, &c, 0, 0), t.result);
        const bool accepted = t.result == ENvOk;
        EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:0"), commits + (accepted ? 1 : 0));
        EXPECT_EQ(c.flow->firstPositionFailed.load(), accepted ? 0u : 1u);
        EXPECT_EQ(c.timeBiasNs, accepted ? 227974 : 7) << "the clock moves only with a fix";
        EXPECT_EQ(c.initialPositionEcef[2], accepted ? fix.ecef[2] : stored[2]);
    }
}

TEST_F(AidedFixTest, CompressFixChecksTheDistanceWhenTheFirstRunFailed) {
    // First run with 2 satellites fails; the fix lies 0.05 deg (5.6 km) away.
    h.fakes.navSolutions = {Fix(500.0, 2), Fix(500.0, 5, 46.5697)};
    EXPECT_EQ(CompressSolutionNavSolution(0, &c, 0, 0), EAgpsErrNav);
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 0);
    // A good first run: no distance test.
    h.fakes.navSolutions = {Fix(500.0, 5), Fix(500.0, 5, 46.5697)};
    h.fakes.navSolutionCalls = 0;
    EXPECT_EQ(CompressSolutionNavSolution(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmNavInfoPublish"), 1);
    EXPECT_EQ(c.measurementSet.kind, 2);
    EXPECT_EQ(CompressSolutionNavSolution(0, &c, ENvAborted, 0), ENvAborted);
}

}  // namespace

}  // namespace aidedcoldstart_test
}  // namespace
