// Output that appears only when whole: the bytes go to a hidden temporary
// beside the target (".NAME.XXXXXX"), renamed over it by Commit. A failed or
// abandoned write leaves the target as it was, and, once
// RemoveOutputTemporariesOnSignals has been called, so does SIGINT, SIGTERM
// or SIGHUP: the handler removes every temporary not yet committed and ends
// the program by the same signal.
#pragma once

#include <string>

namespace toolfiles {

class OutputFile {
public:
    // Creates the temporary (mode 0644); ok() tells whether it could.
    explicit OutputFile(const std::string& target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary unless committed.
    ~OutputFile();

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }
    // Why the last step failed: the file's name and the system's reason.
    const std::string& error() const { return error_; }

    // Writes all of data; false with error() on failure.
    bool Write(const void* data, size_t size);
    // Flushes, closes and renames the temporary over the target.
    bool Commit();
    // Removes the temporary; the target stays as it was.
    void Discard();

private:
    std::string target_;
    std::string temporary_;
    std::string error_;
    int fd_ = -1;
    int slot_ = -1;
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. A program with
// handlers of its own calls RemoveOutputTemporaries from them instead.
void RemoveOutputTemporariesOnSignals();
// Removes every temporary not yet committed; safe in a signal handler.
void RemoveOutputTemporaries();

// Keeps path on the list that RemoveOutputTemporaries removes, for a
// temporary made another way; returns its slot (-1 when the list is full
// or the path too long) for Forget, once it is renamed or removed.
int RememberTemporary(const std::string& path);
void ForgetTemporary(int slot);

}  // namespace toolfiles
