// Serial devices on termios.
#include "NvOsSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "NvBaseLog.h"
#include "NvOsHandles.h"
#include "NvOsLineSpeed.h"
#include "NvOsSystemServices.h"
#include "NvSerialPort.h"

namespace {

// Opens, configures, reads and writes tty devices, with the open device kept behind a handle in
// the caller's port record. NvOsSerialOpen builds and configures the device and publishes its
// handle last; the read, write, cancel and flush calls turn that handle back into a shared
// pointer. That pointer keeps the descriptors open for a call still running when another thread
// closes the port. Descriptors are non-blocking, so waiting is done in poll, where a read also
// watches the cancel eventfd. Without an open device these calls return ENvFatalError.
struct SerialDevice : NvOsObject {
    int fd = -1;
    int cancel = -1;     // eventfd that ends a pending wait
    std::mutex writing;  // one write at a time: a write taken in parts stays whole on the line
    // Closes whichever descriptors were obtained, so the early returns in NvOsSerialOpen need no
    // cleanup of their own.
    ~SerialDevice() override {
        if (fd >= 0) close(fd);
        if (cancel >= 0) close(cancel);
    }
};

struct BaudEntry {
    uint32_t rate;
    speed_t code;
};
constexpr BaudEntry kBaudRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Monotonic, so setting the system clock cannot stretch or cut a write's deadline. 5 s and
// 250000000 ns give 5250.
uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Records the errno as the thread's last platform error first, because NvOsLastError maps what is
// recorded there.
NvStatus Fail(int errno_value) {
    NvOsSetLastErrno(errno_value);
    return NvOsLastError(nullptr);
}

// The record's settings on a raw line; XON 17 and XOFF 19 as the platform sets them.
NvStatus Configure(int fd, const SNvSerialPort* port) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) return Fail(errno);
    cfmakeraw(&tio);
    speed_t speed = 0;
    for (const BaudEntry& e : kBaudRates) {
        if (e.rate == port->baudRate) speed = e.code;
    }
    // Rate 0 also finds no table entry, so it must be refused here or it would pass as a rate
    // without its own code.
    if (port->baudRate == 0) return Fail(EINVAL);
    // A rate without its own code is set exactly once the rest is applied.
    const bool anyRate = speed == 0;
    if (anyRate) speed = B38400;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // cfmakeraw leaves CS8, whose bits cover those of CS5 to CS7; without this clearing, adding a
    // smaller size would still give 8 data bits.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD enables
    // the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    switch (port->dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        case 8:
            tio.c_cflag |= CS8;
            break;
        default:
            return Fail(EINVAL);
    }
    // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0 (space).
    switch (port->parity) {
        case ENvParityNone:
            break;
        case ENvParityOdd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case ENvParityEven:
            tio.c_cflag |= PARENB;
            break;
        case ENvParityMark:
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case ENvParitySpace:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return Fail(EINVAL);
    }
    // Linux has no 1.5 stop bits; the line gives 1.5 for 5 data bits with CSTOPB.
    if (port->stopBits == ENvStopBitsOneAndHalf || port->stopBits == ENvStopBitsTwo) {
        tio.c_cflag |= CSTOPB;
    } else if (port->stopBits != ENvStopBitsOne) {
        return Fail(EINVAL);
    }
    // cfmakeraw has cleared IXON, so a received 19 does not stop the output.
    tio.c_cc[VSTART] = 17;
    tio.c_cc[VSTOP] = 19;
    // With both at 0 a read returns at once with what is there; the time-out is applied by poll in
    // NvOsSerialRead.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return Fail(errno);
    if (anyRate) {
        const int error = NvOsLineSpeedSet(fd, port->baudRate);
        if (error != 0) return Fail(error);
    }
    // Some lines cannot frame other characters (a pseudo-terminal always
    // carries 8 data bits without parity): the bytes still pass, so go on
    // with what the device keeps and say so.
    termios got;
    // tcsetattr succeeds when any of the changes could be made, so the settings are read back. A
    // difference in size or parity is only logged, and the open still succeeds.
    if (tcgetattr(fd, &got) == 0 && ((got.c_cflag & CSIZE) != (tio.c_cflag & CSIZE) ||
                                     (got.c_cflag & PARENB) != (tio.c_cflag & PARENB))) {
        NvBaseLogPrint(
            NVBASE_LEVEL_WARNING, 1, "NvOsSerialOpen",
            "%s: the device keeps %d data bits, %s parity instead of %u data bits, parity code %u",
            port->name,
            (got.c_cflag & CSIZE) == CS8   ? 8
            : (got.c_cflag & CSIZE) == CS7 ? 7
            : (got.c_cflag & CSIZE) == CS6 ? 6
                                           : 5,
            (got.c_cflag & PARENB) ? "with" : "no", port->dataBits, port->parity);
    }
    return ENvOk;
}

std::shared_ptr<SerialDevice> DeviceOf(const SNvSerialPort* port) {
    return NvOsHandleGet<SerialDevice>(port->device.load());
}

}  // namespace

NvStatus NvOsSerialOpen(SNvSerialPort* port) {
    if (!port) return ENvInvalidArgument;
    char path[kNvOsMaxPath + 64];
    NvStatus status = NvOsDevicePathMap(port->name, path, sizeof path);
    if (status < 0) return status;
    auto device = std::make_shared<SerialDevice>();
    // O_NOCTTY keeps the tty from becoming the process's controlling terminal; O_NONBLOCK keeps
    // the open from waiting for a carrier.
    device->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device->fd < 0) return Fail(errno);
    // Not shared: a second opener of the same device is refused.
    if (flock(device->fd, LOCK_EX | LOCK_NB) != 0) return Fail(EACCES);
    if (!isatty(device->fd)) return Fail(ENOTTY);
    device->cancel = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (device->cancel < 0) return Fail(errno);
    // No flush: a peer that answers the open itself (the engine's virtual
    // port) may already have written its banner.
    status = Configure(device->fd, port);
    if (status < 0) return status;
    // Added only after Configure succeeded, so no other call can reach a half-configured device.
    const NvOsHandle handle = NvOsHandleAdd(device);
    if (handle == 0) return ENvNoMemory;
    port->device = handle;
    return ENvOk;
}

NvStatus NvOsSerialRead(SNvSerialPort* port) {
    if (!port) return ENvInvalidArgument;
    std::shared_ptr<SerialDevice> device = DeviceOf(port);
    if (!device) return ENvFatalError;
    // Cleared before the wait: a time-out, a cancel and an interrupted wait all return ENvOk, and
    // only a length of 0 tells them from received data.
    port->lastReadLength = 0;
    pollfd fds[2] = {{device->fd, POLLIN, 0}, {device->cancel, POLLIN, 0}};
    // poll takes a signed int, so values above 0x7FFFFFFF, such as 0xFFFFFFFF, become -1 and wait
    // without limit.
    const int timeout =
        port->readTimeoutMs > 0x7FFFFFFFu ? -1 : static_cast<int>(port->readTimeoutMs);
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) return errno == EINTR ? ENvOk : Fail(errno);
    // A cancel goes before data: bytes that arrived too stay queued for the next read. Reading the
    // eventfd resets it, or the next wait would end at once.
    if (fds[1].revents & POLLIN) {
        uint64_t value;
        (void)!read(device->cancel, &value, sizeof value);
        return ENvOk;
    }
    if (ready == 0 || !port->inputBuffer) return ENvOk;
    const ssize_t n = read(device->fd, port->inputBuffer, port->inputCapacity);
    if (n > 0) {
        port->lastReadLength = static_cast<uint32_t>(n);
        return ENvOk;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ENvOk;
    // The device went away (a pseudo-terminal whose other side closed, an
    // unplugged adapter): close it so that the port reconnects.
    const int error = n < 0 ? errno : EIO;
    // The error is copied before this call, since closing may change errno.
    NvOsSerialClose(port);
    return Fail(error);
}

NvStatus NvOsSerialWrite(SNvSerialPort* port, const void* bytes, uint32_t length) {
    if (!port || (!bytes && length)) return ENvInvalidArgument;
    std::shared_ptr<SerialDevice> device = DeviceOf(port);
    if (!device) return ENvFatalError;
    std::lock_guard<std::mutex> guard(device->writing);
    // Counted from when the lock is held, so waiting for another writer costs nothing. 100 bytes
    // get 2000 ms; the 64-bit factor keeps large lengths from wrapping.
    const uint64_t deadline = NowMs() + 10ull * length + 1000u;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < length) {
        // May take only part of the bytes; the loop goes on from done. After a time-out or an
        // error, the part already taken is not reported.
        const ssize_t n = write(device->fd, p + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(errno);
        const uint64_t now = NowMs();
        if (now >= deadline) return ENvTimeout;
        pollfd fd = {device->fd, POLLOUT, 0};
        // The result is not needed: the next pass tries the write again, which reports a real
        // error, and then checks the deadline.
        poll(&fd, 1, static_cast<int>(deadline - now));
    }
    return ENvOk;
}

NvStatus NvOsSerialClose(SNvSerialPort* port) {
    if (!port) return ENvInvalidArgument;
    // The exchange lets just one of several concurrent closers get the handle; closing a port that
    // is already closed still returns ENvOk.
    const NvOsHandle handle = port->device.exchange(0);
    if (handle) NvOsHandleRemove(handle);  // the last user of the device closes it
    port->connected = 0;
    return ENvOk;
}

// Adds to the eventfd's counter, which stays set until a read takes it. With no read waiting, the
// next one ends at once; several cancels before that count as one.
NvStatus NvOsSerialCancelWait(SNvSerialPort* port) {
    if (!port) return ENvInvalidArgument;
    std::shared_ptr<SerialDevice> device = DeviceOf(port);
    if (!device) return ENvFatalError;
    const uint64_t one = 1;
    (void)!write(device->cancel, &one, sizeof one);
    return ENvOk;
}

// Used from the next NvOsSerialRead on; a wait already in poll keeps the time-out it started with.
NvStatus NvOsSerialSetReadTimeout(SNvSerialPort* port, uint32_t milliseconds) {
    if (!port) return ENvInvalidArgument;
    port->readTimeoutMs = milliseconds;
    return ENvOk;
}

namespace {

// Does the work of both purge calls; queues is tcflush's selector for the received bytes, the
// unsent ones or both.
NvStatus Flush(SNvSerialPort* port, int queues) {
    if (!port) return ENvInvalidArgument;
    std::shared_ptr<SerialDevice> device = DeviceOf(port);
    if (!device) return ENvFatalError;
    if (tcflush(device->fd, queues) != 0) return Fail(errno);
    return ENvOk;
}

}  // namespace

NvStatus NvOsSerialPurge(SNvSerialPort* port) {
    return Flush(port, TCIOFLUSH);
}

NvStatus NvOsSerialPurgeReceived(SNvSerialPort* port) {
    return Flush(port, TCIFLUSH);
}
