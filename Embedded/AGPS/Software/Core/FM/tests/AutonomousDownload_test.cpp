// The subframe-download job on JOBE: streamed subframe captures built here
// from what the LNAV encoder broadcasts for the records of brdc0010.22n, as
// 1-ms correlation values, through the real bit synchronisation, bit
// detection, word decoding and merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AutonomousDownload.h"
#include "AutonomousHowSearch.h"
#include "AutonomousSearch.h"
#include "AutonomousSubframe.h"
#include "BitDetect.h"
#include "BitSync.h"
#include "FmSubframes.h"
#include "NvAidingBits.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvHowCorrelate.h"
#include "NvMathFixed.h"
#include "NvNavWords.h"
#include "support/NvBitSyncStream.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace autonomousdownload_test {

namespace {

using namespace nvnavbits;

constexpr uint16_t kWeek = 2190;
constexpr int kLeadMs = 10;   // the first bit edge, ms into the capture
constexpr int kLeadBits = 8;  // of the subframe before
constexpr int32_t kCaptureMs = 6220;

uint32_t Bit(uint8_t prn) {
    return 1u << (prn - 1);
}

class DownloadJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NvMathFixedInit(); }

    void SetUp() override {
        SNvEngineContext& c = *h.context;
        c.spThresholds = Thresholds();
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
        const uint32_t pad = std::max({NvBitDetectGetWorkPadSize(), NvNavBitsGetWorkPadSize(),
                                       NvBitSyncGetWorkPadSize(), NvHowGetWorkSize()});
        NvJobsExecutorRegister(c.jobe, kNvDownloadSubFrameJobType, NvFmDownloadSubFrameJob, &c, pad,
                               8, 0, 0);
        NvJobsExecutorRegister(c.jobe, kNvSubframeJobType, NvFmSubFrameJob, &c, pad, 8, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        c.flow->autonomous.requiredEphemeris = 3;
    }

    // Fills shared record `slot` with the streamed capture of subframe index
    // `index` carrying `bits` from kLeadMs on; `early` of blocks 0..5 measured.
    SNvFlowJobRecord& Record(uint32_t slot, uint8_t prn, uint8_t index,
                             const std::vector<uint8_t>& bits, uint8_t early, uint32_t seed,
                             uint32_t sow) {
        SNvFlowJobRecord& r = h.context->flow->jobRecords[slot];
        std::memset(r.blocks, 0, sizeof(r.blocks));
        r.header.type = kNvDownloadSubFrameJobType;
        r.prn = prn;
        SNvDownloadJobFields& d = *NvFmJobFields<SNvDownloadJobFields>(&r);
        d = SNvDownloadJobFields{};
        d.subframeIndex = index;
        d.captureLengthMs = kCaptureMs;
        d.blockCount = static_cast<uint16_t>((kCaptureMs + 511) / 512);
        d.captureTime = {kWeek, sow - 1, 1000000000u - kLeadBits * 20000000u - kLeadMs * 1000000u};
        d.dopplerOffset = 40.0f;
        d.earlyBlocks = early;
        nvbitsync::StreamSpec s;
        s.edgeMs = kLeadMs;
        s.carrierHz = 40.0;
        s.cn0DbHz = 50.0;
        s.seed = seed;
        s.lengthMs = d.blockCount * 512;
        for (uint8_t b : bits) s.bits.push_back(b != 0 ? -1 : 1);
        const std::vector<int8_t> values = nvbitsync::MakeStream(s);
        std::memcpy(r.blocks, values.data(), std::min(values.size(), sizeof(r.blocks)));
        return r;
    }

    // The download starts over for `prn`: nothing synchronised, merged or
    // marked for the fix, every subframe of it wanted.
    void FreshDownload(uint8_t prn) {
        SNvEngineContext& c = *h.context;
        c.flow->autonomousFix.bitSyncMask = 0;
        c.flow->autonomousFix.frameSyncMask = 0;
        c.flow->fixSats = SNvFixSatTable{};
        for (auto& mask : c.flow->autonomous.collectedMasks) mask = 0;
        for (SNvDecodeSlot& slot : c.flow->decodeSlots) slot = SNvDecodeSlot{};
        for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c.flowInputs, prn, k, true);
    }

    void Run(SNvFlowJobRecord& r) {
        r.header.state = ENvJobQueued;
        ASSERT_EQ(NvJobsExecutorSubmit(h.context->jobe, &r.header), ENvOk);
        h.DrainJobe();
    }

    // A bits-job record of the hand-over-word capture made a subframe job:
    // `leadMs` of earlier data before the capture planned at `sow` less the
    // lead bits, which holds `bits` from its first edge edgeMs in.
    SNvFlowJobRecord& SubframeRecord(uint32_t slot, uint8_t prn, const std::vector<uint8_t>& bits,
                                     int32_t leadMs, float remainderMs, uint32_t sow,
                                     float edgeMs = kLeadMs) {
        SNvFlowJobRecord& r = h.context->flow->jobRecords[slot];
        std::memset(r.blocks, 0, sizeof(r.blocks));
        r.header.type = kNvSubframeJobType;
        r.prn = prn;
        SNvBitsJobFields& d = *NvFmJobFields<SNvBitsJobFields>(&r);
        d = SNvBitsJobFields{};
        d.subframeIndex = 0;
        d.blockCount = 13;
        d.captureOffsetMs = leadMs;
        d.subMsRemainder = remainderMs;
        d.captureTime = {kWeek, sow - 1,
                         1000000000u - kLeadBits * 20000000u -
                             static_cast<uint32_t>(std::lround(edgeMs * 1e6f))};
        d.dopplerOffset = 40.0f;
        d.earlyDetections = 6;
        d.firstDoppler = 1234.0f;
        nvbitsync::StreamSpec s;
        s.edgeMs = edgeMs;
        s.carrierHz = 40.0;
        s.cn0DbHz = 50.0;
        s.seed = 77;
        s.lengthMs = 13 * 1024;
        const int leadBits = leadMs / 20;
        const std::vector<uint8_t> before =
            BitsWithLead(MessageOf(File().records.at(5)), sow, 0, kLeadBits + leadBits);
        for (int i = 0; i < leadBits; ++i) s.bits.push_back(before[i] != 0 ? -1 : 1);
        for (uint8_t b : bits) s.bits.push_back(b != 0 ? -1 : 1);
        const std::vector<int8_t> values = nvbitsync::MakeStream(s);
        std::memcpy(r.blocks, values.data(), std::min(values.size(), sizeof(r.blocks)));
        return r;
    }

    // The engine's own subframe decoding and ephemeris store behind the job
    // (and its hand-over-word search when asked).
    void RealDecoding(bool realHowSearch = false) {
        table_ = NvFmFlowServices();
        table_.aiding.subframeDecode = NvFmEngineFlowServices().aiding.subframeDecode;
        table_.aiding.ephemerisStore = NvFmEngineFlowServices().aiding.ephemerisStore;
        if (realHowSearch) table_.nav.navBitsFindHow = NvFmEngineFlowServices().nav.navBitsFindHow;
        NvFmFlowServicesInstall(&table_);
    }

    std::vector<SNvFlowAidingStore> StoresOf(uint32_t kind) {
        std::vector<SNvFlowAidingStore> out;
        for (const SNvFlowAidingStore& s : h.fakes.aidingStores)
            if (s.kindMask == kind) out.push_back(s);
        return out;
    }

    // The last raw bits stored: subframe `index` of prn holding words 3 to 10
    // of the subframe's 300 bits `sent`, as the bit predictions read them.
    void ExpectLastRawBits(uint8_t prn, uint8_t index, const std::vector<uint8_t>& sent) {
        std::vector<NvFlowFakes::Stored> raw;
        for (const NvFlowFakes::Stored& stored : h.fakes.Stores())
            if (stored.kind == 512) raw.push_back(stored);
        SNvBitsSubframeUpdate u{};
        ASSERT_FALSE(raw.empty());
        ASSERT_EQ(raw.back().data.size(), sizeof(u));
        std::memcpy(&u, raw.back().data.data(), sizeof(u));
        EXPECT_EQ(u.svId, prn);
        EXPECT_EQ(u.subframe, index);
        uint8_t want[NV_BITS_SUBFRAME_SIZE] = {};
        for (int i = 0; i < 240; ++i)
            if (sent.at(60 + i) != 0) want[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_EQ(std::memcmp(u.data, want, sizeof(want)), 0) << "words 3 to 10 as sent";
    }

    NvFlowHarness h;
    SNvFmFlowServices table_{};
};

TEST_F(DownloadJobTest, SubframesOneToThreeGiveTheFilesEphemerisWithTheFullWeek) {
    RealDecoding();
    const RinexNavRecord& file = File().records.at(5);
    const lnav::Message m = MessageOf(file);
    const uint8_t prn = m.prn;
    SNvEngineContext& c = *h.context;
    SNvAutonomousFixArea& fa = c.flow->autonomousFix;
    for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c.flowInputs, prn, k, true);

    for (uint8_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(static_cast<int>(k));
        const uint32_t sow = kStartSow + 6 * k;
        const std::vector<uint8_t> bits = BitsWithLead(m, sow, 2, kLeadBits);
        Run(Record(k, prn, k, bits, 6, 40 + k, sow));
        EXPECT_NE(fa.bitSyncMask.load() & Bit(prn), 0u);
        EXPECT_NEAR(fa.bitEdgeMs[prn - 1], kLeadMs, 1.0f);
        EXPECT_EQ(fa.bitEdgeRoundedMs[prn - 1], kLeadMs);
        EXPECT_NE(c.flow->autonomous.collectedMasks[k] & Bit(prn), 0u);
        ASSERT_EQ(StoresOf(512).size(), k + 1u) << "the subframe's raw bits";
        ExpectLastRawBits(prn, k, lnav::Bits(m, sow, 1));
    }
    EXPECT_NE(fa.frameSyncMask.load() & Bit(prn), 0u);
    const auto stored = StoresOf(2);
    ASSERT_EQ(stored.size(), 1u);
    SNvPackedEphemeris e{};
    ASSERT_EQ(stored[0].data.size(), sizeof(e));
    std::memcpy(&e, stored[0].data.data(), sizeof(e));
    SNvPackedEphemeris want = Expected(m);
    EXPECT_EQ(want.week, 142) << "the broadcast 10-bit week";
    want.week = kWeek;
    ExpectSameEphemeris(e, want);
    EXPECT_EQ(e.svId, prn);
    EXPECT_EQ(fa.ephemerisCompleteMask.load(), Bit(prn));
    EXPECT_EQ(fa.weekKnown.load(), 1u);
    EXPECT_EQ(fa.decodedWeek, kWeek);
    EXPECT_EQ(c.flow->autonomous.firstPositionAttempts, 1);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_FALSE(NvFmSubframeDownloadIsMarked(&c.flowInputs, prn, k)) << k;
    for (const SNvDecodeSlot& slot : c.flow->decodeSlots)
        EXPECT_NE(slot.prn, prn) << "the slot is freed";
    // The subframe start found by the merge times the satellite for the fix
    // by the bit before it, as the hand-over word correlation does.
    const SNvFixSatEntry* mark = nullptr;
    for (const SNvFixSatEntry& e : c.flow->fixSats.entries)
        if (e.prn == prn) mark = &e;
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->howBitOffset, kLeadBits - 1);
    EXPECT_NEAR(mark->frameTimeMs, (kLeadBits - 1) * 20 + kLeadMs, 1.0f);
    EXPECT_EQ(mark->subframeSeen & 7u, 7u);
    EXPECT_EQ(mark->valid, 1u);
    EXPECT_EQ(c.flow->fixSats.count, 1);
}

// The real word search over the merged frame: the hand-over word must give
// the time the capture was taken at; a capture timed a subframe late (the
// time of week was wrong) counts a failed search.
TEST_F(DownloadJobTest, HandOverWordChecksTheTimeOfTheCapture) {
    RealDecoding(true);
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    for (int32_t lateS : {0, 6}) {
        SCOPED_TRACE(lateS);
        SNvEngineContext& c = *h.context;
        c.flow->autonomous.failedHowSearches = 0;
        FreshDownload(prn);
        SNvFlowJobRecord& r =
            Record(0, prn, 0, BitsWithLead(m, kStartSow, 2, kLeadBits), 6, 90, kStartSow);
        NvFmJobFields<SNvDownloadJobFields>(&r)->captureTime.seconds += lateS;
        Run(r);
        EXPECT_NE(c.flow->autonomousFix.frameSyncMask.load() & Bit(prn), 0u);
        EXPECT_EQ(c.flow->autonomous.failedHowSearches, lateS == 0 ? 0u : 1u);
    }
}

// The long capture starts 0.72 s after the 6-s grid, past the hand-over word
// of the subframe it was timed to (sent on the grid, received 75 ms later):
// the subframe is placed from the capture's time and its words still merge.
TEST_F(DownloadJobTest, LongCaptureBeginningInsideTheSubframeIsPlacedFromItsTime) {
    RealDecoding(true);
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    SNvEngineContext& c = *h.context;
    SNvAutonomousFixArea& fa = c.flow->autonomousFix;
    for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c.flowInputs, prn, k, true);
    constexpr int kFirstBit = 32;  // of the subframe, the capture's first whole bit
    std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 2, 0);
    bits.erase(bits.begin(), bits.begin() + kFirstBit);
    SNvFlowJobRecord& r = Record(0, prn, 0, bits, 6, 31, kStartSow);
    NvFmJobFields<SNvDownloadJobFields>(&r)->captureTime = {
        kWeek, kStartSow, (75 + 20 * kFirstBit - kLeadMs) * 1000000u};
    Run(r);
    EXPECT_NE(c.flow->autonomous.collectedMasks[0] & Bit(prn), 0u) << "subframe 1 merged";
    EXPECT_NE(fa.frameSyncMask.load() & Bit(prn), 0u);
    EXPECT_EQ(fa.frameOffset[prn - 1], -kFirstBit);
    EXPECT_EQ(c.flow->autonomous.failedHowSearches, 0u);
    // Its bits hold no reference of their own; the words the merge decoded
    // are the subframe's as sent.
    ASSERT_EQ(StoresOf(512).size(), 1u) << "the subframe's raw bits";
    ExpectLastRawBits(prn, 0, lnav::Bits(m, kStartSow, 1));
    // No subframe start near the capture's start for the snapshot fix to
    // time it by: the satellite gets no fix-table mark from it.
    for (const SNvFixSatEntry& e : c.flow->fixSats.entries) EXPECT_NE(e.prn, prn);
    EXPECT_EQ(c.flow->fixSats.count, 0);
}

// A weak satellite whose capture holds the subframe's start but whose own
// words do not show it: the start placed from the capture's time and a
// travel time guessed for every satellite still merges the words, but only
// a start found in the bits times the satellite for the snapshot fix, where
// one bit off is 6,000 km.
NvStatus DecodeWithoutFindingTheStart(SNvEngineContext* c, uint8_t prn, uint32_t index,
                                      const uint8_t* transitions, const uint8_t* confidences,
                                      uint32_t count, uint8_t* workPad, uint32_t size,
                                      uint32_t* missing, int32_t* start) {
    if (*start < 0) return ENvGeneralFailure;
    return NvFmEngineFlowServices().aiding.subframeDecode(c, prn, index, transitions, confidences,
                                                          count, workPad, size, missing, start);
}

TEST_F(DownloadJobTest, OnlyASubframeStartFoundInTheBitsTimesTheSatellite) {
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    for (const bool found : {true, false}) {
        SCOPED_TRACE(found ? "start found in the bits" : "start placed from the time");
        RealDecoding();
        if (!found) {
            table_.aiding.subframeDecode = DecodeWithoutFindingTheStart;
            NvFmFlowServicesInstall(&table_);
        }
        SNvEngineContext& c = *h.context;
        FreshDownload(prn);
        SNvFlowJobRecord& r =
            Record(0, prn, 0, BitsWithLead(m, kStartSow, 2, kLeadBits), 6, 91, kStartSow);
        // Received 75 ms after it was sent, the travel time the placing takes.
        NvFmTimeAddNanoseconds(&NvFmJobFields<SNvDownloadJobFields>(&r)->captureTime, 0, 75000000);
        Run(r);
        EXPECT_NE(c.flow->autonomous.collectedMasks[0] & Bit(prn), 0u) << "subframe 1 merged";
        const SNvFixSatEntry* mark = nullptr;
        for (const SNvFixSatEntry& e : c.flow->fixSats.entries)
            if (e.prn == prn) mark = &e;
        if (found) {
            ASSERT_NE(mark, nullptr);
            EXPECT_EQ(mark->howBitOffset, kLeadBits - 1);
        } else {
            EXPECT_EQ(mark, nullptr);
            EXPECT_EQ(c.flow->fixSats.count, 0);
        }
    }
}

// A subframe job decodes the hand-over-word capture from the planned capture
// on; its edge is counted from the planned time, which lies the remainder
// after the data's start.
TEST_F(DownloadJobTest, SubframeJobDecodesFromThePlannedCapture) {
    RealDecoding();
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    SNvEngineContext& c = *h.context;
    SNvAutonomousFixArea& fa = c.flow->autonomousFix;
    for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c.flowInputs, prn, k, true);
    Run(SubframeRecord(0, prn, BitsWithLead(m, kStartSow, 2, kLeadBits), 2000, 3.0f, kStartSow));
    EXPECT_NE(fa.bitSyncMask.load() & Bit(prn), 0u);
    EXPECT_NEAR(fa.bitEdgeMs[prn - 1], kLeadMs - 3.0f, 1.0f);
    EXPECT_NE(c.flow->autonomous.collectedMasks[0] & Bit(prn), 0u) << "subframe 1 decoded";
    EXPECT_EQ(StoresOf(512).size(), 1u);
    const SNvFixSatEntry& mark = c.flow->fixSats.entries[0];
    EXPECT_EQ(mark.prn, prn);
    EXPECT_EQ(mark.howBitOffset, kLeadBits - 1);
    EXPECT_NEAR(mark.frameTimeMs, (kLeadBits - 1) * 20 + kLeadMs - 3.0f, 1.0f);
    EXPECT_FLOAT_EQ(mark.doppler, 1234.0f);

    // A plan past the data the record holds decodes nothing.
    fa.bitSyncMask = 0;
    SNvFlowJobRecord& late =
        SubframeRecord(1, 7, BitsWithLead(m, kStartSow, 2, kLeadBits), 2000, 0.0f, kStartSow);
    NvFmJobFields<SNvBitsJobFields>(&late)->captureOffsetMs = 13 * 1024;
    Run(late);
    EXPECT_EQ(fa.bitSyncMask.load(), 0u);
}

// The bits are counted from the data's first edge, which lies the remainder
// before the planned capture. Where the satellite's edge lies so close to
// the end of a bit that the remainder carries it past 20 ms, the data's
// first edge is the bit before the satellite's own: counted from that edge
// the mark came out a bit, 6,000 km, late.
TEST_F(DownloadJobTest, TheMarkIsCountedFromTheEdgeTheBitsBeginAt) {
    RealDecoding();
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    const struct {
        float edgeMs;  // in the data
        float remainderMs;
    } cases[] = {{10.0f, 0.5f}, {0.3f, 0.6f}, {19.6f, 0.2f}, {0.9f, 0.95f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "edge " << k.edgeMs << " ms, remainder " << k.remainderMs);
        SNvEngineContext& c = *h.context;
        FreshDownload(prn);
        Run(SubframeRecord(0, prn, BitsWithLead(m, kStartSow, 2, kLeadBits), 2000, k.remainderMs,
                           kStartSow, k.edgeMs));
        const SNvFixSatEntry* mark = nullptr;
        for (const SNvFixSatEntry& e : c.flow->fixSats.entries)
            if (e.prn == prn) mark = &e;
        ASSERT_NE(mark, nullptr);
        // The bit before the subframe's first, from the planned capture.
        EXPECT_NEAR(mark->frameTimeMs, (kLeadBits - 1) * 20 + k.edgeMs - k.remainderMs, 1.0f);
    }
}

// A hand-over-word capture that began too late for subframe 2's hand-over
// word ran on to the end of subframe 3: the job decodes both subframes it
// holds. One that ended inside subframe 3 leaves it to its own pass.
TEST_F(DownloadJobTest, SubframeJobDecodesTheNextSubframeTheCaptureHolds) {
    RealDecoding();
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    struct Case {
        uint16_t blocks;
        uint32_t captureEndMs;  // 0: the bits job set none
        bool third;
    };
    for (const Case& k :
         {Case{13, 0, true}, Case{13, 12500, true}, Case{8, 0, false}, Case{13, 8200, false}}) {
        SCOPED_TRACE(::testing::Message() << k.blocks << " blocks, end " << k.captureEndMs);
        SNvEngineContext& c = *h.context;
        c.flow->autonomousFix.bitSyncMask = 0;
        for (auto& mask : c.flow->autonomous.collectedMasks) mask = 0;
        for (SNvDecodeSlot& slot : c.flow->decodeSlots) slot = SNvDecodeSlot{};
        for (uint32_t i = 0; i < 3; ++i) NvFmSubframeDownloadMark(&c.flowInputs, prn, i, true);
        c.flow->autonomous.captureEndMs = k.captureEndMs;
        const uint32_t sow = kStartSow + 6;
        SNvFlowJobRecord& r =
            SubframeRecord(0, prn, BitsWithLead(m, sow, 2, kLeadBits), 160, 0.0f, sow);
        NvFmJobFields<SNvBitsJobFields>(&r)->subframeIndex = 1;
        NvFmJobFields<SNvBitsJobFields>(&r)->blockCount = k.blocks;
        Run(r);
        EXPECT_NE(c.flow->autonomous.collectedMasks[1] & Bit(prn), 0u) << "subframe 2";
        EXPECT_EQ((c.flow->autonomous.collectedMasks[2] & Bit(prn)) != 0, k.third) << "subframe 3";
    }
}

// A hand-over-word capture that began `afterPlanMs` past the planned point
// of subframe 2 (0.72 s into it, where the signal is 75 ms late), but before
// its word 3: the plan moved on to subframe 3, and the job decodes subframe 2
// from the capture's start too.
TEST_F(DownloadJobTest, SubframeJobDecodesTheSubframeTheCaptureBeganIn) {
    RealDecoding();
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    const uint32_t sow = kStartSow + 6;  // subframe 2
    for (const int afterPlanMs : {40, 310, 460}) {
        SCOPED_TRACE(::testing::Message() << afterPlanMs << " ms after the planned point");
        SNvEngineContext& c = *h.context;
        c.flow->autonomousFix.bitSyncMask = 0;
        for (auto& mask : c.flow->autonomous.collectedMasks) mask = 0;
        for (SNvDecodeSlot& slot : c.flow->decodeSlots) slot = SNvDecodeSlot{};
        for (uint32_t i = 0; i < 3; ++i) NvFmSubframeDownloadMark(&c.flowInputs, prn, i, true);
        c.flow->autonomous.captureEndMs = 0;
        // The capture's first sample, in ms after subframe 2 reached the
        // receiver, and its first whole bit.
        const int intoMs = 720 - 75 + afterPlanMs;
        const int firstBit = (intoMs + 19) / 20;
        std::vector<uint8_t> bits = BitsWithLead(m, sow, 2, 0);
        bits.erase(bits.begin(), bits.begin() + firstBit);

        SNvFlowJobRecord& r = h.context->flow->jobRecords[0];
        std::memset(r.blocks, 0, sizeof(r.blocks));
        r.header.type = kNvSubframeJobType;
        r.prn = prn;
        SNvBitsJobFields& d = *NvFmJobFields<SNvBitsJobFields>(&r);
        d = SNvBitsJobFields{};
        d.subframeIndex = 2;
        d.blockCount = 13;
        d.captureOffsetMs = 6000 - afterPlanMs;
        d.captureTime = {kWeek, sow + 6, 720000000u};
        d.dopplerOffset = 40.0f;
        d.earlyDetections = 6;
        nvbitsync::StreamSpec s;
        s.edgeMs = firstBit * 20 - intoMs;
        s.carrierHz = 40.0;
        s.cn0DbHz = 50.0;
        s.seed = 78;
        s.lengthMs = 13 * 1024;
        for (uint8_t b : bits) s.bits.push_back(b != 0 ? -1 : 1);
        const std::vector<int8_t> values = nvbitsync::MakeStream(s);
        std::memcpy(r.blocks, values.data(), std::min(values.size(), sizeof(r.blocks)));
        const size_t storedBefore = StoresOf(512).size();
        Run(r);
        EXPECT_NE(c.flow->autonomous.collectedMasks[1] & Bit(prn), 0u) << "subframe 2";
        EXPECT_NE(c.flow->autonomous.collectedMasks[2] & Bit(prn), 0u) << "subframe 3";
        // Both give their raw bits, subframe 2 although its start lay
        // before the capture.
        EXPECT_EQ(StoresOf(512).size(), storedBefore + 2);
        ExpectLastRawBits(prn, 2, lnav::Bits(m, sow + 6, 1));
    }
}

// A hand-over word found by correlation 660 to 760 ms into the data times
// the frame: the whole bits, counted from the satellite's bit edge, before
// the one ahead of its telemetry word.
TEST(HowCorrelation, PositionsBetween660And760MsGiveTheFrameOffset) {
    const struct {
        float positionMs;
        float edgeMs;
        bool accepted;
        int32_t frame;
    } cases[] = {
        {700.0f, 0.5f, true, 4},
        {690.0f, 10.0f, true, 3},
        {660.1f, 0.1f, true, 2},
        {759.9f, 19.9f, true, 6},
        // A word a little past a bit boundary, on an edge a little before
        // it, and the other way round: the bit the edge begins.
        {720.1f, 19.94f, true, 4},
        {719.9f, 0.06f, true, 5},
        {660.0f, 0.0f, false, 0},
        {760.0f, 0.0f, false, 0},
        {300.0f, 0.0f, false, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.positionMs);
        int32_t frame = -1;
        EXPECT_EQ(NvFmHowFrameOffset(k.positionMs, k.edgeMs, &frame), k.accepted);
        if (k.accepted) {
            EXPECT_EQ(frame, k.frame);
        }
    }
}

// The real correlator over 2-ms sums of a capture that begins a few bits
// before a subframe: the telemetry word lead bits after the edge, the
// hand-over word 30 bits later.
TEST_F(DownloadJobTest, HandOverWordCorrelationTimesTheSatellitesFrame) {
    table_ = NvFmFlowServices();
    table_.sp.howCorrelateSeries = NvFmEngineFlowServices().sp.howCorrelateSeries;
    NvFmFlowServicesInstall(&table_);
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    const uint32_t sow = kStartSow + 6;  // the predicted word is this subframe's
    std::vector<uint8_t> pad(NvHowGetWorkSize());
    for (int lead : {4, 1}) {
        SCOPED_TRACE(lead);
        SNvEngineContext& c = *h.context;
        c.flow->fixSats = SNvFixSatTable{};
        c.flow->autonomousFix.bitEdgeMs[prn - 1] = kLeadMs;
        nvbitsync::StreamSpec spec;
        spec.edgeMs = kLeadMs;
        spec.cn0DbHz = 45.0;
        spec.seed = 90 + lead;
        spec.lengthMs = 3584;
        for (uint8_t b : BitsWithLead(m, sow, 1, lead)) spec.bits.push_back(b != 0 ? -1 : 1);
        const std::vector<int8_t> values = nvbitsync::MakeStream(spec);
        SNvSubframeData d{};
        d.prn = prn;
        d.values = values.data();
        d.lengthMs = spec.lengthMs;
        d.level = 45.0f;
        // The telemetry word arrives 75 ms after it is sent.
        const double startS = sow + 0.075 - (kLeadMs + 20.0 * lead) * 1e-3;
        d.captureTime = {kWeek, static_cast<uint32_t>(startS),
                         static_cast<uint32_t>((startS - std::floor(startS)) * 1e9)};
        d.earlyBlocks = 6;
        int32_t frame = -1;
        const bool found = NvFmHowCorrelation(&c, d, kLeadMs, pad.data(),
                                              static_cast<uint32_t>(pad.size()), &frame);
        EXPECT_EQ(h.fakes.Count("NvHowCorrelate"), 0) << "the engine's correlator";
        const SNvFixSatEntry& e = c.flow->fixSats.entries[0];
        if (lead == 4) {
            ASSERT_TRUE(found);
            EXPECT_EQ(frame, lead - 1) << "the bit before the telemetry word";
            EXPECT_EQ(e.prn, prn);
            EXPECT_EQ(e.howBitOffset, lead - 1);
            EXPECT_NEAR(e.frameTimeMs, (lead - 1) * 20 + kLeadMs, 0.5f);
        } else {
            EXPECT_FALSE(found) << "the word 630 ms in";
            EXPECT_EQ(e.prn, 0);
        }
    }
}

// Which jobs look for the hand-over word by correlation: the download's
// captures of subframes 1 and 5 and the subframe jobs, once the satellite
// was measured in 3 of the first blocks.
TEST_F(DownloadJobTest, HandOverWordCorrelationOfTheJobs) {
    const lnav::Message m = MessageOf(File().records.at(5));
    const struct {
        const char* name;
        bool subframeJob;
        uint8_t index;
        uint8_t early;
        int correlations;
    } cases[] = {
        {"download, subframe 1", false, 0, 6, 1}, {"download, subframe 5", false, 4, 6, 1},
        {"download, subframe 2", false, 1, 6, 0}, {"download, 2 early blocks", false, 0, 2, 0},
        {"subframe job", true, 0, 6, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        h.context->flow->fixSats = SNvFixSatTable{};
        h.context->flow->autonomousFix.bitSyncMask = 0;
        h.fakes.Reset();
        h.trace.records.clear();
        h.fakes.howSeries = [](float, float* timeMs, int8_t*) {
            *timeMs = 680.0f;  // 690 ms from the data's start: frame offset 3
            return 0;
        };
        const uint32_t sow = kStartSow + 6 * k.index;
        const std::vector<uint8_t> bits = BitsWithLead(m, sow, 1, kLeadBits);
        SNvFlowJobRecord& r = k.subframeJob ? SubframeRecord(0, m.prn, bits, 0, 0.0f, sow)
                                            : Record(0, m.prn, k.index, bits, k.early, 60, sow);
        // A capture that held this one subframe.
        if (k.subframeJob) NvFmJobFields<SNvBitsJobFields>(&r)->blockCount = 7;
        Run(r);
        EXPECT_EQ(h.fakes.Count("NvHowCorrelate"), k.correlations);
        // The frame the correlation gives (a merge that finds the frame
        // later times the satellite again).
        EXPECT_EQ(h.Traced("aSb," + std::to_string(m.prn) + ",690.0,3"), k.correlations != 0);
    }
}

TEST(SubframePlan, NextSubframeCaptureAfterTheReference) {
    struct Case {
        uint32_t seconds;
        uint32_t nanoseconds;
        int32_t boardMs;
        uint32_t plannedSeconds;
        int32_t offsetMs;
        float remainderMs;
    } cases[] = {
        {1000, 500000000, 0, 1002, 2220, 0.0f},  // 996.72 has passed
        {1000, 500000000, 3, 1002, 2217, 3.0f},  // the remainder holds the board offset
        {996, 250400000, 0, 996, 469, 0.6f},
        {996, 720000000, 0, 1002, 6000, 0.0f},  // exactly on a planned point: the next one
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.seconds * 1000 + k.nanoseconds / 1000000);
        SNvGpsTime planned{};
        int32_t offset = 0;
        float remainder = 0.0f;
        NvFmSubframePlan({2190, k.seconds, k.nanoseconds}, k.boardMs, &planned, &offset,
                         &remainder);
        EXPECT_EQ(planned.seconds, k.plannedSeconds);
        EXPECT_NEAR(planned.nanoseconds, 720000000u, 1000u);
        EXPECT_EQ(offset, k.offsetMs);
        EXPECT_NEAR(remainder, k.remainderMs, 1e-3f);
    }
}

TEST(SubframeSendJobs, FilledRecordsBecomeSubframeJobsOnceTheTimeIsSynchronised) {
    for (bool synchronised : {true, false}) {
        SCOPED_TRACE(synchronised);
        NvFlowHarness h(true, 16);
        SNvEngineContext& c = *h.context;
        SNvAutonomousRecord& a = c.flow->autonomous;
        a.frameFound = 1;
        a.timeSynchronised = synchronised ? 1 : 0;
        c.flow->timeSync.newReferenceTime = {kWeek, 1000, 500000000};
        c.snapRequest.noisePrn = 1;
        const uint8_t prns[] = {5, 1, 9};
        for (int i = 0; i < 3; ++i) {
            SNvFlowJobRecord& r = c.flow->jobRecords[i];
            r.prn = prns[i];
            r.header.type = kNvBitsJobType;
            NvFmJobFields<SNvBitsJobFields>(&r)->firstDetectionTime = {0, 2, 0};
            r.header.state = ENvJobPreparing;
        }
        c.flow->jobRecords[3].prn = 12;
        c.flow->jobRecords[3].header.state = ENvJobQueued;  // a bits job still holds it
        EXPECT_EQ(SubFrameSendJobs(0, &c, ENvOk, 0), ENvOk);
        for (int i : {0, 2}) {
            SNvFlowJobRecord& r = c.flow->jobRecords[i];
            if (!synchronised) {
                EXPECT_EQ(r.header.state.load(), ENvJobFree);
                continue;
            }
            EXPECT_EQ(r.header.state.load(), ENvJobQueued);
            EXPECT_EQ(r.header.type, kNvSubframeJobType);
            const SNvBitsJobFields& d = *NvFmJobFields<SNvBitsJobFields>(&r);
            EXPECT_EQ(d.captureOffsetMs, 2220);
            EXPECT_EQ(d.captureTime.seconds, 1002u);
            EXPECT_EQ(d.subframeIndex, 2) << "1002 s of week lies in subframe 3";
            EXPECT_EQ(d.firstDetectionTime.seconds, 1002u) << "made absolute";
            EXPECT_EQ(d.firstDetectionTime.week, kWeek);
        }
        EXPECT_EQ(c.flow->jobRecords[1].header.state.load(), ENvJobFree)
            << "the noise channel's record";
        EXPECT_EQ(c.flow->jobRecords[3].header.state.load(), ENvJobQueued) << "left to its job";
        EXPECT_EQ(c.snapRequest.snapPeriodTenths, synchronised ? 60 : 0);
    }
}

// The decoding played by the fakes: every reception completes the satellite.
TEST_F(DownloadJobTest, EnoughEphemeridesEndTheStreamAFailedBuildAsksOneMore) {
    struct Case {
        const char* name;
        uint8_t required;
        int failingPrnIndex;  // -1: none
        int stopsAfter;       // satellites; 0: never
        uint8_t requiredAfter;
    } cases[] = {
        {"required 4", 4, -1, 4, 4},
        {"required 3 still waits for a fourth", 3, -1, 4, 3},
        {"a failed fourth build makes it 5", 4, 3, 5, 5},
    };
    const lnav::Message m = MessageOf(File().records.at(5));
    const std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 2, kLeadBits);
    const uint8_t prns[] = {2, 5, 9, 14, 20};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        SNvEngineContext& c = *h.context;
        c.flow->autonomous.requiredEphemeris = k.required;
        c.flow->autonomous.firstPositionAttempts = 0;
        c.flow->autonomousFix.captureStop = 0;
        c.flow->autonomousFix.ephemerisCompleteMask = 0;
        c.snapshotKind = kNvSnapSubframeLong;
        c.engineState = kNvStateSubframeStream | kNvStateNoPositionYet;
        for (auto& mask : c.flow->autonomous.collectedMasks) mask = 0;
        h.fakes.subframeDecode = [](uint8_t, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                                    uint32_t* missing, int32_t* start) {
            *missing = 0;
            *start = kLeadBits;
            return ENvOk;
        };
        if (k.failingPrnIndex >= 0)
            h.fakes.Script("NvFmEphemerisStore:" + std::to_string(prns[k.failingPrnIndex]),
                           {ENvGeneralFailure});
        for (int i = 0; i < 5; ++i) {
            const uint8_t prn = prns[i];
            c.flow->decodeSlots[i].prn = prn;
            Run(Record(0, prn, 0, bits, 6, 60 + i, kStartSow));
            const bool stopped = k.stopsAfter != 0 && i + 1 >= k.stopsAfter;
            EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), stopped ? 1 : 0)
                << "after satellite " << i + 1;
            EXPECT_EQ((c.engineState.load() & kNvStateSubframeStream) == 0, stopped);
            EXPECT_EQ(c.flow->autonomousFix.captureStop.load(), stopped ? 1u : 0u);
        }
        EXPECT_EQ(c.flow->autonomous.requiredEphemeris, k.requiredAfter);
        EXPECT_EQ(c.flow->autonomous.firstPositionAttempts, 5);
        uint32_t complete = 0;
        for (int i = 0; i < 5; ++i)
            if (i != k.failingPrnIndex) complete |= Bit(prns[i]);
        EXPECT_EQ(c.flow->autonomousFix.ephemerisCompleteMask.load(), complete);
    }
}

TEST_F(DownloadJobTest, JobsThatStopBeforeTheMerge) {
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    const std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 2, kLeadBits);
    SNvEngineContext& c = *h.context;
    SNvAutonomousFixArea& fa = c.flow->autonomousFix;
    const std::string decode = "NvFmSubframeDecode:" + std::to_string(prn);

    // Measured in 2 of the first 6 blocks: no bit edge from this job.
    Run(Record(0, prn, 0, bits, 2, 3, kStartSow));
    EXPECT_EQ(fa.bitSyncMask.load(), 0u);
    EXPECT_TRUE(h.Traced("aD1," + std::to_string(prn) + ",0,2,3"));
    EXPECT_EQ(h.fakes.Count(decode + ":0"), 0);

    // Bit-synchronised by an earlier job, later ones need no early blocks.
    Run(Record(0, prn, 0, bits, 3, 3, kStartSow));
    EXPECT_EQ(fa.bitSyncMask.load(), Bit(prn));
    EXPECT_EQ(h.fakes.Count(decode + ":0"), 1);
    Run(Record(0, prn, 1, BitsWithLead(m, kStartSow + 6, 2, kLeadBits), 0, 4, kStartSow + 6));
    EXPECT_EQ(h.fakes.Count(decode + ":1"), 1);

    // A subframe already collected only traces.
    c.flow->autonomous.collectedMasks[2] = Bit(prn);
    Run(Record(0, prn, 2, BitsWithLead(m, kStartSow + 12, 2, kLeadBits), 6, 5, kStartSow + 12));
    EXPECT_EQ(h.fakes.Count(decode + ":2"), 0);
    EXPECT_TRUE(h.Traced("aD3," + std::to_string(prn) + ",2"));

    // Re-timing captures of subframes 4 and 5 never merge.
    for (uint8_t index : {3, 4}) {
        Run(Record(0, prn, index, bits, 6, 6, kStartSow));
        EXPECT_EQ(h.fakes.Count(decode + ":" + std::to_string(index)), 0);
    }
    EXPECT_TRUE(StoresOf(512).empty());
    EXPECT_TRUE(StoresOf(2).empty());

    // An aborted job does nothing.
    fa.bitSyncMask = 0;
    SNvFlowJobRecord& r = Record(0, prn, 0, bits, 6, 7, kStartSow);
    r.header.abortRequest = 1;
    Run(r);
    EXPECT_EQ(fa.bitSyncMask.load(), 0u);
}

// The jobs on a JOBE worker of their own end the stream while the flow's
// thread reads the stream bit and the stop flag (run under ThreadSanitizer).
TEST(DownloadJobThreads, StreamStoppedByAWorkerWhileTheFlowReads) {
    NvMathFixedInit();
    NvFlowHarness h(false);
    SNvEngineContext& c = *h.context;
    c.spThresholds = Thresholds();
    NvJobsExecutorDestroy(&c.jobe);
    NvJobsExecutorCreate(&c.jobe, 8, nullptr, nullptr);
    const uint32_t pad = std::max(
        {NvBitDetectGetWorkPadSize(), NvNavBitsGetWorkPadSize(), NvBitSyncGetWorkPadSize()});
    NvJobsExecutorRegister(c.jobe, kNvDownloadSubFrameJobType, NvFmDownloadSubFrameJob, &c, pad, 8,
                           0, 0);
    NvJobsExecutorStart(c.jobe, 0, 0, "JOBE", 3, 8);
    c.flow->autonomous.requiredEphemeris = 4;
    c.snapshotKind = kNvSnapSubframeShort;
    c.engineState = kNvStateSubframeStream | kNvStateNoPositionYet;
    h.fakes.subframeDecode = [](uint8_t, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                                uint32_t* missing, int32_t* start) {
        *missing = 0;
        *start = kLeadBits;
        return ENvOk;
    };
    const lnav::Message m = MessageOf(File().records.at(5));
    const std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 2, kLeadBits);
    nvbitsync::StreamSpec spec;
    spec.edgeMs = kLeadMs;
    spec.carrierHz = 40.0;
    spec.cn0DbHz = 50.0;
    spec.lengthMs = 13 * 512;
    for (uint8_t b : bits) spec.bits.push_back(b != 0 ? -1 : 1);
    const std::vector<int8_t> values = nvbitsync::MakeStream(spec);
    const uint8_t prns[] = {2, 5, 9, 14};
    for (int i = 0; i < 4; ++i) {
        c.flow->decodeSlots[i].prn = prns[i];
        SNvFlowJobRecord& r = c.flow->jobRecords[i];
        r.header.type = kNvDownloadSubFrameJobType;
        r.prn = prns[i];
        SNvDownloadJobFields& d = *NvFmJobFields<SNvDownloadJobFields>(&r);
        d = SNvDownloadJobFields{};
        d.captureLengthMs = kCaptureMs;
        d.blockCount = 13;
        d.captureTime = {kWeek, kStartSow - 1, 0};
        d.dopplerOffset = 40.0f;
        d.earlyBlocks = 6;
        std::memcpy(r.blocks, values.data(), std::min(values.size(), sizeof(r.blocks)));
    }
    for (int i = 0; i < 4; ++i) {
        c.flow->jobRecords[i].header.state = ENvJobQueued;
        ASSERT_EQ(NvJobsExecutorSubmit(c.jobe, &c.flow->jobRecords[i].header), ENvOk);
    }
    // The flow's side: it reads what the jobs write, as the next block's
    // states would.
    uint32_t seenStop = 0;
    for (int spin = 0; spin < 100000 && seenStop == 0; ++spin) {
        if ((c.engineState.load() & kNvStateSubframeStream) == 0)
            seenStop = c.flow->autonomousFix.captureStop.load();
        (void)c.flow->autonomousFix.ephemerisCompleteMask.load();
    }
    h.DrainJobe();
    EXPECT_EQ(c.flow->autonomousFix.captureStop.load(), 1u);
    EXPECT_EQ(h.fakes.Count("NvAgpsHwSetReadSize:0"), 1);
    EXPECT_EQ(c.flow->autonomousFix.ephemerisCompleteMask.load(),
              Bit(2) | Bit(5) | Bit(9) | Bit(14));
    EXPECT_EQ(c.flow->autonomous.firstPositionAttempts, 4);
}

}  // namespace

}  // namespace autonomousdownload_test
}  // namespace
