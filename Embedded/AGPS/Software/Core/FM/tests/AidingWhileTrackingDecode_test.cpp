// The decoding jobs of aiding while tracking on JOBE: correlator records made
// here from what the LNAV encoder broadcasts for the records of the RINEX
// file, through the real bit detection and word decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "AidingWhileTracking.h"
#include "BitDetect.h"
#include "NvAidingBits.h"
#include "NvAidingTlm.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvMathFixed.h"
#include "NvNavWords.h"
#include "support/NvBitSyncStream.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace aidingwhiletrackingdecode_test {

namespace {

using namespace nvnavbits;

constexpr uint16_t kWeek = 2190;
// A range whose light time puts the first whole bit 10 ms into a record that
// starts on a millisecond multiple of 20.
constexpr float kRange = 70.0f / 1000.0f / 3.335641e-9f;
constexpr int kLeadMs = 10;
constexpr int kLeadBits = 8;  // of the subframe before, ahead of a subframe

// Seconds of week of subframe sf (1..5) of the frame that carries page p.
uint32_t PageSow(int sf, int page) {
    return static_cast<uint32_t>(30 * (page - 1) + 6 * (sf - 1));
}

// GPS milliseconds of week at which the first bit of BitsWithLead(m, sow, ...) was sent.
int64_t LeadMs(uint32_t sow) {
    return int64_t{sow} * 1000 - kLeadBits * 20;
}

class AwtDecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NvMathFixedInit(); }

    void SetUp() override {
        SNvEngineContext& c = *h.context;
        c.spThresholds = Thresholds();
        // The executor sizes its pad when it starts: a JOBE of its own with
        // the decoding handlers registered first.
        NvJobsExecutorDestroy(&c.jobe);
        NvJobsExecutorCreate(&c.jobe, 4, nullptr, nullptr);
        const uint32_t pad = std::max(NvBitDetectGetWorkPadSize(), NvNavBitsGetWorkPadSize());
        for (uint8_t type : {0, 1, 2})
            NvJobsExecutorRegister(c.jobe, type, NvFmAwtEphemerisSubframeJob, &c, pad, 8, 0, 0);
        for (uint8_t type : {3, 4})
            NvJobsExecutorRegister(c.jobe, type, NvFmAwtAlmanacSubframeJob, &c, pad, 8, 0, 0);
        NvJobsExecutorRegister(c.jobe, kNvAwtTlmJobType, NvFmAwtTlmJob, &c, pad, 8, 0, 0);
        NvJobsExecutorStart(c.jobe, 0, 1, "JOBE", 3, 8);
        NvFmAwtAlmanacPagesReset(&c, 1);
        NvTimeUtcParamsGet(savedUtc);
    }
    void TearDown() override {
        NvTimeUtcParamsSet(savedUtc[0] | savedUtc[1] << 8 | savedUtc[2] << 16 | savedUtc[3] << 24);
    }

    SNvAwtArea& Awt() { return h.context->flow->awt; }
    SNvFlowInputs& Needs() { return h.context->flowInputs; }

    // Fills job record `slot` with the 1-ms correlator values of `bits`
    // (received from 10 ms into the snapshot on) over `blocks` blocks; the
    // satellite sent the first of them at GPS millisecond `firstBitMs` of the
    // week, so that the snapshot's time places them in their subframe.
    SNvAwtSubframeJob& Record(uint32_t slot, uint8_t prn, uint8_t index, uint8_t page,
                              const std::vector<uint8_t>& bits, uint16_t blocks, uint32_t seed,
                              int64_t firstBitMs) {
        SNvAwtSubframeJob& job = Awt().jobs[slot];
        std::memset(job.values, 0, sizeof(job.values));
        job.header.type = index <= 4 ? index : kNvAwtTlmJobType;
        job.prn = prn;
        job.subframeIndex = index;
        job.page = page;
        job.blockCount = blocks;
        job.channelMode = 1;
        // The detection starts at the bit sent 60 ms before the snapshot's epoch.
        const int64_t snapMs = firstBitMs + 60;
        job.snapTime = SNvGpsTime{kWeek, static_cast<uint32_t>(snapMs / 1000),
                                  static_cast<uint32_t>(snapMs % 1000) * 1000000u};
        job.range = kRange;
        job.dopplerOffset = 40.0f;
        nvbitsync::StreamSpec s;
        s.edgeMs = kLeadMs;
        s.carrierHz = 40.0;
        s.cn0DbHz = 50.0;
        s.seed = seed;
        s.lengthMs = blocks * 512;
        for (uint8_t b : bits) s.bits.push_back(b != 0 ? -1 : 1);
        EXPECT_GT(s.bits.size() * 20 + kLeadMs, static_cast<size_t>(s.lengthMs))
            << "the bits fill the record";
        const std::vector<int8_t> values = nvbitsync::MakeStream(s);
        if (!values.empty())
            std::memcpy(job.values, values.data(), std::min(values.size(), sizeof(job.values)));
        return job;
    }

    // The record of subframe `sow` as a download captures it: the scheduler
    // starts the 5,320-ms snapshot 0.8 s into the subframe, so the detection
    // reads from the subframe's bit 37 (after its hand-over word) to just past
    // its end; the last block holds 200 ms.
    SNvAwtSubframeJob& DownloadRecord(uint32_t slot, const lnav::Message& m, uint8_t index,
                                      uint8_t page, uint32_t sow, uint32_t seed) {
        constexpr int kFirstBit = 37;
        std::vector<uint8_t> bits = lnav::Bits(m, sow, 2);
        bits.erase(bits.begin(), bits.begin() + kFirstBit);
        SNvAwtSubframeJob& job =
            Record(slot, m.prn, index, page, bits, 11, seed, int64_t{sow} * 1000 + kFirstBit * 20);
        std::memset(job.values[5320], 0, sizeof(job.values) - 5320 * sizeof(job.values[0]));
        return job;
    }

    void Submit(SNvAwtSubframeJob& job) {
        job.header.state = ENvJobQueued;
        ASSERT_EQ(NvJobsExecutorSubmit(h.context->jobe, &job.header), ENvOk);
    }

    // One page of subframe sf (4 or 5) broadcast by m, captured as a download
    // captures it and decoded on JOBE.
    void RunPage(const lnav::Message& m, int sf, int page, uint32_t slot = 0) {
        Submit(DownloadRecord(slot, m, static_cast<uint8_t>(sf - 1), static_cast<uint8_t>(page),
                              PageSow(sf, page), 7 + page));
        h.DrainJobe();
    }

    std::vector<NvFlowFakes::Stored> StoresOf(uint32_t kind) {
        std::vector<NvFlowFakes::Stored> out;
        for (const auto& s : h.fakes.Stores())
            if (s.kind == kind) out.push_back(s);
        return out;
    }

    NvFlowHarness h;
    uint8_t savedUtc[4] = {};
};

lnav::Message Transmitter(size_t record) {
    lnav::Message m = MessageOf(File().records.at(record));
    m.almanacWeek = static_cast<uint8_t>(kWeek & 0xFF);
    return m;
}

void ExpectAlmanac(const std::vector<uint8_t>& data, const SNvAlmanacEntry& want) {
    ASSERT_EQ(data.size(), sizeof(SNvAlmanacEntry));
    SNvAlmanacEntry got{};
    std::memcpy(&got, data.data(), sizeof(got));
    NV_EXPECT_FIELD(got, want, svId);
    NV_EXPECT_FIELD(got, want, status);
    NV_EXPECT_FIELD(got, want, week);
    NV_EXPECT_FIELD(got, want, toa);
    NV_EXPECT_FIELD(got, want, e);
    NV_EXPECT_FIELD(got, want, deltaI);
    NV_EXPECT_FIELD(got, want, m0);
    NV_EXPECT_FIELD(got, want, sqrtA);
    NV_EXPECT_FIELD(got, want, omega0);
    NV_EXPECT_FIELD(got, want, omegaDot);
    NV_EXPECT_FIELD(got, want, omega);
    NV_EXPECT_FIELD(got, want, af0);
    NV_EXPECT_FIELD(got, want, af1);
}

TEST_F(AwtDecodeTest, AlmanacPageParkedUntilItsTransmittersPage25ThenStoredWithItsWeek) {
    lnav::Message m = Transmitter(0);
    m.almanac[5].toa = 100;
    m.almanacToa = 100;
    Needs().almanacRequiredMask = 1u << 4;
    NvFmAwtAlmanacPageMasks(&Awt(), Needs());

    RunPage(m, 5, 5);
    EXPECT_TRUE(StoresOf(1).empty()) << "no reference time yet";
    EXPECT_EQ(Awt().pendingCount, 1u);
    EXPECT_EQ(Awt().pendingPages[5].transmitter, m.prn);
    EXPECT_EQ(Awt().pendingPages[5].almanac.toa, 100);
    EXPECT_TRUE(h.Traced("aul,5,100,"));

    RunPage(m, 5, 25, 1);
    EXPECT_EQ(Awt().almanacRef[m.prn].toa, 100);
    EXPECT_EQ(Awt().almanacRef[m.prn].week, kWeek);
    const auto stored = StoresOf(1);
    ASSERT_EQ(stored.size(), 1u);
    SNvAlmanacEntry want = m.almanac[5];
    want.week = kWeek;
    ExpectAlmanac(stored[0].data, want);
    EXPECT_EQ(Awt().pendingCount, 0u);
    EXPECT_EQ(Awt().pendingPages[5].almanac.toa, kNvAwtNoToa);
    EXPECT_EQ(Needs().almanacRequiredMask.load(), 0u);
    EXPECT_EQ(Awt().sf5PagesWanted.load() & (1u << 4 | 1u << 24), 0u)
        << "page 5 and page 25 arrived";
    EXPECT_NE(h.context->aidingUpdatedMask.load() & 0x1u, 0u)
        << "the almanac need is checked again";
    EXPECT_EQ(Awt().jobs[0].header.state.load(), ENvJobFree);
    EXPECT_EQ(Awt().decodeBuffer, nullptr) << "the decoder buffer is freed";

    // With the reference known, a page of the same toa is stored at once.
    m.almanac[7].toa = 100;
    Needs().almanacRequiredMask = 1u << 6;
    RunPage(m, 5, 7);
    ASSERT_EQ(StoresOf(1).size(), 2u);
    want = m.almanac[7];
    want.week = kWeek;
    ExpectAlmanac(StoresOf(1)[1].data, want);
    EXPECT_EQ(Awt().pendingCount, 0u);
}

TEST_F(AwtDecodeTest, NewerPendingPageReplacesAnOlderOneAndToa149IsNoReference) {
    lnav::Message m = Transmitter(0);
    Needs().almanacRequiredMask = 1u << 4;
    m.almanac[5].toa = 100;
    RunPage(m, 5, 5);
    m.almanac[5].toa = 101;
    RunPage(m, 5, 5);
    EXPECT_EQ(Awt().pendingCount, 1u);
    EXPECT_EQ(Awt().pendingPages[5].almanac.toa, 101);
    m.almanac[5].toa = 100;
    RunPage(m, 5, 5);
    EXPECT_EQ(Awt().pendingPages[5].almanac.toa, 101)
        << "an older page does not replace a newer one";

    m.almanacToa = 149;
    RunPage(m, 5, 25);
    EXPECT_TRUE(h.Traced("aut,"));
    EXPECT_EQ(Awt().almanacRef[m.prn].toa, kNvAwtNoToa);
    EXPECT_EQ(Awt().pendingCount, 1u);
    EXPECT_TRUE(StoresOf(1).empty());

    m.almanacToa = 101;
    RunPage(m, 5, 25);
    const auto stored = StoresOf(1);
    ASSERT_EQ(stored.size(), 1u);
    SNvAlmanacEntry want = m.almanac[5];
    want.toa = 101;
    want.week = kWeek;
    ExpectAlmanac(stored[0].data, want);
    EXPECT_EQ(Awt().newestAlmanacRef.week, kWeek);
    EXPECT_EQ(Awt().newestAlmanacRef.seconds, 101u * 4096u);
}

TEST_F(AwtDecodeTest, PageOfASatelliteWhoseAlmanacIsCurrentIsRefusedUndecoded) {
    lnav::Message m = Transmitter(0);
    SNvAlmanacEntry& active = h.fakes.almanac.almanac[5];
    active = m.almanac[5];
    active.status = 0;
    active.week = kWeek;
    active.toa = 100;
    Awt().almanacRef[m.prn] = {100, kWeek};
    Awt().sf5PagesWanted = 1u << 4;
    SNvAwtSubframeJob& job = Record(0, m.prn, 4, 5, BitsWithLead(m, PageSow(5, 5), 2, kLeadBits),
                                    13, 3, LeadMs(PageSow(5, 5)));
    EXPECT_EQ(NvFmAwtAlmanacSubframeJob(h.context.get(), &job.header, nullptr, 0),
              ENvGeneralFailure);
    EXPECT_EQ(Awt().sf5PagesWanted.load(), 0u) << "its page is no longer wanted";
    EXPECT_TRUE(h.fakes.Stores().empty());

    // Still required by the aiding manager: decoded and stored.
    h.fakes.admRequired[1] = 1u << 4;
    const uint32_t pad = NvBitDetectGetWorkPadSize();
    std::vector<uint8_t> workPad(pad);
    m.almanac[5].toa = 100;
    SNvAwtSubframeJob& again = Record(0, m.prn, 4, 5, BitsWithLead(m, PageSow(5, 5), 2, kLeadBits),
                                      13, 3, LeadMs(PageSow(5, 5)));
    EXPECT_EQ(NvFmAwtAlmanacSubframeJob(h.context.get(), &again.header, workPad.data(), pad),
              ENvOk);
    EXPECT_EQ(StoresOf(1).size(), 1u);
}

TEST_F(AwtDecodeTest, Page18StoresTheIonosphereAndTheLeapSeconds) {
    lnav::Message m = Transmitter(0);
    Needs().ionosphereRequired = 1;
    NvTimeUtcParamsSet(0);
    RunPage(m, 4, 18);
    const auto stored = StoresOf(4);
    ASSERT_EQ(stored.size(), 1u);
    SNvIonosphere iono{};
    ASSERT_EQ(stored[0].data.size(), sizeof(iono));
    std::memcpy(&iono, stored[0].data.data(), sizeof(iono));
    EXPECT_EQ(iono.week, kWeek);
    EXPECT_EQ(iono.timeOfData, Awt().jobs[0].snapTime.seconds / 4096) << "the snapshot's seconds";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(iono.alpha[i], m.ionosphere.alpha[i]) << i;
        EXPECT_EQ(iono.beta[i], m.ionosphere.beta[i]) << i;
    }
    EXPECT_NE(iono.alpha[0], 0) << "the file's header has the coefficients";
    EXPECT_EQ(Needs().ionosphereRequired.load(), 0u);
    EXPECT_EQ(NvTimeLeapSeconds(), 18) << "the leap seconds of the file's header";
    uint8_t utc[4] = {};
    NvTimeUtcParamsGet(utc);
    EXPECT_EQ(utc[0] | utc[1] << 8, kWeek);
    EXPECT_TRUE(StoresOf(1).empty());

    // Not required any more, neither here nor by the aiding manager: dropped.
    RunPage(m, 4, 18);
    EXPECT_EQ(StoresOf(4).size(), 1u);
}

TEST_F(AwtDecodeTest, TlmWordStoredOnlyWithItsPreamble) {
    const lnav::Message m = Transmitter(2);
    struct Case {
        const char* name;
        uint32_t sow;
        int skip;  // bits of the subframe left out before the record (negative: of the one before
                   // it taken)
        bool stored;
        int lightMs = 70;  // the satellite's light time
    };
    const Case cases[] = {
        {"word at the first bit", PageSow(2, 3), 0, true},
        // The scheduler starts a TLM download 0.34 s before the subframe: the
        // detection starts 20 bits before it.
        {"as a TLM download captures it", PageSow(3, 7), -20, true},
        {"another subframe", PageSow(4, 9), 0, true},
        {"the record starts 40 bits in: no preamble", PageSow(2, 3), 40, false},
        // The detection's offset moves on a bit to stay inside the record.
        {"light time under 60 ms", PageSow(2, 5), -1, true, 50},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Needs().tlmRequired = 1u << (m.prn - 1);
        std::vector<uint8_t> bits = lnav::Bits(m, c.sow - 6, 3);
        bits.erase(bits.begin(), bits.begin() + 300 + c.skip);
        SNvAwtSubframeJob& job =
            Record(0, m.prn, kNvAwtTlmJobType, 0, bits, 3, 11, int64_t{c.sow} * 1000 + c.skip * 20);
        if (c.lightMs != 70) {
            // The first whole bit still 10 ms into the record.
            job.range = static_cast<float>(c.lightMs) / 1000.0f / 3.335641e-9f;
            const int64_t snapMs = int64_t{c.sow} * 1000 + c.skip * 20 + c.lightMs - 10;
            job.snapTime.seconds = static_cast<uint32_t>(snapMs / 1000);
            job.snapTime.nanoseconds = static_cast<uint32_t>(snapMs % 1000) * 1000000u;
        }
        Submit(job);
        h.DrainJobe();
        EXPECT_EQ(Needs().tlmRequired.load(), 0u) << "tried, so no longer required";
        const auto stored = StoresOf(1024);
        if (c.stored) ++expected;
        ASSERT_EQ(stored.size(), static_cast<size_t>(expected));
        if (!c.stored) continue;
        SNvTlmEntry e{};
        std::memcpy(&e, stored.back().data.data(), sizeof(e));
        EXPECT_EQ(e.svId, m.prn);
        EXPECT_EQ(e.state, 1);
        EXPECT_EQ((e.tlmWord >> 22) & 0xFFu, 0x8Bu) << "the preamble";
        const std::array<uint32_t, 10> data = lnav::SubframeData(m, c.sow);
        EXPECT_EQ((e.tlmWord >> 6) & 0xFFFFFFu, data[0]) << "the 24 data bits of the TLM word";
        EXPECT_EQ(e.time.seconds, (int64_t{c.sow} * 1000 + c.skip * 20 + 60) / 1000)
            << "the snapshot's time";
    }
}

// The ephemeris subframes: the decode slot's subframe decoding (flow
// utilities) is played here by the word decoders of signal processing.
TEST_F(AwtDecodeTest, EphemerisSubframesDecodedStoredAsBitsAndCompleteEphemerisStored) {
    const RinexNavRecord& r = File().records.at(5);
    const lnav::Message m = MessageOf(r);
    const uint8_t prn = m.prn;
    const uint32_t bit = 1u << (prn - 1);
    SNvPackedEphemeris decoded{};
    uint32_t have = 0;
    h.fakes.subframeDecode = [&](uint8_t p, uint32_t index, const uint8_t* t, const uint8_t* conf,
                                 uint32_t count, uint32_t* missing, int32_t* start) -> NvStatus {
        EXPECT_EQ(p, prn);
        const SNvSpThresholds th = Thresholds();
        SNvSubframeWords words{};
        uint32_t sow = 0;
        int16_t offset = 0;
        uint8_t id = 0, as = 0;
        const uint16_t n = static_cast<uint16_t>(count);
        NvStatus s = NvNavBitsDecodeHow(&words, nullptr, &th, nullptr, nullptr, nullptr, t, conf, n,
                                        &sow, &offset, &id, &as);
        *missing = 7 & ~have;
        if (s != ENvOk) return s;
        if (id != index + 1) return ENvGeneralFailure;
        s = NvNavBitsSubframeWords(&words, conf, &th, offset + 30, n);
        if (s == ENvOk)
            s = NvNavBitsUnpackSubframe(&words, 300, static_cast<int32_t>(index), &decoded);
        if (s != ENvOk) return s;
        have |= 1u << index;
        *missing = 7 & ~have;
        *start = offset + 1;  // the packed stream's bit k is received bit k + 1
        return ENvOk;
    };
    for (uint32_t k = 0; k < 3; ++k) Needs().sfNeed[k].required = bit;
    Needs().tlmRequired = bit;

    // A record too short for a bit: the subframe stays required.
    Submit(Record(0, prn, 0, 0, BitsWithLead(m, kStartSow, 2, kLeadBits), 0, 5, LeadMs(kStartSow)));
    h.DrainJobe();
    EXPECT_EQ(Needs().sfNeed[0].required.load(), bit);
    EXPECT_EQ(h.fakes.Count("NvFmSubframeDecode:" + std::to_string(prn) + ":0"), 0);

    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const uint32_t sow = kStartSow + 6 * k;
        const std::vector<uint8_t> bits = BitsWithLead(m, sow, 2, kLeadBits);
        Submit(Record(k, prn, static_cast<uint8_t>(k), 0, bits, 13, 20 + k, LeadMs(sow)));
        h.DrainJobe();
        EXPECT_EQ(Needs().sfNeed[k].required.load() & bit, 0u);
        const auto raw = StoresOf(512);
        ASSERT_EQ(raw.size(), k + 1);
        SNvBitsSubframeUpdate u{};
        std::memcpy(&u, raw.back().data.data(), sizeof(u));
        EXPECT_EQ(u.svId, prn);
        EXPECT_EQ(u.subframe, k);
        uint8_t want[NV_BITS_SUBFRAME_SIZE] = {};
        ASSERT_EQ(bits[kLeadBits + 59], 0) << "the hand-over word ends on a 0";
        for (int i = 0; i < 240; ++i)
            if (bits[kLeadBits + 60 + i] != 0) want[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_EQ(std::memcmp(u.data, want, sizeof(want)), 0) << "words 3 to 10 as sent";
        EXPECT_NE(h.context->flow->tracking.deltaRangeSatsPrev & bit, 0u);
    }
    EXPECT_EQ(h.fakes.Count("NvFmEphemerisStore:" + std::to_string(prn)), 1)
        << "once all three are in";
    ExpectSameEphemeris(decoded, Expected(m));
    EXPECT_NE(h.context->aidingUpdatedMask.load() & 0x2u, 0u);
    EXPECT_EQ(Needs().tlmRequired.load(), bit) << "a stored ephemeris leaves the TLM need alone";
    EXPECT_TRUE(h.Traced("auO," + std::to_string(prn) + ",2,0,0,0,0"));
}

// The engine's own decode entries, the decode slot's merge behind the jobs'
// form, on records timed as the download captures them (no hand-over word
// in them): each subframe placed by the capture's time, its words 3 to 10
// stored as raw bits, and the ephemeris the encoder put in stored once all
// are in.
TEST_F(AwtDecodeTest, EngineDecodeEntriesStoreTheBroadcastEphemeris) {
    const NvEngineDecodeEntries engineDecode;
    ASSERT_NE(engineDecode.table().aiding.subframeDecode, nullptr);
    ASSERT_NE(engineDecode.table().aiding.ephemerisStore, nullptr);

    const lnav::Message m = MessageOf(File().records.at(5));
    const uint8_t prn = m.prn;
    const uint32_t bit = 1u << (prn - 1);
    for (uint32_t k = 0; k < 3; ++k) Needs().sfNeed[k].required = bit;
    Needs().tlmRequired = bit;

    // Subframe 2 in the record of subframe 1: refused, still required.
    Submit(Record(0, prn, 0, 0, BitsWithLead(m, kStartSow + 6, 2, kLeadBits), 13, 4,
                  LeadMs(kStartSow + 6)));
    h.DrainJobe();
    EXPECT_EQ(Needs().sfNeed[0].required.load() & bit, bit);
    EXPECT_TRUE(StoresOf(512).empty());

    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> bits = lnav::Bits(m, kStartSow + 6 * k, 1);
        Submit(DownloadRecord(k, m, static_cast<uint8_t>(k), 0, kStartSow + 6 * k, 30 + k));
        h.DrainJobe();
        EXPECT_EQ(Needs().sfNeed[k].required.load() & bit, 0u);
        for (uint32_t later = k + 1; later < 3; ++later)
            EXPECT_EQ(Needs().sfNeed[later].required.load() & bit, bit)
                << "subframe " << later + 1 << " still missing";
        const auto raw = StoresOf(512);
        ASSERT_EQ(raw.size(), k + 1);
        SNvBitsSubframeUpdate u{};
        std::memcpy(&u, raw.back().data.data(), sizeof(u));
        uint8_t want[NV_BITS_SUBFRAME_SIZE] = {};
        ASSERT_EQ(bits[59], 0) << "the hand-over word ends on a 0";
        for (int i = 0; i < 240; ++i)
            if (bits[60 + i] != 0) want[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_EQ(std::memcmp(u.data, want, sizeof(want)), 0) << "words 3 to 10 as sent";
    }
    std::vector<SNvFlowAidingStore> stored;
    for (const SNvFlowAidingStore& each : h.fakes.aidingStores)
        if (each.kindMask == 2) stored.push_back(each);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].mode, static_cast<uint32_t>(NV_AIDING_SET_ONE));
    SNvPackedEphemeris e{};
    ASSERT_EQ(stored[0].data.size(), sizeof(e));
    std::memcpy(&e, stored[0].data.data(), sizeof(e));
    SNvPackedEphemeris want = Expected(m);
    want.week = m.ephemeris.eph.week;  // the full week, resolved at the record's time
    ExpectSameEphemeris(e, want);
    EXPECT_EQ(e.svId, prn);
    EXPECT_NE(h.context->aidingUpdatedMask.load() & 0x2u, 0u);
    for (const SNvDecodeSlot& slot : h.context->flow->decodeSlots)
        EXPECT_NE(slot.prn, prn) << "the slot is freed";
}

// A new issue of data broadcast while a satellite's subframes are being
// collected: the download of its next subframe reports the change.
TEST_F(AwtDecodeTest, DownloadOfANewIssueOfDataReportsTheChange) {
    const NvEngineDecodeEntries engineDecode;

    const std::vector<RinexNavRecord>& records = File().records;
    const RinexNavRecord& first = records.at(5);
    const RinexNavRecord* next = nullptr;
    for (const RinexNavRecord& r : records)
        if (r.prn == first.prn && r.iode != first.iode) next = &r;
    ASSERT_NE(next, nullptr) << "a second issue of PRN " << first.prn;
    const uint8_t prn = static_cast<uint8_t>(first.prn);
    const uint32_t bit = 1u << (prn - 1);
    for (uint32_t k = 0; k < 3; ++k) Needs().sfNeed[k].required = bit;
    const std::string status = "NvFmSendStatus:Sat " + std::to_string(prn) + "-IODE change";

    Submit(DownloadRecord(0, MessageOf(first), 0, 0, kStartSow, 50));
    h.DrainJobe();
    EXPECT_EQ(Needs().sfNeed[0].required.load() & bit, 0u);
    EXPECT_EQ(h.fakes.Count(status), 0);
    Submit(DownloadRecord(1, MessageOf(*next), 1, 0, kStartSow + 6, 51));
    h.DrainJobe();
    EXPECT_EQ(h.fakes.Count(status), 1);
    EXPECT_EQ(Needs().sfNeed[0].required.load() & bit, bit)
        << "subframe 1 of the old issue no longer counts";
    EXPECT_EQ(Needs().sfNeed[1].required.load() & bit, 0u);
}

TEST_F(AwtDecodeTest, FailedEphemerisStoreDropsTheSatellitesNeeds) {
    const lnav::Message m = MessageOf(File().records.at(5));
    const uint32_t bit = 1u << (m.prn - 1);
    h.fakes.subframeDecode = [](uint8_t, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                                uint32_t* missing, int32_t* start) {
        *missing = 0;
        *start = -1;
        return ENvOk;
    };
    h.fakes.Script("NvFmEphemerisStore:" + std::to_string(m.prn), {ENvGeneralFailure});
    for (uint32_t k = 0; k < 3; ++k) Needs().sfNeed[k].required = bit | 1u;
    Needs().tlmRequired = bit | 1u;
    Submit(Record(0, m.prn, 2, 0, BitsWithLead(m, kStartSow + 12, 2, kLeadBits), 13, 9,
                  LeadMs(kStartSow + 12)));
    h.DrainJobe();
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Needs().sfNeed[k].required.load(), 1u) << k;
    EXPECT_EQ(Needs().tlmRequired.load(), 1u);
    EXPECT_EQ(h.context->aidingUpdatedMask.load() & 0x2u, 0u);
    EXPECT_TRUE(StoresOf(512).empty()) << "no subframe start: no raw bits";

    // A decoding failure puts the subframe back.
    h.fakes.subframeDecode = nullptr;
    h.fakes.Script("NvFmSubframeDecode", {-2557});
    Submit(Record(0, m.prn, 1, 0, BitsWithLead(m, kStartSow + 6, 2, kLeadBits), 13, 9,
                  LeadMs(kStartSow + 6)));
    h.DrainJobe();
    EXPECT_EQ(Needs().sfNeed[1].required.load(), 1u | bit);
    EXPECT_TRUE(h.Traced("auP,"));
}

}  // namespace

}  // namespace aidingwhiletrackingdecode_test
}  // namespace
