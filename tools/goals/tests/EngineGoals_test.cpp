#include "EngineGoals.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using enginegoals::Start;

// The first-fix goal by start and by the drift the engine does not know:
// the aided starts within their window, the hot starts at 0 ppm and within
// theirs, both by falling back beyond, the autonomous start everywhere; the
// hot start after one that learnt the drift as at 0 ppm.
TEST(EngineGoals, TheFirstFixGoalFollowsTheStartAndTheUnknownDrift) {
    const struct {
        Start start;
        double driftPpm;
        double limitS;
    } cases[] = {
        {Start::Aided, 0.0, 12.0},
        {Start::Aided, -0.9, 12.0},
        {Start::Aided, 0.95, 12.0},
        {Start::Aided, 1.2, 50.0},
        {Start::Aided, -4.0, 50.0},
        {Start::AutoAided, 0.5, 12.0},
        {Start::AutoAided, -2.0, 50.0},
        {Start::Autonomous, 0.0, 45.0},
        {Start::Autonomous, 4.0, 45.0},
        {Start::Autonomous, -1.2, 45.0},
        {Start::Hot, 0.0, 3.0},
        {Start::Hot, 0.5, 5.0},
        {Start::Hot, -0.9, 5.0},
        {Start::Hot, 0.95, 50.0},
        {Start::Hot, 4.0, 50.0},
        {Start::AutoHot, 0.0, 3.0},
        {Start::AutoHot, -1.2, 50.0},
        // The learnt drift is known; a crystal that moved since is not.
        {Start::NextHot, 0.0, 3.0},
        {Start::NextHot, -0.7, 5.0},
        {Start::NextHot, 1.5, 50.0},
        // Aiding handed 10 s into the run: its window's limit counts from
        // the hand-over, the fallback's from the signal's start.
        {Start::MidAided, 0.0, 22.0},
        {Start::MidAided, -0.95, 22.0},
        {Start::MidAided, 1.2, 50.0},
        {Start::MidAided, -4.0, 50.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(enginegoals::StartName(c.start)) + " at " +
                     std::to_string(c.driftPpm) + " ppm");
        EXPECT_EQ(enginegoals::FirstFixLimitS(enginegoals::Table(), c.start, c.driftPpm), c.limitS);
    }
}

TEST(EngineGoals, StartsAreNamedOnceAndReadBack) {
    std::set<std::string> names;
    for (Start s : {Start::Aided, Start::Autonomous, Start::Hot, Start::AutoAided, Start::AutoHot,
                    Start::NextHot, Start::MidAided}) {
        const std::string name = enginegoals::StartName(s);
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_EQ(enginegoals::StartFromName(name), s) << name;
    }
    for (const char* wrong : {"", "Aided", "hot*", "auto"})
        EXPECT_EQ(enginegoals::StartFromName(wrong), std::nullopt) << wrong;
}

}  // namespace
