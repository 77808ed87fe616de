// What every command-line tool does alike: its arguments walked one way,
// numbers read strictly, a folder held by one run at a time, the temporary
// and user folders found or refused with the variable named, and a failed
// write to standard output reported as a failure.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace toolfiles {

// How a whole number may be written. Hex (after 0x) is taken only where the
// value is an id, an address, a mask or a code that users write in hex (a
// message id, a USB vendor or product, a register); counts, sizes and times
// are decimal. A leading 0 never means octal.
enum class Digits {
    Decimal,       // 2190
    DecimalOrHex,  // 32769 or 0x8001
    Hex,           // 8001 or 0x8001, as in VID:PID
};

// The whole of text as a finite number from lo to hi; else false and why
// names the option: "--hours: \"abc\" is not a number", "--hours: nan is not
// a finite number", "--week: 99999999999999 lies outside 1 to 2920".
bool ParseReal(const std::string& option, const std::string& text, double lo, double hi,
               double* value, std::string* why);
// The same for a whole number written as digits allows.
bool ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi,
                  int64_t* value, std::string* why, Digits digits = Digits::Decimal);

// text in double quotes for a message, with control characters, quotes,
// backslashes and bytes that are not UTF-8 written as C escapes ("a\nb",
// "\xff"), so that a name with a line break or stray bytes shows what it is.
std::string Shown(const std::string& text);

// A command line as every tool reads it: options ("-x", "--name") and
// operands in any order; "--" ends the options, so that an operand after it
// may begin with '-'; "-" alone is an operand. An option's value is the
// argument after it, whatever it begins with, and is never missing or empty.
//
//   toolfiles::Arguments args(argc, argv);
//   for (std::string a; args.Next(&a);) {
//       if (!args.IsOption()) files.push_back(a);
//       else if (a == "--week" && !args.Integer(1, 2920, &week, &why)) return Usage(why);
//   }
class Arguments {
public:
    Arguments(int argc, char** argv);
    explicit Arguments(std::vector<std::string> args);
    // The next argument; false after the last.
    bool Next(std::string* arg);
    // Whether the argument Next gave is an option.
    bool IsOption() const { return option_; }
    // The value of the option Next gave last; false with why ("--week needs a
    // value", "--week: the value is empty").
    bool Value(std::string* value, std::string* why);
    // The value read as ParseInteger and ParseReal read it, the option named.
    bool Integer(int64_t lo, int64_t hi, int64_t* value, std::string* why,
                 Digits digits = Digits::Decimal);
    bool Real(double lo, double hi, double* value, std::string* why);

private:
    std::vector<std::string> args_;
    size_t next_ = 0;
    bool ended_ = false;  // "--" passed
    bool option_ = false;
    std::string last_;
};

// The folder for temporary files: $TMPDIR when set, else /tmp. False with
// why naming TMPDIR when it is set to a relative path or to what is not a
// folder this process may write ("TMPDIR=/gone: no such folder; set TMPDIR
// to a folder or unset it").
bool TempFolder(std::string* folder, std::string* why);
// A new folder of its own in it, "PREFIX-XXXXXX"; false with why.
bool MakeTempFolder(const std::string& prefix, std::string* folder, std::string* why);

// The user's own folders: Data ($XDG_DATA_HOME, else $HOME/.local/share) and
// Config ($XDG_CONFIG_HOME, else $HOME/.config). Only absolute paths count;
// without them false, with why naming the variables, so that nothing lands
// in a shared folder or the current one unasked.
enum class UserFolderKind { Data, Config };
bool UserFolder(UserFolderKind kind, std::string* folder, std::string* why);

// The folder an environment setting of ours names (BROV_USB_DIR,
// NV_WINDOWS_DIR): true with it, or with an empty folder when the variable
// is unset or empty (the caller's default serves). A relative path is
// refused: it would name another folder in each folder a program starts in,
// and programs that meet there would miss each other; false with why
// ("BROV_USB_DIR=usb: a relative path, taken in each program's working
// folder; set BROV_USB_DIR to an absolute path, or unset it").
bool FolderVariable(const char* name, std::string* folder, std::string* why);

// The user's runtime folder, $XDG_RUNTIME_DIR, when it names one by an
// absolute path (the variable's specification leaves relative ones out);
// else empty, and the caller uses its per-user place in /tmp.
std::string RuntimeFolder();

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
    // opened) when another run holds it. program is for the caller's messages;
    // busy, when given, tells whether another run holds it.
    bool Take(const std::string& folder, const std::string& program, std::string* why,
              bool* busy = nullptr);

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
    // The lock file, while held.
    const std::string& lockPath() const { return lockPath_; }

private:
    int fd_ = -1;
    std::string lockPath_;
};

// Why the link to a run's port (a pseudo-terminal) may not be put at path,
// empty when it may: nothing is there, or an older run's link to a
// pseudo-terminal. A file, or a link that leads anywhere else (a user's link
// to a real receiver), is never replaced: "exists and is not a link", "a
// link to /dev/ttyUSB0, not to a port (it is not replaced)".
std::string PortLinkRefusal(const std::string& path);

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
