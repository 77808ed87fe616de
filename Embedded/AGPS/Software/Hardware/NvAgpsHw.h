// The front end as the engine core drives it: life cycle, bring-up, clock
// reference, channel registers, the sample counter, the HARDWARE property
// subtree and the texts of the hardware status block (4096..5119).
#pragma once

#include <array>
#include <cstdint>

#include "NvAgpsHwTimeTag.h"
#include "NvCaptureChannel.h"
#include "NvProperties.h"
#include "NvStatus.h"

struct SNvAgpsHwContext;

enum ENvAgpsHwStatus : int32_t {
    ENvHwTimerRollUp = -4107,
    ENvHwInitFailed = -4108,  // one of the four bring-up steps failed
    ENvHwOverrun = -4110,
};

constexpr uint32_t kNvAgpsSnapBufferSize = 0xC0020;

NvStatus NvAgpsHwCreate(SNvAgpsHwContext** hw);
NvStatus NvAgpsHwDestroy(SNvAgpsHwContext** hw);
// -2 when the driver offers no capture buffer.
NvStatus NvAgpsHwMapSnapBuffer(SNvAgpsHwContext* hw, uint32_t size, void** address);
NvStatus NvAgpsHwReleaseSnapBuffer(SNvAgpsHwContext* hw, uint32_t size, void** address);

// The four bring-up steps.
NvStatus NvAgpsHwSetPower(SNvAgpsHwContext* hw, uint32_t mode);
NvStatus NvAgpsHwSelectBoard(SNvAgpsHwContext* hw, uint32_t mode);
NvStatus NvAgpsHwRfInit(SNvAgpsHwContext* hw, uint32_t mode, uint32_t* suspendedWord);
NvStatus NvAgpsHwStart(SNvAgpsHwContext* hw);
// -1 for null arguments; text must hold 64 characters.
NvStatus NvAgpsHwGetBoardName(SNvAgpsHwContext* hw, char* text);

// Latches the sample counter and the high-resolution counter as the
// reference every later calibration measures from.
NvStatus NvAgpsHwClockReferenceStart(SNvAgpsHwContext* hw);
// The high-resolution counter's frequency measured against the sample counter
// since the reference; -1 when either did not advance.
NvStatus NvAgpsHwCalibrateCounterFrequency(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwMeasureClockDrift(SNvAgpsHwContext* hw);  // the calibration, by its core name
// Programs the frequency registers for the drift once the front end is up;
// before that the drift is only kept.
NvStatus NvAgpsHwSetChannelRegs(SNvAgpsHwContext* hw, float driftPpm);
// The drift the board is tuned for (the last NvAgpsHwSetChannelRegs): what
// the engine measures on it is what is left of the crystal's. 0 for null.
float NvAgpsHwChannelDrift(const SNvAgpsHwContext* hw);
// -4107 when the counter reads 0.
NvStatus NvAgpsHwReadCounter(SNvAgpsHwContext* hw, uint64_t* counter);

// ---- Captures ----
constexpr uint32_t kNvAgpsHwMaxChannels = 16;

// What a capture reads of the snapshot request (the core fills it from its
// own request and reads the channel status back from the records).
struct SNvAgpsHwCaptureRequest {
    uint8_t mode;                // ENvAgpsHwCaptureMode: 0 raw, 1 correlator channels
    uint32_t lengthMs;           // first part
    uint32_t continuationMs;     // second part; non-zero: continuous capture
    uint64_t startCount;         // sample count at which the capture begins
    uint8_t formatCode;          // raw sample format
    uint32_t channelStatusFlag;  // read the channel status after each block
    uint8_t slotsPerChannel;     // taps per channel (15)
    uint8_t rateFactor;          // ms per channel output unit (sub-block length)
    uint16_t channelCount;       // at most 16
    SNvCaptureChannel channels[kNvAgpsHwMaxChannels];
    uint16_t samplesPerMs;  // raw sample rate (1024)
};

NvStatus NvAgpsHwStartCapture(SNvAgpsHwContext* hw, SNvAgpsHwCaptureRequest* request, void* buffer,
                              uint32_t physicalAddress);
NvStatus NvAgpsHwConfigRaw(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                           uint32_t* firstLength, uint32_t* secondLength, uint32_t* unit);
// -8 for more than 16 channels (nothing programmed).
NvStatus NvAgpsHwConfigChannels(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                                uint32_t* firstLength, uint32_t* secondLength, uint32_t* unit);
// -15 when the start count is not at least 61,440 samples ahead.
NvStatus NvAgpsHwCheckTimeWindow(SNvAgpsHwContext* hw, uint32_t startLow, uint32_t startHigh);
NvStatus NvAgpsHwSetCaptureSize(SNvAgpsHwContext* hw, uint32_t firstLength, uint32_t blockSize);
NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext* hw, uint32_t lengthMs, uint32_t* waitMs);
// block gets the block's address in the snap buffer.
NvStatus NvAgpsHwReadBlock(SNvAgpsHwContext* hw, SNvAgpsHwCaptureRequest* request, uint32_t waitMs,
                           uint8_t** block, uint32_t blockNumber);
NvStatus NvAgpsHwReadChannelStatus(SNvAgpsHwContext* hw, SNvAgpsHwCaptureRequest* request,
                                   const uint8_t* block);
NvStatus NvAgpsHwGetMaxChannels(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                                uint16_t* count);
NvStatus NvAgpsHwSetChannelValue(SNvAgpsHwContext* hw, uint32_t channel, uint32_t value);
NvStatus NvAgpsHwSetCodeGenerator(SNvAgpsHwContext* hw, uint32_t channel,
                                  const SNvCaptureChannel* record);
NvStatus NvAgpsHwSetDoppler(SNvAgpsHwContext* hw, uint32_t channel, int16_t dopplerWord);
NvStatus NvAgpsHwSetSlotField(uint32_t channel, uint32_t slot, uint32_t* low, uint32_t* high);
uint32_t NvAgpsHwGetSlotField(uint32_t channel, uint32_t low, uint32_t high);
// The code generator tables: G1, G2 (1,032 bits each, MSB first) and, by
// PRN 1..32, 1,023 minus the G2 delay.
extern const std::array<uint8_t, 136> kNvAgpsHwG1Sequence;
extern const std::array<uint8_t, 136> kNvAgpsHwG2Sequence;
extern const std::array<uint16_t, 33> kNvAgpsHwG2Start;
// The 10 bits of the stream from position (mod 1,023); -4106 past the table.
NvStatus NvAgpsHwCodeSequenceBits(uint32_t position, const uint8_t* sequence, uint32_t* value);

// ---- Power, restart, recovery ----
NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwRestart(SNvAgpsHwContext* hw, float driftPpm, uint32_t hop);
NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext* hw, float driftPpm, uint32_t* flagWord);
NvStatus NvAgpsHwRecover(SNvAgpsHwContext* hw, float driftPpm, NvStatus cause, uint32_t quiet,
                         uint32_t* flagWord);

// ---- Sample counter and time tags ----
struct SNvAgpsHwTimeTagSummary {
    SNvAgpsHwTimeTag first;
    uint32_t tickCount;  // ms, when the counter was read
    uint64_t counter;
    double spare;
    double sampleRate;  // Hz, with the drift
};

NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference,
                            SNvAgpsHwTimeTag* out);
NvStatus NvAgpsHwCounterAtOffset(SNvAgpsHwContext* hw, uint64_t* counter, double offsetS,
                                 double driftPpm);
// -8 for a period code of 0.
NvStatus NvAgpsHwTimeTag(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference,
                         const uint8_t* periodCodes, const double* offsetsS, float driftPpm,
                         const double* leadsS, SNvAgpsHwTimeTag* tags, uint32_t* milliseconds,
                         uint32_t count, SNvAgpsHwTimeTagSummary* summary);
NvStatus NvAgpsHwNextAlignedTime(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* time,
                                 uint8_t periodCode, float offsetS, double leadS,
                                 SNvAgpsHwTimeTag* out);

// Text of a hardware code; "<Unknown error code>" for a code it does not know.
const char* NvAgpsHwErrorText(int32_t code);

// The other codes of the hardware block.
enum ENvAgpsHwCode : int32_t {
    ENvHwHandleErr = -4097,  // the driver was activated but did not open
    ENvHwWrongLineId = -4098,
    ENvHwErrorWriteReg = -4099,
    ENvHwErrorValueInReg = -4100,
    ENvHwChkSumErr = -4101,
    ENvHwErrSnapInit = -4102,
    ENvHwBusErrReadSize = -4103,
    ENvHwBusErrWatchdog = -4104,  // read time-out, or the register bus answered -16
    ENvHwBusErrBufOverrun = -4105,
    ENvHwGoldCodeErr = -4106,
    ENvHwDriverNotFound = -4109,
    ENvHwNoAck = -4111,  // the RF chip did not acknowledge
};

// Settings and small getters of the context.
NvStatus NvAgpsHwGetClockFrequency(SNvAgpsHwContext* hw, uint32_t* hz);
NvStatus NvAgpsHwSetSuspended(SNvAgpsHwContext* hw, uint32_t value);
NvStatus NvAgpsHwInitHook(uint32_t, uint32_t);
// -9 for a name not in the RF chip table.
NvStatus NvAgpsHwSetRfType(SNvAgpsHwContext* hw, const char* name);
NvStatus NvAgpsHwGetRfType(SNvAgpsHwContext* hw, const char** name);
// Line names: "NA", "GP" + letter + number, "NVO" + number; -35 for others.
NvStatus NvAgpsHwSetCsLine(SNvAgpsHwContext* hw, const char* name);
NvStatus NvAgpsHwSetClkLine(SNvAgpsHwContext* hw, const char* name);
NvStatus NvAgpsHwSetDataLine(SNvAgpsHwContext* hw, const char* name);
NvStatus NvAgpsHwSetResetLine(SNvAgpsHwContext* hw, const char* name);
// The board's timing value for the capture mode (1: channels), in ms.
NvStatus NvAgpsHwGetBoardParam(SNvAgpsHwContext* hw, uint32_t* value, uint32_t mode, uint32_t flag);
// The capture driver's version texts as its open read them: 1 build number,
// 2 build date, 3 build time, 4 build kind ("" for others).
const char* NvAgpsHwDriverText(uint32_t index);
// Frequency registers 1 and 5 for the oscillator drift.
NvStatus NvAgpsHwSetFrequencyRegs(SNvAgpsHwContext* hw, float driftPpm);

// The HARDWARE subtree; its handlers receive the front-end context.
extern const SNvProperty NvAgpsHwPropertyTable[];
