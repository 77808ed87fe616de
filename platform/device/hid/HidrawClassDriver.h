// A HID device on a Linux hidraw node (/dev/hidrawN) as the class driver
// offers it to its client.
//
// The node's report descriptor gives the caps and the report list. Input
// reports are read under poll() beside an eventfd that the cancel event is
// relayed to; a device without report ids gets a 0 id byte in front of each,
// so that the client finds id and control in bytes 0 and 1. Feature reports
// go out by HIDIOCSFEATURE. A node that goes away (ENODEV, POLLHUP) fails the
// reads and makes the close notification run, once, on a thread of its own.
//
// Device ids: the vendor id, and the product id with the node's minor number
// as the instance.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HidClassDriver.h"

// The system calls the backend makes on a node, so that tests can play one.
class HidrawSystem {
public:
    virtual ~HidrawSystem() = default;
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms);
    virtual int Fstat(int fd, struct stat* st);
    // The calls as Linux makes them.
    static HidrawSystem& Linux();
};

class HidrawClassDriver : public HidClassDevice {
public:
    // Null with the node and the reason in *error when it cannot be used.
    static std::unique_ptr<HidrawClassDriver> Open(const std::string& node, std::string* error,
                                                   HidrawSystem* system = nullptr);
    // Closes the node; call Close first to tell the client.
    ~HidrawClassDriver() override;

    const std::string& node() const { return node_; }
    bool numbered() const { return numbered_; }

protected:
    uint32_t GetInterruptReport(uint8_t* buffer, uint32_t size, uint32_t* returned,
                                NvOsHandle cancel, uint32_t timeout_ms) override;
    uint32_t SetReport(uint32_t type, const uint8_t* data, uint32_t size,
                       uint32_t timeout_ms) override;
    void WakeReaders() override;

private:
    HidrawClassDriver(HidrawSystem& system, std::string node, int fd);
    // A read or send found the node gone.
    void Removed();
    void ArmRelay(NvOsHandle cancel);
    void DisarmRelay();
    void RelayLoop();

    HidrawSystem& system_;
    std::string node_;
    int fd_ = -1;
    bool numbered_ = false;
    int cancel_fd_ = -1;  // eventfd: the cancel event was set
    int wake_fd_ = -1;    // eventfd: the device is gone
    std::mutex send_mutex_;

    // The relay from the cancel event (an OS-layer event) to cancel_fd_. It
    // watches the event of the reads from their first call until one ends in
    // an error, so that no later set of the event (by a driver's deinit) is
    // taken by it.
    std::mutex relay_mutex_;
    std::condition_variable relay_changed_;
    std::thread relay_;
    NvOsHandle relay_control_ = 0;  // wakes the relay's wait
    NvOsHandle relay_armed_ = 0;    // guarded by relay_mutex_
    bool relay_watching_ = false;   // guarded by relay_mutex_
    bool relay_quit_ = false;       // guarded by relay_mutex_

    std::once_flag removal_;
    std::thread closer_;
};

// The node ("/dev/hidraw3") of the first HID device with this vendor and
// product id below sysfs (its class folder, "/sys/class/hidraw"); empty when
// there is none.
std::string HidrawFindNode(uint16_t vendor, uint16_t product,
                           const std::string& sysfs = "/sys/class/hidraw");
