// Navigation-word decoding: bit transitions and confidences of one satellite
// become the 30-bit words of the legacy navigation message (parity with D29*
// and D30*), the time of week of the hand-over word, subframe alignment over
// repeated receptions, and the packed ephemeris, almanac, ionosphere, UTC and
// health records. No state of its own; every entry runs on the caller's
// thread with the caller's buffers.
//
// Transition array: entry i nonzero when bit i + 1 differs from bit i.
// Confidence array: 0..120 per entry. Packed stream: bit 0 is a reference 0,
// bit k = bit k - 1 xor (entry k != 0), most significant bit first.
// Navigation word: d1 in bit 29, D30 in bit 0.
#pragma once

#include <cstdint>

#include "NvAidingAlmanac.h"
#include "NvAidingIonosphere.h"
#include "NvSpThresholds.h"
#include "NvPackedEphemeris.h"
#include "NvStatus.h"

constexpr int32_t kNvNavStreamBytes = 512;
constexpr int32_t kNvNavStreamBits = kNvNavStreamBytes * 8;
constexpr int32_t kNvNavWordBits = 30;
constexpr int32_t kNvNavSubframeBits = 300;

// Status codes of the decoder (beside NvSpStatus.h's named ones).
constexpr NvStatus kNvNavBitsGeneral = -2049;          // bad arguments or no alignment
constexpr NvStatus kNvNavBitsHowNotZeroEnded = -2550;  // hand-over word not ending in 00 either way
constexpr NvStatus kNvNavBitsParity = -2551;           // parity failure
constexpr NvStatus kNvNavBitsNoPreamble = -2552;       // no preamble and hand-over word found
constexpr NvStatus kNvNavBitsWordFailed = -2557;       // a subframe word failed its checks
constexpr NvStatus kNvNavBitsPoorBits = -2558;         // too many poor bits
constexpr NvStatus kNvNavBitsTimeOfWeek = -2559;       // time of week out of range or unexpected
constexpr NvStatus kNvNavBitsPolarity = -2548;         // the two bits before a word disagree

// UTC parameters of subframe 4 page 18, raw broadcast integers.
struct SNvUtcParameters {
    int8_t deltaTls;    // s
    int32_t a0;         // 2^-30 s
    uint32_t a1;        // 2^-50 s/s, the 24-bit field as received (no sign extension)
    uint8_t tot;        // 2^12 s
    uint8_t wnt;        // weeks, 8 bits
    uint8_t wnlsf;      // weeks, 8 bits
    uint8_t dn;         // day number
    uint8_t deltaTlsf;  // s, as received
};

// Configuration codes and health of every satellite (subframe 4 page 25 and
// subframe 5 page 25).
struct SNvSvHealthPages {
    int8_t valid;               // 1 once subframe 4 page 25 was read
    int8_t pageState;           // 2: subframe 4 page 25 read; 3: subframe 5 page 25 alone; 1: both
    uint8_t configuration[32];  // 3-bit codes, satellites 1..32
    uint8_t health[32];         // 6-bit values, satellites 1..32
};

// One subframe's words as found.
struct SNvSubframeWords {
    uint8_t stream[kNvNavStreamBytes];  // packed stream
    uint32_t tlm;                       // TLM word (0 when not found)
    uint32_t how;                       // hand-over word (0 when not found)
    uint32_t words[8];                  // words 3..10, source data bits
    uint8_t passed[8];                  // nonzero: word passed its checks with a nonzero value
};

// Soft history of one alignment candidate or of the whole window.
struct SNvFrameCandidate {
    int16_t count;  // receptions combined
    int16_t index;  // candidate start entry
    int16_t accumulator[90];
    uint8_t decision[90];  // transitions
    uint8_t confidence[90];
};

// One satellite's frame alignment history (owned by the caller, cleared at start).
struct SNvFrameRecord {
    uint16_t header;  // not used by the decoder
    SNvFrameCandidate candidates[8];
    SNvFrameCandidate window;
};

// Bytes of the word decoding's work pad: three word buffers.
uint32_t NvNavBitsGetWorkPadSize(void);

// Packs count transitions (at most 4096 bits used) into the 512-byte stream.
void NvNavBitsPack(const uint8_t* transitions, int32_t count, uint8_t* stream);
// Complements the first n bits of the stream.
void NvNavBitsInvert(uint8_t* stream, int32_t n);
int32_t NvNavBitsGetBit(const uint8_t* stream, int32_t k);

// Word at bit offset a of the stream: the 30 bits, complemented in d1..d24
// when D30* is 1 (so the caller gets source data), checked against its
// parity: 0 or -2551. withQuality adds the poor-bit check over confidence
// entries a + 1..a + 29 (-2558). allowFirstUnchecked: a word at offset 0
// passes without parity.
NvStatus NvNavBitsExtractWord(const uint8_t* stream, int32_t a, uint32_t* word,
                              const uint8_t* confidences, const SNvSpThresholds* thresholds,
                              bool withQuality, bool allowFirstUnchecked);
// The two bits before the word at offset a: 00 nothing, 11 inverts the first
// n bits, one of each -2548.
NvStatus NvNavBitsSettlePolarity(uint8_t* stream, int32_t a, int32_t n);

NvStatus NvNavBitsDecodeTlmWord(const uint8_t* transitions, uint32_t* word);
NvStatus NvNavBitsDifferentialDecode(const uint8_t* transitions, uint8_t* bits, void* reserved,
                                     int32_t count);

NvStatus NvNavBitsDecodeHow(SNvSubframeWords* words, void* reserved,
                            const SNvSpThresholds* thresholds, void* reserved2, void* reserved3,
                            void* reserved4, const uint8_t* transitions, const uint8_t* confidences,
                            uint16_t bitCount, uint32_t* timeOut, int16_t* offsetOut,
                            uint8_t* subframeIdOut, uint8_t* antiSpoofOut);

NvStatus NvNavBitsFindHow(uint8_t* stream, void* reserved, const SNvSpThresholds* thresholds,
                          uint32_t expectedSeconds, void* reserved2, void* reserved3,
                          uint16_t bitCount, const uint8_t* transitions, const uint8_t* confidences,
                          uint32_t* timeOut, int16_t* offsetOut, uint8_t* qualityOut);

// Words 3..10 of the subframe whose hand-over word is at offset (in the
// already packed stream of words): -2557 when any fails (all are stored).
NvStatus NvNavBitsSubframeWords(SNvSubframeWords* words, const uint8_t* confidences,
                                const SNvSpThresholds* thresholds, int32_t offset,
                                int32_t bitCount);

// Words 3..10 of subframe index 0..2 into the packed ephemeris (raw
// integers; the week stays its 10 broadcast bits).
NvStatus NvNavBitsUnpackSubframe(const SNvSubframeWords* words, int32_t bitCount, int32_t subframe,
                                 SNvPackedEphemeris* ephemeris);

NvStatus NvNavBitsDecodeSubframe45(SNvSubframeWords* words, void* reserved,
                                   const SNvSpThresholds* thresholds, const uint8_t* transitions,
                                   const uint8_t* confidences, uint16_t bitCount,
                                   SNvAlmanacEntry* almanac, int16_t* offset, uint8_t* flags,
                                   SNvIonosphere* ionosphere, SNvUtcParameters* utc,
                                   SNvSvHealthPages* health);

NvStatus NvNavBitsFrameUpdate(void* work, uint32_t workSize, const SNvSpThresholds* thresholds,
                              SNvFrameRecord* frame, void* reserved, uint32_t startSeconds,
                              void* reserved2, const uint8_t* transitions,
                              const uint8_t* confidences, uint16_t bitCount, int16_t resetCount,
                              int16_t* frameOffset);
