// One correlator channel of a snapshot request: what the flows ask the
// capture to correlate, and what detection reads back. The flows and signal
// processing name some fields differently; both names are given.
#pragma once

#include <cstdint>

constexpr int kNvChannelNavBits = 60;

struct SNvCaptureChannel {
    uint8_t prn;              // 0 = channel left out of this pass / record skipped
    float doppler;            // Hz removed by the correlator
    double codePhase;         // chips of tap 0 (window start)
    int16_t halfChipDriftMs;  // half-chip step interval: sign gives the direction, 0x7FFF none
    int16_t bitPhaseMs;       // bit offset: -20..20 ms from the next 20-ms boundary to the bit edge
    int32_t
        bitsKnown;  // bit count: predicted bits available (index of the last known bit, -1 none)
    int8_t predictedBits[kNvChannelNavBits];  // navigation bits, one per 20 ms: -1 inverted, 0
                                              // none, >0 upright
    uint32_t depthClass;                      // integration class 1..4
    int32_t gainExponent;                     // a tap value v stands for v * 2^-gainExponent
    int32_t gainExponent2;                    // of a second merged window
    uint32_t slot;                            // the front end's slot value and channel status
    uint32_t ncoWord;                         // carrier word, 24 bits used
    uint32_t keep;  // detection flag: 1 when the channel takes part in the coherent pass
    // detection: 1 places a code that is not stepped at the centre of its
    // travel over the integration (the channels of a snapshot fix's capture)
    uint32_t travelCentre;
};
