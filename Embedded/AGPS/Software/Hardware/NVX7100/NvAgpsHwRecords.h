// Records of the front end: the per-engine context, the board and RF chip
// descriptors, and the module-wide values.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvAgpsHw.h"
#include "NvSoftSerial.h"

constexpr uint32_t kNvAgpsHwBoardNameSize = 50;
constexpr uint32_t kNvAgpsHwDividerSets = 4;

enum ENvAgpsHwCaptureMode : uint8_t {
    ENvAgpsHwCaptureRaw = 0,
    ENvAgpsHwCaptureChannels = 1,
};

struct SNvAgpsHwContext;

// Board descriptor: the RF chip and its lines, then eight operations in slot order.
struct SNvBoard {
    const char* rfChipName;
    const char* lineNames[4];  // CS, CLK, DATA, RESET
    NvStatus (*reg80Preset)(SNvAgpsHwContext* hw, uint32_t* low, uint32_t* high);
    NvStatus (*reg80Change)(SNvAgpsHwContext* hw, uint32_t* low, uint32_t* high);
    NvStatus (*boardValue)(SNvAgpsHwContext* hw, uint32_t* value, uint32_t flag);
    NvStatus (*linePresets)(SNvAgpsHwContext* hw, uint32_t* low, uint32_t* high);
    NvStatus (*setLine)(SNvAgpsHwContext* hw, uint32_t* image, uint32_t line, uint32_t width,
                        uint32_t level);
    NvStatus (*sizeRounding)(SNvAgpsHwContext* hw, uint32_t* length, uint32_t unit);
    NvStatus (*powerCheck)(SNvAgpsHwContext* hw, uint32_t mode);
    NvStatus (*lineMask)(SNvAgpsHwContext* hw, uint32_t* image, uint32_t setFlags,
                         uint32_t clearFlags);
};

// RF chip descriptor.
struct SNvRfChip {
    const char* name;
    uint32_t busVariant;  // ENvSoftSerialVariant
    uint32_t bitOrder;    // 0 most significant bit first, 1 least significant first
    uint32_t bitsPerWord;
    uint32_t initialFrequencyWord;  // register 1 at the start sequence
    NvStatus (*wordCount)(uint32_t mode, uint32_t* count);
    NvStatus (*fill)(SNvAgpsHwContext* hw, uint32_t mode, uint32_t* words, uint32_t count);
    NvStatus (*enable)(SNvAgpsHwContext* hw, uint32_t mode);
    NvStatus (*frequencyPlan)(SNvAgpsHwContext* hw, float driftPpm, uint32_t* value);
    uint32_t flags;  // bit 0: re-program after a driver reset
};

// Frequency-plan record of the two-wire chip for one sample clock.
struct SNvFreqPlanRecord {
    uint32_t r[6];
    double loOffsetHz;
};

struct SNvAgpsHwContext {
    char boardName[kNvAgpsHwBoardNameSize];  // first: the board-name text
    uint32_t driverHandle;  // open device; 0 none; 0xFFFFFFFF activated but not open
    uint32_t captureLength;
    uint32_t secondBufferSize;
    uint32_t firstBufferSize;
    uint8_t captureMode;  // ENvAgpsHwCaptureMode
    uint32_t continuous;
    uint32_t sampleClockHz;
    uint32_t hopIndex;
    uint32_t maxHops;
    uint32_t dividerN[kNvAgpsHwDividerSets];
    uint32_t dividerA[kNvAgpsHwDividerSets];
    uint32_t dividerR[kNvAgpsHwDividerSets];
    uint32_t dividerF[kNvAgpsHwDividerSets];
    uint32_t blockSize;
    const SNvRfChip* rfChip;
    uint16_t rawSamplesPerMs;
    uint16_t channelCount;
    uint8_t slotsPerChannel;
    uint8_t rateFactor;
    uint32_t captureMs;
    uint32_t lastRegisterRead;
    const SNvBoard* board;
    uint32_t registerTrace;
    SNvSoftSerial* softSerial;
    uint32_t csLine, clkLine, dataLine, resetLine;
    uint32_t reg82Low, reg82High;
    std::atomic<uint32_t> suspended;  // cleared by the engine's wake-up notification
    uint64_t counterReference;
    uint64_t perfCounterReference;
    uint32_t driverActivation;  // the activation the unload deactivates
    // The snap buffer the driver lent (request 14): its bus address stands
    // for the buffer in the 32-bit words of the capture requests.
    uint8_t* mappedBuffer;
    uint32_t mappedBus;
    uint32_t mappedSize;
    float channelDriftPpm;  // last drift handed to the channel registers
};

// Module-wide values: several engines' threads may touch them.
extern std::atomic<uint32_t> gNvAgpsHwRfFrequencyLock;
extern std::atomic<uint32_t> gNvAgpsHwOverrunInterruptOff;
extern std::atomic<uint64_t> gNvAgpsHwLastCounter;
extern std::atomic<const SNvFreqPlanRecord*> gNvAgpsHwFreqPlan;

// The two RF chips and their table ("NVA1400", "nva1400", "ZELPA", "zelpa").
extern const SNvRfChip kNvRfChipNva1400;
extern const SNvRfChip kNvRfChipZelpa;
