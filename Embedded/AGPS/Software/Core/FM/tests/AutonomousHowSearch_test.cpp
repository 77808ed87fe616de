// Time from the navigation bits: per-millisecond correlation blocks made here
// from what the LNAV encoder broadcasts for the records of the RINEX file,
// through the bits job on JOBE and the time calculation, on the real bit
// synchronisation, bit detection and word decoding.
#include "AutonomousHowSearch.h"
#include "FmSubframes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "AutonomousSearch.h"
#include "AutonomousStart.h"
#include "AutonomousSubframe.h"
#include "FlowChannels.h"
#include "NvCodePhaseSave.h"
#include "AutonomousTime.h"
#include "BitDetect.h"
#include "NvFlowHarness.h"
#include "NvMathFixed.h"
#include "support/NvBitSyncStream.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace autonomoushowsearch_test {

namespace {

using namespace nvnavbits;

constexpr uint16_t kWeek = 2190;
constexpr uint32_t kBlocks = 13;
constexpr uint32_t kCaptureMs = kBlocks * kNvHowBlockMs;
constexpr float kDopplerOffset = 30.0f;
// The engine takes every signal as 75 ms on its way; these travel times put
// the first two satellites 2 ms either side of it, so that their mean is the
// truth, and the others further off.
constexpr double kTravelS[4] = {0.073, 0.077, 0.062, 0.089};

// One broadcaster of the file per PRN.
std::vector<lnav::Message> Broadcasters() {
    std::vector<lnav::Message> out;
    std::set<int> seen;
    for (const RinexNavRecord& r : File().records) {
        if (!seen.insert(r.prn).second) continue;
        out.push_back(MessageOf(r));
        if (out.size() == 4) break;
    }
    return out;
}

// Bits of `subframes` subframes from sow on, the last `lead` bits of the
// subframe before first; sow 0 takes them from the end of the week before.
std::vector<uint8_t> BitsAround(const lnav::Message& m, uint32_t sow, uint32_t subframes,
                                int lead) {
    if (sow != 0) return BitsWithLead(m, sow, subframes, lead);
    std::vector<uint8_t> bits = lnav::Bits(m, 604794, 1);
    bits.erase(bits.begin(), bits.begin() + (300 - lead));
    const std::vector<uint8_t> rest = lnav::Bits(m, 0, subframes);
    bits.insert(bits.end(), rest.begin(), rest.end());
    return bits;
}

class TimeFromBits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NvMathFixedInit(); }

    void SetUp() override {
        c.spThresholds = Thresholds();
        // JOBE with the bits job and a pad for the detector and the bits area.
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
        NvJobsExecutorRegister(c.jobe, kNvBitsJobType, NvFmBitsDetectJob, &c,
                               NvBitDetectGetWorkPadSize() + kNvBitsAreaHead, 8, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                       static_cast<uint32_t>(pad.size())};
        SNvSnapRequest& r = c.snapRequest;
        r.snapLengthMs = kCaptureMs;
        r.blockLengthMs = kNvHowBlockMs;
        r.channelCount = 5;  // four satellites and the noise channel
        // The capture's sub-millisecond part is the truth's, which the time keeps.
        r.timeTag = {987654321, kWeek, 1000, 400000};
        c.flow->blockIndex = kBlocks - 1;
        SNvAutonomousRecord& a = c.flow->autonomous;
        a.captureBlocks = kBlocks;
        a.timeBlocks = kBlocks;
        a.lastBlockMs = 512;
        a.dataBitShift = -1;
        for (SNvTimeSyncSlot& s : c.flow->timeSync.slots)
            s = SNvTimeSyncSlot{0, 1, 0.0f, 0.0f, {}, 0, -1};
        senders = Broadcasters();
        ASSERT_EQ(senders.size(), 4u);
    }

    // The capture of satellite k starting at t0 (s of week, before sow, the
    // subframe whose hand-over word it should find), in the record's blocks.
    void Capture(uint32_t k, uint32_t sow, double t0, uint32_t blocks = kBlocks, bool signal = true,
                 int flipBit = -1, double amplitude = 0.0) {
        const double offsetMs = (static_cast<double>(sow) + kTravelS[k] - t0) * 1000.0;
        const int lead = static_cast<int>(std::floor(offsetMs / 20.0));
        nvbitsync::StreamSpec s;
        s.edgeMs = offsetMs - 20.0 * lead;
        s.carrierHz = kDopplerOffset;
        s.cn0DbHz = 45.0;
        s.amplitude = amplitude;
        s.signal = signal;
        s.seed = 11 + k;
        s.lengthMs = static_cast<int32_t>(blocks * kNvHowBlockMs);
        std::vector<uint8_t> bits = BitsAround(senders[k], sow, 3, lead);
        if (flipBit >= 0) bits[lead + flipBit] ^= 1;
        for (uint8_t b : bits) s.bits.push_back(b != 0 ? -1 : 1);
        const std::vector<int8_t> values = nvbitsync::MakeStream(s);

        SNvFlowJobRecord& r = c.flow->jobRecords[k];
        r.header.state.store(ENvJobPreparing);
        r.prn = senders[k].prn;
        std::memset(r.blocks, 0, sizeof r.blocks);
        std::memcpy(r.blocks, values.data(), values.size());
        auto* f = NvFmJobFields<SNvBitsJobFields>(&r);
        *f = SNvBitsJobFields{};
        f->blockCount = static_cast<uint16_t>(blocks);
        f->dopplerOffset = kDopplerOffset;
        SNvTimeSyncSlot& slot = c.flow->timeSync.slots[k];
        slot.prn = r.prn;
        slot.dopplerOffset = kDopplerOffset;
        slot.blockCounter = static_cast<uint16_t>(blocks);
        expectedShift[k] = static_cast<int16_t>(lead - 1);
    }

    // A bits job on satellite k's first `blocks` blocks, run on JOBE.
    void RunBitsJob(uint32_t k, uint32_t blocks, bool abort = false) {
        SNvFlowJobRecord& job = c.flow->jobRecords[kBitsJobRecord];
        job.header.type = kNvBitsJobType;
        job.header.priority = kNvBitsJobPriority;
        job.prn = c.flow->jobRecords[k].prn;
        std::memcpy(job.fields, c.flow->jobRecords[k].fields, sizeof job.fields);
        NvFmJobFields<SNvBitsJobFields>(&job)->blockCount = static_cast<uint16_t>(blocks);
        std::memset(job.blocks, 0, sizeof job.blocks);
        std::memcpy(job.blocks, c.flow->jobRecords[k].blocks, blocks * 2 * kNvHowBlockMs);
        job.header.state.store(ENvJobQueued);
        ASSERT_EQ(NvJobsExecutorSubmit(c.jobe, &job.header), ENvOk);
        if (abort) job.header.abortRequest.store(1);
        if (c.jobe->external) h.DrainJobe();
    }

    double ReferenceTime() const {
        return c.timeReference.time.seconds + c.timeReference.time.nanoseconds * 1e-9;
    }

    static constexpr uint32_t kBitsJobRecord = 5;
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    std::vector<uint8_t> pad = std::vector<uint8_t>(kNvBitsAreaHead + 64 * 1024);
    std::vector<lnav::Message> senders;
    int16_t expectedShift[4] = {};
};

constexpr uint32_t kSow = 554400;  // a subframe 1 (index 0)
// The time keeps the capture's sub-millisecond part and moves by whole
// milliseconds (truncated): at most 1 ms off, and the estimate's own error.
constexpr double kTimeTolerance = 0.0011;

TEST_F(TimeFromBits, TheFlowFindsTheTimeOfTheFirstSampleFromFourSatellites) {
    const double t0 = kSow - 2.3456;
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, t0);
    SNvAutonomousRecord& a = c.flow->autonomous;
    a.bitsReady = 1;
    ASSERT_EQ(NvFmCalculateTimeGuard(0, &c, 0, ENvOk), 1);
    EXPECT_EQ(a.bitsReady.load(), 0) << "the guard took the byte";
    EXPECT_EQ(NvFmCalculateTimeGuard(0, &c, 0, ENvOk), 0) << "once per capture";

    EXPECT_EQ(NvStateMachineRun(&CalculateTimeSM, &c, 0, 0), ENvOk);
    const SNvTimeSyncArea& ts = c.flow->timeSync;
    EXPECT_EQ(ts.resultCount, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ts.slots[k].dataBitShift, expectedShift[k])
            << k << ": within 3 bits of the reference";
        EXPECT_NEAR(ts.results[k], t0 + 0.075 - kTravelS[k], 0.001) << k;
        EXPECT_NE(a.timeSourceMask & (1u << (senders[k].prn - 1)), 0u) << k;
    }
    EXPECT_EQ(a.dataBitShift, expectedShift[0]);
    EXPECT_EQ(a.subframeIndex, 0);
    EXPECT_EQ(a.timeSynchronised.load(), 1u);
    EXPECT_EQ(c.timeReference.counterLow, 987654321u);
    EXPECT_EQ(c.timeReference.time.week, kWeek);
    EXPECT_NEAR(ReferenceTime(), t0, kTimeTolerance);
    EXPECT_EQ(a.timeCorrectionS, static_cast<int32_t>(std::floor(t0)) - 1000);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TS"), 1);
}

// The strongest satellites' 1-ms values reach 80-95; their 2-ms sums pass a
// byte's range, and a sum wrapped into the other sign breaks the bits.
TEST_F(TimeFromBits, AStrongSatelliteWhoseSumsPassAByteGivesItsWord) {
    const double t0 = kSow - 2.3456;
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, t0, kBlocks, true, -1, k == 0 ? 85.0 : 0.0);
    c.flow->autonomous.bitsReady = 1;
    ASSERT_EQ(NvFmCalculateTimeGuard(0, &c, 0, ENvOk), 1);
    EXPECT_EQ(NvStateMachineRun(&CalculateTimeSM, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.flow->timeSync.slots[0].dataBitShift, expectedShift[0]);
    EXPECT_NEAR(c.flow->timeSync.results[0], t0 + 0.075 - kTravelS[0], 0.001);
    EXPECT_NE(c.flow->autonomous.timeSourceMask & (1u << (senders[0].prn - 1)), 0u);

    // The bits job on the strong satellite alone finds the frame.
    SNvAutonomousRecord& a = c.flow->autonomous;
    a.timeComputed = 0;
    a.frameFound = 0;
    a.bitsReady = 0;
    RunBitsJob(0, 4);
    NvJobsExecutorWaitType(c.jobe, kNvBitsJobType, kNvJobTypeNone);
    EXPECT_EQ(a.frameFound.load(), 1u);
}

TEST_F(TimeFromBits, SlotsStillFillingOrWithoutAWordAreLeftOut) {
    const double t0 = kSow - 2.3456;
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, t0);
    // Satellite 1 received noise alone; satellite 3's capture is two blocks short.
    Capture(1, kSow, t0, kBlocks, false);
    c.flow->timeSync.slots[3].blockCounter = kBlocks - 2;
    SNvAutonomousRecord& a = c.flow->autonomous;
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), static_cast<uint32_t>(pad.size())), ENvOk);
    const SNvTimeSyncArea& ts = c.flow->timeSync;
    EXPECT_EQ(ts.resultCount, 2u) << "satellites 0 and 2";
    EXPECT_EQ(ts.slots[3].pending, 1u);
    EXPECT_EQ(a.timeSourceMask, (1u << (senders[0].prn - 1)) | (1u << (senders[2].prn - 1)));
    // 11 ms apart: their mean.
    EXPECT_NEAR(ReferenceTime(), t0 + 0.075 - (kTravelS[0] + kTravelS[2]) / 2, kTimeTolerance);

    // With the frame found every slot counts, the short one too.
    a.frameFound = 1;
    a.timeBlocks = kBlocks - 2;
    a.dataBitShift = -1;
    c.flow->timeSync.resultCount = 0;
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), static_cast<uint32_t>(pad.size())), ENvOk);
    EXPECT_EQ(ts.resultCount, 3u);
}

TEST_F(TimeFromBits, NoAgreeingSlotsOrAnAbortLeaveTheTimeUnsynchronised) {
    const double t0 = kSow - 2.3456;
    // 13 ms short of the 75 ms and 14 ms past them: 27 ms apart.
    Capture(2, kSow, t0);
    Capture(3, kSow, t0);
    SNvAutonomousRecord& a = c.flow->autonomous;
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), static_cast<uint32_t>(pad.size())),
              ENvGeneralError);
    EXPECT_EQ(c.flow->timeSync.resultCount, 2u);
    EXPECT_EQ(a.timeComputed.load(), 1u);
    EXPECT_EQ(a.timeSynchronised.load(), 0u);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TS"), 0);

    a.timeComputed = 0;
    c.flow->timeSync.resultCount = 0;
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), static_cast<uint32_t>(pad.size())), ENvAborted);
    EXPECT_EQ(c.flow->timeSync.resultCount, 0u);
    EXPECT_EQ(a.timeComputed.load(), 0u);
}

TEST_F(TimeFromBits, ASlotWithoutItsRecordGivesNoTime) {
    const double t0 = kSow - 2.3456;
    Capture(0, kSow, t0);
    // Slot 1's satellite has no record being filled: its bits are not the
    // previous slot's.
    SNvTimeSyncSlot& lost = c.flow->timeSync.slots[1];
    lost.prn = 31;
    lost.blockCounter = kBlocks;
    c.snapRequest.channelCount = 3;
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), static_cast<uint32_t>(pad.size())), ENvOk);
    EXPECT_EQ(c.flow->timeSync.resultCount, 1u);
    EXPECT_EQ(c.flow->autonomous.timeSourceMask, 1u << (senders[0].prn - 1));
}

TEST_F(TimeFromBits, AWorkAreaWithoutRoomForTheBitsIsRefused) {
    Capture(0, kSow, kSow - 2.3456);
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), kNvBitsAreaHead), ENvNoMemory);
    EXPECT_EQ(c.flow->autonomous.timeComputed.load(), 0u);
}

TEST_F(TimeFromBits, ACaptureAcrossTheWeeksEndTakesTheWeekBefore) {
    // The hand-over word of the week's first subframe; the capture began
    // 2.3 s before the week ended, and the old time tag already says week + 1.
    const double t0 = -2.3456;
    for (uint32_t k = 0; k < 2; ++k) Capture(k, 0, t0);
    c.snapRequest.channelCount = 3;
    c.snapRequest.timeTag = {5, kWeek + 1, 3, 0};
    EXPECT_EQ(NvFmCalculateTime(&c, pad.data(), static_cast<uint32_t>(pad.size())), ENvOk);
    EXPECT_EQ(c.flow->autonomous.subframeIndex, 0);
    EXPECT_EQ(c.timeReference.time.week, kWeek);
    EXPECT_NEAR(ReferenceTime(), 604800.0 + t0, kTimeTolerance);
    EXPECT_EQ(c.flow->autonomous.timeCorrectionS, -6);
}

TEST(NearestWeek, OnlyAClockNearTheWeeksEndChangesTheWeek) {
    struct Case {
        uint16_t week;
        int32_t correction;
        uint16_t weekAfter;
        int32_t correctionAfter;
    } cases[] = {
        {2190, 604794, 2189, -6},  // the clock said 3 s into the week; it was 3 s before its end
        {2190, -604795, 2191, 5},  // and the other way
        {2190, 553397, 2190, 553397},  // a clock far off says nothing of the week
        {2190, -20, 2190, -20},       {0, 604794, 0, 604794},  // no week before the first
    };
    for (const Case& k : cases) {
        int32_t correction = k.correction;
        EXPECT_EQ(NvFmNearestWeek(k.week, &correction), k.weekAfter) << k.correction;
        EXPECT_EQ(correction, k.correctionAfter) << k.correction;
    }
}

TEST(HowCaptureEnd, TheCaptureEndsWithTheSubframeItNeeds) {
    struct Case {
        uint8_t subframeIndex;
        int16_t shift;
        uint32_t end;
        uint16_t lastBlockMs;
        uint16_t blocks;
    } cases[] = {
        // 8220 ms lies 28 ms into its block: moved to 128 ms, a short last block.
        {1, 100, 8320, 128, 9},
        // 4072 ms lies 1000 ms into its block: unchanged.
        {4, 50, 4072, 512, 4},
        // 6300 lies 156 ms into its block: a short last block, not moved.
        {0, 4, 6300, 128, 7},
        {2, 200, 10220, 512, 10},
    };
    for (const Case& k : cases) {
        uint16_t last = 512;
        const uint32_t end = NvFmHowCaptureEnd(k.subframeIndex, k.shift, &last);
        EXPECT_EQ(end, k.end) << int(k.subframeIndex) << "," << k.shift;
        EXPECT_EQ(last, k.lastBlockMs) << int(k.subframeIndex) << "," << k.shift;
        EXPECT_EQ(end / kNvHowBlockMs + 1, k.blocks) << int(k.subframeIndex) << "," << k.shift;
    }
}

TEST_F(TimeFromBits, TheFirstDecodedWordShortensTheCaptureAndSetsTheTime) {
    const double t0 = kSow - 2.3456;
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, t0, 6);
    c.flow->blockIndex = 5;
    h.fakes.readTimeoutMs = 40;
    RunBitsJob(0, 6);
    SNvAutonomousRecord& a = c.flow->autonomous;
    const int16_t d = expectedShift[0];
    EXPECT_EQ(a.frameFound.load(), 1u);
    EXPECT_EQ(a.dataBitShift, d);
    EXPECT_EQ(a.subframeIndex, 0);
    EXPECT_EQ(a.timeBlocks.load(), 6);
    EXPECT_EQ(a.bitsJobRan, 1);
    char text[48];
    std::snprintf(text, sizeof text, "NvFmSendStatus:FN, 00 [DBS, %03d]", d);
    EXPECT_EQ(h.fakes.Count(text), 1);
    uint16_t last = 512;
    const uint32_t end = NvFmHowCaptureEnd(0, d, &last);
    EXPECT_EQ(a.captureBlocks.load(), end / kNvHowBlockMs + 1);
    EXPECT_EQ(a.lastBlockMs.load(), last);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:" + std::to_string(end)), 1);
    EXPECT_EQ(c.flow->hwRecoveryRequest, 40u);
    // A subframe 1 to 3: the job computed the time itself on its own pad.
    EXPECT_EQ(a.bitsReady.load(), 0);
    EXPECT_EQ(a.timeSynchronised.load(), 1u);
    EXPECT_NEAR(ReferenceTime(), t0, kTimeTolerance);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TS"), 1);

    // The frame is found: a later job does nothing, even with more blocks.
    h.fakes.Reset();
    RunBitsJob(1, 6);
    EXPECT_EQ(h.fakes.Calls().size(), 0u);

    // The flow's reads: the blocks before the end are read whole; the last
    // one only up to the end, so that the flow need not wait out the rest of
    // its 1,024 ms before planning the next subframe's capture.
    for (uint16_t block = 0; block <= end / kNvHowBlockMs; ++block) {
        SCOPED_TRACE(block);
        c.flow->blockIndex = block;
        EXPECT_EQ(FmWaitBlockCompletion(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(c.snapRequest.snapLengthMs, block < end / kNvHowBlockMs ? kCaptureMs : end);
    }
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:1324:" + std::to_string(end / kNvHowBlockMs)), 1);
}

TEST_F(TimeFromBits, AWordOfSubframesFourAndFiveLeavesTheTimeToTheFlow) {
    const uint32_t sow = kSow + 18;  // subframe 4
    const double t0 = sow - 1.1;
    Capture(0, sow, t0, 5);
    RunBitsJob(0, 5);
    SNvAutonomousRecord& a = c.flow->autonomous;
    EXPECT_EQ(a.frameFound.load(), 1u);
    EXPECT_EQ(a.subframeIndex, 3);
    EXPECT_EQ(a.bitsReady.load(), 1) << "the flow's guard starts the calculation";
    EXPECT_EQ(a.timeComputed.load(), 0u);
    uint16_t last = 512;
    EXPECT_EQ(a.captureBlocks.load(),
              NvFmHowCaptureEnd(3, expectedShift[0], &last) / kNvHowBlockMs + 1);
}

// A telemetry word within 4 bits of the capture's start is not every
// satellite's first whole subframe: the next subframe's word times the
// capture once the blocks hold it, and the capture runs on with its data.
TEST_F(TimeFromBits, ATelemetryWordAtTheCapturesStartGivesWayToTheNextSubframe) {
    struct Case {
        int lead;  // bits before the telemetry word
        uint32_t blocks;
        bool found;
        int16_t shift;  // from the lead
        uint8_t subframeIndex;
    } cases[] = {
        {4, 3, false, 0, 0},   // the next word is not in yet
        {4, 8, true, 300, 2},  // the next subframe's
        {5, 3, true, 0, 1},    // far enough in: its own
        {1, 8, true, 300, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "lead " << k.lead << ", " << k.blocks << " blocks");
        SetUp();
        h.fakes.Reset();
        c.flow->hwRecoveryRequest = 0;
        SNvAutonomousRecord& a = c.flow->autonomous;
        a.frameFound = 0;
        a.timeSynchronised = 0;
        a.timeComputed = 0;
        a.dataBitShift = -1;
        a.clearRecordsMark = 0;
        c.flow->timeSync.resultCount = 0;
        // The edge 7 ms into the capture.
        const double t0 = kSow + kTravelS[0] - (7.0 + 20.0 * k.lead) / 1000.0;
        Capture(0, kSow + 6, t0 + 6, k.blocks);
        RunBitsJob(0, k.blocks);
        EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 0) << "the capture runs on";
        EXPECT_EQ(c.flow->captureFlags & 1u, 0u);
        EXPECT_EQ(a.clearRecordsMark.load(), 0u);
        EXPECT_EQ(a.frameFound.load(), k.found ? 1u : 0u);
        if (!k.found) continue;
        const int16_t shift = static_cast<int16_t>(k.lead - 1 + k.shift);
        EXPECT_EQ(a.dataBitShift, shift);
        EXPECT_EQ(a.subframeIndex, k.subframeIndex);
        uint16_t last = 512;
        const uint32_t end = NvFmHowCaptureEnd(k.subframeIndex, shift, &last);
        EXPECT_LE(end, kNvHowCaptureBlocks * kNvHowBlockMs);
        EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:" + std::to_string(end)), 1);
        EXPECT_EQ(a.timeSynchronised.load(), 1u);
        EXPECT_NEAR(ReferenceTime(), t0 + 6 + 0.075 - kTravelS[0], kTimeTolerance);
        c.flow->captureFlags = 0;
    }
}

TEST_F(TimeFromBits, TheTimeCheckClearsTheMarkedRecordsAJobDoesNotHold) {
    SNvAutonomousRecord& a = c.flow->autonomous;
    Capture(0, kSow, kSow - 2.3456, 2);
    SNvFlowJobRecord& held = c.flow->jobRecords[kBitsJobRecord];
    held.prn = 9;
    held.header.state.store(ENvJobQueued);
    a.clearRecordsMark = 1;
    a.timeSynchronised = 1;
    EXPECT_EQ(CheckIfTimeSynchronize(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(a.clearRecordsMark.load(), 0u);
    EXPECT_EQ(c.flow->jobRecords[0].prn, 0);
    EXPECT_EQ(c.flow->jobRecords[0].header.state.load(), ENvJobFree);
    EXPECT_EQ(NvFmJobFields<SNvBitsJobFields>(&c.flow->jobRecords[0])->blockCount, 0);
    EXPECT_EQ(held.prn, 9) << "a queued job keeps its record";
    held.header.state.store(ENvJobFree);

    a.timeSynchronised = 0;
    EXPECT_EQ(CheckIfTimeSynchronize(0, &c, ENvOk, 0), ENvGeneralFailure);
}

TEST_F(TimeFromBits, AJobWithoutAWordWaitsForMoreBlocksThenTriesTheTime) {
    const double t0 = kSow - 2.3456;
    // Satellite 0's hand-over word arrives with a wrong bit: its parity fails.
    Capture(0, kSow, t0, kBlocks, true, 40);
    for (uint32_t k = 1; k < 4; ++k) Capture(k, kSow, t0);
    SNvAutonomousRecord& a = c.flow->autonomous;
    RunBitsJob(0, 7);
    EXPECT_EQ(a.frameFound.load(), 0u);
    EXPECT_EQ(a.bitsReady.load(), 1);
    EXPECT_EQ(a.timeComputed.load(), 0u);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 0);

    // With 8 blocks it runs the time calculation over 8 blocks of every
    // satellite: the other three find the time.
    RunBitsJob(0, 8);
    EXPECT_EQ(a.timeBlocks.load(), 8);
    EXPECT_EQ(a.timeSynchronised.load(), 1u);
    EXPECT_EQ(a.frameFound.load(), 1u);
    EXPECT_NEAR(ReferenceTime(), t0 + 0.075 - (kTravelS[1] + kTravelS[2]) / 2, kTimeTolerance);
    EXPECT_EQ(a.dataBitShift, expectedShift[1]);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 0);
}

TEST_F(TimeFromBits, AFailedTimeCalculationInAJobStopsTheCapture) {
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, kSow - 2.3456, kBlocks, false);
    SNvAutonomousRecord& a = c.flow->autonomous;
    RunBitsJob(0, 8);
    EXPECT_EQ(a.timeComputed.load(), 1u);
    EXPECT_EQ(a.timeSynchronised.load(), 0u);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TS"), 0);
    // A restart already pending: the capture is not stopped a second time.
    h.fakes.Reset();
    a.timeComputed = 0;
    a.frameFound = 0;
    c.flow->hwRecoveryRequest = 40;
    RunBitsJob(0, 8);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 0);
}

TEST_F(TimeFromBits, AnAbortRequestDoesNotStopTheJob) {
    const double t0 = kSow - 2.3456;
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, t0, 6);
    RunBitsJob(0, 6, true);
    EXPECT_EQ(c.flow->autonomous.frameFound.load(), 1u);
    EXPECT_EQ(c.flow->autonomous.dataBitShift, expectedShift[0]);
}

TEST_F(TimeFromBits, TheFlowAndABitsJobComputeTheTimeOnce) {
    // A JOBE worker runs the bits job while the flow's guard tries to take
    // the calculation and the flow waits for the bits jobs.
    const double t0 = kSow - 2.3456;
    for (uint32_t k = 0; k < 4; ++k) Capture(k, kSow, t0, 6);
    NvJobsExecutorDestroy(&c.jobe);
    NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
    NvJobsExecutorRegister(c.jobe, kNvBitsJobType, NvFmBitsDetectJob, &c,
                           NvBitDetectGetWorkPadSize() + kNvBitsAreaHead, 8, 0, 0);
    NvJobsExecutorStart(c.jobe, 0, 0, "JOBE", 3, 8);
    c.flow->blockIndex = 5;
    c.flow->autonomous.timeBlocks = 6;
    SNvAutonomousRecord& a = c.flow->autonomous;
    RunBitsJob(0, 6);  // queued on the worker: not waited for here
    int flowRuns = 0;
    while (a.timeComputed.load() == 0 && c.jobe->queuedCount.load() != 0) {
        if (NvFmCalculateTimeGuard(0, &c, 0, ENvOk) == 1) {
            ++flowRuns;
            NvStateMachineRun(&CalculateTimeSM, &c, 0, 0);
        }
        (void)a.captureBlocks.load();
    }
    EXPECT_EQ(CheckIfTimeSynchronize(0, &c, ENvOk, 0), ENvOk);
    EXPECT_LE(flowRuns, 1);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TS"), 1) << "one calculation";
    EXPECT_NEAR(ReferenceTime(), t0, kTimeTolerance);
}

TEST_F(TimeFromBits, ABitsJobWithATooSmallPadDecodesNothing) {
    Capture(0, kSow, kSow - 2.3456, 6);
    NvJobsExecutorDestroy(&c.jobe);
    NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
    NvJobsExecutorRegister(c.jobe, kNvBitsJobType, NvFmBitsDetectJob, &c,
                           NvBitDetectGetWorkPadSize(), 8, 0, 0);
    NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
    RunBitsJob(0, 6);
    EXPECT_EQ(c.flow->autonomous.frameFound.load(), 0u);
    EXPECT_EQ(c.flow->autonomous.bitsReady.load(), 1);
}

// ---- The capture ---------------------------------------------------------------

SNvSvMeasurement Measured(uint8_t prn, float doppler, uint16_t source = 0) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.codePhase = 100.0f + prn;
    m.doppler = doppler;
    m.level = 40.0f;
    m.source = source;
    return m;
}

class HowCapture : public ::testing::Test {
protected:
    HowCapture() {
        h.fakes.gpsTime = {kWeek, 300000, 0};
        c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                       static_cast<uint32_t>(pad.size())};
        h.fakes.samples = samples.data();
        h.fakes.realCodePhaseSave = true;
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
        NvJobsExecutorRegister(c.jobe, kNvBitsJobType, NvFmBitsDetectJob, &c,
                               NvBitDetectGetWorkPadSize() + kNvBitsAreaHead, 8, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        c.snapRequest.timeTag = {77, kWeek, 300001, 0};
        // No measurement history: the first-fix detection stays out of the blocks.
        c.working.maxMeasuresHistory = 0;
        SNvAutonomousRecord& a = c.flow->autonomous;
        a.captureBlocks = kNvHowCaptureBlocks;
        a.timeBlocks = kNvHowCaptureBlocks;
        a.dataBitShift = -1;
        for (SNvTimeSyncSlot& slot : c.flow->timeSync.slots)
            slot = SNvTimeSyncSlot{0, 1, 0.0f, 0.0f, {}, 0, -1};
    }

    // A found satellite of the given C/N0 (dB-Hz) and Doppler, measured at 300000 s.
    void Found(uint8_t prn, float level, float doppler) {
        SNvExtraSats& t = c.flow->extraSats;
        if (t.records[prn - 1].prn == 0) ++t.count;
        t.records[prn - 1] = {prn, doppler, 10.0f * prn, level, SNvGpsTime{kWeek, 300000, 0}};
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    std::vector<uint8_t> pad =
        std::vector<uint8_t>(std::max(kNvCodePhaseSaveMinWork, NvCodePhaseSaveGetWorkSize()));
    // Channel values of one block: 16 channels of 15 taps a millisecond.
    std::vector<uint8_t> samples = std::vector<uint8_t>(kNvHowBlockMs * 16 * 15 * 2);
};

// The additional search looks at the snapshot the search took; in lockstep
// it ends after the flow reaches the capture, whose list must hold what it
// finds.
TEST_F(HowCapture, TheCaptureListsWhatTheAdditionalSearchFinds) {
    static std::shared_future<void> open;
    std::promise<void> gate;
    open = gate.get_future().share();
    NvJobsExecutorDestroy(&c.jenf);
    NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr);
    NvJobsExecutorRegister(
        c.jenf, kNvAdditionSearchJobType,
        [](void*, SNvJob*, uint8_t*, uint32_t) -> NvStatus {
            open.wait();
            return ENvOk;
        },
        &c, 16, 8, 0, 0);
    NvJobsExecutorStart(c.jenf, 0, 0, "JENF", 3, 8);
    Found(7, 45.0f, -2500.0f);
    SNvJob job{};
    job.type = kNvAdditionSearchJobType;
    job.priority = 3;
    job.state.store(ENvJobQueued);
    ASSERT_EQ(NvJobsExecutorSubmit(c.jenf, &job), ENvOk);
    c.flow->autonomous.additionSent = 1;

    std::atomic<bool> done{false};
    std::thread flow([&] {
        EXPECT_EQ(FindHowPrepareSnapNew(0, &c, ENvOk, 0), ENvOk);
        done = true;
    });
    // The job finishes only once the flow has either built its list or
    // waits for the job.
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(c.jenf->lock);
            if (c.jenf->waiters > 0) break;
        }
        if (done) break;
        std::this_thread::yield();
    }
    Found(22, 40.0f, 1200.0f);  // what the search found
    gate.set_value();
    flow.join();
    NvJobsExecutorDestroy(&c.jenf);
    const SNvMeasurementSet& set = c.flow->measurements;
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.entries[0].prn, 7);
    EXPECT_EQ(set.entries[1].prn, 22);
}

TEST_F(HowCapture, TheCaptureListsTheFoundSatellitesStrongestFirst) {
    Found(3, 38.0f, 1500.0f);
    Found(7, 45.0f, -2500.0f);
    Found(12, 41.0f, 300.0f);
    Found(19, 45.5f, 0.0f);
    ASSERT_EQ(FindHowPrepareSnapNew(0, &c, ENvOk, 0), ENvOk);
    const SNvMeasurementSet& set = c.flow->measurements;
    ASSERT_EQ(set.count, 4);
    const uint8_t order[] = {19, 7, 12, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(set.entries[i].prn, order[i]) << i;
        EXPECT_TRUE(NvFmSubframeDownloadIsMarked(&c.flowInputs, order[i], 2)) << i;
    }
    EXPECT_EQ(c.snapRequest.predictedList.count, 4);
    EXPECT_EQ(c.snapRequest.snapLengthMs, 13312u);
    EXPECT_EQ(c.snapRequest.blockLengthMs, 1024u);
    EXPECT_EQ(c.snapRequest.processLengthMs, 512);

    ASSERT_EQ(NvFmFindHowSnapPrepare(&c), ENvOk);
    const SNvSnapRequest& r = c.snapRequest;
    // Four satellites (even): two noise channels on the lowest free PRN.
    ASSERT_EQ(r.channelCount, 6);
    EXPECT_EQ(r.slotCount, 6);
    EXPECT_EQ(r.noisePrn, 1);
    for (int i = 0; i < 4; ++i) {
        const SNvCaptureChannel& ch = r.channels[i];
        EXPECT_EQ(ch.prn, order[i]) << i;
        EXPECT_EQ(ch.bitPhaseMs, 0) << i;
        EXPECT_EQ(ch.halfChipDriftMs, NvFmChannelStepInterval(ch.doppler, 13312)) << i;
        EXPECT_EQ(ch.depthClass, NvFmIntegrationClass(true, set.entries[i].level, 1)) << i;
        EXPECT_EQ(ch.ncoWord, NvFmCarrierWord(ch.doppler)) << i;
    }
    // The satellite of 0 Hz carries no step; the code moved by 1 s of Doppler.
    EXPECT_EQ(r.channels[0].halfChipDriftMs, kNvNoStepInterval);
    EXPECT_DOUBLE_EQ(r.channels[1].codePhase, NvFmChannelCodePhase(70.0f, -2500.0f, 1.0f));
    EXPECT_EQ(r.channels[4].prn, 1);
    EXPECT_EQ(r.channels[5].prn, 1);

    // An odd number: one noise channel.
    Found(1, 30.0f, 10.0f);
    FindHowPrepareSnapNew(0, &c, ENvOk, 0);
    NvFmFindHowSnapPrepare(&c);
    EXPECT_EQ(r.channelCount, 6);
    EXPECT_EQ(r.noisePrn, 2);
    EXPECT_EQ(c.flow->autonomous.noiseChannels, 1);
}

TEST_F(HowCapture, BlocksFillTheRecordsAndTheSlotsAndSendABitsJob) {
    Found(3, 38.0f, 1500.0f);
    Found(7, 45.0f, -2500.0f);
    Found(12, 41.0f, 300.0f);
    Found(19, 39.0f, 800.0f);
    Found(25, 35.0f, -900.0f);
    // Channels: 7, 12, 19, 3, 25 and a noise channel. Block 0: 12 rejected,
    // 25 not seen; block 1: 12 and 25 seen.
    h.fakes.detections = {
        {Measured(7, -2497.0f), Measured(12, 300.0f, 2), Measured(19, 801.0f, 3),
         Measured(3, 1490.0f)},
        {Measured(7, -2497.0f), Measured(12, 305.0f), Measured(25, -900.0f)},
    };
    h.fakes.Script("NvFmSnapReadBlock", {ENvOk, ENvOk, ENvTimeout});
    EXPECT_EQ(NvStateMachineRun(&FindHowSM, &c, 0, 0), ENvTimeout);

    const SNvFlowState& f = *c.flow;
    const uint8_t channels[] = {7, 12, 19, 3, 25};
    for (int i = 0; i < 5; ++i) {
        const SNvFlowJobRecord& r = f.jobRecords[i];
        EXPECT_EQ(r.prn, channels[i]) << i;
        EXPECT_EQ(r.header.state.load(), ENvJobPreparing) << i;
        EXPECT_EQ(NvFmJobFields<SNvBitsJobFields>(&r)->blockCount, 2) << i;
    }
    const SNvBitsJobFields* seven = NvFmJobFields<SNvBitsJobFields>(&f.jobRecords[0]);
    EXPECT_FLOAT_EQ(seven->dopplerOffset, 3.0f) << "measured less the channel's";
    EXPECT_EQ(seven->firstDetected, 1);
    EXPECT_EQ(seven->earlyDetections, 2);
    EXPECT_EQ(seven->captureTime.seconds, 300001u);
    const SNvBitsJobFields* twelve = NvFmJobFields<SNvBitsJobFields>(&f.jobRecords[1]);
    EXPECT_FLOAT_EQ(twelve->dopplerOffset, 0.0f) << "rejected in block 0: the table's Doppler";
    EXPECT_EQ(twelve->firstDetectionTime.seconds, 1u) << "first seen 1024 ms in";
    EXPECT_EQ(twelve->firstDetectionTime.nanoseconds, 24000000u);
    EXPECT_FLOAT_EQ(twelve->firstDoppler, 305.0f);
    const SNvBitsJobFields* three = NvFmJobFields<SNvBitsJobFields>(&f.jobRecords[3]);
    EXPECT_FLOAT_EQ(three->dopplerOffset, -10.0f);
    EXPECT_EQ(three->earlyDetections, 1);

    // The satellites seen in block 0 took the slots in channel order; 12,
    // first seen in block 1, the one left; 25 found none free.
    const uint8_t slots[] = {7, 19, 3, 12};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.timeSync.slots[k].prn, slots[k]) << k;
    EXPECT_EQ(f.timeSync.slots[0].blockCounter, 2);
    EXPECT_EQ(f.timeSync.slots[3].blockCounter, 1);
    EXPECT_FLOAT_EQ(f.timeSync.slots[0].dopplerOffset, 3.0f);

    // After block 1 the strongest satellite's two blocks went to a bits job.
    const SNvFlowJobRecord& job = f.jobRecords[5];
    EXPECT_EQ(job.prn, 7);
    EXPECT_EQ(job.header.type, kNvBitsJobType);
    EXPECT_EQ(job.header.state.load(), ENvJobQueued);
    EXPECT_EQ(NvFmJobFields<SNvBitsJobFields>(&job)->blockCount, 2);
    EXPECT_FLOAT_EQ(NvFmJobFields<SNvBitsJobFields>(&job)->dopplerOffset, 3.0f);
    EXPECT_EQ(std::memcmp(job.blocks, f.jobRecords[0].blocks, 2 * 2048), 0);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:1324:2"), 1)
        << "the time-out: block length and 300 ms";
}

// A receiver turning through the capture: the subframe jobs' data lie
// seconds after block 0, and the bit synchronisation searches only +-40 Hz
// about the offset it is given. Given block 0's, the car's satellites had
// their edges put half a bit off, and every mark with them.
TEST_F(HowCapture, ASubframeJobTakesTheResidualCarrierOfTheLatestBlockThatSawItsSatellite) {
    Found(7, 45.0f, -2500.0f);
    Found(12, 41.0f, 300.0f);
    // Channels 7 and 12: 7's Doppler moves 57 Hz and is not seen in the
    // last block; 12 is seen in block 0 only (a rejected one is not seen).
    h.fakes.detections = {
        {Measured(7, -2497.0f), Measured(12, 302.0f)},
        {Measured(7, -2470.0f), Measured(12, 250.0f, 2)},
        {Measured(7, -2440.0f)},
        {Measured(30, 100.0f)},
    };
    h.fakes.Script("NvFmSnapReadBlock", {ENvOk, ENvOk, ENvOk, ENvOk, ENvTimeout});
    EXPECT_EQ(NvStateMachineRun(&FindHowSM, &c, 0, 0), ENvTimeout);
    const SNvBitsJobFields* seven = NvFmJobFields<SNvBitsJobFields>(&c.flow->jobRecords[0]);
    ASSERT_EQ(c.flow->jobRecords[0].prn, 7);
    EXPECT_FLOAT_EQ(seven->dopplerOffset, 3.0f) << "the bits jobs read from block 0 on";

    SNvAutonomousRecord& a = c.flow->autonomous;
    a.frameFound = 1;
    a.timeSynchronised = 1;
    c.flow->timeSync.newReferenceTime = {kWeek, 300001, 500000000};
    EXPECT_EQ(SubFrameSendJobs(0, &c, ENvOk, 0), ENvOk);
    const struct {
        int record;
        uint8_t prn;
        float offset;
    } jobs[] = {{0, 7, 60.0f}, {1, 12, 2.0f}};
    for (const auto& k : jobs) {
        SCOPED_TRACE(static_cast<int>(k.prn));
        const SNvFlowJobRecord& r = c.flow->jobRecords[k.record];
        ASSERT_EQ(r.prn, k.prn);
        EXPECT_EQ(r.header.type, kNvSubframeJobType);
        EXPECT_FLOAT_EQ(NvFmJobFields<SNvBitsJobFields>(&r)->dopplerOffset, k.offset);
    }
}

TEST_F(HowCapture, AFirstBlockWithoutDetectionsStopsTheCapture) {
    Found(7, 45.0f, -2500.0f);
    h.fakes.readTimeoutMs = 60;
    h.fakes.Script("NvFmSnapReadBlock", {ENvOk, ENvTimeout});
    EXPECT_EQ(NvStateMachineRun(&FindHowSM, &c, 0, 0), ENvTimeout);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 1);
    EXPECT_EQ(c.flow->captureFlags & 1u, 1u);
    EXPECT_EQ(c.flow->hwRecoveryRequest, 60u);

    // With the frame found a block without detections leaves the capture alone.
    h.fakes.Reset();
    c.flow->hwRecoveryRequest = 0;
    c.flow->autonomous.frameFound = 1;
    h.fakes.Script("NvFmSnapReadBlock", {ENvOk, ENvTimeout});
    EXPECT_EQ(NvStateMachineRun(&FindHowSM, &c, 0, 0), ENvTimeout);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 0);
}

TEST_F(HowCapture, TheBlockGuardEndsOnFrontEndFaultsAndAtTheBlockCount) {
    SNvAutonomousRecord& a = c.flow->autonomous;
    struct Case {
        uint32_t repeat;
        NvStatus previous;
        int pass;
    } cases[] = {
        {0, ENvOk, 1},        {12, ENvGeneralFailure, 1}, {13, ENvOk, 0},
        {3, ENvHwOverrun, 0}, {3, ENvHwTimerRollUp, 0},   {3, ENvHwBusErrWatchdog, 0},
        {3, ENvAborted, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(NvFmFindHowBlockGuard(0, &c, k.repeat, k.previous), k.pass)
            << k.repeat << "," << k.previous;
    }
    // A bits job shortened the capture.
    a.captureBlocks = 9;
    EXPECT_EQ(NvFmFindHowBlockGuard(0, &c, 9, ENvOk), 0);
    EXPECT_EQ(c.flow->blockIndex, 9);

    struct JobCase {
        uint16_t block;
        uint32_t frameFound;
        int pass;
    } jobs[] = {{0, 0, 0}, {1, 0, 1}, {11, 0, 1}, {12, 0, 0}, {5, 1, 0}};
    for (const JobCase& k : jobs) {
        c.flow->blockIndex = k.block;
        a.frameFound = k.frameFound;
        EXPECT_EQ(NvFmDetectHowJobGuard(0, &c, 0, ENvOk), k.pass) << k.block << "," << k.frameFound;
    }
}

TEST_F(HowCapture, AFrontEndFaultEndsTheBlocksInTheRecovery) {
    Found(7, 45.0f, -2500.0f);
    h.fakes.Script("NvFmSnapReadBlock", {ENvHwOverrun});
    NvStateMachineRun(&FindHowSM, &c, 0, 0);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:1324:0"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:1324:1"), 0);
}

TEST_F(HowCapture, ABitsJobIsSentOnlyForOneOfTheFirstFourRecords) {
    for (uint8_t prn = 1; prn <= 5; ++prn) Found(prn, 30.0f + prn, 100.0f * prn);
    // Channels 5, 4, 3, 2, 1: block 1 sees only PRN 1, the fifth record.
    h.fakes.detections = {
        {Measured(5, 500.0f), Measured(4, 400.0f), Measured(3, 300.0f), Measured(2, 200.0f),
         Measured(1, 100.0f)},
        {Measured(1, 100.0f)},
    };
    h.fakes.Script("NvFmSnapReadBlock", {ENvOk, ENvOk, ENvTimeout});
    EXPECT_EQ(NvStateMachineRun(&FindHowSM, &c, 0, 0), ENvTimeout);
    for (const SNvFlowJobRecord& r : c.flow->jobRecords)
        EXPECT_NE(r.header.state.load(), ENvJobQueued);
}

}  // namespace

}  // namespace autonomoushowsearch_test
}  // namespace
