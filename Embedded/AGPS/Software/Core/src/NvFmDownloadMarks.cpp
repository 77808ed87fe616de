#include "NvFmDownloadMarks.h"

#include "NvFmContext.h"

namespace {

uint32_t PrnBit(uint8_t prn) {
    return prn >= 1 && prn <= 32 ? 1u << (prn - 1) : 0u;
}

}  // namespace

NvStatus NvFmSubframeDownloadMark(SNvFlowState* flow, uint8_t prn, uint32_t index, bool set) {
    if (flow == nullptr || PrnBit(prn) == 0 || index > 2) return ENvInvalidArgument;
    if (set)
        flow->awt.sfNeed[index].required.fetch_or(PrnBit(prn));
    else
        flow->awt.sfNeed[index].required.fetch_and(~PrnBit(prn));
    return ENvOk;
}

bool NvFmSubframeDownloadIsMarked(const SNvFlowState* flow, uint8_t prn, uint32_t index) {
    if (flow == nullptr || PrnBit(prn) == 0 || index > 2) return false;
    return (flow->awt.sfNeed[index].required.load() & PrnBit(prn)) != 0;
}

NvStatus NvFmTlmDownloadMark(SNvEngineContext* context, uint8_t prn, uint32_t set) {
    if (context == nullptr) return ENvInvalidArgument;
    if (set != 0)
        context->flow.awt.tlmRequired.fetch_or(PrnBit(prn));
    else
        context->flow.awt.tlmRequired.fetch_and(~PrnBit(prn));
    return ENvOk;
}

uint32_t NvFmTlmDownloadIsMarked(SNvEngineContext* context, uint8_t prn) {
    if (context == nullptr || PrnBit(prn) == 0) return 0;
    return (context->flow.awt.tlmRequired.load() & PrnBit(prn)) != 0 ? 1u : 0u;
}
