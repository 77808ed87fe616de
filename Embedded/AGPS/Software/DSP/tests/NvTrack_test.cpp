/*
 * Drives the snapshot trackers with simulated satellites and checks their results, return codes
 * and the state they hand back. A test builds a scenario, turns it into raw samples and a request,
 * and passes both through a TrackCall, which owns the work area, thresholds, results and cancel
 * flag of one caller. Much of the control flow is checked by time: a skipping clock set up at the
 * start of the test advances by a known amount for a pass or a hypothesis, so elapsed milliseconds
 * tell how many ran. The later tests cover the search without predictions, from its frequency plan
 * to the status rules that merge sightings.
 */
#include "NvTrack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <tuple>

#include "NvDetectThresholds.h"
#include "NvDspAvx2.h"
#include "NvDspReference.h"
#include "NvSpStatus.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {
namespace nvtrack_test {

using namespace nvsnaptest;

namespace {

// Rounds down to whole milliseconds. The tests compare the value for equality, so the clock scope
// must be in place before the first reading is taken.
uint64_t ElapsedMs(NvSkipClockScope& clock, uint64_t since) {
    return (clock.clock().MonotonicNanos() - since) / 1000000;
}

// Everything a tracker call needs besides the request and the samples.
struct TrackCall {
    std::unique_ptr<SNvTrackWork> work = NewWork();
    SNvSnapThresholds engine = DefaultThresholds();  // the engine's record: never written
    SNvSnapResult results[kNvMaxMeasurements]{};
    // Starts at zero, so a refused call that leaves the count alone reads as no results.
    uint16_t count = 0;
    uint8_t aux[16]{};
    float offset = 0.0f;
    // A test sets this to 1 before a call to see the tracker return ENvAborted.
    std::atomic<int32_t> cancel{0};
    SNvSatPredictionList scratch{};
    SNvCandidateList candidates{};

    // Offers PRNs 1 to 32 to the hypothesis search. The list of satellites with predictions is
    // separate and travels in the request.
    TrackCall() {
        candidates.count = 32;
        for (int i = 0; i < 32; ++i) candidates.prn[i] = static_cast<uint16_t>(i + 1);
    }
    int Batch(SNvSnapRequest* r, const std::vector<uint8_t>& raw, int32_t highTarget = 1) {
        return NvTrackBatch(r, raw.data(), work.get(), &engine, &count, results, aux, &offset,
                            highTarget, &cancel);
    }
    // wanted goes both ways: it carries the number of satellites asked for and comes back as the
    // number found. An override of 0 leaves the number of hypotheses to the drift, which is 15 at
    // the default of 1.0.
    int InBatches(SNvSnapRequest* r, const std::vector<uint8_t>& raw, uint8_t* wanted,
                  float drift = 1.0f, uint8_t override = 0, int32_t earlyStopOff = 0) {
        return NvTrackInBatches(r, raw.data(), work.get(), NvTrackGetMinWorkSize(), &engine, drift,
                                &count, results, aux, &offset, wanted, &scratch, &candidates,
                                &cancel, override, earlyStopOff);
    }
    bool Has(uint8_t prn) const {
        for (uint16_t i = 0; i < count; ++i) {
            if (results[i].prn == prn) return true;
        }
        return false;
    }
};

// Replaces the Doppler that Spread gave the satellite, so a test knows exactly where the signal
// lies. The satellite is strong at 45 dB-Hz unless the test lowers it.
gpssim::Scenario OneSatellite(uint16_t lengthMs, double dopplerHz, uint32_t seed = 21) {
    gpssim::Scenario s = Spread(1, 45.0, lengthMs, seed);
    s.satellites[0].dopplerHz = dopplerHz;
    return s;
}

}  // namespace

TEST(NvTrack, WorkSizesCoverTheWorkArea) {
    EXPECT_GE(NvTrackGetMinWorkSize(), 453704u);
    EXPECT_GE(NvTrackJobGetWorkPadSize(), 614440u);
    // The minimum is what the tests pass as the size of a work area from NewWork, so it has to
    // cover the whole record as well as the fixed byte count above. The job's pad in turn must
    // hold at least that minimum.
    EXPECT_GE(NvTrackGetMinWorkSize(), sizeof(SNvTrackWork));
    EXPECT_GE(NvTrackJobGetWorkPadSize(), NvTrackGetMinWorkSize());
}

// The search width sets the bins searched and the one-kilohertz retries;
// the passes are counted on the clock (8 ms a pass of 128 ms).
TEST(NvTrack, SearchWidthSetsBinsAndRetries) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = OneSatellite(128, 1200.0);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    struct Case {
        uint32_t width;
        float predictionErrorHz;
        bool found;
        // A width of 1000 or less takes one pass even when nothing is found. At 3000 there are
        // three, the predicted Doppler and one retry to either side, and both signs of the error
        // cost the same 3 * 8 = 24 ms.
        uint64_t passes;
    } cases[] = {
        {250, 0.0f, true, 1},      {250, 400.0f, false, 1},  // 5 bins: +-125 Hz
        {500, 250.0f, true, 1},    {1000, 400.0f, true, 1},  // 9 bins, 16 bins
        {1000, 1600.0f, false, 1}, {3000, 1000.0f, true, 3}, {3000, -1000.0f, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " Hz wide, prediction off by " << c.predictionErrorHz);
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 128, 0.0f, c.width);
        // Moves the prediction and leaves the signal at 1200 Hz. With an error of 400 the list
        // says 800, yet a found satellite must still be reported near 1200.
        r.predictedList.entries[0].doppler -= c.predictionErrorHz;
        // A nonzero start value tells a variable that was restored from one that was merely
        // cleared.
        call.offset = 5.0f;
        const uint64_t before = clock.clock().MonotonicNanos();
        ASSERT_EQ(call.Batch(&r, raw), 0);
        EXPECT_EQ(ElapsedMs(clock, before), 8 * c.passes);
        EXPECT_EQ(call.count, c.found ? 1 : 0);
        if (c.found) {
            EXPECT_NEAR(call.results[0].doppler, 1200.0f, 31.0f);
        }
        EXPECT_EQ(call.offset, 5.0f) << "the offset variable comes back";
        EXPECT_TRUE(SameThresholds(call.engine, DefaultThresholds()));
    }
}

TEST(NvTrack, BetterResultTable) {
    SNvSnapThresholds t = DefaultThresholds();
    // Fixed values replace the defaults, so the expected answers in the table do not move when the
    // defaults do.
    t.lowSnr = 5.0f;
    t.slice = 3.0f;
    t.nSlices = 4.0f;
    // Builds a result list from SNRs alone, with PRNs counted from 1 so that no two records share
    // one. An empty list goes in as count 0 with a data pointer that may be null.
    auto set = [](std::vector<float> snrs) {
        std::vector<SNvSnapResult> v(snrs.size());
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].prn = static_cast<uint8_t>(i + 1);
            v[i].level = snrs[i];
        }
        return v;
    };
    struct Case {
        std::vector<float> first, second;
        // 0 names the first list and 1 the second. For {8, 8} against {9} the means are 8 and 9,
        // so the second wins; for {9} against {8, 10} both means are 9 and the tie also goes to
        // the second.
        int want;
    } cases[] = {
        {{}, {}, 0},
        {{6.0f}, {}, 0},
        {{}, {6.0f}, 1},
        {{20.0f}, {6.0f, 6.0f}, 0},  // only the first reaches the slice sum
        {{6.0f}, {20.0f}, 1},
        {{8.0f, 8.0f}, {9.0f}, 1},   // neither reaches: larger mean SNR
        {{9.0f}, {8.0f, 10.0f}, 1},  // equal means: the second
        {{20.0f}, {20.0f}, 1},       // both reach, equal means: the second
        {{10.0f, 10.0f}, {8.0f, 8.0f}, 0},
    };
    for (const Case& c : cases) {
        const auto a = set(c.first), b = set(c.second);
        EXPECT_EQ(NvTrackBetterResult(static_cast<uint16_t>(a.size()), a.data(),
                                      static_cast<uint16_t>(b.size()), b.data(), &t),
                  c.want);
    }
}

TEST(NvTrack, RequestCheckRefusesOrCutsTheList) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = Spread(10, 45.0, 128, 22);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    {
        SCOPED_TRACE("11 listed: cut to 10 and tracked");
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 128);
        // The eleventh entry is a satellite that is not in the signal. Being last it is the one
        // cut off, which leaves the ten real ones to be found. The cut is written into the request
        // itself, as the count checked below shows.
        AddPrediction(&r, kAbsentPrns[0], 0.0f);
        ASSERT_EQ(call.Batch(&r, raw), 0);
        EXPECT_EQ(r.predictedList.count, 10);
        EXPECT_EQ(call.count, 10);
    }
    struct Case {
        const char* what;
        // Breaks one thing in a request that is otherwise valid, so a refusal can have no other
        // cause. The bad PRNs sit in the fourth entry and the bad Dopplers in the second, which
        // makes a check of the first entry alone fail. The Doppler row is 1 Hz past the limit on
        // the negative side, and not-a-number has its own row because it compares false with any
        // limit.
        void (*spoil)(SNvSnapRequest*);
    } cases[] = {
        {"no satellite", [](SNvSnapRequest* r) { r->predictedList.count = 0; }},
        {"channel capture", [](SNvSnapRequest* r) { r->snapTracking = 1; }},
        {"8 ms", [](SNvSnapRequest* r) { r->processLengthMs = 8; }},
        {"capture of 5000 ms", [](SNvSnapRequest* r) { r->snapLengthMs = 5000; }},
        {"PRN 0", [](SNvSnapRequest* r) { r->predictedList.entries[3].prn = 0; }},
        {"PRN 38", [](SNvSnapRequest* r) { r->predictedList.entries[3].prn = 38; }},
        {"Doppler beyond 100 kHz",
         [](SNvSnapRequest* r) { r->predictedList.entries[1].doppler = -100001.0f; }},
        {"Doppler not a number",
         [](SNvSnapRequest* r) { r->predictedList.entries[1].doppler = NAN; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 128);
        c.spoil(&r);
        EXPECT_EQ(call.Batch(&r, raw), ENvGeneralError);
        EXPECT_EQ(call.count, 0);
    }
    TrackCall call;
    SNvSnapRequest r = RequestFor(s, 128);
    EXPECT_EQ(NvTrackBatch(&r, raw.data(), call.work.get(), &call.engine, &call.count, call.results,
                           nullptr, &call.offset, 1, &call.cancel),
              ENvGeneralError)
        << "no auxiliary record";
    // The same request without a fault but with the flag set gives a different code, so a caller
    // can tell a cancelled call from a refused one.
    call.cancel = 1;
    EXPECT_EQ(call.Batch(&r, raw), ENvAborted);
}

TEST(NvTrack, BothLengthsComeBackAsGiven) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = Spread(2, 45.0, 512, 23);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    TrackCall call;
    SNvSnapRequest r = RequestFor(s, 128);
    // The capture is now longer than the part to be processed. The tracker may work with other
    // lengths inside, but the caller must find its own 512 and 128 afterwards.
    r.snapLengthMs = 512;
    ASSERT_EQ(call.Batch(&r, raw), 0);
    EXPECT_EQ(r.snapLengthMs, 512u);
    EXPECT_EQ(r.processLengthMs, 128);
    EXPECT_EQ(call.count, 2);
}

// Lists of any length: 9 as 7 + 2, 20 as 7 + 10 (the rest never tracked),
// the request's list as it was afterwards.
TEST(NvTrack, InBatchesSplitsLongListsAndRestoresTheRequest) {
    NvSkipClockScope clock;
    for (int listed : {9, 20}) {
        SCOPED_TRACE(listed);
        const gpssim::Scenario s = Spread(listed, 45.0, 128, 24);
        const std::vector<uint8_t> raw = gpssim::RawStream(s);
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 128);
        const SNvSnapRequest before = r;
        // Zero asks for no particular number, so the result list is not limited: 17 satellites can
        // come back here, whereas a wanted count of 4 elsewhere gives 4.
        uint8_t wanted = 0;
        ASSERT_EQ(call.InBatches(&r, raw, &wanted), 0);
        // The first batch takes 7 and the second at most 10, so 9 listed gives 9 and 20 listed
        // gives 17.
        const int tracked = std::min(listed, 17);
        EXPECT_EQ(call.count, tracked);
        for (int i = 0; i < call.count; ++i) {
            // First batch's results, then the second's.
            const int batch = i < 7 ? 0 : 1;
            bool inBatch = false;
            // Results 0 to 6 must come from the first seven satellites and the others from index 7
            // up to tracked. The order inside a batch is left open: with 9 listed, results 7 and 8
            // are satellites 7 and 8 in either order.
            for (int k = batch == 0 ? 0 : 7; k < (batch == 0 ? 7 : tracked); ++k) {
                inBatch = inBatch || call.results[i].prn == s.satellites[k].prn;
            }
            EXPECT_TRUE(inBatch) << "result " << i << " PRN " << int(call.results[i].prn);
        }
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "the request comes back as given";
        EXPECT_TRUE(SameThresholds(call.engine, DefaultThresholds()));
    }
}

TEST(NvTrack, InBatchesRefusesASmallWorkArea) {
    TrackCall call;
    SNvSnapRequest r{};
    uint8_t wanted = 0;
    std::vector<uint8_t> raw(4096);
    EXPECT_EQ(
        NvTrackInBatches(&r, raw.data(), call.work.get(), NvTrackGetMinWorkSize() - 1, &call.engine,
                         0.0f, &call.count, call.results, call.aux, &call.offset, &wanted,
                         &call.scratch, &call.candidates, &call.cancel, 0, 0),
        ENvInvalidArgument);
}

TEST(NvTrack, SnapshotModesAndStreamedTracking) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = Spread(3, 45.0, 256, 25);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    NvLock lock = 0;
    NvEvent blocks = 0, results = 0;
    ASSERT_EQ(NvLockCreate(&lock, "AidedNcfixResultsLock"), ENvOk);
    ASSERT_EQ(NvEventCreate(&blocks, "AidedNcfixEvent"), ENvOk);
    ASSERT_EQ(NvEventCreate(&results, "AidedNcfixEndEvent"), ENvOk);
    // Milliseconds captured so far, shared with the tracker. The samples themselves are complete
    // from the start; this counter alone plays the part of a capture still running.
    std::atomic<uint32_t> captured{0};
    std::thread producer([&] {
        while (captured.load() < 256) {
            // The counter is raised before the event is set, so a waiter woken by the event finds
            // the new amount. Sixteen steps of 16 ms reach 256 and end the loop.
            captured.fetch_add(16);
            NvEventSet(blocks);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int32_t mode : {2, 0, 1}) {
        SCOPED_TRACE(mode);
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 256);
        // The capture is declared longer than the 256 ms that are processed and announced, so a
        // tracker that waited for all 512 ms would not finish.
        r.snapLengthMs = 512;
        const int got = NvTrackSnapshot(&r, raw.data(), call.work.get(), &call.engine, &call.count,
                                        call.results, call.aux, &call.offset, mode, &call.cancel,
                                        lock, blocks, &captured, 3, results);
        if (mode == 2) {
            // This mode is refused with its own code, ENvGeneralFailure, and the remaining checks
            // do not apply to it.
            EXPECT_EQ(got, ENvGeneralFailure);
            continue;
        }
        EXPECT_EQ(got, 0);
        EXPECT_EQ(call.count, 3);
        EXPECT_EQ(r.snapLengthMs, 512u);
        EXPECT_EQ(r.processLengthMs, 256);
        EXPECT_TRUE(SameThresholds(call.engine, DefaultThresholds()));
        // Mode 1 returns its results with the strongest first. No order is required of mode 0.
        if (mode == 1) {
            for (int i = 1; i < call.count; ++i)
                EXPECT_GE(call.results[i - 1].level, call.results[i].level);
        }
    }
    // The producer still uses the blocks event until it ends, so it has to be joined before the
    // event is destroyed.
    producer.join();
    EXPECT_EQ(NvEventWait(results, 0), ENvOk) << "mode 0 announced its results";
    NvEventDestroy(&results);
    NvEventDestroy(&blocks);
    NvLockDestroy(&lock);
}

// The aided start's flow merges the streamed results under its lock while the
// tracker still adds to them: every change (additions, the clears before each
// retry, a retry's results taking over) holds that lock, so a merge never
// sees a count ahead of its records. A reader here merges without pause.
TEST(NvTrack, SnapshotChangesItsResultsOnlyUnderTheGivenLock) {
    NvSkipClockScope clock;
    struct Case {
        const char* name;
        uint32_t width;
        // An error of 1000 Hz is outside what a single pass covers, so the second case makes the
        // tracker clear its results and let a retry's take over while the merge thread reads.
        float predictionErrorHz;
    } cases[] = {{"found at once", 1000, 0.0f}, {"found on a retry", 3000, 1000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gpssim::Scenario s = Spread(3, 45.0, 256, 25);
        const std::vector<uint8_t> raw = gpssim::RawStream(s);
        NvLock lock = 0;
        NvEvent blocks = 0, added = 0;
        ASSERT_EQ(NvLockCreate(&lock, "AidedNcfixResultsLock"), ENvOk);
        ASSERT_EQ(NvEventCreate(&blocks, "AidedNcfixEvent"), ENvOk);
        ASSERT_EQ(NvEventCreate(&added, "AidedNcfixEndEvent"), ENvOk);
        // The whole capture is declared present at the start. No producer runs in this test, and
        // the event is not set by it.
        std::atomic<uint32_t> captured{256};
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 256, 0.0f, c.width);
        for (uint32_t i = 0; i < r.predictedList.count; ++i)
            r.predictedList.entries[i].doppler -= c.predictionErrorHz;
        std::atomic<bool> done{false};
        // A plain int is enough: the merge thread alone changes it, and the test reads it after
        // the join.
        int unknown = 0;
        std::thread merge([&] {
            while (!done.load()) {
                NvLockAcquire(lock);
                // The bound keeps the loop inside the array even if the count were wrong. The
                // records start zeroed, so a count raised before its record was written would show
                // PRN 0, which is in no scenario and is counted as unknown.
                for (uint16_t i = 0; i < std::min<uint16_t>(call.count, kNvMaxMeasurements); ++i) {
                    bool listed = false;
                    for (const auto& sat : s.satellites) listed |= sat.prn == call.results[i].prn;
                    unknown += listed ? 0 : 1;
                }
                NvLockRelease(lock);
                std::this_thread::yield();
            }
        });
        const int got = NvTrackSnapshot(&r, raw.data(), call.work.get(), &call.engine, &call.count,
                                        call.results, call.aux, &call.offset, 0, &call.cancel, lock,
                                        blocks, &captured, 3, added);
        // The flag ends the merge loop, and the join has to follow before the lock is destroyed
        // and unknown is read.
        done = true;
        merge.join();
        EXPECT_EQ(got, 0);
        EXPECT_EQ(call.count, 3);
        EXPECT_EQ(unknown, 0) << "a merge saw a count ahead of its records";
        NvEventDestroy(&added);
        NvEventDestroy(&blocks);
        NvLockDestroy(&lock);
    }
}

// Doppler-hypothesis search.
TEST(NvTrackHypotheses, HypothesisCountsAndFrequencies) {
    struct Case {
        float drift;
        // A nonzero override replaces the count derived from the drift, up to a limit: 3 and 9 are
        // taken as they are, while 40 gives 29.
        uint8_t override;
        int32_t want;
    } cases[] = {{1.0f, 0, 15},   {0.0f, 0, 13}, {4.3f, 0, 25}, {-3.0f, 0, 21},
                 {-4.67f, 0, 25}, {0.0f, 3, 3},  {1.0f, 9, 9},  {0.0f, 40, 29}};
    for (const Case& c : cases) {
        // The check caps the drift at 4.3 before the count; a negative drift counts by its size.
        EXPECT_EQ(NvTrackHypothesisCount(std::min(c.drift, 4.3f), c.override), c.want)
            << c.drift << " ppm, override " << int(c.override);
    }
    // Hypotheses are numbered from 1. After 0 Hz they step outwards in pairs, positive first:
    // number 4 is +2000 and number 5 is -2000.
    const int32_t frequencies[] = {0, 1000, -1000, 2000, -2000, 3000, -3000};
    for (int h = 1; h <= 7; ++h) EXPECT_EQ(NvTrackHypothesisFrequency(h), frequencies[h - 1]) << h;
}

// Counted on the clock: a hypothesis over 32 candidates sleeps 1 ms, runs
// 5 passes of 1 ms and sleeps 1 ms between them: 10 ms.
TEST(NvTrackHypotheses, OverrideAndEarlyStopSetHowManyHypothesesRun) {
    NvSkipClockScope clock;
    struct Case {
        uint16_t lengthMs;
        uint8_t override;
        // The early stop concerns the short lengths. With nothing found, 64 and 16 ms end after
        // five hypotheses, 128 ms runs its full 15, and a nonzero value here lets 64 ms run all 15
        // too.
        int32_t earlyStopOff;
        uint64_t hypotheses;
    } cases[] = {
        {128, 3, 0, 3},                                  // 0, +1000, -1000
        {128, 0, 0, 15},                                 // drift 1.0
        {64, 0, 0, 5},                                   // nothing found by the fifth: stop
        {64, 0, 1, 15},  {16, 0, 0, 5}, {256, 5, 0, 5},  // read over the first 128 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lengthMs << " ms, override " << int(c.override));
        // A scenario without satellites also leaves the request's list empty. No listed pass adds
        // to the clock, and the wanted four are not found early, so the time is that of the
        // hypotheses alone: 15 of them make 150 ms.
        const gpssim::Scenario s = Spread(0, 45.0, c.lengthMs, 26);
        const std::vector<uint8_t> raw = gpssim::RawStream(s);
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, c.lengthMs);
        uint8_t wanted = 4;
        const uint64_t before = clock.clock().MonotonicNanos();
        ASSERT_EQ(call.InBatches(&r, raw, &wanted, 1.0f, c.override, c.earlyStopOff), 0);
        EXPECT_EQ(ElapsedMs(clock, before), 10 * c.hypotheses);
        EXPECT_EQ(wanted, call.count);
        // The 256-ms case is searched over a shorter stretch, but the caller's length has to come
        // back unchanged.
        EXPECT_EQ(r.processLengthMs, c.lengthMs);
        EXPECT_TRUE(SameThresholds(call.engine, DefaultThresholds()));
    }
}

// One sighting within 0.7 dB of the pass's own threshold, and nothing else by
// the seventh hypothesis, ends a 64-ms search there; before, the rule read a
// threshold below what any pass reports, and the search ran all 15.
TEST(NvTrackHypotheses, ALoneMarginalSightingEndsTheSearchAtTheSeventhHypothesis) {
    NvSkipClockScope clock;
    gpssim::Scenario s = OneSatellite(64, 200.0);
    s.satellites[0].cn0DbHz = 31.5;  // about 9.8 dB at 64 ms, the pass's threshold 9.3
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    TrackCall call;
    SNvSnapRequest r = RequestFor(s, 64);
    // The emptied list hides the satellite from the listed pass, so the search has to find it. Its
    // 200 Hz lies close to the first hypothesis at 0 Hz.
    r.predictedList.count = 0;
    uint8_t wanted = 4;
    const uint64_t before = clock.clock().MonotonicNanos();
    ASSERT_EQ(call.InBatches(&r, raw, &wanted), 0);
    EXPECT_EQ(ElapsedMs(clock, before), 10u * 7) << "hypotheses of 10 ms each";
    ASSERT_EQ(call.count, 1);
    EXPECT_EQ(call.results[0].prn, s.satellites[0].prn);
    EXPECT_EQ(call.results[0].source, 6) << "tentative";
    // Together with the next line this proves that the fixture is marginal: with a threshold of
    // 9.3 the level has to lie between 9.3 and 10.0, and about 9.8 does.
    EXPECT_GT(call.results[0].level, NvPassSnrThreshold(64));
    EXPECT_LT(call.results[0].level, NvPassSnrThreshold(64) + 0.7f);
}

TEST(NvTrackHypotheses, FindsSatellitesOfUnknownDoppler) {
    NvSkipClockScope clock;
    gpssim::Scenario s = Spread(6, 45.0, 128, 27);
    // The nearest hypotheses are -3000, -2000, 0, 1000, 2000 and 3000 Hz, a different one for each
    // satellite, so a single step cannot find them all.
    const double dopplers[] = {-2900.0, -1700.0, -400.0, 700.0, 1900.0, 3300.0};
    for (int i = 0; i < 6; ++i) s.satellites[i].dopplerHz = dopplers[i];
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    TrackCall call;
    SNvSnapRequest r = RequestFor(s, 128);
    r.predictedList.count = 0;
    uint8_t wanted = 4;
    ASSERT_EQ(call.InBatches(&r, raw, &wanted), 0);
    EXPECT_EQ(wanted, 4);
    // Six satellites are present but four were asked for. Which four is left open, so the loop
    // below accepts any satellite whose PRN and Doppler agree.
    ASSERT_EQ(call.count, 4);
    for (int i = 0; i < 4; ++i) {
        bool match = false;
        for (const gpssim::Satellite& sat : s.satellites) {
            match = match || (sat.prn == call.results[i].prn &&
                              std::fabs(call.results[i].doppler - sat.dopplerHz) < 31.0);
        }
        EXPECT_TRUE(match) << "PRN " << int(call.results[i].prn) << " at "
                           << call.results[i].doppler;
        // The other statuses belong to the search while it runs and must not reach the caller.
        EXPECT_TRUE(call.results[i].source == 4 || call.results[i].source == 6)
            << "confirmed or tentative";
    }
}

// The search on the vector kernels gives the plain kernels' results, every
// field to the bit: on signals that some hypotheses find, on noise, on the
// short form.
TEST(NvTrackHypotheses, VectorKernelsGiveThePlainKernelsResults) {
    // Without the vector unit both runs would use the plain kernels, and their agreement would
    // prove nothing.
    if (!nvdsp::VectorUnits())
        GTEST_SKIP() << "the processor has no AVX2: only the plain kernels run";
    NvSkipClockScope clock;
    struct Case {
        const char* what;
        int satellites;
        uint16_t lengthMs;
        uint8_t override;
    } cases[] = {{"six satellites", 6, 128, 5}, {"noise", 0, 128, 3}, {"16 ms", 4, 16, 3}};
    // The floats are compared as bit patterns, so a difference in the last bit or in the sign of a
    // zero counts. Going field by field leaves out any padding in the record.
    auto fields = [](const SNvSnapResult& r) {
        uint32_t bits[3];
        std::memcpy(&bits[0], &r.codePhase, 4);
        std::memcpy(&bits[1], &r.doppler, 4);
        std::memcpy(&bits[2], &r.level, 4);
        return std::make_tuple(r.flags, r.prn, r.source, bits[0], bits[1], bits[2], r.status,
                               r.detail, r.coherent);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpssim::Scenario s = Spread(c.satellites, 45.0, c.lengthMs, 29);
        for (int i = 0; i < c.satellites; ++i)
            s.satellites[size_t(i)].dopplerHz = -2300.0 + 900.0 * i;
        const std::vector<uint8_t> raw = gpssim::RawStream(s);
        TrackCall plain, fast;
        for (TrackCall* call : {&plain, &fast}) {
            // The switch lies outside the call object and stays as set, so it is set for each run,
            // true for plain and false for fast, and put back to false after the loop.
            nvdsp::SetPlainKernels(call == &plain);
            // Each run gets a request of its own, so nothing the first run did to its request can
            // reach the second.
            SNvSnapRequest r = RequestFor(s, c.lengthMs);
            r.predictedList.count = 0;
            uint8_t wanted = 4;
            ASSERT_EQ(call->InBatches(&r, raw, &wanted, 1.0f, c.override), 0);
        }
        nvdsp::SetPlainKernels(false);
        if (c.satellites > 0) {
            EXPECT_GT(plain.count, 0) << "a search that finds something";
        }
        // An ASSERT, because the loop below reads both arrays up to the same count.
        ASSERT_EQ(fast.count, plain.count);
        for (uint16_t i = 0; i < plain.count; ++i)
            EXPECT_EQ(fields(fast.results[i]), fields(plain.results[i])) << i;
        EXPECT_EQ(std::memcmp(fast.aux, plain.aux, sizeof fast.aux), 0);
        EXPECT_EQ(fast.offset, plain.offset);
    }
}

// A sighting is confirmed against the confirmation level of the pass that made
// it: one the pass itself calls near its threshold (quality 3) stays tentative,
// and nothing is confirmed at first sight in the first two hypotheses.
TEST(NvTrackHypotheses, ANearThresholdSightingIsNeverConfirmedAtFirstSight) {
    NvSkipClockScope clock;
    constexpr double kNear = 33.0, kStrong = 35.0;  // dB-Hz: 64-ms levels about 10.8 and 12.4
    struct Case {
        const char* what;
        double cn0;
        uint8_t override;
        int wantCount;  // 0 or 1
        uint16_t wantStatus;
    } cases[] = {
        {"near threshold, passed by: tentative", kNear, 3, 1, 6},
        {"near threshold, in a plan that drops the tentative", kNear, 9, 0, 0},
        {"near threshold, first two hypotheses", kNear, 2, 1, 6},
        {"strong, passed by: confirmed", kStrong, 3, 1, 4},
        {"strong, first two hypotheses: not yet seen twice", kStrong, 2, 0, 0},
    };
    // The confirmation level lies 2 dB above the pass's threshold. With 9.3 at 64 ms that makes
    // 11.3, so the near signal at about 10.8 stays below it and the strong one at about 12.4 is
    // above.
    const float passLevel = NvPassSnrThreshold(64) + 2.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpssim::Scenario s = OneSatellite(64, 200.0);
        s.satellites[0].cn0DbHz = c.cn0;
        const std::vector<uint8_t> raw = gpssim::RawStream(s);
        TrackCall call;
        SNvSnapRequest r = RequestFor(s, 64);
        r.predictedList.count = 0;
        uint8_t wanted = 1;
        // The last argument turns the early stop off, so the plan runs as many hypotheses as the
        // override says and the outcome depends on the rules for confirming alone.
        ASSERT_EQ(call.InBatches(&r, raw, &wanted, 1.0f, c.override, 1), 0);
        EXPECT_EQ(call.count, c.wantCount);
        // The count check above does not end the test, so this keeps the lines below from reading
        // a record that is not there.
        if (call.count == 0 || c.wantCount == 0) continue;
        EXPECT_EQ(call.results[0].prn, s.satellites[0].prn);
        EXPECT_EQ(call.results[0].source, c.wantStatus);
        // The fixture: the near sighting lies above the level the tracker set
        // before its passes and not above the pass's own.
        if (c.cn0 == kNear) {
            EXPECT_GT(call.results[0].level, NvSnapSnrThreshold(64) + 2.0f);
            EXPECT_LE(call.results[0].level, passLevel);
        } else {
            EXPECT_GT(call.results[0].level, passLevel);
        }
    }
}

TEST(NvTrackHypotheses, ListedSatellitesAloneCanMeetTheWantedCount) {
    NvSkipClockScope clock;
    const gpssim::Scenario s = Spread(5, 45.0, 128, 28);
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    TrackCall call;
    SNvSnapRequest r = RequestFor(s, 128);
    uint8_t wanted = 4;
    const uint64_t before = clock.clock().MonotonicNanos();
    ASSERT_EQ(call.InBatches(&r, raw, &wanted), 0);
    // A single hypothesis over the 32 candidates would take 10 ms, so 1 ms shows that the search
    // was not entered.
    EXPECT_EQ(ElapsedMs(clock, before), 1u) << "one pass, no hypothesis";
    // All five satellites are listed and strong, yet the list is cut to the wanted four.
    EXPECT_EQ(call.count, 4);
    EXPECT_EQ(wanted, 4);
}

TEST(NvTrackHypotheses, ArgumentsAreRefused) {
    const std::vector<uint8_t> raw(4096 * 8);
    struct Case {
        const char* what;
        uint32_t workSize;
        uint8_t wanted;
        uint8_t mode;
        // Eleven is one more than a request may list. NvTrackBatch cuts such a list to ten, but
        // the search refuses it.
        int listed;
    } cases[] = {
        {"work area below 453,700 bytes", 453699, 4, 0, 0},
        {"work area that cannot hold the record", static_cast<uint32_t>(sizeof(SNvTrackWork) - 1),
         4, 0, 0},
        {"wanted above 32", NvTrackGetMinWorkSize(), 33, 0, 0},
        {"channel capture", NvTrackGetMinWorkSize(), 4, 1, 0},
        {"11 listed", NvTrackGetMinWorkSize(), 4, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackCall call;
        SNvSnapRequest r{};
        r.processLengthMs = 128;
        r.snapTracking = c.mode;
        for (int i = 0; i < c.listed; ++i) AddPrediction(&r, kPresentPrns[i], 0.0f);
        uint8_t wanted = c.wanted;
        // Called directly and not through NvTrackInBatches, which splits long lists and checks the
        // work area itself. The scratch list passed here lies inside the work area.
        EXPECT_EQ(NvTrackHypotheses(&r, raw.data(), call.work.get(), c.workSize, &call.engine, 1.0f,
                                    &call.count, call.results, call.aux, &call.offset, &wanted,
                                    call.work->hypLists, &call.candidates, &call.cancel, 0, 0),
                  ESPErr_General);
    }
}

TEST(NvTrackHypotheses, CancelStopsBetweenHypotheses) {
    NvSkipClockScope clock;
    const std::vector<uint8_t> raw(4096 * 8, 0x33);
    TrackCall call;
    SNvSnapRequest r{};
    r.processLengthMs = 128;
    r.snapLengthMs = 128;
    call.cancel = 1;
    // Nothing is listed and two satellites are wanted, so it is the search that has to notice the
    // flag. The constant samples play no part in the outcome.
    uint8_t wanted = 2;
    EXPECT_EQ(call.InBatches(&r, raw, &wanted), ENvAborted);
}

// Reconciliation of the accumulated list with the current hypothesis.
TEST(NvTrackHypotheses, ClassifyTable) {
    // The status values follow from the names of the rows: 0 is fresh, 3 a candidate, 4 confirmed,
    // 5 rejected and 6 tentative.
    auto entry = [](uint8_t prn, uint16_t status, float snr, float doppler) {
        SNvSnapResult e{};
        e.prn = prn;
        e.source = status;
        e.level = snr;
        e.doppler = doppler;
        return e;
    };
    struct Case {
        const char* what;
        SNvSnapResult a;
        std::vector<SNvSnapResult> c;
        // h is the number of the hypothesis and f its frequency in Hz. At -1000 Hz a candidate at
        // -400, 600 Hz away, is judged, while one at 600, 1600 Hz away, is kept for later.
        int32_t h, f;
        uint16_t wantA;
        std::vector<uint16_t> wantC;
    } cases[] = {
        {"fresh with nothing current stays", entry(5, 0, 12, 0), {}, 3, -1000, 0, {}},
        {"fresh becomes a candidate", entry(5, 0, 12, 0), {entry(7, 0, 9, 0)}, 3, -1000, 3, {0}},
        {"fresh takes a judged status of its PRN",
         entry(5, 1, 12, 0),
         {entry(5, 6, 9, 0)},
         3,
         -1000,
         6,
         {6}},
        {"candidate, stronger sighting: rejected",
         entry(5, 3, 9, 0),
         {entry(5, 0, 12, 0)},
         3,
         -1000,
         5,
         {6}},
        {"candidate, weaker sighting: confirmed",
         entry(5, 3, 12, 0),
         {entry(5, 0, 9, 0)},
         3,
         -1000,
         4,
         {5}},
        {"candidate, weak, weaker sighting: tentative",
         entry(5, 3, 7, 0),
         {entry(5, 0, 6, 0)},
         3,
         -1000,
         6,
         {5}},
        {"candidate near the hypothesis: judged", entry(5, 3, 12, -400), {}, 3, -1000, 4, {}},
        {"candidate far from the hypothesis: kept", entry(5, 3, 12, 600), {}, 3, -1000, 3, {}},
        {"first two hypotheses compare with -20 kHz", entry(5, 3, 12, 0), {}, 2, 1000, 3, {}},
        {"tentative, stronger sighting", entry(5, 6, 9, 0), {entry(5, 3, 12, 0)}, 3, -1000, 5, {4}},
        {"tentative, weaker sighting", entry(5, 6, 9, 0), {entry(5, 3, 8, 0)}, 3, -1000, 6, {5}},
        {"PRN 0 is rejected", entry(0, 3, 12, 0), {}, 3, -1000, 5, {}},
        {"confirmed stays", entry(5, 4, 1, 0), {entry(5, 0, 30, 0)}, 3, -1000, 4, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SNvSnapResultList a{}, cur{};
        a.count = 1;
        a.entries[0] = c.a;
        for (const SNvSnapResult& e : c.c) cur.entries[cur.count++] = e;
        // The frequency goes before the number, the reverse of their order in the table. The last
        // argument is the confirmation level: an unmatched or stronger candidate at 12 is
        // confirmed, and one at 7 becomes tentative.
        NvTrackClassify(&a, &cur, c.f, c.h, 10.0f);
        EXPECT_EQ(a.entries[0].source, c.wantA);
        // Judging changes both lists, so the current sightings are checked too. In the row of the
        // confirmed candidate the weaker sighting of the same PRN is rejected.
        for (size_t i = 0; i < c.wantC.size(); ++i)
            EXPECT_EQ(cur.entries[i].source, c.wantC[i]) << i;
    }
}

}  // namespace nvtrack_test
}  // namespace
