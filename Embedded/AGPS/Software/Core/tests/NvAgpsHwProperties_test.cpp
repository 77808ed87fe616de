// The front end's settings through the engine's property tree: the HARDWARE
// subtree (owned by the front-end context) and CONFIG/HARDWARE/RF.
#include <gtest/gtest.h>

#include <string>

#include "NvEngineFixture.h"

namespace {

// Text settings go in through the engine's host API and are checked both by reading them back and
// by asking the front end itself. SetText hands over the string and returns the raw status, so a
// refusal can be tested; GetText turns a text or 32-bit answer into a string, so one table of
// strings serves both kinds. The helpers need the handle in engine_, so each test creates the
// engine first.
class NvAgpsHwPropertiesTest : public NvEngineFixture {
protected:
    NvStatus SetText(const char* path, const char* text) {
        SNvVariant v{};
        v.type = ENvVariantText;
        v.value.text = text;
        return NvGpsPropertySet(engine_, path, &v);
    }
    // Types other than text and U32 give an empty string, so a leaf that changes its type fails
    // the comparison with its expected text.
    std::string GetText(const char* path, NvStatus expected = 0) {
        SNvVariant v{};
        EXPECT_EQ(NvGpsPropertyGet(engine_, path, &v), expected) << path;
        if (v.type == ENvVariantText && v.value.text != nullptr) return v.value.text;
        if (v.type == ENvVariantU32) return std::to_string(v.value.u32);
        return "";
    }
};

TEST_F(NvAgpsHwPropertiesTest, TcxoSettingsReachTheFrontEnd) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    struct Case {
        const char* path;
        const char* before;
        const char* set;
    };
    const Case cases[] = {
        {"HARDWARE/TCXO/FREQ", "16368000", "26000000"},
        {"HARDWARE/TCXO/INDEX_HOPS", "0", "2"},
        {"HARDWARE/TCXO/MAX_HOPS", "0", "3"},
        {"HARDWARE/TCXO/DIV0/N", "16", "17"},
        {"HARDWARE/TCXO/DIV1/A", "1", "5"},
        {"HARDWARE/TCXO/DIV1/R", "224", "100"},
        {"HARDWARE/TCXO/DIV3/R", "224", "200"},
        {"HARDWARE/TCXO/DIV2/F", "1", "0"},
    };
    // The rows run on one engine and nothing is reset, so after the loop only DIV3/R has become
    // 200 and DIV2/R must still read 224.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(GetText(k.path), k.before);
        EXPECT_EQ(SetText(k.path, k.set), 0);
        EXPECT_EQ(GetText(k.path), k.set);
    }
    EXPECT_EQ(GetText("HARDWARE/TCXO/DIV2/R"), "224") << "only set 3's R changed";
    uint32_t hz = 0;
    // Asked of the front end directly, past the property tree; the first row set this frequency.
    ASSERT_EQ(NvAgpsHwGetClockFrequency(Context()->hw, &hz), 0);
    EXPECT_EQ(hz, 26000000u);
    EXPECT_EQ(SetText("HARDWARE/TCXO/RF-FREQ-LOCK", "TRUE"), 0);
    SNvVariant v{};
    EXPECT_LT(NvGpsPropertyGet(engine_, "HARDWARE/TCXO/RF-FREQ-LOCK", &v), 0) << "write-only";
    EXPECT_EQ(SetText("HARDWARE/TCXO/RF-FREQ-LOCK", "FALSE"), 0);
}

TEST_F(NvAgpsHwPropertiesTest, TheRfChipAndItsLinesAreConfigured) {
    ASSERT_EQ(NvGpsCreate(&engine_), 0);
    EXPECT_EQ(GetText("CONFIG/HARDWARE/RF/TYPE"), "Unknown") << "no chip before start-up";
    EXPECT_EQ(SetText("CONFIG/HARDWARE/RF/TYPE", "NVA1400"), 0);
    EXPECT_EQ(GetText("CONFIG/HARDWARE/RF/TYPE"), "NVA1400");
    EXPECT_LT(SetText("CONFIG/HARDWARE/RF/TYPE", "OTHER"), 0);
    EXPECT_EQ(GetText("CONFIG/HARDWARE/RF/TYPE"), "NVA1400") << "a refused name changes nothing";
    struct Case {
        const char* path;
        const char* name;
        NvStatus status;
    };
    // NA is accepted as a line name, while XY1 is refused with a status of its own.
    const Case cases[] = {
        {"CONFIG/HARDWARE/RF/CS", "GPA1", 0},
        {"CONFIG/HARDWARE/RF/CLK", "NVO2", 0},
        {"CONFIG/HARDWARE/RF/DATA", "NA", 0},
        {"CONFIG/HARDWARE/RF/RESET", "XY1", -35},
    };
    for (const Case& k : cases) EXPECT_EQ(SetText(k.path, k.name), k.status) << k.path;
}

}  // namespace
