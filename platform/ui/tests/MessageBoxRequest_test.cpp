/*
 * Checks the rules that turn a message box's type word into buttons, a default answer and a
 * closing answer, without showing a box. The same type word then decides which scripted answer a
 * box accepts, and it names the buttons in the one-line description. All of these are plain
 * function calls, so the cases share no state and may stand in any order.
 */
#include "MessageBoxRequest.h"

#include <gtest/gtest.h>

namespace {

using namespace nvui;

TEST(MessageBoxRules, ButtonsDefaultsAndClosingAnswers) {
    // Closing gives Cancel where the box has it; otherwise OK on a plain box, No for Yes/No and
    // Abort for Abort/Retry/Ignore. The default button flag moves only the default answer, never
    // the closing one.
    struct Case {
        unsigned type;
        std::vector<int> buttons;
        int defaultAnswer;
        int closing;
    } cases[] = {
        {kMbOk, {kIdOk}, kIdOk, kIdOk},
        {kMbOk | kMbIconError, {kIdOk}, kIdOk, kIdOk},
        {kMbOk | kMbDefButton2, {kIdOk}, kIdOk, kIdOk},  // no second button: the first
        {kMbOkCancel | kMbIconQuestion, {kIdOk, kIdCancel}, kIdOk, kIdCancel},
        {kMbOkCancel | kMbDefButton2, {kIdOk, kIdCancel}, kIdCancel, kIdCancel},
        {kMbAbortRetryIgnore, {kIdAbort, kIdRetry, kIdIgnore}, kIdAbort, kIdAbort},
        {kMbAbortRetryIgnore | kMbDefButton3, {kIdAbort, kIdRetry, kIdIgnore}, kIdIgnore, kIdAbort},
        {kMbYesNoCancel, {kIdYes, kIdNo, kIdCancel}, kIdYes, kIdCancel},
        {kMbYesNo | kMbIconWarning, {kIdYes, kIdNo}, kIdYes, kIdNo},
        {kMbYesNo | kMbDefButton2, {kIdYes, kIdNo}, kIdNo, kIdNo},
        {kMbRetryCancel, {kIdRetry, kIdCancel}, kIdRetry, kIdCancel},
        {0x7, {kIdOk}, kIdOk, kIdOk},  // unknown set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
        const MessageBoxButtons b = ButtonsOf(c.type);
        EXPECT_EQ(std::vector<int>(b.ids, b.ids + b.count), c.buttons);
        EXPECT_EQ(DefaultAnswer(c.type), c.defaultAnswer);
        EXPECT_EQ(ClosingAnswer(c.type), c.closing);
    }
}

TEST(MessageBoxRules, ScriptedAnswersFitTheBox) {
    struct Case {
        const char* name;
        unsigned type;
        int answer;
    } cases[] = {
        {"ok", kMbOk, kIdOk},
        {"OK", kMbOkCancel, kIdOk},
        {"cancel", kMbOkCancel, kIdCancel},
        {"Yes", kMbYesNo, kIdYes},
        {"no", kMbYesNoCancel, kIdNo},
        {"cancel", kMbYesNoCancel, kIdCancel},
        {"no", kMbOk, kIdOk},  // not on the box: its default button
        {"cancel", kMbYesNo | kMbDefButton2, kIdNo},
        {"ok", kMbRetryCancel, kIdRetry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<int> wanted = ParseAnswerName(c.name);
        ASSERT_TRUE(wanted.has_value());
        EXPECT_EQ(ScriptedAnswer(c.type, *wanted), c.answer);
    }
    // Names must match whole, with no blanks trimmed. "retry" is refused although boxes can have
    // that button.
    for (const char* bad : {"", "y", "okay", "retry", " ok"})
        EXPECT_FALSE(ParseAnswerName(bad).has_value()) << bad;
}

TEST(MessageBoxRules, DescriptionIsOneLineWithCaptionButtonsAndText) {
    EXPECT_EQ(DescribeMessageBox({"Duplicate execution is not allowed!", "BROV", kMbOk}),
              "message box \"BROV\" [OK]: Duplicate execution is not allowed!");
    // "\r\n" counts as one break, and a lone "\n" or "\r" as one each, even at the end of the
    // text.
    EXPECT_EQ(
        DescribeMessageBox({"line 1\r\nline 2\nline 3\r", "", kMbYesNoCancel | kMbIconQuestion}),
        "message box \"\" [Yes/No/Cancel]: line 1 | line 2 | line 3 | ");
}

}  // namespace
