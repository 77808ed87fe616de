/*
 * Checks files before a program reads or replaces them, and words a refusal for the user. Files
 * are compared by the device and inode that stat gives, so two spellings, a symbolic link and a
 * hard link of one file count as the same. OpenInput records what it opens in a list behind one
 * mutex, and the output checks look there, so inputs must be opened or noted before an output is
 * checked against them. The descriptor, stream and whole-file readers build on OpenInput. Text
 * splitting, outputs written in place and a comparison of folders follow.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace toolfiles {

namespace {

// A file's identity is the pair of device and inode; the inode alone may repeat on another file
// system. The name serves only for messages.
struct Noted {
    dev_t device;
    ino_t inode;
    std::string name;
};
// Guards both lists below. It is not recursive: OutputRefusal calls IsOwnFile and IsNotedInput one
// after the other and each locks for itself, so neither may be called with it held.
std::mutex gNotedLock;
std::vector<Noted> gNoted;
std::vector<Noted> gOwn;  // name: what the file is to the program

// A file opened twice, or by two names, is kept once under the name noted first, and messages show
// that one.
void Note(const struct stat& st, const std::string& name) {
    std::lock_guard<std::mutex> lock(gNotedLock);
    for (const Noted& n : gNoted) {
        if (n.device == st.st_dev && n.inode == st.st_ino) return;
    }
    gNoted.push_back({st.st_dev, st.st_ino, name});
}

// What a path that is not a regular file names instead.
std::string Kind(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device, not a file";
    if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
    return "not a regular file";
}

// An existing path that must be a regular file this process may use in mode
// (R_OK or W_OK); false with why otherwise.
bool UsableFile(const std::string& path, const struct stat& st, int mode, std::string* why) {
    if (!S_ISREG(st.st_mode)) {
        *why = path + ": " + Kind(st);
        return false;
    }
    if (access(path.c_str(), mode) != 0) {
        *why = path + (mode == R_OK ? ": cannot be read: " : ": cannot be written: ") +
               std::strerror(errno);
        return false;
    }
    return true;
}

// ENOENT gets the short wording; other errors, such as ENOTDIR for a file used as a folder on the
// way, keep the system's text.
std::string Missing(const std::string& path, int error) {
    return (path.empty() ? std::string("(empty name)") : path) +
           (error == ENOENT ? ": no such file" : std::string(": ") + std::strerror(error));
}

}  // namespace

// The file must exist at the call, since its identity comes from stat: a path with nothing there
// is passed over silently. A log is therefore noted after it has been created.
void NoteOwnFile(const std::string& path, const std::string& what) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(gNotedLock);
    gOwn.push_back({st.st_dev, st.st_ino, what});
}

namespace {

// Carried through the void pointer of dl_iterate_phdr: device and inode go in, and name comes back
// when a library matches.
struct LoadedSearch {
    dev_t device;
    ino_t inode;
    std::string name;
};

// The program and every library it has loaded, its dlopen()ed ones too.
int FindLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<LoadedSearch*>(data);
    const char* name = info->dlpi_name;
    // The main program is listed with an empty name; IsOwnFile finds it through /proc/self/exe
    // instead. Returning 0 goes on to the next object.
    if (name == nullptr || name[0] == '\0') return 0;
    struct stat st {};
    if (stat(name, &st) != 0 || st.st_dev != search->device || st.st_ino != search->inode) return 0;
    search->name = name;
    // A value other than 0 ends the walk, and dl_iterate_phdr hands it to IsOwnFile as its sign of
    // a match.
    return 1;
}

}  // namespace

bool IsOwnFile(const std::string& path, std::string* what) {
    struct stat st {
    }, self{};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    // stat follows this link to the running executable, so the answer does not depend on the name
    // the program was started by.
    if (stat("/proc/self/exe", &self) == 0 && self.st_dev == st.st_dev &&
        self.st_ino == st.st_ino) {
        if (what) *what = "executable";
        return true;
    }
    LoadedSearch search{st.st_dev, st.st_ino, {}};
    if (dl_iterate_phdr(FindLoaded, &search) != 0) {
        const size_t slash = search.name.rfind('/');
        if (what)
            *what = "library " +
                    (slash == std::string::npos ? search.name : search.name.substr(slash + 1));
        return true;
    }
    // Taken only now, so that the lock is not held during the stat calls and the walk through the
    // libraries.
    std::lock_guard<std::mutex> lock(gNotedLock);
    for (const Noted& n : gOwn) {
        if (n.device == st.st_dev && n.inode == st.st_ino) {
            if (what) *what = n.name;
            return true;
        }
    }
    return false;
}

// The link test has to come first: for a link to nowhere the stat in IsOwnFile and IsNotedInput
// fails, both answer false, and the path would pass as free.
std::string OutputRefusal(const std::string& path, bool inPlace) {
    struct stat st {};
    // lstat looks at the link itself and stat at its target, so errno here is that of the failed
    // stat. It is kept in loop before readlink can change it.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0 &&
        (errno == ENOENT || errno == ELOOP)) {
        // Writing through it would make a file where the link points, which
        // may be anywhere; replacing it would lose the link.
        const bool loop = errno == ELOOP;
        // readlink writes no terminating NUL, so the string is cut to the count it returns.
        std::string to(4096, '\0');
        const ssize_t n = readlink(path.c_str(), to.data(), to.size());
        to.resize(n > 0 ? size_t(n) : 0);
        if (loop)
            return "a link to " + to +
                   ", which leads back round through links and never to a file: name a file";
        return "a link to " + to + ", which does not exist: name " + to +
               " itself, or another file";
    }
    std::string what;
    if (IsOwnFile(path, &what)) {
        // Tells the kinds apart by the very words IsOwnFile writes, so the two must change
        // together. With inPlace, "library libx.so" is still refused while "settings" goes
        // through.
        const bool fixed = what == "executable" || what.rfind("library ", 0) == 0;
        if (fixed || !inPlace) return "the program's own " + what + ": name another output";
    }
    std::string input;
    if (!inPlace && IsNotedInput(path, &input))
        return "an input of this run (" + input + "): name another output";
    return "";
}

void NoteInput(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) Note(st, path);
}

bool IsNotedInput(const std::string& path, std::string* input) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    std::lock_guard<std::mutex> lock(gNotedLock);
    for (const Noted& n : gNoted) {
        if (n.device == st.st_dev && n.inode == st.st_ino) {
            if (input) *input = n.name;
            return true;
        }
    }
    return false;
}

bool ReadableFile(const std::string& path, std::string* why) {
    struct stat st {};
    if (path.empty()) {
        *why = "(empty name): no such file";
        return false;
    }
    if (stat(path.c_str(), &st) != 0) {
        *why = Missing(path, errno);
        return false;
    }
    return UsableFile(path, st, R_OK, why);
}

bool ExistingFolder(const std::string& path, std::string* why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *why = path + ": " + (errno == ENOENT ? "no such folder" : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = path + ": not a folder";
        return false;
    }
    return true;
}

bool WritableTarget(const std::string& path, std::string* why) {
    struct stat st {};
    if (path.empty()) {
        *why = "(empty name): an empty name is no file: name the output";
        return false;
    }
    // Without this, "out/" would be split below into the folder "out" and an empty file name.
    if (path.back() == '/') {
        *why = path + ": names a folder, not a file";
        return false;
    }
    if (path == "-") {
        *why =
            "-: standard output is not an output of this program: name a file (./- for one "
            "called -)";
        return false;
    }
    // A failed stat is no refusal yet, as a new file is allowed; a link to nowhere also fails here
    // and is caught by OutputRefusal.
    if (stat(path.c_str(), &st) == 0 && !UsableFile(path, st, W_OK, why)) return false;
    if (const std::string refused = OutputRefusal(path); !refused.empty()) {
        *why = path + ": " + refused;
        return false;
    }
    // "nav.txt" gives ".", "/nav.txt" gives "/", and "out/nav.txt" gives "out".
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = path + ": no folder " + folder;
        return false;
    }
    // Making or replacing an entry in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = path + ": its folder cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

int OpenInput(const std::string& path, InputRefusal* refusal, bool asInput) {
    *refusal = InputRefusal{};
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // Saved before the stat below can overwrite errno; when that stat succeeds, the reason
        // must come from the open.
        refusal->error = path.empty() ? ENOENT : errno;
        if (path.empty() || stat(path.c_str(), &st) != 0) {
            // What is missing may be a folder on the way, or the name itself.
            if (!path.empty()) refusal->error = errno;
            refusal->missing = true;
            refusal->reason = std::strerror(refusal->error);
        } else {
            // A socket fails the open; say what it is, not the system's ENXIO.
            refusal->reason = S_ISREG(st.st_mode)
                                  ? "cannot be read: " + std::string(std::strerror(refusal->error))
                                  : Kind(st);
        }
        return -1;
    }
    // Asked of the descriptor, not the path, so the check holds for the very file that was opened
    // even if the path is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal->reason = Kind(st);
        close(fd);
        return -1;
    }
    // The flag was wanted only for the open; the caller gets an ordinary blocking descriptor,
    // which it must close.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (asInput) Note(st, path);
    return fd;
}

int OpenInputFile(const std::string& path, std::string* why, bool asInput) {
    InputRefusal refusal;
    const int fd = OpenInput(path, &refusal, asInput);
    if (fd < 0)
        *why = refusal.missing ? Missing(path, refusal.error) : path + ": " + refusal.reason;
    return fd;
}

FILE* OpenInputStream(const std::string& path, std::string* reason, bool asInput,
                      InputRefusal* refusal) {
    InputRefusal refused;
    const int fd = OpenInput(path, &refused, asInput);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (fd >= 0 && !file) {
        refused.reason = std::strerror(errno);
        refused.error = errno;
        // A failed fdopen does not take over the descriptor. After a successful one, fclose on the
        // stream closes it.
        close(fd);
    }
    if (!file) *reason = refused.reason;
    if (refusal) *refusal = refused;
    return file;
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* data, std::string* why,
                   bool asInput) {
    const int fd = OpenInputFile(path, why, asInput);
    if (fd < 0) return false;
    struct stat st {};
    fstat(fd, &st);
    // Closes the descriptor as well as wording the refusal, so its callers return at once.
    const auto tooLarge = [&](const std::string& what) {
        *why = path + ": " + what + " " + std::to_string(maxBytes) + " this program reads";
        close(fd);
        return false;
    };
    if (uint64_t(st.st_size) > maxBytes)
        return tooLarge(std::to_string(st.st_size) + " bytes, more than the");
    // Read to the end, not to the size first seen: a file that grows
    // meanwhile is read whole, or refused once past the bound.
    const size_t bound = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    // One byte more than the size leaves room for the read that finds the end, so a file that
    // keeps its size needs no second buffer. The bound is one past maxBytes, which lets an excess
    // show; SIZE_MAX is left alone because adding 1 would wrap to 0.
    data->assign(std::min(size_t(st.st_size) + 1, bound), '\0');
    size_t done = 0;
    for (;;) {
        // With maxBytes 10000 and a file first seen at 100 bytes, the buffer goes from 101 to
        // 4096, 8192 and 10001 as the file grows. Full at 10001 means past the limit; short of
        // that, the resize always adds room, so read is not asked for 0 bytes and its 0 means the
        // end.
        if (done == data->size()) {
            if (done > maxBytes) return tooLarge("grew while it was read, past the");
            data->resize(std::min(std::max(done * 2, size_t(4096)), bound));
        }
        const ssize_t n = read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = path + ": cannot be read: " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    close(fd);
    data->resize(done);
    return true;
}

}  // namespace toolfiles

namespace toolfiles {

// text is a view into bytes, not a copy, so the bytes must outlive it. The mark is three bytes
// long and is skipped only at the very start.
bool TextOfBytes(std::string_view bytes, std::string_view* text, std::string* why) {
    if (bytes.find('\0') != std::string_view::npos) {
        *why = "holds NUL bytes: not a text file (UTF-16?); save it as UTF-8 or ASCII";
        return false;
    }
    *text = bytes.substr(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
    return true;
}

bool SplitTextLines(std::string_view bytes, std::vector<std::string_view>* lines,
                    std::string* why) {
    std::string_view text;
    if (!TextOfBytes(bytes, &text, why)) return false;
    lines->clear();
    // A line end as the last byte puts begin at the size and ends the loop, so "a\r\nb\n" gives
    // "a" and "b" with no empty third line.
    for (size_t begin = 0; begin < text.size();) {
        const size_t end = text.find('\n', begin);
        // The lines before the cut one are already in the list, so its size plus one is the number
        // counted from 1.
        if (end == std::string_view::npos) {
            *why = "line " + std::to_string(lines->size() + 1) +
                   ": cut short: the file ends inside it, without a line end";
            return false;
        }
        std::string_view line = text.substr(begin, end - begin);
        // Only one carriage return is taken off; others before it stay in the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines->push_back(line);
        begin = end + 1;
    }
    return true;
}

FILE* OpenInPlaceOutput(const std::string& path, bool append, std::string* why) {
    // Not emptied at the open: only once it is known to be a regular file.
    const int fd = open(
        path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, which a writer would wait for.
        *why = errno == ENXIO    ? "a FIFO, not a file"
               : errno == EISDIR ? "a folder, not a file"
                                 : std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // A FIFO that has a reader opens without error and is refused here, before anything is emptied
    // or written.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISREG(st.st_mode) ? std::strerror(errno) : Kind(st);
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE* file = nullptr;
    // Emptying is left to ftruncate, since fdopen with "w" does not truncate. Should one of these
    // steps fail, file stays null and the descriptor is closed below.
    if ((append || ftruncate(fd, 0) == 0) && flags >= 0 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, append ? "a" : "w");
    if (!file) {
        *why = std::strerror(errno);
        close(fd);
    }
    return file;
}

std::string FolderOverlap(const std::string& work, const std::string& input,
                          const std::string& what) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolves links in the part of the path that exists and tidies the rest by its text, so
    // folders not made yet can be compared.
    const fs::path w = fs::weakly_canonical(fs::absolute(work, ec), ec);
    const fs::path i = fs::weakly_canonical(fs::absolute(input, ec), ec);
    // Whether b lies at or below a, one whole name at a time.
    const auto within = [](const fs::path& a, const fs::path& b) {
        auto x = a.begin(), y = b.begin();
        // Whole names are compared, so "/a/engine2" is not within "/a/engine". A trailing slash
        // yields an empty last name, which ends the walk as the end of the path does.
        for (; x != a.end() && !x->empty(); ++x, ++y)
            if (y == b.end() || *x != *y) return false;
        return true;
    };
    if (!within(i, w)) return "";
    // Each within the other means the same folder. An input lying inside work has already returned
    // empty above.
    return (within(w, i) ? "is " : "lies inside ") + what + " " + input;
}

}  // namespace toolfiles
