#include "DlkUsbDeviceSide.h"

#include "DlkUsbTransport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace dlkusb {

namespace {

std::atomic<unsigned> g_serial{0};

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

}  // namespace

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
    if (readListenFd_ < 0) return;
    const std::string name = path_.substr(path_.rfind('/') + 1);
    const std::string temp = root_ + "/" + HiddenName(name);
    if (rename(path_.c_str(), temp.c_str()) == 0)
        RemoveFolder(temp);
    else
        RemoveFolder(path_);
    close(readListenFd_);
    close(writeListenFd_);
    readListenFd_ = writeListenFd_ = -1;
}

}  // namespace dlkusb
