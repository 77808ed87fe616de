// The NC-fix job of aiding while tracking and the steps of PrepareFlags that
// read what it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AidingWhileTracking.h"
#include "FmSharedStates.h"
#include "Iq1Conv.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvTrack.h"
#include "Tracking.h"
#include "VerifyHow.h"
#include "support/NvRecordingSky.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {
namespace aidingwhiletrackingncfix_test {

namespace {

// Follows an NC fix from choosing satellites through the capture and the job to the corrections
// that later downloads use. The job stores a result per PRN, sets bit PRN - 1 in ncfixResults and
// keeps a code-phase list. PrepareFlags and its steps then read these, together with the subframe
// needs, to plan the next cycle. Most tests script a fake tracker through the harness and call the
// steps directly, while the last one runs the engine's tracker on a recording. The job and the
// flow share the results area, so one test drives both from two threads.
constexpr uint16_t kWeek = 2190;
constexpr double kLightMs = 299792.458;

// The Doppler differs per PRN, so a value stored under the wrong satellite shows up. The default
// elevation of 0.5 rad is above the 0.1 rad limit that the interval test sets.
SNvSatPrediction Sat(uint8_t prn, bool ephemeris, double elevationRad = 0.5) {
    SNvSatPrediction e{};
    e.prn = prn;
    e.source = ephemeris ? ENvSatFromEphemeris : ENvSatFromAlmanac;
    e.doppler = 1000.0f + prn;
    e.elevation = NvSatPredElevationWord(elevationRad);
    return e;
}

// Entries are appended without a bounds check, so the caller must stay within the list's capacity.
SNvSatPredictionList List(std::initializer_list<SNvSatPrediction> sats) {
    SNvSatPredictionList l{};
    for (const SNvSatPrediction& s : sats) l.entries[l.count++] = s;
    return l;
}

class AwtNcfixTest : public ::testing::Test {
protected:
    SNvEngineContext& C() { return *h.context; }
    SNvAwtArea& Awt() { return h.context->flow->awt; }
    SNvFlowInputs& Needs() { return h.context->flowInputs; }

    // The job record of an NC fix at week second `seconds` for the satellites.
    SNvAwtNcfixJob& Job(uint32_t seconds, std::initializer_list<uint8_t> prns) {
        // This is the one job record in the shared area, not a copy. The request is cleared on
        // each call, but predictions of PRNs from an earlier call stay in their arrays.
        SNvAwtNcfixJob& job = Awt().ncfixJob;
        job.request = SNvSnapRequest{};
        job.request.timeTag.week = kWeek;
        job.request.timeTag.seconds = seconds;
        for (uint8_t prn : prns) {
            job.request.predictedList.entries[job.request.predictedList.count++] = Sat(prn, false);
            // The prediction arrays are indexed by PRN, not by position in the list. Modulo one
            // millisecond of light this range leaves about 1000 m, which is about 3.41 chips.
            job.predictedRange[prn] = static_cast<float>(70 * kLightMs + 1000.0);
            job.predictedDoppler[prn] = 1000.0f + prn;
        }
        return job;
    }

    // Calls the handler directly, without an executor or a work pad, which is enough for the fake
    // tracker.
    NvStatus Run(SNvAwtNcfixJob& job) { return NvFmAwtNcfixJob(&C(), &job.header, nullptr, 0); }

    NvFlowHarness h;
};

TEST_F(AwtNcfixTest, JobStoresCorrectionsAndKeepsOneCodePhaseEntryPerSatellite) {
    // PRN 7 is found with a level, PRN 9 is found with level 0, and PRN 11 is listed but not found
    // at all.
    h.fakes.trackLevels = {{7, 12.0f}, {9, 0.0f}};
    h.fakes.trackCodePhases = {{7, 10.0f}, {9, 20.0f}};
    h.fakes.trackDopplerOffset = 25.0f;
    ASSERT_EQ(Run(Job(1000, {7, 9, 11})), ENvOk);
    // The prediction is the range modulo a millisecond of light, in chips.
    const double predicted =
        std::fmod(static_cast<double>(static_cast<float>(70 * kLightMs + 1000.0)), kLightMs) *
        0.0034123606939875047;
    // The correction is measured less predicted: 10 - 3.41 gives about 6.59 chips. The expected
    // value passes through float as the job's range does, because floats of this size are 2 m
    // apart, or about 0.007 chips, which is more than the tolerance.
    EXPECT_NEAR(Awt().ncfixResult[7].codePhaseCorrection, 10.0 - predicted, 1e-3);
    EXPECT_NEAR(Awt().ncfixResult[7].dopplerCorrection, 25.0, 1e-3);
    EXPECT_EQ(Awt().ncfixResult[7].measuredAt.seconds, 1000u);
    EXPECT_EQ(Awt().ncfixResult[7].quality, 12.0f);
    // PRN 7 is bit 6 and PRN 9 is bit 8; bit 10 stays clear because PRN 11 was not found.
    EXPECT_EQ(Awt().ncfixResults.load(), 1u << 6 | 1u << 8) << "quality 0 still gives a result";
    ASSERT_EQ(Awt().codePhaseList.count, 1u) << "but no code-phase entry";
    EXPECT_EQ(Awt().codePhaseList.entries[0].prn, 7);

    // PRN 9 is now listed ahead of PRN 7 and has a level, so the list order must come from the
    // entries already held and not from the new measurement.
    h.fakes.trackLevels = {{9, 8.0f}, {7, 14.0f}};
    h.fakes.trackCodePhases = {{7, 11.0f}};
    ASSERT_EQ(Run(Job(1010, {9, 7})), ENvOk);
    ASSERT_EQ(Awt().codePhaseList.count, 2u);
    EXPECT_EQ(Awt().codePhaseList.entries[0].prn, 7) << "measured again: replaced in place";
    EXPECT_EQ(Awt().codePhaseList.entries[0].level, 14.0f);
    EXPECT_EQ(Awt().codePhaseList.entries[1].prn, 9);
    EXPECT_EQ(Awt().ncfixResult[7].measuredAt.seconds, 1010u);
    EXPECT_TRUE(h.Traced("av9,7,"));
}

TEST_F(AwtNcfixTest, NothingFoundOrOutOfRangeSatellitesLeaveTheResults) {
    // The first run leaves a result stamped 1000 s, and the failing runs after it must not touch
    // that stamp.
    h.fakes.trackLevels = {{7, 12.0f}};
    ASSERT_EQ(Run(Job(1000, {7})), ENvOk);
    h.fakes.trackLevels.clear();
    EXPECT_EQ(Run(Job(1100, {7})), ENvGeneralFailure);
    EXPECT_TRUE(h.Traced("auU"));
    EXPECT_EQ(Awt().ncfixResult[7].measuredAt.seconds, 1000u);
    // The levels are put back so that the scripted tracker status is the only cause of the
    // failure.
    h.fakes.Script("NvTrackInBatches", {-22});
    h.fakes.trackLevels = {{7, 12.0f}};
    EXPECT_EQ(Run(Job(1200, {7})), ENvGeneralFailure) << "a failed tracking stores nothing";
    EXPECT_EQ(Awt().ncfixResult[7].measuredAt.seconds, 1000u);

    // Valid PRNs are 1 to 32. PRN 33 or 0 has no bit in the 32-bit mask, so such entries are
    // passed over while the store still returns ENvOk.
    SNvMeasurementSet set{};
    set.count = 2;
    set.entries[0].prn = 33;
    set.entries[1].prn = 0;
    EXPECT_EQ(NvFmAwtNcfixResultsStore(&C(), &Awt().ncfixJob, set), ENvOk);
    EXPECT_TRUE(h.Traced("ava,33"));
    EXPECT_EQ(Awt().ncfixResults.load(), 1u << 6);
}

TEST_F(AwtNcfixTest, ResultsExpireAfter360SecondsOnAllThirtyTwoBits) {
    // PRNs 1 and 32 use the lowest and highest bits of the mask. PRN 5, measured 300 s later, is
    // only 61 s old at the second call and shows that expiry is decided per satellite.
    for (uint8_t prn : {1, 32}) {
        Awt().ncfixResult[prn].measuredAt = SNvGpsTime{kWeek, 1000, 0};
        Awt().ncfixResults.fetch_or(1u << (prn - 1));
    }
    Awt().ncfixResult[5].measuredAt = SNvGpsTime{kWeek, 1300, 0};
    Awt().ncfixResults.fetch_or(1u << 4);
    NvFmAwtNcfixResultsExpire(&C(), SNvGpsTime{kWeek, 1360, 0});
    EXPECT_EQ(Awt().ncfixResults.load(), 1u | 1u << 4 | 1u << 31) << "360 s old is kept";
    NvFmAwtNcfixResultsExpire(&C(), SNvGpsTime{kWeek, 1361, 0});
    EXPECT_EQ(Awt().ncfixResults.load(), 1u << 4) << "PRN 32 (bit 31) expires as PRN 1 does";
}

TEST_F(AwtNcfixTest, CodePhaseListKeepsOnlySatellitesThatNeedASubframe) {
    SNvAwtCodePhaseList& list = Awt().codePhaseList;
    for (uint8_t prn : {3, 4, 5, 6, 7}) list.entries[list.count++].prn = prn;
    // PRN 3 is needed for one subframe and PRN 7 for another; a need in either place keeps the
    // entry. Neighbouring removals matter because a loop that closes the gap and then steps on
    // would skip the entry that moved up.
    Needs().sfNeed[0].required = 1u << 2;
    Needs().sfNeed[2].required = 1u << 6;
    NvFmAwtCodePhaseListPrune(&C());
    ASSERT_EQ(list.count, 2u) << "4, 5 and 6 removed, two of them side by side";
    EXPECT_EQ(list.entries[0].prn, 3);
    EXPECT_EQ(list.entries[1].prn, 7);
}

TEST_F(AwtNcfixTest, SubframeCandidatesNeedAKnownCodePhase) {
    // PRN 2 qualifies by its ephemeris and PRN 3 by its NC-fix bit. PRN 5 has an ephemeris but no
    // need, so it does not become a candidate.
    Needs().sfNeed[0].required = 1u << 1 | 1u << 2 | 1u << 3;
    Needs().sfNeed[2].required = 1u << 2;
    Awt().ncfixResults = 1u << 2;
    const SNvSatPredictionList list =
        List({Sat(2, true), Sat(3, false), Sat(4, false), Sat(5, true)});
    NvFmAwtSubframeCandidates(&C(), list);
    EXPECT_EQ(Needs().sfNeed[0].candidates.load(), 1u << 1 | 1u << 2)
        << "4 has neither ephemeris nor an NC fix";
    EXPECT_EQ(Needs().sfNeed[1].candidates.load(), 0u);
    EXPECT_EQ(Needs().sfNeed[2].candidates.load(), 1u << 2);
}

TEST_F(AwtNcfixTest, NcfixDueOverTheIntervalOfTheSatelliteCount) {
    struct Case {
        const char* name;
        std::vector<SNvSatPrediction> sats;
        uint8_t idle;
        uint32_t need;
        uint32_t lastSeconds;  // of the last NC fix; now is 2000
        uint32_t due;
    };
    C().working.elevationLimitRad = 0.1;
    // Intervals are in milliseconds, and the index is the number of satellites with ephemeris
    // above the elevation limit. Index 3 therefore gives 3000 ms, which the 1997 s and 1998 s
    // cases straddle at 2000 s.
    for (uint32_t e = 3; e <= 14; ++e) C().ncfixInterval[e] = 1000 * e;
    C().ncfixInterval[5] = 0;
    const SNvSatPrediction low = Sat(20, true, 0.05);
    // PRN 9 has no ephemeris, so it leaves the count at three, but it is the satellite an NC fix
    // would serve: need bit 8 is PRN 9, while bit 2 is PRN 3, which already has one.
    const std::vector<SNvSatPrediction> three = {Sat(2, true), Sat(3, true), Sat(4, true),
                                                 Sat(9, false)};
    const Case cases[] = {
        {"3 satellites: 3 s interval, 3 s elapsed", three, 1, 1u << 8, 1997, 1},
        {"3 satellites: 2 s elapsed", three, 1, 1u << 8, 1998, 0},
        {"a low one does not count",
         {Sat(2, true), Sat(3, true), Sat(4, true), low, Sat(9, false)},
         1,
         1u << 8,
         1998,
         0},
        {"5 satellites: interval 0 is always due",
         {Sat(2, true), Sat(3, true), Sat(4, true), Sat(5, true), Sat(6, true), Sat(9, false)},
         1,
         1u << 8,
         2000,
         1},
        {"the job still runs", three, 0, 1u << 8, 1000, 0},
        {"nothing needed", three, 1, 0, 1000, 0},
        {"only satellites with ephemeris need subframes", three, 1, 1u << 2, 1000, 0},
    };
    // The last three cases have 1000 s elapsed, far beyond the interval, so only the idle flag or
    // the needs can hold the fix back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvSatPredictionList list{};
        for (const SNvSatPrediction& s : c.sats) list.entries[list.count++] = s;
        Awt().ncfixIdle = c.idle;
        Needs().sfNeed[0].required = c.need;
        Awt().lastNcfixTime = SNvGpsTime{kWeek, c.lastSeconds, 0};
        EXPECT_EQ(NvFmAwtNcfixDue(&C(), list, SNvGpsTime{kWeek, 2000, 0}), c.due);
    }
    // An empty list holds no satellite to measure.
    Awt().ncfixIdle = 1;
    // The need and the idle flag are both set, which leaves the empty list as the reason for the
    // 0.
    Needs().sfNeed[0].required = 1u << 8;
    EXPECT_EQ(NvFmAwtNcfixDue(&C(), SNvSatPredictionList{}, SNvGpsTime{kWeek, 2000, 0}), 0u);
}

TEST_F(AwtNcfixTest, PrepareFlagsPlansTheKindsOfTheNextCycle) {
    SNvEngineContext& c = C();
    c.snapRequest.timeTag.week = kWeek;
    // 726 s is 24 whole frames of 30 s plus 6 s. Pages count from 1, giving page 25, and the 6 s
    // remainder is one subframe in, giving index 1.
    c.snapRequest.timeTag.seconds = 30 * 24 + 6;  // page 25, subframe index 1 with the second on
    c.snapRequest.predictedList = List({Sat(2, true), Sat(9, false)});
    c.ncfixInterval[3] = 0;
    Needs().sfNeed[1].required = 1u << 1;
    Needs().tlmRequired = 1u << 4;
    // Adds the 0x100 kind to the plan once; PrepareFlags clears the flag as it uses it.
    Awt().downloadSnapTaken = 1;
    ASSERT_EQ(PrepareFlags(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(Awt().currentPage, 25);
    EXPECT_EQ(Awt().currentSubframe, 1);
    EXPECT_EQ(Awt().ncfixIdle, 1);
    EXPECT_EQ(Needs().sfNeed[1].candidates.load(), 1u << 1);
    EXPECT_EQ(Needs().sfNeed[3].candidates.load(), 1u) << "page 25 is always wanted";
    EXPECT_EQ(Awt().tlmOnly.load(), 1u << 4);
    EXPECT_EQ(Awt().plannedKinds, 0x400 | 0x1 | 0x100)
        << "subframes, tracking, tracking after a download";
    EXPECT_EQ(Awt().downloadSnapTaken, 0u);

    // Nothing to download but a TLM word, and an NC fix due for PRN 9.
    Needs().sfNeed[1].required = 1u << 8;
    c.snapRequest.timeTag.seconds = 3 * 30;  // page 4
    ASSERT_EQ(PrepareFlags(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(Needs().sfNeed[1].candidates.load(), 0u);
    EXPECT_EQ(Awt().plannedKinds, 0x8 | 0x10 | 0x1);

    c.abortWord = 1;
    EXPECT_EQ(PrepareFlags(0, &c, ENvOk, 0), ENvAborted);
}

// The job stores results on its thread while the flow prunes the list and
// reads the results: every access goes through the area's lock (run under
// ThreadSanitizer).
TEST_F(AwtNcfixTest, JobAndPrepareFlagsShareTheResultsUnderTheLock) {
    SNvEngineContext& c = C();
    c.snapRequest.timeTag.week = kWeek;
    c.snapRequest.predictedList = List({Sat(7, false), Sat(9, false), Sat(11, true)});
    // Both PRNs stay needed throughout, so pruning has no reason to drop the entries that the
    // final count expects.
    Needs().sfNeed[0].required = 1u << 6 | 1u << 8;
    SNvAwtNcfixJob& job = Job(1000, {7, 9});
    SNvMeasurementSet set{};
    set.count = 2;
    set.entries[0].prn = 7;
    set.entries[0].level = 5.0f;
    set.entries[1].prn = 9;
    set.entries[1].level = 6.0f;
    // The set and the job record are filled before the thread starts, and the test does not change
    // them while it runs.
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) NvFmAwtNcfixResultsStore(&c, &job, set);
    });
    for (int i = 0; i < 300; ++i) {
        // The time runs from 1000 to 1299 s against results stamped 1000 s, so they stay inside
        // the 360 s lifetime.
        c.snapRequest.timeTag.seconds = 1000 + static_cast<uint32_t>(i);
        ASSERT_EQ(PrepareFlags(0, &c, ENvOk, 0), ENvOk);
    }
    worker.join();
    // Read without the lock, which is fine only after the join.
    EXPECT_EQ(Awt().codePhaseList.count, 2u);
    EXPECT_EQ(Awt().ncfixResults.load(), 1u << 6 | 1u << 8);
}

TEST_F(AwtNcfixTest, CaptureToJobToResults) {
    SNvEngineContext& c = C();
    c.snapRequest.timeTag.week = kWeek;
    c.snapRequest.timeTag.seconds = 5000;
    SNvSatPrediction nine = Sat(9, false);
    nine.range = static_cast<float>(72 * kLightMs + 500.0);
    // The sky holds PRNs 2, 9, 11 and 13. PRNs 21 and 32 have needs below but are missing here, so
    // their bits are to be cleared from the subframe and the TLM needs alike.
    h.fakes.visible = List({Sat(2, true), nine, Sat(11, false), Sat(13, false)});
    Needs().sfNeed[0].required = 1u << 8 | 1u << 12 | 1u << 20;
    Needs().sfNeed[2].required = 1u << 31;
    Needs().tlmRequired = 1u << 1 | 1u << 20 | 1u << 31;
    // PRN 13 already has its NC fix, so its need alone must not put it on the list.
    Awt().ncfixResults = 1u << 12;
    ASSERT_EQ(NCFixCreateReqSatsList(0, &c, ENvOk, 0), ENvOk);
    ASSERT_EQ(c.snapRequest.predictedList.count, 1u)
        << "only 9: 2 has ephemeris, 11 needs nothing, 13 was measured";
    EXPECT_EQ(c.snapRequest.predictedList.entries[0].prn, 9);
    EXPECT_EQ(Awt().ncfixJob.predictedRange[9], nine.range);
    EXPECT_EQ(Awt().ncfixJob.predictedDoppler[9], nine.doppler);
    EXPECT_EQ(Needs().sfNeed[0].required.load(), 1u << 8 | 1u << 12) << "21 is below the horizon";
    EXPECT_EQ(Needs().sfNeed[2].required.load(), 0u) << "so is 32 (bit 31)";
    EXPECT_EQ(Needs().tlmRequired.load(), 1u << 1);

    // The buffer is 100 bytes longer than a job's sample area, and the check of the last sample
    // byte further down shows that the copy reaches the end of that area. sampleData points into
    // this vector, which must outlive the sends.
    std::vector<uint8_t> capture(kNvAwtNcfixSampleBytes + 100, 0x5A);
    c.flow->sampleData = capture.data();
    // No JENF to take the job: the record is free for the next NC fix.
    EXPECT_LT(SendNcfixJob(0, &c, ENvOk, 0), 0);
    EXPECT_EQ(Awt().ncfixJob.header.state.load(), ENvJobFree);
    EXPECT_TRUE(h.Traced("av7,"));

    // The job type is registered before the executor starts. The job then waits in the queue until
    // NvJobsExecutorRunOne takes it, which lets the test look at the queued record first.
    NvJobsExecutorCreate(&c.jenf, 1, nullptr, nullptr);
    NvJobsExecutorRegister(c.jenf, kNvAwtNcfixJobType, NvFmAwtNcfixJob, &c, 0, 8, 0, 0);
    NvJobsExecutorStart(c.jenf, 0, 1, "JENF", 3, 8);
    ASSERT_EQ(SendNcfixJob(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(Awt().ncfixJob.header.state.load(), ENvJobQueued);
    EXPECT_EQ(Awt().ncfixJob.samples[kNvAwtNcfixSampleBytes - 1], 0x5A);
    h.fakes.trackLevels = {{9, 9.0f}};
    h.fakes.trackCodePhases = {{9, 100.0f}};
    bool ran = false;
    NvJobsExecutorRunOne(c.jenf, &ran);
    EXPECT_TRUE(ran);
    EXPECT_EQ(Awt().ncfixJob.header.state.load(), ENvJobFree);
    EXPECT_EQ(h.fakes.Count("NvTrackInBatches:refused"), 0)
        << "the tracker's argument check passes";
    // Bit 8 is the new result for PRN 9; bit 12 is the earlier one for PRN 13, which the store
    // must leave set.
    EXPECT_EQ(Awt().ncfixResults.load(), 1u << 8 | 1u << 12);
    // The test never sets the job's time itself: 5000 s came from the snap request when the job
    // was sent.
    EXPECT_EQ(Awt().ncfixResult[9].measuredAt.seconds, 5000u);
    // 72 ms of light plus 500 m leaves about 500 m, or 1.7 chips, so the correction is about 98.3.
    const double predicted =
        std::fmod(static_cast<double>(nine.range), kLightMs) * 0.0034123606939875047;
    EXPECT_NEAR(Awt().ncfixResult[9].codePhaseCorrection, 100.0 - predicted, 1e-3);
    NvJobsExecutorDestroy(&c.jenf);

    // Everything that needs a fix has one: nothing to measure.
    ASSERT_EQ(NCFixCreateReqSatsList(0, &c, ENvOk, 0), ENvGeneralFailure);
    EXPECT_TRUE(h.Traced("avb"));
}

TEST_F(AwtNcfixTest, NcfixCaptureIsOneRawBlockInItsSlot) {
    SNvEngineContext& c = C();
    // Starts from the settings of a tracking capture, so the checks below show that the
    // preparation overrides them.
    c.snapRequest.snapTracking = 1;
    c.snapRequest.blockLengthMs = 512;
    EXPECT_EQ(NCFixPrepareSnap(0, &c, ENvOk, 0), ENvOk) << "no multi-snapshot cycle planned";
    // A reference to the live request, so it also shows what the later calls write.
    const SNvSnapRequest& r = c.snapRequest;
    EXPECT_EQ(r.snapTracking, 0);
    EXPECT_EQ(r.snapLengthMs, 512u);
    EXPECT_EQ(r.processLengthMs, 512);
    EXPECT_EQ(r.blockLengthMs, 0u);
    EXPECT_EQ(r.blockSizeCode, 1024);
    EXPECT_EQ(r.detectOnly, 1);
    EXPECT_EQ(r.searchWindow, 1000u);

    // Bit 4 (0x10) marks the NC fix as planned. From here on the capture must find its slot, and
    // without one the preparation fails.
    Awt().plannedKinds = 1u << ENvSnapNcFix | 1u;
    EXPECT_EQ(NCFixPrepareSnap(0, &c, ENvOk, 0), ENvGeneralFailure)
        << "planned, but no kind-4 slot";
    // Placed at index 2 so that the slot has to be found by its kind and not by its position.
    SNvFlowSnapSlot& slot = c.flow->multiSnapSlots[2];
    slot.kind = ENvSnapNcFix;
    slot.record.seconds = 4321;
    slot.delayMs = 650;
    EXPECT_EQ(NCFixPrepareSnap(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->snapSlot.seconds, 4321u);
    EXPECT_EQ(r.startDelayMs, 650u);

    // The state's user data carries the address of a preparation function, which is why it is cast
    // to an integer.
    EXPECT_EQ(RequestNcfixSnap(reinterpret_cast<uintptr_t>(&NvFmSnapPrepareClear), &c, ENvOk, 0),
              ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSnapRequest"), 1);
    EXPECT_TRUE(h.Traced("av8,512"));
}

// Every capture of a tracking cycle's plan keeps the navigation running: an
// NC fix that reset it threw the converged solution away in the middle of
// tracking (on lausanne-static-90s with eight ephemerides and an almanac the
// fix jumped about 5 m across and 20 m in height at each NC fix, then took
// 10 s to come back). The raw searches before a first fix still start the
// navigation afresh.
TEST_F(AwtNcfixTest, CapturesWhileTrackingKeepTheNavigationAndSearchesBeforeAFixResetIt) {
    // Some request states take their preparation function as user data; the first two cases pass 0
    // instead.
    const auto clear = reinterpret_cast<uintptr_t>(&NvFmSnapPrepareClear);
    struct Case {
        const char* state;
        PFNvStateHandler handler;
        uintptr_t userData;
        uint32_t keepNavigation;
    } const cases[] = {
        {"SingleTrackRequestSnap", SingleTrackRequestSnap, 0, 1},
        {"VerifyHowRequestSnap", VerifyHowRequestSnap, 0, 1},
        {"RequestSnap", RequestSnap, clear, 1},
        {"RequestSnapOnHow", RequestSnapOnHow, clear, 1},
        {"RequestNcfixSnap", RequestNcfixSnap, clear, 1},
        {"RequestNoneTrackingSnap", RequestNoneTrackingSnap, clear, 0},
        {"SearchMoreSatellitesRequestSnap", SearchMoreSatellitesRequestSnap, clear, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        // Emptied per case, so the comparison also proves that each handler makes exactly one snap
        // request.
        h.fakes.snapKeepNavigation.clear();
        // A refused request: the state's own preparation is not what is tested.
        h.fakes.Script("NvFmSnapRequest", {ENvGeneralFailure});
        k.handler(k.userData, &C(), ENvOk, 0);
        EXPECT_EQ(h.fakes.snapKeepNavigation, std::vector<uint32_t>{k.keepNavigation});
    }
}

// The engine's tracker on the first 512 ms of a recording, the satellites
// listed as the NC fix lists them (almanac Doppler, a few tens of hertz off):
// each one high in the sky is measured and its Doppler correction is what the
// almanac missed. The tracker gives its code phase in samples counted from one
// after the code period's start, 1 to 2 chips above the chip count; the next
// ephemeris download, which takes 1.5 chips off the correction, still centres
// its channel on the satellite.
TEST_F(AwtNcfixTest, RealTrackerMeasuresTheListedSatellitesOfARecording) {
    constexpr uint32_t kTow = 554400;
    std::vector<uint8_t> raw;
    std::string error;
    ASSERT_TRUE(
        iq1conv::LoadIq1AsRaw(NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", 0, 512, &raw, &error))
        << error;
    ASSERT_GE(raw.size(), kNvAwtNcfixSampleBytes);
    const std::vector<nvrecsky::Satellite> sky =
        nvrecsky::Predict("lausanne-static-46s", kTow, 30.0);
    ASSERT_GE(sky.size(), 4u);

    SNvAwtNcfixJob& job = Job(kTow, {});
    // The same 512 ms, detect-only request with a window of 1000 that NCFixPrepareSnap makes for a
    // real capture.
    job.request.snapLengthMs = 512;
    job.request.processLengthMs = 512;
    job.request.searchWindow = 1000;
    job.request.detectOnly = 1;
    std::memcpy(job.samples, raw.data(), kNvAwtNcfixSampleBytes);
    std::map<int, double> almanacError;
    for (size_t i = 0; i < sky.size(); ++i) {
        const nvrecsky::Satellite& s = sky[i];
        // The errors run +20, -25, +30 and so on. A correction with the wrong sign would miss by
        // at least 40 Hz, beyond the 31 Hz tolerance below.
        const double off = (i % 2 == 0 ? 1.0 : -1.0) * (20.0 + 5.0 * static_cast<double>(i));
        SNvSatPrediction e = Sat(static_cast<uint8_t>(s.prn), false);
        e.doppler = static_cast<float>(s.dopplerHz + off);
        job.request.predictedList.entries[job.request.predictedList.count++] = e;
        job.predictedDoppler[s.prn] = e.doppler;
        // The range is invented and equal for all satellites. That does no harm, because the
        // centre computed below adds back the prediction that the correction had taken off.
        job.predictedRange[s.prn] = static_cast<float>(70 * kLightMs);
        almanacError[s.prn] = off;
    }
    C().spThresholds.ncfix = nvsnaptest::DefaultThresholds();
    SNvFmFlowServices services = NvFlowFakes::Services();
    // Only the tracker is the engine's own; the other services stay fakes.
    services.sp.trackInBatches = NvFmEngineFlowServices().sp.trackInBatches;
    NvFmFlowServicesInstall(&services);
    // Unlike the fake, the real tracker needs working memory, and it states the size itself.
    std::vector<uint8_t> pad(NvTrackJobGetWorkPadSize());
    NvSkipClockScope clock;  // the tracker yields with short sleeps

    ASSERT_EQ(NvFmAwtNcfixJob(&C(), &job.header, pad.data(), static_cast<uint32_t>(pad.size())),
              ENvOk);
    EXPECT_FALSE(h.Traced("auU"));
    for (const nvrecsky::Satellite& s : sky) {
        SCOPED_TRACE(testing::Message()
                     << "PRN " << s.prn << " at " << s.elevationDeg << " degrees");
        // Stops here without the bit, since the result record read next means nothing until it is
        // set.
        ASSERT_NE(Awt().ncfixResults.load() & (1u << (s.prn - 1)), 0u);
        const SNvAwtNcfixResult& r = Awt().ncfixResult[s.prn];
        // The prediction was the true Doppler plus the error, so measured less predicted is the
        // error with its sign reversed.
        EXPECT_NEAR(r.dopplerCorrection, -almanacError[s.prn], 31.0) << "half a bin";
        EXPECT_EQ(r.measuredAt.seconds, kTow);
        EXPECT_GT(r.quality, 0.0f);
        const double centre =
            NvFmAwtRangeCentre(job.predictedRange[s.prn], kLightMs) + r.codePhaseCorrection - 1.5;
        // Code phase wraps at 1023 chips. The remainder folds the difference around zero, so
        // 1022.8 and 0.2 count as 0.4 chips apart and not 1022.6.
        EXPECT_LT(std::fabs(std::remainder(centre - s.codePhaseChips, 1023.0)), 1.0)
            << "half a chip between the sample count less 1.5 and chips, a quarter of the "
               "tracker's own, a quarter "
               "of the half-chip grid; the channel spans 3.5 chips either side";
    }
    // Every satellite was found with a quality above 0, so each one also earns a code-phase entry.
    EXPECT_EQ(Awt().codePhaseList.count, sky.size());
}

}  // namespace

}  // namespace aidingwhiletrackingncfix_test
}  // namespace
