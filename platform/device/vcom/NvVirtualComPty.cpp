// The virtual COM stream driver on a pseudo-terminal.
#include "NvVirtualComPty.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "CommandLine.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kPiece = 4096;
constexpr int kIdlePollMs = 200;    // how often a closed slave is looked at without events
constexpr int kBackoffPollMs = 20;  // retry of input the engine's ring had no room for
// How long the port waits at its end for an application to read what the
// engine wrote: closing the master drops what the slave holds unread. Bytes
// written to the master reach the slave's queue a moment later, from a
// kernel worker: the queue must stay empty for a while before it counts.
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr auto kDrainQuiet = std::chrono::milliseconds(100);

struct PtyPort {
    void* state = nullptr;  // driver side
    std::string deviceName;
    int master = -1;
    int inotify = -1;
    int wake = -1;  // eventfd: stop
    std::string slave;
    std::string link;
    std::string madeFolder;          // the outermost folder made for the link, or empty
    toolfiles::LockBeside linkLock;  // another run's port never re-points the link
    std::thread input;
    std::thread output;
    std::mutex mutex;
    std::condition_variable changed;
    bool appOpen = false;     // guarded by mutex
    uint64_t generation = 0;  // guarded by mutex: one more for every application open
    std::mutex writing;       // the output thread's write to the master; the last close's flush
    std::atomic<uint64_t> passed{0};  // engine output bytes the output thread is done with
    std::atomic<bool> stopping{false};
};

std::mutex gPathMutex;
std::string gLinkSetting;    // empty: the port's device path
std::string gLinkError;      // why the last link could not be made; guarded by gPathMutex
PtyPort* gActive = nullptr;  // guarded by gPathMutex

std::string LinkFor(const char* deviceName) {
    if (!gLinkSetting.empty()) return gLinkSetting;
    char path[PATH_MAX];
    if (NvOsDevicePathMap(deviceName, path, sizeof path) < 0) return std::string();
    return path;
}

// Makes (or moves) the link atomically; an existing file that is not a link
// is left alone, and so is a link that another run holds.
// Says why the link could not be made, in the log and to the host.
bool LinkFailed(const std::string& why) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_COMM, "MakeLink", "virtual port: %s", why.c_str());
    gLinkError = why;
    return false;
}

// Called with gPathMutex held.
bool MakeLink(PtyPort* p, const std::string& link) {
    const std::string& target = p->slave;
    std::error_code ec;
    const std::filesystem::path path(link);
    p->madeFolder.clear();
    if (path.has_parent_path()) {
        std::filesystem::path outermost;
        for (auto up = path.parent_path(); !up.empty() && !std::filesystem::exists(up, ec);
             up = up.parent_path()) {
            outermost = up;
            if (up == up.parent_path()) break;
        }
        if (std::filesystem::create_directories(path.parent_path(), ec))
            p->madeFolder = outermost.string();
    }
    if (const std::string refused = toolfiles::PortLinkRefusal(link); !refused.empty())
        return LinkFailed(link + " " + refused);
    std::string why;
    if (!p->linkLock.Take(link, &why)) return LinkFailed(why);
    const std::string temporary = link + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        const std::string failed = "cannot link " + link + " to " + target + ": " + strerror(errno);
        unlink(temporary.c_str());
        p->linkLock.Release();
        return LinkFailed(failed);
    }
    gLinkError.clear();
    return true;
}

// Removes the link only while it still points at this port's slave, and the
// folders made for it that nothing else has come to use since.
void RemoveLink(PtyPort* p) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(p->link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && p->slave == std::string(buffer, static_cast<size_t>(n))) unlink(p->link.c_str());
    p->linkLock.Release();
    if (!p->madeFolder.empty()) {
        const std::filesystem::path outermost(p->madeFolder);
        for (auto up = std::filesystem::path(p->link).parent_path(); !up.empty();
             up = up.parent_path()) {
            if (rmdir(up.c_str()) != 0 || up == outermost) break;
        }
        p->madeFolder.clear();
    }
}

bool SlaveClosed(int master) {
    pollfd fd = {master, 0, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP);
}

// The slave keeps what the master wrote across its closes: what the last
// reader left unread is dropped, so that the next one starts clean. The
// short open is ours, so its inotify event is dropped as well.
void FlushSlave(PtyPort* p) {
    const int fd = open(p->slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        tcflush(fd, TCIFLUSH);
        close(fd);
    }
    alignas(inotify_event) char events[4096];
    while (p->inotify >= 0 && read(p->inotify, events, sizeof events) > 0) {
    }
}

void SetAppOpen(PtyPort* p, bool open) {
    // The open clears the rings: only then may the output thread read, or it
    // would pass on what the engine wrote while nobody had the port open.
    if (open) NvGpsVirtualComOpen(p->state, 3, 0);
    {
        std::lock_guard<std::mutex> guard(p->mutex);
        p->appOpen = open;
        if (open) ++p->generation;
    }
    p->changed.notify_all();
    if (!open) {
        NvGpsVirtualComClose(p->state);
        // The output thread stops waiting for output; a piece it holds is
        // written (or dropped) before the flush.
        const uint32_t wake = 0xFFFFFFFFu;
        NvGpsVirtualComDispatch(p->state, ENvVcomSetWaitMask, &wake, 4, nullptr, 0, nullptr);
        std::lock_guard<std::mutex> guard(p->writing);
        FlushSlave(p);
    }
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_COMM, __func__, "virtual port %s: application %s",
               p->deviceName.c_str(), open ? "opened" : "closed");
}

// Hands waiting application bytes to the engine's ring; false when the ring
// had no room for all of them (the rest stays pending).
bool Deliver(PtyPort* p, std::string& pending) {
    while (!pending.empty()) {
        uint32_t written = 0;
        NvGpsVirtualComDataWrite(p->state, pending.data(), static_cast<uint32_t>(pending.size()),
                                 &written);
        if (written == 0) return false;
        pending.erase(0, written);
    }
    return true;
}

// Reads what the slave side wrote, as long as the engine's ring takes it.
void ReadMaster(PtyPort* p, std::string& pending) {
    char buffer[kPiece];
    while (Deliver(p, pending)) {
        const ssize_t n = read(p->master, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.assign(buffer, static_cast<size_t>(n));
    }
}

// Application side to engine, and the slave's opens and closes.
void InputMain(PtyPort* p) {
    std::string pending;
    bool open = false;
    while (!p->stopping.load()) {
        pollfd fds[3] = {{p->wake, POLLIN, 0}, {p->inotify, POLLIN, 0}, {-1, POLLIN, 0}};
        if (open && pending.empty()) fds[2].fd = p->master;
        const int timeout = !pending.empty() ? kBackoffPollMs : open ? -1 : kIdlePollMs;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        bool sawOpen = false;
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            ssize_t n;
            while ((n = read(p->inotify, events, sizeof events)) > 0) {
                for (char* q = events; q < events + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(q);
                    if (e->mask & IN_OPEN) sawOpen = true;
                    q += sizeof(inotify_event) + e->len;
                }
            }
        }
        const bool closed = SlaveClosed(p->master);
        if (!open && (!closed || sawOpen)) {
            open = true;
            SetAppOpen(p, true);
        }
        if (open) ReadMaster(p, pending);
        if (open && closed) {
            // Whatever the last application wrote before it left still counts.
            ReadMaster(p, pending);
            Deliver(p, pending);
            pending.clear();
            open = false;
            SetAppOpen(p, false);
        }
    }
}

// Writes all bytes to the master unless the application leaves or the port stops.
void WriteMaster(PtyPort* p, const uint8_t* bytes, uint32_t length) {
    uint32_t done = 0;
    while (done < length && !p->stopping.load()) {
        const ssize_t n = write(p->master, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // the slave closed
        {
            std::lock_guard<std::mutex> guard(p->mutex);
            if (!p->appOpen) return;
        }
        pollfd fds[2] = {{p->master, POLLOUT, 0}, {p->wake, POLLIN, 0}};
        poll(fds, 2, kIdlePollMs);
        if (fds[1].revents) return;
    }
}

// Engine output to the application side, while one has the slave open.
void OutputMain(PtyPort* p) {
    uint8_t buffer[kPiece];
    while (!p->stopping.load()) {
        uint64_t generation;
        {
            std::unique_lock<std::mutex> lock(p->mutex);
            p->changed.wait(lock, [p] { return p->appOpen || p->stopping.load(); });
            generation = p->generation;
        }
        if (p->stopping.load()) break;
        uint32_t count = 0;
        NvGpsVirtualComDataRead(p->state, buffer, sizeof buffer, &count);  // waits up to 1 s
        if (!count) continue;
        // Output taken while the reader it was for was leaving is not
        // written for the next one.
        std::lock_guard<std::mutex> guard(p->writing);
        bool current;
        {
            std::lock_guard<std::mutex> lock(p->mutex);
            current = p->appOpen && p->generation == generation;
        }
        if (current) WriteMaster(p, buffer, count);
        p->passed += count;
    }
}

// An application that has the port open gets what the engine wrote before
// the port goes: the rest of the ring, and what the slave holds unread.
void Drain(PtyPort* p) {
    {
        std::lock_guard<std::mutex> guard(p->mutex);
        if (!p->appOpen || !p->state) return;
    }
    const int slave = open(p->slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto until = std::chrono::steady_clock::now() + kDrainLimit;
    auto quietSince = std::chrono::steady_clock::time_point::max();
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
        SNvVirtualComCounters counters{};
        NvVirtualComCounters(p->state, &counters);
        int unread = 0;
        if (slave >= 0 && ioctl(slave, FIONREAD, &unread) != 0) unread = 0;
        if (counters.outputFill != 0 || counters.outputTaken != p->passed.load() || unread != 0) {
            quietSince = std::chrono::steady_clock::time_point::max();
        } else if (quietSince == std::chrono::steady_clock::time_point::max()) {
            quietSince = now;
        } else if (now - quietSince >= kDrainQuiet) {
            break;
        }
        {
            std::lock_guard<std::mutex> guard(p->mutex);
            if (!p->appOpen) break;
        }
        usleep(1000);
    }
    if (slave >= 0) close(slave);
}

void Stop(PtyPort* p) {
    p->stopping = true;
    const uint64_t one = 1;
    if (p->wake >= 0) (void)!write(p->wake, &one, sizeof one);
    { std::lock_guard<std::mutex> guard(p->mutex); }
    p->changed.notify_all();
    if (p->state) {
        // Ends the output thread's wait for engine output at once.
        const uint32_t mask = 0xFFFFFFFFu;
        NvGpsVirtualComDispatch(p->state, ENvVcomSetWaitMask, &mask, 4, nullptr, 0, nullptr);
    }
    if (p->input.joinable()) p->input.join();
    if (p->output.joinable()) p->output.join();
}

void Destroy(PtyPort* p) {
    Drain(p);
    Stop(p);
    {
        std::lock_guard<std::mutex> guard(gPathMutex);
        if (gActive == p) gActive = nullptr;
        if (!p->link.empty()) RemoveLink(p);
    }
    if (p->inotify >= 0) close(p->inotify);
    if (p->wake >= 0) close(p->wake);
    if (p->master >= 0) close(p->master);
    if (p->state) NvGpsVirtualComDeinit(p->state);
    delete p;
}

// ---- Stream entry points ------------------------------------------------------

void* DriverInit(void* /*user*/, const char* deviceName, uint32_t /*index*/) {
    auto* p = new PtyPort;
    p->deviceName = deviceName;
    NvGpsVirtualComInit(nullptr, &p->state);
    if (!p->state) {
        Destroy(p);
        return nullptr;
    }
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const char* slave = p->master >= 0 && grantpt(p->master) == 0 && unlockpt(p->master) == 0
                            ? ptsname(p->master)
                            : nullptr;
    if (!slave) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__, "virtual port: no pseudo-terminal: %s",
                   strerror(errno));
        Destroy(p);
        return nullptr;
    }
    p->slave = slave;
    // Raw and without echo, so that engine output never comes back as input.
    termios tio;
    if (tcgetattr(p->master, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(p->master, TCSANOW, &tio);
    }
    // One open and close of the slave makes the master report a hang-up
    // until an application has it open.
    const int once = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (once >= 0) close(once);
    p->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (p->inotify >= 0) inotify_add_watch(p->inotify, slave, IN_OPEN);
    p->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p->wake < 0) {
        Destroy(p);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(gPathMutex);
        const std::string link = LinkFor(deviceName);
        if (link.empty())
            LinkFailed(std::string("no place for the link: ") + deviceName +
                       " maps to no path below the device root");
        else if (MakeLink(p, link))
            p->link = link;
        gActive = p;
    }
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_COMM, __func__, "virtual port %s: %s (link %s)", deviceName,
               p->slave.c_str(), p->link.empty() ? "none" : p->link.c_str());
    p->input = std::thread(InputMain, p);
    p->output = std::thread(OutputMain, p);
    return p;
}

void DriverDeinit(void* device) {
    if (device) Destroy(static_cast<PtyPort*>(device));
}

void* DriverOpen(void* device, uint32_t access) {
    auto* p = static_cast<PtyPort*>(device);
    return NvGpsVirtualComOpen(p->state, access, 0) == ENvOk ? p : nullptr;
}

void DriverClose(void* open) {
    auto* p = static_cast<PtyPort*>(open);
    // The engine's close empties the rings: what it wrote last goes out first.
    Drain(p);
    NvGpsVirtualComClose(p->state);
}

uint32_t DriverIoControl(void* open, uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t* returned) {
    auto* p = static_cast<PtyPort*>(open);
    if (NvGpsVirtualComDispatch(p->state, code, in, inSize, out, outSize, returned))
        return ENvOsErrorSuccess;
    return ENvOsErrorGeneral;
}

const SNvOsStreamDriver kVirtualComDriver = {
    "VirtualComDriver", DriverInit, DriverDeinit, DriverOpen, DriverClose, DriverIoControl,
};

// Registered when the library is loaded, as the platform would find the driver.
const NvStatus gRegistered = NvVirtualComPtyRegister();

}  // namespace

NvStatus NvVirtualComPtyRegister() {
    const NvStatus status = NvOsDriverTableAdd(&kVirtualComDriver, nullptr);
    return status == -36 ? ENvOk : status;
}

NvStatus NvGpsVirtualComSetPath(const char* linkPath) {
    const std::string path = linkPath ? linkPath : "";
    if (path.size() >= PATH_MAX) return ENvOutOfBounds;
    std::lock_guard<std::mutex> guard(gPathMutex);
    gLinkSetting = path;
    if (gActive) {
        const std::string link = LinkFor(gActive->deviceName.c_str());
        if (link != gActive->link) {
            if (!gActive->link.empty()) RemoveLink(gActive);
            gActive->link = MakeLink(gActive, link) ? link : std::string();
        }
    }
    return ENvOk;
}

NvStatus NvGpsVirtualComGetPath(char* buffer, uint32_t size) {
    if (!buffer) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gPathMutex);
    const std::string link = gActive ? gActive->link : LinkFor("COM6:");
    if (link.size() + 1 > size) return ENvOutOfBounds;
    std::memcpy(buffer, link.c_str(), link.size() + 1);
    return ENvOk;
}

NvStatus NvGpsVirtualComGetLinkError(char* buffer, uint32_t size) {
    if (!buffer || size == 0) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gPathMutex);
    snprintf(buffer, size, "%s", gLinkError.c_str());
    return ENvOk;
}

NvStatus NvGpsVirtualComGetSlave(char* buffer, uint32_t size) {
    if (!buffer) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gPathMutex);
    if (!gActive) return ENvDataNotFound;
    if (gActive->slave.size() + 1 > size) return ENvOutOfBounds;
    std::memcpy(buffer, gActive->slave.c_str(), gActive->slave.size() + 1);
    return ENvOk;
}

NvStatus NvGpsVirtualComOutputPending(void) {
    std::lock_guard<std::mutex> guard(gPathMutex);
    if (!gActive) return ENvDataNotFound;
    PtyPort* p = gActive;
    // The output thread holds this while it writes a piece to the master.
    std::unique_lock<std::mutex> writing(p->writing, std::try_to_lock);
    if (!writing.owns_lock()) return 1;
    // Held across the look, so that a close seen meanwhile is told after our
    // own open of the slave, whose event the close's flush then drops.
    std::lock_guard<std::mutex> opened(p->mutex);
    if (!p->appOpen) return 0;
    SNvVirtualComCounters counters{};
    NvVirtualComCounters(p->state, &counters);
    if (counters.outputFill != 0 || counters.outputTaken != p->passed.load()) return 1;
    const int slave = open(p->slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return 0;
    // With its queue empty, the slave's poll first waits for what the master
    // wrote to reach the queue, which a bare FIONREAD would miss for a moment.
    pollfd fd = {slave, POLLIN, 0};
    const bool waiting = poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
    close(slave);
    return waiting ? 1 : 0;
}

NvStatus NvGpsVirtualComAppOpen(void) {
    std::lock_guard<std::mutex> guard(gPathMutex);
    if (!gActive) return ENvDataNotFound;
    std::lock_guard<std::mutex> open(gActive->mutex);
    return gActive->appOpen ? 1 : 0;
}
