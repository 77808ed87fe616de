// What the simulated capture board records: raw sample bytes cut from a
// recording at the sample the counter maps to, and correlator-channel
// sub-blocks computed from the same samples, with the channel registers
// decoded as the board reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NvCorrelator.h"

constexpr double kNvxRecordingRate = 1024000.0;  // samples a second
constexpr uint32_t kNvxMaxChannels = 16;

// A recording in the neutral layout (four samples a byte), with the GPS time
// of its first sample when known.
struct SNvxRecording {
    std::string name;
    std::vector<uint8_t> iq1;
    bool timeKnown = false;
    uint32_t week = 0;
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    uint64_t Samples() const { return uint64_t{iq1.size()} * 4; }
};

// Loads an .iq1 file or the converter's raw stream (told apart by the
// sidecar "<path>.time", when there is one: format=raw); false with the file
// named in error.
bool NvxLoadRecording(const std::string& path, SNvxRecording* recording, std::string* error);

// The recording sample nearest that counter value: the recording's first
// sample sits at counter `start`, and the counter runs at countsPerSecond.
// -1 before the start.
int64_t NvxRecordingSample(uint64_t counter, uint64_t start, double countsPerSecond);

// `bytes` raw capture bytes (a multiple of 4) from recording sample `first`
// on; false when they run past the recording's end.
bool NvxRawBytes(const SNvxRecording& recording, uint64_t first, uint8_t* out, uint32_t bytes);

// Register 37 + c: the PRN and code phase its G1 and G2 states stand for;
// false for PRN 0 (all zero) or states no PRN produces.
bool NvxDecodeCodeGenerator(uint32_t word, uint32_t* prn, double* codePhaseChips);
// Register 21 + c's 24-bit carrier word as the replica's frequency.
double NvxCarrierHz(uint32_t word);
// Register 53 + c as the half-chip step interval (0: none).
int32_t NvxStepInterval(uint32_t word);

// The channel output of a capture, one sub-block at a time.
class NvxChannelStream {
public:
    void Start(const SNvCorrSetup* setups, uint32_t channels, uint32_t taps, uint32_t subBlockMs,
               uint64_t firstSample);
    // Appends the next sub-block (channels x taps x 2 bytes); false past the
    // recording's end.
    bool Next(const SNvxRecording& recording, std::vector<uint8_t>* out);
    uint32_t SubBlockBytes() const { return channels_ * taps_ * 2; }
    uint32_t SubBlockMs() const { return subBlockMs_; }

private:
    std::vector<SNvCorrChannel> channel_;
    uint32_t channels_ = 0;
    uint32_t taps_ = 0;
    uint32_t subBlockMs_ = 1;
    uint64_t next_ = 0;  // recording sample of the next sub-block
    std::vector<int8_t> samples_;
};
