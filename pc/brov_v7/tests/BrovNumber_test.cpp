#include <gtest/gtest.h>

#include "BrovNumber.h"

namespace {

TEST(ReadNumber, DecimalAndHexadecimalTexts) {
    struct Case {
        const char* text;
        uint32_t value;
        const char* after;  // the text once upper-cased in place
    };
    const Case cases[] = {
        {"0x1ff", 0x1FF, "0X1FF"},
        {"255", 255, "255"},
        {"0x", 0, "0X"},
        {"0X", 0, "0X"},
        {"-5", 0xFFFFFFFBu, "-5"},
        {" +12", 12, " +12"},
        {"\t 7abc", 7, "\t 7ABC"},
        {"", 0, ""},
        {"abc", 0, "ABC"},
        // digits past the eighth place fall off the 32 bits
        {"0x123456789", 0x23456789, "0X123456789"},
        {"0xFFFFFFFFF", 0xFFFFFFFFu, "0XFFFFFFFFF"},
        // decimal held to the signed 32-bit range
        {"99999999999", 0x7FFFFFFF, "99999999999"},
        {"2147483647", 0x7FFFFFFF, "2147483647"},
        {"2147483648", 0x7FFFFFFF, "2147483648"},
        {"-2147483648", 0x80000000u, "-2147483648"},
        {"-99999999999", 0x80000000u, "-99999999999"},
        // a character that is no digit keeps its place and adds nothing
        {"0x1G", 0x10, "0X1G"},
        {"0x1 2", 0x102, "0X1 2"},
        // an 'X' on the way back ends the reading
        {"0x0x5", 5, "0X0X5"},
        {"0xX", 0, "0XX"},
        // "0x" only counts at the very start
        {" 0x10", 0, " 0X10"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ReadNumber(text, value), 1) << c.text;
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(text, c.after) << c.text;
    }
}

TEST(ReadCheckState, FourStates) {
    struct Case {
        int state;
        uint32_t before, after;
    };
    const Case cases[] = {
        {kBrovChecked, 0, 1},
        {kBrovChecked, 7, 1},
        {kBrovUnchecked, 1, 0},
        {kBrovIndeterminate, 1, 1},
        {kBrovIndeterminate, 0, 0},
        {kBrovIndeterminate, 9, 9},
        {3, 1, 0},
        {-1, 1, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = c.before;
        ReadCheckState(c.state, value);
        EXPECT_EQ(value, c.after) << "state " << c.state << " from " << c.before;
    }
}

}  // namespace
