#include "InputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace toolfiles {

namespace {

// An existing path that must be a regular file this process may use in mode
// (R_OK or W_OK); false with why otherwise.
bool UsableFile(const std::string& path, const struct stat& st, int mode, std::string* why) {
    if (S_ISDIR(st.st_mode)) {
        *why = path + ": a folder, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + ": not a regular file";
        return false;
    }
    if (access(path.c_str(), mode) != 0) {
        *why = path + (mode == R_OK ? ": cannot be read: " : ": cannot be written: ") +
               std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool ReadableFile(const std::string& path, std::string* why) {
    struct stat st {};
    if (path.empty()) {
        *why = "(empty name): no such file";
        return false;
    }
    if (stat(path.c_str(), &st) != 0) {
        *why =
            path + (errno == ENOENT ? ": no such file" : std::string(": ") + std::strerror(errno));
        return false;
    }
    return UsableFile(path, st, R_OK, why);
}

bool WritableTarget(const std::string& path, std::string* why) {
    struct stat st {};
    if (path.empty() || path.back() == '/') {
        *why = (path.empty() ? "(empty name)" : path) + ": names a folder, not a file";
        return false;
    }
    if (stat(path.c_str(), &st) == 0 && !UsableFile(path, st, W_OK, why)) return false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = path + ": no folder " + folder;
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = path + ": its folder cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace toolfiles
