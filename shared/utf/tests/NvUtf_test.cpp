#include "NvUtf.h"

#include <gtest/gtest.h>

namespace {

// Texts that convert both ways unchanged.
struct Pair {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

const Pair kPairs[] = {
    {"empty", "", u""},
    {"ASCII with a NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
    {"three bytes, lowest, below and above the surrogates, highest",
     "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", u"\u0800\uD7FF\uE000\uFFFF"},
    {"four bytes: a surrogate pair each", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     u"\U00010000\U0001F600\U0010FFFF"},
    {"mixed", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", u"a\u00E9\u65E5\U0001F600"},
};

TEST(NvUtf, WellFormedTextsConvertBothWays) {
    for (const Pair& p : kPairs) {
        EXPECT_EQ(NvUtf8ToUtf16(p.utf8), p.utf16) << p.name;
        EXPECT_EQ(NvUtf8ToUtf16Exact(p.utf8), p.utf16) << p.name;
        EXPECT_EQ(NvUtf16ToUtf8(p.utf16), p.utf8) << p.name;
        EXPECT_EQ(NvUtf16ToUtf8Exact(p.utf16), p.utf8) << p.name;
    }
}

// Bytes that begin no well-formed sequence stand for themselves as Latin-1.
TEST(NvUtf, BytesOutsideASequenceReadAsLatin1) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"Latin-1 name", "\xE9t\xE9", u"\u00E9t\u00E9"},
        {"stray continuation byte", "a\x80z", u"a\u0080z"},
        {"overlong two bytes", "\xC0\xAF", u"\u00C0\u00AF"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", u"\u00F0\u0080\u0080\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
        {"cut at the end", "a\xE6\x97", u"a\u00E6\u0097"},
        {"cut by an ASCII byte, which is kept",
         "\xE6"
         "a\xA5",
         u"\u00E6a\u00A5"},
        {"lead byte F5 and above", "\xF5\xFF", u"\u00F5\u00FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NvUtf8ToUtf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(NvUtf8ToUtf16Exact(c.utf8), std::nullopt) << c.name;
    }
}

TEST(NvUtf, LoneSurrogatesAreReplacedOrRefused) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"high alone at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"low alone", u"\xDE00z", "\xEF\xBF\xBDz"},
        {"high before a letter", u"\xD83Dz", "\xEF\xBF\xBDz"},
        {"pair in the wrong order", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs, then a low: one lone, one pair", u"\xD83D\xD83D\xDE00",
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NvUtf16ToUtf8(c.utf16), c.utf8) << c.name;
        EXPECT_EQ(NvUtf16ToUtf8Exact(c.utf16), std::nullopt) << c.name;
    }
}

}  // namespace
