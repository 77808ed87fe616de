// Correlator-channel records of the snapshot request, one helper for every
// channel plan: carried code phase on the half-chip grid, step interval, bit
// offset, integration class, carrier word and the noise channel.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvFmFlowRecords.h"
#include "NvStatus.h"

constexpr uint32_t kNvMaxChannels = 16;
constexpr int16_t kNvNoStepInterval = 0x7FFF;

struct SNvChannelInput {
    uint8_t prn;
    float doppler;    // Hz
    float codePhase;  // measured, chips
    float elapsedS;   // capture time minus measurement time
    uint32_t captureLengthMs;
    double rangeM;  // predicted range
    bool hasCn0;
    float cn0;            // dB-Hz of the last solution
    bool boardOffset;     // board-offset flag: class 0
    uint32_t subBlockMs;  // sub-block length (2, 4 or 6)
};

// Code phase carried over elapsedS, put on the half-chip grid, 2.5 chips early.
double NvFmChannelCodePhase(float codePhase, float doppler, float elapsedS);
// Half-chip step interval in ms; 0x7FFF when none or when it does not fit.
int16_t NvFmChannelStepInterval(float doppler, uint32_t captureLengthMs);
int16_t NvFmChannelBitOffset(double rangeM);
uint32_t NvFmIntegrationRow(float cn0);
uint32_t NvFmIntegrationClass(bool hasCn0, float cn0, uint32_t subBlockMs);
uint32_t NvFmCarrierWord(float doppler);
// The same word as the aided cold start's compressed plan writes it: the step
// in single precision, the subtraction from 2^24 - 1 in double (at most one
// unit below NvFmCarrierWord, which is all in single precision).
uint32_t NvFmChannelCarrierWord(float dopplerHz);
// Lowest PRN 1..32 not in the list; 33 when all are.
uint8_t NvFmNoisePrn(const SNvSatPredictionList* list);

// Fills channels from the inputs and appends the noise channel, never past
// the 16 records: surplus satellites are dropped (traced). *count = records
// written, noise included.
NvStatus NvFmChannelsFill(SNvCaptureChannel* channels, uint32_t capacity,
                          const SNvChannelInput* inputs, uint32_t inputCount, uint8_t noisePrn,
                          uint32_t* count);

struct SNvSnapRequest;
// The layout the detection will read the channel capture with: records,
// taps per record and sub-block length; the front end is programmed from it.
void NvFmChannelLayoutSet(SNvSnapRequest* request, uint16_t channels, uint8_t taps,
                          uint32_t subBlockMs);

// Keeps the last three values; their mean when all agree within 0.1, else
// the new value.
float NvFmJumpFilter(SNvJumpFilter* history, float value);
