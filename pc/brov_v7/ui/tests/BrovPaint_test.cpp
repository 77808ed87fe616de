// What the log list and the download window paint, recorded.
#include "BrovPaint.h"

#include "RecordingCanvas.h"

#include <gtest/gtest.h>

using nvui::CanvasOp;

// The recorded operations are compared as a whole list, so an extra fill or a text drawn before
// its background fails too. A line without a background gets no fill, one without a text colour
// takes the list's, and an empty line still records its text operation.
TEST(BrovPaint, LogLines) {
    const nvui::Rect row{0, 30, 400, 45};
    constexpr nvui::COLORREF kListText = 0x000000;
    const struct {
        CBROV_LISTBOX_ITEM line;
        std::vector<CanvasOp> ops;
    } cases[] = {
        {{"plain", BROV_NO_COLOUR, BROV_NO_COLOUR}, {CanvasOp::Text(row, "plain", kListText)}},
        {{"[INFO] info", BROV_NO_COLOUR, BrovRgb(100, 100, 100)},
         {CanvasOp::Text(row, "[INFO] info", BrovRgb(100, 100, 100))}},
        {{"[ERROR] error", BrovRgb(255, 50, 50), BrovRgb(255, 255, 255)},
         {CanvasOp::Fill(row, BrovRgb(255, 50, 50)),
          CanvasOp::Text(row, "[ERROR] error", BrovRgb(255, 255, 255))}},
        {{"", BROV_NO_COLOUR, BrovRgb(150, 150, 150)},
         {CanvasOp::Text(row, "", BrovRgb(150, 150, 150))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.text);
        nvui::RecordingCanvas canvas;
        BrovPaintLogLine(canvas, row, c.line, kListText);
        EXPECT_EQ(canvas.ops(), c.ops);
    }
}

// Each fill keeps the box's left edge and gives up 6 at the top and 3 at the right and bottom:
// {255, 5, 495, 170} becomes {255, 11, 492, 167}. The box in state 0 adds no operation, so four
// boxes give three fills.
TEST(BrovPaint, BoxColours) {
    nvui::RecordingCanvas canvas;
    BrovPaintBoxColours(canvas, {{0, {5, 5, 245, 170}},
                                 {1, {255, 5, 495, 170}},
                                 {2, {5, 180, 245, 345}},
                                 {3, {255, 180, 495, 345}}});
    const std::vector<CanvasOp> expected = {
        CanvasOp::Fill({255, 11, 492, 167}, BrovRgb(150, 150, 255)),
        CanvasOp::Fill({5, 186, 242, 342}, BrovRgb(150, 255, 150)),
        CanvasOp::Fill({255, 186, 492, 342}, BrovRgb(255, 150, 150)),
    };
    EXPECT_EQ(canvas.ops(), expected);
    EXPECT_EQ(canvas.ColorAt(5, 5), std::nullopt) << "no state, no fill";
    EXPECT_EQ(canvas.ColorAt(255, 10), std::nullopt) << "6 left free at the top";
    // Right and bottom edges are exclusive: a fill ending at 492 paints up to column 491, so 492
    // is the first one left free.
    EXPECT_EQ(canvas.ColorAt(492, 100), std::nullopt) << "3 at the right";
    EXPECT_EQ(canvas.ColorAt(300, 342), std::nullopt) << "3 at the bottom";
}
