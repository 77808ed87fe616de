// The hardware's recovery, the verify-aiding check and the recovery's time
// reference.

#include <gtest/gtest.h>

#include <thread>

#include "FmHardware.h"
#include "FmTime.h"
#include "NvFlowRecordMakers.h"
#include "NvFlowStatesFixture.h"

namespace {
namespace fmhardware_test {

namespace {

// Runs the recovery on a virtual clock. A second thread moves the time forward once the recovery
// is waiting, so the delay passes without a real wait.
class FmHardwareTest : public NvFlowStatesFixture {
protected:
    // A failed power-up waits the recovery delay: let virtual time pass it.
    NvStatus RecoverInVirtualTime(NvStatus previous, bool sleeps) {
        // Read before the call, since the recovery sets the request back to 0.
        const uint32_t delay = f.hwRecoveryRequest;
        std::thread advance;
        if (sleeps)
            advance = std::thread([this, delay] {
                // Moving the clock before the recovery has started its wait would lose the step:
                // the deadline would be set from the later time and the wait would not end. This
                // also keeps the advance behind the reading of the start time below.
                h.clock_.WaitForTimedWaiters(1);
                h.clock_.AdvanceMillis(delay);
            });
        const uint64_t before = h.clock_.MonotonicNanos();
        const NvStatus result = HandleHardwareRecovery(0, &c, previous, 0);
        // Without a sleep no thread was started, and joining an empty std::thread throws.
        if (advance.joinable()) advance.join();
        if (sleeps) {
            // The request is in milliseconds and the clock in nanoseconds: 250 becomes
            // 250,000,000.
            EXPECT_GE(h.clock_.MonotonicNanos() - before, delay * 1000000ull);
        }
        return result;
    }
};

}  // namespace

// A pending request is handled by powering up, and success there clears the previous failure. With
// no request, the previous status decides: -4104 and -4110 are reported, and a report that
// succeeds turns the result into 0. If the report fails, the previous status is returned, not the
// report's own -7.
TEST_F(FmHardwareTest, HardwareRecovery) {
    const struct {
        const char* name;
        uint32_t request;
        NvStatus powerUp, previous, report, expected;
        bool reported, restarted;
    } cases[] = {
        {"power-up fails, previous 0", 250, -4100, 0, 0, 0, true, true},
        {"power-up works", 250, 0, -4104, 0, 0, false, false},
        {"read time-out absorbed", 0, 0, -4104, 0, 0, true, false},
        {"overrun, report fails", 0, 0, -4110, -7, -4110, true, false},
        {"other failure passes", 0, 0, -9, 0, -9, false, false},
        {"-54 alone is not reported", 0, 0, -54, 0, -54, false, false},
    };
    for (const auto& t : cases) {
        h.fakes.Reset();
        f.hwRecoveryRequest = t.request;
        h.fakes.Script("NvAgpsHwPowerUp", {t.powerUp});
        h.fakes.Script("NvFmHardwareEventReport", {t.report});
        // The recovery waits only when there was a request and the power-up failed. For the other
        // rows the helper must not start a thread, which would have no waiter to wake.
        EXPECT_EQ(RecoverInVirtualTime(t.previous, t.request != 0 && t.powerUp != 0), t.expected)
            << t.name;
        EXPECT_EQ(h.fakes.Count("NvFmHardwareEventReport") > 0, t.reported) << t.name;
        EXPECT_EQ(h.fakes.Count("NvAgpsHwRestart"), t.restarted ? 1 : 0) << t.name;
        // The request is used up whether the power-up works or not, so one request can't cause a
        // second recovery.
        EXPECT_EQ(f.hwRecoveryRequest, 0u);
    }
    h.fakes.Reset();
    c.engineState = 0;
    f.hwRecoveryRequest = 250;
    h.fakes.Script("NvAgpsHwPowerUp", {-4100});
    RecoverInVirtualTime(0, true);
    // A failed power-up is reported as -4110, not with the -4100 it returned.
    EXPECT_EQ(h.fakes.Count("NvFmHardwareEventReport:-4110"), 1);
    EXPECT_FALSE(c.engineState.load() & kNvStateHardwareFailure) << "previous was a success";
}

// The check fires at most once per request: the pending flag is cleared in each row, with or
// without a restart. The level must be above the limit, so 20.0 against 20.0 still restarts.
TEST_F(FmHardwareTest, VerifyAidingCheckRestartsOnlyWithoutSignal) {
    const struct {
        const char* name;
        uint32_t pending;
        float level;
        int restarts;
    } cases[] = {{"not pending", 0, 0.0f, 0},
                 {"a satellite above", 1, 21.0f, 0},
                 {"none above", 1, 20.0f, 1}};
    for (const auto& t : cases) {
        h.fakes.Reset();
        h.context->flowInputs.verifyAidingPending = t.pending;
        // PRN 8 stays below the limit in each row, so PRN 3 alone decides.
        const SNvMeasurementSet set = SetOf({Meas(3, t.level), Meas(8, 12.0f)});
        EXPECT_EQ(NvFmVerifyAidingCheck(&c, &set, 20.0f), ENvOk) << t.name;
        EXPECT_EQ(h.fakes.Count("NvFmHardwareRestart"), t.restarts) << t.name;
        EXPECT_EQ(h.context->flowInputs.verifyAidingPending, 0u) << t.name;
    }
}

TEST_F(FmHardwareTest, RecoveryTimeReferenceTakesTheCaptureTag) {
    // The counter is wider than 32 bits, so a copy that dropped its upper half would be seen as 2.
    h.context->flowInputs.captureTag = {0x100000002ull, 2190, 4321, 678000000};
    ASSERT_EQ(NvFmRecoveryTimeReference(&c), ENvOk);
    // The call itself returns ENvOk; the flow is told to stop through the abort word.
    EXPECT_EQ(c.abortWord.load(), ENvAbortFlow);
    EXPECT_EQ(NvFmTimeRefCounter(c.timeReference), 0x100000002ull);
    EXPECT_EQ(c.timeReference.time.seconds, 4321u);
    EXPECT_EQ(c.timeReference.time.nanoseconds, 678000000u);
    EXPECT_DOUBLE_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), 1.0);
}

}  // namespace fmhardware_test
}  // namespace
