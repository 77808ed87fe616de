// Slots of the flow state.
#include "FmSlots.h"

#include <algorithm>
#include <cstring>

#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvThread.h"

// Finds, fills and frees places in the flow's fixed tables: planned captures, decode slots of
// satellites and job records. Each lookup is a linear scan that yields an index. Whether a place
// is free is read from the data itself: PRN 0 for a decode slot, ENvJobFree for a job record,
// while a capture slot with delay 0 is passed over. NvFmMultiSnapScheduleTake supplies the
// captures that NvFmMultiSnapSlotFind looks up.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// No issue of data read yet; the merge history is cleared at the first decode.
void DecodeSlotReset(SNvDecodeSlot& slot, uint8_t prn) {
    slot.prn = prn;
    slot.state = 0;
    slot.iode = -1;
    slot.timeOfWeek16 = 0;
}

// Leaves header.state alone; NvFmVhBlockSlot writes it last, when the record is cleared and has
// its PRN.
void JobRecordClear(SNvFlowJobRecord& r) {
    r.header.id = 0;
    r.header.type = 0;
    r.header.priority = 0;
    r.header.abortRequest.store(0);
    r.prn = 0;
    std::memset(r.fields, 0, sizeof(r.fields));
    std::memset(r.blocks, 0, sizeof(r.blocks));
}

}  // namespace

NvStatus NvFmMultiSnapSlotFind(const SNvFlowState* flow, uint32_t kind, uint32_t* slot) {
    if (flow == nullptr || slot == nullptr) return ENvInvalidArgument;
    for (uint32_t i = 0; i < kNvMultiSnapSlots; ++i) {
        // The delay test keeps a cleared slot from matching a search for kind 0.
        if (flow->multiSnapSlots[i].kind == kind && flow->multiSnapSlots[i].delayMs != 0) {
            *slot = i;
            return ENvOk;
        }
    }
    *slot = kNvMultiSnapSlots;
    return ENvGeneralFailure;
}

// Clears all slots first, so a shorter schedule leaves nothing of the old plan behind. Entries
// beyond the table's size are dropped.
void NvFmMultiSnapScheduleTake(SNvFlowState* flow, const SNvSnapSchedule* schedule) {
    for (SNvFlowSnapSlot& slot : flow->multiSnapSlots) slot = SNvFlowSnapSlot{};
    const SNvSnapSchedule& s = *schedule;
    for (uint32_t i = 0; i < std::min<uint32_t>(s.count, kNvMultiSnapSlots); ++i) {
        SNvFlowSnapSlot& slot = flow->multiSnapSlots[i];
        slot.kind = s.kinds[i];
        slot.record = {s.kinds[i],
                       static_cast<uint32_t>(s.timeTags[i].counter),
                       s.timeTags[i].week,
                       0,
                       s.timeTags[i].seconds,
                       s.timeTags[i].nanoseconds};
        slot.delayMs = s.startDelaysMs[i];
    }
}

NvStatus NvFmDecodeSlotFind(SNvFlowState* flow, uint8_t prn, uint32_t* slot) {
    if (flow == nullptr || slot == nullptr || prn == 0) return ENvInvalidArgument;
    for (uint32_t i = 0; i < kNvDecodeSlots; ++i)
        if (flow->decodeSlots[i].prn == prn) {
            *slot = i;
            return ENvOk;
        }
    // Runs after the whole table was searched for the PRN, so a satellite keeps its slot even when
    // a free one comes earlier.
    for (uint32_t i = 0; i < kNvDecodeSlots; ++i)
        if (flow->decodeSlots[i].prn == 0) {
            DecodeSlotReset(flow->decodeSlots[i], prn);
            *slot = i;
            return ENvOk;
        }
    FM_TRACE(NVLOG_ERROR, "aHn,%d", prn);
    return ENvGeneralFailure;
}

NvStatus NvFmDecodeSlotClear(SNvFlowState* flow, uint8_t prn) {
    if (flow == nullptr || prn < 1 || prn > 32) return ENvInvalidArgument;
    for (SNvDecodeSlot& s : flow->decodeSlots)
        if (s.prn == prn) DecodeSlotReset(s, 0);
    // PRN 1 is bit 0; the range check above keeps the shift within 0 to 31.
    for (auto& m : flow->decodedMasks) m.fetch_and(~(1u << (prn - 1)));
    return ENvOk;
}

// The find mode matches records still in ENvJobPreparing; one whose state has moved on is no
// longer found.
int32_t NvFmVhBlockSlot(SNvEngineContext* context, uint8_t prn, uint32_t find) {
    if (context == nullptr || prn < 1 || prn > 32) return -1;
    SNvFlowJobRecord* records = context->flow->jobRecords;
    for (int32_t i = 0; i < kNvFlowJobRecords; ++i) {
        SNvFlowJobRecord& r = records[i];
        if (find != 0) {
            if (r.header.state.load() == ENvJobPreparing && r.prn == prn) return i;
        } else if (r.header.state.load() == ENvJobFree) {
            JobRecordClear(r);
            r.prn = prn;
            r.header.state.store(ENvJobPreparing);
            return i;
        }
    }
    return -1;
}

int32_t NvFmBitsJobSlotFind(SNvEngineContext* context, uint8_t prn, uint32_t block) {
    return NvFmVhBlockSlot(context, prn, block);
}
