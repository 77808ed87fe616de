// The log lines of a device box and its log file.
#include "BrovDownloadController.h"
#include "../../tests/BrovTestSupport.h"

#include <gtest/gtest.h>

using namespace brovtest;

TEST(BrovListBox, LevelsColoursAndTheLogFile)
{
    TempDir dir;
    const fs::path log = dir / "box.txt";
    CBrovListBox box;
    ASSERT_EQ(box.Init(1, log.string(), "BROV V7 -- v1.00"), 1);
    box.ReplaceLastLine("nothing to replace");
    box.AddLog(0, "debug");
    box.AddLog(1, "info");
    box.AddLog(2, "error");
    box.AddLog(5, "bare");
    box.AddLogFunc(1, "F::G", "text");
    box.AddLine("plain");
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
                  WriteText(dir / "expected.txt",
                            "============================================\n        BROV V7 -- v1.00\n"
                            "============================================\n\n[DEBUG] debug\n[INFO] info\n[ERROR] error\n"
                            "bare\n[INFO] F::G : text\nplain\nreplaced\n");
                  return dir / "expected.txt";
              }()));
    box.Clear();
    EXPECT_TRUE(box.Lines().empty());
}

TEST(BrovListBox, LogFileChoices)
{
    TempDir dir;
    CBrovListBox box;
    EXPECT_EQ(box.Init(1, "", "title"), 1) << "no path, no file";
    EXPECT_EQ(box.Init(1, (dir / "missing/folder/log.txt").string(), "title"), 0);
    box.AddLine("still shown");
    EXPECT_EQ(box.Lines().size(), 1u);
    WriteText(dir / "old.txt", "old contents\n");
    EXPECT_EQ(box.Init(1, (dir / "old.txt").string(), ""), 1);
    box.CloseLog();
    EXPECT_TRUE(ReadBytes(dir / "old.txt").empty()) << "a new run starts the file afresh";
}

TEST(BrovListBox, BoxLogPaths)
{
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
        EXPECT_EQ(CBrovDownloadController::BoxLogPath(c.path, c.box), c.expected) << c.path << " " << c.box;
}
