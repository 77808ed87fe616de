#include "NvCommProtocolFileName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NvBinaryDataFile.h"

namespace {

// 5 March 2010 13:07:30 UTC is GPS week 1573, Friday (day 5), with 15 leap seconds.
const SNvGpsTime kMarch5{1573, 5 * 86400 + 13 * 3600 + 7 * 60 + 30 + 15, 0};

class FileNameExpansion : public ::testing::Test {
protected:
    void SetUp() override { NvTimeUtcParamsSet(15u << 16); }
    void TearDown() override { NvTimeUtcParamsSet(0); }
    std::string Expand(const char* nameTemplate, uint32_t size = 64) {
        char out[64];
        std::memset(out, '#', sizeof out);
        const int32_t n = NvCommFileNameExpandAt(nameTemplate, &kMarch5, out, size);
        EXPECT_GE(n, 0);
        EXPECT_LE(static_cast<uint32_t>(n), size);
        return std::string(out, static_cast<size_t>(n));
    }
};

TEST_F(FileNameExpansion, TokensAndEscapes) {
    struct Case {
        const char* nameTemplate;
        const char* expected;
    };
    const Case cases[] = {
        {"eph*[YYYY]*[MM]*[DD].bin", "eph20100305.bin"},
        {"*[YY]-*[M]-*[D]", "10-3-5"},
        {"*[H24]h*[MIN]", "13h07"},
        {"w*[GW]d*[DW]y*[DY]", "w1573d5y64"},
        {"a*xb", "a*xb"},     // an asterisk before an ordinary character stays
        {"a***[YY]", "a10"},  // repeated asterisks count once
        {"a*[NOPE]b", "ab"},  // unknown tokens vanish
        {"x[y]z", "xxyyz"},   // brackets outside a token repeat the character before them
        {"tail*", "tail"},
        {"open*[YYYY", "open"},  // a token without its bracket is none
        {"\\NAND\\*[YYYY]\\a.nv", "\\NAND\\2010\\a.nv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        EXPECT_EQ(Expand(c.nameTemplate), c.expected);
    }
}

TEST_F(FileNameExpansion, StopsWhenTheBufferIsFull) {
    EXPECT_EQ(Expand("eph*[YYYY].bin", 6), "eph201");
    EXPECT_EQ(Expand("abc", 3), "abc");
    char out[8];
    EXPECT_EQ(NvCommFileNameExpandAt("abc", &kMarch5, out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(NvCommFileNameExpandAt(nullptr, &kMarch5, out, sizeof out), 0);
}

TEST_F(FileNameExpansion, UsesTheEngineClock) {
    double delta = 0;
    NvTimeDeltaGet(&delta);
    ASSERT_EQ(NvTimeSetCurrent(&kMarch5, 0), ENvOk);
    char out[64];
    // The clock is set in single precision: seconds off at most, never the day.
    EXPECT_GT(NvCommFileNameExpand("eph*[YYYY]*[MM]*[DD].bin", out, sizeof out), 0);
    EXPECT_STREQ(out, "eph20100305.bin");
    NvTimeDeltaSet(delta);
}

// A clock that cannot be read (a saved delta past its range) gives a dated
// name no date: the name is empty, never what the buffer held.
TEST_F(FileNameExpansion, WithoutAClockADatedNameIsEmpty) {
    double delta = 0;
    NvTimeDeltaGet(&delta);
    NvTimeDeltaSet(1e12);
    SNvGpsTime now{};
    ASSERT_LT(NvTimeNow(&now), 0) << "the clock holds no such time";
    const struct {
        const char* nameTemplate;
        const char* name;
    } cases[] = {
        {"eph*[YYYY]*[MM]*[DD].bin", ""},
        {"\\Engine\\ephemeris.nv", "\\Engine\\ephemeris.nv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(NvCommFileNameExpand(c.nameTemplate, out, sizeof out),
                  static_cast<int32_t>(std::strlen(c.name)));
        EXPECT_STREQ(out, c.name);
    }
    NvTimeDeltaSet(delta);
}

TEST(FileType, NamesAndFormats) {
    struct Case {
        const char* name;
        uint32_t format;
    };
    const Case cases[] = {
        {"BINARY", ENvAidingFileFormatRaw}, {"TEXT", ENvAidingFileFormatText},
        {"NV", ENvAidingFileFormatNv},      {"SEM", ENvAidingFileFormatSem},
        {"YUMA", ENvAidingFileFormatYuma},  {"BIN.Z", ENvAidingFileFormatRaw},
        {"TXT.Z", ENvAidingFileFormatText}, {"NV.Z", ENvAidingFileFormatNv},
    };
    uint32_t count = 0;
    ASSERT_EQ(NvLookupCount(NvCommFileTypeTable, &count), ENvOk);
    EXPECT_EQ(count, 8u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t code = 99, format = 99;
        ASSERT_EQ(NvLookupGet(NvCommFileTypeTable, c.name, nullptr, &code, nullptr), ENvOk);
        ASSERT_EQ(NvCommFileTypeFormat(code, &format), ENvOk);
        EXPECT_EQ(format, c.format);
    }
    uint32_t format = 0;
    EXPECT_EQ(NvCommFileTypeFormat(8, &format), ENvNotSupported);
}

}  // namespace
