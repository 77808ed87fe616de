// The single-instance lock of the PC tools: a mutex named across processes,
// taken without waiting and kept until the holder lets it go or ends. It is
// an flock on "$XDG_RUNTIME_DIR/nv-mutex-<name>.lock" (else, per user,
// "/tmp/nv-mutex-<uid>-<name>.lock"; a file there that another user made is
// refused); the system drops the lock when the process ends in any way, so a
// crashed instance blocks no later start. Two holders in one process also
// exclude each other, so an in-process test can play the second instance.
//
//   std::string error;
//   auto lock = nvdesktop::NamedMutex::TryAcquire("BROV kestrolin. with dlkdrv.drv", &error);
//   if (!lock) { ...error empty: another instance holds it; else why not... }
//
// The lock file stays behind; removing it would let a later start lock a
// new file while an old holder still held the unlinked one.
#pragma once

#include <memory>
#include <string>

namespace nvdesktop {

class NamedMutex {
public:
    // The lock, or null: with *error empty when another holder has it, else
    // with the reason, naming the file.
    static std::unique_ptr<NamedMutex> TryAcquire(const std::string& name,
                                                  std::string* error = nullptr);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // The lock file of a name: every byte other than a letter, a digit, '-',
    // '.' or '_' is written as %XX, so that different names never share a
    // file and no name leaves the folder.
    static std::string PathOf(const std::string& name);

private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace nvdesktop
