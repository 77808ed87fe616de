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
