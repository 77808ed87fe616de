// CDlkUsbPort: one device's two pipe files with transfers under a time-out,
// the enumeration of present devices and the arrival and removal notices.
#pragma once

#include "BrovPrompt.h"
#include "DlkUsbTransport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Device paths of 256 characters or more are not taken.
inline constexpr size_t DLK_MAX_DEVICE_PATH = 256;
// Last wait after a transfer that timed out.
inline constexpr uint32_t DLK_WAIT_TIMEOUT = 258;
inline constexpr uint32_t DLK_WAIT_NONE = 0xFFFFFFFFu;
inline constexpr uint32_t DLK_OPEN_TIMEOUT = 30000;

enum : uint32_t { DLK_EVENT_NONE = 0, DLK_EVENT_OPENED = 1, DLK_EVENT_CLOSED = 2 };

struct DLK_USB_INFO_T {
    std::string DevicePath;
};

// Present devices in the order the stand-in lists them. A path too long for
// the 256-byte buffer is left out and logged, never cut short.
void EnumerateUsbDevices(std::vector<DLK_USB_INFO_T>& list);
// 1 when at least one device is present.
int IsUsbDevicePresent();

class CDlkUsbPort {
public:
    CDlkUsbPort();
    ~CDlkUsbPort();
    CDlkUsbPort(const CDlkUsbPort&) = delete;
    CDlkUsbPort& operator=(const CDlkUsbPort&) = delete;

    // 0 success, -7 already open, -6 failure. A given path becomes the port's.
    int Open(const char* path = nullptr);
    // Shuts both pipes down, so that a transfer another thread is waiting in
    // fails at once with a short count; the descriptors are freed when no
    // transfer holds them any more. Returns 0.
    int Close();
    int IsOpen() const { return open_.load() ? 1 : 0; }
    // 1 while open and the device it was opened on has not left the bus:
    // it still answers, or its folder is still the one the port opened.
    int IsStillThere() const;
    uint32_t GetEvent() const { return event_.load(); }
    void ClearEvent() { event_.store(DLK_EVENT_NONE); }
    // Previous time-out; 0 asks for no limit.
    uint32_t SetTimeout(uint32_t ms);
    uint32_t GetTimeout() const { return timeout_.load(); }
    std::string GetPath() const;
    void SetPath(const std::string& path);
    int IsPath(const std::string& path) const;
    // 1 when all length bytes went.
    int Send_Data(const void* buffer, uint32_t length, uint32_t* written);
    // Always 1; the count tells what arrived (0 on time-out or failure).
    int Read_Data(void* buffer, uint32_t length, uint32_t* read);
    uint32_t GetLastWait() const { return lastWait_.load(); }

    // One registration for the process: the first receiver keeps it while it
    // is registered; null removes it. 1 success, 0 failure.
    static int DeviceNotification(dlkusb::DeviceNotifySink* window);
    // The same, with an error box on failure.
    static int DeviceNotificationWithMessage(dlkusb::DeviceNotifySink* window, IBrovPrompt* prompt);

private:
    struct Pipes {
        std::shared_ptr<dlkusb::Pipe> read;
        std::shared_ptr<dlkusb::Pipe> write;
    };
    Pipes TakePipes() const;

    std::atomic<bool> open_{false};
    std::atomic<uint32_t> event_{DLK_EVENT_NONE};
    std::atomic<uint32_t> timeout_{0};
    std::atomic<uint32_t> lastWait_{DLK_WAIT_NONE};
    mutable std::mutex lock_;  // path and pipes
    std::string path_;
    Pipes pipes_;
};
