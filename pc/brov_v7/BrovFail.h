// How a V7 download operation fails: a failing step throws the line it logs,
// and the operation that ran the step logs that line and gives 0.
#pragma once

#include <string>
#include <utility>

// The levels of a slot's log lines (CDownloadBase::Log and LogFunc).
enum class BrovLog : int {
    Debug = 0,   // LogFunc only
    Line = 1,    // a new line
    Replace = 2, // Log only: replaces the last line
    Error = 3,   // an error line
};

struct BrovFail {
    std::string text;
    BrovLog level = BrovLog::Error;
    // "function : text" when set; else the bare line.
    bool underFunction = true;
};

// An error line under the operation's function name.
[[noreturn]] inline void Fail(std::string text) { throw BrovFail{std::move(text)}; }
// An error line of its own.
[[noreturn]] inline void FailLine(std::string text) { throw BrovFail{std::move(text), BrovLog::Error, false}; }

// Runs `body`; a failure goes to `report` and gives 0, success gives 1.
template <typename Body, typename Report>
int BrovRunStep(Body&& body, Report&& report)
{
    try {
        body();
    } catch (const BrovFail& f) {
        report(f);
        return 0;
    }
    return 1;
}
