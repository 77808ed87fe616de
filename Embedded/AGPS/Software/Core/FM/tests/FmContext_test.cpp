// The engine context's small questions: a set position, the wait for
// complete aiding.

#include <gtest/gtest.h>

#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "NvFlowContext.h"
#include "NvFlowStatesFixture.h"

namespace {
namespace fmcontext_test {

namespace {

using FmContextFlowTest = NvFlowStatesFixture;

}  // namespace

TEST(FmContextTest, SmallChecks) {
    EXPECT_EQ(NvFmLimitCheck(0, 1500, 1500), ENvOk);
    EXPECT_EQ(NvFmLimitCheck(0, 1500, 1501), ENvGeneralFailure);

    NvFlowContext context = NvFlowContextMake();
    const struct {
        double x, y, z;
        int set;
    } positions[] = {
        {0, 0, 0, 0}, {0.001, -0.001, 0.0009, 0}, {0, 0, -0.0011, 1}, {4.3e6, 0.5e6, 4.6e6, 1}};
    for (const auto& p : positions) {
        context->initialPositionEcef[0] = p.x;
        context->initialPositionEcef[1] = p.y;
        context->initialPositionEcef[2] = p.z;
        EXPECT_EQ(NvFmPositionIsSet(context.get()), p.set) << p.x << "," << p.y << "," << p.z;
    }

    // Codes move by 1.023 chips a microsecond and stay inside the code period.
    EXPECT_NEAR(NvFmBiasWrap(100.0f, 1000.0), 101.023f, 1e-3);
    EXPECT_NEAR(NvFmBiasWrap(1022.5f, 977.5), 0.5f, 1e-3);
    EXPECT_NEAR(NvFmBiasWrap(0.5f, -977.5), 1022.5f, 1e-3);
}

TEST_F(FmContextFlowTest, WaitAidingCompleteNeverFails) {
    // Complete at once: no wait.
    EXPECT_EQ(NvFmWaitAidingComplete(&c, 1000000, 2), ENvOk);
    EXPECT_FALSE(h.Traced("aI2"));
    // Incomplete and nothing to wake the thread: the wait ends, still 0.
    h.fakes.Script("NvAdmIsComplete:2", {ENvDataNotValid, ENvDataNotValid});
    EXPECT_EQ(NvFmWaitAidingComplete(&c, 1000000, 2), ENvOk);
    EXPECT_TRUE(h.Traced("aI2,00000002"));
    EXPECT_TRUE(h.Traced("aI1"));
    EXPECT_FALSE(h.Traced("aI0"));
}

}  // namespace fmcontext_test
}  // namespace
