// The log box text: prefixes, short function names, the threshold, the
// error lines and the line joins.
#include "EditInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(EditInfo, LinesAreJoinedAndTheBoxScrollsToTheLast) {
    CEditInfo box;
    box.AppendLine("first");
    EXPECT_EQ(box.Text(), "first");
    EXPECT_EQ(box.ScrolledLines(), 1u);
    box.AppendLine("second");
    box.AppendLine("");
    box.AppendLine("fourth");
    EXPECT_EQ(box.Text(), "first\r\nsecond\r\n\r\nfourth");
    EXPECT_EQ(box.ScrolledLines(), 4u);
    box.Clear();
    EXPECT_EQ(box.Text(), "");
    box.AppendLine("again");
    EXPECT_EQ(box.Text(), "again");
}

TEST(EditInfo, LogFuncPrefixesAndThreshold) {
    struct Case {
        int threshold;
        int level;
        const char* function;
        int line;
        const char* shown;  // empty: dropped
    };
    const Case cases[] = {
        {0, 0, "CBrovUSB::Ping", 641, "[DBG]  Ping(641) : text"},
        {1, 0, "CBrovUSB::Ping", 641, ""},
        {1, 1, "CBrovUSB::Ping", 641, "[INFO]  Ping(641) : text"},
        {0, 2, "Main", 12, "[WARN]  Main(12) : text"},
        {3, 3, "a:b::c", 1, "[ERR]  c(1) : text"},
        {0, 4, "X::Y", 2, "[ERR]  Y(2) : text"},
        {-1, -1, "X::Y", 3, "[DBG]  Y(3) : text"},
        {0, -1, "X::Y", 3, ""},
        {0, 1, "Trailing::", 4, "[INFO]  (4) : text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threshold) + "/" + std::to_string(c.level) + " " +
                     c.function);
        CEditInfo box;
        box.SetLevel(c.threshold);
        box.LogFunc(c.level, c.function, c.line, "text");
        EXPECT_EQ(box.Text(), c.shown);
    }
}

TEST(EditInfo, LogErrorIgnoresTheThresholdAndLogFCutsAt255) {
    CEditInfo box;
    box.SetLevel(3);
    box.Log(2, "dropped");
    box.LogF(1, "%s", "dropped");
    box.LogError("shown");
    box.LogErrorF("code %d", 7);
    box.Log(3, "plain");
    EXPECT_EQ(box.Text(), "[ERROR] shown\r\n[ERROR] code 7\r\nplain");

    CEditInfo longBox;
    const std::string many(400, 'x');
    longBox.LogF(0, "%s", many.c_str());
    EXPECT_EQ(longBox.Text(), std::string(255, 'x'));
    longBox.Clear();
    longBox.LogErrorF("%s", many.c_str());
    EXPECT_EQ(longBox.Text(), "[ERROR] " + std::string(255, 'x'));
    longBox.Clear();
    // Log itself does not cut.
    longBox.Log(0, many);
    EXPECT_EQ(longBox.Text(), many);
}

}  // namespace
