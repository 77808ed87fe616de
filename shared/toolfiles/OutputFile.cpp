#include "OutputFile.h"

#include "InputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace toolfiles {

namespace {

constexpr const char* kDashReason =
    "standard output is not an output of this program: name a file (./- for one called -)";

// The temporaries a signal must not leave behind. A slot is claimed, filled,
// then published; the handler reads only published ones.
enum : int { kFree = 0, kFilling = 1, kPublished = 2 };
constexpr int kSlots = 64;
struct Slot {
    std::atomic<int> state{kFree};
    char path[4096];
};
Slot gSlots[kSlots];

// A temporary is made and put on the list with the stopping signals blocked in
// the making thread, and a handler on another thread waits for the making to
// end: at no moment does a temporary exist that the handler cannot see.
std::atomic<bool> gEnding{false};
std::atomic<int> gMaking{0};

void OnSignal(int signal) {
    RemoveOutputTemporaries();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

}  // namespace

int RememberTemporary(const std::string& path) {
    if (path.size() >= sizeof gSlots[0].path) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        gSlots[i].state.store(kPublished);
        return i;
    }
    return -1;
}

void ForgetTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(kFree);
}

void RemoveOutputTemporaries() {
    gEnding.store(true);
    while (gMaking.load() > 0) {
    }
    for (Slot& s : gSlots) {
        int expected = kPublished;
        if (s.state.compare_exchange_strong(expected, kFilling)) {
            unlink(s.path);
            s.state.store(kFree);
        }
    }
}

int MakeTemporary(std::string* path, bool unique, int* slot) {
    *slot = -1;
    if (path->size() >= sizeof gSlots[0].path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t stopping, old;
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
    pthread_sigmask(SIG_BLOCK, &stopping, &old);
    gMaking.fetch_add(1);
    int fd = -1, error = EINTR;
    int claimed = -1;
    for (int i = 0; i < kSlots && claimed < 0; ++i) {
        int expected = kFree;
        if (gSlots[i].state.compare_exchange_strong(expected, kFilling)) claimed = i;
    }
    if (claimed < 0) {
        error = EMFILE;
    } else if (!gEnding.load()) {
        fd = unique ? mkostemp(path->data(), O_CLOEXEC)
                    : open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        error = errno;
    }
    if (fd >= 0) {
        std::memcpy(gSlots[claimed].path, path->c_str(), path->size() + 1);
        gSlots[claimed].state.store(kPublished);
        *slot = claimed;
    } else if (claimed >= 0) {
        gSlots[claimed].state.store(kFree);
    }
    gMaking.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return fd;
}

void RemoveOutputTemporariesOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

OutputFile::OutputFile(const std::string& target, bool inPlace) : target_(target), path_(target) {
    if (target.empty()) {
        errorNumber_ = ENOENT;
        reason_ = "an empty name is no file: name the output";
        error_ = "(empty name): " + reason_;
        return;
    }
    if (target.back() == '/') {
        errorNumber_ = EISDIR;
        reason_ = "names a folder, not a file";
        error_ = target + ": " + reason_;
        return;
    }
    // "-" means standard output elsewhere; a file by that name is unlooked for.
    if (target == "-") {
        errorNumber_ = EINVAL;
        reason_ = kDashReason;
        error_ = target + ": " + reason_;
        return;
    }
    if (char* resolved = realpath(target.c_str(), nullptr)) {
        path_ = resolved;
        std::free(resolved);
    }
    struct stat st {};
    const bool exists = stat(path_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        Fail("", errno);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        errorNumber_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        reason_ = S_ISDIR(st.st_mode)                          ? "a folder, not a file"
                  : S_ISFIFO(st.st_mode)                       ? "a FIFO, not a file"
                  : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device, not a file"
                                                               : "not a regular file";
        error_ = target + ": " + reason_;
        return;
    }
    if (const std::string refused = OutputRefusal(target, inPlace); !refused.empty()) {
        errorNumber_ = EINVAL;
        reason_ = refused;
        error_ = target + ": " + reason_;
        return;
    }
    if (exists && access(path_.c_str(), W_OK) != 0) {
        Fail("cannot be written", errno);
        return;
    }
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    fd_ = MakeTemporary(&pattern, true, &slot_);
    if (fd_ < 0) {
        Fail("cannot make a file in its folder", errno);
        return;
    }
    temporary_ = pattern;
    if (exists) {
        // The owner can only be given away with the right to do so.
        if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
        }
        fchmod(fd_, st.st_mode & 07777);
    } else {
        fchmod(fd_, 0644);
    }
}

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Fail(const std::string& step, int number) {
    errorNumber_ = number;
    reason_ = step.empty() ? std::strerror(number) : step + ": " + std::strerror(number);
    error_ = target_ + ": " + reason_;
    return false;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail("", n == 0 ? ENOSPC : errno);
            error_ = target_ + ": write failed: " + reason_;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::Sync() {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    const bool synced = fsync(fd) == 0;
    const int syncError = errno;
    if (close(fd) != 0 || !synced) {
        Fail("", synced ? errno : syncError);
        error_ = target_ + ": write failed: " + reason_;
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Place() {
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        Fail("cannot be replaced", errno);
        Discard();
        return false;
    }
    ForgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    // The rename lasts once the folder is on the disk.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path_.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool OutputFile::Commit() {
    return Sync() && Place();
}

bool OutputFile::CommitAll(std::initializer_list<OutputFile*> files, std::string* error) {
    return CommitTogether(std::vector<OutputFile*>(files), {}, error);
}

bool OutputFile::CommitTogether(const std::vector<OutputFile*>& files,
                                const std::vector<std::string>& stale, std::string* error) {
    for (OutputFile* f : files) {
        if (!f->Sync()) {
            *error = f->error_.empty() ? f->target_ + ": not open" : f->error_;
            for (OutputFile* other : files) other->Discard();
            return false;
        }
    }
    // As in MakeTemporary: a handler on another thread waits for the renames.
    sigset_t stopping, old;
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
    pthread_sigmask(SIG_BLOCK, &stopping, &old);
    gMaking.fetch_add(1);
    bool placed = !gEnding.load();
    if (!placed) *error = "stopped before its files were put in place";
    // The stale ones go first: at no moment do new files stand beside them.
    for (const std::string& path : stale) {
        if (placed && unlink(path.c_str()) != 0 && errno != ENOENT) {
            *error = path + ": cannot be removed: " + std::strerror(errno);
            placed = false;
        }
    }
    for (OutputFile* f : files) {
        if (placed && !f->Place()) {
            *error = f->error_;
            placed = false;
        }
        if (!placed) f->Discard();
    }
    gMaking.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return placed;
}

namespace {

// The path a lock beside the file must use for every name of it: the file
// with its links followed, else its folder's.
std::string Resolved(const std::string& path) {
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string out = std::string(real) + "/" + name;
    std::free(real);
    return out;
}

std::pair<std::string, std::string> FolderAndName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string Stem(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Whether a sidecar's name is made from base: the whole of it ("rec.iq1" +
// ".time") or its stem ("rec" + ".truth.csv"); *used is how much it takes.
bool MadeFrom(const std::string& name, const std::string& base, size_t* used) {
    if (name.starts_with(base)) {
        *used = base.size();
        return true;
    }
    const std::string stem = Stem(base);
    *used = stem.size();
    return name.starts_with(stem + ".");
}

}  // namespace

std::string SidecarName(const std::string& data, const std::string& sidecar) {
    struct stat st {};
    if (lstat(data.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return sidecar;
    char* real = realpath(data.c_str(), nullptr);
    if (real == nullptr) return sidecar;  // a link to nowhere is refused as an output
    const std::string target = real;
    std::free(real);
    const auto [dataFolder, dataName] = FolderAndName(data);
    const auto [sidecarFolder, sidecarName] = FolderAndName(sidecar);
    const auto [targetFolder, targetName] = FolderAndName(target);
    size_t fromData = 0, fromTarget = 0;
    const bool beside = sidecarFolder == dataFolder && MadeFrom(sidecarName, dataName, &fromData);
    const bool named =
        sidecarFolder == targetFolder && MadeFrom(sidecarName, targetName, &fromTarget);
    // Named from the target already (a reader's name handed to a writer), or
    // beside the link from its name; where both fit ("a.iq1" leading to
    // "a.iq1.x" in its folder), the longer match tells.
    if (!beside || (named && fromTarget >= fromData)) return sidecar;
    const std::string base = fromData == dataName.size() ? targetName : Stem(targetName);
    return targetFolder + base + sidecarName.substr(fromData);
}

std::string SidecarToRead(const std::string& data, const std::string& sidecar) {
    const std::string named = SidecarName(data, sidecar);
    struct stat st {};
    if (named == sidecar || stat(named.c_str(), &st) == 0 || stat(sidecar.c_str(), &st) != 0)
        return named;
    return sidecar;
}

OutputGroup::OutputGroup(const std::vector<std::string>& files,
                         const std::vector<std::string>& stale) {
    if (files.empty()) {
        error_ = "no file to write";
        return;
    }
    // Checked first: the lock file goes beside it, and a folder or FIFO
    // there is named as such rather than as a lock that cannot be made.
    files_.push_back(std::make_unique<OutputFile>(files[0]));
    if (!files_[0]->ok()) {
        error_ = files_[0]->error();
        return;
    }
    // Taken and listed for the signal handler with the signals held off.
    sigset_t stopping, old;
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
    pthread_sigmask(SIG_BLOCK, &stopping, &old);
    std::string why;
    const bool locked = !gEnding.load() && lock_.Take(Resolved(files[0]), &why);
    if (locked) lockSlot_ = RememberTemporary(lock_.lockPath());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!locked) {
        files_[0]->Discard();
        // Named as the user named it, not by its resolved path.
        const size_t at = why.find(": in use by ");
        error_ = at == std::string::npos ? why : files[0] + why.substr(at);
        return;
    }
    for (const std::string& s : stale) stale_.push_back(SidecarName(files[0], s));
    for (size_t i = 1; i < files.size(); ++i) {
        files_.push_back(std::make_unique<OutputFile>(SidecarName(files[0], files[i])));
        if (!files_.back()->ok()) {
            error_ = files_.back()->error();
            return;
        }
    }
}

OutputGroup::~OutputGroup() {
    for (auto& f : files_) f->Discard();
    ReleaseLock();
}

void OutputGroup::ReleaseLock() {
    // Off the handler's list first: once released, the name may be another run's.
    ForgetTemporary(lockSlot_);
    lockSlot_ = -1;
    lock_.Release();
}

bool OutputGroup::Write(size_t i, const void* data, size_t size) {
    if (!ok()) return false;
    if (!files_[i]->Write(data, size)) {
        error_ = files_[i]->error();
        return false;
    }
    return true;
}

bool OutputGroup::Commit() {
    if (!ok()) return false;
    std::vector<OutputFile*> all;
    for (auto& f : files_) all.push_back(f.get());
    std::vector<std::string> stale;
    for (const std::string& s : stale_) stale.push_back(Resolved(s));
    const bool placed = OutputFile::CommitTogether(all, stale, &error_);
    ReleaseLock();
    return placed;
}

void OutputFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    ForgetTemporary(slot_);
    slot_ = -1;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder,
                                                const std::vector<std::string>& names) {
    namespace fs = std::filesystem;
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::string> wanted;
    for (const std::string& name : names) wanted.push_back(lower(name));
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // mkostemp's six letters and digits after ".NAME."
        constexpr size_t kSuffix = 7;
        if (name.size() < 2 + kSuffix || name[0] != '.' || name[name.size() - kSuffix] != '.')
            continue;
        const bool random = std::all_of(name.end() - 6, name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
        const std::string target = lower(name.substr(1, name.size() - 1 - kSuffix));
        std::error_code kind;
        if (!random || std::find(wanted.begin(), wanted.end(), target) == wanted.end() ||
            !entry.is_regular_file(kind) || entry.is_symlink(kind))
            continue;
        if (unlink(entry.path().c_str()) == 0) removed.push_back(name);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace toolfiles
