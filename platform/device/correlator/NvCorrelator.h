// The correlator channel of the capture board: one satellite's C/A code and
// carrier replica run against 1.024 MHz complex sign samples, giving a short
// row of taps half a chip apart for every sub-block of a few milliseconds.
// Plain buffers in and out, no threads: the capture board model and the
// detection tests both drive it.
//
// Code phase convention: a code phase of c chips puts the code epoch (chip 0)
// c chips after the first sample. Tap t sits t half-chips earlier in code
// phase than tap 0, so a signal of code phase c peaks in tap 2 x (c0 - c).
#pragma once

#include <cstdint>

constexpr uint32_t kNvCorrChips = 1023;
constexpr uint32_t kNvCorrSamplesPerMs = 1024;
constexpr uint32_t kNvCorrPrnCount = 32;
constexpr uint32_t kNvCorrMaxTaps = 32;

// G2 delay in chips of PRN 1..32 (index 0 unused).
extern const uint16_t kNvCorrG2Delay[kNvCorrPrnCount + 1];

// The two generators, from all ones, as 0/1 chips (stage 10's output).
void NvCorrGoldSequences(uint8_t g1[kNvCorrChips], uint8_t g2[kNvCorrChips]);
// PRN 1..32 as +1 (logic 0) and -1 (logic 1); false for other PRNs.
bool NvCorrCaCode(uint32_t prn, int8_t chips[kNvCorrChips]);

struct SNvCorrSetup {
    uint32_t prn;            // 1..32; 0 leaves the channel idle (taps stay zero)
    double codePhaseChips;   // of tap 0 at the first sample
    double carrierHz;        // replica frequency: -Doppler wipes the Doppler off
    int32_t stepIntervalMs;  // ms between half-chip code steps; > 0 moves the code
                             // phase earlier (positive Doppler), < 0 later, 0 none
};

struct SNvCorrChannel {
    SNvCorrSetup setup;
    int8_t halfChips[2 * kNvCorrChips + kNvCorrMaxTaps];  // code by half-chip index, wrapped
    uint64_t position;      // twice the replica's chip position, 32 fraction bits, mod 2046 chips
    uint32_t carrierPhase;  // of a turn, 2^32 a turn
    uint32_t carrierStep;   // a sample
    uint32_t samplesInMs;   // of the millisecond under way
    uint32_t msDone;
    // The code each tap meets at each sample of a millisecond that starts at
    // `position` tapCodeStart (rows [0, tapCodeTaps) built). A millisecond is
    // exactly one code period, so the rows change only when the code steps.
    uint64_t tapCodeStart;
    uint32_t tapCodeTaps;
    int16_t tapCode[kNvCorrMaxTaps][kNvCorrSamplesPerMs];
};

// -1 for an unknown PRN (above 32).
int32_t NvCorrInit(SNvCorrChannel* channel, const SNvCorrSetup& setup);

// Moves the replica's code on by `chips` (negative: back), as a code phase
// that many chips earlier.
void NvCorrMoveCode(SNvCorrChannel* channel, double chips);

// Adds `samples` samples (I, Q pairs of +-1) into taps x (I, Q) sums. The
// replica carries on from one call to the next, so a capture may come in
// pieces of any length.
void NvCorrRun(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps,
               int32_t* sums);
// The same without the processor's wider vector units, whatever it has: the
// same sums, for tests to hold the two together.
void NvCorrRunPortable(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps,
                       int32_t* sums);

// Sums of a sub-block of subBlockMs to the board's signed bytes, Q then I
// (imaginary, real) for each tap: the sums of 1 ms are scaled down by 512 (noise then about 8
// and a 45 dB-Hz signal about 50), longer sub-blocks by as much more as their
// length, rounded and held within -127..127.
void NvCorrTapsToBytes(const int32_t* sums, uint32_t taps, uint32_t subBlockMs, int8_t* bytes);

// Samples [first, first + count) of the neutral recording layout (four
// samples a byte, first in bits 7-6, I the upper bit, a set bit negative) as
// I, Q pairs of +-1.
void NvCorrUnpackIq1(const uint8_t* iq1, uint64_t first, uint32_t count, int8_t* iq);
