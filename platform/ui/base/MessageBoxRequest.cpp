#include "MessageBoxRequest.h"

#include <cctype>

namespace nvui {

bool MessageBoxButtons::Has(int id) const {
    for (int i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

MessageBoxButtons ButtonsOf(unsigned type) {
    switch (type & kMbButtonsMask) {
        case kMbOkCancel:
            return {{kIdOk, kIdCancel, 0}, 2};
        case kMbAbortRetryIgnore:
            return {{kIdAbort, kIdRetry, kIdIgnore}, 3};
        case kMbYesNoCancel:
            return {{kIdYes, kIdNo, kIdCancel}, 3};
        case kMbYesNo:
            return {{kIdYes, kIdNo, 0}, 2};
        case kMbRetryCancel:
            return {{kIdRetry, kIdCancel, 0}, 2};
        default:
            return {{kIdOk, 0, 0}, 1};
    }
}

int DefaultAnswer(unsigned type) {
    const MessageBoxButtons buttons = ButtonsOf(type);
    int index = 0;
    if ((type & kMbDefButtonMask) == kMbDefButton2) index = 1;
    if ((type & kMbDefButtonMask) == kMbDefButton3) index = 2;
    return index < buttons.count ? buttons.ids[index] : buttons.ids[0];
}

int ClosingAnswer(unsigned type) {
    const MessageBoxButtons buttons = ButtonsOf(type);
    for (int id : {kIdCancel, kIdNo, kIdOk})
        if (buttons.Has(id)) return id;
    return kIdAbort;
}

std::optional<int> ParseAnswerName(std::string_view name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "ok") return kIdOk;
    if (lower == "yes") return kIdYes;
    if (lower == "no") return kIdNo;
    if (lower == "cancel") return kIdCancel;
    return std::nullopt;
}

const char* AnswerName(int answer) {
    switch (answer) {
        case kIdOk:
            return "OK";
        case kIdCancel:
            return "Cancel";
        case kIdAbort:
            return "Abort";
        case kIdRetry:
            return "Retry";
        case kIdIgnore:
            return "Ignore";
        case kIdYes:
            return "Yes";
        case kIdNo:
            return "No";
        default:
            return "none";
    }
}

int ScriptedAnswer(unsigned type, int wanted) {
    return ButtonsOf(type).Has(wanted) ? wanted : DefaultAnswer(type);
}

std::string DescribeMessageBox(const MessageBoxRequest& request) {
    std::string line = "message box \"" + request.caption + "\" [";
    const MessageBoxButtons buttons = ButtonsOf(request.type);
    for (int i = 0; i < buttons.count; ++i) {
        if (i) line += '/';
        line += AnswerName(buttons.ids[i]);
    }
    line += "]: ";
    for (size_t i = 0; i < request.text.size(); ++i) {
        const char c = request.text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < request.text.size() && request.text[i + 1] == '\n') ++i;
            line += " | ";
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace nvui
