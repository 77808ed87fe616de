// What every command-line tool does alike: numbers read strictly, a folder
// held by one run at a time, and a failed write to standard output reported
// as a failure.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

namespace toolfiles {

// The whole of text as a finite number from lo to hi; else false and why
// names the option: "--hours: \"abc\" is not a number", "--hours: nan is not
// a finite number", "--week: 99999999999999 lies outside 1 to 2920".
bool ParseReal(const std::string& option, const std::string& text, double lo, double hi,
               double* value, std::string* why);
// The same for a whole number (decimal, or hex after 0x when hex is true).
bool ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi,
                  int64_t* value, std::string* why, bool hex = false);

// A folder that one run writes: held by an flock on the folder itself
// (released by the system when the process ends; nothing is added to it).
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
    // False with why ("FOLDER: in use by satengine-host (process 1234)", the
    // holder's name as the system knows it, or why the folder cannot be
    // opened) when another run holds it. program is for the caller's messages.
    bool Take(const std::string& folder, const std::string& program, std::string* why);

private:
    int fd_ = -1;
};

// A path that one run makes and others must not re-point (a link to its
// port): held by an flock on ".NAME.lock" beside it, which holds the
// process id. A killed run's lock file never blocks: the system let go of
// its lock, and the next run takes the same file.
class LockBeside {
public:
    LockBeside() = default;
    LockBeside(const LockBeside&) = delete;
    LockBeside& operator=(const LockBeside&) = delete;
    ~LockBeside() { Release(); }
    // False with why ("PATH: in use by satengine-host (process 1234)", or
    // why the lock file cannot be made); busy, when given, tells the first.
    bool Take(const std::string& path, std::string* why, bool* busy = nullptr);
    void Release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string lockPath_;
};

// SIGINT, SIGTERM and SIGHUP (a closed terminal) taken by a tool that runs
// until stopped: blocked in the making thread and in every thread it starts
// later, so that none is lost in a handler on a thread that does not look
// for it; a blocked signal waits for Take or Wait. Make it before the
// tool's first thread; its end lets them through again.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();
    // The signal that came (taken), or 0; never waits.
    int Take() { return Wait(0); }
    // Waits up to ms for one: the signal, or 0.
    int Wait(int ms);

private:
    sigset_t set_;
    sigset_t old_;
};

// Flushes standard output (C and C++ streams); when it could not be written
// (a full device, a closed pipe), says so on standard error and gives 1 for a
// status of 0. A tool's main returns FinishOutput(program, status).
int FinishOutput(const char* program, int status);

}  // namespace toolfiles
