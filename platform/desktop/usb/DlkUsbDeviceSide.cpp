/*
 * Puts a device's folder into the runtime directory and takes it out again. PortClaim::Take locks
 * a name for this process and then deletes what an ended owner left under it.
 * DeviceFolder::Publish builds a hidden folder with two listening sockets and renames it into
 * place; Withdraw renames it back to a hidden name before deleting it. The two classes share no
 * state, so the order is the caller's: take the claim first, because Take also deletes a device
 * folder that is already published under the name.
 */
#include "DlkUsbDeviceSide.h"

#include "DlkUsbTransport.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace dlkusb {

namespace {

std::atomic<unsigned> g_serial{0};

// For "dev" in process 123 the first call gives ".dev.123.0" and the next ends in ".1". The
// process id keeps processes apart, the counter calls within one. IsDeviceName refuses the leading
// dot, so ListDevices and DeviceWatch pass such a folder over.
std::string HiddenName(const std::string& name) {
    return "." + name + "." + std::to_string(getpid()) + "." +
           std::to_string(g_serial.fetch_add(1));
}

int Listen(int dirfd, const char* name) {
    const std::string address = SocketAddressBelow(dirfd, name);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.c_str(), address.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
        // close may change errno, and Publish builds its message from the value that bind or
        // listen left.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

void RemoveFolder(const std::string& path) {
    unlink((path + "/" + kReadPipeName).c_str());
    unlink((path + "/" + kWritePipeName).c_str());
    rmdir(path.c_str());
}

// A folder holding nothing but the pipe files (sockets) is a device's;
// anything else in it is somebody's data and stays.
bool RemoveDeviceFolder(const std::string& path, std::string* error) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Missing pipes do not count against the folder: one that is empty or has just PIPE00, as an
    // interrupted Publish leaves it, is removed too.
    bool device = true;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if ((name != kReadPipeName && name != kWritePipeName) ||
            fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(st.st_mode))
            device = false;
    }
    closedir(dir);
    if (!device) {
        *error = path + ": holds more than a device's pipe files; not removed";
        return false;
    }
    RemoveFolder(path);
    return true;
}

// ".NAME.<pid>.<serial>": the temporary names of NAME's folder.
bool IsHiddenNameOf(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = entry.substr(prefix.size());
    const size_t dot = rest.find('.');
    // For "dev", ".dev.123.0" leaves "123.0" and passes. ".dev.lock" leaves "lock", which has no
    // dot, and stops here; ".dev.1.123.0", which belongs to the port "dev.1", leaves "1.123.0" and
    // falls to the extra dot below.
    if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size()) return false;
    return rest.find_first_not_of("0123456789.") == std::string::npos &&
           rest.find('.', dot + 1) == std::string::npos;
}

}  // namespace

std::unique_ptr<PortClaim> PortClaim::Take(const std::string& root, const std::string& name,
                                           std::string* error) {
    if (!IsDeviceName(name)) {
        *error = "port name '" + name + "': not a folder name";
        return nullptr;
    }
    if (!EnsureRuntimeDir(root, error)) return nullptr;
    const std::string path = root + "/." + name + ".lock";
    int fd = -1;
    // The file a live owner locks may be removed by it as it ends: lock, then
    // check that the name still leads to the locked file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Opened without O_TRUNC: until the lock is won the file may be a live owner's, and its
        // process id is read below for the message.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            char text[32] = {};
            const ssize_t n = pread(fd, text, sizeof text - 1, 0);
            close(fd);
            // The id is 0 when the file is still empty, as between another owner's lock and its
            // write; the message then names no process.
            const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
            *error = why == EWOULDBLOCK
                         ? root + "/" + name + " is served by another simulator" +
                               (pid > 0 ? " (process " + std::to_string(pid) + ")" : "")
                         : path + ": " + std::strerror(why);
            return nullptr;
        }
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            break;
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        *error = path + ": cannot be locked";
        return nullptr;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, as a shorter id would leave the tail of a longer one: "99" over "12345" would
    // give the lines "99" and "45".
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        *error = path + ": " + std::strerror(errno);
        unlink(path.c_str());
        close(fd);
        return nullptr;
    }
    // From here the claim owns the descriptor, so the failing returns below unlink and unlock
    // through its destructor.
    std::unique_ptr<PortClaim> claim(new PortClaim(path, fd));
    // Nobody else serves the name now: whatever bears it was left by the dead.
    const std::string folder = root + "/" + name;
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = folder + ": exists and is not a device folder";
            return nullptr;
        }
        if (!RemoveDeviceFolder(folder, error)) return nullptr;
        claim->cleared_.push_back(folder);
    }
    if (DIR* dir = opendir(root.c_str())) {
        std::vector<std::string> hidden;
        while (dirent* entry = readdir(dir))
            if (IsHiddenNameOf(entry->d_name, name)) hidden.push_back(root + "/" + entry->d_name);
        closedir(dir);
        std::string ignored;
        // Removed after the directory is closed, so the listing is not changed while it is read. A
        // hidden folder that cannot be removed is left without failing the claim, unlike the
        // visible one, whose name Publish needs.
        for (const std::string& h : hidden)
            if (RemoveDeviceFolder(h, &ignored)) claim->cleared_.push_back(h);
    }
    return claim;
}

PortClaim::~PortClaim() {
    // Removed while still locked: a newcomer that opened it retries on the new file.
    unlink(path_.c_str());
    close(fd_);
}

DeviceFolder::~DeviceFolder() {
    Withdraw();
}

bool DeviceFolder::Publish(const std::string& root, const std::string& name, std::string* error) {
    Withdraw();
    if (!IsDeviceName(name)) {
        *error = "port name '" + name + "': not a folder name";
        return false;
    }
    if (!EnsureRuntimeDir(root, error)) return false;
    const std::string temp = root + "/" + HiddenName(name);
    if (mkdir(temp.c_str(), 0700) != 0) {
        *error = temp + ": " + std::strerror(errno);
        return false;
    }
    const int dirfd = OpenDirectoryHandle(temp);
    int readFd = -1;
    int writeFd = -1;
    if (dirfd >= 0) {
        readFd = Listen(dirfd, kReadPipeName);
        if (readFd >= 0) writeFd = Listen(dirfd, kWritePipeName);
    }
    const int saved = errno;
    if (dirfd >= 0) close(dirfd);
    if (writeFd < 0) {
        *error = temp + ": " + std::strerror(saved);
        if (readFd >= 0) close(readFd);
        RemoveFolder(temp);
        return false;
    }
    const std::string final = root + "/" + name;
    // RENAME_NOREPLACE: another device of the same name keeps its folder.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        *error = final + ": " + std::strerror(errno);
        close(readFd);
        close(writeFd);
        RemoveFolder(temp);
        return false;
    }
    root_ = root;
    path_ = final;
    readListenFd_ = readFd;
    writeListenFd_ = writeFd;
    return true;
}

void DeviceFolder::Withdraw() {
    // Makes a second call, such as the destructor's after an explicit Withdraw, do nothing.
    if (readListenFd_ < 0) return;
    const std::string name = path_.substr(path_.rfind('/') + 1);
    const std::string temp = root_ + "/" + HiddenName(name);
    // One rename takes both pipes from view at once; if it fails, the folder is deleted where it
    // stands.
    if (rename(path_.c_str(), temp.c_str()) == 0)
        RemoveFolder(temp);
    else
        RemoveFolder(path_);
    close(readListenFd_);
    close(writeListenFd_);
    readListenFd_ = writeListenFd_ = -1;
}

}  // namespace dlkusb
