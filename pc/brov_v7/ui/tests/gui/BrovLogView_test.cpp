// A device box's log list on the real widget: the colours of each kind of
// line, the horizontal extent that only grows, and workers appending while
// the view follows and scrolls.
#include "BrovControls.h"
#include "BrovLogView.h"
#include "GuiPixels.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace brovuitest;

namespace {

// A box's line model and the list that shows it.
struct ListBench {
    // The empty strings are the log paths, so the lines live in memory alone. The view is shown
    // here, but it holds no lines until a test calls Follow with the model.
    ListBench(int minimumLevel, QSize size) {
        EXPECT_EQ(model.Init(minimumLevel, "", ""), 1) << "no log path: no file, and no failure";
        view.resize(size);
        view.show();
    }
    ::CBrovListBox model;
    // Declared after the model, so it is destroyed before it.
    brovui::CBrovListBox view;
};

}  // namespace

// Level 0 as the minimum keeps the debug line, so the four lines land in rows 0 to 3 in the order
// they are added.
TEST(BrovLogView, LinesInTheirColours) {
    ListBench bench(0, {300, 200});
    ::CBrovListBox& model = bench.model;
    brovui::CBrovListBox& view = bench.view;
    model.AddLog(0, "MMMM debug");
    model.AddLog(1, "MMMM info");
    model.AddLog(2, "MMMM error");
    model.AddLine("MMMM plain");
    view.Follow(model);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.Count(), 4);

    // Plain colours come from the widget's own palette, so the test holds under whatever theme the
    // desktop sets.
    const QPalette colours = view.viewport()->palette();
    const QImage picture = Picture(view.viewport());
    const struct {
        int row;
        QColor background, text;
    } cases[] = {
        {0, colours.color(QPalette::Base), QColor(100, 100, 100)},
        {1, colours.color(QPalette::Base), QColor(100, 100, 100)},
        {2, QColor(255, 50, 50), QColor(255, 255, 255)},
        {3, colours.color(QPalette::Base), colours.color(QPalette::Text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(view.Line(c.row).text);
        const QRect row = view.visualRect(view.model()->index(c.row, 0));
        // An empty rectangle would make FarthestFrom look at no pixel and hand back the background
        // itself.
        ASSERT_FALSE(row.isEmpty());
        // Right of the text, as far as the list is wide.
        EXPECT_EQ(Name(picture.pixelColor(view.viewport()->width() - 2, row.center().y())),
                  Name(c.background));
        // Blended letter edges lie nearer to the background than the pen does: white is 410 away
        // from (255, 50, 50), a half blend about 205.
        EXPECT_EQ(Name(FarthestFrom(picture, row, c.background)), Name(c.text));
    }
}

// With a minimum of 1 the level 0 line must not reach the list, and replacing the last line of an
// empty model must not add one.
TEST(BrovLogView, MinimumLevelEmptyReplaceAndClear) {
    ListBench bench(1, {200, 120});
    ::CBrovListBox& model = bench.model;
    brovui::CBrovListBox& view = bench.view;

    model.ReplaceLastLine("nothing to replace");
    model.AddLog(0, "debug, file only");
    view.Follow(model);
    EXPECT_EQ(view.Count(), 0);

    // 300 letters are far wider than the 200 pixel view, so there is a horizontal range to
    // measure.
    const std::string wide(300, 'W');
    model.AddLine(wide);
    model.AddLine("short");
    // Takes the place of "short", so the count stays 2 and the wide line above is untouched.
    model.ReplaceLastLine("replaced");
    view.Follow(model);
    ASSERT_EQ(view.Count(), 2);
    EXPECT_EQ(view.Line(1).text, "replaced");
    const int extent = view.HorizontalExtent();
    EXPECT_GT(extent, view.fontMetrics().horizontalAdvance(QString::fromStdString(wide)));
    const int range = view.horizontalScrollBar()->maximum();
    // At the maximum the right end of the extent meets the right edge of the viewport.
    EXPECT_EQ(range, extent - view.viewport()->width());

    model.Clear();
    view.Follow(model);
    EXPECT_EQ(view.Count(), 0);
    EXPECT_EQ(view.HorizontalExtent(), extent) << "the widest line is remembered";
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), range) << "the scroll range stays";
    model.AddLine("narrow");
    view.Follow(model);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), range);
}

// Workers write the model under its lock while the view copies what changed
// and the user scrolls; the view ends with every line in the model's order.
TEST(BrovLogView, WorkersAppendWhileTheViewScrolls) {
    ListBench bench(1, {300, 200});
    ::CBrovListBox& model = bench.model;
    brovui::CBrovListBox& view = bench.view;
    constexpr int kWorkers = 4, kLines = 2500;
    // Each worker counts itself out after its last write, so the loop below ends only when no more
    // lines can come.
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int k = 0; k < kLines; ++k) {
                // True for k = 49, 99 up to 2499, 50 times per worker. The line replaced may be
                // another worker's, so the final check compares with the model and not with a
                // worked-out list.
                if (k % 50 == 49)
                    model.ReplaceLastLine("worker " + std::to_string(w) + " replaced " +
                                          std::to_string(k));
                else
                    model.AddLog(k % 3,
                                 "worker " + std::to_string(w) + " line " + std::to_string(k));
            }
            --running;
        });
    std::mt19937 random(7);
    while (running.load() > 0) {
        view.Follow(model);
        QScrollBar* bar = view.verticalScrollBar();
        // The maximum is 0 while nothing needs scrolling; adding 1 keeps the divisor above zero.
        bar->setValue(int(random() % uint32_t(bar->maximum() + 1)));
        view.horizontalScrollBar()->setValue(int(random() % 200));
        QTest::qWait(1);
    }
    for (auto& worker : workers) worker.join();
    // Moves away from the end first, so that the last check can only pass if the new line itself
    // scrolled the view.
    view.verticalScrollBar()->setValue(0);
    model.AddLine("last");
    view.Follow(model);
    const auto lines = model.Lines();
    ASSERT_EQ(view.Count(), int(lines.size()));
    for (int k = 0; k < view.Count(); ++k) ASSERT_EQ(view.Line(k), lines[size_t(k)]) << k;
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum())
        << "a new line scrolls to the end";
}
