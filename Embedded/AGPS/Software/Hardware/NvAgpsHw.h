// The front end as the engine core drives it: life cycle, bring-up, clock
// reference, channel registers, the sample counter, the HARDWARE property
// subtree and the texts of the hardware status block (4096..5119).
#pragma once

#include <cstdint>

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

NvStatus NvAgpsHwClockReferenceStart(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwMeasureClockDrift(SNvAgpsHwContext* hw);
NvStatus NvAgpsHwSetChannelRegs(SNvAgpsHwContext* hw, float driftPpm);
// -4107 when the counter reads 0.
NvStatus NvAgpsHwReadCounter(SNvAgpsHwContext* hw, uint64_t* counter);

// Text of a hardware code; "<Unknown error code>" for a code it does not know.
const char* NvAgpsHwErrorText(int32_t code);

// The HARDWARE subtree; its handlers receive the front-end context.
extern const SNvProperty NvAgpsHwPropertyTable[];
