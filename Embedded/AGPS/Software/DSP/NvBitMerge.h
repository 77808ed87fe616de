// Bit merge with IODE checks: successive receptions of subframes 1 to 3 of
// one satellite are stored as soft bits, accumulated as clamped sums,
// decoded alone or together, never mixed across issues of data, and
// assembled into the packed ephemeris once all three have decoded.
#pragma once

#include <cstdint>

#include "NvSpThresholds.h"
#include "NvNavWords.h"
#include "NvPackedEphemeris.h"
#include "NvStatus.h"

constexpr int32_t kNvBitMergeEntries = 245;  // stored from 26 entries after the hand-over word

struct SNvBitMergeSlot {
    int16_t count;                            // receptions accumulated
    int16_t decoded;                          // 1 once the subframe decoded
    int16_t accumulator[kNvBitMergeEntries];  // clamped to +-120; <= 0 means a transition
    uint8_t decision[kNvBitMergeEntries];     // current transitions
    uint8_t confidence[kNvBitMergeEntries];
    uint8_t previousDecision[kNvBitMergeEntries];  // the raw latest reception, before accumulation
    uint8_t previousConfidence[kNvBitMergeEntries];
};

// One satellite's merge history, owned by the caller; starts cleared with iode -1.
struct SNvBitMergeContext {
    uint16_t reserved;
    int16_t svId;
    int16_t iode;  // of the stored data; -1 none
    SNvBitMergeSlot slots[3];
};

// A cleared context (IODE -1).
void NvBitMergeInit(SNvBitMergeContext* context);

// One reception of subframe index 0..2 of satellite svId whose hand-over word
// sits at *howOffset of the packed transitions. work: at least
// NvNavBitsGetWorkPadSize() bytes. span: 0 or 2 (bit shifts tried). Returns
// -2049 for bad arguments, -3 when the reception cannot be stored, else 0
// or, once all three subframes are decoded, the assembly's result (0, -2557
// a stored subframe no longer decodes, -2563 the IODEs differ).
NvStatus NvBitMergeProcess(void* work, uint32_t workSize, SNvBitMergeContext* context,
                           SNvPackedEphemeris* ephemeris, const SNvSpThresholds* thresholds,
                           const uint8_t* transitions, const uint8_t* confidences,
                           int16_t* howOffset, int32_t span, int32_t bitCount, int32_t svId,
                           int32_t resetCount, int32_t subframe, uint8_t* pendingMask,
                           uint8_t* resetFlag);

constexpr int32_t kNvBitMergeSentBits = 240;  // words 3 to 10

// Words 3 to 10 of subframe index 0..2 as the satellite sent them, one bit
// a byte (0 or 1), from the merge's decoded subframe; false while it has not
// decoded or no longer passes its parity.
bool NvBitMergeSentBits(const SNvBitMergeContext* context, int32_t subframe,
                        uint8_t bits[kNvBitMergeSentBits]);
