// The log lines of a device box and its log file.
#include "BrovDownloadController.h"
#include "../../tests/BrovTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace brovtest;

// Checks the model behind a log box: which lines it shows, what reaches the log file, and how a
// view follows the model by change count. The first tests drive CBrovListBox directly and compare
// its lines and file bytes with expected text, and another checks how a box's log path is derived.
// The last runs small edit steps on a fresh box and applies the returned delta to an older copy,
// which must then equal the model.
TEST(BrovListBox, LevelsColoursAndTheLogFile) {
    TempDir dir;
    const fs::path log = dir / "box.txt";
    CBrovListBox box;
    ASSERT_EQ(box.Init(1, log.string(), "BROV V7 -- v1.00"), 1);
    // On an empty box this adds nothing: the text is missing from both the expected lines and the
    // expected file.
    box.ReplaceLastLine("nothing to replace");
    // Level 0 is below the minimum of 1 given to Init, so the box leaves this line out while the
    // file still records it.
    box.AddLog(0, "debug");
    box.AddLog(1, "info");
    box.AddLog(2, "error");
    box.AddLog(5, "bare");
    box.AddLogFunc(1, "F::G", "text");
    box.AddLine("plain");
    // The box swaps "plain" for this text, but the file is a running record and keeps both lines.
    box.ReplaceLastLine("replaced", 1, 2);
    const uint32_t grey = BrovRgb(100, 100, 100);
    const std::vector<CBROV_LISTBOX_ITEM> expected = {
        {"[INFO] info", BROV_NO_COLOUR, grey},
        {"[ERROR] error", BrovRgb(255, 50, 50), BrovRgb(255, 255, 255)},
        {"bare", BROV_NO_COLOUR, BROV_NO_COLOUR},
        {"[INFO] F::G : text", BROV_NO_COLOUR, grey},
        {"replaced", 1, 2},
    };
    EXPECT_EQ(box.Lines(), expected);
    box.CloseLog();
    EXPECT_EQ(ReadBytes(log), ReadBytes([&] {
                  WriteText(
                      dir / "expected.txt",
                      "============================================\n        BROV V7 -- v1.00\n"
                      "============================================\n\n[DEBUG] debug\n[INFO] "
                      "info\n[ERROR] error\n"
                      "bare\n[INFO] F::G : text\nplain\nreplaced\n");
                  return dir / "expected.txt";
              }()));
    box.Clear();
    EXPECT_TRUE(box.Lines().empty());
}

TEST(BrovListBox, LogFileChoices) {
    TempDir dir;
    CBrovListBox box;
    EXPECT_EQ(box.Init(1, "", "title"), 1) << "no path, no file";
    // The parent folder does not exist, so Init reports 0, yet the box must go on taking lines
    // without a file.
    EXPECT_EQ(box.Init(1, (dir / "missing/folder/log.txt").string(), "title"), 0);
    box.AddLine("still shown");
    EXPECT_EQ(box.Lines().size(), 1u);
    WriteText(dir / "old.txt", "old contents\n");
    // An empty title writes no banner, which is why the file can be expected to be completely
    // empty below.
    EXPECT_EQ(box.Init(1, (dir / "old.txt").string(), ""), 1);
    box.CloseLog();
    EXPECT_TRUE(ReadBytes(dir / "old.txt").empty()) << "a new run starts the file afresh";
}

// Box 0 keeps the path as given, other boxes put their number before the extension, and an empty
// path stays empty so that no file is asked for.
TEST(BrovListBox, BoxLogPaths) {
    const struct {
        const char* path;
        int box;
        const char* expected;
    } cases[] = {
        {"/p/brov_log.txt", 0, "/p/brov_log.txt"},
        {"/p/brov_log.txt", 1, "/p/brov_log1.txt"},
        {"/p/brov_log.txt", 15, "/p/brov_log15.txt"},
        {"", 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CBrovDownloadController::BoxLogPath(c.path, c.box), c.expected)
            << c.path << " " << c.box;
}

// A view that holds the lines of some change count and catches up with
// ChangedSince copies only what was added or replaced, and ends equal to the
// model whatever happened in between.
TEST(BrovListBox, ViewsCatchUpFromTheChangeCount) {
    using Step = std::function<void(CBrovListBox&)>;
    const struct {
        const char* name;
        std::vector<std::string> before;  // lines the view already holds
        Step step;
        size_t first;   // where the view's copy is replaced from
        size_t copied;  // lines copied
    } cases[] = {
        {"nothing happened", {"a", "b"}, [](CBrovListBox&) {}, 2, 0},
        {"two appended",
         {"a", "b"},
         [](CBrovListBox& b) {
             b.AddLine("c");
             b.AddLine("d");
         },
         2,
         2},
        {"last replaced", {"a", "b"}, [](CBrovListBox& b) { b.ReplaceLastLine("b'"); }, 1, 1},
        {"replaced then appended",
         {"a", "b"},
         [](CBrovListBox& b) {
             b.ReplaceLastLine("b'");
             b.AddLine("c");
         },
         1,
         2},
        {"appended then replaced",
         {"a", "b"},
         [](CBrovListBox& b) {
             b.AddLine("c");
             b.ReplaceLastLine("c'");
         },
         2,
         1},
        {"below the minimum level", {"a"}, [](CBrovListBox& b) { b.AddLog(0, "debug"); }, 1, 0},
        {"cleared", {"a", "b"}, [](CBrovListBox& b) { b.Clear(); }, 0, 0},
        {"cleared and refilled past the old count",
         {"a", "b"},
         [](CBrovListBox& b) {
             // The box ends with three lines against the view's two, so a view comparing line
             // counts alone would copy just "z" and keep the stale "a" and "b".
             b.Clear();
             b.AddLine("x");
             b.AddLine("y");
             b.AddLine("z");
         },
         0,
         3},
        {"replace on an empty box", {}, [](CBrovListBox& b) { b.ReplaceLastLine("x"); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBrovListBox box;
        box.Init(1, "", "");
        for (const auto& text : c.before) box.AddLine(text);
        // Asking from change count 0 yields the full contents, and start.changes marks the point
        // the view has reached.
        BrovLineDelta start = box.ChangedSince(0);
        ASSERT_EQ(start.first, 0u);
        std::vector<CBROV_LISTBOX_ITEM> view = start.lines;
        c.step(box);
        const BrovLineDelta delta = box.ChangedSince(start.changes);
        EXPECT_EQ(delta.first, c.first);
        EXPECT_EQ(delta.lines.size(), c.copied);
        EXPECT_EQ(delta.changes, box.ChangeCount());
        // Cut the copy back to the first changed line, then append the delta. For "replaced then
        // appended", {a, b} is cut to {a} and {b', c} follows, giving {a, b', c}.
        view.resize(delta.first);
        view.insert(view.end(), delta.lines.begin(), delta.lines.end());
        EXPECT_EQ(view, box.Lines());
    }
}
