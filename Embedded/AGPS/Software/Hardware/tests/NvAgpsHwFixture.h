// A front-end context on the simulated capture board, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../../../../../NVCommon/tests/support/NvInstantClock.h"
#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvAgpsHwInternal.h"
#include "NvxDriverStandIn.h"

class NvAgpsHwFixture : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        NvxStandInReset();
        gNvAgpsHwRfFrequencyLock.store(0);
    }

    void TearDown() override {
        if (hw_ != nullptr) NvAgpsHwDestroy(&hw_);
        NvxStandInReset();
        gNvAgpsHwRfFrequencyLock.store(0);
    }

    void Create() { ASSERT_EQ(NvAgpsHwCreate(&hw_), 0); }

    // A context on a known board at the given sample clock, brought up.
    void BringUpOn(const char* board, uint32_t clockHz = 16368000) {
        NvxStandInSetBoard(*NvxStandInKnownBoard(board));
        Create();
        SNvVariant v{};
        v.type = ENvVariantU32;
        v.value.u32 = clockHz;
        ASSERT_EQ(NvPropertySetByPath(NvAgpsHwPropertyTable, "TCXO/FREQ", &v, hw_), 0);
        ASSERT_EQ(BringUp(), 0);
    }

    // The engine's four bring-up steps; the first failure.
    NvStatus BringUp(uint32_t flagWord = 0) {
        NvStatus st = NvAgpsHwSetPower(hw_, 0);
        if (st >= 0) st = NvAgpsHwSelectBoard(hw_, 1);
        if (st >= 0) st = NvAgpsHwRfInit(hw_, 1, &flagWord);
        if (st >= 0) st = NvAgpsHwStart(hw_);
        return st;
    }

    // A correlator-channel capture request; the channel records left zero.
    static SNvAgpsHwCaptureRequest ChannelRequest(uint32_t ms, uint8_t taps, uint8_t rate,
                                                  uint16_t count, uint32_t statusFlag = 0) {
        SNvAgpsHwCaptureRequest r{};
        r.mode = ENvAgpsHwCaptureChannels;
        r.lengthMs = ms;
        r.slotsPerChannel = taps;
        r.rateFactor = rate;
        r.channelCount = count;
        r.channelStatusFlag = statusFlag;
        return r;
    }

    static std::vector<uint32_t> Values(const std::vector<SNvxChipWord>& words) {
        std::vector<uint32_t> values;
        for (const auto& w : words) values.push_back(w.value);
        return values;
    }

    // Requests of one code, in order.
    static std::vector<SNvxRequestRecord> Requests(uint32_t code) {
        std::vector<SNvxRequestRecord> out;
        for (const auto& r : NvxStandInRequests())
            if (r.code == code) out.push_back(r);
        return out;
    }

    size_t Traces(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& r : log_.records)
            if (r.text.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // The trace records, one a line, for failure messages.
    std::string Records() const {
        std::string text;
        for (const auto& r : log_.records) text += r.text + "\n";
        return text;
    }

    NvInstantClock clock_;
    NvLogSinkCapture log_;
    SNvAgpsHwContext* hw_ = nullptr;
};
