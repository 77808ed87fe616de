/*
 * Turns the bit transitions of a GPS navigation message into parity-checked 30-bit words, and
 * those into time of week, ephemeris, almanac, ionosphere, UTC and health values. NvNavBitsPack
 * sums the transitions into a packed stream whose polarity is still open, and NvNavBitsExtractWord
 * cuts words from it. The stream and words live in SNvSubframeWords: it must be packed before
 * NvNavBitsSubframeWords reads words 3 to 10, and those must be there before
 * NvNavBitsUnpackSubframe. NvNavBitsFrameUpdate instead averages repeated receptions in a frame
 * record that the caller keeps between calls.
 */
#include "NvNavWords.h"

#include <cstring>

#include "NvLog.h"

namespace {

constexpr int32_t kMaxTowCount = 100799;  // counts run 0..100799
// 0x8B opens each TLM word; 0x74 is its complement, which appears when the stream has the wrong
// polarity.
constexpr uint32_t kPreamble = 0x8B;
constexpr uint32_t kPreambleInverted = 0x74;

// Data bits from..to (1-based, d1 first) of a 30-bit word.
inline uint32_t Field(uint32_t w, int from, int to) {
    // The word is right-aligned with d30 in bit 0, so bits 1..17 are reached by a shift of 13. The
    // two bits above d1 are masked off, which matters because NvNavBitsExtractWord can leave them
    // set.
    const int width = to - from + 1;
    return (w >> (30 - to)) & ((1u << width) - 1u);
}

// Sign extension of a field of the given width; v must have no bits above it. For width 8, 0xFF
// becomes 0x7F after the exclusive or, and subtracting 0x80 gives -1.
inline int32_t Signed(uint32_t v, int width) {
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

// Parity of one word: bit masks over d1..d24 (d1 at bit 23 of the mask).
constexpr uint32_t Mask(std::initializer_list<int> bits) {
    uint32_t m = 0;
    for (int b : bits) m |= 1u << (24 - b);
    return m;
}
// One row per parity bit, D25 first, so that Parity returns them in the order of the word's low
// six bits.
constexpr uint32_t kParityMasks[6] = {
    Mask({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}),
    Mask({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}),
    Mask({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}),
    Mask({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}),
    Mask({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}),
    Mask({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}),
};
// Which of D29* (0) and D30* (1) enters each parity bit.
constexpr int kParityPrevious[6] = {0, 1, 0, 1, 1, 0};

// Expects the data bits with the D30* inversion already removed. Each parity bit is the even-odd
// sum of its masked data bits and one of the last two bits of the preceding word.
uint32_t Parity(uint32_t data24, int d29, int d30) {
    uint32_t p = 0;
    for (int i = 0; i < 6; ++i) {
        const int prev = kParityPrevious[i] == 0 ? d29 : d30;
        const int bit = (__builtin_popcount(data24 & kParityMasks[i]) + prev) & 1;
        p = (p << 1) | static_cast<uint32_t>(bit);
    }
    return p;
}

// Seconds of week at the start of the subframe whose hand-over word carries
// count; -1 for a count outside 0..100799.
int32_t SecondsOfCount(uint32_t count) {
    if (count > static_cast<uint32_t>(kMaxTowCount)) return -1;
    // The hand-over word counts the start of the next subframe, so the one carrying it began 6 s
    // earlier: count 1 gives 0 and count 3 gives 12. Count 0 is the week's turn, whose carrying
    // subframe began at 604800 - 6.
    return count == 0 ? 604794 : static_cast<int32_t>(count) * 6 - 6;
}

// NvNavBitsPack cuts longer receptions silently, so the decoders refuse them first.
bool CountBitsOk(uint16_t bitCount) {
    return bitCount <= kNvNavStreamBits;
}

}  // namespace

uint32_t NvNavBitsGetWorkPadSize(void) {
    const uint32_t need = 3 * sizeof(SNvSubframeWords);
    return need > 1692 ? need : 1692;
}

// Bit 0 is the top bit of byte 0; k = 10 is byte 1, shifted by 5. Positions outside the stream
// read as 0, which lets the preamble search and the word extraction run past the end without their
// own checks.
int32_t NvNavBitsGetBit(const uint8_t* stream, int32_t k) {
    if (k < 0 || k >= kNvNavStreamBits) return 0;
    return (stream[k >> 3] >> (7 - (k & 7))) & 1;
}

// Has no range check of its own; NvNavBitsPack limits k before calling.
static void SetBit(uint8_t* stream, int32_t k, int32_t v) {
    const uint8_t m = static_cast<uint8_t>(0x80u >> (k & 7));
    if (v)
        stream[k >> 3] |= m;
    else
        stream[k >> 3] &= static_cast<uint8_t>(~m);
}

// transitions[k] tells whether bit k differs from bit k - 1, so entry 0 is never read and bit 0 is
// simply taken as 0. Entries x,1,0,1 give bits 0,1,1,0. The whole stream may therefore come out
// inverted; the preamble, or the zero bits that end certain words, settle that later.
void NvNavBitsPack(const uint8_t* transitions, int32_t count, uint8_t* stream) {
    // Clears the full stream and not just count bits, so nothing of an earlier reception remains
    // behind the new one.
    std::memset(stream, 0, kNvNavStreamBytes);
    if (count > kNvNavStreamBits) count = kNvNavStreamBits;
    int32_t bit = 0;
    for (int32_t k = 1; k < count; ++k) {
        bit ^= transitions[k] != 0 ? 1 : 0;
        SetBit(stream, k, bit);
    }
}

// Flips exactly the first n bits, so the zero padding behind them stays zero.
void NvNavBitsInvert(uint8_t* stream, int32_t n) {
    if (n > kNvNavStreamBits) n = kNvNavStreamBits;
    if (n <= 0) return;
    const int32_t whole = n >> 3;
    for (int32_t i = 0; i < whole; ++i) stream[i] = static_cast<uint8_t>(~stream[i]);
    const int32_t rest = n & 7;
    // Mask for the leading bits of the last, partial byte: with rest = 3, 0xFF00 >> 3 is 0x1FE0,
    // whose low byte 0xE0 covers the top three bits.
    if (rest != 0) stream[whole] ^= static_cast<uint8_t>(0xFF00u >> rest);
}

// The word is written even when parity or quality fails, so callers must look at the status before
// using it. Too many poor bits take precedence over the parity result.
NvStatus NvNavBitsExtractWord(const uint8_t* stream, int32_t a, uint32_t* word,
                              const uint8_t* confidences, const SNvSpThresholds* thresholds,
                              bool withQuality, bool allowFirstUnchecked) {
    if (stream == nullptr || word == nullptr || a < 0) return kNvNavBitsGeneral;
    uint32_t w = 0;
    for (int32_t i = 0; i < kNvNavWordBits; ++i)
        w = (w << 1) | static_cast<uint32_t>(NvNavBitsGetBit(stream, a + i));
    // The two bits just before the word are the D29* and D30* that its parity depends on. At the
    // start of the stream they do not exist and count as 0.
    const int d29 = a >= 2 ? NvNavBitsGetBit(stream, a - 2) : 0;
    const int d30 = a >= 1 ? NvNavBitsGetBit(stream, a - 1) : 0;
    // With D30* set, the data bits were sent complemented while the six parity bits were not, so
    // only the bits above them are flipped. This also flips the two unused top bits, which Field
    // ignores.
    if (d30) w ^= 0xFFFFFFC0u;
    *word = w;
    NvStatus status = ENvOk;
    if (Parity((w >> 6) & 0xFFFFFFu, d29, d30) != (w & 0x3Fu)) {
        // A word at bit 0 has no known predecessor, so its parity can fail although its bits are
        // right; the caller may choose to let it pass.
        status = (allowFirstUnchecked && a == 0) ? ENvOk : kNvNavBitsParity;
    }
    if (withQuality && confidences != nullptr && thresholds != nullptr) {
        const int32_t low = thresholds->bitMergeLowQualityBit;
        const int16_t limit = static_cast<int16_t>(thresholds->bitMergeQualityBitsNumber);
        int32_t poor = 0;
        // Starts at a + 1 because confidence belongs to a transition: the 30 bits of a word have
        // 29 transitions between them, and entry a is the step from the word before.
        for (int32_t i = a + 1; i <= a + 29 && i < kNvNavStreamBits; ++i) {
            if (confidences[i] < low) {
                ++poor;
                NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__, "poor bit %d conf %d", i,
                           confidences[i]);
            }
        }
        if (poor >= limit) return kNvNavBitsPoorBits;
    }
    return status;
}

// Meant for a position a that follows a word ending in two zero bits, as the HOW and word 10 do.
// Both bits at 1 mean that the stream is inverted; one of each means a bit error, and the stream
// is then left as it is. At a = 0 there is nothing to test and the polarity is accepted.
NvStatus NvNavBitsSettlePolarity(uint8_t* stream, int32_t a, int32_t n) {
    const int b1 = a >= 2 ? NvNavBitsGetBit(stream, a - 2) : 0;
    const int b2 = a >= 1 ? NvNavBitsGetBit(stream, a - 1) : 0;
    if (b1 == 0 && b2 == 0) return ENvOk;
    if (b1 == 1 && b2 == 1) {
        NvNavBitsInvert(stream, n);
        return ENvOk;
    }
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "polarity bits disagree at %d", a);
    return kNvNavBitsPolarity;
}

// Bit 1 is taken as 0 and only 29 transitions are summed. Since the true preamble begins with 1, a
// correct TLM word always appears complemented here, so 0x74 is the only pattern to look for. The
// two bits above the word come out set by the final complement.
NvStatus NvNavBitsDecodeTlmWord(const uint8_t* transitions, uint32_t* word) {
    if (transitions == nullptr || word == nullptr) return ENvGeneralFailure;
    uint32_t w = 0;
    uint32_t bit = 0;
    for (int k = 1; k < kNvNavWordBits; ++k) {
        bit ^= transitions[k] != 0 ? 1u : 0u;
        w = (w << 1) | bit;
    }
    if (((w >> 22) & 0xFFu) == kPreambleInverted) {
        *word = ~w;
        return ENvOk;
    }
    *word = 0;
    return ENvGeneralFailure;
}

// Indexes differently from NvNavBitsPack: transitions[i - 1] is the step into bit i here, so entry
// 0 is used and the last entry is not. Entries 1,0,1 give 0,1,1, where NvNavBitsPack gives 0,0,1.
// Missing arrays or an empty count return ENvOk with nothing written.
NvStatus NvNavBitsDifferentialDecode(const uint8_t* transitions, uint8_t* bits, void*,
                                     int32_t count) {
    if (transitions == nullptr || bits == nullptr || count <= 0) return ENvOk;
    bits[0] = 0;
    for (int32_t i = 1; i < count; ++i)
        bits[i] = static_cast<uint8_t>(bits[i - 1] ^ (transitions[i - 1] != 0 ? 1 : 0));
    return ENvOk;
}

// Preamble at or after *p in a stream of n bits; inverts the stream on 0x74.
static NvStatus SearchPreamble(uint8_t* stream, int32_t* p, int32_t n) {
    // The limit compares whole bytes, so starts end at n rounded down to a multiple of 8: for n =
    // 100 the last one tried is 95. Its pattern reaches past n into the zero padding, so a match
    // does not prove that a whole word follows. *p stays unchanged if nothing matches.
    for (int32_t q = *p; (q >> 3) < (n >> 3); ++q) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 1) | static_cast<uint32_t>(NvNavBitsGetBit(stream, q + i));
        if (v == kPreamble || v == kPreambleInverted) {
            if (v == kPreambleInverted) NvNavBitsInvert(stream, n);
            *p = q;
            return ENvOk;
        }
    }
    return kNvNavBitsNoPreamble;
}

// Tries preamble positions in turn until a TLM word and the HOW behind it both pass parity and
// quality and the HOW agrees with itself. The offset returned is that of the TLM word and is at
// least 2 on success, so the 0 written on failure cannot be mistaken for a position. Time,
// subframe number and anti-spoof flag are written on success only.
NvStatus NvNavBitsDecodeHow(SNvSubframeWords* words, void*, const SNvSpThresholds* thresholds,
                            void*, void*, void*, const uint8_t* transitions,
                            const uint8_t* confidences, uint16_t bitCount, uint32_t* timeOut,
                            int16_t* offsetOut, uint8_t* subframeIdOut, uint8_t* antiSpoofOut) {
    if (words == nullptr || thresholds == nullptr || transitions == nullptr ||
        confidences == nullptr || timeOut == nullptr || offsetOut == nullptr ||
        subframeIdOut == nullptr || antiSpoofOut == nullptr || !CountBitsOk(bitCount)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, __func__, "bad arguments");
        if (offsetOut != nullptr) *offsetOut = 0;
        return kNvNavBitsNoPreamble;
    }
    const int32_t n = bitCount;
    NvNavBitsPack(transitions, n, words->stream);
    int32_t p = 0;
    bool found = false;
    uint32_t tlm = 0, how = 0;
    while (p < n - 30) {
        if (SearchPreamble(words->stream, &p, n) != ENvOk) break;
        if (p > 350) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "preamble beyond 350 at %d", p);
            break;
        }
        // A word at bit 0 or 1 lacks its D29* and D30*: take the next subframe.
        if (p < 2) p += kNvNavSubframeBits;
        // Both words must lie wholly inside the reception, since the padding behind it would
        // otherwise be read as data.
        if (p + 60 <= n &&
            NvNavBitsExtractWord(words->stream, p, &tlm, confidences, thresholds, true, false) ==
                ENvOk &&
            NvNavBitsExtractWord(words->stream, p + 30, &how, confidences, thresholds, true,
                                 false) == ENvOk) {
            const uint32_t count = Field(how, 1, 17);
            const uint32_t id = Field(how, 20, 22);
            const int32_t t = count == 0 ? 604794 : static_cast<int32_t>(count) * 6 - 6;
            // Subframes 1 to 5 repeat every 30 s from the start of the week, so time and number
            // must agree: count 8 gives t = 42, 42 % 30 = 12, and 12 / 6 + 1 = 3. The last two
            // bits of a HOW are always 0, which also confirms the polarity.
            if (id >= 1 && id <= 5 && id == static_cast<uint32_t>((t % 30) / 6 + 1) &&
                (how & 3u) == 0) {
                words->tlm = tlm;
                words->how = how;
                found = true;
                break;
            }
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__, "HOW rejected at %d id %u", p, id);
        }
        // An eight-bit preamble pattern also turns up inside ordinary data, so the search resumes
        // one bit further on.
        ++p;
    }
    if (!found) {
        *offsetOut = 0;
        return kNvNavBitsNoPreamble;
    }
    // The loop sets no upper limit on the 17-bit count, so values from 100800 to 131071 can get
    // this far and are refused here.
    const int32_t seconds = SecondsOfCount(Field(how, 1, 17));
    if (seconds < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "TOW count out of range");
        *offsetOut = 0;
        return kNvNavBitsTimeOfWeek;
    }
    *timeOut = static_cast<uint32_t>(seconds);
    *offsetOut = static_cast<int16_t>(p);
    *subframeIdOut = static_cast<uint8_t>(Field(how, 20, 22));
    *antiSpoofOut = static_cast<uint8_t>(Field(how, 19, 19));
    return ENvOk;
}

// For a reception that begins two bits before a HOW: bits 0 and 1 serve as D29* and D30*, and the
// word lies at 2, hence the minimum of 32 bits. The words found are judged against
// expectedSeconds; the quality is written even when the time is then refused.
NvStatus NvNavBitsFindHow(uint8_t* stream, void*, const SNvSpThresholds* thresholds,
                          uint32_t expectedSeconds, void*, void*, uint16_t bitCount,
                          const uint8_t* transitions, const uint8_t* confidences, uint32_t* timeOut,
                          int16_t* offsetOut, uint8_t* qualityOut) {
    if (stream == nullptr || thresholds == nullptr || transitions == nullptr ||
        confidences == nullptr || timeOut == nullptr || offsetOut == nullptr ||
        qualityOut == nullptr || bitCount < 32 || !CountBitsOk(bitCount)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, __func__, "bad arguments");
        return kNvNavBitsTimeOfWeek;
    }
    *timeOut = 0;
    *offsetOut = 2;
    const int32_t n = bitCount;
    NvNavBitsPack(transitions, n, stream);
    uint32_t how = 0;
    NvStatus failure = NvNavBitsExtractWord(stream, 2, &how, confidences, thresholds, true, false);
    // Parity cannot show the polarity, because data, parity and the two preceding bits all flip
    // together and still fit. The closing zero bits can: they read 11 in an inverted stream, so
    // one inversion and a second extraction are tried.
    if ((how & 3u) != 0) {
        NvNavBitsInvert(stream, n);
        failure = NvNavBitsExtractWord(stream, 2, &how, confidences, thresholds, true, false);
        if ((how & 3u) != 0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "HOW does not end in 00");
            failure = kNvNavBitsHowNotZeroEnded;
        }
    }
    // The lowest confidence over entries 2..18, the positions of the HOW's 17 count bits, limited
    // to 120 at the top.
    uint8_t quality = 120;
    for (int32_t i = 2; i <= 18; ++i) {
        if (confidences[i] < quality) quality = confidences[i];
    }
    *qualityOut = quality;
    const int32_t seconds = SecondsOfCount(Field(how, 1, 17));
    if (seconds < 0) return kNvNavBitsTimeOfWeek;
    *timeOut = static_cast<uint32_t>(seconds);
    // Seventeen bits equal to the expected time are themselves the check.
    if (static_cast<uint32_t>(seconds) == expectedSeconds && seconds < 604801) return ENvOk;
    // A word that passed every check but carries another time than expected is still a failure.
    return failure != ENvOk ? failure : kNvNavBitsTimeOfWeek;
}

// offset is the start of the HOW: word 3 begins 30 bits later and word 10 ends at offset + 270.
// NvNavBitsDecodeHow returns the TLM word's position, 30 bits before that. The stream must already
// be packed. A failed word does not stop the loop, so the words and their passed marks are
// complete for callers that can use a part.
NvStatus NvNavBitsSubframeWords(SNvSubframeWords* words, const uint8_t* confidences,
                                const SNvSpThresholds* thresholds, int32_t offset,
                                int32_t bitCount) {
    if (words == nullptr || offset < 0 || offset + 270 > bitCount || bitCount > kNvNavStreamBits) {
        return kNvNavBitsWordFailed;
    }
    NvStatus result = ENvOk;
    for (int k = 0; k < 8; ++k) {
        uint32_t w = 0;
        const NvStatus s = NvNavBitsExtractWord(words->stream, offset + 30 * (k + 1), &w,
                                                confidences, thresholds, true, false);
        words->words[k] = w;
        // A zero word after two zero bits satisfies parity, so an empty stretch of stream would
        // look correct; it is not marked as passed, though the overall result stays ENvOk.
        words->passed[k] = (s == ENvOk && w != 0) ? 1 : 0;
        if (s != ENvOk) {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, __func__, "word %d failed %d", k + 3, s);
            result = kNvNavBitsWordFailed;
        }
    }
    return result;
}

// subframe is zero-based, so 0 to 2 stand for subframes 1 to 3. Each call writes only its own
// subframe's fields, and three calls complete the record. The passed marks are not consulted here.
// Values stay raw integers without their scale factors.
NvStatus NvNavBitsUnpackSubframe(const SNvSubframeWords* words, int32_t bitCount, int32_t subframe,
                                 SNvPackedEphemeris* e) {
    if (bitCount < 240 || subframe < 0 || subframe > 2) return kNvNavBitsGeneral;
    if (words == nullptr || e == nullptr) return ENvGeneralFailure;
    const uint32_t* w = words->words;  // w[0] is word 3
    auto W = [w](int k) { return w[k - 3]; };
    // Parameters of 32 bits are split over two words: the high 8 bits in data bits 17..24 of one,
    // the low 24 in the next.
    auto Join = [](uint32_t high8, uint32_t low24) { return (high8 << 24) | low24; };
    switch (subframe) {
        case 0:
            e->week = static_cast<uint16_t>(Field(W(3), 1, 10));
            e->health = static_cast<uint8_t>(Field(W(3), 17, 22));
            e->iode = static_cast<uint8_t>(Field(W(8), 1, 8));
            e->tgd = static_cast<int8_t>(Field(W(7), 17, 24));
            e->toc = static_cast<uint16_t>(Field(W(8), 9, 24));
            e->af2 = static_cast<int8_t>(Field(W(9), 1, 8));
            e->af1 = static_cast<int16_t>(Field(W(9), 9, 24));
            // Fields of 8 or 16 bits get their sign from the cast; this one has 22 bits and needs
            // explicit sign extension, as do the 24-bit omegaDot and the 14-bit idot below.
            e->af0 = Signed(Field(W(10), 1, 22), 22);
            break;
        case 1:
            e->crs = static_cast<int16_t>(Field(W(3), 9, 24));
            e->deltaN = static_cast<int16_t>(Field(W(4), 1, 16));
            e->m0 = static_cast<int32_t>(Join(Field(W(4), 17, 24), Field(W(5), 1, 24)));
            e->cuc = static_cast<int16_t>(Field(W(6), 1, 16));
            e->e = Join(Field(W(6), 17, 24), Field(W(7), 1, 24));
            e->cus = static_cast<int16_t>(Field(W(8), 1, 16));
            e->sqrtA = Join(Field(W(8), 17, 24), Field(W(9), 1, 24));
            e->toe = static_cast<uint16_t>(Field(W(10), 1, 16));
            break;
        default:
            e->cic = static_cast<int16_t>(Field(W(3), 1, 16));
            e->omega0 = static_cast<int32_t>(Join(Field(W(3), 17, 24), Field(W(4), 1, 24)));
            e->cis = static_cast<int16_t>(Field(W(5), 1, 16));
            e->i0 = Join(Field(W(5), 17, 24), Field(W(6), 1, 24));
            e->crc = static_cast<int16_t>(Field(W(7), 1, 16));
            e->omega = static_cast<int32_t>(Join(Field(W(7), 17, 24), Field(W(8), 1, 24)));
            e->omegaDot = Signed(Field(W(9), 1, 24), 24);
            e->idot = static_cast<int16_t>(Signed(Field(W(10), 9, 22), 14));
            break;
    }
    return ENvOk;
}

// *offset is the start of the HOW, as in NvNavBitsSubframeWords, and moves on by 240 only if all
// eight words pass. Otherwise the function returns before any page data is written. An ID without
// a branch below also returns ENvOk, with *flags at 0.
NvStatus NvNavBitsDecodeSubframe45(SNvSubframeWords* words, void*,
                                   const SNvSpThresholds* thresholds, const uint8_t* transitions,
                                   const uint8_t* confidences, uint16_t bitCount,
                                   SNvAlmanacEntry* almanac, int16_t* offset, uint8_t* flags,
                                   SNvIonosphere* iono, SNvUtcParameters* utc,
                                   SNvSvHealthPages* health) {
    if (words == nullptr || thresholds == nullptr || transitions == nullptr ||
        confidences == nullptr || almanac == nullptr || offset == nullptr || flags == nullptr ||
        iono == nullptr || utc == nullptr || health == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, __func__, "missing argument");
        return kNvNavBitsGeneral;
    }
    *flags = 0;
    if (!CountBitsOk(bitCount)) return kNvNavBitsWordFailed;
    NvNavBitsPack(transitions, bitCount, words->stream);
    const NvStatus s = NvNavBitsSubframeWords(words, confidences, thresholds, *offset, bitCount);
    if (s != ENvOk) return s;
    *offset = static_cast<int16_t>(*offset + 240);
    const uint32_t* w = words->words;
    auto W = [w](int k) { return w[k - 3]; };
    // The satellite ID in word 3 selects the page layout: 1..32 an almanac, 56 ionosphere and UTC,
    // 63 and 51 the health pages.
    const uint32_t sv = Field(W(3), 3, 8);
    if (sv >= 1 && sv <= 32) {
        almanac->svId = static_cast<uint8_t>(sv);
        almanac->status = static_cast<uint8_t>(Field(W(5), 17, 24));
        almanac->toa = static_cast<uint8_t>(Field(W(4), 1, 8));
        almanac->e = static_cast<uint16_t>(Field(W(3), 9, 24));
        almanac->deltaI = Signed(Field(W(4), 9, 24), 16);
        almanac->omegaDot = Signed(Field(W(5), 1, 16), 16);
        almanac->sqrtA = Field(W(6), 1, 24);
        almanac->omega0 = Signed(Field(W(7), 1, 24), 24);
        almanac->omega = Signed(Field(W(8), 1, 24), 24);
        almanac->m0 = Signed(Field(W(9), 1, 24), 24);
        // The 11-bit af0 is split around af1: its high eight bits are data bits 1..8 and its low
        // three are bits 20..22.
        almanac->af0 = Signed((Field(W(10), 1, 8) << 3) | Field(W(10), 20, 22), 11);
        almanac->af1 = static_cast<int16_t>(Signed(Field(W(10), 9, 19), 11));
    } else if (sv == 56) {
        iono->alpha[0] = static_cast<int8_t>(Field(W(3), 9, 16));
        iono->alpha[1] = static_cast<int8_t>(Field(W(3), 17, 24));
        iono->alpha[2] = static_cast<int8_t>(Field(W(4), 1, 8));
        iono->alpha[3] = static_cast<int8_t>(Field(W(4), 9, 16));
        iono->beta[0] = static_cast<int8_t>(Field(W(4), 17, 24));
        iono->beta[1] = static_cast<int8_t>(Field(W(5), 1, 8));
        iono->beta[2] = static_cast<int8_t>(Field(W(5), 9, 16));
        iono->beta[3] = static_cast<int8_t>(Field(W(5), 17, 24));
        iono->timeOfData = static_cast<uint8_t>(Field(W(8), 9, 16));
        iono->week = static_cast<uint16_t>(Field(W(8), 17, 24));
        utc->a1 = Field(W(6), 1, 24);
        utc->a0 = static_cast<int32_t>((Field(W(7), 1, 24) << 8) | Field(W(8), 1, 8));
        utc->tot = static_cast<uint8_t>(Field(W(8), 9, 16));
        utc->wnt = static_cast<uint8_t>(Field(W(8), 17, 24));
        utc->deltaTls = static_cast<int8_t>(Field(W(9), 1, 8));
        utc->wnlsf = static_cast<uint8_t>(Field(W(9), 9, 16));
        utc->dn = static_cast<uint8_t>(Field(W(9), 17, 24));
        utc->deltaTlsf = static_cast<uint8_t>(Field(W(10), 1, 8));
        *flags = 3;
    } else if (sv == 63) {
        // Four-bit fields of satellites 1..32 from word 3 bit 9 on, six a word.
        for (int sat = 0; sat < 32; ++sat) {
            // Satellite index 0 starts at bit 8, thus word 3 bit 9; index 4 gives bit 24, thus
            // word 4 bit 1; index 31 gives bit 132, thus word 8 bit 13. No field crosses a word
            // boundary.
            const int bit = 8 + 4 * sat;  // 0-based data bit from word 3 bit 1
            const int word = 3 + bit / 24;
            const int from = bit % 24 + 1;
            health->configuration[sat] = static_cast<uint8_t>(Field(W(word), from, from + 3) & 7u);
        }
        // Page 63 holds the health of satellites 25 to 32: one in word 8, four in word 9 and three
        // in word 10. Satellites 1 to 24 come from page 51.
        health->health[24] = static_cast<uint8_t>(Field(W(8), 19, 24));
        for (int i = 0; i < 4; ++i)
            health->health[25 + i] = static_cast<uint8_t>(Field(W(9), 1 + 6 * i, 6 + 6 * i));
        for (int i = 0; i < 3; ++i)
            health->health[29 + i] = static_cast<uint8_t>(Field(W(10), 1 + 6 * i, 6 + 6 * i));
        health->valid = 1;
        health->pageState = 2;
    } else if (sv == 51) {
        almanac->toa = static_cast<uint8_t>(Field(W(3), 9, 16));
        almanac->week = static_cast<uint16_t>(Field(W(3), 17, 24));
        for (int sat = 0; sat < 24; ++sat) {
            // Four six-bit fields a word from word 4 on: index 5 is word 5, bits 7..12.
            health->health[sat] =
                static_cast<uint8_t>(Field(W(4 + sat / 4), 1 + 6 * (sat % 4), 6 + 6 * (sat % 4)));
        }
        // Page 51 directly after page 63 turns state 2 into 1; any other state from 0 up becomes
        // 3, and a negative one is kept.
        if (health->pageState >= 0) health->pageState = health->pageState == 2 ? 1 : 3;
    }
    return ENvOk;
}

// Averages this reception into the frame record, compares eight possible alignments with the
// preamble and the expected hand-over count, and reads TLM and HOW from the averaged window. The
// record must persist between calls, and its averages are updated even when no alignment is found.
// *frameOffset is -255 on every failure.
NvStatus NvNavBitsFrameUpdate(void* work, uint32_t workSize, const SNvSpThresholds* thresholds,
                              SNvFrameRecord* frame, void*, uint32_t startSeconds, void*,
                              const uint8_t* transitions, const uint8_t* confidences,
                              uint16_t bitCount, int16_t resetCount, int16_t* frameOffset) {
    // The window reads 90 entries, so shorter receptions are refused.
    if (workSize < 3044 || thresholds == nullptr || work == nullptr || frame == nullptr ||
        transitions == nullptr || confidences == nullptr || frameOffset == nullptr ||
        bitCount < 90 || bitCount > 490 || startSeconds >= 604802) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "bad arguments");
        if (frameOffset != nullptr) *frameOffset = -255;
        return kNvNavBitsGeneral;
    }
    *frameOffset = -255;
    // Reverse of SecondsOfCount: a start at 12 s gives count 3.
    const uint32_t count = startSeconds / 6 + 1;
    uint8_t expected[17];
    for (int i = 0; i < 17; ++i) {
        // The count's 17 bits, highest first, turned into transitions against an assumed 0 before
        // them. Count 3 ends in 0,1,1, so only expected[15] is 1.
        const uint32_t bit = (count >> (16 - i)) & 1u;
        const uint32_t previous = i == 0 ? 0u : (count >> (17 - i)) & 1u;
        expected[i] = static_cast<uint8_t>(bit ^ previous);
    }
    uint8_t hard[9][90] = {};
    uint8_t conf[9][90] = {};
    for (int c = 0; c < 8; ++c) {
        // Entries 0..6 are the seven transitions inside the eight-bit preamble. Entries 7..23 are
        // those of the HOW count, combined with the expected ones so that a match gives 0 whatever
        // the time is; this is what makes receptions from different subframes comparable.
        for (int e = 0; e < 7; ++e) {
            hard[c][e] = transitions[c + e] != 0 ? 1 : 0;
            conf[c][e] = confidences[c + e];
        }
        for (int e = 7; e < 35; ++e) {
            if (e < 24)
                hard[c][e] = static_cast<uint8_t>(expected[e - 7] ^
                                                  (transitions[c + 29 + e - 7] != 0 ? 1 : 0));
            conf[c][e] = confidences[c + 29 + e - 7];
        }
        frame->candidates[c].index = static_cast<int16_t>(c);
    }
    for (int e = 0; e < 90; ++e) {
        hard[8][e] = transitions[e] != 0 ? 1 : 0;
        conf[8][e] = confidences[e];
    }
    SNvFrameCandidate* records[9];
    for (int c = 0; c < 8; ++c) records[c] = &frame->candidates[c];
    records[8] = &frame->window;
    // A resetCount of 0 keeps the history for good. The first candidate's count stands for all
    // nine records, as they advance together.
    if (resetCount != 0 && frame->candidates[0].count >= resetCount) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "frame history reset after %d",
                   resetCount);
        for (SNvFrameCandidate* r : records) {
            std::memset(r->accumulator, 0, sizeof(r->accumulator));
            r->count = 1;
        }
    }
    for (int r = 0; r < 9; ++r) {
        SNvFrameCandidate& rec = *records[r];
        const int entries = r == 8 ? 90 : 35;
        const int32_t n = rec.count < 0 ? 0 : rec.count;
        for (int e = 0; e < entries; ++e) {
            const int32_t a = rec.accumulator[e];
            // Running mean of signed confidences, negative for a transition. With n = 1, a mean of
            // 40 and a new transition of confidence 60, the result is (40 - 60) / 2 = -10:
            // decision 1, confidence 10. A mean of exactly 0 counts as a transition.
            const int32_t v =
                hard[r][e] ? (n * a - conf[r][e]) / (n + 1) : (n * a + conf[r][e]) / (n + 1);
            rec.accumulator[e] = static_cast<int16_t>(v);
            rec.decision[e] = v <= 0 ? 1 : 0;
            rec.confidence[e] = static_cast<uint8_t>(v <= 0 ? -v : v);
        }
        if (rec.count < INT16_MAX) ++rec.count;
    }
    // The seven transitions of 0x8B, then sixteen places without one, as the HOW entries have
    // after removal of the expected count.
    static constexpr int kReference[23] = {1,  -1, -1, 1,  1,  1,  -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t best = -1;
    int winner = 0;
    for (int c = 0; c < 8; ++c) {
        int32_t top = 0;
        // Full agreement at lag 0 gives 23 and one wrong entry gives 21. Only 23 - |lag| entries
        // overlap, so lags beyond 2 either way cannot reach the limit of 21 below.
        for (int lag = -22; lag <= 22; ++lag) {
            int32_t sum = 0;
            for (int i = 0; i < 23; ++i) {
                const int j = i + lag;
                if (j < 0 || j >= 23) continue;
                sum += (frame->candidates[c].decision[j] ? 1 : -1) * kReference[i];
            }
            if (sum < 0) sum = -sum;
            if (sum > top) top = sum;
        }
        // On equal sums the later candidate wins.
        if (top >= best) {
            best = top;
            winner = c;
        }
    }
    if (best < 21) {
        bool strong = true;
        // Strong bits that still do not align point to a wrong expected time, so the caller gets a
        // different code than for a weak reception.
        for (int e = 0; e < 30; ++e) strong = strong && confidences[e] > 50;
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "no alignment (best %d)", best);
        return strong ? kNvNavBitsTimeOfWeek : kNvNavBitsGeneral;
    }
    // Entry 0 is the step into the preamble's second bit, so the preamble starts one bit before
    // the candidate's index. Candidate 0 would place it before the reception.
    const int32_t offset = frame->candidates[winner].index - 1;
    if (offset < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "alignment before the first bit");
        return kNvNavBitsGeneral;
    }
    const SNvFrameCandidate& w = frame->candidates[winner];
    const int32_t low = thresholds->bitMergeLowQualityBit / (w.count > 0 ? w.count : 1);
    int32_t poor = 0;
    for (int e = offset; e <= offset + 6; ++e) poor += w.confidence[e] < low ? 1 : 0;
    if (poor >= static_cast<int16_t>(thresholds->bitMergeQualityBitsNumber)) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "poor preamble bits %d", poor);
        return kNvNavBitsPoorBits;
    }
    SNvSubframeWords* out = static_cast<SNvSubframeWords*>(work);
    out->tlm = 0;
    out->how = 0;
    // Uses the averaged decisions rather than this reception's own. The offset is at most 6, so
    // both words end by bit 66 of the 90.
    NvNavBitsPack(frame->window.decision, 90, out->stream);
    uint32_t word = 0;
    // From here on failures are only logged: the alignment alone decides the return value. A word
    // that fails parity stays 0 in the output, so callers must test tlm and how before using them.
    if (NvNavBitsExtractWord(out->stream, offset, &word, nullptr, nullptr, false, false) == ENvOk) {
        out->tlm = word;
        if (NvNavBitsExtractWord(out->stream, offset + 30, &word, nullptr, nullptr, false, false) ==
            ENvOk) {
            out->how = word;
            const int32_t t = SecondsOfCount(Field(word, 1, 17));
            if (t != static_cast<int32_t>(startSeconds)) {
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "HOW time %d, expected %u", t,
                           startSeconds);
            }
        } else {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "HOW parity failed");
        }
    } else {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, __func__, "TLM parity failed");
    }
    *frameOffset = static_cast<int16_t>(offset);
    return ENvOk;
}
