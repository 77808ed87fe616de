// Keeping the front end alive: power modes, capture abort, restart with the
// divider hop, power-up with re-programming, the recovery after a hardware
// fault, and the calibration of the high-resolution counter.
#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kMaxHopIndex = 3;
constexpr uint32_t kStatusRegister = 73;
constexpr uint32_t kStrobeRegister = 76;
constexpr uint32_t kSettleUs = 50 * 1000;
constexpr uint32_t kDiagnosticReads = 5;

const char* StatusText(NvStatus code) {
    return code > -1024 ? NvErrorName(code) : NvAgpsHwErrorText(code);
}

bool ReprogramsAfterReset(const SNvAgpsHwContext* hw) {
    return hw->rfChip != nullptr && (hw->rfChip->flags & 1);
}

// Start sequence, frequency registers and chip programming, to the first
// failure. The frequency plan is the one the engine last tuned the board for
// (NvAgpsHwSetChannelRegs): the drift a restart carries is the request's, and
// the reset must not leave the board untuned.
NvStatus Reprogram(SNvAgpsHwContext* hw) {
    uint32_t flagWord = 0;
    NvStatus st = NvAgpsHwStart(hw);
    if (st >= 0) st = NvAgpsHwSetFrequencyRegs(hw, hw->channelDriftPpm);
    if (st >= 0) st = NvAgpsHwRfInit(hw, 1, &flagWord);
    return st;
}

}  // namespace

// The recovery's traces, written only when it is not quiet.
#define NV_RECOVER_TRACE(quiet, level, ...)                                                      \
    do {                                                                                         \
        if ((quiet) == 0) NvLogTrace((level), NVLOG_MODULE_SYS, "NvAgpsHwRecover", __VA_ARGS__); \
    } while (0)

NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    return NvAgpsHwIoctlAbort(hw);
}

NvStatus NvAgpsHwRestart(SNvAgpsHwContext* hw, float /*driftPpm*/, uint32_t hop) {
    if (hw == nullptr) return ENvInvalidArgument;
    if (hop != 0 && hw->maxHops != 0) {
        const uint32_t next = hw->hopIndex + 1;
        hw->hopIndex = next > kMaxHopIndex || next > hw->maxHops ? 0 : next;
    } else if (hop == 0) {
        hw->hopIndex = 0;
    }
    const NvStatus st = NvAgpsHwIoctlReset(hw);
    if (st >= 0 && ReprogramsAfterReset(hw)) return Reprogram(hw);
    return st;
}

// The frequency plan is the board's tuning, as a restart's (the request's
// drift is 0 in a built engine): a power-up that programmed the request's left
// the carriers the whole tuning off while the engine took it for applied, and
// the drift the next fix learnt was added to it again.
NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext* hw, float /*driftPpm*/, uint32_t* flagWord) {
    if (hw == nullptr) return ENvInvalidArgument;
    NvStatus st = ENvOk;
    if (hw->board != nullptr && hw->board->powerCheck != nullptr) {
        st = hw->board->powerCheck(hw, 1);
        if (st < 0) return st;
    }
    st = NvAgpsHwIoctlPower(hw, 1);
    if (st < 0) return st;
    if ((hw->csLine & kNvReg82LineFlag) == 0) return st;
    uint32_t noFlags = 0;
    st = NvAgpsHwSelectBoard(hw, 0);
    if (st >= 0) st = NvAgpsHwRfInit(hw, 1, flagWord != nullptr ? flagWord : &noFlags);
    if (st >= 0) st = NvAgpsHwStart(hw);
    if (st >= 0) st = NvAgpsHwSetFrequencyRegs(hw, hw->channelDriftPpm);
    return st;
}

NvStatus NvAgpsHwRecover(SNvAgpsHwContext* hw, float driftPpm, NvStatus cause, uint32_t quiet,
                         uint32_t* flagWord) {
    if (hw == nullptr) return ENvInvalidArgument;
    NV_RECOVER_TRACE(quiet, NVLOG_WARNING, "a1w9,%s,%d", StatusText(cause), cause);
    if (NvAgpsHwPowerUp(hw, driftPpm, flagWord) < 0) {
        NvAgpsHwLogStats(hw, quiet);
        NV_RECOVER_TRACE(quiet, NVLOG_DEBUG1, "a1w8");
        const NvStatus named = NvAgpsHwReadBoardName(hw);
        NV_RECOVER_TRACE(quiet, NVLOG_WARNING, "a1w2,%s", hw->boardName);
        if (quiet == 0) {
            if (named >= 0) {
                NvStatus found = ENvOk;
                const SNvBoard* board = NvAgpsHwBoardDescriptor(hw->boardName, &found);
                if (found >= 0) hw->board = board;
            }
            NvStatus read = ENvOk;
            for (uint32_t attempt = 1; attempt <= kDiagnosticReads; ++attempt) {
                uint64_t counter = 0;
                read = NvAgpsHwReadCounter(hw, &counter);
                NV_RECOVER_TRACE(quiet, NVLOG_DEBUG1, "a1w7,%d,%08X,%08X", attempt,
                                 static_cast<uint32_t>(counter >> 32),
                                 static_cast<uint32_t>(counter));
            }
            if (read < 0) NV_RECOVER_TRACE(quiet, NVLOG_DEBUG1, "a1w6");
        }
    }
    NV_RECOVER_TRACE(quiet, NVLOG_WARNING, "a1w5");
    uint32_t low = 0;
    uint32_t high = 0;
    NvAgpsHwRegRead(hw, kStatusRegister, &low, &high);
    NV_RECOVER_TRACE(quiet, NVLOG_DEBUG1, "a1w4,%08X", low);
    NvAgpsHwRegWrite(hw, kStrobeRegister, 16, 0);
    NvAgpsHwIoctlAbort(hw);
    NvSleep(kSettleUs);
    hw->hopIndex = 0;
    // From here on only the final checks decide the result.
    if (NvAgpsHwIoctlReset(hw) >= 0 && ReprogramsAfterReset(hw)) Reprogram(hw);
    if (hw->board == nullptr || hw->board->powerCheck == nullptr ||
        hw->board->powerCheck(hw, 2) >= 0) {
        NvAgpsHwIoctlPower(hw, 2);
    }
    NvSleep(kSettleUs);
    NV_RECOVER_TRACE(quiet, NVLOG_DEBUG1, "a1w3");
    NvStatus result = NvAgpsHwReadBoardName(hw);
    NV_RECOVER_TRACE(quiet, NVLOG_WARNING, "a1w2,%s", hw->boardName);
    if (result >= 0) {
        const SNvBoard* board = NvAgpsHwBoardDescriptor(hw->boardName, &result);
        if (result >= 0) {
            hw->board = board;
            uint64_t counter = 0;
            result = NvAgpsHwReadCounter(hw, &counter);
            NV_RECOVER_TRACE(quiet, NVLOG_DEBUG1, "a1w1,%08X,%08X",
                             static_cast<uint32_t>(counter >> 32), static_cast<uint32_t>(counter));
        }
    }
    NV_RECOVER_TRACE(quiet, NVLOG_WARNING, "a1w0");
    return result;
}

NvStatus NvAgpsHwClockReferenceStart(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    const NvStatus st = NvAgpsHwReadCounter(hw, &hw->counterReference);
    if (st < 0) return st;
    return NvTimePerformanceCounter(&hw->perfCounterReference);
}

NvStatus NvAgpsHwCalibrateCounterFrequency(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    uint64_t counter = 0;
    uint64_t perf = 0;
    NvStatus st = NvAgpsHwReadCounter(hw, &counter);
    if (st < 0) return st;
    st = NvTimePerformanceCounter(&perf);
    if (st < 0) return st;
    // A counter that stepped back since the reference has not progressed.
    const int64_t samples = static_cast<int64_t>(counter - hw->counterReference);
    if (samples <= 0 || perf <= hw->perfCounterReference) return ENvInvalidArgument;
    // The configured sample clock, so that 26-MHz boards calibrate right too.
    const double frequency =
        static_cast<double>(perf - hw->perfCounterReference) /
        (static_cast<double>(samples) / static_cast<double>(hw->sampleClockHz));
    SNvInt64 value{};
    st = NvOsDoubleToInt64(frequency, &value);
    if (st < 0) return st;
    return NvTimeSetCounterFrequency((uint64_t{value.high} << 32) | value.low);
}

NvStatus NvAgpsHwMeasureClockDrift(SNvAgpsHwContext* hw) {
    if (hw == nullptr) return ENvInvalidArgument;
    uint64_t counter = 0;
    uint64_t perf = 0;
    // Straight after the reference nothing has run yet: nothing to measure.
    if (NvAgpsHwReadCounter(hw, &counter) >= 0 && NvTimePerformanceCounter(&perf) >= 0 &&
        (counter == hw->counterReference || perf == hw->perfCounterReference)) {
        return ENvOk;
    }
    return NvAgpsHwCalibrateCounterFrequency(hw);
}

NvStatus NvAgpsHwSetChannelRegs(SNvAgpsHwContext* hw, float driftPpm) {
    if (hw == nullptr) return ENvInvalidArgument;
    hw->channelDriftPpm = driftPpm;
    if (hw->rfChip == nullptr) return ENvOk;  // not brought up yet: the start-up programs it
    return NvAgpsHwSetFrequencyRegs(hw, driftPpm);
}

float NvAgpsHwChannelDrift(const SNvAgpsHwContext* hw) {
    return hw != nullptr ? hw->channelDriftPpm : 0.0f;
}
