// The BINARY protocol: navigation results and satellites in view as fixed
// 520-byte little-endian records for host tools.
#pragma once

#include <cstdint>

#include "NvCommMgr.h"
#include "NvEngineTypes.h"
#include "NvLock.h"

constexpr uint32_t kNvBinaryRecordSize = 520;
constexpr uint32_t kNvBinarySatEntrySize = 16;

enum ENvBinaryRecordType : uint32_t {
    NV_BINARY_NAV = 0,
    NV_BINARY_SAT = 1,
    NV_BINARY_OTHER = 2,
};

struct SNvCommProtocolBinary : SNvCommProtocol {
    NvLock sendLock;  // "binSend"
};

extern const SNvProperty NvCommBinaryProperties[];
extern const SNvCommProtocolType NvCommProtocolBinaryType;

// Navigation record (type 0) into record, field by field. The range checks
// work on a copy: the result is left as it is.
void NvCommBinaryNavRecord(const SNvNavResult* result, uint8_t* record);
// Satellite record (type 1); -8 (nothing written) for more entries than the
// result holds.
NvStatus NvCommBinarySatRecord(const SNvSatInfoResult* result, uint8_t* record);
// The record of every other key (type 2).
void NvCommBinaryOtherRecord(uint8_t* record);

// Creates / destroys "binSend"; -11 for a null object at init.
NvStatus NvCommBinaryInit(SNvCommProtocol* protocol, void* context);
NvStatus NvCommBinaryDestroy(SNvCommProtocol** protocol);
// Status of the last navigation or satellite record written (0 without one);
// -1 for a null argument.
NvStatus NvCommBinarySend(SNvCommProtocol* protocol, SNvCommMessageList* list);
// The record to every attached interface that has a write operation, open or
// not; the last write's status.
NvStatus NvCommBinaryWriteAll(SNvCommProtocol* protocol, const uint8_t* record);
