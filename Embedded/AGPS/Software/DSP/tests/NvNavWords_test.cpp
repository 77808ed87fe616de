/*
 * Encodes navigation messages from a file of broadcast records into bits, turns them into received
 * transitions with confidences, and checks that the decoder gives the same values back. The path
 * is the same in most tests: BitsWithLead and Receive build the input, the hand-over word fixes
 * the offset and time, and later words are read relative to that offset. An SNvSubframeWords
 * carries the packed stream between the steps, so the stream must be filled before words are
 * extracted. Other tests drive single steps with flipped bits, poor confidences or bad arguments,
 * and the frame tests keep a history record across calls.
 */
#include "NvNavWords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/NvNavBitsTestSupport.h"

namespace {
namespace nvnavwords_test {

namespace {

using namespace nvnavbits;

// Decodes subframes 1..3 of a reception; returns the status of the first failing step.
NvStatus DecodeEphemeris(const Reception& r, SNvPackedEphemeris* eph, uint32_t* sow,
                         int16_t* offset, int* polarity = nullptr) {
    const SNvSpThresholds t = Thresholds();
    SNvSubframeWords words{};
    uint8_t id = 0, as = 0;
    const uint16_t n = static_cast<uint16_t>(r.transitions.size());
    // This call also leaves the packed stream in words. The loop below depends on that, as it
    // hands over confidences but no transitions.
    NvStatus s =
        NvNavBitsDecodeHow(&words, nullptr, &t, nullptr, nullptr, nullptr, r.transitions.data(),
                           r.confidences.data(), n, sow, offset, &id, &as);
    if (s != ENvOk) return s;
    if (polarity != nullptr) {
        // The stream is packed afresh so that the bit shows the polarity as received, whatever the
        // decoder has done to its own copy.
        SNvSubframeWords fresh{};
        NvNavBitsPack(r.transitions.data(), n, fresh.stream);
        *polarity = NvNavBitsGetBit(fresh.stream, *offset);  // 0: upright preamble
    }
    for (int sf = 0; sf < 3; ++sf) {
        // The offset points at the TLM word, the hand-over word follows 30 bits later, and
        // subframes are 300 bits apart. Offset 9 gives 39, 339 and 639.
        const int32_t how = *offset + 30 + 300 * sf;
        s = NvNavBitsSubframeWords(&words, r.confidences.data(), &t, how, n);
        if (s != ENvOk) return s;
        // words holds one subframe at a time, so each must be unpacked before the next extraction
        // replaces it.
        s = NvNavBitsUnpackSubframe(&words, 300, sf, eph);
        if (s != ENvOk) return s;
    }
    return ENvOk;
}

TEST(NvNavWords, EveryBroadcastRecordRoundTripsAtSeveralOffsetsAndBothPolarities) {
    // Guards against a file that loads only in part: the loop would otherwise pass with few
    // records or none.
    ASSERT_GT(File().records.size(), 100u);
    int polarities[2] = {0, 0};
    int invertedWords = 0;
    int index = 0;
    for (const RinexNavRecord& r : File().records) {
        const lnav::Message m = MessageOf(r);
        // Since 7 and 40 share no factor, 40 records in a row use each of the 40 offsets once.
        // Index 6 gives 3 + 42 % 40 = 5.
        const int before =
            3 +
            (index * 7) % 40;  // start offsets 3..42 (a TLM at 1 or 2 is taken a subframe later)
        ++index;
        SCOPED_TRACE("PRN " + std::to_string(r.prn) + " offset " + std::to_string(before));
        const std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 3, before);
        // This is the last bit, D30, of the word before word w, counted from 0 after the lead.
        // When it is 1, the data bits of word w are sent complemented.
        for (size_t w = 1; w < 30; ++w) invertedWords += bits[before + 30 * w - 1];
        SNvPackedEphemeris got{};
        uint32_t sow = 0;
        int16_t offset = 0;
        int polarity = 0;
        ASSERT_EQ(DecodeEphemeris(Receive(bits), &got, &sow, &offset, &polarity), ENvOk);
        EXPECT_EQ(sow, kStartSow);
        EXPECT_EQ(offset, before - 1) << "TLM of received bit `before` is packed bit before - 1";
        ++polarities[polarity];
        ExpectSameEphemeris(got, Expected(m));
    }
    // Both polarities must have come up, or the round trips would not show that an inverted stream
    // is handled.
    EXPECT_GT(polarities[0], 0);
    EXPECT_GT(polarities[1], 0);
    EXPECT_GT(invertedWords, 0) << "some words follow a D30* of 1 and go out complemented";
}

TEST(NvNavWords, SubframeWordFailures) {
    const lnav::Message m = MessageOf(File().records.front());
    // Ten lead bits put the TLM word at packed offset 9, the 9 used in the position of the
    // hand-over word below.
    const Reception clean = Receive(BitsWithLead(m, kStartSow, 3, 10));
    const SNvSpThresholds t = Thresholds();
    const int32_t how = 9 + 30 + 300;  // subframe 2
    struct Case {
        const char* name;
        int flip;  // entry flipped, relative to the hand-over word (-1: none)
        int poor;  // confidences of 10 in word 5, from its second bit on
        NvStatus status;
    };
    const Case cases[] = {
        {"clean", -1, 0, ENvOk},
        {"a flipped bit in word 5", 3 * 30 + 7, 0, kNvNavBitsWordFailed},
        {"two poor bits in word 5", -1, 2, ENvOk},
        {"three poor bits in word 5", -1, 3, kNvNavBitsWordFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reception r = clean;
        // A flipped transition complements that bit and every one after it. Word 5 then holds both
        // polarities and fails. Later words are complemented together with the D29* and D30*
        // before them, and as each parity bit includes exactly one of those two, they still pass.
        if (c.flip >= 0) r.transitions[how + c.flip] ^= 1;
        // The poor entries lie at 91, 95 and 99 from the hand-over word, all inside word 5, which
        // spans 90 to 119. Two are tolerated and the third fails the word even though its bits are
        // right.
        for (int i = 0; i < c.poor; ++i) r.confidences[how + 90 + 1 + 4 * i] = 10;
        SNvSubframeWords words{};
        NvNavBitsPack(r.transitions.data(), static_cast<int32_t>(r.transitions.size()),
                      words.stream);
        EXPECT_EQ(NvNavBitsSubframeWords(&words, r.confidences.data(), &t, how,
                                         static_cast<int32_t>(r.transitions.size())),
                  c.status);
        // passed[0] belongs to word 3, so index 2 is word 5. The other seven must pass in each
        // case, which shows that extraction goes on after a failed word.
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(words.passed[k] != 0, c.status == ENvOk || k != 2) << "word " << k + 3;
        }
    }
    SNvSubframeWords words{};
    // The eight words after a hand-over word at 700 would end at 700 + 270 = 970, beyond the 900
    // entries given.
    EXPECT_EQ(NvNavBitsSubframeWords(&words, clean.confidences.data(), &t, 700, 900),
              kNvNavBitsWordFailed)
        << "words past the reception are not read";
}

// Seconds of week of subframe `sf` (4 or 5) of the frame that carries page p.
uint32_t PageSow(int sf, int page) {
    // Pages follow each other every 30 seconds, with page 1 at second 0, and subframes every 6.
    // Page 18 of subframe 4 starts at 30 * 17 + 18 = 528.
    return static_cast<uint32_t>(30 * (page - 1) + 6 * (sf - 1));
}

// Outputs of one page decode. It starts zeroed, and on an early return only status and offset have
// a meaning. The health pages are kept outside because they build up over several pages.
struct PageResult {
    NvStatus status;
    SNvAlmanacEntry almanac;
    SNvIonosphere iono;
    SNvUtcParameters utc;
    uint8_t flags;
    int16_t offset;
};

// Decodes a single subframe 4 or 5 sent at sow. The caller owns health and may pass the same one
// again, so that the state left by one page is seen by the next.
PageResult DecodePage(const lnav::Message& m, uint32_t sow, SNvSvHealthPages* health,
                      int before = 5) {
    const Reception r = Receive(BitsWithLead(m, sow, 1, before));
    const SNvSpThresholds t = Thresholds();
    SNvSubframeWords words{};
    PageResult p{};
    uint32_t time = 0;
    uint8_t id = 0, as = 0;
    const uint16_t n = static_cast<uint16_t>(r.transitions.size());
    p.status =
        NvNavBitsDecodeHow(&words, nullptr, &t, nullptr, nullptr, nullptr, r.transitions.data(),
                           r.confidences.data(), n, &time, &p.offset, &id, &as);
    if (p.status != ENvOk) return p;
    EXPECT_EQ(time, sow);
    // The page decoder starts at the hand-over word, 30 bits after the TLM word just found. With 5
    // lead bits the offset goes from 4 to 34.
    p.offset = static_cast<int16_t>(p.offset + 30);
    p.status =
        NvNavBitsDecodeSubframe45(&words, nullptr, &t, r.transitions.data(), r.confidences.data(),
                                  n, &p.almanac, &p.offset, &p.flags, &p.iono, &p.utc, health);
    return p;
}

TEST(NvNavWords, AlmanacPagesCarryTheEncodedAlmanac) {
    const lnav::Message m = MessageOf(File().records.front());
    int pages = 0;
    for (const auto& [sv, want] : m.almanac) {
        SCOPED_TRACE("SV " + std::to_string(sv));
        static const int kSubframe4Page[] = {2, 3, 4, 5, 7, 8, 9, 10};
        // Satellites 1 to 24 sit on the page of subframe 5 with their own number. Satellites 25 to
        // 32 use subframe 4, whose page list skips 6: satellite 29 has index 4, so page 7, sent at
        // 30 * 6 + 18 = 198.
        const uint32_t sow = sv <= 24 ? PageSow(5, sv) : PageSow(4, kSubframe4Page[sv - 25]);
        SNvSvHealthPages health{};
        const PageResult p = DecodePage(m, sow, &health);
        ASSERT_EQ(p.status, ENvOk);
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.almanac.svId, sv);
        EXPECT_EQ(p.almanac.status, want.status);
        EXPECT_EQ(p.almanac.toa, want.toa);
        EXPECT_EQ(p.almanac.e, want.e);
        EXPECT_EQ(p.almanac.deltaI, want.deltaI);
        EXPECT_EQ(p.almanac.omegaDot, want.omegaDot);
        EXPECT_EQ(p.almanac.sqrtA, want.sqrtA);
        EXPECT_EQ(p.almanac.omega0, want.omega0);
        EXPECT_EQ(p.almanac.omega, want.omega);
        EXPECT_EQ(p.almanac.m0, want.m0);
        EXPECT_EQ(p.almanac.af0, want.af0);
        EXPECT_EQ(p.almanac.af1, want.af1);
        ++pages;
    }
    // Subframe 5 covers 24 satellites, so with one entry per satellite this count also requires
    // pages from subframe 4.
    EXPECT_GT(pages, 25);
}

TEST(NvNavWords, Page18GivesIonosphereAndUtc) {
    lnav::Message m = MessageOf(File().records.front());
    // The time of reference is given in units of 4096 seconds, 147456 / 4096 = 36, and A1 is
    // negative to exercise the sign. The two week numbers differ, so a mix-up between them would
    // show.
    m.utc = {2147483, -3, 147456 / 4096, 0x8F, 18, 0x89, 7, 19};
    SNvSvHealthPages health{};
    const PageResult p = DecodePage(m, PageSow(4, 18), &health);
    ASSERT_EQ(p.status, ENvOk);
    // The almanac pages above leave the flags at 0.
    EXPECT_EQ(p.flags, 3);
    EXPECT_EQ(p.offset, 5 - 1 + 30 + 240) << "the page decoder moves the offset past the subframe";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.iono.alpha[i], m.ionosphere.alpha[i]);
        EXPECT_EQ(p.iono.beta[i], m.ionosphere.beta[i]);
    }
    // If the file's ionosphere words were zero, the comparisons above would also hold for a
    // decoder that wrote nothing.
    EXPECT_NE(m.ionosphere.beta[1], 0) << "the file's header words reach the page";
    // The ionosphere record takes its time and week from the UTC fields of the same page.
    EXPECT_EQ(p.iono.timeOfData, m.utc.tot);
    EXPECT_EQ(p.iono.week, m.utc.wnt);
    EXPECT_EQ(p.utc.a0, m.utc.a0);
    // In 24 bits -3 is 2^24 - 3 = 0xFFFFFD, so code that uses a1 has to extend the sign itself.
    EXPECT_EQ(p.utc.a1, 0xFFFFFDu) << "A1 stays the unextended 24-bit field";
    EXPECT_EQ(p.utc.tot, m.utc.tot);
    EXPECT_EQ(p.utc.wnt, m.utc.wnt);
    EXPECT_EQ(p.utc.deltaTls, 18);
    EXPECT_EQ(p.utc.wnlsf, 0x89);
    EXPECT_EQ(p.utc.dn, 7);
    EXPECT_EQ(p.utc.deltaTlsf, 19);
}

TEST(NvNavWords, Page25sGiveHealthAndTheirPageStates) {
    lnav::Message m = MessageOf(File().records.front());
    for (int s = 0; s < 32; ++s) {
        m.configuration[s] = static_cast<uint8_t>(s % 16);
        // The values stay within 6 bits and none of the 32 is 0. A satellite whose health was not
        // carried is thus told apart from one that was.
        m.health[s] = static_cast<uint8_t>((s * 5 + 1) % 64);
    }
    m.almanacToa = 0x24;
    m.almanacWeek = 0x8F;
    struct Case {
        const char* name;
        std::vector<int> subframes;  // 4 or 5, in order
        int8_t valid, state;
    };
    // valid follows subframe 4 alone, while the state depends on what came before: 2 after
    // subframe 4, 1 once subframe 5 follows it, and 3 when subframe 5 comes without it.
    const Case cases[] = {
        {"subframe 4 alone", {4}, 1, 2},
        {"subframe 4 then 5", {4, 5}, 1, 1},
        {"subframe 5 alone", {5}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner loop, so the second page of a case meets the state that the
        // first one left.
        SNvSvHealthPages health{};
        SNvAlmanacEntry almanac{};
        for (int sf : c.subframes) {
            const PageResult p = DecodePage(m, PageSow(sf, 25), &health);
            ASSERT_EQ(p.status, ENvOk);
            // The almanac reference time and week are taken from the page of subframe 5, so only
            // that result is kept.
            if (sf == 5) almanac = p.almanac;
        }
        EXPECT_EQ(health.valid, c.valid);
        EXPECT_EQ(health.pageState, c.state);
        // Looking at the first and last entry is enough because a case lists 4 before 5.
        const bool sf4 = c.subframes.front() == 4;
        const bool sf5 = c.subframes.back() == 5;
        for (int s = 0; s < 32; ++s) {
            SCOPED_TRACE("satellite " + std::to_string(s + 1));
            // The configuration is encoded with 4 bits but only the lower 3 are kept: satellite 16
            // is sent with 15 and reads back as 7.
            EXPECT_EQ(health.configuration[s], sf4 ? (m.configuration[s] & 7) : 0);
            // Subframe 4 carries the health of satellites 25 to 32, which are indices 24 and up,
            // and subframe 5 that of 1 to 24.
            const bool carried = s >= 24 ? sf4 : sf5;
            EXPECT_EQ(health.health[s], carried ? m.health[s] : 0);
        }
        if (sf5) {
            EXPECT_EQ(almanac.toa, 0x24);
            EXPECT_EQ(almanac.week, 0x8F);
        }
    }
    SNvSvHealthPages negative{};
    negative.pageState = -1;
    ASSERT_EQ(DecodePage(m, PageSow(5, 25), &negative).status, ENvOk);
    EXPECT_EQ(negative.pageState, -1) << "a negative page state stays";
}

TEST(NvNavWords, TlmWordIntegration) {
    struct Case {
        uint32_t top8;
        NvStatus status;
        uint32_t word;
    };
    // The integrated word starts with 0: only the inverted preamble can read.
    const Case cases[] = {{0x74, ENvOk, ~((0x74u << 22) | 0x15555u)},
                          {0x75, ENvGeneralFailure, 0},
                          {0x0B, ENvGeneralFailure, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top8);
        // The eight bits under test go to bits 29 to 22, where the preamble stands in a 30-bit
        // word. 0x74 is the complement of the preamble 0x8B.
        const uint32_t word = (c.top8 << 22) | 0x15555u;
        uint8_t t[30] = {};
        // Each transition is the XOR of two neighbouring bits, highest first. t[0] stays 0, which
        // is right because all three words begin with a 0 bit.
        for (int k = 1; k < 30; ++k)
            t[k] = (((word >> (29 - k)) ^ (word >> (30 - k))) & 1u) ? 1 : 0;
        // The start value makes it visible that a refused word is overwritten with 0 and not left
        // alone. An accepted one comes back complemented over all 32 bits, the two above the word
        // included.
        uint32_t out = 123;
        EXPECT_EQ(NvNavBitsDecodeTlmWord(t, &out), c.status);
        EXPECT_EQ(out, c.word);
    }
}

// A subframe whose hand-over word carries count (and its subframe id).
std::vector<uint8_t> SubframeWithCount(uint32_t count, int before) {
    lnav::Message m = MessageOf(File().records.front());
    // The subframe before the tested one is encoded as well, because the parity of the first word
    // depends on the last two bits sent before it, lead[298] and lead[299].
    std::vector<uint8_t> lead = lnav::Bits(m, kStartSow - 6, 1);
    std::array<uint32_t, 10> data = lnav::SubframeData(m, kStartSow);
    // A count names the start of the next subframe, so this one begins 6 seconds earlier. Count 0
    // is the week rollover, and the subframe carrying it starts at 604800 - 6 = 604794.
    const uint32_t t = count == 0 ? 604794 : count * 6 - 6;
    // The id has to match the time: 604794 % 30 = 24 gives subframe 5, and count 1 gives second 0
    // and subframe 1.
    const uint32_t id = (t % 30) / 6 + 1;
    // The 17-bit count occupies the top of the 24 data bits and the id bits 2 to 4. The remaining
    // low bits keep their values; parity is computed only afterwards, over the changed word.
    data[1] = (data[1] & 0x7Fu) | (count << 7);
    data[1] = (data[1] & ~(7u << 2)) | (id << 2);
    const std::array<uint32_t, 10> w = lnav::EncodeWords(data, lead[298], lead[299]);
    // Only the last bits of the lead go out, so before must not exceed the 300 bits of that
    // subframe.
    std::vector<uint8_t> bits(lead.end() - before, lead.end());
    for (uint32_t word : w) {
        for (int b = 29; b >= 0; --b) bits.push_back(static_cast<uint8_t>((word >> b) & 1u));
    }
    return bits;
}

TEST(NvNavWords, HandOverTimeOfWeekCounts) {
    struct Case {
        uint32_t count;
        NvStatus status;
        uint32_t seconds;
    };
    // A week has 604800 / 6 = 100800 counts, so 100799 is the last one accepted and 131071 is the
    // largest that 17 bits can hold. Count 92401 gives 92401 * 6 - 6 = 554400.
    const Case cases[] = {
        {0, ENvOk, 604794},
        {1, ENvOk, 0},
        {92401, ENvOk, 554400},
        {100799, ENvOk, 604788},
        {100800, kNvNavBitsTimeOfWeek, 0},
        {100801, kNvNavBitsTimeOfWeek, 0},
        {131071, kNvNavBitsTimeOfWeek, 0},
    };
    const SNvSpThresholds t = Thresholds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const Reception r = Receive(SubframeWithCount(c.count, 4));
        SNvSubframeWords words{};
        uint32_t sow = 0;
        // Starting at -1 shows that a refused time sets the offset to 0.
        int16_t offset = -1;
        uint8_t id = 0, as = 0;
        EXPECT_EQ(
            NvNavBitsDecodeHow(&words, nullptr, &t, nullptr, nullptr, nullptr, r.transitions.data(),
                               r.confidences.data(), static_cast<uint16_t>(r.transitions.size()),
                               &sow, &offset, &id, &as),
            c.status);
        if (c.status == ENvOk) {
            EXPECT_EQ(sow, c.seconds);
            EXPECT_EQ(offset, 3);
            EXPECT_EQ(as, 1);
        } else {
            EXPECT_EQ(offset, 0);
        }
    }
}

TEST(NvNavWords, PreambleAtTheStreamStartIsVerifiedOneSubframeLater) {
    const lnav::Message m = MessageOf(File().records.front());
    // A word at packed offset 0 or 1 does not have both D29* and D30* before it, so its parity
    // cannot be checked. Two subframes are sent for this reason, and the result is the second one,
    // with its own offset, time and id.
    for (int before : {1, 2}) {
        SCOPED_TRACE(before);
        // TLM at received bit 1 or 2: packed offset 0 or 1, verified at 300 or 301.
        const Reception r = Receive(BitsWithLead(m, kStartSow, 2, before));
        const SNvSpThresholds t = Thresholds();
        SNvSubframeWords words{};
        uint32_t sow = 0;
        int16_t offset = 0;
        uint8_t id = 0, as = 0;
        ASSERT_EQ(
            NvNavBitsDecodeHow(&words, nullptr, &t, nullptr, nullptr, nullptr, r.transitions.data(),
                               r.confidences.data(), static_cast<uint16_t>(r.transitions.size()),
                               &sow, &offset, &id, &as),
            ENvOk);
        EXPECT_EQ(offset, before - 1 + 300);
        EXPECT_EQ(sow, kStartSow + 6);
        EXPECT_EQ(id, 2);
    }
}

TEST(NvNavWords, WordChecks) {
    const lnav::Message m = MessageOf(File().records.front());
    const Reception clean = Receive(BitsWithLead(m, kStartSow, 1, 10));
    const SNvSpThresholds t = Thresholds();
    struct Case {
        const char* name;
        int flipEntry;    // a transition to flip (-1: none)
        int poorEntries;  // confidences set to 14 from entry offset + 1
        NvStatus status;
    };
    const Case cases[] = {
        {"clean", -1, 0, ENvOk},
        {"one flipped bit", 9 + 40, 0, kNvNavBitsParity},
        {"two poor bits", -1, 2, ENvOk},
        {"three poor bits despite parity", -1, 3, kNvNavBitsPoorBits},
    };
    const int32_t how = 9 + 30;  // packed offset of the hand-over word
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reception r = clean;
        if (c.flipEntry >= 0) r.transitions[c.flipEntry] ^= 1;
        // The poor entries are 40, 45 and 50, all in the hand-over word. The third is refused
        // although the parity still holds, so confidence is checked separately from parity.
        for (int i = 0; i < c.poorEntries; ++i) r.confidences[how + 1 + 5 * i] = 14;
        uint8_t stream[kNvNavStreamBytes];
        NvNavBitsPack(r.transitions.data(), static_cast<int32_t>(r.transitions.size()), stream);
        // The word extraction is called directly here, so the stream must be brought to the right
        // polarity first.
        if (NvNavBitsGetBit(stream, 9) == 1)
            NvNavBitsInvert(stream, static_cast<int32_t>(r.transitions.size()));
        uint32_t word = 0;
        EXPECT_EQ(NvNavBitsExtractWord(stream, how, &word, r.confidences.data(), &t, true, false),
                  c.status);
    }
}

TEST(NvNavWords, FindHowAtAKnownPosition) {
    lnav::Message m = MessageOf(File().records.front());
    const SNvSpThresholds t = Thresholds();
    struct Case {
        const char* name;
        uint32_t expected;
        int corrupt;  // 1: flip a parity bit of the HOW, 2: make the HOW end in 01
        NvStatus status;
    };
    // The expected time outweighs parity: a word with failed parity is accepted if it carries that
    // time. With another time, the status tells whether the parity was good, failed, or the word
    // did not end in 00.
    const Case cases[] = {
        {"expected time", kStartSow, 0, ENvOk},
        {"other time", kStartSow + 6, 0, kNvNavBitsTimeOfWeek},
        {"failed parity but the expected time", kStartSow, 1, ENvOk},
        {"failed parity and another time", kStartSow + 30, 1, kNvNavBitsParity},
        {"not ending in 00 either way", kStartSow + 30, 2, kNvNavBitsHowNotZeroEnded},
    };
    for (const Case& c : cases) {
        for (int polarity : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (polarity ? " inverted" : ""));
            // TLM bits 28..30, then the hand-over word at received bit 3 (packed bit 2);
            // the packed stream comes out inverted when TLM bit 29 is 1.
            std::vector<uint8_t> bits;
            // TLM bit 29 is a parity bit, so it cannot be set directly. The message field is
            // varied until the encoded bit has the wanted value, and the assertion after the loop
            // catches the case where none of the 16 values gives it.
            for (m.tlmMessage = 0; m.tlmMessage < 16; ++m.tlmMessage) {
                bits = BitsWithLead(m, kStartSow, 1, 0);
                if (bits[28] == polarity) break;
            }
            ASSERT_EQ(bits[28], polarity);
            // Dropping 27 bits leaves TLM bits 28 to 30 at the front, which supply the D29* and
            // D30* for the hand-over word.
            bits.erase(bits.begin(), bits.begin() + 27);
            bits.resize(80);
            // The hand-over word starts at index 3, so this is its bit 27, one of the parity bits
            // 25 to 30. Its time stays readable.
            if (c.corrupt == 1) bits[3 + 26] ^= 1;
            if (c.corrupt == 2) bits[3 + 29] ^= 1;
            Reception r = Receive(bits);
            uint8_t stream[kNvNavStreamBytes];
            uint32_t sow = 1;
            int16_t offset = 0;
            uint8_t quality = 0;
            // Entry 10 lies within the hand-over word, and its confidence must come back as the
            // quality, also in the refused cases.
            r.confidences[10] = 77;
            EXPECT_EQ(
                NvNavBitsFindHow(stream, nullptr, &t, c.expected, nullptr, nullptr,
                                 static_cast<uint16_t>(r.transitions.size()), r.transitions.data(),
                                 r.confidences.data(), &sow, &offset, &quality),
                c.status);
            EXPECT_EQ(offset, 2);
            EXPECT_EQ(quality, 77);
            // The time is given back even when it is not the expected one; only the status tells
            // the two apart.
            if (c.corrupt == 0) {
                EXPECT_EQ(sow, kStartSow);
            }
        }
    }
}

SNvFrameRecord* NewFrame() {
    // There is a single static record. Each call clears it and returns the same address, so a test
    // can use only one frame at a time and loses its history with the next call.
    static SNvFrameRecord frame;
    std::memset(&frame, 0, sizeof(frame));
    return &frame;
}

TEST(NvNavWords, FrameAlignmentOverReceptions) {
    const lnav::Message m = MessageOf(File().records.front());
    const SNvSpThresholds t = Thresholds();
    std::vector<uint8_t> work(3044);
    struct Case {
        const char* name;
        int before;      // TLM at received bit `before`
        uint32_t start;  // expected start time
        uint8_t confidence;
        NvStatus status;
        int16_t offset;
    };
    // An offset of -255 means that no alignment was found. When the time disagrees, strong bits
    // give the time-of-week status and weak ones only the general status.
    const Case cases[] = {
        {"aligned at 4", 4, kStartSow, 100, ENvOk, 3},
        {"aligned at 7", 7, kStartSow, 100, ENvOk, 6},
        {"aligned at 1", 1, kStartSow, 100, ENvOk, 0},
        {"candidate 0 has no word before it", 0, kStartSow, 100, kNvNavBitsGeneral, -255},
        {"strong bits against the expected time", 4, kStartSow + 6 * 1000, 100,
         kNvNavBitsTimeOfWeek, -255},
        {"weak bits against the expected time", 4, kStartSow + 6 * 1000, 30, kNvNavBitsGeneral,
         -255},
        {"poor preamble bits", 4, kStartSow, 10, kNvNavBitsPoorBits, -255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is cleared for each case, since the history of an earlier reception would
        // otherwise be combined with this one.
        SNvFrameRecord* frame = NewFrame();
        std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 1, c.before);
        // With at most 7 lead bits, the TLM and hand-over words end by bit 67, well inside the 120
        // kept.
        bits.resize(120);
        const Reception r = Receive(bits, c.confidence);
        int16_t offset = 0;
        EXPECT_EQ(NvNavBitsFrameUpdate(work.data(), 3044, &t, frame, nullptr, c.start, nullptr,
                                       r.transitions.data(), r.confidences.data(),
                                       static_cast<uint16_t>(r.transitions.size()), 0, &offset),
                  c.status);
        EXPECT_EQ(offset, c.offset);
        if (c.status == ENvOk && c.offset >= 2) {  // a word at 0 or 1 lacks D29* and D30*
            // After a success the work buffer begins with the extracted words. The checks read the
            // preamble from bits 22 to 29 and the 17-bit count from bits 13 to 29; the count names
            // the next subframe, hence the + 1.
            const SNvSubframeWords* w = reinterpret_cast<const SNvSubframeWords*>(work.data());
            EXPECT_EQ((w->tlm >> 22) & 0xFF, 0x8Bu);
            EXPECT_EQ((w->how >> 13) & 0x1FFFF, kStartSow / 6 + 1);
        }
    }
}

TEST(NvNavWords, FrameUpdateRefusesBadArguments) {
    const SNvSpThresholds t = Thresholds();
    std::vector<uint8_t> work(3044), tr(200), conf(200, 100);
    struct Case {
        const char* name;
        uint32_t workSize;
        uint16_t bits;
        uint32_t start;
    };
    // The long reception claims 491 entries while tr and conf hold 200, so it has to be refused
    // before the entries are read.
    const Case cases[] = {{"small work", 3043, 120, 0},
                          {"short reception", 120, 89, 0},
                          {"long reception", 3044, 491, 0},
                          {"start past the week", 3044, 120, 604802}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t offset = 0;
        EXPECT_EQ(NvNavBitsFrameUpdate(work.data(), c.workSize, &t, NewFrame(), nullptr, c.start,
                                       nullptr, tr.data(), conf.data(), c.bits, 0, &offset),
                  kNvNavBitsGeneral);
        // The offset is written on refusal too; it was 0 before the call.
        EXPECT_EQ(offset, -255);
    }
}

TEST(NvNavWords, FrameHistoryResetsAfterTheResetCount) {
    const lnav::Message m = MessageOf(File().records.front());
    const SNvSpThresholds t = Thresholds();
    std::vector<uint8_t> work(3044);
    // The same record is used for all five calls, because the counts checked below are the history
    // it builds up.
    SNvFrameRecord* frame = NewFrame();
    std::vector<uint8_t> bits = BitsWithLead(m, kStartSow, 1, 4);
    bits.resize(120);
    const Reception r = Receive(bits, 100);
    int16_t offset = 0;
    for (int call = 1; call <= 5; ++call) {
        ASSERT_EQ(NvNavBitsFrameUpdate(work.data(), 3044, &t, frame, nullptr, kStartSow, nullptr,
                                       r.transitions.data(), r.confidences.data(), 120, 4, &offset),
                  ENvOk);
        // Combined counts grow to 4, then the fifth call starts again from one kept reception.
        EXPECT_EQ(frame->candidates[0].count, call <= 4 ? call : 2);
        EXPECT_EQ(frame->window.count, call <= 4 ? call : 2);
    }
    // Each reception has confidence 100, so a plain mean would have stayed at 100.
    EXPECT_EQ(frame->window.confidence[5], 50) << "(0 + 100) / 2 after the reset";
}

TEST(NvNavWords, PackAndDifferentialDecodeAgree) {
    const std::vector<uint8_t> t = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1};
    uint8_t bits[10];
    NvNavBitsDifferentialDecode(t.data(), bits, nullptr, 10);
    // Decoding starts from 0 and sets bits[k + 1] = bits[k] ^ t[k]: 0, 0 ^ 0 = 0, 0 ^ 1 = 1, 1 ^ 1
    // = 0 and so on. The last transition does not reach the output.
    const uint8_t want[10] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 10), std::vector<uint8_t>(want, want + 10));
    uint8_t stream[kNvNavStreamBytes];
    NvNavBitsPack(t.data(), 10, stream);
    // The packed stream is relative to bits[1], so its bit 0 is 0 and bit k matches decoded bit k
    // + 1. Ten decoded bits therefore allow nine comparisons.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(NvNavBitsGetBit(stream, k), bits[k + 1] ^ bits[1]) << k;
}

}  // namespace

}  // namespace nvnavwords_test
}  // namespace
