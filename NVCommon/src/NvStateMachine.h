// Table-driven state machines: constant tables of rows, each naming its work
// (a handler or a nested machine), guards that may skip it and the transitions
// that pick the next row from its result. The interpreter owns no memory and
// no lock; everything mutable lives in the context the handlers are given.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvStateMachine;

// Row kinds; tables use exactly these three values.
enum ENvStateKind : uint32_t {
    ENvStateAction = 0x1,             // handler, transitions ignored by convention
    ENvStateActionTransitions = 0x2,  // handler whose result picks the next row
    ENvStateNested = 0x4,             // nested machine run from its row 0
};

// Work of a row. userData is the row's word, context the engine context (or
// whatever record the caller of the top machine passes), runArg the caller's
// opaque word handed to every handler of the run.
typedef NvStatus (*PFNvStateHandler)(uintptr_t userData, void* context, NvStatus previousResult,
                                     uintptr_t runArg);
// Non-zero lets the row run; 0 refuses it. repeatCount is the number of jumps
// in a row that led here (0 after a fall-through).
typedef int (*PFNvStateGuard)(uintptr_t userData, void* context, uint32_t repeatCount,
                              NvStatus previousResult);

struct SNvStateGuard {
    PFNvStateGuard guard;
    int16_t target;  // row to jump to when refused; -1 skips the row instead
};

struct SNvStateTransition {
    int32_t code;    // exact result; 0 = any result >= 0; -39 = any negative result
    int16_t target;  // next row; outside the table ends the machine
};

struct SNvState {
    uint32_t kind;  // ENvStateKind
    union {
        PFNvStateHandler handler;        // kinds 1 and 2
        const SNvStateMachine* machine;  // kind 4
    } work;
    uint8_t guardCount;
    const SNvStateGuard* guards;
    uint8_t transitionCount;
    const SNvStateTransition* transitions;
    uintptr_t userData;  // handed unchanged to the handler and the guards
    const char* name;    // empty for nested-machine rows
};

struct SNvStateMachine {
    const char* name;
    const SNvState* states;
    uint16_t count;
};

// Runs the machine from startRow until the row index leaves the table and
// returns the last result; -1 for a null machine.
NvStatus NvStateMachineRun(const SNvStateMachine* machine, void* context, int16_t startRow,
                           uintptr_t runArg);

// Guards and work of one row; the previous result when a guard refused.
NvStatus ExecuteSingleState(const SNvStateMachine* machine, void* context, int16_t row,
                            uint32_t repeatCount, uintptr_t runArg, NvStatus previousResult,
                            bool* jump, int16_t* jumpTarget);

// Work of one row and the choice of its transition.
NvStatus NvExecuteStateHandler(void* context, uintptr_t runArg, const SNvState* state,
                               NvStatus previousResult, bool* jump, int16_t* jumpTarget);
