/*
 * Drives NvStateMachineRun over small hand-built row tables and checks which rows run, in what
 * order, with what previous result, repeat count and run argument, and what the machine returns. A
 * test builds its guard, transition and row arrays on the stack, wraps the rows with Machine and
 * passes a Script as the context. The runner hands that context to Handler, PassOn and Guard,
 * which record each call in it and answer from its scripted results and rules. Both must be
 * scripted before the run, and a row's user data is the key to its entries. The last test reads
 * captured log lines instead.
 */
#include "NvStateMachine.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/NvLogSinkCapture.h"

namespace {

// The context every handler and guard of these tables receives: scripted
// results per row (keyed by the row's user data) and a record of what ran.
struct Script {
    // A queue holding one value answers every call with it, while {5, -22} gives 5 once and -22
    // from then on. A row without an entry returns 0, which counts as success, so a test scripts
    // just the rows whose result matters to it.
    std::map<uintptr_t, std::deque<NvStatus>> results;  // popped per call; empty -> 0
    // Unlike results, guards have no default answer: a guarded row needs an entry under its user
    // data. A return of 1 lets the row run and 0 refuses it.
    std::map<uintptr_t, std::function<int(uint32_t repeat, NvStatus prev)>> guards;
    struct Call {
        uintptr_t row;
        NvStatus previous;
        uintptr_t runArg;
    };
    std::vector<Call> calls;
    struct GuardCall {
        uintptr_t row;
        uint32_t repeat;
        NvStatus previous;
    };
    std::vector<GuardCall> guardCalls;

    // Reduces the record to row ids in run order, so one comparison checks the whole path. A
    // repeated row appears once per run, and a row refused by its guard does not appear.
    std::vector<uintptr_t> RowsRun() const {
        std::vector<uintptr_t> rows;
        for (const Call& c : calls) rows.push_back(c.row);
        return rows;
    }
};

// Records the call before it looks for a result, so the record also holds rows that have no
// script. The cast is unchecked: the context given to NvStateMachineRun must be a Script whenever
// a table uses this handler.
NvStatus Handler(uintptr_t userData, void* context, NvStatus previous, uintptr_t runArg) {
    Script* s = static_cast<Script*>(context);
    s->calls.push_back({userData, previous, runArg});
    auto it = s->results.find(userData);
    if (it == s->results.end() || it->second.empty()) return 0;
    NvStatus r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();  // the last result repeats
    return r;
}

// Hands back the previous result, as the flows' terminating rows do.
NvStatus PassOn(uintptr_t userData, void* context, NvStatus previous, uintptr_t runArg) {
    // Going through Handler puts the call in the record. The scripted result it returns is
    // dropped, so scripting one for a PassOn row has no effect on the machine.
    Handler(userData, context, previous, runArg);
    return previous;
}

int Guard(uintptr_t userData, void* context, uint32_t repeat, NvStatus previous) {
    Script* s = static_cast<Script*>(context);
    s->guardCalls.push_back({userData, repeat, previous});
    // at() throws when no rule was set for the row, so a forgotten guard script fails the test
    // instead of quietly counting as a yes or a no.
    return s->guards.at(userData)(repeat, previous);
}

// The row keeps the pointers t and g, not the arrays behind them, so those arrays must outlive the
// run. The counts nt and ng are passed by hand and must match the array lengths.
SNvState Row(uint32_t kind, PFNvStateHandler h, uintptr_t id, const SNvStateTransition* t = nullptr,
             uint8_t nt = 0, const SNvStateGuard* g = nullptr, uint8_t ng = 0) {
    SNvState s{};
    s.kind = kind;
    s.work.handler = h;
    s.guardCount = ng;
    s.guards = g;
    s.transitionCount = nt;
    s.transitions = t;
    s.userData = id;
    s.name = "row";
    return s;
}

// Counterpart of Row with a machine in place of a handler. Such a row adds no entry of its own to
// Script::calls; what shows up there are the handler calls of the inner machine's rows.
SNvState NestedRow(const SNvStateMachine* m, const SNvStateTransition* t = nullptr,
                   uint8_t nt = 0) {
    SNvState s{};
    s.kind = ENvStateNested;
    s.work.machine = m;
    s.transitionCount = nt;
    s.transitions = t;
    s.name = "";
    return s;
}

// Taking the array by reference lets N be deduced, so the row count always matches the table. A
// plain pointer would not compile here. The machine refers to the caller's rows, which must stay
// alive while it is used.
template <size_t N>
SNvStateMachine Machine(const char* name, const SNvState (&rows)[N]) {
    return SNvStateMachine{name, rows, static_cast<uint16_t>(N)};
}

}  // namespace

TEST(NvStateMachineRun, NullMachineReturnsInvalidArgument) {
    EXPECT_EQ(NvStateMachineRun(nullptr, nullptr, 0, 0), ENvInvalidArgument);
}

TEST(NvStateMachineRun, StartRowOutsideTableRunsNothing) {
    const SNvState rows[] = {Row(ENvStateAction, Handler, 1), Row(ENvStateAction, Handler, 2)};
    const SNvStateMachine m = Machine("Outside", rows);
    // For a table of two rows, 2 is the first index past the end, and -1 is the nearest one before
    // the start.
    for (int16_t start : {int16_t{-1}, int16_t{2}, int16_t{100}}) {
        SCOPED_TRACE(start);
        Script s;
        // Were row 1 to run after all, -7 would come back instead of ENvOk, or the call record
        // would not be empty.
        s.results[1] = {-7};
        EXPECT_EQ(NvStateMachineRun(&m, &s, start, 0), ENvOk);
        EXPECT_TRUE(s.calls.empty());
    }
}

// Rows without transitions run straight on whatever they return: the -6 of row 11 does not stop
// the machine, it only becomes the previous result of row 12. The return value is that of the last
// row run.
TEST(NvStateMachineRun, RunsRowsInOrderPassingResultsUserDataAndRunArgument) {
    const SNvState rows[] = {Row(ENvStateAction, Handler, 10), Row(ENvStateAction, Handler, 11),
                             Row(ENvStateAction, Handler, 12)};
    const SNvStateMachine m = Machine("Plain", rows);
    Script s;
    s.results[10] = {4};
    s.results[11] = {-6};
    s.results[12] = {9};
    EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0xBEEF), 9);
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{10, 11, 12}));
    EXPECT_EQ(s.calls[0].previous, 0);
    EXPECT_EQ(s.calls[1].previous, 4);
    EXPECT_EQ(s.calls[2].previous, -6);
    for (const auto& c : s.calls) EXPECT_EQ(c.runArg, 0xBEEFu);

    // A later start row skips the rows before it and starts with previous result 0.
    Script later;
    EXPECT_EQ(NvStateMachineRun(&m, &later, 2, 0), 0);
    ASSERT_EQ(later.calls.size(), 1u);
    EXPECT_EQ(later.calls[0].row, 12u);
    EXPECT_EQ(later.calls[0].previous, 0);
}

TEST(NvStateMachineRun, GuardRefusingWithoutTargetSkipsRowCarryingPreviousResult) {
    // For a guard, target -1 means carry on with the following row. For a transition the same -1
    // ends the machine, as MachineEndsWhenTargetLeavesTable shows.
    const SNvStateGuard refuse[] = {{Guard, -1}};
    {
        // First row refused: the last row runs alone and receives 0.
        const SNvState rows[] = {Row(ENvStateAction, Handler, 1, nullptr, 0, refuse, 1),
                                 Row(ENvStateAction, Handler, 2)};
        const SNvStateMachine m = Machine("SkipFirst", rows);
        Script s;
        s.guards[1] = [](uint32_t, NvStatus) { return 0; };
        s.results[2] = {3};
        EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), 3);
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].row, 2u);
        EXPECT_EQ(s.calls[0].previous, 0);
    }
    {
        // A refused middle row hands the result before it on to the next row.
        const SNvState rows[] = {Row(ENvStateAction, Handler, 1),
                                 Row(ENvStateAction, Handler, 2, nullptr, 0, refuse, 1),
                                 Row(ENvStateAction, Handler, 3)};
        const SNvStateMachine m = Machine("SkipMiddle", rows);
        Script s;
        s.guards[2] = [](uint32_t, NvStatus) { return 0; };
        s.results[1] = {-27};
        // Row 3 has no scripted result, so Handler returns 0 and that replaces the -27 carried
        // past row 2.
        EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), 0);
        EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{1, 3}));
        EXPECT_EQ(s.calls[1].previous, -27);
        ASSERT_EQ(s.guardCalls.size(), 1u);
        EXPECT_EQ(s.guardCalls[0].previous, -27);
        // Row 2 was reached by falling through from row 1, so its repeat count is 0; after a jump
        // it would be higher.
        EXPECT_EQ(s.guardCalls[0].repeat, 0u);
    }
    {
        // A refused last row ends the machine with the previous result.
        const SNvState rows[] = {Row(ENvStateAction, Handler, 1),
                                 Row(ENvStateAction, Handler, 2, nullptr, 0, refuse, 1)};
        const SNvStateMachine m = Machine("SkipLast", rows);
        Script s;
        s.guards[2] = [](uint32_t, NvStatus) { return 0; };
        s.results[1] = {-9};
        EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), -9);
    }
}

TEST(NvStateMachineRun, GuardRefusingWithTargetJumpsWithoutRunningTheRow) {
    const SNvStateGuard jumpTo3[] = {{Guard, 3}};
    // Row 3 gets a guard merely to expose the repeat count it is entered with. Its rule always
    // allows the row.
    const SNvStateGuard watch3[] = {{Guard, -1}};
    const SNvState rows[] = {
        Row(ENvStateAction, Handler, 0), Row(ENvStateAction, Handler, 1, nullptr, 0, jumpTo3, 1),
        Row(ENvStateAction, Handler, 2), Row(ENvStateAction, Handler, 3, nullptr, 0, watch3, 1)};
    const SNvStateMachine m = Machine("GuardJump", rows);
    Script s;
    s.results[0] = {-30};
    s.guards[1] = [](uint32_t, NvStatus) { return 0; };
    s.guards[3] = [](uint32_t, NvStatus) { return 1; };
    s.results[3] = {6};
    EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), 6);
    EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{0, 3}));
    EXPECT_EQ(s.calls[1].previous, -30) << "the refused row's result is the previous result";
    ASSERT_EQ(s.guardCalls.size(), 2u);
    EXPECT_EQ(s.guardCalls[1].row, 3u);
    EXPECT_EQ(s.guardCalls[1].repeat, 1u) << "a guard jump counts as one repeat";
}

// Three guards sit on row 0: the first allows, the second refuses with target 2, the third would
// refuse with no target. Had the third decided, row 1 would have run next; the record {2} shows
// that it did not.
TEST(NvStateMachineRun, GuardsStopAtTheFirstRefusal) {
    const SNvStateGuard guards[] = {{Guard, -1}, {Guard, 2}, {Guard, -1}};
    SNvState rows[] = {Row(ENvStateAction, Handler, 0, nullptr, 0, guards, 3),
                       Row(ENvStateAction, Handler, 1), Row(ENvStateAction, Handler, 2)};
    // The guards share the row's user data, so one rule answers each call in turn.
    const SNvStateMachine m = Machine("GuardOrder", rows);
    Script s;
    int calls = 0;
    s.guards[0] = [&calls](uint32_t, NvStatus) { return ++calls == 1 ? 1 : 0; };
    NvStateMachineRun(&m, &s, 0, 0);
    EXPECT_EQ(calls, 2) << "the third guard is not asked after the second refused";
    EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{2})) << "second guard's target taken";
}

// Two codes act as classes here. An entry for -39 takes any negative result, as -5 and -1 show,
// and an entry for 0 takes any result from 0 upwards, as 1 and 1000 show. Other codes, such as
// -22, match just themselves.
TEST(NvStateMachineRun, TransitionListRoutesByCode) {
    // {-22 -> 3, -39 -> 2, 0 -> 2}: rows 2 and 3 record where the result went.
    const SNvStateTransition t[] = {{-22, 3}, {-39, 2}, {0, 2}};
    // Row 2 must not fall through into row 3, or the record would hold both and hide which one was
    // the target. Index 9 lies outside the four rows, so either class of result ends the machine
    // there.
    const SNvStateTransition toEnd[] = {{0, 9}, {-39, 9}};
    const SNvState rows[] = {
        Row(ENvStateActionTransitions, Handler, 0, t, 3), Row(ENvStateAction, Handler, 1),
        Row(ENvStateActionTransitions, PassOn, 2, toEnd, 2), Row(ENvStateAction, PassOn, 3)};
    const SNvStateMachine m = Machine("Routes", rows);
    struct Case {
        NvStatus result;
        uintptr_t target;
    };
    const Case cases[] = {{-22, 3}, {-39, 2}, {-5, 2}, {-1, 2}, {0, 2}, {1, 2}, {1000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Script s;
        s.results[0] = {c.result};
        // PassOn returns what it received, so the machine's own result still equals the result of
        // row 0 after the jump.
        EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), c.result);
        EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{0, c.target}));
    }
}

// The list is searched from the front and the search ends at the first entry that fits, even if a
// later one is more exact. Specific codes therefore have to stand before -39 and 0.
TEST(NvStateMachineRun, FirstMatchingTransitionWins) {
    // With -39 listed first, -22 can no longer be singled out.
    const SNvStateTransition t[] = {{-39, 2}, {-22, 3}, {5, 3}, {0, 2}};
    const SNvState rows[] = {Row(ENvStateActionTransitions, Handler, 0, t, 4),
                             Row(ENvStateAction, Handler, 1), Row(ENvStateAction, PassOn, 2),
                             Row(ENvStateAction, PassOn, 3)};
    const SNvStateMachine m = Machine("Order", rows);
    struct Case {
        NvStatus result;
        std::vector<uintptr_t> rows;
    };
    const Case cases[] = {
        {-22, {0, 2, 3}},  // -39 catches it; row 2 falls through into row 3
        {5, {0, 3}},       // exact 5 listed before 0
        {4, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Script s;
        s.results[0] = {c.result};
        NvStateMachineRun(&m, &s, 0, 0);
        EXPECT_EQ(s.RowsRun(), c.rows);
    }
}

// Each case leaves the list without a match: -39 does not take 5 or 0, and the exact entries -22
// and 7 do not take -5 or 6. Target 10 lies outside the table, so a wrong match would end the
// machine before row 1 and show in the record. An empty list behaves the same way.
TEST(NvStateMachineRun, NoMatchingTransitionFallsThrough) {
    const SNvStateTransition onlyFailure[] = {{-39, 10}};
    const SNvStateTransition onlyExact[] = {{-22, 10}, {7, 10}};
    struct Case {
        const SNvStateTransition* t;
        uint8_t n;
        NvStatus result;
    };
    const Case cases[] = {{onlyFailure, 1, 5},
                          {onlyFailure, 1, 0},
                          {onlyExact, 2, -5},
                          {onlyExact, 2, 6},
                          {nullptr, 0, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const SNvState rows[] = {Row(ENvStateActionTransitions, Handler, 0, c.t, c.n),
                                 Row(ENvStateAction, PassOn, 1)};
        const SNvStateMachine m = Machine("FallThrough", rows);
        Script s;
        s.results[0] = {c.result};
        EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), c.result);
        EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{0, 1}));
        EXPECT_EQ(s.calls[1].previous, c.result);
    }
}

TEST(NvStateMachineRun, MachineEndsWhenTargetLeavesTable) {
    // With three rows, 3 is the first index past the end. Leaving the table in either direction is
    // a normal end, and the result is that of the row that jumped, here 12.
    for (int16_t target : {int16_t{-1}, int16_t{-5}, int16_t{3}, int16_t{200}}) {
        SCOPED_TRACE(target);
        const SNvStateTransition t[] = {{0, target}};
        const SNvState rows[] = {Row(ENvStateActionTransitions, Handler, 0, t, 1),
                                 Row(ENvStateAction, Handler, 1), Row(ENvStateAction, Handler, 2)};
        const SNvStateMachine m = Machine("Leave", rows);
        Script s;
        s.results[0] = {12};
        EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), 12);
        EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{0}));
    }
}

TEST(NvStateMachineRun, RepeatCounterCountsJumpsAndBoundsRetries) {
    // Row 1 repeats itself while its guard allows; the guard uses the repeat
    // counter as the index of the block to process and stops after four.
    const SNvStateGuard bound[] = {{Guard, -1}};
    // Handler returns 0 for row 1, so this entry sends the row back to itself each time. The guard
    // is the only way out of the loop.
    const SNvStateTransition again[] = {{0, 1}};
    const SNvState rows[] = {Row(ENvStateAction, Handler, 0),
                             Row(ENvStateActionTransitions, Handler, 1, again, 1, bound, 1),
                             Row(ENvStateAction, PassOn, 2)};
    const SNvStateMachine m = Machine("Blocks", rows);
    Script s;
    s.results[1] = {0};
    s.results[0] = {1};
    std::vector<uint32_t> blocks;
    // Allowed at 0, 1, 2 and 3, refused at 4. The refusal has target -1, so the machine moves on
    // to row 2 with the 0 of the last pass as previous result.
    s.guards[1] = [&blocks](uint32_t repeat, NvStatus) {
        if (repeat >= 4) return 0;
        blocks.push_back(repeat);
        return 1;
    };
    EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), 0);
    EXPECT_EQ(blocks, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{0, 1, 1, 1, 1, 2}));
    // The first pass of row 1 receives the 1 returned by row 0; later passes would see row 1's own
    // 0.
    EXPECT_EQ(s.calls[1].previous, 1);

    // A fall-through resets the counter; a jump to another row keeps counting.
    const SNvStateGuard watch[] = {{Guard, -1}};
    // The two rows jump to each other, and one rule serves both guards, so seen lists the counter
    // across the pair: row 0 at 0, row 1 at 1, row 0 at 2, row 1 at 3, row 0 at 4.
    const SNvStateTransition toNext[] = {{0, 1}};
    const SNvStateTransition toFirst[] = {{0, 0}};
    const SNvState chain[] = {Row(ENvStateActionTransitions, Handler, 0, toNext, 1, watch, 1),
                              Row(ENvStateActionTransitions, Handler, 1, toFirst, 1, watch, 1)};
    const SNvStateMachine c = Machine("Chain", chain);
    Script s2;
    std::vector<uint32_t> seen;
    auto rule = [&seen](uint32_t repeat, NvStatus) {
        seen.push_back(repeat);
        return repeat < 4 ? 1 : 0;
    };
    s2.guards[0] = rule;
    s2.guards[1] = rule;
    NvStateMachineRun(&c, &s2, 0, 0);
    // Row 0 refuses at repeat 4 and falls through to row 1 with a fresh counter;
    // row 1 refuses at repeat 4 and falls off the table.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
}

// A nested row treats the inner machine's final result like a handler result and looks it up in
// its own transition list. The path is row 0, inner run, row 2, inner run again, then row 4 for
// -22 or row 3 for -8.
TEST(NvStateMachineRun, NestedMachineRestartsAndItsResultPicksTheTransition) {
    const SNvStateGuard watch[] = {{Guard, -1}};
    const SNvStateTransition innerAgain[] = {{0, 0}};
    // The inner machine: row 0 repeats while its guard allows (records the repeat counter).
    const SNvState innerRows[] = {
        Row(ENvStateActionTransitions, Handler, 100, innerAgain, 1, watch, 1),
        Row(ENvStateAction, Handler, 101)};
    const SNvStateMachine inner = Machine("Inner", innerRows);

    // The inner result 5 meets the entry for 0 and goes to row 2. -22 is listed before -39, so it
    // reaches row 4, while -8 is left to -39 and row 3.
    const SNvStateTransition outerT[] = {{-22, 4}, {-39, 3}, {0, 2}};
    const SNvStateTransition backToNested[] = {{0, 1}};
    const SNvStateGuard outerWatch[] = {{Guard, -1}};
    // Ends the machine after row 3, so that row 4 is recorded only when it was the target itself.
    const SNvStateTransition toEnd[] = {{-39, 9}, {0, 9}};
    const SNvState outerRows[] = {
        Row(ENvStateAction, Handler, 0),
        NestedRow(&inner, outerT, 3),
        Row(ENvStateActionTransitions, Handler, 2, backToNested, 1, outerWatch, 1),
        Row(ENvStateActionTransitions, PassOn, 3, toEnd, 2),
        Row(ENvStateAction, PassOn, 4),
    };
    const SNvStateMachine outer = Machine("Outer", outerRows);

    struct Case {
        NvStatus innerResult;
        uintptr_t lastRow;
    };
    const Case cases[] = {{-22, 4}, {-8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.innerResult);
        Script s;
        // A conspicuous value: the inner machine must begin with previous result 0, so 77 must not
        // turn up in its first call.
        s.results[0] = {77};
        // First inner run ends positive (-> row 2 -> back to the nested row),
        // the second run ends with the case's result.
        s.results[101] = {5, c.innerResult};
        std::vector<uint32_t> innerRepeats;
        s.guards[100] = [&innerRepeats](uint32_t repeat, NvStatus) {
            innerRepeats.push_back(repeat);
            // Row 100 runs at repeat 0 and 1 and is refused at 2, which lets row 101 give the
            // inner machine's result.
            return repeat < 2 ? 1 : 0;
        };
        int outerPasses = 0;
        // Limits the trips back to the nested row to four, so the outer loop still ends if the
        // inner result keeps leading to row 2.
        s.guards[2] = [&outerPasses](uint32_t, NvStatus) { return ++outerPasses < 5 ? 1 : 0; };
        EXPECT_EQ(NvStateMachineRun(&outer, &s, 0, 9), c.innerResult);
        EXPECT_EQ(s.RowsRun(),
                  (std::vector<uintptr_t>{0, 100, 100, 101, 2, 100, 100, 101, c.lastRow}));
        // Each inner run begins at its row 0 with previous result 0 and its own counter,
        // although the outer row was reached by a jump.
        EXPECT_EQ(innerRepeats, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
        EXPECT_EQ(s.calls[1].previous, 0);
        // Entry 5 is the first call of the second inner run, after rows 0, 100, 100, 101 and 2.
        EXPECT_EQ(s.calls[5].previous, 0);
        for (const auto& call : s.calls) EXPECT_EQ(call.runArg, 9u);
    }
}

TEST(NvStateMachineRun, RowWithoutWorkBitsGivesZero) {
    SNvState rows[] = {Row(ENvStateAction, Handler, 0), Row(ENvStateAction, Handler, 1)};
    // Row 0 still carries a handler, but this kind does not select it, so the handler is not
    // called and the row counts as having returned 0.
    rows[0].kind = 0x8;
    const SNvStateMachine m = Machine("NoWork", rows);
    Script s;
    s.results[1] = {-4};
    EXPECT_EQ(NvStateMachineRun(&m, &s, 0, 0), -4);
    EXPECT_EQ(s.RowsRun(), (std::vector<uintptr_t>{1}));
    EXPECT_EQ(s.calls[0].previous, 0);
}

// One header line names the machine, then each row writes a START line and a result line, numbered
// from 1 although row indexes start at 0. Row 0 is refused but still logs both, and its carried 0
// reads as OK. A negative result prints FAILED, so -3 fails and 2 is OK.
TEST(NvStateMachineRun, EveryPerformedOrSkippedRowLogsStartAndResult) {
    NvLogSinkCapture capture;
    capture.Install(NVLOG_FORMAT_FUNCTION | NVLOG_FORMAT_LEVEL);
    const SNvStateGuard refuse[] = {{Guard, -1}};
    const SNvState rows[] = {Row(ENvStateAction, Handler, 0, nullptr, 0, refuse, 1),
                             Row(ENvStateAction, Handler, 1), Row(ENvStateAction, Handler, 2)};
    const SNvStateMachine m = Machine("LogSM", rows);
    Script s;
    s.guards[0] = [](uint32_t, NvStatus) { return 0; };
    s.results[1] = {-3};
    s.results[2] = {2};
    NvStateMachineRun(&m, &s, 0, 0);
    const std::vector<std::string> expected = {
        "Running SM LogSM",    "LogSM STEP 1 START", "LogSM step 1 OK", "LogSM STEP 2 START",
        "LogSM step 2 FAILED", "LogSM STEP 3 START", "LogSM step 3 OK"};
    // Must be an ASSERT: the loop below indexes capture.lines by the expected count.
    ASSERT_EQ(capture.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(capture.lines[i].find("DBG3 "), std::string::npos) << capture.lines[i];
        EXPECT_NE(capture.lines[i].find(": " + expected[i] + "\r\n"), std::string::npos)
            << capture.lines[i];
    }
    // The header comes from the run function and the step lines from ExecuteSingleState, visible
    // because the function name is part of the installed format.
    EXPECT_NE(capture.lines[0].find("NvStateMachineRun"), std::string::npos);
    EXPECT_NE(capture.lines[1].find("ExecuteSingleState"), std::string::npos);
}
