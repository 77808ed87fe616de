// The programs' fonts: Hangul behind the platform's own family, which still
// draws everything it has (a backslash stays a backslash).
#include "Fonts.h"

#include <QApplication>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

using namespace nvui;

TEST(Fonts, HangulComesAfterThePlatformsOwnFamily) {
    const QFont font = QApplication::font();  // the test main made it as the programs do
    ASSERT_EQ(font.families().size(), 2) << font.families().join(",").toStdString();
    EXPECT_EQ(font.families().back(), kHangulFontFamily);
    EXPECT_NE(QFontInfo(font).family(), kHangulFontFamily)
        << "the Latin texts are the platform family's";
    EXPECT_EQ(font.families().front(), QFontInfo(font).family());
    UseProgramFonts();
    EXPECT_EQ(QApplication::font().families(), font.families()) << "once is enough";
}

TEST(Fonts, MissingGlyphsNamesEachBoxOnce) {
    const QFont font = QApplication::font();
    EXPECT_EQ(MissingGlyphs(font, QString::fromUtf8("\\NAND 한글 사이의 값")), "")
        << "fonts-nanum is installed (scripts/setup.sh)";
    const char32_t none[] = {0x10FFFD, 0x10FFFD};  // private use: no font draws it
    EXPECT_EQ(MissingGlyphs(font, "a" + QString::fromUcs4(none, 2)), QString::fromUcs4(none, 1));
}

}  // namespace
