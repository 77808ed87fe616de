#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace toolfiles {

namespace {

// The temporaries a signal must not leave behind. A slot is claimed, filled,
// then published; the handler reads only published ones.
enum : int { kFree = 0, kFilling = 1, kPublished = 2 };
constexpr int kSlots = 16;
struct Slot {
    std::atomic<int> state{kFree};
    char path[4096];
};
Slot gSlots[kSlots];

void OnSignal(int signal) {
    RemoveOutputTemporaries();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

std::string Reason() { return std::strerror(errno); }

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
    for (Slot& s : gSlots) {
        int expected = kPublished;
        if (s.state.compare_exchange_strong(expected, kFilling)) {
            unlink(s.path);
            s.state.store(kFree);
        }
    }
}

void RemoveOutputTemporariesOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

OutputFile::OutputFile(const std::string& target) : target_(target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) {
        error_ = target + ": names a folder, not a file";
        return;
    }
    std::string pattern = folder + "." + name + ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = target + ": cannot create a file beside it: " + Reason();
        return;
    }
    temporary_ = pattern;
    slot_ = RememberTemporary(temporary_);
    fchmod(fd_, 0644);
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            error_ = target_ + ": write failed: " + Reason();
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::Commit() {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        error_ = target_ + ": write failed: " + Reason();
        Discard();
        return false;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = target_ + ": cannot be replaced: " + Reason();
        Discard();
        return false;
    }
    ForgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

void OutputFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    ForgetTemporary(slot_);
    slot_ = -1;
}

}  // namespace toolfiles
