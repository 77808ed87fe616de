#pragma once

// A file written beside its target under a hidden temporary name and renamed
// over the target only when whole: a failed or abandoned write leaves the
// target as it was and no temporary behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class FileBeside {
public:
    explicit FileBeside(const std::filesystem::path& target) : target_(target.string()) {
        temp_ = (target.has_parent_path() ? target.parent_path() : std::filesystem::path("."))
                    .append("." + target.filename().string() + ".XXXXXX")
                    .string();
        const int fd = mkstemp(temp_.data());
        if (fd < 0) {
            temp_.clear();
            return;
        }
        fchmod(fd, 0644);
        file_ = fdopen(fd, "wb");
        if (!file_) {
            close(fd);
            unlink(temp_.c_str());
            temp_.clear();
        }
    }
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;
    ~FileBeside() {
        if (file_) std::fclose(file_);
        if (!temp_.empty()) unlink(temp_.c_str());
    }

    // Null when the temporary could not be made.
    FILE* file() const { return file_; }

    // Closes the file and renames it over the target; false (and removed) on
    // failure, with errno telling why.
    bool Commit() { return !closeFailed_ && CloseAs(target_); }

    // Keeps what was written so far under another name (a failed job's
    // partial output the user may still want), leaving the target as it was.
    // Also after a failed Commit whose close failed.
    bool KeepAs(const std::filesystem::path& other) { return CloseAs(other.string()); }

private:
    bool CloseAs(const std::string& name) {
        if (temp_.empty()) return false;
        if (file_) {
            const bool closed = std::fclose(file_) == 0;
            const int cause = errno;
            file_ = nullptr;
            if (!closed) {
                closeFailed_ = true;
                errno = cause;
                return false;
            }
        }
        if (rename(temp_.c_str(), name.c_str()) != 0) return false;
        temp_.clear();
        return true;
    }

    std::string target_;
    std::string temp_;
    FILE* file_ = nullptr;
    bool closeFailed_ = false;
};
