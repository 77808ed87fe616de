// Bits and subframes: packing, pair sums, bit sync records, subframe
// decoding and the ephemeris store.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FmSlots.h"
#include "FmSubframes.h"
#include "NvFlowStatesFixture.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace fmsubframes_test {

namespace {

using FmSubframesFlowTest = NvFlowStatesFixture;

using namespace nvnavbits;

constexpr int kLeadBits = 9;  // TLM at received bit 9
constexpr int16_t kHowOffset =
    kLeadBits - 1 + 30;  // the hand-over word's offset in the transitions

// Subframe index sf of m received clean.
Reception Clean(const lnav::Message& m, int sf) {
    std::vector<uint8_t> bits = BitsWithLead(m, kStartSow + 6 * sf, 2, kLeadBits);
    bits.resize(kLeadBits + 320);
    return Receive(bits);
}

}  // namespace

TEST(FmSubframesTest, BitsPackSetsOneBitPerReception) {
    int8_t decisions[90] = {};
    decisions[0] = 1;        // reception 0, bit 0
    decisions[30 + 29] = 1;  // reception 1, bit 29
    decisions[60 + 0] = 1;   // reception 2, bit 0
    decisions[60 + 5] = -1;  // not a 1
    uint8_t mask[40] = {};
    ASSERT_EQ(NvFmBitsPack(decisions, mask, 90), ENvOk);
    EXPECT_EQ(mask[4], 0x5);
    EXPECT_EQ(mask[4 + 29], 0x2);
    EXPECT_EQ(mask[4 + 5], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mask[i], 0) << "header bytes untouched";
}

TEST(FmSubframesTest, BitsToBytesLeastSignificantFirst) {
    uint8_t bits[241] = {};
    bits[0] = 1;    // not used
    bits[1] = 1;    // byte 4 bit 0
    bits[8] = 1;    // byte 4 bit 7
    bits[9] = 1;    // byte 5 bit 0
    bits[240] = 1;  // byte 33 bit 7
    bits[2] = 2;    // only a 1 sets a bit
    uint8_t entry[34] = {};
    entry[0] = 7;
    entry[6] = 0x10;  // bits already set stay set
    ASSERT_EQ(NvFmBitsToBytes(bits, entry, 240), ENvOk);
    EXPECT_EQ(entry[0], 7);
    EXPECT_EQ(entry[4], 0x81);
    EXPECT_EQ(entry[5], 0x01);
    EXPECT_EQ(entry[6], 0x10);
    EXPECT_EQ(entry[33], 0x80);
    EXPECT_EQ(NvFmBitsToBytes(bits, entry, 13), ENvInvalidArgument);
}

TEST(FmSubframesTest, PairSumAddsConsecutivePairsInPlace) {
    // The last two pairs pass a byte's range and are held at its ends.
    const int8_t input[] = {1, 2, 3, 4, -5, 6, 7, -8, 60, -60, 60, -60, 100, -90, 28, -39};
    int8_t out[8] = {};
    ASSERT_EQ(NvFmPairSum(out, input, 8), ENvOk);
    const int8_t expected[] = {4, 6, 2, -2, 120, -120, 127, -128};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    int8_t inPlace[16];
    std::memcpy(inPlace, input, sizeof inPlace);
    ASSERT_EQ(NvFmPairSum(inPlace, inPlace, 8), ENvOk);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(inPlace[i], expected[i]) << "in place " << i;

    EXPECT_EQ(NvFmPairSum(out, input, 5), ENvGeneralFailure) << "an odd count has no partner";
}

TEST_F(FmSubframesFlowTest, BitSyncStoreWritesOnlyAFoundMark) {
    SNvFlowJobRecord& record = f.jobRecords[2];
    record.prn = 14;
    SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(&record);
    job->subframeIndex = 2;
    job->captureTime = {2190, 604799, 999000000};
    job->firstDetectionTime = {2190, 100, 512000000};
    job->firstCodePhase = 511.25f;
    job->firstDoppler = -1234.5f;

    const struct {
        int32_t offset;
        float edge;
        int stored;
    } cases[] = {{0, 5.0f, 0},   {-255, 5.0f, 0}, {12, 0.0f, 0}, {12, 1e-8f, 0},
                 {12, -3.0f, 0}, {12, 5.0f, 1},   {-3, 2.0f, 1}};
    for (const auto& k : cases) {
        SNvFixSatEntry entry{};
        EXPECT_EQ(NvFmBitSyncStore(&entry, &record, k.offset, k.edge, 0), k.stored)
            << k.offset << " " << k.edge;
        EXPECT_EQ(entry.valid, static_cast<uint32_t>(k.stored));
    }

    SNvFixSatEntry entry{};
    entry.subframeSeen = 0x1;
    ASSERT_EQ(NvFmBitSyncStore(&entry, &record, 12, 5.0f, 2000000), 1);
    EXPECT_EQ(entry.prn, 14);
    EXPECT_EQ(entry.subframeSeen, 0x5) << "subframe index 2 added";
    EXPECT_EQ(entry.howBitOffset, 12);
    EXPECT_FLOAT_EQ(entry.bitEdgeMs, 5.0f);
    EXPECT_FLOAT_EQ(entry.frameTimeMs, 245.0f) << "12 bits of 20 ms + the edge";
    EXPECT_FLOAT_EQ(entry.codePhase, 511.25f);
    EXPECT_FLOAT_EQ(entry.doppler, -1234.5f);
    EXPECT_EQ(entry.captureTime.week, 2191) << "the nanoseconds carried over the week end";
    EXPECT_EQ(entry.captureTime.seconds, 0u);
    EXPECT_EQ(entry.captureTime.nanoseconds, 1000000u);
    EXPECT_EQ(entry.firstMeasurementTime.seconds, 100u);
    EXPECT_TRUE(h.Traced("aHL,14,0,12"));

    h.trace.records.clear();
    ASSERT_EQ(NvFmBitSyncStore(&entry, &record, 12, 6.0f, 0), 1);
    EXPECT_FALSE(h.Traced("aHL")) << "same position: no trace";
}

TEST_F(FmSubframesFlowTest, SubframeDecodeMergesIntoTheSlotAndStoresTheEphemeris) {
    c.spThresholds = Thresholds();
    const lnav::Message m = MessageOf(File().records[0]);
    const uint8_t prn = static_cast<uint8_t>(File().records[0].prn);
    std::vector<uint8_t> work(NvNavBitsGetWorkPadSize());
    const uint8_t expectedMissing[] = {0x6, 0x4, 0x0};
    for (int sf = 0; sf < 3; ++sf) {
        const Reception r = Clean(m, sf);
        const SNvBitReception reception{r.transitions.data(), r.confidences.data(),
                                        static_cast<int32_t>(r.transitions.size()), 0, 10};
        int16_t how = kHowOffset;
        uint8_t missing = 0xFF, lost = 0xFF;
        ASSERT_EQ(NvFmSubframeDecode(&c, prn, static_cast<uint32_t>(sf), work.data(),
                                     static_cast<uint32_t>(work.size()), &reception, &how, &missing,
                                     &lost),
                  ENvOk)
            << sf;
        EXPECT_EQ(missing, expectedMissing[sf]) << sf;
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE((f.decodedMasks[sf].load() >> (prn - 1)) & 1u) << sf;
    }
    uint32_t slot = 99;
    ASSERT_EQ(NvFmDecodeSlotFind(&f, prn, &slot), ENvOk);
    const SNvDecodeSlot& s = f.decodeSlots[slot];
    ExpectSameEphemeris(s.ephemeris, Expected(m));
    EXPECT_EQ(s.iode, m.ephemeris.eph.iode);
    EXPECT_EQ(s.timeOfWeek16, m.ephemeris.eph.toe);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:Sat " + std::to_string(prn) + "-IODE change"), 0);

    // Stored with the full week, one satellite, published.
    const SNvGpsTime now{m.ephemeris.eph.week, static_cast<uint32_t>(m.ephemeris.eph.toe) * 16u, 0};
    ASSERT_EQ(NvFmEphemerisStore(&c, &s.ephemeris, &now), ENvOk);
    ASSERT_EQ(h.fakes.aidingStores.size(), 1u);
    const SNvFlowAidingStore& store = h.fakes.aidingStores[0];
    EXPECT_EQ(store.kindMask, 2u);
    EXPECT_EQ(store.mode, static_cast<uint32_t>(NV_AIDING_SET_ONE));
    EXPECT_EQ(store.publish, 1u);
    SNvPackedEphemeris stored{};
    ASSERT_EQ(store.data.size(), sizeof stored);
    std::memcpy(&stored, store.data.data(), sizeof stored);
    EXPECT_EQ(stored.week, m.ephemeris.eph.week);
    EXPECT_EQ(stored.svId, prn);
    EXPECT_TRUE(h.Traced("aHj," + std::to_string(prn) + ",0"));

    const SNvPackedEphemeris decoded = s.ephemeris;
    ASSERT_EQ(NvFmDecodeSlotClear(&f, prn), ENvOk);
    EXPECT_EQ(f.decodedMasks[0].load() & (1u << (prn - 1)), 0u);
    EXPECT_EQ(NvFmEphemerisStore(&c, &decoded, &now), ENvGeneralFailure) << "no slot any more";
    EXPECT_EQ(h.fakes.aidingStores.size(), 1u);
}

TEST_F(FmSubframesFlowTest, EphemerisStoreMovesTheWeekAcrossTheWeekEnd) {
    uint32_t slot = 0;
    ASSERT_EQ(NvFmDecodeSlotFind(&f, 11, &slot), ENvOk);
    const struct {
        uint16_t week10, toe16;
        SNvGpsTime now;
        uint16_t expected;
    } cases[] = {
        {2191 % 1024, 37400, {2191, 100, 0}, 2190},     // toe late in the week before
        {2190 % 1024, 100, {2190, 604000, 0}, 2191},    // toe early in the week after
        {2190 % 1024, 20000, {2190, 320000, 0}, 2190},  // same week
    };
    for (const auto& k : cases) {
        h.fakes.aidingStores.clear();
        SNvPackedEphemeris e{};
        e.svId = 11;
        e.week = k.week10;
        e.toe = k.toe16;
        ASSERT_EQ(NvFmEphemerisStore(&c, &e, &k.now), ENvOk);
        ASSERT_EQ(h.fakes.aidingStores.size(), 1u);
        SNvPackedEphemeris stored{};
        std::memcpy(&stored, h.fakes.aidingStores[0].data.data(), sizeof stored);
        EXPECT_EQ(stored.week, k.expected) << k.toe16;
    }
    // The store's refusal is handed back.
    h.fakes.Script("NvFmAidingStore:2", {ENvInvalidData});
    SNvPackedEphemeris e{};
    e.svId = 11;
    const SNvGpsTime now{2190, 1000, 0};
    EXPECT_EQ(NvFmEphemerisStore(&c, &e, &now), ENvInvalidData);
}

TEST_F(FmSubframesFlowTest, SubframeDecodeReportsAnIssueChange) {
    const RinexNavRecord& first = File().records[0];
    int other = -1;
    for (size_t i = 0; i < File().records.size() && other < 0; ++i)
        if (File().records[i].prn == first.prn && File().records[i].iode != first.iode)
            other = static_cast<int>(i);
    ASSERT_GE(other, 0);
    c.spThresholds = Thresholds();
    const uint8_t prn = static_cast<uint8_t>(first.prn);
    std::vector<uint8_t> work(NvNavBitsGetWorkPadSize());
    auto decode = [&](const lnav::Message& m, int sf) {
        const Reception r = Clean(m, sf);
        const SNvBitReception reception{r.transitions.data(), r.confidences.data(),
                                        static_cast<int32_t>(r.transitions.size()), 0, 10};
        int16_t how = kHowOffset;
        uint8_t missing = 0, lost = 0;
        return NvFmSubframeDecode(&c, prn, static_cast<uint32_t>(sf), work.data(),
                                  static_cast<uint32_t>(work.size()), &reception, &how, &missing,
                                  &lost);
    };
    const lnav::Message a = MessageOf(first);
    const lnav::Message b = MessageOf(File().records[other]);
    ASSERT_EQ(decode(a, 0), ENvOk);
    ASSERT_EQ(decode(a, 1), ENvOk);
    ASSERT_EQ(decode(b, 1), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:Sat " + std::to_string(prn) + "-IODE change"), 1);
    EXPECT_TRUE(h.Traced("aHk," + std::to_string(prn) + "," + std::to_string(a.ephemeris.eph.iode) +
                         "," + std::to_string(b.ephemeris.eph.iode)));
    EXPECT_EQ((f.decodedMasks[0].load() >> (prn - 1)) & 1u, 0u)
        << "the old issue's subframe 1 is gone";

    // Every slot taken by other satellites: none for a new one.
    for (uint8_t p = 1; p <= 32; ++p) {
        uint32_t slot = 0;
        if (p != prn) NvFmDecodeSlotFind(&f, p, &slot);
    }
    uint8_t newcomer = 0;
    for (uint8_t p = 1; p <= 32; ++p) {
        bool held = false;
        for (const auto& s : f.decodeSlots) held = held || s.prn == p;
        if (!held) newcomer = p;
    }
    ASSERT_NE(newcomer, 0);
    const Reception r = Clean(a, 0);
    const SNvBitReception reception{r.transitions.data(), r.confidences.data(),
                                    static_cast<int32_t>(r.transitions.size()), 0, 10};
    int16_t how = kHowOffset;
    uint8_t missing = 0, lost = 0;
    EXPECT_EQ(NvFmSubframeDecode(&c, newcomer, 0, work.data(), static_cast<uint32_t>(work.size()),
                                 &reception, &how, &missing, &lost),
              ENvGeneralFailure);
}

}  // namespace fmsubframes_test
}  // namespace
