/*
 * Finds published devices, connects to them and carries packets for the PC side; the device side
 * borrows the directory and address helpers. A path comes from ListDevices or a DeviceWatch
 * notice, Pipe::Open connects to one of the two sockets below it, and Read and Write move one
 * packet each, with WaitFor keeping the time limit. DeviceWatch reads inotify on its own thread
 * and calls the sink there until its destructor signals an eventfd. The runtime directory and the
 * log hook are process-wide and share one mutex.
 */
#include "DlkUsbTransport.h"

#include "CommandLine.h"
#include "NvOsClock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace dlkusb {

namespace {

std::mutex g_configLock;
std::string g_runtimeDir;
std::function<void(const std::string&)> g_logHook;

// One look without waiting. A failed poll counts as an event with POLLERR, so a waiter stops and
// its caller sees the error.
bool Polled(int fd, short events, short* revents) {
    pollfd p{fd, events, 0};
    while (poll(&p, 1, 0) < 0)
        if (errno != EINTR) {
            *revents = POLLERR;
            return true;
        }
    *revents = p.revents;
    return p.revents != 0;
}

// Under a virtual clock (tests) the limit runs on that clock, so that a
// device slowed by the machine's load never loses to a real-time limit.
bool WaitInVirtualTime(NvOsVirtualClock& clock, int fd, short events, uint32_t timeoutMs,
                       short* revents) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // Widened before the multiplication: 5000 ms is 5000000000 ns, which does not fit in 32 bits.
    const uint64_t deadline = clock.MonotonicNanos() + uint64_t(timeoutMs) * 1000000u;
    // Nothing notifies cv: the clock looks at the pipe again while it waits,
    // and a last look takes what came before the time moved past the deadline.
    return clock.WaitUntil(lock, cv, deadline, [&] { return Polled(fd, events, revents); }) ||
           Polled(fd, events, revents);
}

// Waits for events on fd; false on time-out. timeoutMs 0 or kInfinite: no
// limit. Restarts after signals with the time that is left.
bool WaitFor(int fd, short events, uint32_t timeoutMs, short* revents) {
    const bool unlimited = timeoutMs == 0 || timeoutMs == kInfinite;
    if (!unlimited)
        if (auto* clock = dynamic_cast<NvOsVirtualClock*>(&NvOsClockCurrent()))
            return WaitInVirtualTime(*clock, fd, events, timeoutMs, revents);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (!unlimited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // With less than a millisecond left the count truncates to 0, and poll takes one last
            // look before the time-out.
            wait = left.count() > 0 ? int(std::min<int64_t>(left.count(), 1 << 30)) : 0;
        }
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, wait);
        if (n > 0) {
            *revents = p.revents;
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) {
            *revents = POLLERR;
            return true;
        }
    }
}

bool IsSocket(int dirfd, const char* name) {
    struct stat st {};
    return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string DefaultRuntimeDir(std::string* why) {
    std::string dir, refused;
    // Relative, it would be another folder for the devices and for the
    // programs that look for them: none.
    if (!toolfiles::FolderVariable(kRuntimeDirVariable, &dir, &refused)) {
        if (why) *why = refused;
        return "";
    }
    if (!dir.empty()) return dir;
    if (const std::string runtime = toolfiles::RuntimeFolder(); !runtime.empty())
        return runtime + "/brov-usb";
    // The user id keeps users apart in the shared /tmp; EnsureRuntimeDir still checks who owns the
    // folder.
    return "/tmp/brov-usb-" + std::to_string(getuid());
}

std::string RuntimeDir() {
    std::lock_guard<std::mutex> lock(g_configLock);
    return g_runtimeDir.empty() ? DefaultRuntimeDir() : g_runtimeDir;
}

void SetRuntimeDir(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_configLock);
    g_runtimeDir = path;
}

bool EnsureRuntimeDir(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "runtime directory: empty path";
        // Replaces the text above when the variable was refused; otherwise DefaultRuntimeDir
        // leaves *error alone.
        DefaultRuntimeDir(error);
        return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = path + ": not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *error = path + ": owned by another user";
        return false;
    }
    // Write permission for the group or for others: 0755 passes, 0775 and 0702 do not.
    if (st.st_mode & 0022) {
        *error = path + ": writable by other users";
        return false;
    }
    return true;
}

bool IsDeviceName(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name[0] != '.' &&
           name.find('/') == std::string::npos;
}

std::vector<std::string> ListDevices(const std::string& root) {
    std::vector<std::string> names;
    DIR* dir = opendir(root.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsDeviceName(name)) continue;
        // Both pipes are looked up through this handle, so a folder replaced during the check
        // cannot mix its sockets with another's. Plain files and symbolic links fail to open and
        // are skipped, as is a folder withdrawn since readdir.
        const int fd =
            openat(dirfd(dir), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (IsSocket(fd, kReadPipeName) && IsSocket(fd, kWritePipeName)) names.push_back(name);
        close(fd);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
    for (const std::string& name : names) paths.push_back(prefix + name);
    return paths;
}

void SetLogHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_configLock);
    g_logHook = std::move(hook);
}

void LogLine(const std::string& line) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_configLock);
        // Copied and then called outside the lock, so that a hook may itself call LogLine or
        // SetLogHook without a deadlock. A replaced hook can still get a line that was on its way.
        hook = g_logHook;
    }
    if (hook)
        hook(line);
    else
        std::fprintf(stderr, "dlkusb: %s\n", line.c_str());
}

int OpenDirectoryHandle(const std::string& path) {
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Handle 7 and "PIPE00" give "/proc/self/fd/7/PIPE00", 22 characters however long the folder's own
// path is. The handle has to stay open until bind or connect has used the address.
std::string SocketAddressBelow(int dirfd, const char* name) {
    return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
}

Pipe::Pipe(int fd, FolderId folder) : fd_(fd), folder_(folder) {}

// The change time tells a folder from a later one that got the freed inode.
bool Pipe::Identify(int dirfd, FolderId* id) {
    struct stat st {};
    if (fstat(dirfd, &st) != 0) return false;
    id->dev = uint64_t(st.st_dev);
    id->ino = uint64_t(st.st_ino);
    // Adding or removing an entry in the folder changes this time too, so a published folder must
    // be left untouched for StillAt to hold.
    id->ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool Pipe::StillAt(const std::string& devicePath) const {
    const int dirfd = OpenDirectoryHandle(devicePath);
    if (dirfd < 0) return false;
    FolderId now;
    const bool known = Identify(dirfd, &now);
    close(dirfd);
    return known && now == folder_;
}

Pipe::~Pipe() {
    close(fd_);
}

std::shared_ptr<Pipe> Pipe::Open(const std::string& devicePath, const char* name, int* error) {
    const int dirfd = OpenDirectoryHandle(devicePath);
    if (dirfd < 0) {
        *error = errno;
        return nullptr;
    }
    const std::string address = SocketAddressBelow(dirfd, name);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.c_str(), address.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        close(dirfd);
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        *error = errno;
        close(fd);
        close(dirfd);
        return nullptr;
    }
    FolderId folder;
    // Taken from the handle the connection went through, not from the path, which may lead to a
    // newer folder by now.
    Identify(dirfd, &folder);
    close(dirfd);
    return std::shared_ptr<Pipe>(new Pipe(fd, folder));
}

WaitResult Pipe::Write(const void* data, size_t length, uint32_t timeoutMs, size_t* written) {
    *written = 0;
    // An empty packet would read as the end of the connection on the other
    // side: nothing to send is done at once.
    if (length == 0) return WaitResult::Done;
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE, and so Failed, instead of a SIGPIPE that
        // would end the process. A full queue gives EAGAIN and leaves the waiting to WaitFor.
        const ssize_t n = send(fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            *written = size_t(n);
            return WaitResult::Done;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return WaitResult::Failed;
        short revents = 0;
        if (!WaitFor(fd_, POLLOUT, timeoutMs, &revents)) return WaitResult::Timeout;
        if (!(revents & POLLOUT)) return WaitResult::Failed;
    }
}

WaitResult Pipe::Read(void* data, size_t length, uint32_t timeoutMs, size_t* received) {
    *received = 0;
    for (;;) {
        short revents = 0;
        if (!WaitFor(fd_, POLLIN, timeoutMs, &revents)) return WaitResult::Timeout;
        // A packet still queued when the device closed sets POLLIN along with the hang-up, so it
        // is delivered before the reads start to fail.
        if (!(revents & POLLIN)) return WaitResult::Failed;
        // MSG_TRUNC makes recv return the packet's real length: 30 for a 30-byte packet read into
        // 24 bytes, which is how the overflow below is noticed.
        const ssize_t n = recv(fd_, data, length, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            // Another reader may have taken the packet after the poll; wait for the next one.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return WaitResult::Failed;
        }
        if (n == 0) return WaitResult::Failed;  // the device side closed or the pipe was shut down
        if (size_t(n) > length) {
            LogLine("device packet of " + std::to_string(n) + " bytes overflows a read of " +
                    std::to_string(length) + " bytes; dropped");
            return WaitResult::Failed;
        }
        *received = size_t(n);
        return WaitResult::Done;
    }
}

void Pipe::Shutdown() {
    // The descriptor stays open until the destructor: closing it here could hand its number to a
    // new file while another thread still uses it.
    shutdown(fd_, SHUT_RDWR);
}

bool Pipe::PeerGone() const {
    pollfd fd{fd_, POLLRDHUP, 0};
    while (poll(&fd, 1, 0) < 0)
        if (errno != EINTR) return true;
    return (fd.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

DeviceWatch::DeviceWatch(std::string root, DeviceNotifySink* sink, int inotifyFd, int stopFd)
    : root_(std::move(root)), sink_(sink), inotifyFd_(inotifyFd), stopFd_(stopFd) {
    thread_ = std::thread([this] { Run(); });
}

DeviceWatch::~DeviceWatch() {
    // Signal, join, close: the thread polls both descriptors until it has ended. The sink must
    // live until then, and must not destroy the watch from a notice, as the thread would join
    // itself.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
    thread_.join();
    close(inotifyFd_);
    close(stopFd_);
}

std::unique_ptr<DeviceWatch> DeviceWatch::Start(const std::string& root, DeviceNotifySink* sink,
                                                std::string* error) {
    if (!EnsureRuntimeDir(root, error)) return nullptr;
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) {
        *error = std::string("inotify: ") + std::strerror(errno);
        return nullptr;
    }
    // Publish and Withdraw show up as moves; creation and deletion cover folders made or removed
    // in place. Folders already there give no notice.
    if (inotify_add_watch(in, root.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
        *error = root + ": " + std::strerror(errno);
        close(in);
        return nullptr;
    }
    const int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        close(in);
        return nullptr;
    }
    return std::unique_ptr<DeviceWatch>(new DeviceWatch(root, sink, in, stop));
}

void DeviceWatch::Run() {
    const std::string prefix = root_.back() == '/' ? root_ : root_ + "/";
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked first, so notices still unread when the watch is destroyed are not delivered.
        if (fds[1].revents) return;
        const ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len counts the padding after the name, so the step lands on the next record; it is
            // taken before the skips below.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (!(event->mask & IN_ISDIR) || event->len == 0) continue;
            const std::string name = event->name;
            // Drops the hidden folder Publish builds in, so its mkdir gives no arrival; the rename
            // to the final name does.
            if (!IsDeviceName(name)) continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                sink_->OnDeviceArrival(prefix + name);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                sink_->OnDeviceRemoval(prefix + name);
        }
    }
}

}  // namespace dlkusb
