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

// ---- Counter and GPS time, time tags, capture and recovery -----------------------
#include "NvTime.h"

// A counter value and the GPS time it stands for.
struct SNvAgpsHwTimeTag {
    uint64_t counter;
    SNvGpsTime time;
};

NvStatus NvAgpsHwGetClockFrequency(SNvAgpsHwContext* hw, uint32_t* hz);
NvStatus NvAgpsHwSetSuspended(SNvAgpsHwContext* hw, uint32_t value);
NvStatus NvAgpsHwInitHook(uint32_t, uint32_t);
NvStatus NvAgpsHwGetBoardParam(SNvAgpsHwContext* hw, uint32_t* value, uint32_t mode, uint32_t flag);
// The GPS time of the current counter against the reference; -3 while
// suspended, -4107 on timer roll-up.
NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* reference, SNvGpsTime* out);
// Plans count snapshots: slot k starts at the next multiple of periodsTenths[k]
// in GPS time plus 0.68 s minus offsets[k], moved on by whole periods until
// it lies at least margins[k] after the current time (and after the slot
// before). startDelaysMs: from now to each start. -4107 on timer roll-up.
NvStatus NvAgpsHwTimeTag(SNvAgpsHwContext* hw, const SNvAgpsHwTimeTag* lastReference,
                         const uint8_t* periodsTenths, const double* offsets, float driftPpm,
                         const double* margins, SNvAgpsHwTimeTag* timeTags, uint32_t* startDelaysMs,
                         uint32_t count, void* work);
// Moves a planned counter value by signed seconds at the drift.
NvStatus NvAgpsHwCounterAtOffset(SNvAgpsHwContext* hw, SNvAgpsHwTimeTag* timeTag, double seconds,
                                 float driftPpm);
// Starts one capture into the snap buffer (request: the engine's snapshot request).
NvStatus NvAgpsHwStartCapture(SNvAgpsHwContext* hw, const void* request, void* virtualAddress,
                              uint32_t physicalAddress);
// Reads the next captured block; -54 when the read was cancelled.
NvStatus NvAgpsHwReadBlock(SNvAgpsHwContext* hw, const void* captureRequest, uint32_t timeoutMs,
                           uint8_t** block, uint32_t count);
NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext* hw);
// Tries to recover after a driver error (-4110 overrun, -4107 roll-up, else watchdog).
NvStatus NvAgpsHwRecover(SNvAgpsHwContext* hw, float driftPpm, int32_t code, uint32_t restartMark,
                         uint32_t* suspendedWord);
// Driver reset and re-initialisation.
NvStatus NvAgpsHwRestart(SNvAgpsHwContext* hw, float driftPpm, uint32_t hopAdvance);

// Fault hooks of the capture stand-in: the next `times` calls of the
// operation fail with code (0 clears the hook).
enum ENvAgpsHwStandInOp : uint32_t {
    ENvHwOpTimeTag = 0,
    ENvHwOpReadBlock = 1,
    ENvHwOpRecover = 2,
    ENvHwOpStartCapture = 3,
    ENvHwOpCount = 4,
};
void NvAgpsHwStandInFault(uint32_t op, int32_t code, uint32_t times);
// Calls of the operation since the process started.
uint32_t NvAgpsHwStandInCalls(uint32_t op);
