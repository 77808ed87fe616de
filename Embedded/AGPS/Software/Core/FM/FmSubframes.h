// Subframes: bit packing, the merge of a reception into a decode slot and
// the store of a decoded ephemeris (the download marks of the needed
// subframes are the core's, NvFmDownloadMarks.h).
#pragma once

#include <cstdint>

#include "NvAidingBits.h"
#include "NvFmDownloadMarks.h"
#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;
struct SNvPackedEphemeris;

// decisions[r * 30 + i] of reception r sets bit r of mask[4 + i].
NvStatus NvFmBitsPack(const int8_t* decisions, uint8_t* mask, uint32_t length);

// Packs count bits (bits[8i + j + 1], index 0 unused) into the bytes from
// entry[4] on, least significant bit first; clear bits stay as they were.
NvStatus NvFmBitsToBytes(const uint8_t* bits, uint8_t* entry, uint32_t count);

// Sums consecutive pairs of count signed-byte I/Q pairs into count / 2 pairs,
// each part held within -128..127; output may be the input. -1 for an odd count.
NvStatus NvFmPairSum(int8_t* output, const int8_t* input, uint32_t count);

// Writes the time mark of a bits job's satellite into its snapshot-position
// fix entry when the frame offset is neither 0 nor -255 and the bit edge is
// above 1e-7; 1 when written, else 0.
int NvFmBitSyncStore(SNvFixSatEntry* entry, const SNvFlowJobRecord* record, int32_t frameOffset,
                     float bitEdgeMs, int32_t nanoseconds);

// One reception of a subframe as the bit detection left it.
struct SNvBitReception {
    const uint8_t* transitions;
    const uint8_t* confidences;
    int32_t bitCount;
    int32_t span;        // bit shifts tried around the hand-over word: 0 or 2
    int32_t resetCount;  // failed receptions after which the merge starts again
};

// Merges a reception of subframe index 0..2 into the satellite's decode slot
// (taken when it has none: -3 when all are used). missing: bit k for
// subframe k + 1 not decoded yet; bitSyncLost: the merge started again. An
// issue-of-data change is reported to the host. The merge's status.
NvStatus NvFmSubframeDecode(SNvEngineContext* context, uint8_t prn, uint32_t subframe,
                            void* workPad, uint32_t size, const SNvBitReception* reception,
                            int16_t* howOffset, uint8_t* missing, uint8_t* bitSyncLost);

// Words 3 to 10 of subframe index 0..2 as the satellite's decode slot
// decoded them, packed as the navigation-bits record keeps them (bit i of
// the words in bit i % 8 of byte i / 8); -3 while the subframe has not
// decoded or the satellite has no slot.
NvStatus NvFmDecodedSubframeBits(SNvEngineContext* context, uint8_t prn, uint32_t subframe,
                                 uint8_t packed[NV_BITS_SUBFRAME_SIZE]);

// Stores a decoded ephemeris (its 10-bit week resolved against time and moved
// across a week end by its toe) as ephemeris aiding; -3 when its satellite
// has no decode slot.
NvStatus NvFmEphemerisStore(SNvEngineContext* context, const SNvPackedEphemeris* decoded,
                            const SNvGpsTime* time);
