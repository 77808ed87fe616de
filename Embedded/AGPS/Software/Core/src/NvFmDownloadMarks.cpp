/*
 * Keeps the download marks as bitmasks in the flow inputs, one bit per satellite, and changes them
 * by atomic read-modify-write, so that marking one satellite cannot undo what another thread does
 * to the others.
 */
#include "NvFmDownloadMarks.h"

#include "NvFmContext.h"

namespace {

// PRN 1 gives 0x1 and PRN 32 gives 0x80000000. Any other number gives 0, which also keeps the
// shift count within 0..31.
uint32_t PrnBit(uint8_t prn) {
    return prn >= 1 && prn <= 32 ? 1u << (prn - 1) : 0u;
}

}  // namespace

NvStatus NvFmSubframeDownloadMark(SNvFlowInputs* inputs, uint8_t prn, uint32_t index, bool set) {
    // sfNeed has five entries, but only indexes 0..2 carry a satellite mask in required.
    if (inputs == nullptr || PrnBit(prn) == 0 || index > 2) return ENvInvalidArgument;
    if (set)
        inputs->sfNeed[index].required.fetch_or(PrnBit(prn));
    else
        inputs->sfNeed[index].required.fetch_and(~PrnBit(prn));
    return ENvOk;
}

bool NvFmSubframeDownloadIsMarked(const SNvFlowInputs* inputs, uint8_t prn, uint32_t index) {
    if (inputs == nullptr || PrnBit(prn) == 0 || index > 2) return false;
    return (inputs->sfNeed[index].required.load() & PrnBit(prn)) != 0;
}

NvStatus NvFmTlmDownloadMark(SNvEngineContext* context, uint8_t prn, uint32_t set) {
    if (context == nullptr) return ENvInvalidArgument;
    if (set != 0)
        context->flowInputs.tlmRequired.fetch_or(PrnBit(prn));
    else
        context->flowInputs.tlmRequired.fetch_and(~PrnBit(prn));
    return ENvOk;
}

uint32_t NvFmTlmDownloadIsMarked(SNvEngineContext* context, uint8_t prn) {
    if (context == nullptr || PrnBit(prn) == 0) return 0;
    return (context->flowInputs.tlmRequired.load() & PrnBit(prn)) != 0 ? 1u : 0u;
}
