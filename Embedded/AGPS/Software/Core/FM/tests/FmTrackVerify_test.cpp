// The tracking check of detections: aliases replaced, batches and limits.

#include <gtest/gtest.h>

#include "FmSharedStates.h"
#include "FmTrackVerify.h"
#include "NvFlowRecordMakers.h"
#include "NvFlowStatesFixture.h"

namespace {
namespace fmtrackverify_test {

namespace {

using FmTrackVerifyTest = NvFlowStatesFixture;

}  // namespace

TEST_F(FmTrackVerifyTest, TrackVerifyReplacesAliasedDetections) {
    // Detection (Doppler, level) against what tracking finds 1 kHz above and
    // below it.
    const struct {
        const char* name;
        float doppler, level;
        float above, below;  // levels found at +1000 / -1000 Hz (0: none)
        float expectedDoppler;
    } cases[] = {
        {"stronger above", -2500.0f, 20.0f, 24.0f, 0.0f, -1500.0f},
        {"stronger below", 3000.0f, 20.0f, 0.0f, 23.5f, 2000.0f},
        {"the stronger of both", 1200.0f, 20.0f, 24.0f, 30.0f, 200.0f},
        {"not 3 dB short of it", 1200.0f, 20.0f, 16.9f, 0.0f, 1200.0f},
        {"a negative Doppler near zero", -500.0f, 20.0f, 25.0f, 0.0f, 500.0f},
        {"nothing found", 700.0f, 20.0f, 0.0f, 0.0f, 700.0f},
    };
    for (const auto& t : cases) {
        h.fakes.Reset();
        c.engineState = 0;
        SNvMeasurementSet set = SetOf({Meas(7, t.level, 1, 0, t.doppler)});
        h.fakes.trackLevelAt = [&t](uint8_t prn, float doppler) {
            if (prn != 7) return 0.0f;
            if (doppler == t.doppler + 1000.0f) return t.above;
            if (doppler == t.doppler - 1000.0f) return t.below;
            return 0.0f;
        };
        static uint8_t pad[4096 + kNvTrackVerifyPadExtra];
        ASSERT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad, nullptr, 1024, 1024), ENvOk)
            << t.name;
        EXPECT_EQ(set.entries[0].doppler, t.expectedDoppler) << t.name;
        EXPECT_EQ((c.engineState.load() & kNvStateTrackReplaced) != 0,
                  t.expectedDoppler != t.doppler)
            << t.name;
    }
}

TEST_F(FmTrackVerifyTest, TrackVerifyBatchesAndLimits) {
    SNvMeasurementSet set{};
    for (uint8_t prn = 1; prn <= 12; ++prn)
        set.entries[set.count++] = Meas(prn, 20.0f, 1, 0, 100.0f * prn);
    h.fakes.trackLevelAt = [](uint8_t, float) { return 0.0f; };
    static uint8_t pad[4096 + kNvTrackVerifyPadExtra];
    ASSERT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad, nullptr, 1024, 128), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 2) << "ten detections, five a batch";

    EXPECT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad - 1, nullptr, 1024, 128),
              ENvNoMemory);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 2) << "a short pad tracks nothing";

    h.fakes.Script("NvTrackBatch", {ENvAborted});
    EXPECT_EQ(NvFmTrackVerify(&c, nullptr, &set, pad, sizeof pad, nullptr, 1024, 128), ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 3) << "a cancel ends the check";
}

}  // namespace fmtrackverify_test
}  // namespace
