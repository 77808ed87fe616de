// The tracking cycle's predicted navigation bits and detection passes, the
// sensitivity switch, the HDOP reset record, the look for satellites without
// ephemeris and the fix kept across ultra-high-sensitivity snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FlowChannels.h"
#include "FmSubframes.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvStcNc.h"
#include "Tracking.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace trackingsensitivity_test {

namespace {

using nvnavbits::lnav::Message;

// 210,000 s. Subframes follow each other every 6 s, so kSubframe1 + 6 * n starts subframe n + 1
// and the pattern repeats after 30 s. The offsets used below rest on this: + 8 is 2 s into
// subframe 2, + 14 is 2 s into subframe 3, and + 20 or + 21 lies in subframe 4.
constexpr uint32_t kSubframe1 = 30 * 7000;  // seconds of week at the start of a subframe 1

// Bit k (1..30) of a word whose d1 is at bit 23 (data) or bit 29 (sent).
int Bit(uint32_t word, int k, int width) {
    // Bit 1 is the most significant one: with a width of 24 it is shifted down by 23, bit 24 by 0.
    // A k outside 1..width would read a wrong bit or shift by an invalid count.
    return static_cast<int>((word >> (width - k)) & 1u);
}
// A predicted bit is +1 for a 1 and -1 for a 0. The value 0 is left free to mean that no bit is
// predicted at that index, which the checks of the unused tail rely on.
int8_t Sign(int bit) {
    return bit ? 1 : -1;
}

Message Transmitter() {
    return nvnavbits::MessageOf(nvnavbits::File().records.at(0));
}

// ---- Navigation bits of a channel
// ------------------------------------------------------------------------

TEST(TrackingBits, HowPrefixFromTheTimeMatchesTheBroadcastWord) {
    const Message m = Transmitter();
    // The ten data words of the subframe that starts at kSubframe1 + 6. Word index 1 is the HOW,
    // which the predicted bits are compared with.
    const std::array<uint32_t, 10> data = nvnavbits::lnav::SubframeData(m, kSubframe1 + 6);
    // The return value is the index of the last predicted bit, not a count: 21 stands for 22 bits
    // and -1 for none. In each case that predicts bits, firstBit + lastIndex is 22, so a later
    // start drops bits from the front of the prefix and its end stays put. At 700 ms one 20-ms bit
    // after 680 ms has gone by, hence first bit 2 and last index 20.
    const struct {
        uint32_t secondsAfter, nanoseconds;
        int firstBit;  // of the HOW
        int32_t lastIndex;
    } cases[] = {
        {6, 0, 1, 21},           // at the subframe's start: the whole prefix
        {6, 700000000, 2, 20},   // bits go on from the 20-ms bit after 680 ms
        {11, 0, 16, 6},          // the second before the next subframe: its last seven
        {11, 200000000, 0, -1},  // too late for any
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.secondsAfter) + " s " + std::to_string(k.nanoseconds) +
                     " ns");
        // With neither stored TLM words nor stored subframe bits, the prediction has just the time
        // and the anti-spoof flag to go on. The flag must come from the same message, since the
        // HOW carries it.
        const SNvTrackBitsSource source{
            kSubframe1 + k.secondsAfter, k.nanoseconds, m.antiSpoof, 0, nullptr, nullptr};
        // Left uninitialised on purpose of the check: the zeros expected beyond lastIndex can come
        // from nothing but the prediction itself, which has to clear the whole array.
        int8_t bits[kNvChannelNavBits];
        ASSERT_EQ(NvFmPredictChannelBits(1, m.prn, source, 512, bits), k.lastIndex);
        for (int32_t i = 0; i <= k.lastIndex; ++i)
            EXPECT_EQ(bits[i], Sign(Bit(data[1], k.firstBit + i, 24)))
                << "HOW bit " << k.firstBit + i;
        for (int32_t i = k.lastIndex + 1; i < kNvChannelNavBits; ++i) EXPECT_EQ(bits[i], 0) << i;
    }
}

// Mode 2 joins the stored TLM word with a HOW made from the time. Going through all five subframes
// changes the time and subframe number in the HOW, and with them its parity, so all 60 sent bits
// have to be right and not just the data bits.
TEST(TrackingBits, StoredTlmAndTimeGiveBothWordsAsSent) {
    const Message m = Transmitter();
    SNvTlmCollection tlm{};
    for (uint32_t subframe = 0; subframe < 5; ++subframe) {
        const uint32_t start = kSubframe1 + 6 * subframe;
        SCOPED_TRACE(start);
        const std::vector<uint8_t> sent = nvnavbits::lnav::Bits(m, start, 1);
        uint32_t word = 0;
        // The first bit sent ends up at bit 29 and the last at bit 0, the layout in which a TLM
        // word is stored. The entry is found at index PRN - 1.
        for (int i = 0; i < 30; ++i) word = word << 1 | sent[i];
        tlm.entries[m.prn - 1] = {m.prn, 1, word, {}};
        const SNvTrackBitsSource source{start + 1, 300000000, m.antiSpoof, 0, &tlm, nullptr};
        int8_t bits[kNvChannelNavBits];
        // Two words of 30 bits take 1,200 ms at 20 ms each, so they fit the 1,280 ms asked for,
        // and the last index is 59.
        ASSERT_EQ(NvFmPredictChannelBits(2, m.prn, source, 1280, bits), 59);
        for (int i = 0; i < 60; ++i) EXPECT_EQ(bits[i], Sign(sent[i])) << "bit " << i;
    }
    // A stored word without the preamble predicts nothing.
    tlm.entries[m.prn - 1].tlmWord ^= 1u << 29;
    // Bit 29 is the first bit of the preamble, so the XOR above is enough to spoil it. The time is
    // still good for a HOW, yet this mode must return -1 and not half of the pair.
    const SNvTrackBitsSource source{kSubframe1, 0, m.antiSpoof, 0, &tlm, nullptr};
    int8_t bits[kNvChannelNavBits];
    EXPECT_EQ(NvFmPredictChannelBits(2, m.prn, source, 1280, bits), -1);
    EXPECT_EQ(bits[0], 0);
}

TEST(TrackingBits, StoredSubframeBitsOnlyWhereTheyApply) {
    SNvBitsRecord record{};
    // The mask counts satellites from bit 0, so bit 6 is PRN 7, while the subframes array is
    // indexed by the PRN itself. Mixing up the two would store the bits for a neighbour.
    record.satMask = 1u << 6;
    std::memset(record.subframes[7], 0xA5, sizeof record.subframes[7]);
    // Mode 4 takes its bits from the stored record. The first case meets all the conditions at
    // once and each of the others breaks one: the enable mask, the satellite or the subframe.
    const struct {
        uint32_t seconds, bitsEnable;
        uint8_t prn;
        bool predicted;
    } cases[] = {
        {kSubframe1 + 8, 0x2, 7, true},    // subframe 2
        {kSubframe1 + 8, 0x0, 7, false},   // not enabled
        {kSubframe1 + 8, 0x2, 8, false},   // nothing stored for the satellite
        {kSubframe1 + 20, 0x2, 7, false},  // subframe 4
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.seconds) + " prn " + std::to_string(k.prn));
        const SNvTrackBitsSource source{k.seconds, 0, 0, k.bitsEnable, nullptr, &record};
        int8_t bits[kNvChannelNavBits];
        const int32_t last = NvFmPredictChannelBits(4, k.prn, source, 512, bits);
        if (k.predicted) {
            // 512 ms would hold 25 whole bits of 20 ms, but the prediction stops at 22.
            EXPECT_EQ(last, 21) << "22 bits at most";
            for (int32_t i = 0; i <= last; ++i) EXPECT_NE(bits[i], 0);
        } else {
            EXPECT_EQ(last, -1);
        }
    }
}

// ---- The cycle's detection passes
// -----------------------------------------------------------------------

class TrackingPassTest : public ::testing::Test {
protected:
    // Six satellites with ephemeris, twice the minimum count set here, each with a Doppler and
    // range of its own: PRN 3 gets -1100 and 2.0e7, PRN 28 gets 900 and 2.55e7. All have a level
    // and stored bits, so which pass a channel takes depends on the time, the enable mask and the
    // delta-range masks that a case sets.
    TrackingPassTest() {
        c.working.ephemerisMinCount = 3;
        c.working.snapDurationMs = 512;
        SNvSatPredictionList& v = h.fakes.visible;
        for (uint8_t prn : {3, 7, 12, 15, 21, 28}) {
            // The entry's values are computed from v.count, so the count may be raised only after
            // the entry is written.
            v.entries[v.count] =
                NvFlowEphemerisSat(prn, -1100.0f + 400.0f * v.count, 2.0e7f + 1.1e6f * v.count);
            ++v.count;
            h.fakes.trackLevels[prn] = 40.0f;
            // Stored as a download stores them: every subframe received.
            h.fakes.bitsRecord.satMask |= 1u << (prn - 1);
            for (auto& subframe : h.fakes.bitsRecord.subframes[prn])
                std::fill(std::begin(subframe), std::end(subframe), uint8_t{0x5A});
        }
        // One channel of 15 taps per satellite is the starting point. Tests that need half-ranges
        // change both values before they run a cycle.
        t.channelsPerSat = 1;
        t.tapsPerChannel = 15;
        c.snapRequest.snapLengthMs = 512;
        c.snapRequest.snapTracking = 1;
        c.snapshotKind = ENvSnapTracking;
    }
    // Prepares the snapshot at the time and runs the detection.
    void Cycle(uint32_t seconds, uint32_t nanoseconds) {
        c.snapRequest.timeTag = {1000, 2100, seconds, nanoseconds};
        // Preparation has to come first, as the detection works on the channels it plans. A failed
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(NvFmTrackSnapPrepare(&c), ENvOk);
        // Cleared between the two steps so that trackPasses holds this cycle's detection alone.
        // The call log behind Count is not cleared here and adds up over cycles.
        h.fakes.trackPasses.clear();
        ASSERT_EQ(SingleTrackSTC(0, &c, ENvOk, 0), ENvOk);
    }

    // The order matters: members are initialised as declared, c refers into h and t into c. The
    // references also need the harness to keep the same context and flow objects for the whole
    // test.
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvTrackingArea& t = c.flow->tracking;
};

// The coherent length follows from the known bits: one 20-ms bit more than are predicted. 21 bits
// give 440 ms, 11 bits give 240 ms and 22 bits give 460 ms. Channels without usable bits are
// detected non-coherently over the full 512 ms.
TEST_F(TrackingPassTest, ChannelsWithPredictedBitsGoToTheCoherentPass) {
    // Bit PRN - 1 of the delta-range masks stands for a satellite. In subframe 3 a bit in either
    // mask can keep a satellite from the coherent pass: 1 << 2 moves PRN 3 to the NC pass and
    // leaves five. In subframe 2 the full previous mask changes nothing. The NC pass lists seven
    // PRNs for six satellites; the extra channel is processed but adds no measurement.
    const struct {
        const char* what;
        uint32_t seconds, nanoseconds, bitsEnable, deltaRange, deltaRangePrev;
        uint32_t bitsMode;
        std::vector<std::pair<std::string, uint32_t>> passes;  // pass and length
        std::vector<size_t> prnsInPass;
    } cases[] = {
        {"HOW word", kSubframe1, 700000000, 0, 0, 0xFFFFFFFF, 1, {{"COH", 440}}, {6}},
        {"HOW word, its last eleven bits",
         kSubframe1,
         899000000,
         0,
         0,
         0xFFFFFFFF,
         1,
         {{"COH", 240}},
         {6}},
        {"subframe 4: none", kSubframe1 + 21, 0, 0x2, 0, 0, 0, {{"NC", 512}}, {7}},
        {"ephemeris bits, masks ignored",
         kSubframe1 + 8,
         0,
         0x2,
         0,
         0xFFFFFFFF,
         4,
         {{"COH", 460}},
         {6}},
        {"ephemeris bits, all masked",
         kSubframe1 + 14,
         0,
         0x2,
         0,
         0xFFFFFFFF,
         4,
         {{"NC", 512}},
         {7}},
        {"ephemeris bits, one masked",
         kSubframe1 + 14,
         0,
         0x2,
         1u << 2,
         0,
         4,
         {{"COH", 460}, {"NC", 512}},
         {5, 2}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The context is shared by all the cases, so each one sets the enable mask and both
        // delta-range masks before the cycle. Values left from the case before would change the
        // choice of pass.
        c.working.bitsEnable = k.bitsEnable;
        t.deltaRangeSats = k.deltaRange;
        t.deltaRangeSatsPrev = k.deltaRangePrev;
        Cycle(k.seconds, k.nanoseconds);
        EXPECT_EQ(t.bitsMode, k.bitsMode);
        ASSERT_EQ(h.fakes.trackPasses.size(), k.passes.size());
        for (size_t i = 0; i < k.passes.size(); ++i) {
            EXPECT_EQ(h.fakes.trackPasses[i].pass, k.passes[i].first);
            EXPECT_EQ(h.fakes.trackPasses[i].lengthMs, k.passes[i].second);
            EXPECT_EQ(h.fakes.trackPasses[i].prns.size(), k.prnsInPass[i]);
        }
        EXPECT_EQ(c.flow->measurements.count, 6) << "every satellite measured once";
        // A coherent pass may run over less than the snapshot, 240 ms for example. If that length
        // stayed in the request, whatever is processed next would be cut short too.
        EXPECT_EQ(c.snapRequest.processLengthMs, 512) << "restored after the passes";
        for (uint16_t i = 0; i < t.channelCount; ++i)
            EXPECT_NE(c.snapRequest.channels[i].prn, 0) << i;
    }
}

// The channel budget is the front end's for its clock. A plan is made before
// its capture is set up, and the NC fix's capture before it was raw: the
// budget came back 0, and the cycle after each NC fix had no satellite.
TEST_F(TrackingPassTest, ThePlanAfterARawCaptureKeepsItsSatellites) {
    for (uint8_t lastMode : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(lastMode));
        c.captureRequest.mode = lastMode;
        c.snapRequest.timeTag = {1000, 2100, kSubframe1 + 21, 0};
        ASSERT_EQ(NvFmTrackSnapPrepare(&c), ENvOk);
        // A set, because neither the order of the channels nor an extra channel matters here; what
        // counts is that each of the six satellites still has one.
        std::set<uint8_t> prns;
        for (uint16_t i = 0; i < t.channelCount; ++i) prns.insert(c.snapRequest.channels[i].prn);
        for (uint8_t prn : {3, 7, 12, 15, 21, 28}) EXPECT_EQ(prns.count(prn), 1u) << int(prn);
    }
}

TEST_F(TrackingPassTest, HalfRangesOfASatelliteShareItsBits) {
    // Two channels now cover one satellite's window. Both need the same predicted bits, as they
    // are detected together as one window.
    t.channelsPerSat = 2;
    t.tapsPerChannel = 9;
    Cycle(kSubframe1, 700000000);
    ASSERT_EQ(h.fakes.trackPasses.size(), 1u);
    EXPECT_EQ(h.fakes.trackPasses[0].pass, "COH");
    // The logged fields are tap rows, windows and length. 2 x 9 taps make 18 rows, which stay
    // within the limit of 25, and the 21 known bits give 440 ms.
    EXPECT_EQ(h.fakes.Count("TrackReprocess:18:7:440"), 1) << "two 9-tap half-ranges as one window";
    EXPECT_EQ(c.snapRequest.channels[0].bitsKnown, c.snapRequest.channels[1].bitsKnown);
    EXPECT_EQ(c.snapRequest.channels[0].bitsKnown, 20) << "index of the last of 21 bits";

    // Two wide half-ranges exceed the coherent detector's 25 tap rows.
    t.tapsPerChannel = 15;
    // 2 x 15 taps make 30 rows. The bits are as well known as before, but the width alone sends
    // all the windows to the NC pass over the full 512 ms.
    Cycle(kSubframe1, 700000000);
    ASSERT_EQ(h.fakes.trackPasses.size(), 1u);
    EXPECT_EQ(h.fakes.trackPasses[0].pass, "NC");
    EXPECT_EQ(h.fakes.Count("TrackDetect:30:7:512"), 1);
    EXPECT_EQ(c.flow->measurements.count, 6);
}

// Narrow windows only for a settled run at full power: any one of the
// reasons keeps them wide, low power among them.
TEST_F(TrackingPassTest, TheWideWindowComesWithAnyOfItsReasons) {
    // The first case has none of the reasons and must give 9 taps; each other case adds a single
    // reason to it. The run length has its boundary between 20, still wide, and 21, narrow.
    const struct {
        const char* what;
        void (*set)(SNvEngineContext&);
        uint8_t taps;
    } cases[] = {
        {"a settled run", [](SNvEngineContext&) {}, 9},
        {"first coherent check",
         [](SNvEngineContext& e) { e.flow->tracking.firstCoherentCheck = 1; }, 15},
        {"criteria score", [](SNvEngineContext& e) { e.flow->tracking.criteriaScore = 1; }, 15},
        {"few satellites", [](SNvEngineContext& e) { e.flow->tracking.fewSatsWidening = 1; }, 15},
        {"short run", [](SNvEngineContext& e) { e.flow->tracking.goodRun = 20; }, 15},
        {"ultra-high sensitivity", [](SNvEngineContext& e) { e.ultraHighSensitivity = 1; }, 15},
        {"low power", [](SNvEngineContext& e) { e.power.lowPower = 1; }, 15},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The settled run is set up anew each time, since the context keeps what the last case and
        // the last preparation wrote. k.set has to come after these lines, or they would wipe out
        // the reason under test.
        t.firstCoherentCheck = 0;
        t.criteriaScore = 0;
        t.fewSatsWidening = 0;
        t.goodRun = 21;
        t.plannedKinds = 0;
        c.ultraHighSensitivity = 0;
        c.power.lowPower = 0;
        c.snapshotKind = ENvSnapTracking;
        k.set(c);
        ASSERT_EQ(SingleTrackPrepareSnap(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(t.tapsPerChannel, k.taps);
    }
}

TEST_F(TrackingPassTest, ChannelFillTakesTheNextRecord) {
    c.snapRequest.timeTag = {1000, 2100, kSubframe1, 700000000};
    t.bitsMode = 1;
    // Three records are left of 16. The cases fill indices 13, 14 and 15, so the call after the
    // loop meets a full table.
    t.channelCount = 13;
    // A level whose class is 3 as measured and 2 with the 3 dB of a
    // download snapshot.
    c.flow->levels.count = 1;
    c.flow->levels.entries[0].prn = 9;
    // 26.5927, entered for PRN 9, the satellite filled below.
    c.flow->levels.entries[0].level = 168.0927f - 141.5f;
    const SNvSatPrediction p = NvFlowEphemerisSat(9, 1500.0f, 2.1e7f);
    // The expected depthClass is one above the class named above: 4 for class 3 and 3 for class 2.
    // The ultra-high kind expects 1 for the same level. With bitsOn at 0 no bits are looked up and
    // bitsKnown is -1, although the time would give 21.
    const struct {
        uint32_t bitsOn, kind;
        int32_t bitsKnown;
        uint32_t depthClass;
    } cases[] = {{1, ENvSnapTracking, 20, 4}, {0, 2, -1, 3}, {1, ENvSnapUltraHigh, 20, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        const uint16_t index = t.channelCount;
        ASSERT_EQ(NvFmTrackChannelFill(&c, p, -25.0f, k.bitsOn, k.kind), ENvOk);
        EXPECT_EQ(t.channelCount, index + 1);
        const SNvCaptureChannel& ch = c.snapRequest.channels[index];
        EXPECT_EQ(ch.prn, 9);
        // The prediction's 1500 plus the offset of -25 passed in. The carrier word has to be made
        // from this sum, not from the prediction alone.
        EXPECT_FLOAT_EQ(ch.doppler, 1475.0f);
        EXPECT_EQ(ch.ncoWord, NvFmCarrierWord(1475.0f));
        EXPECT_EQ(ch.bitsKnown, k.bitsKnown);
        EXPECT_EQ(ch.depthClass, k.depthClass);
    }
    // A full table is reported as a failure and the count stays at 16, so nothing is written past
    // the last record.
    EXPECT_EQ(NvFmTrackChannelFill(&c, p, 0.0f, 1, ENvSnapTracking), ENvGeneralFailure)
        << "all 16 in use";
    EXPECT_EQ(t.channelCount, 16);
}

TEST_F(TrackingPassTest, EphemerisBitsVerificationMovesSatellitesThroughTheMask) {
    c.working.bitsEnable = 0x2;
    t.deltaRangeSats = 1u << 11;  // PRN 12 was confirmed before
    t.deltaRangeSatsPrev = 0;
    Cycle(kSubframe1 + 14, 0);  // every channel with stored bits
    // What the cycle measured (PRN 28 not), against the coherent levels.
    SNvMeasurementSet& m = c.flow->measurements;
    // The cycle's own measurements are replaced by five of level 30, so that every difference to
    // the coherent levels is known. PRN 28 is left out on purpose of the last checks, where it has
    // to be added.
    m.count = 0;
    for (uint8_t prn : {3, 7, 12, 15, 21}) {
        m.entries[m.count] = SNvSvMeasurement{};
        m.entries[m.count].prn = prn;
        m.entries[m.count++].level = 30.0f;
    }
    // Against 30: PRN 3 and 12 are 10 dB stronger, PRN 7 is 10 dB weaker, PRN 15 is 6.5 dB weaker
    // and PRN 21 exactly 7 dB weaker. The last two pin the limit: a loss of 7 dB already fails.
    // PRN 28 has no measurement to compare with.
    h.fakes.coherentLevels = {{3, 40.0f},  {7, 20.0f},  {12, 40.0f},
                              {15, 23.5f}, {21, 23.0f}, {28, 45.0f}};
    // PRN 7 enters the previous mask after the cycle, so that it is the verification that finds it
    // there and has to take it out.
    t.deltaRangeSatsPrev = 1u << 6;
    ASSERT_EQ(EphemerisBitsVerification(0, &c, ENvOk, 0), ENvOk);
    // Captures by reference and reads the mask at each call, so it shows the state after the
    // verification.
    const auto inMask = [&](uint8_t prn) { return (t.deltaRangeSats >> (prn - 1)) & 1u; };
    EXPECT_TRUE(inMask(3));
    EXPECT_FALSE(inMask(7)) << "7 dB weaker coherently: out of both masks";
    EXPECT_EQ(t.deltaRangeSatsPrev, 0u);
    EXPECT_FALSE(inMask(12)) << "confirmed twice: the stored bits are fetched anew";
    // 2048 is 1 << 11, the mask bit of PRN 12: the stored data is cleared for this satellite
    // alone. The aiding update flag checked next has to be raised along with it.
    EXPECT_EQ(h.fakes.Count("NvAdmClear:512:2048"), 1);
    EXPECT_NE(c.aidingUpdatedMask.load() & 0x2u, 0u);
    EXPECT_TRUE(inMask(15)) << "less than 7 dB weaker";
    EXPECT_FALSE(inMask(21)) << "7 dB weaker";
    EXPECT_TRUE(h.Traced("aLZ,28"));
    // PRN 28, seen by the coherent detection alone, is appended as a sixth entry; the five
    // existing entries keep their places.
    ASSERT_EQ(m.count, 6);
    EXPECT_EQ(m.entries[5].prn, 28);
    EXPECT_FLOAT_EQ(m.entries[0].level, 40.0f) << "PRN 3 takes the coherent measurement";
    EXPECT_FLOAT_EQ(m.entries[1].level, 30.0f) << "PRN 7 keeps its own";
}

// Block 2 of a subframe-2 download runs the verification on its 512 ms of a
// 5,320-ms capture. It left the capture's length as the processing length,
// so the blocks after it were detected over the rest of the capture, and its
// code phases were where the windows had started, not at the block.
TEST_F(TrackingPassTest, EphemerisBitsVerificationInADownloadBlockKeepsToTheBlock) {
    // The block call logs taps, windows, length, start in the capture, offset to the bit grid and
    // block index. Block 2 starts at 2 x 512 = 1,024 ms, which is 51 bits of 20 ms and 4 ms. Block
    // 10 starts at 5,120 ms, exactly on the grid, and has 5,320 - 5,120 = 200 ms left. The
    // nanoseconds are those of the block's start: x.6794 s plus 1.024 s ends in .7034, plus 5.120
    // s in .7994.
    const struct {
        const char* what;
        uint32_t snapMs, blockMs, blockIndex, nanoseconds;
        std::string pass;
    } cases[] = {
        {"tracking snapshot", 512, 0, 0, 0, "TrackReprocess:15:7:460"},
        // 1,024 ms into a capture at x.679: 4 ms past the bit grid.
        {"download block 2", 5320, 512, 2, 703400000, "TrackReprocessBlock:15:7:460:1024:4:2"},
        {"the short last block", 5320, 512, 10, 799400000,
         "TrackReprocessBlock:15:7:200:5120:0:10"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        c.working.bitsEnable = 0x2;
        Cycle(kSubframe1 + 14, 0);  // every channel with stored bits
        // The cycle just run can log the same call as the verification, and the log grows over the
        // cases, so only the difference counts.
        const int before = h.fakes.Count(k.pass);
        SNvSnapRequest& r = c.snapRequest;
        // The download's lengths and time are laid over the request after the cycle, which
        // prepared an ordinary snapshot and needs its own values for that.
        r.timeTag.nanoseconds = k.nanoseconds;
        r.snapLengthMs = static_cast<uint16_t>(k.snapMs);
        r.blockLengthMs = static_cast<uint16_t>(k.blockMs);
        r.processLengthMs = 512;
        c.flow->blockIndex = static_cast<uint16_t>(k.blockIndex);
        ASSERT_EQ(EphemerisBitsVerification(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(h.fakes.Count(k.pass) - before, 1);
        EXPECT_EQ(r.processLengthMs, 512) << "the next block detects its own 512 ms";
    }
}

// The engine's detection takes a satellite's two 15-tap half-ranges as one
// 30-tap window over the capture's 15-tap layout.
TEST(TrackingEngineDetection, TwoHalfRangesAreOneWindow) {
    // Calls the engine's own services instead of the harness's fakes. Only the status is checked:
    // the samples are all zero and no particular measurement is expected.
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    // Sized by the detector itself. The context holds a bare pointer to it, so the vector has to
    // live until the detection is done.
    std::vector<uint8_t> pad(NvStcNcGetWorkPadSize());
    c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                   static_cast<uint32_t>(pad.size())};
    c.snapRequest.timeTag = {1000, 2100, kSubframe1, 700000000};
    // The count is that of the capture's channels, while the records filled below are one per
    // window. That is why the loop fills three and the detection is asked for three.
    c.flow->tracking.channelCount = 6;  // three satellites, two half-ranges each
    for (uint8_t k = 0; k < 3; ++k) {
        SNvCaptureChannel& ch = c.snapRequest.channels[k];
        ch.prn = static_cast<uint8_t>(3 + 4 * k);
        ch.doppler = 500.0f;
        ch.halfChipDriftMs = kNvNoStepInterval;
        ch.depthClass = 1;
        ch.bitsKnown = 20;
        for (int b = 0; b <= 20; ++b) ch.predictedBits[b] = b % 3 ? 1 : -1;
    }
    // The 21 known bits (bitsKnown is an index) of 20 ms each.
    const uint32_t lengthMs = 420;
    // 37,800 bytes. The buffer is sized for 6 channels of 15 taps, the call speaks of 3 windows of
    // 30: both come to 90 tap rows, so they describe the same data.
    std::vector<uint8_t> samples(lengthMs / 2 * 6 * 15 * 2);
    const SNvFmFlowServices& engine = NvFmEngineFlowServices();
    SNvMeasurementSet set{};
    EXPECT_EQ(engine.sp.trackDetect(&c, samples.data(), 30, 3, lengthMs, &set), ENvOk);
}

// ---- Sensitivity switch
// ---------------------------------------------------------------------------------

class SensitivityTest : public ::testing::Test {
protected:
    // Puts the switch's thresholds in place for both modes. The guard tests below are worked out
    // from these numbers, so changing one shifts the expected results.
    SensitivityTest() {
        c.flow->sensitivitySwitchEnabled = 1;
        const uint32_t high[] = {
            2, 4, 22, 3};  // MAX-BAD-SNAPS, MIN-SATS-IN-USE, MIN-AVR-SNR, MIN-SATS-WITH-TLM
        const uint32_t ultra[] = {2, 2, 24};  // MIN-GOOD-SNAPS, MAX-SATS-IN-USE, MIN-SNR
        std::copy(std::begin(high), std::end(high), c.sensitivityHigh);
        std::copy(std::begin(ultra), std::end(ultra), c.sensitivityUltraHigh);
        SNvSatPredictionList& p = c.snapRequest.predictedList;
        for (uint8_t prn : {2, 4, 6, 8})
            p.entries[p.count++] = NvFlowEphemerisSat(prn, 0.0f, 2.0e7f);
        t.channelsPerSat = 1;
        // Index 0 belongs to normal tracking and index 1 to ultra-high sensitivity; the switch
        // test expects the 9 as its countdown.
        c.working.outputWindowLength[0] = 5;
        c.working.outputWindowLength[1] = 9;
    }
    // Non-coherent measurements of the levels (a level of 10 is 28 dB with
    // the kind's 18).
    void Measured(std::vector<float> levels) {
        // Starts from an empty set, so a second call replaces the levels of the first. PRNs are
        // numbered from 1 in the order of the levels and have nothing to do with the predicted
        // satellites 2, 4, 6 and 8.
        SNvMeasurementSet& m = c.flow->measurements;
        m = SNvMeasurementSet{};
        m.lengthMs = 512;
        for (float l : levels) {
            m.entries[m.count].prn = static_cast<uint8_t>(m.count + 1);
            m.entries[m.count++].level = l;
        }
    }
    void WithTlm(int satellites) {
        // Marks the first few predicted satellites as having a stored word with a valid preamble.
        // It only adds entries, and there are four PRNs, so the argument must not exceed 4.
        const uint8_t prns[] = {2, 4, 6, 8};
        for (int i = 0; i < satellites; ++i)
            h.fakes.tlm.entries[prns[i] - 1] = {prns[i], 1, 0x22C00000u, {}};
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvTrackingArea& t = c.flow->tracking;
};

TEST_F(SensitivityTest, GuardDecidesFromTheSnapshotsQuality) {
    // With the 18 dB added, a level of 2 is 20 dB, below the average of 22, and 10 is 28 dB. In
    // normal mode three such weak satellites, fewer than 4, with three TLM words make a bad
    // snapshot: the count goes from 1 to 2 and the switch runs, if userData allows it. In
    // ultra-high mode more than 2 satellites of at least 24 dB make a good one; a level of 5 is 23
    // dB and does not count, so the run starts again at 0.
    const struct {
        const char* what;
        uint32_t uhs, enabled;
        uint16_t channelsPerSat;
        std::vector<float> levels;
        int tlmSats;
        uint32_t snapsBefore;  // badSnaps (normal) or goodSnaps (ultra-high)
        uintptr_t userData;
        int run;
        uint32_t snapsAfter;
        const char* trace;
    } cases[] = {
        {"disabled", 0, 0, 1, {2, 2, 2}, 3, 1, 1, 0, 1, ""},
        {"enough satellites", 0, 1, 1, {2, 2, 2, 2}, 3, 1, 1, 0, 0, ""},
        {"widened", 0, 1, 2, {2, 2, 2}, 3, 1, 1, 0, 0, "aMg,2"},
        {"second bad snapshot", 0, 1, 1, {2, 2, 2}, 3, 1, 1, 1, 2, "aMi,TRUE,3"},
        {"bad but not allowed here", 0, 1, 1, {2, 2, 2}, 3, 1, 0, 0, 2, "aMj,2,2,FALSE"},
        {"first bad snapshot", 0, 1, 1, {2, 2, 2}, 3, 0, 1, 0, 1, "aMj,1,2,TRUE"},
        {"too few stored TLM words",
         0,
         1,
         1,
         {2, 2, 2},
         2,
         1,
         1,
         0,
         1,
         "aMi,FALSE,3,VEHICLE,FALSE,2"},
        {"strong enough", 0, 1, 1, {10, 10, 10}, 3, 1, 1, 0, 0, "aMi,FALSE"},
        {"ultra-high widened", 1, 1, 2, {}, 0, 0, 0, 1, 0, "aMf,2"},
        {"ultra-high, few satellites", 1, 1, 1, {10, 10}, 0, 1, 0, 0, 0, "aMc,2"},
        {"ultra-high, first good snapshot", 1, 1, 1, {10, 10, 10}, 0, 0, 0, 0, 1, "aMe,1,2"},
        {"ultra-high, second good snapshot", 1, 1, 1, {10, 10, 10}, 0, 1, 0, 1, 2, ""},
        {"ultra-high, two strong of three", 1, 1, 1, {10, 10, 5}, 0, 1, 0, 0, 0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        h.trace.records.clear();
        // WithTlm never removes entries, so words from the case before would turn the case of two
        // satellites into one of three.
        h.fakes.tlm = {};
        c.working.platformType = 2;
        c.ultraHighSensitivity = k.uhs;
        c.flow->sensitivitySwitchEnabled = k.enabled;
        t.channelsPerSat = k.channelsPerSat;
        Measured(k.levels);
        WithTlm(k.tlmSats);
        // Each mode has its own counter. The guard itself moves it: up for a snapshot that speaks
        // for the switch, to 0 for one against it, and in the cases with the switch disabled or
        // too few TLM words it stays as it was.
        uint32_t& snaps = k.uhs ? t.goodSnaps : t.badSnaps;
        snaps = k.snapsBefore;
        EXPECT_EQ(NvFmSensitivitySwitchGuard(k.userData, &c, 0, ENvOk), k.run);
        EXPECT_EQ(snaps, k.snapsAfter);
        // An empty string means that the trace is not checked, not that nothing was traced.
        if (*k.trace) {
            EXPECT_TRUE(h.Traced(k.trace));
        }
    }
}

TEST_F(SensitivityTest, BadGuardOfTheDownloadsNeedsEnoughBadSnapshots) {
    // This guard judges by the counter alone: 2 reaches the limit of bad snapshots and 1 does not.
    // In ultra-high mode even 5 must not run it, as there is no more sensitive mode to go to.
    const struct {
        uint32_t enabled, uhs, badSnaps;
        int run;
    } cases[] = {{1, 0, 2, 1}, {1, 0, 1, 0}, {0, 0, 2, 0}, {1, 1, 5, 0}};
    for (const auto& k : cases) {
        c.flow->sensitivitySwitchEnabled = k.enabled;
        c.ultraHighSensitivity = k.uhs;
        t.badSnaps = k.badSnaps;
        EXPECT_EQ(NvFmSensitivityBadGuard(0, &c, 0, ENvOk), k.run)
            << k.enabled << k.uhs << k.badSnaps;
    }
}

TEST_F(SensitivityTest, SwitchTogglesTheModeAndItsSettings) {
    // The pending value is the user's setting and the working one is in force. Entering ultra-high
    // sensitivity overwrites the working value, so the way back depends on the pending one staying
    // untouched.
    c.pending.aidingDisable = 0x10;
    c.working.aidingDisable = 0x10;
    c.working.trackingPeriod = 20;
    // Leftovers of normal tracking. The counters, the satellite history and the saved fix have to
    // be cleared by the switch, or the new mode would judge by snapshots taken in the old one.
    t.badSnaps = 3;
    t.satCountHistory[0] = 4;
    t.uhsSaved.valid = 1;
    ASSERT_EQ(SwitchSensitivity(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.ultraHighSensitivity, 1u);
    EXPECT_EQ(c.working.aidingDisable, 0x407u) << "no downloads in ultra-high sensitivity";
    EXPECT_EQ(c.working.trackingPeriod, 10);
    EXPECT_EQ(t.badSnaps, 0u);
    EXPECT_EQ(t.satCountHistory[0], 0);
    EXPECT_EQ(t.uhsSaved.valid, 0u);
    EXPECT_EQ(t.outageCountdown, 9) << "the ultra-high activate window";
    EXPECT_TRUE(h.Traced("aMa"));

    // Set between the two switches: the first one starts the countdown, the second finds an outage
    // being watched and must leave it at 0.
    t.outageWatch = 1;
    c.snapshotKind = ENvSnapTracking;
    ASSERT_EQ(SwitchSensitivity(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.ultraHighSensitivity, 0u);
    EXPECT_EQ(c.working.aidingDisable, 0x10u) << "the user's setting back";
    EXPECT_EQ(t.outageCountdown, 0) << "no countdown while watching an outage";
    EXPECT_TRUE(h.Traced("aMb"));
    EXPECT_TRUE(h.fakes.trackPasses.empty()) << "a normal snapshot is not detected again";
}

TEST_F(SensitivityTest, LeavingAfterALongSnapshotDetectsAgainWithoutStepping) {
    c.ultraHighSensitivity = 1;
    c.snapshotKind = ENvSnapUltraHigh;
    c.snapRequest.snapLengthMs = 1280;
    // The smallest drift interval by size decides, whatever its sign: 437 of 1200, 437 and 900.
    // Within that time no channel has to step by half a chip. Rounding down to whole 20-ms bits
    // gives 21 x 20 = 420 ms. The filler's value stands for no step and sets no limit.
    const int16_t drifts[] = {-1200, 437, 900, kNvNoStepInterval};
    const uint8_t prns[] = {5, 9, 14, 31};
    for (int i = 0; i < 4; ++i) {
        c.snapRequest.channels[i].prn = prns[i];
        c.snapRequest.channels[i].halfChipDriftMs = drifts[i];
        h.fakes.trackLevels[prns[i]] = 30.0f;
    }
    t.channelCount = 4;
    t.fillerPrn = 31;
    // Five old measurements, more than the three expected afterwards, so leftovers or appended
    // entries would show in the count.
    Measured({1, 2, 3, 4, 5});
    ASSERT_EQ(SwitchSensitivity(0, &c, ENvOk, 0), ENvOk);
    ASSERT_EQ(h.fakes.trackPasses.size(), 1u);
    EXPECT_EQ(h.fakes.trackPasses[0].pass, "NC");
    EXPECT_EQ(h.fakes.trackPasses[0].lengthMs, 420u) << "437 ms rounded down to 20";
    EXPECT_EQ(c.snapRequest.processLengthMs, 420);
    EXPECT_EQ(c.flow->measurements.lengthMs, 420);
    ASSERT_EQ(c.flow->measurements.count, 3) << "the set anew, without the filler channel";
    EXPECT_EQ(c.flow->measurements.entries[0].prn, 5);
    EXPECT_TRUE(h.Traced("aM9,420"));
}

TEST_F(SensitivityTest, LongSnapshotFixStandsInForPoorerShortOnes) {
    c.ultraHighSensitivity = 1;
    SNvNavResult longFix{};
    longFix.satellitesUsed = 5;
    longFix.latitude = 0.8;
    const struct {
        uint32_t seconds;
        uint16_t satellitesUsed;
        bool replaced;
    } cases[] = {{601, 3, true}, {601, 5, false}, {601, 6, false}, {606, 3, false}};
    // The long fix used 5 satellites. It replaces a short fix with 3, but not one with as many or
    // more, so a tie keeps the newer fix. At 606 s even the fix with 3 stays.
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.seconds) + " s, " + std::to_string(k.satellitesUsed));
        t.uhsSaved = {};
        // The measurement length tells the two calls apart: the first, with 1,280 ms, hands over
        // the long fix to be kept, the second, with 512 ms, compares a short one with it.
        c.flow->measurements.lengthMs = 1280;
        c.navSolution = longFix;
        NvFmUhsFixKeep(&c);
        c.flow->measurements.lengthMs = 512;
        c.flow->measurements.seconds = k.seconds;
        c.navSolution = SNvNavResult{};
        c.navSolution.satellitesUsed = k.satellitesUsed;
        NvFmUhsFixKeep(&c);
        EXPECT_EQ(c.navSolution.satellitesUsed, k.replaced ? 5 : k.satellitesUsed);
        EXPECT_EQ(c.navSolution.latitude, k.replaced ? 0.8 : 0.0);
    }
    // Normal tracking keeps every fix as it is.
    c.ultraHighSensitivity = 0;
    // One satellite is poorer than the long fix's five, so a replacement would show here if the
    // mode were not looked at.
    c.navSolution.satellitesUsed = 1;
    NvFmUhsFixKeep(&c);
    EXPECT_EQ(c.navSolution.satellitesUsed, 1);
}

// ---- HDOP reset and the look for new satellites
// ---------------------------------------------------------

TEST_F(SensitivityTest, HdopResetRecordSteps) {
    c.hdopLimit4Sats = 3.0f;
    // Request 1 waits until the target is measured: 4 of 5 changes nothing, 5 of 5 moves on to 2
    // and asks for a navigation reset. Request 4 judges the fix after the reset: with 4
    // satellites, an HDOP of 4.5 is above the limit of 3.0 and starts over with a target of 4 + 1,
    // while 2.0 ends it. With 6 satellites even 9.0 ends it, as the limit is for four. Requests 3
    // and 9 are left as they are.
    const struct {
        uint8_t request;
        uint16_t target, atReset;
        double hdop;
        uint16_t measured;
        uint8_t requestAfter;
        uint16_t targetAfter;
        uint32_t navResetAfter;
        const char* trace;
    } cases[] = {
        {1, 5, 0, 0.0, 4, 1, 5, 0, "aLD,1,4"}, {1, 5, 0, 0.0, 5, 2, 5, 7, "aLJ,5,5"},
        {4, 0, 4, 4.5, 4, 1, 5, 0, "aLF,5"},   {4, 0, 4, 2.0, 4, 0, 0, 0, "aLC"},
        {4, 0, 6, 9.0, 6, 0, 0, 0, "aLC"},     {3, 5, 5, 0.0, 5, 3, 5, 0, "aLI"},
        {9, 0, 0, 0.0, 5, 9, 0, 0, "aLE"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.request) + " " + k.trace);
        h.trace.records.clear();
        c.navResetRequest = 0;
        c.flow->hdopReset = {k.target, k.atReset, k.hdop, k.request};
        Measured(std::vector<float>(k.measured, 10.0f));
        // The guard lets any request other than 0 through, even the unknown 9; sorting them out is
        // left to the step itself.
        ASSERT_EQ(NvFmHdopResetGuard(0, &c, 0, ENvOk), 1);
        EXPECT_EQ(CheckHDopResetReq(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(c.flow->hdopReset.request, k.requestAfter);
        EXPECT_EQ(c.flow->hdopReset.newSatsTarget, k.targetAfter);
        EXPECT_EQ(c.navResetRequest, k.navResetAfter);
        EXPECT_TRUE(h.Traced(k.trace));
    }
    c.flow->hdopReset = {};
    EXPECT_EQ(NvFmHdopResetGuard(0, &c, 0, ENvOk), 0);
}

TEST_F(SensitivityTest, ResetForMoreSatellitesWaitsForThem) {
    c.sensitivityHigh[2] = 20;
    c.navResetRequest = 7;
    // The state that the HDOP check leaves behind: request 2 and a navigation reset of 7, here
    // with a target of six satellites. With five measured, both the restart and the clearing of
    // the request have to wait for a later snapshot.
    c.flow->hdopReset = {6, 0, 0.0, 2};
    Measured({10, 10, 10, 10, 10});
    EXPECT_EQ(RequestNavReset(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 0);
    EXPECT_TRUE(h.Traced("aLO,5,6"));
    EXPECT_EQ(c.navResetRequest, 7u);

    Measured({10, 10, 10, 10, 10, 10});
    EXPECT_EQ(RequestNavReset(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 1);
    EXPECT_EQ(c.navResetRequest, 0u);
    // The number of satellites at the reset is kept because the HDOP check afterwards judges by it
    // and derives the next target from it.
    EXPECT_EQ(c.flow->hdopReset.satsAtReset, 6);
    EXPECT_EQ(c.flow->hdopReset.request, ENvHdopResetDone);
}

TEST_F(SensitivityTest, SatellitesWithoutEphemerisAreMarkedForDownload) {
    c.working.lookForNewSatsPeriod = 30;
    c.working.elevationLimitRad = 0.1;
    SNvSatPredictionList& p = c.snapRequest.predictedList;
    p = SNvSatPredictionList{};
    p.entries[p.count++] = NvFlowEphemerisSat(2, 0.0f, 2.0e7f);  // has ephemeris
    SNvSatPrediction almanacOnly = NvFlowEphemerisSat(5, 0.0f, 2.0e7f);
    almanacOnly.source = ENvSatFromAlmanac;
    p.entries[p.count++] = almanacOnly;
    almanacOnly.prn = 9;
    p.entries[p.count++] = almanacOnly;  // not required by the aiding manager
    almanacOnly.prn = 11;
    almanacOnly.elevation = 1000;  // below the limit
    p.entries[p.count++] = almanacOnly;
    almanacOnly.prn = 13;
    almanacOnly.elevation = 20000;
    p.entries[p.count++] = almanacOnly;  // already marked
    // The subframe argument counts from 0, so this marks subframe 2 of PRN 13, as the loop over
    // sfNeed below shows.
    NvFmSubframeDownloadMark(&c.flowInputs, 13, 1, true);
    // Required are PRN 5, 11, 13 and 2, at bit PRN - 1. PRN 9 is missing, so it drops out for that
    // reason alone, just as PRN 11 does for its elevation and PRN 2 for having ephemeris.
    h.fakes.admRequired[2] = (1u << 4) | (1u << 10) | (1u << 12) | 1u << 1;
    c.snapRequest.timeTag.seconds = 100000;
    // The status handed in comes back unchanged, and the look is still carried out after a failed
    // step.
    EXPECT_EQ(LookForNewSatsAbove(0, &c, ENvGeneralFailure, 0), ENvGeneralFailure);
    for (uint32_t k = 0; k < 3; ++k) {
        // PRN 5 is marked in all three ephemeris subframes. PRN 13 keeps its one mark in subframe
        // 2 and gets no others, since a satellite already marked is passed over.
        EXPECT_EQ(c.flowInputs.sfNeed[k].required.load(), (1u << 4) | (k == 1 ? 1u << 12 : 0u))
            << "subframe " << k + 1;
    }
    EXPECT_TRUE(h.Traced("aLS,5"));
    // The field holds the time of the look itself. With the period of 30 s, 100029 is still too
    // early and 100030 is due.
    EXPECT_EQ(c.flow->tracking.lookForNewSatsNext, 100000u);

    // Not again within the period, nor with ephemeris downloads disabled.
    for (auto& n : c.flowInputs.sfNeed) n.required = 0;
    c.snapRequest.timeTag.seconds = 100029;
    LookForNewSatsAbove(0, &c, ENvOk, 0);
    EXPECT_EQ(c.flowInputs.sfNeed[0].required.load(), 0u);
    c.snapRequest.timeTag.seconds = 100030;
    c.working.aidingDisable = 0x2;
    LookForNewSatsAbove(0, &c, ENvOk, 0);
    EXPECT_EQ(c.flowInputs.sfNeed[0].required.load(), 0u);
    c.working.aidingDisable = 0;
    // Same second as the call before: a look turned down because downloads are disabled must not
    // use up the period.
    LookForNewSatsAbove(0, &c, ENvOk, 0);
    EXPECT_EQ(c.flowInputs.sfNeed[0].required.load(), (1u << 4) | (1u << 12))
        << "13's mark is gone";
    // Near the end of the week the next look waits for the new week.
    c.snapRequest.timeTag.seconds = 604790;
    LookForNewSatsAbove(0, &c, ENvOk, 0);
    EXPECT_EQ(c.flow->tracking.lookForNewSatsNext, 0u);
}

}  // namespace

}  // namespace trackingsensitivity_test
}  // namespace
