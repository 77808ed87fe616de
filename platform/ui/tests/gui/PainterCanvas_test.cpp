/*
 * Checks PainterCanvas pixel by pixel on a 40x40 image. Draw runs one drawing function twice,
 * through a QPainter on the image and on a RecordingCanvas, so the record gives the expected
 * colours for fills, single pixels and level, upright or 45 degree lines. Other slopes, ellipses
 * and text are measured on the image instead, by extent, colour and position. The last test looks
 * at the painter's own settings once the canvas is gone.
 */
#include "PainterCanvas.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "RecordingCanvas.h"

namespace {

using namespace nvui;

constexpr int kSize = 40;
constexpr COLORREF kGround = Rgb(200, 200, 200);
constexpr COLORREF kRed = Rgb(255, 0, 0);
// COLORREF keeps red in the lowest byte and blue in the third, so this equals Rgb(0, 0, 255).
constexpr COLORREF kBlue = 0xFF0000;

// QImage packs a pixel as 0xAARRGGBB, with red and blue the other way round from a COLORREF, so
// the value is rebuilt channel by channel; alpha is dropped.
COLORREF At(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return Rgb(qRed(p), qGreen(p), qBlue(p));
}

// The same drawing on a PainterCanvas over an image and on a RecordingCanvas.
struct Drawn {
    QImage image;
    RecordingCanvas record;
};

// The function is called twice, so it must draw the same both times and keep no state between the
// calls.
Drawn Draw(const std::function<void(Canvas&)>& draw) {
    Drawn d{QImage(kSize, kSize, QImage::Format_RGB32), {}};
    // A new QImage holds undefined pixels until it is filled.
    d.image.fill(QColor(RedOf(kGround), GreenOf(kGround), BlueOf(kGround)));
    {
        // The inner scope ends the canvas first and then the painter, so no painter is active on
        // the image when it is returned.
        QPainter painter(&d.image);
        PainterCanvas canvas(painter);
        draw(canvas);
    }
    draw(d.record);
    return d;
}

// Every pixel is what the record says, or the ground where it says nothing.
void ExpectPixelsAsRecorded(const Drawn& d) {
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const COLORREF want = d.record.ColorAt(x, y).value_or(kGround);
            // wrong goes up only for a mismatch, as && stops before it otherwise: all mismatches
            // are counted but just the first five are printed.
            if (At(d.image, x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                              << At(d.image, x, y) << ", not " << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(PainterCanvas, ExactPrimitivesMatchTheRecordPixelByPixel) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> draw;
    } cases[] = {
        {"fill leaves out the right column and bottom row",
         [](Canvas& c) {
             // Covers x 3 to 9 and y 4 to 11, so 7 by 8 pixels.
             c.FillRect({3, 4, 10, 12}, kRed);
         }},
        {"2x2 marker",
         [](Canvas& c) {
             c.FillRect({20, 20, 22, 22}, kBlue);
         }},
        {"empty and inverted fills draw nothing",
         [](Canvas& c) {
             c.FillRect({5, 5, 5, 9}, kRed);
             // Left 9 lies beyond right 4; the corners must not be swapped into a 5 by 5 square.
             c.FillRect({9, 9, 4, 4}, kRed);
         }},
        {"fill clipped at the image's edges",
         [](Canvas& c) {
             c.FillRect({-5, 30, 50, 60}, kBlue);
         }},
        {"pixels",
         [](Canvas& c) {
             c.SetPixel(0, 0, kRed);
             c.SetPixel(39, 39, kBlack);
             c.SetPixel(17, 3, kWhite);
         }},
        {"horizontal lines both ways",
         [](Canvas& c) {
             c.Line(2, 5, 30, 5, kBlack);
             // A line leaves out its end point, so direction matters: 2 to 30 inks x 2 to 29,
             // while 30 to 2 inks x 30 to 3.
             c.Line(30, 8, 2, 8, kRed);
         }},
        {"vertical lines both ways",
         [](Canvas& c) {
             c.Line(5, 2, 5, 30, kBlack);
             c.Line(8, 30, 8, 2, kBlue);
         }},
        {"diagonals in the four directions",
         [](Canvas& c) {
             // At exactly 45 degrees each step moves one pixel both ways, so there is no rounding
             // to differ in: this one inks (1,1) to (10,10).
             c.Line(1, 1, 11, 11, kBlack);
             c.Line(38, 1, 28, 11, kRed);
             c.Line(11, 38, 1, 28, kBlue);
             c.Line(38, 38, 28, 28, kWhite);
         }},
        {"a zero-length line draws nothing", [](Canvas& c) { c.Line(20, 20, 20, 20, kBlack); }},
        {"later drawing wins",
         [](Canvas& c) {
             c.FillRect({0, 0, 20, 20}, kRed);
             c.FillRect({5, 5, 15, 15}, kBlue);
             c.Line(0, 10, 20, 10, kWhite);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPixelsAsRecorded(Draw(c.draw));
    }
}

TEST(PainterCanvas, SlopedLineStepsOnePixelPerColumnWithoutItsEnd) {
    struct Case {
        int x0, y0, x1, y1;
    } cases[] = {{1, 1, 30, 9}, {30, 9, 1, 1}, {2, 35, 9, 3}, {35, 4, 5, 20}};
    for (const Case& l : cases) {
        SCOPED_TRACE(testing::Message() << l.x0 << "," << l.y0 << " to " << l.x1 << "," << l.y1);
        const Drawn d = Draw([&](Canvas& c) { c.Line(l.x0, l.y0, l.x1, l.y1, kBlack); });
        // Progress t is taken along the longer axis, where each step moves by one pixel. First
        // case at x 15: t is 14/29 and the ideal y about 4.86, so y 4 and 5 pass and 6 does not.
        const bool steep = std::abs(l.y1 - l.y0) > std::abs(l.x1 - l.x0);
        const int steps = std::max(std::abs(l.x1 - l.x0), std::abs(l.y1 - l.y0));
        int inked = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                if (At(d.image, x, y) != kBlack) continue;
                ++inked;
                // Within a pixel of the ideal line, between the end points.
                const double t =
                    steep ? double(y - l.y0) / (l.y1 - l.y0) : double(x - l.x0) / (l.x1 - l.x0);
                const double off =
                    steep ? x - (l.x0 + t * (l.x1 - l.x0)) : y - (l.y0 + t * (l.y1 - l.y0));
                EXPECT_TRUE(t >= 0 && t < 1) << "pixel " << x << "," << y << " outside the line";
                EXPECT_LT(std::abs(off), 1.0) << "pixel " << x << "," << y;
            }
        EXPECT_EQ(inked, steps) << "one pixel per step";
        EXPECT_EQ(At(d.image, l.x0, l.y0), kBlack) << "start drawn";
        EXPECT_NE(At(d.image, l.x1, l.y1), kBlack) << "end left out";
    }
}

TEST(PainterCanvas, EllipseStaysInsideItsRectangleTouchingEachEdge) {
    struct Case {
        Rect r;
        std::optional<COLORREF> brush;
    } cases[] = {
        {{0, 0, 40, 27}, kWhite}, {{5, 8, 26, 21}, kRed}, {{10, 10, 30, 30}, std::nullopt}};
    for (const Case& e : cases) {
        SCOPED_TRACE(testing::PrintToString(CanvasOp::Ellipse(e.r, kBlack, e.brush)));
        const Drawn d = Draw([&](Canvas& c) { c.Ellipse(e.r, kBlack, e.brush); });
        // The limits start crossed over, so an ellipse that draws nothing fails the four edge
        // checks.
        int minX = kSize, maxX = -1, minY = kSize, maxY = -1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                if (At(d.image, x, y) == kGround) continue;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        EXPECT_EQ(minX, e.r.left);
        EXPECT_EQ(maxX, e.r.right - 1);
        EXPECT_EQ(minY, e.r.top);
        EXPECT_EQ(maxY, e.r.bottom - 1);
        const int cx = (e.r.left + e.r.right) / 2, cy = (e.r.top + e.r.bottom) / 2;
        EXPECT_EQ(At(d.image, cx, cy), e.brush.value_or(kGround)) << "inside";
        EXPECT_EQ(At(d.image, e.r.left, cy), kBlack) << "outline at the left edge";
        EXPECT_EQ(At(d.image, e.r.left, e.r.top), kGround) << "corner outside";
        // Mirror images left to right and top to bottom.
        int asymmetric = 0;
        for (int y = e.r.top; y < e.r.bottom; ++y)
            for (int x = e.r.left; x < e.r.right; ++x) {
                const bool ink = At(d.image, x, y) != kGround;
                // For left 5 and right 26, column 5 is compared with 5 + 26 - 1 - 5 = 25, the last
                // one inside.
                asymmetric += ink != (At(d.image, e.r.left + e.r.right - 1 - x, y) != kGround);
                asymmetric += ink != (At(d.image, x, e.r.top + e.r.bottom - 1 - y) != kGround);
            }
        EXPECT_EQ(asymmetric, 0);
    }
}

TEST(PainterCanvas, TextInksOnlyItsRectangleOnATransparentBackground) {
    struct Case {
        unsigned flags;
        const char* where;
    } cases[] = {{kTextLeft, "left"},
                 {kTextCenter | kTextVCenter, "centre"},
                 {kTextRight | kTextBottom, "right"}};
    const Rect r{4, 10, 36, 30};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.where);
        const Drawn d = Draw([&](Canvas& c) {
            c.FillRect({0, 18, kSize, 20}, kBlue);  // a stripe behind the text
            c.DrawText(r, "W", kRed, k.flags);
        });
        EXPECT_EQ(d.record.ops().back(), CanvasOp::Text(r, "W", kRed, k.flags));
        int minX = kSize, maxX = -1, red = 0, stripeKept = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const COLORREF p = At(d.image, x, y);
                const COLORREF ground = (y == 18 || y == 19) ? kBlue : kGround;
                if (p == ground) {
                    // Stripe pixels that survive inside r show the blue through the text's
                    // background; a box filled behind the text over all of r would leave none of
                    // its 64.
                    stripeKept += ground == kBlue && r.Contains(x, y);
                    continue;
                }
                EXPECT_TRUE(r.Contains(x, y)) << "ink at " << x << "," << y;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                // Blended pixels at a glyph's edge count as ink above, but only pure red counts
                // here.
                red += p == kRed;
            }
        EXPECT_GT(red, 0) << "text in its colour";
        EXPECT_GT(stripeKept, 0) << "no background box behind the text";
        const int middle = (minX + maxX) / 2;
        // The middle of r is x 20: centred ink must have its middle within 18 to 22, right text
        // starts beyond 20 and left text, the last branch, ends before it.
        if (k.flags & kTextCenter) {
            EXPECT_NEAR(middle, (r.left + r.right) / 2, 2);
        } else if (k.flags & kTextRight) {
            EXPECT_GT(minX, (r.left + r.right) / 2);
        } else {
            EXPECT_LT(maxX, (r.left + r.right) / 2);
        }
    }
}

TEST(PainterCanvas, TextIsClippedToItsRectangle) {
    const Rect r{2, 2, 12, 16};
    const Drawn d = Draw([&](Canvas& c) { c.DrawText(r, "WWWWWWWW", kBlack); });
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (!r.Contains(x, y)) {
                // ASSERT ends the test at the first stray pixel, so a spill is not reported once
                // per pixel.
                ASSERT_EQ(At(d.image, x, y), kGround) << x << "," << y;
            }
}

TEST(PainterCanvas, PainterStateIsGivenBack) {
    QImage image(4, 4, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setPen(QColor(1, 2, 3));
    // Set before the canvas exists and read only after its scope ends: the canvas may change pen
    // and hints while it lives.
    painter.setRenderHint(QPainter::Antialiasing, true);
    {
        PainterCanvas canvas(painter);
        canvas.Line(0, 0, 3, 3, kRed);
        canvas.Ellipse({0, 0, 4, 4}, kBlue, kRed);
    }
    EXPECT_EQ(painter.pen().color(), QColor(1, 2, 3));
    EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
}

}  // namespace
