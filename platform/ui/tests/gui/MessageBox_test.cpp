/*
 * Calls MessageBox from the UI thread and from workers and checks where the answer comes from. An
 * installed hook goes first, then a usable NV_UI_ANSWER, and only then is a real QMessageBox
 * shown. Hooks and real boxes work on the UI thread, while the environment answers on the calling
 * thread. The scoped helpers undo their setting when they end, so one test's answer does not leak
 * into the next. Requests and answers are also logged to stderr, which some tests capture.
 */
#include "MessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "GuiTestSupport.h"

namespace {

using namespace nvui;
using nvui::guitest::ProcessEventsUntil;
using nvui::guitest::WhenModal;

// NV_UI_ANSWER for one test.
class ScopedAnswer {
public:
    // Replaces a value that is already set, so the inner test value counts.
    explicit ScopedAnswer(const char* value) { setenv("NV_UI_ANSWER", value, 1); }
    ~ScopedAnswer() { unsetenv("NV_UI_ANSWER"); }
};

TEST(MessageBox, WorkersBoxGoesToTheHookOnTheUiThread) {
    std::vector<MessageBoxRequest> seen;
    bool hookOnGuiThread = false;
    ScopedMessageBoxHook hook([&](const MessageBoxRequest& r) {
        hookOnGuiThread = QThread::currentThread() == qApp->thread();
        seen.push_back(r);
        return kIdNo;
    });
    ::testing::internal::CaptureStderr();
    // 0 means no answer yet; it works as a mark because the hook's kIdNo is not 0.
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = MessageBox(nullptr, "Write the\nimage?", "BROV", kMbYesNo | kMbIconQuestion);
    });
    // The worker's box waits for the UI thread, so events must run here. Joining first would leave
    // both threads waiting for each other.
    EXPECT_TRUE(ProcessEventsUntil([&] { return answer != 0; }));
    worker.join();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(answer, kIdNo);
    EXPECT_TRUE(hookOnGuiThread);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Write the\nimage?");
    EXPECT_EQ(seen[0].caption, "BROV");
    EXPECT_EQ(seen[0].type, kMbYesNo | kMbIconQuestion);
    // The log puts the request on one line, so the line break shows as " | ", while the hook above
    // got the text unchanged.
    EXPECT_NE(err.find("message box \"BROV\" [Yes/No]: Write the | image?\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("message box answer: No\n"), std::string::npos) << err;
}

TEST(MessageBox, ABoxWithoutCaptionTakesTheProgramsName) {
    std::vector<MessageBoxRequest> seen;
    ScopedMessageBoxHook hook([&](const MessageBoxRequest& r) {
        seen.push_back(r);
        return kIdOk;
    });
    MessageBox(nullptr, "no caption", "", kMbOk);
    MessageBox(nullptr, "its own", "BROV", kMbOk);
    ASSERT_EQ(seen.size(), 2u);
    // With an empty program name the next check would pass even if no caption had been filled in.
    EXPECT_FALSE(QCoreApplication::applicationName().isEmpty());
    EXPECT_EQ(seen[0].caption, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(seen[1].caption, "BROV");
}

TEST(MessageBox, HooksNestAndComeBack) {
    ScopedMessageBoxHook outer([](const MessageBoxRequest&) { return kIdRetry; });
    {
        ScopedMessageBoxHook inner([](const MessageBoxRequest&) { return kIdIgnore; });
        EXPECT_EQ(MessageBox(nullptr, "t", "c", kMbAbortRetryIgnore), kIdIgnore);
    }
    // The end of the inner hook must bring back the outer one, not leave none: without a hook a
    // real box would open and wait for a click.
    EXPECT_EQ(MessageBox(nullptr, "t", "c", kMbAbortRetryIgnore), kIdRetry);
}

TEST(MessageBox, EnvironmentAnswersAtOnceWithoutTheUiThread) {
    // The last case asks for No on a box that has only OK and gets the default button, as
    // ScriptedAnswer rules.
    struct Case {
        const char* answer;
        unsigned type;
        int expected;
    } cases[] = {
        {"ok", kMbOk | kMbIconError, kIdOk},
        {"yes", kMbYesNo, kIdYes},
        {"no", kMbYesNoCancel, kIdNo},
        {"cancel", kMbOkCancel, kIdCancel},
        {"no", kMbOk, kIdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScopedAnswer env(c.answer);
        // A plain int is enough, since it is read only after join().
        int fromWorker = 0;
        // The UI thread runs no events meanwhile: the worker must not need it.
        std::thread([&] { fromWorker = MessageBox(nullptr, "question", "env", c.type); }).join();
        EXPECT_EQ(fromWorker, c.expected);
        // The same question from the UI thread itself must give the same answer, again without a
        // box.
        EXPECT_EQ(MessageBox(nullptr, "question", "env", c.type), c.expected);
    }
}

TEST(MessageBox, HookGoesBeforeTheEnvironment) {
    ScopedAnswer env("yes");
    // The two sources disagree on purpose: yes from the environment, No from the hook.
    ScopedMessageBoxHook hook([](const MessageBoxRequest&) { return kIdNo; });
    EXPECT_EQ(MessageBox(nullptr, "q", "c", kMbYesNo), kIdNo);
}

TEST(MessageBox, UnknownEnvironmentAnswerIsNamedAndIgnored) {
    ScopedAnswer env("maybe");
    // "maybe" is no known answer, so a real box opens. The click has to be arranged before the
    // call, which blocks until the box closes.
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "q", "c", kMbOkCancel), kIdOk);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("NV_UI_ANSWER=maybe"), std::string::npos) << err;
}

TEST(MessageBox, RealBoxShowsTheRequestAndMapsTheClickedButton) {
    struct Case {
        unsigned type;
        QMessageBox::StandardButton click;  // NoButton: Escape
        int expected;
        QMessageBox::Icon icon;
    } cases[] = {
        {kMbYesNo | kMbIconQuestion, QMessageBox::No, kIdNo, QMessageBox::Question},
        {kMbYesNoCancel | kMbIconWarning, QMessageBox::Yes, kIdYes, QMessageBox::Warning},
        {kMbYesNoCancel, QMessageBox::NoButton, kIdCancel, QMessageBox::NoIcon},
        {kMbOk | kMbIconError, QMessageBox::NoButton, kIdOk, QMessageBox::Critical},
        {kMbAbortRetryIgnore | kMbIconInformation, QMessageBox::Retry, kIdRetry,
         QMessageBox::Information},
        {kMbRetryCancel, QMessageBox::Cancel, kIdCancel, QMessageBox::NoIcon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        // The values are copied out while the box is open and compared after MessageBox has
        // returned.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            // reject() closes the box without a button, and the closing answer must come back:
            // Cancel for Yes/No/Cancel, but OK for a box with only OK.
            if (c.click == QMessageBox::NoButton)
                box->reject();
            else
                box->button(c.click)->click();
        });
        // The three escaped bytes are one UTF-8 character, so a text decoded in another encoding
        // would not compare equal below.
        EXPECT_EQ(MessageBox(nullptr, "Kilometres \xE2\x80\x94 50", "Caption", c.type), c.expected);
        EXPECT_EQ(text.toStdString(), "Kilometres \xE2\x80\x94 50");
        EXPECT_EQ(title.toStdString(), "Caption");
        EXPECT_EQ(icon, c.icon);
        // Ties the real box to the same rule that ButtonsOf states, for example three buttons for
        // Yes/No/Cancel.
        EXPECT_EQ(buttons, ButtonsOf(c.type).count);
    }
}

}  // namespace
