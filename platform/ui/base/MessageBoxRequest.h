// A message box as the programs ask for it, without Qt: the button set and
// icon of the type word, and the answer codes, with their classic values so
// that type words and answers stored or compared as numbers keep meaning.
// nvui::MessageBox (platform/ui/qt/MessageBox.h) shows one; these rules say
// what a box answers when nobody clicks (a test, NV_UI_ANSWER, no UI).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nvui {

// Type word: one button set, optionally or'ed with an icon and a default button.
enum MessageBoxType : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbAbortRetryIgnore = 0x2,
    kMbYesNoCancel = 0x3,
    kMbYesNo = 0x4,
    kMbRetryCancel = 0x5,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
    kMbDefButton2 = 0x100,
    kMbDefButton3 = 0x200,
};
inline constexpr unsigned kMbButtonsMask = 0xF;
inline constexpr unsigned kMbIconMask = 0xF0;
inline constexpr unsigned kMbDefButtonMask = 0xF00;

// Answers (0 is no answer).
enum MessageBoxAnswer : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7,
};

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    unsigned type = kMbOk;
};

// The box's buttons, left to right; up to three, unused slots 0. An unknown
// button set counts as OK alone.
struct MessageBoxButtons {
    int ids[3] = {0, 0, 0};
    int count = 0;
    bool Has(int id) const;
};
MessageBoxButtons ButtonsOf(unsigned type);

// The answer of the default button (the first, unless kMbDefButton2/3 names
// an existing other one): what Enter gives.
int DefaultAnswer(unsigned type);
// What closing the box without a click gives: Cancel where the box has it,
// else No, else OK, else Abort. Also the answer of a box that could not be
// shown at all (no UI thread left).
int ClosingAnswer(unsigned type);

// "ok", "yes", "no" or "cancel" (any case) as an answer; none for other text.
std::optional<int> ParseAnswerName(std::string_view name);
// "OK", "Cancel", ... for logs and test messages; "none" for 0.
const char* AnswerName(int answer);
// What a scripted answer (NV_UI_ANSWER) gives for this box: the answer when
// the box has that button, else its default answer.
int ScriptedAnswer(unsigned type, int wanted);

// The line written to standard error for every box shown:
// message box "Caption" [OK/Cancel]: text
// Line breaks in the text are written as " | " so that the box stays one line.
std::string DescribeMessageBox(const MessageBoxRequest& request);

}  // namespace nvui
