// Handler kinds of the engine's property tree: committed settings wait for
// the commit, small float changes are none, log switches act once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvAgpsProperties.h"
#include "NvBuildRecord.h"
#include "NvEngineFixture.h"
#include "NvFmNavInfo.h"

namespace {

class NvAgpsPropertiesTest : public NvEngineFixture {
protected:
    void SetUp() override {
        NvEngineFixture::SetUp();
        ASSERT_EQ(NvGpsCreate(&engine_), 0);
    }
    NvStatus Set(const char* path, const char* text) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = text;
        return NvAgpsPropertySet(Context(), path, &v);
    }
    SNvVariant Get(const char* path) {
        SNvVariant v{};
        EXPECT_EQ(NvAgpsPropertyGet(Context(), path, &v), 0) << path;
        return v;
    }
};

TEST_F(NvAgpsPropertiesTest, ElevationLimitIsKeptInRadiansAndReadInWholeDegrees) {
    for (const char* value : {"10", "10.7"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Set("CONFIG/ELEVATION-LIMIT", value), 0);
        ASSERT_EQ(NvFmConfigApply(Context()), 0);
        EXPECT_DOUBLE_EQ(Get("CONFIG/ELEVATION-LIMIT").value.d, 10.0);
    }
}

// The flows read four settings from their own record; a commit brings them
// there. (They were never copied: AGPS-FORCE-INI-POS had no effect, the
// aided cold start's verifications never ran.)
TEST_F(NvAgpsPropertiesTest, ACommitHandsTheFlowsTheirSettings) {
    ASSERT_EQ(Set("CONFIG/COLD-START/AGPS-FORCE-INI-POS", "TRUE"), 0);
    ASSERT_EQ(Set("CONFIG/COLD-START/AIDED-COLD-START-RETRIES", "TRUE"), 0);
    ASSERT_EQ(Set("CONFIG/DEBUG/NETWORK-AVAILABLE", "TRUE"), 0);
    ASSERT_EQ(Set("CONFIG/HOT-START/VERIFY-AIDING/SNR", "12.5"), 0);
    ASSERT_EQ(NvFmConfigApply(Context()), 0);
    const SNvFlowSettings& f = Context()->flowInputs.settings;
    EXPECT_EQ(f.forceInitialPosition, 1u);
    EXPECT_EQ(f.aidedColdStartRetries, 1u);
    EXPECT_EQ(f.networkAvailable, 1u);
    EXPECT_FLOAT_EQ(f.verifyAidingSnr, 12.5f);
    ASSERT_EQ(Set("CONFIG/COLD-START/AGPS-FORCE-INI-POS", "FALSE"), 0);
    ASSERT_EQ(Set("CONFIG/COLD-START/AIDED-COLD-START-RETRIES", "FALSE"), 0);
    ASSERT_EQ(NvFmConfigApply(Context()), 0);
    EXPECT_EQ(f.forceInitialPosition, 0u);
    EXPECT_EQ(f.aidedColdStartRetries, 0u);
}

TEST_F(NvAgpsPropertiesTest, TinyFloatChangesAreNoChange) {
    ASSERT_EQ(NvFmConfigApply(Context()), 0);
    ASSERT_EQ(Set("CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/AGEING-ERR", "2.000001"), 0);
    EXPECT_EQ(Context()->configChanged.load(), 0u) << "0.000001 is below the change threshold";
    ASSERT_EQ(Set("CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/AGEING-ERR", "2.5"), 0);
    EXPECT_EQ(Context()->configChanged.load(), 1u);
}

// drift.XML is the CALIBRATION subtree as read after a drift regression: it
// must hold the crystal's drift, the one the board is tuned for plus what the
// solutions learnt is left over, or the next start takes a wrong drift for a
// calibrated one. The request's drift stays 0 as in a built engine.
TEST_F(NvAgpsPropertiesTest, ARegressionsLearntDriftIsTheDriftSaved) {
    const struct {
        const char* tuned;  // INITIAL-DRIFT the board was tuned for
        float estimate;     // ppm left over on the tuned board
        float saved;
    } cases[] = {{"0.001", 0.4983f, 0.4993f}, {"0.001", -0.5f, -0.499f}, {"0.3", 0.2f, 0.5f},
                 {"0.7", -0.2f, 0.5f},        {"0.5", -0.5f, 0.0f},      {"0.5", 0.0004f, 0.5f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "tuned " << k.tuned << ", left over " << k.estimate);
        ASSERT_EQ(Set("CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", k.tuned), 0);
        ASSERT_EQ(NvFmConfigApply(Context()), 0);
        ASSERT_FLOAT_EQ(NvAgpsHwChannelDrift(Context()->hw), std::stof(k.tuned));
        Context()->snapRequest.snapDrift = 0.0f;
        Context()->driftRegression.estimate = k.estimate;
        ASSERT_EQ(NvFmDriftRegressionApply(Context()), ENvOk);
        EXPECT_NEAR(Get("CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT").value.f, k.saved, 1e-6f);
    }
    ASSERT_EQ(Set("CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT", "0.25"), 0);
    EXPECT_FLOAT_EQ(Get("CONFIG/HARDWARE/TCXO/CALIBRATION/INITIAL-DRIFT").value.f, 0.25f)
        << "a set replaces the learnt drift";
}

TEST_F(NvAgpsPropertiesTest, PlatformTypeAndSourceRefuseUnknownWords) {
    EXPECT_EQ(Set("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", "BICYCLE"), -2);
    EXPECT_EQ(Set("CONFIG/INITIAL-POSITION/SOURCE", "SOMEWHERE"), -9);
    ASSERT_EQ(Set("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", "PEDESTRIAN"), 0);
    EXPECT_STREQ(Get("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE").value.text, "VEHICLE")
        << "until the commit";
    ASSERT_EQ(NvFmConfigApply(Context()), 0);
    EXPECT_STREQ(Get("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE").value.text, "PEDESTRIAN");
}

TEST_F(NvAgpsPropertiesTest, LogSwitchesActOnceAndUnknownReportersAreTraced) {
    NvLogSinkCapture capture;
    capture.Install();
    NvLogSetModuleMask(0x41);  // UTIL carries the traces
    ASSERT_EQ(Set("CONFIG/LOG/FILTER/SP", "TRUE"), 0);
    ASSERT_EQ(Set("CONFIG/LOG/FILTER/SP", "TRUE"), 0);
    int traced = 0;
    for (const auto& r : capture.records) traced += r.text.rfind("anQ,", 0) == 0;
    EXPECT_EQ(traced, 1);
    uint32_t mask = 0;
    NvLogGetModuleMask(&mask);
    EXPECT_EQ(mask, 0x241u);
    capture.records.clear();
    ASSERT_EQ(Set("CONFIG/LOG/REPORTER/TCP", "TRUE"), 0);
    ASSERT_FALSE(capture.records.empty());
    EXPECT_EQ(capture.records.back().text, "anR,TCP");
    ASSERT_EQ(Set("CONFIG/LOG/LEVEL", "NVLOG_WARNING"), 0);
    EXPECT_EQ(Get("CONFIG/LOG/LEVEL").value.u32, 3u);
}

TEST_F(NvAgpsPropertiesTest, SystemInfoListsTheBuildRecordsAndTheBoard) {
    const std::string info = Get("SYSTEM/INFO").value.text;
    EXPECT_EQ(info.rfind("Core;1.8.3;3685;25/01/2010;12:08:58;RELEASE\n", 0), 0u) << info;
    EXPECT_NE(info.find("\nChip;\n"), std::string::npos)
        << "the board is read at start-up: " << info;
    EXPECT_NE(info.find("\nDriver;0.0;1;14/12/2026;00:00:00;SIMULATED\n"), std::string::npos)
        << "the capture driver's own texts: " << info;
    EXPECT_STREQ(Get("SYSTEM/ID").value.text, "System ID not available");
}

// REPORTER/FILE switches the FILE sink, never FILE-TRACE, whose name begins
// the same; with every reporter off nothing is printed any more.
TEST_F(NvAgpsPropertiesTest, ReporterFileIsNotFileTraceAndAllOffStopsPrinting) {
    NvLogInit();
    NvLogSetLevel(0);  // the sinks switch, nothing is written
    SNvLogSettings* s = NvLogGetSettings();
    auto sink = [&](const char* name) -> SNvLogSink* {
        for (auto& slot : s->sinks) {
            SNvLogSink* k = slot.load();
            if (k != nullptr && std::strcmp(k->name, name) == 0) return k;
        }
        return nullptr;
    };
    auto enabled = [](SNvLogSink* k) { return (k->flags.load() & NVLOG_SINK_ENABLED) != 0; };
    SNvLogSink* file = sink("FILE");
    SNvLogSink* trace = sink("FILE-TRACE");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(trace, nullptr);
    for (auto& slot : s->sinks)
        if (SNvLogSink* k = slot.load()) k->flags.fetch_and(~NVLOG_SINK_ENABLED);

    ASSERT_EQ(Set("CONFIG/LOG/REPORTER/FILE", "TRUE"), 0);
    EXPECT_TRUE(enabled(file));
    EXPECT_FALSE(enabled(trace));
    EXPECT_EQ(s->anySinkEnabled.load(), 1u);
    ASSERT_EQ(Set("CONFIG/LOG/REPORTER/FILE-TRACE", "TRUE"), 0);
    EXPECT_TRUE(enabled(trace));
    ASSERT_EQ(Set("CONFIG/LOG/REPORTER/FILE", "FALSE"), 0);
    EXPECT_FALSE(enabled(file));
    EXPECT_EQ(s->anySinkEnabled.load(), 1u) << "FILE-TRACE still prints";
    for (const char* name : {"RETAIL", "FILE", "SERIAL", "DEBUG-TRACE", "FILE-TRACE"})
        ASSERT_EQ(Set((std::string("CONFIG/LOG/REPORTER/") + name).c_str(), "FALSE"), 0) << name;
    EXPECT_EQ(s->anySinkEnabled.load(), 0u);
    for (auto& slot : s->sinks) {
        if (SNvLogSink* k = slot.load()) {
            EXPECT_FALSE(enabled(k)) << k->name;
        }
    }
    NvLogShutdown();
}

// A build nobody stamped shows LOCAL where its number, date and time would be.
TEST(NvBuildInfoLineTest, PlaceholdersReadLocal) {
    char line[128];
    EXPECT_EQ(NvBuildInfoLine(line, sizeof line, "Core", kNvCoreBuild), 44u);
    EXPECT_STREQ(line, "Core;1.8.3;3685;25/01/2010;12:08:58;RELEASE\n");
    const SNvBuildRecord local = {"1.8.3",
                                  "Tavo",
                                  kNvBuildNumberPlaceholder,
                                  kNvBuildDatePlaceholder,
                                  kNvBuildTimePlaceholder,
                                  "DEBUG"};
    NvBuildInfoLine(line, sizeof line, "DSP", local);
    EXPECT_STREQ(line, "DSP;1.8.3;LOCAL;LOCAL;LOCAL;DEBUG\n");
    const SNvBuildRecord dateOnly = {"2.0",      "",       "17", kNvBuildDatePlaceholder,
                                     "01:02:03", "RELEASE"};
    NvBuildInfoLine(line, sizeof line, "HW", dateOnly);
    EXPECT_STREQ(line, "HW;2.0;17;LOCAL;01:02:03;RELEASE\n");
    // A line longer than the room left is cut, and says how much it wrote.
    char small[10];
    EXPECT_EQ(NvBuildInfoLine(small, sizeof small, "Core", kNvCoreBuild), 9u);
    EXPECT_STREQ(small, "Core;1.8.");
}

}  // namespace
