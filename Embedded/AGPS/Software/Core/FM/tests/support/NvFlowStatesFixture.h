// A test fixture for the flows' shared operations and states: a flow bench
// with its engine context and flow state at hand.
#pragma once

#include <gtest/gtest.h>

#include "NvFlowHarness.h"
#include "NvFmFlowRecords.h"

class NvFlowStatesFixture : public ::testing::Test {
protected:
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvFlowState& f = *h.context->flow;
};
