// The guards that choose the sub-flow of an aiding-while-tracking cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AidingWhileTracking.h"
#include "NvFlowHarness.h"

namespace {
namespace aidingwhiletrackingchoice_test {

namespace {

// Each test gets a new fixture, and with it a new harness and context, so plans, masks and flags
// set in one test do not reach the next. Within a test they persist until overwritten, and several
// tests below build on that.
class AwtChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The period counts tenths of a second: 10 makes a slot with a delay of 500 ms due and one
        // of 1001 ms not due.
        C().working.trackingPeriod = 10;  // due within 1000 ms
        C().navigationRunning = 1;
    }
    SNvEngineContext& C() { return *h.context; }
    SNvAwtArea& Awt() { return h.context->flow->awt; }
    SNvFlowInputs& Needs() { return h.context->flowInputs; }

    // Fills one slot and leaves the others alone, so a slot planned earlier in a test stays in
    // play until it is overwritten or its kind is no longer planned.
    void Plan(uint32_t slot, uint32_t kind, uint32_t seconds, uint32_t nanoseconds,
              uint32_t delayMs) {
        SNvFlowSnapSlot& s = C().flow->multiSnapSlots[slot];
        s.kind = kind;
        s.record.seconds = seconds;
        s.record.nanoseconds = nanoseconds;
        s.delayMs = delayMs;
    }

    // Which sub-flow the guards pick, in their order; "track" when none does.
    std::string Choice() {
        // A guard accepts by returning 0, and accepting also writes to the context, such as the
        // snapshot kind. The early return keeps the later guards from running and overwriting what
        // the accepted one stored.
        if (NvFmAwtGuardEphSf(0, &C(), 0, ENvOk) == 0) return "eph";
        if (NvFmAwtGuardAlmanacSf(0, &C(), 0, ENvOk) == 0) return "almanac";
        if (NvFmAwtGuardTlm(0, &C(), 0, ENvOk) == 0) return "tlm";
        if (NvFmAwtGuardNcfix(0, &C(), 0, ENvOk) == 0) return "ncfix";
        return "track";
    }

    NvFlowHarness h;
};

// The subframe follows from the slot's second less 0.12 s, in steps of 6 s. Second 12 reads from
// 11.88, which is still index 1 (subframe 2), while 13 reads from 12.88 and gives index 2
// (subframe 3).
TEST_F(AwtChoiceTest, SubframeSlotsPickTheDownloadOfTheirSubframe) {
    struct Case {
        const char* name;
        uint32_t seconds;  // of the kind-10 slot (0.12 s later than the data it reads)
        uint32_t delayMs;
        uint32_t candidates[5];
        const char* choice;
        // Zero-based, as is the candidates index. In the "track" cases, 0 is the value set before
        // the call, so it shows that a refused slot leaves the selection untouched.
        uint8_t selected;
    };
    const Case cases[] = {
        {"subframe 2 wanted", 7, 500, {0, 1u << 3, 0, 0, 0}, "eph", 1},
        {"0.12 s before a boundary reads the subframe before",
         12,
         500,
         {0, 1u << 3, 0, 0, 0},
         "eph",
         1},
        {"subframe 3 not wanted", 13, 500, {0, 1u << 3, 0, 0, 0}, "track", 0},
        {"not due", 7, 1001, {0, 1u << 3, 0, 0, 0}, "track", 0},
        {"subframe 4 with only ephemeris wanted", 19, 500, {1, 1, 1, 0, 0}, "track", 0},
        {"subframe 4 with its page wanted", 19, 500, {1, 1, 1, 1, 0}, "almanac", 3},
        {"subframe 5 with its page wanted", 25, 500, {0, 0, 0, 0, 1}, "almanac", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plan(0, ENvSnapSubframe, c.seconds, 0, c.delayMs);
        // All five masks are written for each case, because candidates left from the case before
        // could make another subframe look wanted.
        for (int k = 0; k < 5; ++k) Needs().sfNeed[k].candidates = c.candidates[k];
        Awt().selectedSubframe = 0;
        // Cleared so that the kind checked below must come from this case's guard and not from an
        // earlier one.
        C().snapshotKind = 0;
        EXPECT_EQ(Choice(), c.choice);
        EXPECT_EQ(Awt().selectedSubframe, c.selected);
        if (std::string(c.choice) != "track") {
            EXPECT_EQ(C().snapshotKind, ENvSnapSubframe);
        }
    }
}

TEST_F(AwtChoiceTest, TlmAndNcfixSlotsWhenTheirKindIsPlanned) {
    // No subframe slot: a due TLM slot with its kind planned is taken.
    Plan(0, ENvSnapTlmDownload, 101, 20000000, 300);
    // The mask has one bit per snapshot kind. A slot needs its bit as well as being due: clearing
    // the mask below turns the same slot down.
    Awt().plannedKinds = 1u << ENvSnapTlmDownload;
    EXPECT_EQ(Choice(), "tlm");
    EXPECT_EQ(C().snapshotKind, ENvSnapTlmDownload);
    Awt().plannedKinds = 0;
    EXPECT_EQ(Choice(), "track") << "not planned";

    // An NC fix that would start on a subframe boundary is refused.
    Plan(1, ENvSnapNcFix, 102, 0, 300);
    // Slot 0 still holds the TLM download, but its bit is now off, so only the NC fix can be
    // chosen.
    Awt().plannedKinds = 1u << ENvSnapNcFix;
    // 102 is 17 times 6, a subframe boundary; 103 below is one second past it and is accepted.
    EXPECT_EQ(Choice(), "track");
    EXPECT_TRUE(h.Traced("avi"));
    EXPECT_EQ(Awt().downloadSnapTaken, 0u);
    // The boundary only matters while navigation runs: with it stopped, the same slot at 102 is
    // taken.
    C().navigationRunning = 0;
    EXPECT_EQ(Choice(), "ncfix");
    C().navigationRunning = 1;
    Plan(1, ENvSnapNcFix, 103, 0, 300);
    EXPECT_EQ(Choice(), "ncfix");
    EXPECT_EQ(C().snapshotKind, ENvSnapNcFix);
    EXPECT_EQ(Awt().ncfixChosen, 1u);
    EXPECT_EQ(Awt().downloadSnapTaken, 1u);
}

TEST_F(AwtChoiceTest, TrackingSnapshotTakesTheSlotAfterADownload) {
    EXPECT_EQ(ChooseTrackingSnapType(0, &C(), ENvOk, 0), ENvGeneralFailure) << "no tracking slot";
    EXPECT_TRUE(h.Traced("auf,11"));
    Plan(0, ENvSnapTracking, 200, 0, 100);
    EXPECT_EQ(ChooseTrackingSnapType(0, &C(), ENvOk, 0), ENvOk);
    EXPECT_EQ(C().snapshotKind, ENvSnapTracking);
    Plan(1, ENvSnapImmediate, 200, 0, 100);
    ChooseTrackingSnapType(0, &C(), ENvOk, 0);
    EXPECT_EQ(C().snapshotKind, ENvSnapTracking) << "same second";
    // The immediate slot wins only when it is strictly earlier than the tracking slot: 199 against
    // 200 wins, 200 against 200 does not.
    Plan(1, ENvSnapImmediate, 199, 0, 100);
    ChooseTrackingSnapType(0, &C(), ENvOk, 0);
    EXPECT_EQ(C().snapshotKind, ENvSnapImmediate);
}

TEST_F(AwtChoiceTest, ModeStartsAndGoesOnWhileTrackingAllowsIt) {
    SNvEngineContext& c = C();
    c.navigationRunning = 0;
    // An aborted status passed in does not stop the initialisation, which still sets up the job
    // count and switches navigation on.
    EXPECT_EQ(AidingWhileTrackingInitilize(0, &c, ENvAborted, 0), ENvOk) << "no abort check";
    EXPECT_EQ(Awt().jobCount, kNvAwtJobRecords);
    EXPECT_EQ(c.tagUpdatesReference, 1u);
    EXPECT_EQ(c.navigationRunning, 1u);
    EXPECT_TRUE(h.Traced("av3"));

    struct Case {
        const char* name;
        uint32_t ultraHigh, outage, channelsPerSat, longTermSats, navReset;
        uint32_t go;
    };
    // With two channels a satellite, the mode ends once the long-term orbits reach this number:
    // one goes on, two stop. With one channel, even five do not matter, and three channels stop it
    // with none.
    c.aidingFilterMinSats = 2;
    const Case cases[] = {
        {"tracking as usual", 0, 0, 1, 5, 0, 1},
        {"ultra-high sensitivity", 1, 0, 1, 0, 0, 0},
        {"outage watch", 0, 1, 1, 0, 0, 0},
        {"two channels a satellite, one long-term orbit", 0, 0, 2, 1, 0, 1},
        {"two channels a satellite, two long-term orbits", 0, 0, 2, 2, 0, 0},
        {"three channels a satellite", 0, 0, 3, 0, 0, 0},
        {"navigation reset asked", 0, 0, 1, 0, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.ultraHighSensitivity = k.ultraHigh;
        c.flow->tracking.outageWatch = k.outage;
        c.flow->tracking.channelsPerSat = static_cast<uint16_t>(k.channelsPerSat);
        c.navResetRequest = k.navReset;
        // Emptied for each case, since the loop below appends at the current count.
        c.snapRequest.predictedList = SNvSatPredictionList{};
        for (uint32_t i = 0; i < k.longTermSats; ++i) {
            SNvSatPrediction& e =
                c.snapRequest.predictedList.entries[c.snapRequest.predictedList.count++];
            e.prn = static_cast<uint8_t>(i + 1);
            e.source = ENvSatFromLtEphemeris;
        }
        EXPECT_EQ(NvFmAwtContinueCheck(&c), k.go);
        EXPECT_EQ(NvFmAwtLoopGuard(0, &c, 3, ENvOk), static_cast<int>(k.go));
    }
    EXPECT_TRUE(h.Traced("auX"));
    // The last case leaves a navigation reset requested. With all conditions back to normal, the
    // status alone decides between the two calls that follow.
    c.ultraHighSensitivity = 0;
    c.flow->tracking.outageWatch = 0;
    c.flow->tracking.channelsPerSat = 1;
    c.navResetRequest = 0;
    EXPECT_EQ(NvFmAwtLoopGuard(0, &c, 3, ENvOk), 1);
    EXPECT_EQ(NvFmAwtLoopGuard(0, &c, 3, ENvAborted), 0);
}

TEST_F(AwtChoiceTest, LoopEndDropsPendingPagesOnlyWhenNoAlmanacIsRequired) {
    SNvEngineContext& c = C();
    Awt().pendingPages[5].almanac.toa = 100;
    Awt().pendingCount = 1;
    Awt().currentPage = 7;
    Needs().almanacRequiredMask = 1u << 4;
    // The incoming status is handed back unchanged, and the current page is cleared whether or not
    // pending pages are kept.
    EXPECT_EQ(AidingWhileTrackingLoopTermination(0, &c, -19, 0), -19);
    EXPECT_EQ(Awt().pendingCount, 1u);
    EXPECT_EQ(Awt().currentPage, 0);
    Needs().almanacRequiredMask = 0;
    AidingWhileTrackingLoopTermination(0, &c, ENvOk, 0);
    EXPECT_EQ(Awt().pendingCount, 0u);
}

TEST_F(AwtChoiceTest, CycleEndReChecksWhatTheUpdatesChangedInItsOrder) {
    SNvEngineContext& c = C();
    // Four of these five bits are covered by the re-checks and get consumed. 0x100 is not, and
    // must survive for whoever handles it.
    c.aidingUpdatedMask = 0x1 | 0x2 | 0x4 | 0x400 | 0x100;
    Awt().plannedKinds = 0x19;
    EXPECT_EQ(AidingWhileTrackingTerminate(0, &c, 5, 0), 5);
    EXPECT_EQ(c.snapshotKind, ENvSnapSingle);
    EXPECT_EQ(Awt().plannedKinds, 0);
    EXPECT_EQ(c.aidingUpdatedMask.load(), 0x100u) << "the bits the re-checks cover are consumed";
    std::vector<std::string> order;
    // Other recorded calls are filtered out, so the comparison fixes only the order of the
    // re-checks and that the updates are applied after them.
    for (const std::string& call : h.fakes.Calls())
        if (call.rfind("NvFmCheck", 0) == 0 || call == "NvFmAidingUpdatesApply")
            order.push_back(call);
    EXPECT_EQ(order,
              (std::vector<std::string>{"NvFmCheckEphemerisRequired", "NvFmCheckTlmRequired",
                                        "NvFmCheckAlmanacRequired", "NvFmCheckIonosphereRequired",
                                        "NvFmAidingUpdatesApply"}));
    EXPECT_TRUE(h.Traced("aug,0,0"));

    // A held-up snapshot forces the time reference to the capture before it,
    // which, as in the core, aborts the flow.
    c.flow->captureFlags = 1;
    c.flow->prevCaptureTag = SNvAgpsHwTimeTag{77, 2190, 4000, 0};
    EXPECT_EQ(AidingWhileTrackingTerminate(0, &c, ENvOk, 0), ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceForce:77:4000"), 1);
    EXPECT_EQ(c.abortWord.load(), ENvAbortFlow);
    // The flag is gone but the abort word set by the forced reference remains, so the cycle end
    // still reports an abort.
    c.flow->captureFlags = 0;
    EXPECT_EQ(AidingWhileTrackingTerminate(0, &c, ENvOk, 0), ENvAborted);
}

}  // namespace

}  // namespace aidingwhiletrackingchoice_test
}  // namespace
