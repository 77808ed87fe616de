/*
 * Steps through a constant table of rows, feeding the result of one row into the guards and
 * handler of the next. The run loop hands over one row at a time; guards decide whether its work
 * runs, and the result then selects a transition. The jump flag and target come back through
 * pointers that the loop resets before each row, since the lower functions write them only when a
 * jump is wanted.
 */
#include "NvStateMachine.h"

#include "NvLog.h"

namespace {

// Code 0 stands for any success, so a result of 5 matches a transition for 5 and one for 0; -39
// does the same for negative results.
bool TransitionMatches(int32_t code, NvStatus result) {
    if (code == result) return true;
    if (code == ENvOk && result >= 0) return true;
    return code == ENvAnyFailure && result < 0;
}

}  // namespace

NvStatus NvExecuteStateHandler(void* context, uintptr_t runArg, const SNvState* state,
                               NvStatus previousResult, bool* jump, int16_t* jumpTarget) {
    NvStatus result = ENvOk;
    if (state->kind & (ENvStateAction | ENvStateActionTransitions)) {
        if (state->work.handler)
            result = state->work.handler(state->userData, context, previousResult, runArg);
    } else if (state->kind & ENvStateNested) {
        // A nested machine starts afresh: row 0, its own repeat counter, previous result 0.
        result = NvStateMachineRun(state->work.machine, context, 0, runArg);
    }
    // The first match wins, so an exact code such as -15 must stand before -39 to be reached.
    // Without a match jump stays false and the run falls through to the next row.
    for (uint8_t i = 0; i < state->transitionCount; ++i) {
        const SNvStateTransition& t = state->transitions[i];
        if (TransitionMatches(t.code, result)) {
            *jump = true;
            *jumpTarget = t.target;
            break;
        }
    }
    return result;
}

NvStatus ExecuteSingleState(const SNvStateMachine* machine, void* context, int16_t row,
                            uint32_t repeatCount, uintptr_t runArg, NvStatus previousResult,
                            bool* jump, int16_t* jumpTarget) {
    const SNvState* state = &machine->states[row];
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, "ExecuteSingleState", "%s STEP %d START",
               machine->name, row + 1);
    bool allowed = true;
    for (uint8_t i = 0; i < state->guardCount; ++i) {
        const SNvStateGuard& g = state->guards[i];
        if (g.guard(state->userData, context, repeatCount, previousResult) == 0) {
            // Target -1 leaves jump false, so the row is skipped and its successor sees the
            // previous result unchanged. As a transition target, -1 ends the machine instead.
            if (g.target != -1) {
                *jump = true;
                *jumpTarget = g.target;
            }
            allowed = false;
            break;
        }
    }
    NvStatus result = previousResult;
    if (allowed)
        result = NvExecuteStateHandler(context, runArg, state, previousResult, jump, jumpTarget);
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, "ExecuteSingleState", "%s step %d %s",
               machine->name, row + 1, result >= 0 ? "OK" : "FAILED");
    return result;
}

NvStatus NvStateMachineRun(const SNvStateMachine* machine, void* context, int16_t startRow,
                           uintptr_t runArg) {
    if (machine == nullptr) return ENvInvalidArgument;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, "NvStateMachineRun", "Running SM %s",
               machine->name);
    int16_t row = startRow;
    uint32_t repeatCount = 0;
    NvStatus last = ENvOk;
    while (row >= 0 && row < static_cast<int32_t>(machine->count)) {
        bool jump = false;
        int16_t target = -1;
        last = ExecuteSingleState(machine, context, row, repeatCount, runArg, last, &jump, &target);
        // Each jump counts, whatever its target: a row that keeps jumping to itself sees
        // repeatCount 0, 1, 2, which lets a guard limit retries.
        if (jump) {
            row = target;
            ++repeatCount;
        } else {
            ++row;
            repeatCount = 0;
        }
    }
    return last;
}
