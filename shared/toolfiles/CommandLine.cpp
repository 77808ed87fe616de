/*
 * Groundwork for command-line tools: checked arguments and numbers, folders named by the
 * environment, locks against a second run, stop signals and a last check of standard output.
 * Arguments is a cursor: Next hands out an argument and remembers it, and Value, Integer or Real
 * then read the one after it and name the remembered one in their messages. Parsers, folder
 * lookups and locks that can fail return false with the reason in *why. A lock is an flock on a
 * descriptor its object keeps open, so it lasts until that descriptor is closed.
 */
#include "CommandLine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <iostream>

namespace toolfiles {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Fifteen significant digits print a bound such as 0.1 as 0.1, without the tail of its binary
// value.
std::string Range(double lo, double hi) {
    char text[96];
    std::snprintf(text, sizeof text, "%.15g to %.15g", lo, hi);
    return text;
}

}  // namespace

bool ParseReal(const std::string& option, const std::string& text, double lo, double hi,
               double* value, std::string* why) {
    const char* begin = text.c_str();
    // Stays null when strtod is not called at all, that is for a text that is empty, starts with
    // white space or holds an x; the test below then reports it as not a number.
    char* end = nullptr;
    errno = 0;
    // Decimal only: strtod would also read hex ("0x10" as 16).
    const double v = text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
                             text.find_first_of("xX") != std::string::npos
                         ? 0
                         : std::strtod(begin, &end);
    // The whole text: a NUL inside it ends it early for strtod.
    if (end == nullptr || end == begin || end != begin + text.size()) {
        *why = option + ": " + Quoted(text) + " is not a number";
        return false;
    }
    // strtod also reads "inf" and "nan", and turns 1e999 into infinity. A NaN has to be stopped
    // here, since both comparisons of the range test are false for it.
    if (!std::isfinite(v)) {
        *why = option + ": " + text + " is not a finite number";
        return false;
    }
    if (v < lo || v > hi) {
        *why = option + ": " + text + " lies outside " + Range(lo, hi);
        return false;
    }
    *value = v;
    return true;
}

// The digits argument settles the base. Under Hex both "10" and "0x10" give 16; under Decimal
// "0x10" is refused; otherwise "10" gives ten and "0x10" sixteen. On failure *value is left as it
// was.
bool ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi,
                  int64_t* value, std::string* why, Digits digits) {
    // Checked by hand: strtoll takes spaces, and with base 0 a leading 0 as octal.
    std::string body = text;
    int base = 10;
    // More than two characters are asked for, so a bare "0x" is not taken as a prefix and fails on
    // its x below.
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (digits != Digits::Decimal && prefixed) {
        body = text.substr(2);
        base = 16;
    } else if (digits == Digits::Hex) {
        base = 16;
    }
    // A sign is let through in base 10 alone: "-5" is read, while "-0x5" fails on the x. A lone
    // sign or an empty text leaves no digits after first and is refused by the next test.
    const size_t first = base == 10 && !body.empty() && (body[0] == '-' || body[0] == '+') ? 1 : 0;
    const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (body.size() <= first || body.find_first_not_of(allowed, first) != std::string::npos) {
        *why = option + ": " + Quoted(text) +
               (digits == Digits::Decimal ? " is not a whole number"
                : digits == Digits::Hex   ? " is not a hex number"
                                          : " is not a whole number (decimal, or hex after 0x)");
        return false;
    }
    // The conversions set errno on overflow but do not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long v = 0;
    if (base == 16) {
        const unsigned long long u = std::strtoull(body.c_str(), &end, 16);
        // Values above INT64_MAX would turn negative in the cast: FFFFFFFFFFFFFFFF would become -1
        // and could pass a range that reaches below zero.
        if (u > static_cast<unsigned long long>(INT64_MAX)) errno = ERANGE;
        v = static_cast<long long>(u);
    } else {
        v = std::strtoll(body.c_str(), &end, 10);
    }
    if (errno == ERANGE || v < lo || v > hi) {
        // In the digits the user wrote.
        char range[64];
        if (digits == Digits::Hex)
            std::snprintf(range, sizeof range, "%llX to %llX", static_cast<long long>(lo),
                          static_cast<long long>(hi));
        else
            std::snprintf(range, sizeof range, "%lld to %lld", static_cast<long long>(lo),
                          static_cast<long long>(hi));
        *why = option + ": " + text + " lies outside " + range;
        return false;
    }
    *value = v;
    return true;
}

// Puts a text in quotes with its control bytes made visible, so that it stays on one line: a tab
// followed by byte 0x07 becomes "\t\x07". Quotes and backslashes are escaped too, which keeps the
// end of the text recognisable.
std::string Shown(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += std::string("\\") + c;
        } else if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            // A whole UTF-8 sequence stays as written; any other byte is escaped.
            const size_t length = u >= 0xC2 && u <= 0xDF   ? 2
                                  : u >= 0xE0 && u <= 0xEF ? 3
                                  : u >= 0xF0 && u <= 0xF4 ? 4
                                                           : 0;
            // Counts the lead byte and the continuation bytes (10xxxxxx) that follow it, stopping
            // at the end of the text. C3 A9 reaches its length of 2 and is kept; a C3 at the very
            // end does not and is written as \xc3.
            size_t k = 1;
            while (length != 0 && k < length && i + k < text.size() &&
                   (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
                ++k;
            if (length != 0 && k == length) {
                out += text.substr(i, length);
                // The loop's own ++i steps over the last byte of the sequence.
                i += length - 1;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            }
        }
    }
    return out + "\"";
}

// Starts at 1 because argv[0] is the program's name.
Arguments::Arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

Arguments::Arguments(std::vector<std::string> args) : args_(std::move(args)) {}

// The first "--" is swallowed and ends the options: from "-v -- -x" come -v as an option and -x as
// a plain argument. A second "--" is handed out like any other. A lone "-" does not count as an
// option either. Returns false once the arguments are used up.
bool Arguments::Next(std::string* arg) {
    if (!ended_ && next_ < args_.size() && args_[next_] == "--") {
        ended_ = true;
        ++next_;
    }
    if (next_ >= args_.size()) return false;
    last_ = args_[next_++];
    option_ = !ended_ && last_.size() > 1 && last_[0] == '-';
    *arg = last_;
    return true;
}

// Takes the next argument whatever it looks like, so that "-5" can be a value; a "--" here is a
// value too and does not end the options. An empty one is stepped over even though it is refused,
// so a later Next does not meet it.
bool Arguments::Value(std::string* value, std::string* why) {
    if (next_ >= args_.size()) {
        *why = last_ + " needs a value";
        return false;
    }
    // Empty would quietly stand for the default, or for no file at all.
    if (args_[next_].empty()) {
        *why = last_ + ": the value is empty";
        ++next_;
        return false;
    }
    *value = args_[next_++];
    return true;
}

// Value does not touch last_, so a message about the number still names the option it belongs to.
bool Arguments::Integer(int64_t lo, int64_t hi, int64_t* value, std::string* why, Digits digits) {
    std::string text;
    return Value(&text, why) && ParseInteger(last_, text, lo, hi, value, why, digits);
}

bool Arguments::Real(double lo, double hi, double* value, std::string* why) {
    std::string text;
    return Value(&text, why) && ParseReal(last_, text, lo, hi, value, why);
}

// An unset or empty TMPDIR gives /tmp without further checks. One that is set but unusable is an
// error, not a reason to fall back to /tmp.
bool TempFolder(std::string* folder, std::string* why) {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0') {
        *folder = "/tmp";
        return true;
    }
    struct stat st {};
    const std::string named = std::string("TMPDIR=") + tmpdir + ": ";
    const std::string fix = "; set TMPDIR to a folder this user may write, or unset it";
    // A relative one names another folder in each folder a run or its
    // children work in: the work folder made there is lost to them.
    if (tmpdir[0] != '/') {
        *why = named + "a relative path" + fix;
        return false;
    }
    if (stat(tmpdir, &st) != 0) {
        *why = named + (errno == ENOENT ? "no such folder" : std::strerror(errno)) + fix;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = named + "not a folder" + fix;
        return false;
    }
    // Making an entry in a folder takes both write and search permission, hence the two bits.
    if (access(tmpdir, W_OK | X_OK) != 0) {
        *why = named + "cannot be written: " + std::strerror(errno) + fix;
        return false;
    }
    *folder = tmpdir;
    return true;
}

// mkdtemp writes the name it chose over the X's in place, so pattern holds the finished path
// afterwards. The new folder is open to its owner alone.
bool MakeTempFolder(const std::string& prefix, std::string* folder, std::string* why) {
    std::string base;
    if (!TempFolder(&base, why)) return false;
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = base + ": cannot make a folder in it: " + std::strerror(errno);
        return false;
    }
    *folder = pattern;
    return true;
}

// The XDG variable is taken as it stands, while HOME gets the usual subfolder: HOME=/home/user
// gives /home/user/.local/share for Data. The path is only named here; whether it exists is not
// checked.
bool UserFolder(UserFolderKind kind, std::string* folder, std::string* why) {
    const char* xdg = kind == UserFolderKind::Data ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME";
    const char* below = kind == UserFolderKind::Data ? "/.local/share" : "/.config";
    // The specification of these variables leaves out relative paths.
    if (const char* v = std::getenv(xdg); v != nullptr && v[0] == '/') {
        *folder = v;
        return true;
    }
    // HOME=/ is a service's, not a person's: its folders are shared.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/' && home[1]) {
        *folder = std::string(home) + below;
        return true;
    }
    *why = std::string("neither ") + xdg + " nor HOME names a user's folder (an absolute path)";
    return false;
}

// True with an empty folder means that the variable is unset or empty, so callers must look at the
// string as well as at the result.
bool FolderVariable(const char* name, std::string* folder, std::string* why) {
    const char* value = std::getenv(name);
    folder->clear();
    if (value == nullptr || *value == '\0') return true;
    if (value[0] != '/') {
        *why = std::string(name) + "=" + value +
               ": a relative path, taken in each program's working folder; set " + name +
               " to an absolute path, or unset it";
        return false;
    }
    *folder = value;
    return true;
}

// An unset or relative value gives an empty string and no message.
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? runtime : "";
}

// Closing the descriptor gives up the flock; the folder itself needs no tidying.
FolderLock::~FolderLock() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The process that holds an flock on the file (device, inode), from the
// system's table of locks, as "NAME (process PID)".
std::string LockHolder(dev_t device, ino_t inode) {
    FILE* locks = std::fopen("/proc/locks", "r");
    if (!locks) return "another run";
    char line[256];
    std::string holder = "another run";
    while (std::fgets(line, sizeof line, locks)) {
        char kind[16] = "", mode[16] = "", access[16] = "";
        int pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long node = 0;
        // A line reads like "1: FLOCK ADVISORY WRITE 1234 08:02:5678 0 EOF", with the device
        // numbers in hex and the inode in decimal. A waiting process has "->" before FLOCK, which
        // shifts the words so that fewer than seven fields match, and the line is passed over.
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid,
                        &major, &minor, &node) != 7 ||
            std::strcmp(kind, "FLOCK") != 0 || node != inode || makedev(major, minor) != device)
            continue;
        char path[64], name[64] = "";
        // The process may have ended by now; name then stays empty and the message falls back to
        // "a process" with its number.
        std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
        if (FILE* comm = std::fopen(path, "r")) {
            if (std::fgets(name, sizeof name, comm)) name[std::strcspn(name, "\n")] = '\0';
            std::fclose(comm);
        }
        holder =
            std::string(name[0] ? name : "a process") + " (process " + std::to_string(pid) + ")";
        break;
    }
    std::fclose(locks);
    return holder;
}

// What a file in a lock file's place is instead.
std::string NotALockFile(const struct stat& st) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a link";
    // Both callers come here with a regular file only when it has more than one link, so this
    // answer fits.
    if (S_ISREG(st.st_mode)) return "a file with another name (a hard link)";
    return "not a file";
}

}  // namespace

bool FolderLock::Take(const std::string& folder, const std::string& program, std::string* why,
                      bool* busy) {
    (void)program;
    if (busy) *busy = false;
    // The folder itself is locked: no file is added to it.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = folder + ": cannot hold it for this run: " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting. flock counts a second open of the
    // folder as another owner, so taking the same folder again through this object also reports it
    // as busy.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (busy) *busy = errno == EWOULDBLOCK;
        struct stat st {};
        fstat(fd, &st);
        *why = folder + ": in use by " + LockHolder(st.st_dev, st.st_ino) +
               "; wait for it to end or use another folder";
        close(fd);
        return false;
    }
    // The earlier lock is dropped only after the new one is held; a failed Take leaves it in
    // place.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

// The lock is a hidden file beside path that holds its owner's process number. This object's
// earlier lock is released first, so after a failure it holds none.
bool LockBeside::Take(const std::string& path, std::string* why, bool* busy) {
    Release();
    if (busy) *busy = false;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        *why = path + ": names no file";
        return false;
    }
    // "out/a.bin" gives "out/.a.bin.lock", and a bare "a.bin" gives ".a.bin.lock" in the working
    // folder.
    const std::string lock = (slash == std::string::npos ? "" : folder) + "." + name + ".lock";
    // Looked at before it is opened: a device is never opened at all.
    if (struct stat there{};
        lstat(lock.c_str(), &there) == 0 && (!S_ISREG(there.st_mode) || there.st_nlink > 1)) {
        *why = lock + ": " + NotALockFile(there) +
               ", not a lock file: remove it or name another output";
        return false;
    }
    // The owner removes its file as it ends: once locked, the name must
    // still lead to the file that holds the lock.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name can change between the look above and this open: O_NOFOLLOW refuses a link put
        // there meanwhile, and O_NONBLOCK keeps the open from waiting on a special file.
        const int fd =
            open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            *why = lock + ": " + std::strerror(errno);
            return false;
        }
        // The file is emptied and removed: only a lock file, never a FIFO,
        // a device or a file with another name beside (a hard link), whose
        // bytes belong to someone else. (No name at all: its owner just
        // removed it; the next attempt makes a new one.)
        struct stat opened {};
        // Asked of the descriptor, not the name, so the answer is about the very file that would
        // be emptied.
        if (fstat(fd, &opened) != 0) {
            *why = lock + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (!S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
            close(fd);
            *why = lock + ": " + NotALockFile(opened) +
                   ", not a lock file: remove it or name another output";
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved because fstat and close may overwrite errno before it is tested.
            const int error = errno;
            struct stat st {};
            fstat(fd, &st);
            close(fd);
            if (busy) *busy = error == EWOULDBLOCK;
            *why = error == EWOULDBLOCK ? path + ": in use by " + LockHolder(st.st_dev, st.st_ino)
                                        : lock + ": " + std::strerror(error);
            return false;
        }
        struct stat held {
        }, named{};
        // Suppose run A removes the file between B's open and B's flock: B then holds a lock on a
        // file without a name, while C may lock a new one. B's stat finds nothing or C's file, so
        // B goes round again. The device is compared too, since inode numbers are unique only
        // within one.
        if (fstat(fd, &held) == 0 && stat(lock.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(getpid()) + "\n";
            // Emptied first, or a shorter number would leave old digits behind: "77" written over
            // "12345" would be followed by a line "45".
            if (ftruncate(fd, 0) != 0 ||
                pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
                *why = lock + ": " + std::strerror(errno);
                unlink(lock.c_str());
                close(fd);
                return false;
            }
            // Set once everything has succeeded, so the failures above leave nothing for Release
            // to undo.
            fd_ = fd;
            lockPath_ = lock;
            return true;
        }
        close(fd);
    }
    *why = lock + ": cannot be locked";
    return false;
}

// Does nothing when no lock is held, so it may be called repeatedly. The close is what gives up
// the flock.
void LockBeside::Release() {
    if (fd_ < 0) return;
    // Removed while still held: a newcomer that opened it retries on a new file.
    unlink(lockPath_.c_str());
    close(fd_);
    fd_ = -1;
    lockPath_.clear();
}

// An empty result means no objection: lstat found nothing, or the path is a link into /dev/pts/.
// Only the link's text is read, so a link left over from a terminal that is gone passes as well.
// Any other result is the reason for a message.
std::string PortLinkRefusal(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "";
    if (!S_ISLNK(st.st_mode)) return "exists and is not a link (it is not replaced)";
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the length it
    // returns.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return std::string("its link cannot be read: ") + std::strerror(errno);
    const std::string to(target, size_t(n));
    if (to.rfind("/dev/pts/", 0) == 0) return "";
    return "a link to " + to + ", not to a port (it is not replaced)";
}

// Blocked signals stay pending instead of ending the program, until Wait takes them. The mask
// belongs to the calling thread and is inherited by threads it starts later, so this object has to
// be made before them; a thread already running could still receive the signal.
StopSignals::StopSignals() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
}

// Must run on the thread that made the object, as the mask is that thread's. A stop signal still
// pending is delivered once the old mask lets it through.
StopSignals::~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

// Returns the signal's number, or 0 when the time runs out. With ms at zero or below it just looks
// for a pending signal.
int StopSignals::Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Worked out afresh from the fixed end on each round, so interruptions do not lengthen the
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            end - std::chrono::steady_clock::now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
        const timespec limit{static_cast<time_t>(ns / 1000000000),
                             static_cast<long>(ns % 1000000000)};
        const int taken = sigtimedwait(&set_, nullptr, &limit);
        if (taken > 0) return taken;
        // Another signal's handler ran meanwhile: the time left still counts.
        if (errno != EINTR || ns == 0) return 0;
    }
}

// Meant for the very end of a run: buffered output may meet a full disk only when it is flushed,
// after the status was settled. Returns the status to exit with.
int FinishOutput(const char* program, int status) {
    // Goes before the fflush because cout may pass its characters into stdout's buffer, which must
    // then be written out too.
    std::cout.flush();
    const bool streamFailed = std::cout.fail();
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || streamFailed;
    if (!failed) return status;
    // An earlier write's failure leaves no reason behind, only the mark.
    std::fprintf(stderr, "%s: standard output cannot be written%s%s\n", program,
                 errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
    // A status that already tells of a failure is kept; 0 becomes 1.
    return status == 0 ? 1 : status;
}

}  // namespace toolfiles
