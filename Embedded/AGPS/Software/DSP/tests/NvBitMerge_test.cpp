/*
 * Exercises the merging of repeated receptions of GPS navigation subframes until three subframes
 * of one issue give an ephemeris. Soft turns a broadcast message into bit transitions and
 * confidences, and Merge carries the context, packed ephemeris and outputs from one call to the
 * next. The tests feed subframes 0 to 2 in varying order, strength, polarity and offset, then read
 * the pending mask, the slots and the ephemeris. The context has to be initialised before its
 * first use and kept between calls, since what was accumulated lives there.
 */
#include "NvBitMerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "NvSpStatus.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace nvbitmerge_test {

namespace {

using namespace nvnavbits;

constexpr int kBefore = 9;                  // TLM at received bit 9
// Transition i lies between received bits i and i + 1, so the one entering the first TLM bit has
// index 8, and the one entering the next word has index 8 + 30 = 38.
constexpr int16_t kHow = kBefore - 1 + 30;  // the hand-over word's packed offset
// Serves two purposes: the failures tolerated before the context is cleared, and the limit on
// rounds in the weak-signal tests, so a merge there has to succeed before a reset can happen.
constexpr int32_t kResetCount = 10;

// One subframe (index 0..2) of m received with soft bits: each bit x = s + n
// (n Gaussian of sigma; sigma 0: clean), transition where the signs differ,
// confidence the smaller of the two bits' |x| scaled so that |x| = 1 gives 60.
Reception Soft(const lnav::Message& m, int subframe, double sigma, std::mt19937* rng) {
    std::vector<uint8_t> bits = BitsWithLead(m, kStartSow + 6 * subframe, 2, kBefore);
    // Leaves 9 lead bits, the 300 of the subframe and 20 after it: 329 bits, hence 328
    // transitions.
    bits.resize(kBefore + 320);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> x(bits.size());
    // The generator is dereferenced only for a positive sigma, which is why clean receptions may
    // pass nullptr.
    for (size_t i = 0; i < bits.size(); ++i)
        x[i] = (bits[i] ? -1.0 : 1.0) + (sigma > 0 ? noise(*rng) : 0.0);
    Reception r;
    for (size_t i = 0; i + 1 < x.size(); ++i) {
        r.transitions.push_back((x[i] < 0) != (x[i + 1] < 0) ? 1 : 0);
        // A transition is only as reliable as the weaker of its two bits. With |x| of 0.5 and 1.2
        // the confidence is 30; the cap of 120 is reached once both are 2 or more.
        const double c = std::min(std::fabs(x[i]), std::fabs(x[i + 1])) * 60.0;
        r.confidences.push_back(static_cast<uint8_t>(std::min(120.0, std::round(c))));
    }
    return r;
}

// Holds everything that must outlive a single call. A test that needs a fresh start makes a new
// object rather than clearing this one.
struct Merge {
    std::vector<uint8_t> work = std::vector<uint8_t>(NvNavBitsGetWorkPadSize());
    SNvBitMergeContext context{};
    SNvPackedEphemeris eph{};
    SNvSpThresholds thresholds = Thresholds();
    // Starts with all bits set, so loops that run while something is pending enter their first
    // round, and a call that failed to write the mask would show up in the comparisons.
    uint8_t pending = 0xFF;
    uint8_t reset = 0xFF;
    int16_t how = kHow;

    Merge() { NvBitMergeInit(&context); }

    // Feeds one reception and leaves the results in the members. The defaults describe satellite 7
    // received exactly at the nominal offset, with no search around it.
    NvStatus Process(const Reception& r, int subframe, int32_t span = 0, int32_t sv = 7,
                     int16_t offset = kHow) {
        // The offset goes in and out by pointer and may come back corrected, so it is set anew for
        // each call; otherwise one reception's correction would carry over into the next.
        how = offset;
        return NvBitMergeProcess(work.data(), static_cast<uint32_t>(work.size()), &context, &eph,
                                 &thresholds, r.transitions.data(), r.confidences.data(), &how,
                                 span, static_cast<int32_t>(r.transitions.size()), sv, kResetCount,
                                 subframe, &pending, &reset);
    }
};

lnav::Message Message(int index = 0) {
    return MessageOf(File().records[index]);
}

// Index of a record of the first record's satellite with another IODE.
int OtherIssue(const lnav::Message& m) {
    for (size_t i = 0; i < File().records.size(); ++i) {
        if (File().records[i].prn == File().records[0].prn &&
            static_cast<int>(File().records[i].iode) != m.ephemeris.eph.iode) {
            return static_cast<int>(i);
        }
    }
    // Callers must check for -1 before using the result, as Message does not check its index.
    return -1;
}

// Bit i of the pending mask stands for subframe index i. With only index 1 decoded, 0b111 loses
// 0b010 and 0b101 remains.
TEST(NvBitMerge, FirstReceptionThatDecodesAloneStoresItsIssue) {
    const lnav::Message m = Message();
    Merge g;
    EXPECT_EQ(g.Process(Soft(m, 1, 0, nullptr), 1), ENvOk);
    EXPECT_EQ(g.context.iode, m.ephemeris.eph.iode);
    EXPECT_EQ(g.context.svId, 7);
    EXPECT_EQ(g.context.slots[1].decoded, 1);
    EXPECT_EQ(g.context.slots[1].count, 1);
    EXPECT_EQ(g.pending, 0b101);
    EXPECT_EQ(g.reset, 0);
    EXPECT_EQ(g.how, kHow);
}

TEST(NvBitMerge, ThreeSubframesOfOneIssueAssembleTheEphemeris) {
    const lnav::Message m = Message();
    // Both spans must give the same result, since a clean reception at the right offset needs no
    // shift. The order 2, 0, 1 shows that assembly does not depend on subframe 0 coming first.
    for (int32_t span : {0, 2}) {
        SCOPED_TRACE(span);
        Merge g;
        EXPECT_EQ(g.Process(Soft(m, 2, 0, nullptr), 2, span), ENvOk);
        EXPECT_EQ(g.Process(Soft(m, 0, 0, nullptr), 0, span), ENvOk);
        EXPECT_EQ(g.pending, 0b010);
        EXPECT_EQ(g.Process(Soft(m, 1, 0, nullptr), 1, span), ENvOk);
        EXPECT_EQ(g.pending, 0);
        ExpectSameEphemeris(g.eph, Expected(m));
        EXPECT_EQ(g.eph.svId, 7);
    }
}

TEST(NvBitMerge, ANewIssueClearsTheContext) {
    const lnav::Message first = Message();
    const int other = OtherIssue(first);
    ASSERT_GE(other, 0);
    const lnav::Message second = Message(other);
    Merge g;
    ASSERT_EQ(g.Process(Soft(first, 0, 0, nullptr), 0), ENvOk);
    ASSERT_EQ(g.Process(Soft(first, 1, 0, nullptr), 1), ENvOk);
    // A planted value: two subframes do not complete an ephemeris, so finding 0 here later proves
    // that the issue change cleared it.
    g.eph.toe = 1234;
    EXPECT_EQ(g.Process(Soft(second, 2, 0, nullptr), 2), ENvOk);
    EXPECT_EQ(g.context.iode, second.ephemeris.eph.iode);
    EXPECT_EQ(g.context.slots[0].decoded, 0);
    EXPECT_EQ(g.context.slots[1].decoded, 0);
    EXPECT_EQ(g.context.slots[2].decoded, 1);
    EXPECT_EQ(g.pending, 0b011);
    EXPECT_EQ(g.eph.toe, 0) << "the packed ephemeris of the old issue is cleared";
    // The subframe that revealed the new issue was kept, so the two others are enough to complete
    // it.
    ASSERT_EQ(g.Process(Soft(second, 0, 0, nullptr), 0), ENvOk);
    ASSERT_EQ(g.Process(Soft(second, 1, 0, nullptr), 1), ENvOk);
    ExpectSameEphemeris(g.eph, Expected(second));
}

TEST(NvBitMerge, AComplementedIodeCountsAsTheSameIssue) {
    const lnav::Message m = Message();
    Merge g;
    ASSERT_EQ(g.Process(Soft(m, 0, 0, nullptr), 0), ENvOk);
    // The mask keeps the complement within a byte: an IODE of 60 becomes 195 instead of -61.
    const int16_t complemented = static_cast<int16_t>(~m.ephemeris.eph.iode & 0xFF);
    g.context.iode = complemented;
    EXPECT_EQ(g.Process(Soft(m, 1, 0, nullptr), 1), ENvOk);
    // The planted value stays, so a match by complement does not rewrite the stored issue.
    EXPECT_EQ(g.context.iode, complemented);
    EXPECT_EQ(g.context.slots[0].decoded, 1) << "no issue change: subframe 1 stays";
}

// Span 0, the IODE word failing its parity but every bit around it strong:
// the word is read unchecked, so a new issue still clears the context.
TEST(NvBitMerge, StrongUncheckedIodeWordStillRevealsANewIssue) {
    const lnav::Message first = Message();
    const int other = OtherIssue(first);
    ASSERT_GE(other, 0);
    Merge g;
    ASSERT_EQ(g.Process(Soft(first, 0, 0, nullptr), 0), ENvOk);
    ASSERT_EQ(g.Process(Soft(first, 1, 0, nullptr), 1), ENvOk);
    Reception r = Soft(Message(other), 2, 0, nullptr);
    // Flipping one transition inverts all bits after it, and flipping the next one as well
    // restores them. Offsets 27 and 28 therefore leave just the 28th bit of the word wrong, while
    // its confidences stay at 60.
    r.transitions[kHow + 30 * 8 + 27] ^=
        1;  // a parity bit of word 10, where subframe 3 keeps the IODE
    r.transitions[kHow + 30 * 8 + 28] ^= 1;
    EXPECT_EQ(g.Process(r, 2), ENvOk);
    EXPECT_EQ(g.context.iode, Message(other).ephemeris.eph.iode);
    EXPECT_EQ(g.context.slots[0].decoded, 0);
    EXPECT_EQ(g.context.slots[1].decoded, 0);
    EXPECT_EQ(g.pending, 0b111) << "the broken word keeps subframe 3 pending";
}

// At this noise no single reception decodes (checked), the accumulation
// does within the reset count, and the assembled record is the broadcast one.
TEST(NvBitMerge, WeakReceptionsDecodeOnlyWhenMerged) {
    const lnav::Message m = Message(3);
    std::mt19937 rng(25);
    // Strong enough to spoil single receptions, yet the seed fixes the noise, so the outcome is
    // the same on each run with the same library.
    const double sigma = 0.55;
    Merge g;
    int receptions = 0;
    NvStatus status = ENvOk;
    for (int round = 0; round < kResetCount && g.pending != 0; ++round) {
        for (int sf = 0; sf < 3; ++sf) {
            // The first round sends all three subframes; later rounds send only those still
            // missing. With pending at 0b100, indices 0 and 1 are skipped.
            if (round > 0 && (g.pending & (1 << sf)) == 0) continue;
            const Reception r = Soft(m, sf, sigma, &rng);
            // Control experiment: the same reception is packed, given its polarity and checked
            // without the merge context. It must fail, otherwise a later success would say nothing
            // about accumulation.
            SNvSubframeWords alone{};
            NvNavBitsPack(r.transitions.data(), static_cast<int32_t>(r.transitions.size()),
                          alone.stream);
            NvNavBitsSettlePolarity(alone.stream, kHow + 30,
                                    static_cast<int32_t>(r.transitions.size()));
            EXPECT_NE(NvNavBitsSubframeWords(&alone, r.confidences.data(), &g.thresholds, kHow,
                                             static_cast<int32_t>(r.transitions.size())),
                      ENvOk)
                << "reception " << receptions << " decodes alone; raise the noise";
            status = g.Process(r, sf);
            ++receptions;
            EXPECT_EQ(g.reset, 0);
        }
    }
    EXPECT_EQ(g.pending, 0) << "after " << receptions << " receptions";
    std::printf("bit merge: all three subframes after %d weak receptions\n", receptions);
    EXPECT_EQ(status, ENvOk);
    ExpectSameEphemeris(g.eph, Expected(m));
}

// Words 3 to 10 as sent, from the subframe the merge decoded: weak
// receptions hold wrong bits each, the accumulation that passed its parity
// holds the broadcast ones, and an inverted reception gives them unchanged.
TEST(NvBitMerge, SentBitsAreTheDecodedWordsAsBroadcast) {
    const lnav::Message m = Message(3);
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted" : "upright");
        // Reseeding gives both passes the same noise, so they differ only in polarity.
        std::mt19937 rng(25);
        Merge g;
        uint8_t bits[kNvBitMergeSentBits];
        EXPECT_FALSE(NvBitMergeSentBits(&g.context, 1, bits)) << "nothing decoded yet";
        for (int round = 0; round < kResetCount && (g.pending & 0b010) != 0; ++round) {
            Reception r = Soft(m, 1, 0.55, &rng);
            // This transition enters the first TLM bit, so the whole subframe is inverted while
            // the lead bits before it are not.
            if (inverted) r.transitions[kBefore - 1] ^= 1u;  // every bit after it flips
            ASSERT_EQ(g.Process(r, 1), ENvOk);
            // As long as the subframe is undecoded, its accumulated bits must not be handed out.
            if ((g.pending & 0b010) != 0) {
                EXPECT_FALSE(NvBitMergeSentBits(&g.context, 1, bits));
            }
        }
        ASSERT_EQ(g.pending & 0b010, 0) << "subframe 2 never decoded";
        ASSERT_TRUE(NvBitMergeSentBits(&g.context, 1, bits));
        // Subframe index 1 starts 6 seconds after the first one. The comparison skips its first
        // two words, 2 x 30 = 60 bits.
        const std::vector<uint8_t> sent = lnav::Bits(m, kStartSow + 6, 1);
        for (int i = 0; i < kNvBitMergeSentBits; ++i)
            ASSERT_EQ(bits[i], sent[60 + i]) << "bit " << 60 + i << " of the subframe";
        EXPECT_FALSE(NvBitMergeSentBits(&g.context, 0, bits)) << "subframe 1 never received";
        EXPECT_FALSE(NvBitMergeSentBits(&g.context, 3, bits));
        EXPECT_FALSE(NvBitMergeSentBits(nullptr, 1, bits));
    }
}

// A failed decode still returns ENvOk; only the reset flag tells the caller that the context was
// cleared. Ten failures are tolerated and the eleventh clears, taking along subframe index 0,
// which had decoded.
TEST(NvBitMerge, FailuresBeyondTheResetCountClearTheContext) {
    const lnav::Message m = Message();
    Merge g;
    ASSERT_EQ(g.Process(Soft(m, 0, 0, nullptr), 0), ENvOk);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coin(0, 1);
    Reception junk = Soft(m, 1, 0, nullptr);
    for (uint8_t& t : junk.transitions) t = static_cast<uint8_t>(coin(rng));
    junk.confidences.assign(junk.confidences.size(), 10);  // too weak to pass any word
    for (int call = 1; call <= kResetCount + 1; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(g.Process(junk, 1), ENvOk);
        EXPECT_EQ(g.reset, call == kResetCount + 1 ? 1 : 0);
    }
    // The value -1 lies outside the byte range of an IODE, so it cannot be mistaken for a received
    // issue.
    EXPECT_EQ(g.context.iode, -1);
    EXPECT_EQ(g.context.svId, 7) << "the satellite id is kept";
    EXPECT_EQ(g.context.slots[0].decoded, 0);
    EXPECT_EQ(g.context.slots[1].count, 0);
}

// The offset enters as 37 and must return as 38, a shift of one within a span of 2.
TEST(NvBitMerge, ShiftedReceptionIsFoundWithinTheSpan) {
    const lnav::Message m = Message();
    Merge g;
    Reception r = Soft(m, 0, 0, nullptr);
    // The caller's offset is one bit early: the span finds the words one later.
    const int16_t early = kHow - 1;
    g.how = early;
    NvStatus s = NvBitMergeProcess(
        g.work.data(), static_cast<uint32_t>(g.work.size()), &g.context, &g.eph, &g.thresholds,
        r.transitions.data(), r.confidences.data(), &g.how, 2,
        static_cast<int32_t>(r.transitions.size()), 7, kResetCount, 0, &g.pending, &g.reset);
    EXPECT_EQ(s, ENvOk);
    EXPECT_EQ(g.how, kHow);
    EXPECT_EQ(g.context.slots[0].decoded, 1);
}

// Each capture places its subframe on its own: a reception found one bit off
// within the span must not move a subframe that already decoded at its own
// place, or the assembly finds that subframe broken.
TEST(NvBitMerge, AShiftedReceptionLeavesTheDecodedSubframesInPlace) {
    const lnav::Message m = Message();
    // The offsets 37 and 39 test the search in both directions; both must come back as 38.
    for (int16_t off : {-1, 1}) {
        SCOPED_TRACE(off);
        Merge g;
        ASSERT_EQ(g.Process(Soft(m, 1, 0, nullptr), 1), ENvOk);
        ASSERT_EQ(g.Process(Soft(m, 2, 0, nullptr), 2, 2, 7, static_cast<int16_t>(kHow + off)),
                  ENvOk);
        EXPECT_EQ(g.how, kHow) << "the offset is corrected by the shift";
        // This third subframe completes the set, so the assembly now also reads index 1, which was
        // stored before the shifted reception arrived.
        EXPECT_EQ(g.Process(Soft(m, 0, 0, nullptr), 0), ENvOk);
        EXPECT_EQ(g.pending, 0);
        ExpectSameEphemeris(g.eph, Expected(m));
    }
}

// Each row spoils one condition. A reception has n = 328 transitions, so the last row starts at
// 228 and leaves 100 entries; that case has a status of its own, ENvGeneralFailure.
TEST(NvBitMerge, BadArgumentsAreRefused) {
    const Reception r = Soft(Message(), 0, 0, nullptr);
    struct Case {
        const char* name;
        int32_t bits, sv, subframe;
        int16_t how;
        uint32_t workSize;
        NvStatus status;
    };
    const int32_t n = static_cast<int32_t>(r.transitions.size());
    const Case cases[] = {
        {"short reception", 239, 7, 0, 10, 1692, kNvNavBitsGeneral},
        {"satellite 0", n, 0, 0, kHow, 1692, kNvNavBitsGeneral},
        {"satellite 33", n, 33, 0, kHow, 1692, kNvNavBitsGeneral},
        {"subframe index 3", n, 7, 3, kHow, 1692, kNvNavBitsGeneral},
        {"offset past the bits", n, 7, 0, static_cast<int16_t>(n + 1), 1692, kNvNavBitsGeneral},
        {"small work", n, 7, 0, kHow, 1000, kNvNavBitsGeneral},
        {"too few entries after the offset", n, 7, 0, static_cast<int16_t>(n - 100), 1692,
         ENvGeneralFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per row keeps one refused call from influencing the next.
        Merge g;
        g.how = c.how;
        EXPECT_EQ(NvBitMergeProcess(g.work.data(), c.workSize, &g.context, &g.eph, &g.thresholds,
                                    r.transitions.data(), r.confidences.data(), &g.how, 0, c.bits,
                                    c.sv, kResetCount, c.subframe, &g.pending, &g.reset),
                  c.status);
    }
}

}  // namespace

}  // namespace nvbitmerge_test
}  // namespace
