// An engine context with the flows' working area, made and freed as the
// engine does, for the flow tests.
#pragma once

#include <memory>

#include "NvFmContext.h"
#include "NvFmFlowRecords.h"
#include "NvFmFlows.h"

struct NvFlowContextDelete {
    void operator()(SNvEngineContext* c) const {
        NvFmFlowStateDestroy(c->flow);
        delete c;
    }
};
using NvFlowContext = std::unique_ptr<SNvEngineContext, NvFlowContextDelete>;

inline NvFlowContext NvFlowContextMake() {
    NvFlowContext c(new SNvEngineContext());
    c->flow = NvFmFlowStateCreate();
    c->flowDestroy = NvFmFlowStateDestroy;
    return c;
}
