// How a V7 download operation fails: a failing step throws the line it logs,
// and the operation that ran the step logs that line and gives 0.
#pragma once

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

// The levels of a slot's log lines (CDownloadBase::Log and LogFunc).
enum class BrovLog : int {
    Debug = 0,    // LogFunc only
    Line = 1,     // a new line
    Replace = 2,  // Log only: replaces the last line
    Error = 3,    // an error line
};

struct BrovFail {
    std::string text;
    BrovLog level = BrovLog::Error;
    // "function : text" when set; else the bare line.
    bool underFunction = true;
    // Logged where it happened: the operation adds no line.
    bool logged = false;
};

// What the system said of the last failed call, as the failure lines end.
inline std::string BrovErrnoReason() {
    return std::string("\n\n(") + std::strerror(errno) + ")";
}

// An error line under the operation's function name.
[[noreturn]] inline void Fail(std::string text) {
    throw BrovFail{std::move(text)};
}
// An error line of its own.
[[noreturn]] inline void FailLine(std::string text) {
    throw BrovFail{std::move(text), BrovLog::Error, false};
}

// A step that logged its own failure (and gave 0) fails the operation too.
inline void Require(int ok) {
    if (!ok) throw BrovFail{std::string(), BrovLog::Error, false, true};
}

// A buffer of `size` bytes; `failure` when memory runs out.
inline std::vector<uint8_t> BrovAllocate(size_t size, const char* failure) {
    try {
        return std::vector<uint8_t>(size);
    } catch (const std::bad_alloc&) {
        Fail(failure);
    }
}

// Runs `body`; a failure goes to `report` and gives 0, success gives 1.
template <typename Body, typename Report>
int BrovRunStep(Body&& body, Report&& report) {
    try {
        body();
    } catch (const BrovFail& f) {
        report(f);
        return 0;
    }
    return 1;
}
