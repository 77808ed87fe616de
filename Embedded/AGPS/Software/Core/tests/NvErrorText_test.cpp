// Status codes of every block turned into text.
#include <gtest/gtest.h>

#include <cstring>

#include "NvErrorText.h"
#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"

namespace {

TEST(NvErrorTextTest, CodesOfEveryBlock) {
    struct Case {
        int32_t code;
        const char* text;  // null: no text
    } cases[] = {
        {0, "OK"},
        {-15, "Timeout"},
        {-1023, "<Error text not defined>"},
        {-1024, nullptr},
        {1029, nullptr},
        {-1029, "EAgpsDspInitFailure"},
        {-1143, "EAgpsErrWriteFailedAgpsIni"},
        {-1141, nullptr},
        {-2049, "SP ?"},
        {-2048, "Unknown SP error code"},
        {-3100, nullptr},
        {4100, "<Unknown error code>"},
        {5200, nullptr},
        {6147, "Time synched succesfuly"},
        {-6147, "Time synchronized"},
        {6149, nullptr},
        {-6149, "EAgpsTlmUpdatedBad"},
        {8192, "<Error code not in getErrorText()>"},
        {-7168, "<Error code not in getErrorText()>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = NvErrorText(c.code);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << text;
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST(NvErrorTextTest, ACodeOutsideEveryBlockLeavesThreeTraceRecords) {
    NvLogSinkCapture capture;
    capture.Install();
    for (int32_t code : {8192, -7168}) {
        SCOPED_TRACE(code);
        capture.records.clear();
        NvErrorText(code);
        ASSERT_EQ(capture.records.size(), 3u);
        EXPECT_EQ(capture.records[0].text.rfind("anK,", 0), 0u) << capture.records[0].text;
        EXPECT_EQ(capture.records[1].text, "ao4,FFFFE800,1800");
        EXPECT_EQ(capture.records[2].text.rfind("anJ,", 0), 0u) << capture.records[2].text;
    }
    capture.records.clear();
    NvErrorText(-6147);
    EXPECT_TRUE(capture.records.empty()) << "known blocks trace nothing";
}

TEST(NvErrorTextTest, CoreNamesAreUnique) {
    for (int32_t a = -2047; a <= -1024; ++a) {
        const char* text = NvAgpsErrorName(a);
        if (text == nullptr) continue;
        for (int32_t b = a + 1; b <= -1024; ++b) {
            const char* other = NvAgpsErrorName(b);
            if (other != nullptr) {
                EXPECT_STRNE(text, other) << a << " and " << b;
            }
        }
    }
}

}  // namespace
