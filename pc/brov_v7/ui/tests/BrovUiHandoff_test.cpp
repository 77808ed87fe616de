// Workers' questions and notices handed to a UI thread: answers reach the
// worker that asked, nothing is waited for but the question, and closing
// answers what still waits with Cancel.
#include "BrovUiHandoff.h"
#include "MessageBoxRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the UI thread was asked to show, answered by the test's rule.
struct Desk {
    explicit Desk(HeadlessDispatcher& ui) : ui(ui) {}
    // The answer depends on the text's last character, so each worker can tell its own answer from
    // another's: "b" is 98, even, and gives Ok, "a" is 97 and gives Cancel. The text must not be
    // empty, as back() needs a character.
    BrovPromptAnswer Ask(const std::string& text, BrovPromptIcon icon, BrovPromptButtons buttons) {
        EXPECT_TRUE(ui.OnUiThread()) << text;
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(text);
        if (buttons == BrovPromptButtons::Ok) {
            EXPECT_EQ(icon, BrovPromptIcon::Error) << text;
        }
        return text.back() % 2 == 0 ? BrovPromptAnswer::Ok : BrovPromptAnswer::Cancel;
    }
    void Tell(BrovNoticeKind, const std::string& text, const std::string&) {
        EXPECT_TRUE(ui.OnUiThread()) << text;
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(text);
    }
    // Workers reach the desk in no fixed order, so the texts are sorted before a test compares
    // them. The copy is made under the lock, since the UI thread may still be adding.
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> lock(mutex);
        auto copy = asked;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
    std::vector<std::string> Told() {
        std::lock_guard<std::mutex> lock(mutex);
        auto copy = told;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
    HeadlessDispatcher& ui;
    std::mutex mutex;
    std::vector<std::string> asked;
    std::vector<std::string> told;
};

// The UI thread, what it shows, and the hand-off between them.
struct Bench {
    // The order of these members matters: each is built from the ones before it, and they are
    // destroyed in reverse, so the hand-off goes while the desk and dispatcher its callbacks use
    // still exist.
    HeadlessDispatcher ui;
    Desk desk{ui};
    BrovUiHandoff handoff{ui,
                          [this](const std::string& t, BrovPromptIcon i, BrovPromptButtons b) {
                              // The callbacks reach the desk through this, so a Bench must stay
                              // where it was built.
                              return desk.Ask(t, i, b);
                          },
                          [this](BrovNoticeKind k, const std::string& t, const std::string& c) {
                              desk.Tell(k, t, c);
                          }};
};

}  // namespace

// Each worker sends a notice, an error box and a question, and only the question depends on the UI
// thread's answer. The odd letters show it for the errors: the desk answers "error a" with Cancel,
// yet the worker must get Ok.
TEST(BrovUiHandoff, SixteenWorkersAskAndNotifyAtOnce) {
    Bench bench;
    HeadlessDispatcher& ui = bench.ui;
    Desk& desk = bench.desk;
    BrovUiHandoff& handoff = bench.handoff;
    std::vector<std::string> questions, notices, errors;
    // Sized before the threads start, so each worker writes its own element without a lock and
    // nothing is reallocated under them.
    std::vector<BrovPromptAnswer> answers(16), errorAnswers(16);
    std::vector<std::thread> workers;
    for (int k = 0; k < 16; ++k) {
        const char digit = char('a' + k);  // even letters are answered OK
        questions.push_back(std::string("question ") + digit);
        notices.push_back(std::string("notice ") + digit);
        errors.push_back(std::string("error ") + digit);
    }
    for (int k = 0; k < 16; ++k)
        workers.emplace_back([&, k] {
            handoff.ShowNotice(BrovNoticeKind::Warning, notices[size_t(k)], "");
            errorAnswers[size_t(k)] =
                handoff.Show(errors[size_t(k)], BrovPromptIcon::Error, BrovPromptButtons::Ok);
            answers[size_t(k)] = handoff.Show(questions[size_t(k)], BrovPromptIcon::Question,
                                              BrovPromptButtons::OkCancel);
        });
    // The answers may be read only after the joins, which order the workers' writes before the
    // checks.
    for (auto& worker : workers) worker.join();
    ui.Invoke([] {});  // every box handed over before is shown by now
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(questions[size_t(k)]);
        EXPECT_EQ(answers[size_t(k)], questions[size_t(k)].back() % 2 == 0
                                          ? BrovPromptAnswer::Ok
                                          : BrovPromptAnswer::Cancel);
        EXPECT_EQ(errorAnswers[size_t(k)], BrovPromptAnswer::Ok) << "an OK box answers at once";
    }
    std::vector<std::string> allAsked = questions;
    allAsked.insert(allAsked.end(), errors.begin(), errors.end());
    // Asked() returns sorted texts, so the expected ones are sorted too, which puts the errors
    // before the questions. The notices were built in letter order and need no sorting.
    std::sort(allAsked.begin(), allAsked.end());
    EXPECT_EQ(desk.Asked(), allAsked);
    EXPECT_EQ(desk.Told(), notices);
}

TEST(BrovUiHandoff, ClosingAnswersWaitingQuestionsCancel) {
    Bench bench;
    HeadlessDispatcher& ui = bench.ui;
    Desk& desk = bench.desk;
    BrovUiHandoff& handoff = bench.handoff;
    // The UI thread is busy until the test lets it go.
    std::promise<void> release;
    // A shared_future can be copied into the task, where a plain future could only be moved.
    std::shared_future<void> released = release.get_future().share();
    // While this task blocks the UI thread, whatever is posted after it stays queued and cannot be
    // shown.
    ui.PostTask([released] { released.wait(); });
    handoff.ShowNotice(BrovNoticeKind::Warning, "notice", "");
    // Show blocks until it has an answer, so it runs on a thread of its own and leaves this one
    // free to close the hand-off.
    auto asked = std::async(std::launch::async, [&] {
        return handoff.Show("question b", BrovPromptIcon::Question, BrovPromptButtons::OkCancel);
    });
    while (ui.Queued() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The notice and the question are both queued by now, so the close meets a question that is
    // really waiting, not one that comes later.
    handoff.Close();
    // The UI thread is still held here, so this answer can only come from the close.
    EXPECT_EQ(asked.get(), BrovPromptAnswer::Cancel) << "b would have been answered OK";
    // A question asked after the close gets Cancel at once, without the UI thread; "d" is even and
    // would have been answered Ok.
    EXPECT_EQ(handoff.Show("question d", BrovPromptIcon::Question, BrovPromptButtons::OkCancel),
              BrovPromptAnswer::Cancel);
    release.set_value();
    // Lets the UI thread work through what was left in its queue, so a box shown late would be
    // recorded before the checks below.
    ui.Invoke([] {});
    EXPECT_TRUE(desk.Asked().empty()) << "nothing shown after the close";
    EXPECT_TRUE(desk.Told().empty());
}

// A question from the UI thread itself must be asked directly: posting it and waiting would block
// the very thread that has to show it.
TEST(BrovUiHandoff, AQuestionOnTheUiThreadIsAskedThere) {
    Bench bench;
    HeadlessDispatcher& ui = bench.ui;
    Desk& desk = bench.desk;
    BrovUiHandoff& handoff = bench.handoff;
    // Starts as Cancel, so the Ok expected below must have come from the desk.
    BrovPromptAnswer answer = BrovPromptAnswer::Cancel;
    ASSERT_TRUE(ui.Invoke([&] {
        answer = handoff.Show("question b", BrovPromptIcon::Question, BrovPromptButtons::OkCancel);
    }));
    EXPECT_EQ(answer, BrovPromptAnswer::Ok);
    EXPECT_EQ(desk.Asked(), std::vector<std::string>{"question b"});
}

// Both windows show a notice or a question with one mapping; a question
// notice (the target options' refusals) wears the question icon.
TEST(BrovUiHandoff, BoxTypesOfNoticesAndQuestions) {
    const struct {
        BrovNoticeKind kind;
        unsigned type;
    } notices[] = {
        {BrovNoticeKind::Information, nvui::kMbOk | nvui::kMbIconInformation},
        {BrovNoticeKind::Warning, nvui::kMbOk | nvui::kMbIconWarning},
        {BrovNoticeKind::Error, nvui::kMbOk | nvui::kMbIconError},
        {BrovNoticeKind::Question, nvui::kMbOk | nvui::kMbIconQuestion},
    };
    for (const auto& n : notices) EXPECT_EQ(BrovNoticeBoxType(n.kind), n.type) << int(n.kind);
    // The buttons and the icon each add their own bits to the type, so both are checked in two
    // different pairings.
    EXPECT_EQ(BrovPromptBoxType(BrovPromptIcon::Question, BrovPromptButtons::OkCancel),
              unsigned(nvui::kMbOkCancel | nvui::kMbIconQuestion));
    EXPECT_EQ(BrovPromptBoxType(BrovPromptIcon::Error, BrovPromptButtons::Ok),
              unsigned(nvui::kMbOk | nvui::kMbIconError));
}
