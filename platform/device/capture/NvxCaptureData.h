// What the simulated capture board records: raw sample bytes taken from a
// recording at the places the counter maps its samples to, and
// correlator-channel sub-blocks computed from the same samples, with the
// channel registers decoded as the board reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NvCorrelator.h"

constexpr double kNvxRecordingRate = 1024000.0;  // samples a second
constexpr uint32_t kNvxMaxChannels = 16;
constexpr double kNvxL1Hz = 1575.42e6;  // the carrier the recordings were taken at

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

// Where that counter value lies among the recording's samples, in samples
// (between two of them, as a rule): the recording's first sample sits at
// counter `start`, and the counter runs at countsPerSecond. Negative before
// the start.
double NvxRecordingPlace(uint64_t counter, uint64_t start, double countsPerSecond);

// How a capture meets the recording. The board's counter and sampling run
// from one oscillator, so its sample k lies at recording place
// first + k / (1 + ppm x 1e-6), exactly where the counter says; its local
// oscillator is as far off, so every satellite's carrier comes in
// ppm x 1e-6 x L1 lower.
struct SNvxSampling {
    double first = 0.0;  // recording place of the capture's first sample
    double ppm = 0.0;    // the oscillator's error
    double Place(uint64_t k) const;
};

// `bytes` raw capture bytes (a multiple of 4) of the capture's samples from
// board sample k on; false when they run past the recording's end. Each is
// the recording sample nearest its place: sign samples cannot be moved by
// a fraction without bending every satellite's peak, and the half sample
// at most that a capture stands off is common to all its satellites.
bool NvxRawBytes(const SNvxRecording& recording, const SNvxSampling& sampling, uint64_t k,
                 uint8_t* out, uint32_t bytes);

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
    // The setups are the board's registers, in its own time and frequency.
    void Start(const SNvCorrSetup* setups, uint32_t channels, uint32_t taps, uint32_t subBlockMs,
               const SNvxSampling& sampling);
    // Appends the next sub-block (channels x taps x 2 bytes); false past the
    // recording's end.
    bool Next(const SNvxRecording& recording, std::vector<uint8_t>* out);
    uint32_t SubBlockBytes() const { return channels_ * taps_ * 2; }
    uint32_t SubBlockMs() const { return subBlockMs_; }

private:
    uint64_t SubBlockStart(uint64_t subBlock) const;  // its first recording sample

    std::vector<SNvCorrChannel> channel_;
    uint32_t channels_ = 0;
    uint32_t taps_ = 0;
    uint32_t subBlockMs_ = 1;
    SNvxSampling sampling_;
    uint64_t subBlock_ = 0;   // of the next sub-block
    uint64_t firstUsed_ = 0;  // the recording sample the replicas started on
    double nudged_ = 0.0;     // chips the replicas' code was moved on by
    std::vector<int8_t> samples_;
};
