// The small controls' rules: the tooltip cut, the file table's cells and the
// tab control's enabled tabs.
#include "BrovControlRules.h"

#include <gtest/gtest.h>

#include <functional>

// The result must be the longest run of whole UTF-8 characters that fits in 511 bytes, so it can
// come out shorter than 511. With 510 one-byte letters before the euro sign, the sign would need
// bytes 511 to 513 and is dropped whole, along with the "d" after it. With 508 letters it ends
// exactly at byte 511 and stays.
TEST(BrovTooltipCut, KeepsWholeCharactersWithin511Bytes) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short", "Download", "Download"},
        {"exactly 511", std::string(511, 'a'), std::string(511, 'a')},
        {"600 characters", std::string(600, 'b'), std::string(511, 'b')},
        {"a character straddles the cut", std::string(510, 'c') + euro + "d",
         std::string(510, 'c')},
        {"a character ends at the cut", std::string(508, 'c') + euro + "d",
         std::string(508, 'c') + euro},
        {"two-byte characters throughout",
         [] {
             std::string s;
             // 300 characters of two bytes make 600 bytes, well over the limit.
             for (int k = 0; k < 300; ++k) s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             // 255 characters fill 510 bytes. A 256th would need bytes 511 and 512, so the odd
             // last byte stays unused.
             for (int k = 0; k < 255; ++k) s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrovTooltipCut(c.text), c.expected);
    }
}

// Two rows of different length are built, then read at places that were set, skipped, past a row's
// end or in no row at all. Reading such a place gives kNone instead of failing, while writing
// outside the table is refused with 0.
TEST(BrovCellColours, RowsColumnsAndUncolouredCells) {
    constexpr uint32_t kNone = BrovCellColours::kNone;
    BrovCellColours cells;
    // Four columns make 0 to 3 the valid indices, which is why column 4 is refused below.
    cells.SetColumnCount(4);
    EXPECT_EQ(cells.InsertRow(1), 0) << "rows are appended only";
    // Both insertions return 1, for row 0 and for row 1: the result says that the row went in, not
    // where. The checks are ASSERTs because the cells below need both rows.
    ASSERT_EQ(cells.InsertRow(0), 1);
    ASSERT_EQ(cells.InsertRow(1), 1);
    // Setting column 3 straight after the insertion skips columns 1 and 2, which must then read as
    // uncoloured. Row 1 is set no further than column 1, so its column 3 lies past what it holds.
    EXPECT_EQ(cells.SetCell(0, 3, 0x0000FF), 1);
    EXPECT_EQ(cells.SetCell(1, 1, 0x00FF00), 1);
    const struct {
        int row, column;
        uint32_t colour;
        int accepted;
    } refused[] = {{2, 0, 1, 0}, {-1, 0, 1, 0}, {0, 4, 1, 0}, {0, -1, 1, 0}};
    // Each refused place is just outside the table: row 2 and column 4 are one past the end, -1 is
    // one before the start.
    for (const auto& r : refused) {
        SCOPED_TRACE(::testing::Message() << r.row << "," << r.column);
        EXPECT_EQ(cells.SetCell(r.row, r.column, r.colour), r.accepted);
    }
    const struct {
        int row, column;
        uint32_t background;
    } looks[] = {
        {0, 0, kNone},  // the row's first cell, set by InsertRow
        {0, 1, kNone},  // grown past without a colour: the window's, not black
        {0, 2, kNone}, {0, 3, 0x0000FF}, {1, 1, 0x00FF00}, {1, 3, kNone},  // past the row's array
        {5, 0, kNone},                                                     // no such row
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(::testing::Message() << l.row << "," << l.column);
        // The look's second value is the opposite of the third argument, whatever the background,
        // even for a row that does not exist. The parentheses around the braced value keep the
        // macro from splitting it at its comma.
        EXPECT_EQ(cells.Look(l.row, l.column, true), (BrovCellLook{l.background, false}));
        EXPECT_EQ(cells.Look(l.row, l.column, false), (BrovCellLook{l.background, true}));
    }
    cells.DeleteAllRows();
    EXPECT_EQ(cells.RowCount(), 0);
    // Row 0 took a colour earlier, so a refusal here shows that the rows themselves went, not just
    // their colours.
    EXPECT_EQ(cells.SetCell(0, 0, 1), 0);
}

TEST(BrovCellColours, NotificationsPauseWhileARowGoesIn) {
    BrovCellColours cells;
    EXPECT_TRUE(cells.Notifying());
    {
        // Quiet works by its lifetime: notifications are off from its construction and on again
        // once the inner block destroys it. It needs a name, as an unnamed temporary would end
        // within its own statement.
        BrovCellColours::Quiet quiet(cells);
        EXPECT_FALSE(cells.Notifying());
    }
    EXPECT_TRUE(cells.Notifying());
}

// A page switch reads as accepted or not, the page to hide and the page to show, with -1 for no
// change. Going from tab 0 to tab 2 gives {1, 0, 2}; asking for the tab already selected gives {1,
// -1, -1}; a refusal gives {0, -1, -1} and leaves the selection alone.
TEST(BrovTabState, PagesFollowTheEnabledTabs) {
    using Step = std::function<BrovPageSwitch(BrovTabState&)>;
    const struct {
        const char* name;
        Step step;
        BrovPageSwitch expected;
        int selected;
    } cases[] = {
        {"the selected tab", [](BrovTabState& t) { return t.ShowPage(0); }, {1, -1, -1}, 0},
        {"an enabled tab", [](BrovTabState& t) { return t.ShowPage(2); }, {1, 0, 2}, 2},
        {"a disabled tab",
         [](BrovTabState& t) {
             t.SetEnabled(1, false);
             return t.ShowPage(1);
         },
         {0, -1, -1},
         0},
        {"enabled again",
         [](BrovTabState& t) {
             t.SetEnabled(1, false);
             t.SetEnabled(1, true);
             return t.ShowPage(1);
         },
         {1, 0, 1},
         1},
        {"the selected tab, disabled",
         [](BrovTabState& t) {
             // Disabling the selected tab does not move the selection, and asking for it again is
             // still accepted, unlike asking for a disabled tab that is not selected.
             t.SetEnabled(0, false);
             return t.ShowPage(0);
         },
         {1, -1, -1},
         0},
        {"no such tab", [](BrovTabState& t) { return t.ShowPage(3); }, {0, -1, -1}, 0},
        {"a negative index", [](BrovTabState& t) { return t.ShowPage(-1); }, {0, -1, -1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh state of three enabled tabs, so what one step disables cannot
        // reach the next.
        BrovTabState tabs;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(tabs.Append(), k);
        EXPECT_EQ(tabs.Selected(), 0) << "the first page starts shown";
        EXPECT_EQ(c.step(tabs), c.expected);
        EXPECT_EQ(tabs.Selected(), c.selected);
    }
}

// SetEnabled returns whether the flag changed, not whether the call was valid: repeating the
// present value and naming a tab that does not exist both give false.
TEST(BrovTabState, EnabledFlagChanges) {
    BrovTabState tabs;
    tabs.Append();
    tabs.Append();
    EXPECT_FALSE(tabs.SetEnabled(1, true)) << "already enabled: nothing to draw";
    EXPECT_TRUE(tabs.SetEnabled(1, false));
    EXPECT_FALSE(tabs.Enabled(1));
    EXPECT_FALSE(tabs.SetEnabled(1, false));
    EXPECT_FALSE(tabs.SetEnabled(2, false)) << "no such tab";
}
