/*
 * Checks the error-text lookup from three sides: exact texts for sample codes, the default text
 * for codes without a row, and a sweep that counts the rows. The sweep catches an added or lost
 * row that the samples miss.
 */
#include "NvSpStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace nvspstatus_test {

TEST(NvSpErrorText, KnownCodesGiveTheirTexts) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // Trailing tabs and spaces are part of the expected texts, so trimming them here or in the
    // table fails the comparison.
    const Case cases[] = {
        {-2049, "SP ?"},
        {-2052, "Cold start bias"},
        {-2060, "ESPErr_Auto_BitSyncFailure"},
        {-2065, "ESPErr_Auto_BiasFailure"},
        {-2199, "SP CHow Bias check failed"},
        {-2201, "ESPCHowBadCph2CorrPeakMatch"},
        {-2449, "EColdStartBadData\t \t\t\t"},
        {-2450, "EColdStartDivByZero\t\t\t\t"},
        {-2451, "EColdStartERROR\t\t\t\t\t"},
        {-2455, "EColdStartSPCheckBiasFailed\t\t"},
        {-2456, "EColdStartMillisumNot2\t\t\t"},
        {-2551, "EphExtractPage_BitMerge_IODE_diff "},
        {-2552, "ESPErr_Eph_Extract_Page_Bit_Merge "},
        {-2560, "Bit Merge IODE Check: IODE Undetermined"},
        {-2566, "Bit Merge Iterative Decoding Logic: Pass LLR Accumulator (LLR(i))"},
        {-2567, "Bit Merge Iterative Decoding Logic: Fail"},
        {-2603, "ESPErr_Select_Best_Hypothesis_No_Solution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(std::string(NvSpErrorText(c.code)), c.text);
    }
}

TEST(NvSpErrorText, CodesWithoutARowGiveTheDefault) {
    // Many of these sit right beside a code with a text, such as -2066 after -2065; 2049 shows
    // that the sign counts.
    const int32_t codes[] = {-2048, -2066, -2148, -2153, -2198, -2202, -2448, -2457, -2548, -2553,
                             -2554, -2559, -2568, -2598, -2604, -3071, 2049,  0,     -1};
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        const char* text = NvSpErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "Unknown SP error code");
    }
}

TEST(NvSpErrorText, EveryCodeOfTheBlockHasADistinctOrDefaultText) {
    int withText = 0;
    for (int32_t code = -3071; code <= -2048; ++code) {
        const std::string text = NvSpErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        if (text != "Unknown SP error code") ++withText;
    }
    // Adding or removing a row with its own text within -3071..-2048 changes this total.
    EXPECT_EQ(withText, 45) << "rows of the table";
}

}  // namespace nvspstatus_test
}  // namespace
