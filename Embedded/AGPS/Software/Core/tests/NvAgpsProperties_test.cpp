// Handler kinds of the engine's property tree: committed settings wait for
// the commit, small float changes are none, log switches act once.
#include <gtest/gtest.h>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvAgpsProperties.h"
#include "NvEngineFixture.h"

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

TEST_F(NvAgpsPropertiesTest, TinyFloatChangesAreNoChange) {
    ASSERT_EQ(NvFmConfigApply(Context()), 0);
    ASSERT_EQ(Set("CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/AGEING-ERR", "2.000001"), 0);
    EXPECT_EQ(Context()->configChanged.load(), 0u) << "0.000001 is below the change threshold";
    ASSERT_EQ(Set("CONFIG/HARDWARE/TCXO/CALIBRATION-PARAMS/AGEING-ERR", "2.5"), 0);
    EXPECT_EQ(Context()->configChanged.load(), 1u);
}

TEST_F(NvAgpsPropertiesTest, PlatformTypeAndSourceRefuseUnknownWords) {
    EXPECT_EQ(Set("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", "BICYCLE"), -2);
    EXPECT_EQ(Set("CONFIG/INITIAL-POSITION/SOURCE", "SOMEWHERE"), -9);
    ASSERT_EQ(Set("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE", "PEDESTRIAN"), 0);
    EXPECT_STREQ(Get("CONFIG/NAV/STATIC-NAV-PLATFORM-TYPE").value.text, "VEHICLE") << "until the commit";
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
    EXPECT_NE(info.find("\nChip;\n"), std::string::npos) << "the board is read at start-up: " << info;
    EXPECT_NE(info.find("\nDriver;0.0;1;14/12/2026;00:00:00;SIMULATED\n"), std::string::npos)
        << "the capture driver's own texts: " << info;
    EXPECT_STREQ(Get("SYSTEM/ID").value.text, "System ID not available");
}

}  // namespace
