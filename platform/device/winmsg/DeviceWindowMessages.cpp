#include "DeviceWindowMessages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "DeviceRootHash.h"
#include "NvByteOrder.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint8_t kMagic[4] = {'N', 'V', 'W', 'M'};
constexpr size_t kDatagramSize = 16;  // magic, msg, wParam, lParam (little-endian)

// The folder of the device root's window sockets: short enough for socket
// names wherever the root is, private to the user, refused when anyone else
// could reach into it.
std::string SocketFolderPath() {
    const std::string runtime = toolfiles::RuntimeFolder();
    const std::string base = !runtime.empty() ? runtime : "/tmp";
    char name[64];
    std::snprintf(name, sizeof name, "/nvwinmsg-%u-%016llx", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(DeviceRootHash()));
    return base + name;
}

// The folder, made when missing; else null with why naming it.
std::optional<std::string> SocketFolder(std::string* why) {
    const std::string folder = SocketFolderPath();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = folder + ": cannot be made: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        *why = folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        *why = folder + ": not a folder of this user's alone";
        return std::nullopt;
    }
    return folder;
}

bool ValidMessageName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// The registered names in id order, read under the table's lock.
std::vector<std::string> ReadNames(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> names;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        names.push_back(text.substr(at, end - at));
    }
    return names;
}

// The message table file below the device root ("<root>/dev/winmsg-names"),
// locked; -1 when it cannot be used.
int OpenNames(int lock) {
    char root[4096];
    if (NvOsDeviceRootGet(root, sizeof root) < 0) return -1;
    const std::string folder = std::string(root) + "/dev";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    const int fd =
        open((folder + "/winmsg-names").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
    if (path.size() >= sizeof address->sun_path) return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

struct WindowEntry {
    std::string stem;  // folder + "/w-<pid>-<n>"
    std::string caption;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return text;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The windows of the device root, in the order of their names.
std::vector<WindowEntry> Windows() {
    std::vector<WindowEntry> windows;
    const std::string folder = SocketFolderPath();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return windows;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("w-", 0) != 0 || !EndsWith(name, ".sock")) continue;
        const std::string stem = folder + "/" + name.substr(0, name.size() - 5);
        windows.push_back({stem, ReadFile(stem + ".caption")});
    }
    closedir(dir);
    std::sort(windows.begin(), windows.end(),
              [](const WindowEntry& a, const WindowEntry& b) { return a.stem < b.stem; });
    return windows;
}

enum class Sent { Delivered, QueueFull, Gone };

// One datagram to a window's socket; a socket nobody listens on any more is
// a window whose process ended: its files are removed.
Sent Send(const WindowEntry& window, uint32_t msg, uint32_t wparam, uint32_t lparam) {
    sockaddr_un address;
    if (!SocketAddress(window.stem + ".sock", &address)) return Sent::Gone;
    uint8_t datagram[kDatagramSize];
    std::memcpy(datagram, kMagic, 4);
    NvPutLe32(datagram + 4, msg);
    NvPutLe32(datagram + 8, wparam);
    NvPutLe32(datagram + 12, lparam);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Sent::QueueFull;
    const ssize_t n = sendto(fd, datagram, sizeof datagram, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(fd);
    if (n == static_cast<ssize_t>(sizeof datagram)) return Sent::Delivered;
    if (error == ECONNREFUSED || error == ENOENT) {
        unlink((window.stem + ".caption").c_str());
        unlink((window.stem + ".sock").c_str());
        rmdir(window.stem.substr(0, window.stem.rfind('/')).c_str());  // when it was the last
        return Sent::Gone;
    }
    return Sent::QueueFull;
}

bool WriteCaption(const std::string& stem, const std::string& caption) {
    const std::string temp = stem + ".caption.new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written =
        write(fd, caption.data(), caption.size()) == static_cast<ssize_t>(caption.size());
    close(fd);
    return written && rename(temp.c_str(), (stem + ".caption").c_str()) == 0;
}

std::atomic<uint32_t> gWindowNumber{0};

}  // namespace

bool DeviceMessageNameValid(const std::string& name) {
    return ValidMessageName(name);
}

uint32_t DeviceRegisterWindowMessage(const std::string& name) {
    if (!ValidMessageName(name)) return 0;
    const int fd = OpenNames(LOCK_EX);
    if (fd < 0) return 0;
    const std::vector<std::string> names = ReadNames(fd);
    uint32_t id = 0;
    for (size_t i = 0; i < names.size() && id == 0; ++i) {
        if (strcasecmp(names[i].c_str(), name.c_str()) == 0)
            id = kDeviceFirstRegisteredMessage + static_cast<uint32_t>(i);
    }
    if (id == 0 && kDeviceFirstRegisteredMessage + names.size() <= kDeviceLastRegisteredMessage) {
        const std::string line = name + "\n";
        lseek(fd, 0, SEEK_END);
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            id = kDeviceFirstRegisteredMessage + static_cast<uint32_t>(names.size());
        }
    }
    close(fd);  // releases the lock
    return id;
}

std::string DeviceRegisteredMessageName(uint32_t id) {
    if (id < kDeviceFirstRegisteredMessage || id > kDeviceLastRegisteredMessage) return {};
    const int fd = OpenNames(LOCK_SH);
    if (fd < 0) return {};
    const std::vector<std::string> names = ReadNames(fd);
    close(fd);
    const size_t index = id - kDeviceFirstRegisteredMessage;
    return index < names.size() ? names[index] : std::string();
}

bool DevicePostMessage(const std::string& caption, uint32_t msg, uint32_t wparam, uint32_t lparam) {
    for (const WindowEntry& window : Windows()) {
        if (strcasecmp(window.caption.c_str(), caption.c_str()) != 0) continue;
        const Sent sent = Send(window, msg, wparam, lparam);
        if (sent != Sent::Gone) return sent == Sent::Delivered;
    }
    return false;
}

int DeviceBroadcast(uint32_t msg, uint32_t wparam, uint32_t lparam) {
    int reached = 0;
    for (const WindowEntry& window : Windows()) {
        if (Send(window, msg, wparam, lparam) == Sent::Delivered) ++reached;
    }
    return reached;
}

bool DeviceFindWindow(const std::string& caption) {
    for (const WindowEntry& window : Windows()) {
        if (strcasecmp(window.caption.c_str(), caption.c_str()) == 0) return true;
    }
    return false;
}

struct DeviceWindow::State {
    std::mutex mutex;
    bool alive = true;    // guarded by mutex
    std::string caption;  // guarded by mutex
    Handler handler;
    Dispatcher dispatcher;
    std::string stem;
    int socket = -1;
    int stop = -1;  // eventfd: the window is going
    std::thread receiver;

    ~State() {
        if (socket >= 0) close(socket);
        if (stop >= 0) close(stop);
    }

    // Runs on the window's UI thread (or the receiver without a dispatcher).
    static void Deliver(const std::shared_ptr<State>& self, const DeviceMessage& m) {
        Handler handler;
        {
            std::lock_guard<std::mutex> guard(self->mutex);
            if (!self->alive) return;
            handler = self->handler;
        }
        handler(m);
    }

    static void Receive(std::shared_ptr<State> self) {
        for (;;) {
            pollfd fds[2] = {{self->socket, POLLIN, 0}, {self->stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents || (fds[0].revents & (POLLERR | POLLNVAL))) return;
            uint8_t datagram[64];
            const ssize_t n = recv(self->socket, datagram, sizeof datagram, MSG_DONTWAIT);
            if (n != static_cast<ssize_t>(kDatagramSize) || std::memcmp(datagram, kMagic, 4) != 0)
                continue;
            const DeviceMessage m{NvGetLe32(datagram + 4), NvGetLe32(datagram + 8),
                                  NvGetLe32(datagram + 12)};
            if (self->dispatcher) {
                self->dispatcher([self, m] { Deliver(self, m); });
            } else {
                Deliver(self, m);
            }
        }
    }
};

std::unique_ptr<DeviceWindow> DeviceWindow::Create(const std::string& caption, Handler handler,
                                                   Dispatcher dispatcher, std::string* why) {
    std::string unused;
    if (why == nullptr) why = &unused;
    const auto failed = [why](const std::string& what) {
        *why = what + ": " + std::strerror(errno);
        return nullptr;
    };
    if (!handler) {
        *why = "no handler";
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->caption = caption;
    state->handler = std::move(handler);
    state->dispatcher = std::move(dispatcher);
    state->socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (state->socket < 0) return failed("a window's socket");
    state->stop = eventfd(0, EFD_CLOEXEC);
    if (state->stop < 0) return failed("a window's event");
    sockaddr_un address;
    // The last window of another process may remove the folder meanwhile.
    for (int attempt = 0;; ++attempt) {
        const auto folder = SocketFolder(why);
        if (!folder) return nullptr;
        state->stem =
            *folder + "/w-" + std::to_string(getpid()) + "-" + std::to_string(++gWindowNumber);
        if (!SocketAddress(state->stem + ".sock", &address)) {
            *why = state->stem + ".sock: a name too long for a socket";
            return nullptr;
        }
        unlink(address.sun_path);  // left by an ended process that had our id
        if (bind(state->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if (errno != ENOENT || attempt == 10) return failed(state->stem + ".sock");
    }
    if (!WriteCaption(state->stem, caption)) {
        failed(state->stem + ".caption");
        unlink(address.sun_path);
        return nullptr;
    }
    state->receiver = std::thread(&State::Receive, state);
    std::unique_ptr<DeviceWindow> window(new DeviceWindow());
    window->state_ = std::move(state);
    return window;
}

DeviceWindow::~DeviceWindow() {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->alive = false;
    }
    unlink((state_->stem + ".caption").c_str());
    unlink((state_->stem + ".sock").c_str());
    // The last window takes the folder with it (this fails while others remain).
    rmdir(state_->stem.substr(0, state_->stem.rfind('/')).c_str());
    const uint64_t one = 1;
    if (write(state_->stop, &one, sizeof one) != sizeof one) {
        // An eventfd write of 1 fails only at its maximum count, already set then.
    }
    if (state_->receiver.get_id() == std::this_thread::get_id()) {
        state_->receiver.detach();  // destroyed from its own handler
    } else {
        state_->receiver.join();
    }
}

bool DeviceWindow::SetCaption(const std::string& caption) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!WriteCaption(state_->stem, caption)) return false;
    state_->caption = caption;
    return true;
}

std::string DeviceWindow::caption() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->caption;
}

struct DeviceMessageQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> calls;
};

DeviceMessageQueue::DeviceMessageQueue() : state_(std::make_shared<State>()) {}

DeviceWindow::Dispatcher DeviceMessageQueue::dispatcher() {
    return [state = state_](std::function<void()> call) {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->calls.push_back(std::move(call));
        state->changed.notify_all();
    };
}

bool DeviceMessageQueue::Run(uint32_t timeout_ms) {
    std::deque<std::function<void()>> calls;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return !state_->calls.empty(); })) {
            return false;
        }
        calls.swap(state_->calls);
    }
    for (auto& call : calls) call();
    return true;
}
