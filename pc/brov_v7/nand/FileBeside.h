#pragma once

// A file written beside its target under a hidden temporary name and renamed
// over the target only when whole: a failed or abandoned write leaves the
// target as it was and no temporary behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class FileBeside {
public:
    explicit FileBeside(const std::filesystem::path& target) : target_(target.string())
    {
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
    ~FileBeside()
    {
        if (file_)
            std::fclose(file_);
        if (!temp_.empty())
            unlink(temp_.c_str());
    }

    // Null when the temporary could not be made.
    FILE* file() const { return file_; }

    // Closes the file and renames it over the target; false (and removed) on failure.
    bool Commit()
    {
        if (!file_)
            return false;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed || rename(temp_.c_str(), target_.c_str()) != 0)
            return false;
        temp_.clear();
        return true;
    }

private:
    std::string target_;
    std::string temp_;
    FILE* file_ = nullptr;
};
