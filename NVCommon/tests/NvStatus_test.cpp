/*
 * Checks that NvErrorName maps status codes to fixed texts and gives one shared fallback for codes
 * that have none.
 */
#include "NvStatus.h"

#include <gtest/gtest.h>

#include <string>

TEST(NvErrorName, CommonListTexts) {
    struct Case {
        NvStatus code;
        const char* text;
    };
    // Texts are compared character for character, and different codes may share one, as -3 and -6
    // do.
    const Case cases[] = {
        {0, "OK"},
        {-1, "Invalid argument"},
        {-3, "General error"},
        {-6, "General error"},
        {-4, "Init Failure"},
        {-7, "Init Failure"},
        {-18, "Invalid charcter encountered"},
        {-47, "Device failes to open"},
        {-53, "caller dose not own the resource"},
        {-58, "EnvInSufficientWorkPadSize"},
        {-60, "ENvLastItem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(NvErrorName(c.code), c.text);
    }
}

// Covers gaps between codes that have texts, numbers beyond both ends, and the extremes of the
// integer range, where a lookup that negates or offsets the code could overflow.
TEST(NvErrorName, CodesWithoutTextAndOutsideTheList) {
    for (NvStatus code :
         {1, -22, -23, -28, -29, -34, -36, -39, -59, -61, -1029, 1029, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(NvErrorName(code), "<Error text not defined>");
    }
}

TEST(NvErrorName, EveryNamedCodeHasItsTextOrNone) {
    // Rows of the table are positional: a shifted row would move every text.
    EXPECT_STREQ(NvErrorName(ENvSingularMatrix), "ENvSingularMatrix");
    EXPECT_STREQ(NvErrorName(ENvBusy), "Busy");
    EXPECT_STREQ(NvErrorName(ENvNoMoreFiles), "ENvNoMoreFiles");
    EXPECT_EQ(std::string(NvErrorName(ENvAddressInUse)).rfind("A process on the computer", 0), 0u);
}
