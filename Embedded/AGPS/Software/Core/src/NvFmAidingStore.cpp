/*
 * Stores aiding data through the data manager, then refreshes its times and flags the change; a
 * failed store returns its status and skips the later steps.
 */
#include "NvAgpsADM.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"

NvStatus NvFmAidingStore(SNvEngineContext* c, uint32_t kindMask, uint32_t mode, void* data,
                         const SNvGpsTime* time, uint32_t publish) {
    if (c == nullptr || c->admRecord == nullptr) return ENvInvalidArgument;
    SNvAidingPayload payload{static_cast<uint8_t>(mode), 0, data};
    uint32_t changed = 0;
    const NvStatus st = NvAdmSetData(c->admRecord, kindMask, 0, &payload, time, &changed);
    if (st < 0) return st;
    uint32_t refreshed = 0;
    NvAdmRefreshTimes(c->admRecord, kindMask, time, &refreshed);
    // Set even when the store reports nothing changed; only publishing depends on that.
    c->aidingChanged.fetch_or(kindMask);
    if (changed != 0 && publish == 1) NvAdmMarkPublish(c->admRecord, kindMask);
    return st;
}
