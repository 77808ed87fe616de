/*
 * Draws on a RecordingCanvas and asks it afterwards which colour a pixel got, which texts were
 * drawn and which operations were kept in order. It also checks the byte order of colour words,
 * and how DisplayAvailable reads the environment. That last test changes variables of the whole
 * process, so it saves them first and puts them back.
 */
#include "RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Display.h"

namespace {

using namespace nvui;

TEST(RecordingCanvas, ColorAtFollowsTheExcludedEdgesAndTheLastDrawing) {
    RecordingCanvas c;
    // Right and bottom are excluded: the fill covers x 2 to 5 and y 3 to 4, so (5,4) is red while
    // (6,4) and (5,5) have no colour.
    c.FillRect({2, 3, 6, 5}, Rgb(255, 0, 0));
    c.SetPixel(3, 3, kWhite);
    c.Line(0, 0, 4, 0, kBlack);    // (0,0)..(3,0)
    c.Line(9, 9, 6, 6, kBlack);    // diagonal: (9,9) (8,8) (7,7)
    c.Line(0, 10, 7, 13, kBlack);  // sloped: no exact pixels
    // Ellipses and texts give no pixel a colour: (3,3) stays white and (1,1) stays empty, though
    // both shapes reach over them.
    c.Ellipse({0, 0, 10, 10}, kBlack, kWhite);
    c.DrawText({0, 0, 50, 14}, "N", kBlack);
    struct Case {
        std::int32_t x, y;
        std::optional<COLORREF> color;
    } cases[] = {
        {2, 3, Rgb(255, 0, 0)},
        {5, 4, Rgb(255, 0, 0)},
        {6, 4, {}},
        {5, 5, {}},
        {3, 3, kWhite},
        {3, 0, kBlack},
        {4, 0, {}},
        {9, 9, kBlack},
        {7, 7, kBlack},
        {6, 6, {}},
        {0, 10, {}},
        {1, 1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
        EXPECT_EQ(c.ColorAt(k.x, k.y), k.color);
    }
    EXPECT_EQ(c.Texts(), std::vector<std::string>{"N"});
    EXPECT_EQ(c.ops()[5], CanvasOp::Ellipse({0, 0, 10, 10}, kBlack, kWhite));
    EXPECT_EQ(testing::PrintToString(c.ops()[0]), "Fill {2, 3, 6, 5} #ff0000");
}

TEST(RecordingCanvas, ColorWordHoldsRedInTheLowByte) {
    EXPECT_EQ(Rgb(255, 50, 50), 0x3232FFu);
    EXPECT_EQ(RedOf(0xFF0000), 0);
    EXPECT_EQ(BlueOf(0xFF0000), 255);  // the views' "blue" constant
    EXPECT_EQ(GreenOf(0x828282), 0x82);
}

TEST(Display, AnyOfTheThreeVariablesCountsUnlessEmpty) {
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        // Copied before unsetenv, which may invalidate the pointer from getenv. The separate flag
        // tells a variable set to "" from one not set.
        if (v) saved[i] = v;
        unsetenv(names[i]);
    }
    EXPECT_FALSE(DisplayAvailable());
    for (const char* name : names) {
        setenv(name, "", 1);
        EXPECT_FALSE(DisplayAvailable()) << name << " empty";
        setenv(name, ":0", 1);
        EXPECT_TRUE(DisplayAvailable()) << name;
        unsetenv(name);
    }
    for (int i = 0; i < 3; ++i)
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
}

}  // namespace
