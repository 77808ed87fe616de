// The search plans: per step of a search, the snapshot and processing
// lengths, the window, the level step and whether the step is aided.
#pragma once

#include <cstdint>

// One row of a search plan table.
struct SNvSearchPlanRow {
    uint16_t snapLengthMs;
    uint16_t processLengthMs;
    uint32_t searchWindow;
    int8_t levelIncrement;
    uint8_t pad[3];
    uint32_t aided;
};

static_assert(sizeof(SNvSearchPlanRow) == 16);

enum ENvSearchPlan {
    ENvPlanA,
    ENvPlanB,
    ENvPlanC,
    ENvPlanD,
    ENvPlanE,
    ENvPlanF,
    ENvPlanG,
    ENvPlanCount
};

// Rows of a plan table and their number.
const SNvSearchPlanRow* NvFmSearchPlan(ENvSearchPlan plan, uint32_t* rows);
