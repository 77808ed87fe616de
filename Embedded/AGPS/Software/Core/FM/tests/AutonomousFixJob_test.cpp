// The snapshot position fix job of the autonomous start on JOBE: its
// preconditions on the first-fix set and the fix table, what it makes of the
// fix's outcome, and the state that submits it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AutonomousPosition.h"
#include "AutonomousSearch.h"
#include "FmSharedStates.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"

namespace {
namespace autonomousfixjob_test {

namespace {

// The fixture's set and capture times start with week 1000, so finding 2190 in a result shows that
// the job put the decoded week there.
constexpr uint16_t kWeek = 2190;
constexpr uint32_t kSeconds = 554410;
const uint8_t kPrns[] = {3, 6, 11, 19, 24};

// PRN 1 takes bit 0, so Bit(6) is 0x20. The PRN must lie in 1 to 32: a PRN of 0 would shift by a
// negative count, which is undefined.
uint32_t Bit(uint8_t prn) {
    return 1u << (prn - 1);
}

// Each test starts from a state in which the job would run the fix, then changes one thing or
// scripts the fix's answer. Table-driven tests call Fresh() again for each case, so that flags,
// masks and call counts do not carry over.
class FixJobTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    // A harness of its own with a pending position, five fix satellites
    // with ephemerides and the decoded week known.
    void Fresh() {
        // The old harness goes before the new one is built. A plain assignment would construct the
        // second while the first was still alive.
        hp.reset();
        hp = std::make_unique<NvFlowHarness>();
        SNvEngineContext& c = *hp->context;
        // The harness's own executor is replaced by one that knows the initial position job and
        // runs it when the test drains the queue.
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
        NvJobsExecutorRegister(c.jobe, kNvInitialPositionJobType, NvFmInitialPositionJob, &c, 64, 8,
                               0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        // The job needs both flags. The precondition cases take away one at a time.
        c.engineState = kNvStateNoPositionYet | kNvStateBestSaved;
        SNvMeasurementSet& set = c.flow->firstFixSet;
        set.week = 1000;  // the decoded week replaces it
        set.seconds = kSeconds;
        SNvFixSatTable& t = c.flow->fixSats;
        for (uint8_t prn : kPrns) {
            // The set and the fix table are filled in step, so index i means kPrns[i] in both. The
            // cases that change entries by index rely on this.
            SNvSvMeasurement& m = set.entries[set.count++];
            m.prn = prn;
            m.codePhase = 100.0f + prn;
            // Each satellite gets values of its own: PRN 3 has a code phase of 103 and a Doppler
            // of -970 Hz, PRN 24 has 124 and -760 Hz.
            m.doppler = -1000.0f + 10.0f * prn;
            m.level = 20.0f;
            SNvFixSatEntry& e = t.entries[t.count++];
            e.prn = prn;
            // A fix satellite is usable with both this flag and a hand-over word offset that is
            // not 0. The tests clear one or the other to make an entry unusable.
            e.subframeSeen = 1;
            e.howBitOffset = 30;
            e.captureTime = {1000, kSeconds - 6, 0};
            e.bitEdgeMs = 7.5f;
            e.codePhase = m.codePhase;
            e.doppler = m.doppler;
            // The ephemeris table is indexed by the PRN itself, unlike the masks and bitSyncTime,
            // which use the PRN less 1.
            hp->fakes.ephemeris.ephemeris[prn].svId = prn;
        }
        c.flow->autonomousFix.weekKnown = 1;
        c.flow->autonomousFix.decodedWeek = kWeek;
        // Well below 7, the attempt at which a fix with too few satellites makes the engine give
        // up.
        c.flow->autonomous.firstPositionAttempts = 3;
    }

    // Runs one job on the first record.
    void RunJob() {
        // Only the type and state are written here, so an abort request that a case set on this
        // record beforehand is still there at submission.
        SNvInitialPositionJob& j = hp->context->flow->autonomousFix.jobs[0];
        j.header.type = kNvInitialPositionJobType;
        j.header.state = ENvJobQueued;
        // A failed ASSERT leaves this helper but not the calling test, whose later checks would
        // then run on a job that was never queued.
        ASSERT_EQ(NvJobsExecutorSubmit(hp->context->jobe, &j.header), ENvOk);
        hp->DrainJobe();
    }

    // A fix that answers with the outcome.
    void Answer(NvStatus status, int32_t used, double hdop, uint32_t flags = 0) {
        // The lambda captures by value because it is called after Answer has returned and its
        // parameters are gone.
        hp->fakes.ncFix = [=](const SNvMeasurementSet&, const SNvNcFixSatList&,
                              NvFlowFakes::NcFixOutcome* out) {
            out->solution.x = 4346000.0;
            out->solution.y = 505000.0;
            out->solution.z = 4606000.0;
            // Chosen so that the split shows: 12 whole milliseconds and 345678.9 ns, of which the
            // job keeps 345678.
            out->solution.clockBias = 0.0123456789;  // s
            out->solution.clockDrift = 1575.42;      // Hz
            out->used = used;
            out->hdop[0] = out->hdop[1] = hdop;
            out->errorFlags = flags;
            return status;
        };
    }

    std::unique_ptr<NvFlowHarness> hp;
};

// Each case spoils one precondition of an otherwise complete setup. The job must then leave the
// fix uncalled and the results of an earlier run as they were.
TEST_F(FixJobTest, PreconditionsRefuseWithoutTouchingTheOutputs) {
    struct Case {
        const char* name;
        std::function<void(SNvEngineContext&, NvFlowFakes&)> change;
    } cases[] = {
        {"position no longer pending",
         [](SNvEngineContext& c, NvFlowFakes&) { c.engineState = kNvStateBestSaved; }},
        {"no best snapshot saved",
         [](SNvEngineContext& c, NvFlowFakes&) { c.engineState = kNvStateNoPositionYet; }},
        {"attempts given up",
         [](SNvEngineContext& c, NvFlowFakes&) {
             c.engineState.fetch_or(kNvStateAttemptsExhausted);
         }},
        {"two usable fix satellites",
         [](SNvEngineContext& c, NvFlowFakes&) {
             // Entries 2 to 4 lose their word offset, which leaves PRNs 3 and 6, one fewer than
             // the three a fix needs.
             for (int i = 2; i < 5; ++i) c.flow->fixSats.entries[i].howBitOffset = 0;
         }},
        {"three usable, two with an orbit",
         [](SNvEngineContext& c, NvFlowFakes& f) {
             // PRNs 3, 6 and 11 stay usable, but the health value set next takes away the orbit of
             // PRN 11, so two remain.
             for (int i = 3; i < 5; ++i) c.flow->fixSats.entries[i].subframeSeen = 0;
             f.ephemeris.ephemeris[kPrns[2]].health = 1;
         }},
        {"three usable, two unexpired",
         [](SNvEngineContext& c, NvFlowFakes& f) {
             // PRNs 3, 6 and 11 stay usable; the expired ephemeris of PRN 3 then leaves two.
             for (int i = 3; i < 5; ++i) c.flow->fixSats.entries[i].subframeSeen = 0;
             f.admExpired[2] = Bit(kPrns[0]);  // kind 2: ephemeris
         }},
        {"aborted", [](SNvEngineContext& c,
                       NvFlowFakes&) { c.flow->autonomousFix.jobs[0].header.abortRequest = 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        // The fix would succeed if it were called, so a precondition that let the job through
        // would show in the outputs below.
        Answer(ENvOk, 5, 1.5);
        // A marker that differs from the 0 and 2 a successful fix gives, so that any write to the
        // field is seen.
        hp->context->flow->autonomousFix.positionQuality = 9;
        k.change(*hp->context, hp->fakes);
        RunJob();
        EXPECT_EQ(hp->fakes.Count("NvNcFixComputePosition"), 0);
        SNvEngineContext& c = *hp->context;
        EXPECT_EQ(c.flow->autonomousFix.positionQuality, 9u);
        // The fixture counts 3 attempts, so 0 here means that the job returned before it recorded
        // them.
        EXPECT_EQ(c.flow->autonomousFix.lastAttempts, 0);
        EXPECT_EQ(c.flow->autonomousFix.staleMask.load(), 0u);
        EXPECT_EQ(c.aidingChanged.load(), 0u);
        EXPECT_EQ(c.flow->firstFixSet.week, 1000) << "the shared set is left alone";
    }
}

// Checks what the fix is handed: which satellites, in which order, with which week and which orbit
// mask.
TEST_F(FixJobTest, FixRunsOnTheUsableSatellitesWithAnOrbitInTheSetsOrder) {
    SNvEngineContext& c = *hp->context;
    // An unusable entry ahead of the others moves behind them; an empty one
    // ends the table.
    c.flow->fixSats.entries[0].howBitOffset = 0;
    c.flow->fixSats.entries[5].prn = 0;
    // This entry passes both tests of a usable satellite. PRN 30 in the fix's set would mean that
    // the scan went on past the empty entry 5.
    c.flow->fixSats.entries[6].prn = 30;
    c.flow->fixSats.entries[6].subframeSeen = 1;
    c.flow->fixSats.entries[6].howBitOffset = 30;
    hp->fakes.ephemeris.ephemeris[kPrns[3]].health = 2;
    // Satellite 19 has no ephemeris but a long-term orbit in the prediction.
    c.snapRequest.searchPredictedList.count = 1;
    c.snapRequest.searchPredictedList.entries[0] = {kPrns[3], 0, ENvSatFromLtEphemeris, 0.0f, 0.0f,
                                                    0,        0};
    // Week 900 is neither the set's 1000 nor the decoded 2190, so the check below proves that the
    // job rewrites this time too.
    c.flow->autonomousFix.bitSyncTime[kPrns[1] - 1] = {900, 100, 0};
    Answer(ENvOk, 3, 1.5);
    RunJob();
    ASSERT_EQ(hp->fakes.Count("NvNcFixComputePosition"), 1);
    const SNvMeasurementSet& set = hp->fakes.ncFixSet;
    ASSERT_EQ(set.count, 4);
    const uint8_t want[] = {6, 11, 19, 24};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(set.entries[i].prn, want[i]) << i;
    EXPECT_EQ(set.week, kWeek);
    const SNvNcFixSatList& list = hp->fakes.ncFixList;
    ASSERT_EQ(list.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.entries[i].satellite, want[i]);
        EXPECT_EQ(list.entries[i].observation.seconds, kSeconds - 6);
        EXPECT_FLOAT_EQ(list.entries[i].observation.bitPhase, 7.5f);
    }
    // With PRN 3 moved back, indexes 0 to 3 hold 6, 11, 19 and 24, and index 4 holds 3.
    EXPECT_EQ(c.flow->fixSats.entries[4].prn, kPrns[0])
        << "the unusable entry follows the usable ones";
    EXPECT_EQ(c.flow->fixSats.entries[0].captureTime.week, kWeek);
    EXPECT_EQ(c.flow->autonomousFix.bitSyncTime[kPrns[1] - 1].week, kWeek);
    // The mask follows the orbits, not the set: PRN 3 has an ephemeris and keeps its bit although
    // its entry is unusable. The value is 0x840424.
    EXPECT_EQ(hp->fakes.ncFixAllowed, Bit(6) | Bit(11) | Bit(19) | Bit(24) | Bit(3));
    EXPECT_EQ(c.flow->autonomous.preciseOrbitMask, hp->fakes.ncFixAllowed);
}

// The rows sit on both sides of each limit. Three satellites used make a position and two do not,
// even with an ENvOk status. An HDOP of 1.1 gives quality 0, while 1.05 and 5.5 give 2. Too few
// satellites ends the attempts at the seventh but not at the sixth, and a fix that did not
// converge does not end them at the seventh.
TEST_F(FixJobTest, OutcomeOfTheFix) {
    struct Case {
        const char* name;
        NvStatus status;
        int32_t used;
        double hdop;
        uint8_t attempts;
        bool found;
        uint32_t quality;
        bool givenUp;
    } cases[] = {
        {"three used", ENvOk, 3, 1.5, 3, true, 0, false},
        {"two used", ENvOk, 2, 1.5, 3, false, 0, false},
        {"HDOP 1.1", ENvOk, 5, 1.1, 3, true, 0, false},
        {"HDOP 1.05", ENvOk, 5, 1.05, 3, true, 2, false},
        {"HDOP 5.5", ENvOk, 5, 5.5, 3, true, 2, false},
        {"failure at attempt 6", kNvNcFixTooFew, 0, 0.0, 6, false, 0, false},
        {"failure at attempt 7", kNvNcFixTooFew, 0, 0.0, 7, false, 0, true},
        {"not converged at attempt 7", -19, 0, 0.0, 7, false, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        SNvEngineContext& c = *hp->context;
        c.flow->autonomous.firstPositionAttempts = k.attempts;
        // One satellite is marked before the job runs. A success must still leave staleMask at 0,
        // and a failure must name all five satellites, not just this one.
        c.flow->fixSats.retimeMask = Bit(kPrns[1]);
        // No subframe 1 decoded yet: every orbit came from aiding.
        c.flow->autonomousFix.weekKnown = 0;
        c.flow->autonomousFix.decodedWeek = 0;
        // With no decoded week, the set's own week is the one the job has to keep, and a success
        // must then publish it as known.
        c.flow->firstFixSet.week = kWeek;
        Answer(k.status, k.used, k.hdop);
        RunJob();
        const SNvAutonomousFixArea& fa = c.flow->autonomousFix;
        EXPECT_EQ(fa.lastAttempts, k.attempts);
        EXPECT_EQ((c.engineState.load() & kNvStateNoPositionYet) == 0, k.found);
        EXPECT_EQ((c.engineState.load() & kNvStateAttemptsExhausted) != 0, k.givenUp);
        EXPECT_EQ(fa.positionQuality, k.quality);
        if (k.found) {
            EXPECT_EQ(c.positionSource, ENvPositionAutonomous);
            EXPECT_EQ(c.initialPositionTime.seconds, kSeconds);
            EXPECT_DOUBLE_EQ(c.receivedPositionEcef[0], 4346000.0);
            EXPECT_EQ(c.aidingChanged.load(), 0x100u);
            // 0.0123456789 s is 12.3456789 ms: 12 whole milliseconds, and the remaining 0.3456789
            // ms cut to 345678 ns.
            EXPECT_EQ(fa.timeBiasMs, 12);
            EXPECT_EQ(fa.timeBiasNs, 345678);
            EXPECT_NEAR(fa.driftPpm, -1.0, 1e-9) << "1575.42 Hz of offset is -1 ppm";
            EXPECT_EQ(fa.weekKnown.load(), 1u);
            EXPECT_EQ(fa.decodedWeek, kWeek) << "the week the fix's set was timed in, not 0";
            EXPECT_EQ(fa.staleMask.load(), 0u);
        } else {
            EXPECT_EQ(c.aidingChanged.load(), 0u);
            uint32_t all = 0;
            for (uint8_t prn : kPrns) all |= Bit(prn);
            EXPECT_EQ(fa.staleMask.load(), all) << "every fix satellite is timed again";
            // A failure asks for new timing through the stale mask; the fix table's entries
            // themselves stay usable.
            for (int i = 0; i < 5; ++i) EXPECT_EQ(c.flow->fixSats.entries[i].subframeSeen, 1);
        }
    }
}

// The cases fix two conditions for naming anything. At least four satellites must agree, since
// three are too few, and they must be more than half of those counted: four of five suffice, four
// of eight do not. An offset 300 Hz from the rest is tolerated; one 960 Hz away is named.
TEST(DopplerOutliers, OnlyWhatStandsApartFromAClearMajorityIsNamed) {
    // Offsets (measured less predicted, Hz) on a common drift of 6,300 Hz;
    // NaN: no prediction for that satellite.
    const float kNone = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> offsets;  // satellites 1, 2, 3, ...
        // Since 0 stands for the full mask, a case cannot test an empty one.
        uint32_t mask;               // 0: all of them
        uint32_t outliers;
    } cases[] = {
        {"a moving receiver's spread stays", {6055, 6223, 6318, 6396, 6484, 6490, 6246}, 0, 0},
        {"a carrier alias a kilohertz off", {6300, 6302, 6298, 6301, 5340, 6299}, 0, Bit(5)},
        {"an alias and a false detection",
         {6300, 6302, 6298, 6301, 5340, 6299, -1200},
         0,
         Bit(5) | Bit(7)},
        {"an offset 300 Hz apart stays", {6300, 6300, 6300, 6300, 6600}, 0, 0},
        {"too few agree", {6300, 6302, 6298, 5300}, 0, 0},
        {"no majority", {6300, 6302, 6298, 5300, 5302, 5298}, 0, 0},
        {"a satellite outside the mask counts for nothing",
         {6300, 6302, 6298, 6301, 5340},
         Bit(1) | Bit(2) | Bit(3) | Bit(5),
         0},
        {"too few agree beside a satellite without a prediction",
         {6300, 6302, 6298, kNone, 5340},
         0,
         0},
        // Below the known position's horizon: noise, or another satellite's
        // code, wherever its Doppler lies.
        {"a satellite the prediction leaves out", {6300, 6302, 6298, 6301, kNone}, 0, Bit(5)},
        {"two left out beside an alias",
         {6300, 6302, 6298, 6301, kNone, 5340, 6299, kNone},
         0,
         Bit(5) | Bit(6) | Bit(8)},
        {"as many left out as agree", {6300, 6302, 6298, 6301, kNone, kNone, kNone, kNone}, 0, 0},
        {"one left out outside the mask",
         {6300, 6302, 6298, 6301, kNone},
         Bit(1) | Bit(2) | Bit(3) | Bit(4),
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SNvMeasurementSet set{};
        SNvSatPredictionList predicted{};
        uint32_t all = 0;
        for (size_t i = 0; i < k.offsets.size(); ++i) {
            const uint8_t prn = static_cast<uint8_t>(i + 1);
            all |= Bit(prn);
            // The predictions differ by 400 Hz from one satellite to the next, so the measured
            // Dopplers alone do not cluster. Satellite 5 is predicted at -400 Hz, and its offset
            // of 5340 makes the measurement 4940 Hz.
            const float predictedHz = -2000.0f + 400.0f * static_cast<float>(i);
            set.entries[set.count++] = {0,     prn, 0, 100.0f, predictedHz + k.offsets[i],
                                        20.0f, 0,   0, 0};
            // The satellite is already in the set, so skipping here leaves it measured but not
            // predicted. Its measured Doppler is NaN as well, because the offset was added to it.
            if (std::isnan(k.offsets[i])) continue;
            predicted.entries[predicted.count++] = {prn, 0, 1, predictedHz, 0.0f, 0, 0};
        }
        EXPECT_EQ(NvFmDopplerOutliers(set, predicted, k.mask != 0 ? k.mask : all), k.outliers);
    }
}

// A second solution needs predicted Dopplers, and those need a known position. Without one the
// refusal stands after a single call.
TEST_F(FixJobTest, ARefusedFixIsSolvedAgainWithoutTheDopplerThatStandsApart) {
    // Satellite 19 sits on a carrier alias 1 kHz off: every solution that
    // holds it is refused.
    const uint8_t alias = kPrns[3];
    struct Case {
        const char* name;
        bool positionKnown;
        NvStatus without;  // the fix's answer on the set without the alias
        // Counts the first call too: 2 means one more solution and no third, even when the second
        // is refused as well.
        int calls;
        bool found;
    } cases[] = {
        {"a known position: solved again and taken", true, ENvOk, 2, true},
        {"solved again and still refused", true, kNvNcFixRejected, 2, false},
        {"no position to predict from", false, ENvOk, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        SNvEngineContext& c = *hp->context;
        if (k.positionKnown) {
            c.initialPositionEcef[0] = 4346000.0;
            c.initialPositionEcef[1] = 505000.0;
            c.initialPositionEcef[2] = 4606000.0;
        }
        SNvSatPredictionList& visible = hp->fakes.visible;
        // The loop covers the whole array rather than the first count entries, so the unused ones,
        // with PRN 0, have to be skipped.
        for (const SNvSvMeasurement& m : c.flow->firstFixSet.entries) {
            if (m.prn == 0) continue;
            const float offset = m.prn == alias ? 5300.0f : 6300.0f;
            // The prediction is worked back from the measurement. PRN 3 at -970 Hz is predicted at
            // -7270 Hz, PRN 19 at -810 Hz at -6110 Hz. Four offsets of 6300 Hz against one of 5300
            // Hz are a clear enough majority to name PRN 19.
            visible.entries[visible.count++] = {m.prn, 0, 1, m.doppler - offset, 0.0f, 0, 0};
        }
        const NvStatus without = k.without;
        hp->fakes.ncFix = [=](const SNvMeasurementSet& set, const SNvNcFixSatList&,
                              NvFlowFakes::NcFixOutcome* out) {
            bool holdsAlias = false;
            // The answer depends on the set that was passed in, not on the number of the call, so
            // a repeat that still held the alias would be refused again.
            for (uint32_t i = 0; i < set.count; ++i) holdsAlias |= set.entries[i].prn == alias;
            out->solution.x = 4346000.0;
            out->used = static_cast<int32_t>(set.count);
            out->hdop[0] = out->hdop[1] = 1.5;
            return holdsAlias ? kNvNcFixRejected : without;
        };
        RunJob();
        EXPECT_EQ(hp->fakes.Count("NvNcFixComputePosition"), k.calls);
        EXPECT_EQ((c.engineState.load() & kNvStateNoPositionYet) == 0, k.found);
        // The fake keeps the latest call's arguments, so these checks see the second solution: the
        // alias is gone from both the set and the mask of allowed satellites.
        if (k.calls == 2) {
            EXPECT_EQ(hp->fakes.ncFixSet.count, 4);
            EXPECT_EQ(hp->fakes.ncFixAllowed & Bit(alias), 0u);
        }
    }
}

// Stopping takes both a subframe capture, kind 1 or 2, and the running stream flag. In each other
// case the read size and the flag stay untouched.
TEST_F(FixJobTest, SuccessEndsOnlyARunningSubframeStream) {
    struct Case {
        const char* name;
        uint32_t kind;
        bool streaming;
        bool stops;
    } cases[] = {
        {"tracking snapshot", 0, true, false},
        {"short subframe capture", 1, true, true},
        {"long subframe capture", 2, true, true},
        {"no stream running", 2, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        SNvEngineContext& c = *hp->context;
        c.snapshotKind = k.kind;
        // The bit is added rather than assigned, because the pending and saved bits must stay set
        // for the job to run at all.
        if (k.streaming) c.engineState.fetch_or(kNvStateSubframeStream);
        Answer(ENvOk, 5, 1.5);
        RunJob();
        EXPECT_EQ(hp->fakes.Count("NvAgpsHwSetReadSize:0"), k.stops ? 1 : 0);
        EXPECT_EQ(c.flow->autonomousFix.captureStop.load(), k.stops ? 1u : 0u);
        EXPECT_EQ((c.engineState.load() & kNvStateSubframeStream) != 0, k.streaming && !k.stops);
        // The job writes week 2190 over the shared set's 1000 once the fix succeeds; a job refused
        // by its preconditions leaves 1000 there.
        EXPECT_EQ(c.flow->firstFixSet.week, kWeek) << "the set goes back with the decoded week";
    }
}

TEST_F(FixJobTest, SendStateTakesAFreeRecordOrSkips) {
    SNvEngineContext& c = *hp->context;
    Answer(ENvOk, 5, 1.5);
    // An earlier error neither prevents the submission nor gets lost: the job is queued and -7 is
    // returned unchanged.
    EXPECT_EQ(SendInitialPositionJob(0, &c, -7, 0), -7) << "the previous result passes";
    EXPECT_EQ(c.flow->autonomousFix.jobs[0].header.state.load(), ENvJobQueued);
    EXPECT_EQ(c.flow->autonomousFix.jobs[0].header.type, kNvInitialPositionJobType);
    hp->DrainJobe();
    EXPECT_EQ(hp->fakes.Count("NvNcFixComputePosition"), 1);

    // With no record free the state has to skip quietly and return ENvOk, not an error that would
    // disturb the flow.
    for (SNvInitialPositionJob& j : c.flow->autonomousFix.jobs) j.header.state = ENvJobRunning;
    EXPECT_EQ(SendInitialPositionJob(0, &c, ENvOk, 0), ENvOk);
    hp->DrainJobe();
    EXPECT_EQ(hp->fakes.Count("NvNcFixComputePosition"), 1)
        << "four busy records: nothing submitted";
    // The records are freed again so that the next check meets the abort and not a shortage of
    // records.
    for (SNvInitialPositionJob& j : c.flow->autonomousFix.jobs) j.header.state = ENvJobFree;

    c.abortWord = ENvAbortFlow;
    // An abort replaces the previous result, and the record must stay free instead of being
    // claimed for a job that is not sent.
    EXPECT_EQ(SendInitialPositionJob(0, &c, ENvOk, 0), ENvAborted);
    EXPECT_EQ(c.flow->autonomousFix.jobs[0].header.state.load(), ENvJobFree);
}

}  // namespace

}  // namespace autonomousfixjob_test
}  // namespace
