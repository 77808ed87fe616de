#include "NamedMutex.h"

#include "CommandLine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nvdesktop {

std::string NamedMutex::PathOf(const std::string& name) {
    const std::string runtime = toolfiles::RuntimeFolder();
    // /tmp is every user's: there the user's id keeps one user's lock file
    // from stopping another's start.
    std::string path = !runtime.empty() ? runtime + "/nv-mutex-"
                                        : "/tmp/nv-mutex-" + std::to_string(geteuid()) + "-";
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (plain) {
            path += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            path += escaped;
        }
    }
    return path + ".lock";
}

std::unique_ptr<NamedMutex> NamedMutex::TryAcquire(const std::string& name, std::string* error) {
    if (error) error->clear();
    const std::string path = PathOf(name);
    // No symbolic links: in a shared /tmp another user could point one at a file of ours.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // A file someone else made in a shared folder is theirs to lock.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        if (error) *error = path + ": made by another user, not taken as this user's lock";
        return nullptr;
    }
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int cause = errno;
        close(fd);
        if (error && cause != EWOULDBLOCK) *error = path + ": " + std::strerror(cause);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

NamedMutex::~NamedMutex() {
    close(fd_);
}

}  // namespace nvdesktop
