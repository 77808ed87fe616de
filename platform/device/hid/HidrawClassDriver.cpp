/*
 * Serves reads and sends on a hidraw node, using helper threads for what poll and the caller
 * cannot do. A read polls three descriptors: one for removal, one for cancelling and the node. The
 * relay thread waits on the client's cancel event and passes a set on to the cancel eventfd, armed
 * and disarmed by the reads under relay_mutex_. When a read or send finds the node gone, a closer
 * thread runs Close, which signals the removal eventfd and notifies the client. The destructor
 * joins both threads before it closes what they use.
 */
#include "HidrawClassDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "HidReportDescriptor.h"
#include "NvOsThreadServices.h"

int HidrawSystem::Open(const char* path, int flags) {
    return ::open(path, flags);
}
int HidrawSystem::Close(int fd) {
    return ::close(fd);
}
int HidrawSystem::Ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
ssize_t HidrawSystem::Read(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}
ssize_t HidrawSystem::Write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int HidrawSystem::Poll(pollfd* fds, nfds_t count, int timeout_ms) {
    return ::poll(fds, count, timeout_ms);
}
int HidrawSystem::Fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
HidrawSystem& HidrawSystem::Linux() {
    static HidrawSystem system;
    return system;
}

namespace {

constexpr uint32_t kMaxIoctlLength = (1u << 14) - 1;  // the size field of an ioctl number

std::string Reason(const std::string& node, const std::string& what) {
    return node + ": " + what;
}

// EIO counts as removal too, so one such failure closes the device for good.
bool Gone(int error) {
    return error == ENODEV || error == ENXIO || error == EIO;
}

// Signals add up in the eventfd's counter, and one Drain clears them all.
void Signal(int fd) {
    const uint64_t one = 1;
    if (write(fd, &one, sizeof one) != sizeof one) {
        // Fails only at the counter's maximum: it is set already.
    }
}

void Drain(int fd) {
    uint64_t count;
    if (read(fd, &count, sizeof count) < 0) {
        // Nothing to take: another caller drained it.
    }
}

}  // namespace

std::unique_ptr<HidrawClassDriver> HidrawClassDriver::Open(const std::string& node,
                                                           std::string* error,
                                                           HidrawSystem* system) {
    HidrawSystem& sys = system ? *system : HidrawSystem::Linux();
    auto fail = [&](const std::string& what) -> std::unique_ptr<HidrawClassDriver> {
        if (error) *error = Reason(node, what);
        return nullptr;
    };
    // Non-blocking, so that a read which loses its report to another reader gets EAGAIN instead of
    // hanging past its time-out.
    const int fd = sys.Open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(std::strerror(errno));
    // From here the device owns the descriptor.
    std::unique_ptr<HidrawClassDriver> device(new HidrawClassDriver(sys, node, fd));
    // The constructor cannot report failure, so its handles are checked here. From here on, each
    // early return destroys the device, which closes the node.
    if (device->cancel_fd_ < 0 || device->wake_fd_ < 0 || device->relay_control_ == 0)
        return fail("no eventfd or event for its reads");
    struct stat st;
    if (sys.Fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISCHR(st.st_mode)) return fail("not a device node");
    hidraw_devinfo info{};
    if (sys.Ioctl(fd, HIDIOCGRAWINFO, &info) < 0)
        return fail(std::string("not a hidraw node: ") + std::strerror(errno));
    int size = 0;
    if (sys.Ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0)
        return fail(std::string("descriptor size: ") + std::strerror(errno));
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return fail("descriptor size " + std::to_string(size) + " out of range");
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    // The ioctl takes from this field how many bytes to copy, so it must be set before the call.
    descriptor->size = static_cast<uint32_t>(size);
    if (sys.Ioctl(fd, HIDIOCGRDESC, descriptor.get()) < 0)
        return fail(std::string("descriptor: ") + std::strerror(errno));
    std::string reason;
    const auto parsed = HidReportDescriptor::Parse(
        descriptor->value, std::min<uint32_t>(descriptor->size, size), &reason);
    if (!parsed) return fail("report descriptor: " + reason);
    device->preparsed_ = parsed->Preparse();
    device->numbered_ = parsed->numbered;
    // The ids in hidraw_devinfo are signed 16-bit values; without the cast 0x9000 would widen to
    // 0xFFFF9000.
    device->settings_.vendor_id = static_cast<uint16_t>(info.vendor);
    device->settings_.product_id = static_cast<uint16_t>(info.product);
    device->settings_.instance = minor(st.st_rdev);
    return device;
}

HidrawClassDriver::HidrawClassDriver(HidrawSystem& system, std::string node, int fd)
    : system_(system), node_(std::move(node)), fd_(fd) {
    cancel_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    NvOsEventCreateEx(&relay_control_, "HidrawRelay", false, false);
}

// The relay may be idle on relay_changed_ or waiting on its events, so both are signalled. The
// joins come before the closes because the relay writes cancel_fd_ and the closer wake_fd_.
// Joining the closer also waits for the client's notification, so the device must not be destroyed
// from inside it.
HidrawClassDriver::~HidrawClassDriver() {
    {
        std::lock_guard<std::mutex> guard(relay_mutex_);
        relay_quit_ = true;
        relay_armed_ = 0;
        relay_changed_.notify_all();
    }
    if (relay_control_) NvOsEventSet(relay_control_);
    if (relay_.joinable()) relay_.join();
    if (closer_.joinable()) closer_.join();
    if (relay_control_) NvOsEventClose(&relay_control_);
    if (fd_ >= 0) system_.Close(fd_);
    if (cancel_fd_ >= 0) close(cancel_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

// Reads and sends may find the removal at the same time; the flag lets one start the thread. Close
// needs a thread of its own because a reader must not call it.
void HidrawClassDriver::Removed() {
    std::call_once(removal_, [this] { closer_ = std::thread([this] { Close(); }); });
}

void HidrawClassDriver::WakeReaders() {
    // Nothing drains wake_fd_, so it stays readable and ends every later poll as well.
    Signal(wake_fd_);
}

// Starts the thread at the first read with a cancel event. Repeated reads with the same event
// return early, as the relay is still armed.
void HidrawClassDriver::ArmRelay(NvOsHandle cancel) {
    std::lock_guard<std::mutex> guard(relay_mutex_);
    if (!relay_.joinable()) relay_ = std::thread(&HidrawClassDriver::RelayLoop, this);
    if (relay_armed_ == cancel) return;
    relay_armed_ = cancel;
    relay_changed_.notify_all();
    NvOsEventSet(relay_control_);  // it may be watching another event
}

// Returns only once the relay has left its wait, so that it cannot consume a set of the event made
// after the read has ended.
void HidrawClassDriver::DisarmRelay() {
    std::unique_lock<std::mutex> lock(relay_mutex_);
    if (relay_armed_ == 0 && !relay_watching_) return;
    relay_armed_ = 0;
    NvOsEventSet(relay_control_);
    relay_changed_.wait(lock, [&] { return !relay_watching_; });
}

// Holds the lock except while it waits. An idle wake-up just goes round the loop and looks at the
// state again.
void HidrawClassDriver::RelayLoop() {
    std::unique_lock<std::mutex> lock(relay_mutex_);
    while (!relay_quit_) {
        if (relay_armed_ == 0) {
            relay_changed_.wait(lock);
            continue;
        }
        // A copy, because relay_armed_ can change while the lock is off. The comparisons after the
        // wait keep an event armed in the meantime from being cleared.
        const NvOsHandle watched = relay_armed_;
        relay_watching_ = true;
        lock.unlock();
        // The control event first: a disarm wins over a set at the same time,
        // which then stays for the next read.
        const NvOsHandle events[2] = {relay_control_, watched};
        uint32_t index = 0;
        const NvStatus status = NvOsEventWaitAny(events, 2, kNvOsInfinite, &index);
        lock.lock();
        relay_watching_ = false;
        relay_changed_.notify_all();
        if (status != ENvOk) {
            // Disarming also keeps a wait that fails at once from repeating endlessly.
            if (relay_armed_ == watched) relay_armed_ = 0;  // no event: nothing to relay
        } else if (index == 1) {
            Signal(cancel_fd_);
            if (relay_armed_ == watched) relay_armed_ = 0;  // the next read arms it again
        }
    }
}

uint32_t HidrawClassDriver::GetInterruptReport(uint8_t* buffer, uint32_t size, uint32_t* returned,
                                               NvOsHandle cancel, uint32_t timeout_ms) {
    // Without report ids the data goes one byte in: a 64-byte report needs a buffer of 65 and
    // returns 65, with buffer[0] set to 0.
    const uint32_t offset = numbered_ ? 0 : 1;  // room for the 0 id byte
    if (size <= offset) return kHidErrorInsufficientBuffer;
    // The relay stays armed after a report or a time-out, so an event set between two reads is
    // kept in cancel_fd_ and ends the next one.
    if (cancel) ArmRelay(cancel);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint32_t result;
    for (;;) {
        int wait = -1;
        if (timeout_ms != kNvOsInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A passed deadline gives 0, which still picks up what is ready; the upper bound keeps
            // the value within poll's int.
            wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
        }
        // Checked in this order below: removal goes before a cancel, and a cancel before a report,
        // which is then left unread.
        pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        const int n = system_.Poll(fds, 3, wait);
        if (n < 0) {
            // Going round recomputes the time left, so signals do not stretch the time-out.
            if (errno == EINTR) continue;
            result = kHidErrorGeneral;
            break;
        }
        if (n == 0) {
            result = kHidErrorTimeout;
            break;
        }
        if (fds[0].revents) {
            result = kHidErrorDeviceGone;
            break;
        }
        if (fds[1].revents) {
            // Emptied so that one set cancels one read and not the next as well.
            Drain(cancel_fd_);
            result = kHidErrorCancelled;
            break;
        }
        // Input is tried before a hang-up is looked at, so a report still waiting gets delivered.
        if (fds[2].revents & POLLIN) {
            const ssize_t got = system_.Read(fd_, buffer + offset, size - offset);
            if (got > 0) {
                if (offset) buffer[0] = 0;
                *returned = static_cast<uint32_t>(got) + offset;
                result = kHidOk;
                break;
            }
            // Another reader took the report, or a signal came: wait again. A read of 0 bytes
            // passes both checks and counts as removal.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got < 0 && !Gone(errno)) {
                result = kHidErrorGeneral;
                break;
            }
        } else if (!(fds[2].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            continue;
        }
        Removed();  // a hang-up, or a read that found the device gone
        result = kHidErrorDeviceGone;
        break;
    }
    // Any end but a report or a time-out ends the reads.
    if (result != kHidOk && result != kHidErrorTimeout) DisarmRelay();
    return result;
}

// The time-out is not used: a send lasts as long as the system call. Data starts with the id byte
// for both kinds, and sends go out one at a time.
uint32_t HidrawClassDriver::SetReport(uint32_t type, const uint8_t* data, uint32_t size, uint32_t) {
    // HIDIOCSFEATURE carries the size in 14 bits of its number, so 16383 bytes is the most; output
    // reports keep to the same limit.
    if (size > kMaxIoctlLength) return kHidErrorInvalidParameter;
    std::vector<uint8_t> bytes(data, data + size);  // the ioctl's buffer is read-write
    std::lock_guard<std::mutex> guard(send_mutex_);
    ssize_t done;
    if (type == kHidFeatureReport) {
        done = system_.Ioctl(fd_, HIDIOCSFEATURE(size), bytes.data());
    } else if (type == kHidOutputReport) {
        done = system_.Write(fd_, bytes.data(), bytes.size());
    } else {
        return kHidErrorNotSupported;
    }
    if (done >= 0) return kHidOk;
    if (Gone(errno)) {
        Removed();
        return kHidErrorDeviceGone;
    }
    return kHidErrorGeneral;
}

// A folder that cannot be opened gives the same empty result as no match.
std::string HidrawFindNode(uint16_t vendor, uint16_t product, const std::string& sysfs) {
    std::vector<std::pair<unsigned long, std::string>> nodes;
    if (DIR* dir = opendir(sysfs.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Skips other entries and a bare "hidraw" without a number.
            if (name.rfind("hidraw", 0) != 0 || name.size() == 6) continue;
            nodes.push_back({std::strtoul(name.c_str() + 6, nullptr, 10), name});
        }
        closedir(dir);
    }
    // Folder order is arbitrary; sorting by number puts hidraw2 before hidraw10, which a sort by
    // name would not.
    std::sort(nodes.begin(), nodes.end());
    for (const auto& [number, name] : nodes) {
        std::ifstream uevent(sysfs + "/" + name + "/device/uevent");
        std::string line;
        while (std::getline(uevent, line)) {
            unsigned bus = 0, v = 0, p = 0;
            // The fields are hexadecimal and zero-padded: HID_ID=0003:00001234:00005678 gives v
            // 0x1234 and p 0x5678. Lines of another form fail the count of 3.
            if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &v, &p) == 3 && v == vendor &&
                p == product) {
                return "/dev/" + name;
            }
        }
    }
    return {};
}
