/*
 * Checks the text helpers: number, time and unit parsing, an in-place tokenizer, and null-tolerant
 * copy, compare and search functions. The parsers report through a status and write the value
 * through a pointer, and many cases pin down what is written when the status is an error. Most
 * tests run a table of inputs against expected status and value. Two of them also capture the log
 * to check the message that goes with a refusal.
 */
#include "NvString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NvLogCapture.h"

TEST(NvStringToU32, Cases) {
    struct Case {
        const char* text;
        NvStatus status;
        uint32_t value;
    };
    // A unit multiplies the number: 4KB is 4 * 1024 = 4096 and 2H is 2 * 3600 = 7200 seconds. If
    // the unit is unknown the status is -18, but the number read so far is still stored, as 5Q
    // giving 5 shows.
    const Case cases[] = {
        {"0x1F", 0, 31},
        {" 42 ", 0, 42},
        {"\t+7", 0, 7},
        {"-1", -18, 0},
        {"10M", 0, 600},  // minutes, not mega
        {"4KB", 0, 4096},
        {"10KB", 0, 10240},
        {"10 KB", 0, 10240},
        {"10 KB ", -18, 10},  // the trailing blank is part of the looked-up unit
        {"1.5", -18, 1},
        {"10MSEC", 0, 20},
        {"2H", 0, 7200},
        {"1GB", 0, 1073741824},
        {"5Q", -18, 5},
        {"10kb", -18, 10},     // units are case-sensitive
        {"4294967296", 0, 0},  // wraps modulo 2^32
        {"0", 0, 0},
        {"0XfF", 0, 255},
        {"12ab", -18, 12},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value no case expects, so a result of 0 proves that the function wrote it, also
        // on failure.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(NvStringToU32(c.text, &value), c.status);
        EXPECT_EQ(value, c.value);
    }
    uint32_t value;
    EXPECT_EQ(NvStringToU32(nullptr, &value), -1);
    EXPECT_EQ(NvStringToU32("1", nullptr), -1);
}

TEST(NvStringToU32, MissingUnitIsLogged) {
    NvLogCapture capture;
    uint32_t value;
    EXPECT_EQ(NvStringToU32("3 XB", &value), -18);
    ASSERT_EQ(capture.Lines().size(), 1u);
    // The blank between number and unit is not part of the name looked up.
    EXPECT_EQ(capture.Lines()[0], "Can not find \"XB\"");
}

TEST(NvStringToNarrow, StoresLowBitsAndRefusesOverflow) {
    uint16_t v16 = 0;
    // 70000 - 65536 = 4464: the range error comes with the low 16 bits already stored, so a caller
    // must check the status before using the value.
    EXPECT_EQ(NvStringToU16("70000", &v16), -1);
    EXPECT_EQ(v16, 4464);
    EXPECT_EQ(NvStringToU16("65535", &v16), 0);
    EXPECT_EQ(v16, 65535);
    // A malformed text keeps its own code, -18, apart from the -1 for a number that does not fit.
    EXPECT_EQ(NvStringToU16("7x", &v16), -18);
    uint8_t v8 = 0;
    EXPECT_EQ(NvStringToU8("256", &v8), -1);
    EXPECT_EQ(v8, 0);
    EXPECT_EQ(NvStringToU8("0xff", &v8), 0);
    EXPECT_EQ(v8, 255);
    EXPECT_EQ(NvStringToU8(nullptr, &v8), -1);
}

TEST(NvStringToI32, Cases) {
    struct Case {
        const char* text;
        NvStatus status;
        int32_t value;
    };
    // Blanks and tabs around the number are accepted, but other leftovers give -18 with the digits
    // read so far stored. INT32_MIN needs care, as its magnitude is one more than INT32_MAX.
    const Case cases[] = {
        {"-0x10", -18, 0},  // after a sign the base stays 10 and 'x' is left over
        {"12 ab", -18, 12},
        {"-42", 0, -42},
        {" +5\t", 0, 5},
        {"0x7FFFFFFF", 0, 0x7FFFFFFF},
        {"-2147483648", 0, INT32_MIN},
        {"1.5", -18, 1},
        {"3KB", -18, 3},  // no units
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = 99;
        EXPECT_EQ(NvStringToI32(c.text, &value), c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST(NvStringToU64, Cases) {
    struct Case {
        const char* text;
        NvStatus status;
        uint64_t value;
    };
    // More lenient than the 32-bit parsers: 5.9 succeeds with 5, where 1.5 gives -18 there. Only a
    // blank or a point excuses what follows, since 12z below is refused.
    const Case cases[] = {
        {"18446744073709551615", 0, UINT64_MAX},
        {"0x123456789", 0, 0x123456789ull},
        {"  77  trailing", 0, 77},  // anything after the trailing blanks is ignored
        {"5.9", 0, 5},
        {"+9", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SNvInt64 value{};
        EXPECT_EQ(NvStringToU64(c.text, &value), c.status);
        // The result comes as two halves. For 0x123456789 high is 1 and low is 0x23456789; the
        // cast must come before the shift so that the high half is not shifted out.
        EXPECT_EQ((static_cast<uint64_t>(value.high) << 32) | value.low, c.value);
    }
    SNvInt64 value{};
    EXPECT_EQ(NvStringToU64("-1", &value), -18);
    EXPECT_EQ(NvStringToU64("12z", &value), -18);
    EXPECT_EQ(NvStringToU64("1", nullptr), -1);
}

TEST(NvStringToReal, FloatAndDouble) {
    EXPECT_EQ(NvStringToFloat(" 1.5"), 0.0f);  // the float parser skips no blanks
    EXPECT_EQ(NvStringToDouble(" 1.5"), 1.5);
    EXPECT_EQ(NvStringToFloat("2.5e+2"), 250.0f);
    EXPECT_EQ(NvStringToDouble("2.5e+2"), 250.0);
    EXPECT_EQ(NvStringToDouble("2.5E-1"), 0.25);
    // A leftover character discards the whole number, not just the tail.
    EXPECT_EQ(NvStringToFloat("1.5x"), 0.0f);
    EXPECT_EQ(NvStringToDouble("-12.25"), -12.25);
    EXPECT_EQ(NvStringToDouble("+3"), 3.0);
    EXPECT_EQ(NvStringToDouble("1e5"), 100000.0);  // an unsigned exponent is read as digits
    EXPECT_EQ(NvStringToDouble(""), 0.0);
    // Single-precision accumulation: the float result is the float steps, not
    // the double result narrowed.
    EXPECT_EQ(NvStringToFloat("16777217"), 16777216.0f);
    EXPECT_EQ(NvStringToDouble("16777217"), 16777217.0);

    // Both start at 1 so that the 0 stored for a bad text below is visible as a write.
    float f = 1;
    double d = 1;
    EXPECT_EQ(NvStringParseFloat("0.5", &f), 0);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(NvStringParseDouble("x", &d), 0);  // a bad text parses as 0 with success
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(NvStringParseFloat(nullptr, &f), -1);
    EXPECT_EQ(NvStringParseDouble("1", nullptr), -1);
}

TEST(NvCharToDigit, Bases) {
    struct Case {
        char c;
        uint32_t base;
        NvStatus status;
        uint32_t value;
    };
    // A digit must be smaller than the base: 8 is refused in base 8 and g in base 16, while
    // letters are taken in either case.
    const Case cases[] = {
        {'7', 8, 0, 7},   {'8', 8, -18, 0}, {'9', 10, 0, 9},   {'a', 10, -18, 0},
        {'a', 16, 0, 10}, {'F', 16, 0, 15}, {'g', 16, -18, 0}, {' ', 10, -18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.c) + " base " + std::to_string(c.base));
        uint32_t value = 0;
        EXPECT_EQ(NvCharToDigit(c.c, c.base, &value), c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST(NvTimeFromText, Durations) {
    struct Case {
        const char* text;
        NvStatus status;
        SNvGpsTime time;
    };
    // Parts add up, so 1H30M is 3600 + 1800 = 5400 seconds. A number without a unit counts as
    // milliseconds: 1500 is 1 second and 500000000 nanoseconds. An unknown unit returns -9 but
    // still stores the number as milliseconds, so 3XYZ leaves 3000000 nanoseconds.
    const Case cases[] = {
        {"1H30M", 0, {0, 5400, 0}},
        {"1500", 0, {0, 1, 500000000}},
        {"250", 0, {0, 0, 250000000}},
        {"2D", 0, {0, 172800, 0}},
        {"2W", 0, {2, 0, 0}},
        {"1H 30M", 0, {0, 3600, 0}},  // a blank does not continue the sum
        {"3XYZ", -9, {0, 0, 3000000}},
        {"5USEC", 0, {0, 0, 5000}},
        {"7NSEC", 0, {0, 0, 7}},
        {"20MSEC", 0, {0, 0, 20000000}},
        {"1.5S", 0, {0, 1, 500000000}},
        {"", 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Nonzero in each field, so a field the parser leaves alone would show up.
        SNvGpsTime t{9, 9, 9};
        EXPECT_EQ(NvTimeFromText(c.text, &t), c.status);
        EXPECT_EQ(t.week, c.time.week);
        EXPECT_EQ(t.seconds, c.time.seconds);
        EXPECT_EQ(t.nanoseconds, c.time.nanoseconds);
    }
}

TEST(NvTimeFromText, OverlongUnitIsRefusedAndLogged) {
    NvLogCapture capture;
    SNvGpsTime t;
    EXPECT_EQ(NvTimeFromText("1ABCDEFGHIJKLMNOPQRS", &t), -9);   // 19 letters: looked up
    EXPECT_EQ(NvTimeFromText("1ABCDEFGHIJKLMNOPQRST", &t), -1);  // 20 letters: refused
    bool logged = false;
    for (const std::string& line : capture.Lines()) {
        logged |= line.find("longer than 19") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(NvTimeFromText(nullptr, &t), -1);
    EXPECT_EQ(NvTimeFromText("1", nullptr), -1);
}

// Tokens are ended inside the caller's buffer, so the text must be writable and not a literal. A
// run of separators counts as one, and leading ones are skipped.
TEST(NvStringTokenizer, SeparatorsAndEnd) {
    char text[] = "  a  b ";
    SNvTokenizer tokenizer;
    ASSERT_EQ(NvStringTokenizerInit(&tokenizer, text, " "), 0);
    char* token = nullptr;
    ASSERT_EQ(NvStringTokenNext(&tokenizer, &token), 0);
    EXPECT_STREQ(token, "a");
    ASSERT_EQ(NvStringTokenNext(&tokenizer, &token), 0);
    EXPECT_STREQ(token, "b");
    // After b there is still a trailing blank to consume, which gives -9 once; the next call finds
    // the end and gives -8. In x,y nothing follows the last token, so -8 comes at once.
    EXPECT_EQ(NvStringTokenNext(&tokenizer, &token), -9);
    EXPECT_EQ(NvStringTokenNext(&tokenizer, &token), -8);
    EXPECT_STREQ(text, "  a  b ");  // every terminator was put back

    char empty[] = "";
    ASSERT_EQ(NvStringTokenizerInit(&tokenizer, empty, " "), 0);
    EXPECT_EQ(NvStringTokenNext(&tokenizer, &token), -8);

    char last[] = "x,y";
    ASSERT_EQ(NvStringTokenizerInit(&tokenizer, last, ",;"), 0);
    ASSERT_EQ(NvStringTokenNext(&tokenizer, &token), 0);
    EXPECT_STREQ(token, "x");
    ASSERT_EQ(NvStringTokenNext(&tokenizer, &token), 0);
    EXPECT_STREQ(token, "y");
    EXPECT_EQ(NvStringTokenNext(&tokenizer, &token), -8);

    EXPECT_EQ(NvStringTokenizerInit(nullptr, last, ","), -1);
    EXPECT_EQ(NvStringTokenizerInit(&tokenizer, nullptr, ","), -1);
    EXPECT_EQ(NvStringTokenNext(&tokenizer, nullptr), -1);
}

TEST(NvStringTokenizer, SeparatorSetIsCutTo15) {
    char text[] = "a0123456789ABCDEFb";
    SNvTokenizer tokenizer;
    ASSERT_EQ(NvStringTokenizerInit(&tokenizer, text, "0123456789ABCDEF"), 0);
    // The 16th place is kept for the terminator, which leaves room for 15 separators.
    EXPECT_EQ(tokenizer.separators[15], '\0');
    char* token;
    ASSERT_EQ(NvStringTokenNext(&tokenizer, &token), 0);
    EXPECT_STREQ(token, "a");
    ASSERT_EQ(NvStringTokenNext(&tokenizer, &token), 0);
    EXPECT_STREQ(token, "Fb");  // 'F' was the 16th separator and was dropped
}

// Size 0 copies the whole text with its terminator. Otherwise the size is an upper limit, and the
// terminator is written only if it falls within it: abc needs 4. The z fill reveals bytes that
// were not touched.
TEST(NvStringCopy, TerminatorDependsOnSize) {
    char target[8];
    memset(target, 'z', sizeof target);
    EXPECT_EQ(NvStringCopy(target, "abc", 0), 0);
    EXPECT_STREQ(target, "abc");
    memset(target, 'z', sizeof target);
    EXPECT_EQ(NvStringCopy(target, "abc", 4), 0);
    EXPECT_STREQ(target, "abc");
    memset(target, 'z', sizeof target);
    EXPECT_EQ(NvStringCopy(target, "abc", 2), 0);
    // Read by length, because the buffer holds no terminator at this point.
    EXPECT_EQ(std::string(target, 4), "abzz");  // exactly two characters, no terminator
    EXPECT_EQ(NvStringCopy(nullptr, "a", 0), -1);
    EXPECT_EQ(NvStringCopy(target, nullptr, 0), -1);
}

TEST(NvStringEqual, OrderAndLength) {
    struct Case {
        const char* a;
        const char* b;
        uint32_t n;
        NvStatus status;
    };
    // -51 means the first text sorts before the second, -50 after it. A length of 0 compares to
    // the end; 3 ignores the differing fourth character. Byte 0xE9 is 233 and sorts after a (97),
    // whereas as a signed char it would be negative and sort before it.
    const Case cases[] = {
        {"abc", "abc", 0, 0},    {"abc", "abd", 0, -51},  {"abd", "abc", 0, -50},
        {"abc", "abcd", 0, -51}, {"abcd", "abc", 0, -50}, {"abcd", "abcx", 3, 0},
        {"ab", "abc", 5, -51},   {"\xe9", "a", 0, -50},  // unsigned byte order
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(NvStringEqual(c.a, c.b, c.n), c.status);
    }
    EXPECT_EQ(NvStringEqual(nullptr, "a", 0), -1);
}

TEST(NvStringSearch, FindsAndNulls) {
    const char* text = "$PNVDC,GO*00";
    EXPECT_EQ(NvStringFindChar(text, ','), text + 6);
    EXPECT_EQ(NvStringFindChar(text, '#'), nullptr);
    EXPECT_EQ(NvStringFindChar(nullptr, ','), nullptr);
    // The earliest position in the text wins, not the order of the set: the comma at 6 comes
    // before the star at 9.
    EXPECT_EQ(NvStringFindAny(text, "*,"), text + 6);
    EXPECT_EQ(NvStringFindAny(text, nullptr), nullptr);
    EXPECT_EQ(NvStringFind(text, "GO"), text + 7);
    EXPECT_EQ(NvStringFind(text, "XX"), nullptr);
    EXPECT_EQ(NvStringLength(nullptr), 0u);
    EXPECT_EQ(NvStringLength(text), 12u);
    char buffer[16] = "ab";
    EXPECT_EQ(NvStringConcat(buffer, "cd"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    // A null source returns null and leaves the buffer as it was, so the result should not replace
    // the caller's only pointer to it.
    EXPECT_EQ(NvStringConcat(buffer, nullptr), nullptr);
    EXPECT_STREQ(buffer, "abcd");
}
