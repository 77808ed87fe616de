// Slots of the flow state: the multi-snapshot plan's slots, the decode
// slots of the satellites and the shared job records.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

NvStatus NvFmMultiSnapSlotFind(const SNvFlowState* flow, uint32_t kind, uint32_t* slot);

// The schedule the snapshot service planned, as the flow's slot records.
void NvFmMultiSnapScheduleTake(SNvFlowState* flow, const SNvSnapSchedule* schedule);
NvStatus NvFmDecodeSlotFind(SNvFlowState* flow, uint8_t prn, uint32_t* slot);
NvStatus NvFmDecodeSlotClear(SNvFlowState* flow, uint8_t prn);

// The shared job record of a PRN: find 0 claims the first free record
// (cleared, filled state, the PRN written), otherwise the PRN's record being
// filled is found. -1 when none.
int32_t NvFmVhBlockSlot(SNvEngineContext* context, uint8_t prn, uint32_t find);

// The same for the capture blocks of the autonomous start: block 0 claims,
// later blocks find.
int32_t NvFmBitsJobSlotFind(SNvEngineContext* context, uint8_t prn, uint32_t block);
