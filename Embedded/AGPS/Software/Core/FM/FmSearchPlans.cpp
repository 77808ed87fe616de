// The search plans.
#include "FmSearchPlans.h"

#include "NvLog.h"

namespace {

// The plan tables: snapshot length, processing length, window, level step, aided.
#define P(l, p, w, s, a) \
    { l, p, w, s, {0, 0, 0}, a }

// Holds the fixed tables a satellite search steps through and hands one out, with its row count,
// on request. Each row sets up one capture. SatellitesSearchInitialize in FmSharedStates.cpp picks
// a table and takes the row at its running counter modulo a literal 13, 11, 8 or 6, so adding or
// dropping rows here means changing that literal too. The tables are constant, so callers can
// share them without a lock.
const SNvSearchPlanRow kPlanA[] = {
    P(256, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 11, 0),
    P(128, 128, 3000, 0, 1), P(256, 256, 3000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 11, 0),
    P(128, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 11, 0),
    P(128, 128, 0, 7, 0)};

const SNvSearchPlanRow kPlanB[] = {
    P(256, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 3000, 0, 1), P(256, 256, 3000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 0, 7, 0)};

const SNvSearchPlanRow kPlanC[] = {
    P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1),
    P(64, 16, 0, 9, 0),      P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1),
    P(512, 512, 1000, 0, 1), P(64, 64, 0, 9, 0),      P(512, 512, 1000, 0, 1),
    P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),      P(512, 512, 1000, 0, 1),
    P(128, 128, 0, 7, 0)};

const SNvSearchPlanRow kPlanD[] = {
    P(256, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 3000, 0, 1), P(256, 256, 3000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 64, 0, 9, 0),
    P(128, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 0, 7, 0)};

// This table and the two after it have no aided rows. They serve searches without a last position
// or a known drift, and their zero window is replaced by the configured one.
const SNvSearchPlanRow kPlanE[] = {P(64, 16, 0, 9, 0),  P(64, 64, 0, 9, 0),   P(64, 16, 0, 19, 0),
                                   P(64, 64, 0, 9, 0),  P(128, 128, 0, 7, 0), P(64, 16, 0, 9, 0),
                                   P(64, 64, 0, 19, 0), P(128, 128, 0, 7, 0), P(64, 16, 0, 9, 0),
                                   P(64, 64, 0, 9, 0),  P(128, 128, 0, 19, 0)};

const SNvSearchPlanRow kPlanF[] = {P(64, 16, 0, 9, 0),  P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0),
                                   P(64, 16, 0, 11, 0), P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0),
                                   P(64, 16, 0, 9, 0),  P(64, 64, 0, 11, 0)};

const SNvSearchPlanRow kPlanG[] = {P(64, 16, 0, 9, 0), P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0),
                                   P(64, 16, 0, 9, 0), P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0)};

#undef P

struct SPlan {
    const SNvSearchPlanRow* rows;
    uint32_t count;
};

// Indexed by ENvSearchPlan, so the entries must follow the order of the enum; a missing last entry
// would give a null table with count 0.
const SPlan kPlans[ENvPlanCount] = {{kPlanA, std::size(kPlanA)}, {kPlanB, std::size(kPlanB)},
                                    {kPlanC, std::size(kPlanC)}, {kPlanD, std::size(kPlanD)},
                                    {kPlanE, std::size(kPlanE)}, {kPlanF, std::size(kPlanF)},
                                    {kPlanG, std::size(kPlanG)}};

}  // namespace

// The returned rows are static and stay valid for the whole run. A plan outside the enum gives
// null and leaves the count unwritten.
const SNvSearchPlanRow* NvFmSearchPlan(ENvSearchPlan plan, uint32_t* rows) {
    if (plan < 0 || plan >= ENvPlanCount) return nullptr;
    if (rows != nullptr) *rows = kPlans[plan].count;
    return kPlans[plan].rows;
}
