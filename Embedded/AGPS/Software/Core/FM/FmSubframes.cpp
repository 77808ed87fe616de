// Subframes.
#include "FmSubframes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FmSlots.h"
#include "FmTime.h"
#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvBitMerge.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kAidingEphemeris = 2;

SNvBitMergeContext* MergeOf(SNvDecodeSlot& slot) {
    static_assert(sizeof(SNvBitMergeContext) <= kNvDecodeMergeBytes &&
                  alignof(SNvBitMergeContext) <= 8);
    return reinterpret_cast<SNvBitMergeContext*>(slot.merge);
}

}  // namespace

NvStatus NvFmBitsPack(const int8_t* decisions, uint8_t* mask, uint32_t length) {
    if (decisions == nullptr || mask == nullptr) return ENvInvalidArgument;
    const uint32_t receptions = std::min<uint32_t>(length / 30, 8);  // one bit each in a mask byte
    for (uint32_t r = 0; r < receptions; ++r)
        for (uint32_t i = 0; i < 30; ++i)
            if (decisions[r * 30 + i] == 1)
                mask[4 + i] = static_cast<uint8_t>(mask[4 + i] | (1u << r));
    return ENvOk;
}

NvStatus NvFmBitsToBytes(const uint8_t* bits, uint8_t* entry, uint32_t count) {
    if (bits == nullptr || entry == nullptr || count % 8 != 0) return ENvInvalidArgument;
    for (uint32_t i = 0; i < count / 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            if (bits[8 * i + j + 1] == 1) entry[4 + i] |= static_cast<uint8_t>(1u << j);
    return ENvOk;
}

NvStatus NvFmPairSum(int8_t* output, const int8_t* input, uint32_t count) {
    if (output == nullptr || input == nullptr || count % 2 != 0 || count > INT32_MAX)
        return ENvGeneralFailure;
    // A strong satellite's 1-ms values sum past a byte: held at the byte's
    // end, since a sum wrapped into the other sign flips the bit it carries.
    for (uint32_t i = 0; i < count / 2; ++i)
        for (uint32_t part = 0; part < 2; ++part) {
            const int32_t sum = input[4 * i + part] + input[4 * i + 2 + part];
            output[2 * i + part] = static_cast<int8_t>(std::clamp(sum, -128, 127));
        }
    return ENvOk;
}

int NvFmBitSyncStore(SNvFixSatEntry* entry, const SNvFlowJobRecord* record, int32_t frameOffset,
                     float bitEdgeMs, int32_t nanoseconds) {
    if (entry == nullptr || record == nullptr) return 0;
    if (frameOffset == 0 || frameOffset == kNvFrameOffsetNone || !(bitEdgeMs > 1e-7f)) return 0;
    const SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(record);
    if (entry->howBitOffset != frameOffset)
        FM_TRACE(NVLOG_ERROR, "aHL,%d,%d,%d", record->prn, entry->howBitOffset, frameOffset);
    entry->prn = record->prn;
    if (job->subframeIndex < 8)
        entry->subframeSeen =
            static_cast<uint8_t>(entry->subframeSeen | (1u << job->subframeIndex));
    entry->bitEdgeMs = bitEdgeMs;
    entry->captureTime = job->captureTime;
    NvFmTimeAddNanoseconds(&entry->captureTime, 0, nanoseconds);
    entry->firstMeasurementTime = job->firstDetectionTime;
    entry->howBitOffset = static_cast<int16_t>(frameOffset);
    entry->doppler = job->firstDoppler;
    entry->codePhase = job->firstCodePhase;
    entry->frameTimeMs = static_cast<float>(frameOffset) * 20.0f + bitEdgeMs;
    entry->valid = 1;
    return 1;
}

NvStatus NvFmSubframeDecode(SNvEngineContext* context, uint8_t prn, uint32_t subframe,
                            void* workPad, uint32_t size, const SNvBitReception* reception,
                            int16_t* howOffset, uint8_t* missing, uint8_t* bitSyncLost) {
    if (context == nullptr || reception == nullptr || howOffset == nullptr || missing == nullptr ||
        bitSyncLost == nullptr || subframe > 2 || prn < 1 || prn > 32)
        return ENvInvalidArgument;
    *bitSyncLost = 0;
    SNvFlowState& f = *context->flow;
    uint32_t index = 0;
    const NvStatus found = NvFmDecodeSlotFind(&f, prn, &index);
    if (found != ENvOk) return found;
    SNvDecodeSlot& slot = f.decodeSlots[index];
    SNvBitMergeContext* merge = MergeOf(slot);
    if (slot.state == 0) {
        // A slot just taken: a cleared merge history, no issue of data yet.
        std::memset(merge, 0, sizeof(*merge));
        merge->iode = -1;
        slot.ephemeris = SNvPackedEphemeris{};
        slot.state = 1;
    }
    const int16_t before = merge->iode;
    constexpr uint8_t kUntouched = 0xFF;  // refused arguments leave the mask alone
    uint8_t pending = kUntouched, reset = 0;
    const NvStatus status = NvFmFlowServices().sp.bitMergeProcess(
        workPad, size, merge, &slot.ephemeris, &context->spThresholds, reception->transitions,
        reception->confidences, howOffset, reception->span, reception->bitCount, prn,
        reception->resetCount, static_cast<int32_t>(subframe), &pending, &reset);
    if (reset != 0) {
        FM_TRACE(NVLOG_INFO, "aHl,%d,%d", prn, subframe);
        *bitSyncLost = 1;
    }
    const int16_t after = merge->iode;
    if (before >= 0 && after >= 0 && before != after) {
        char text[32];
        std::snprintf(text, sizeof text, "Sat %d-IODE change", prn);
        NvFmFlowServices().core.sendStatus(context, text);
        FM_TRACE(NVLOG_INFO, "aHk,%d,%d,%d", prn, before, after);
    }
    slot.iode = after;
    if (pending == kUntouched) return status;
    // The decoded subframes of the satellite, as the merge holds them now.
    for (uint32_t k = 0; k < 3; ++k) {
        if ((pending >> k) & 1u)
            f.decodedMasks[k].fetch_and(~(1u << (prn - 1)));
        else
            f.decodedMasks[k].fetch_or(1u << (prn - 1));
    }
    *missing = pending;
    if (status == ENvOk && pending == 0) slot.timeOfWeek16 = slot.ephemeris.toe;
    return status;
}

NvStatus NvFmDecodedSubframeBits(SNvEngineContext* context, uint8_t prn, uint32_t subframe,
                                 uint8_t packed[NV_BITS_SUBFRAME_SIZE]) {
    if (context == nullptr || packed == nullptr || subframe > 2 || prn < 1 || prn > 32)
        return ENvInvalidArgument;
    for (SNvDecodeSlot& slot : context->flow->decodeSlots) {
        if (slot.prn != prn) continue;
        uint8_t bits[kNvBitMergeSentBits];
        if (!NvFmFlowServices().sp.bitMergeSentBits(MergeOf(slot), static_cast<int32_t>(subframe),
                                                    bits))
            return ENvGeneralFailure;
        std::memset(packed, 0, NV_BITS_SUBFRAME_SIZE);
        for (int32_t i = 0; i < kNvBitMergeSentBits; ++i)
            if (bits[i] != 0) packed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        return ENvOk;
    }
    return ENvGeneralFailure;
}

NvStatus NvFmEphemerisStore(SNvEngineContext* context, const SNvPackedEphemeris* decoded,
                            const SNvGpsTime* time) {
    if (context == nullptr || decoded == nullptr || time == nullptr) return ENvInvalidArgument;
    bool held = false;
    for (const SNvDecodeSlot& slot : context->flow->decodeSlots)
        if (slot.prn != 0 && slot.prn == decoded->svId) held = true;
    if (!held) return ENvGeneralFailure;
    SNvPackedEphemeris ephemeris = *decoded;
    // The message carries the week modulo 1024 and toe may lie across the week end.
    ephemeris.week = NvFmEphemerisWeek(static_cast<uint16_t>(decoded->week & 0x3FFu), time->week,
                                       decoded->toe, time->seconds);
    const NvStatus status = NvFmFlowServices().aiding.aidingStore(
        context, kAidingEphemeris, NV_AIDING_SET_ONE, &ephemeris, time, 1);
    FM_TRACE(NVLOG_INFO, "aHj,%d,%d", ephemeris.svId, status);
    return status;
}
