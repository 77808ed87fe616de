// The USB host HID class driver as its client drivers see it: a table of
// functions on an attached device, its parsed report descriptor with
// HidP_GetCaps, and the attach and close calls into the client.
//
// A HidClassDevice is one attached device; FakeHidClassDriver plays one for
// tests and HidrawClassDriver serves a Linux hidraw node.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "NvOsTypes.h"

// Results of the table's functions: the platform's error numbers.
constexpr uint32_t kHidOk = 0;
constexpr uint32_t kHidErrorNotSupported = 50;
constexpr uint32_t kHidErrorInvalidParameter = 87;
constexpr uint32_t kHidErrorInsufficientBuffer = 122;
constexpr uint32_t kHidErrorDeviceGone = 1167;  // "the device is not connected"
constexpr uint32_t kHidErrorCancelled = 1223;   // the cancel event was set
constexpr uint32_t kHidErrorTimeout = 1460;
constexpr uint32_t kHidErrorGeneral = 31;

// Report types of set report.
constexpr uint32_t kHidInputReport = 0;
constexpr uint32_t kHidOutputReport = 1;
constexpr uint32_t kHidFeatureReport = 2;

// The client's notification that its device is gone.
constexpr uint32_t kHidCloseDevice = 1;

// One output report of the device: its id and its length in bytes with the
// id byte (a device without report ids counts a 0 byte in front).
struct HidReportEntry {
    uint8_t id = 0;
    uint16_t length = 0;
};

// The capabilities HidP_GetCaps gives; report lengths count the id byte.
struct HidCaps {
    uint16_t usage = 0;
    uint16_t usage_page = 0;
    uint16_t input_report_length = 0;
    uint16_t output_report_length = 0;
    uint16_t feature_report_length = 0;
};

constexpr uint32_t kHidpStatusSuccess = 0x00110000;
constexpr uint32_t kHidpStatusInvalidPreparsedData = 0xC0110001;
constexpr uint32_t kHidPreparsedSignature = 0x50646948;  // "HidP"

// The device's parsed report descriptor.
struct HidPreparsedData {
    uint32_t signature = kHidPreparsedSignature;
    HidCaps caps;
    std::vector<HidReportEntry> output_reports;  // in descriptor order
};

uint32_t HidP_GetCaps(const HidPreparsedData* preparsed, HidCaps* caps);

// The class driver's handle of a device.
using HidDevice = void*;

struct HidClassDriver {
    // Waits for the device's next input report and copies it from its id
    // byte on; waits timeout_ms (kNvOsInfinite: no limit) or until cancel (an
    // OS-layer event, 0 for none) is set, which consumes it. kHidOk,
    // kHidErrorTimeout, kHidErrorCancelled, kHidErrorDeviceGone once the
    // device is gone, kHidErrorInsufficientBuffer for a report longer than
    // size.
    uint32_t (*get_interrupt_report)(HidDevice device, uint8_t* buffer, uint32_t size,
                                     uint32_t* returned, NvOsHandle cancel, uint32_t timeout_ms);
    // Sends a report of a type, from its id byte on.
    uint32_t (*set_report)(HidDevice device, uint32_t type, const uint8_t* data, uint32_t size,
                           uint32_t timeout_ms);
    // The output reports in descriptor order: *count is the room of list on
    // entry and the number of entries on return (kHidErrorInsufficientBuffer
    // when they do not fit).
    uint32_t (*get_report_list)(HidDevice device, HidReportEntry* list, uint32_t* count);
};

// The class driver's record of the device as it hands it to the client.
struct HidDriverSettings {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    uint32_t release = 0;
    uint32_t instance = 0;  // which of the driver's devices (a hidraw node's minor number)
};

// The client driver's entry points.
struct HidClientDriver {
    bool (*attach)(HidDevice device, const HidClassDriver* functions,
                   const HidDriverSettings* settings, HidPreparsedData* preparsed,
                   void** notify_parameter, uint32_t unused);
    bool (*notifications)(uint32_t message, void* parameter, void* notify_parameter);
};

class HidClassDevice {
public:
    virtual ~HidClassDevice() = default;

    // Hands the device to the client; false when the client refuses it (the
    // device then has no client).
    bool Attach(const HidClientDriver& client);
    // The device is gone: waiting and later reads fail with
    // kHidErrorDeviceGone, then the client's close notification runs, once.
    // Call it from any thread but a reader of the device. The
    // notification's result; false when there was no client or it ran before.
    bool Close();
    bool closed() const { return gone_.load(std::memory_order_acquire); }

    HidDevice handle() { return this; }
    const HidPreparsedData& preparsed() const { return preparsed_; }
    const HidDriverSettings& settings() const { return settings_; }

    static const HidClassDriver kFunctions;

protected:
    virtual uint32_t GetInterruptReport(uint8_t* buffer, uint32_t size, uint32_t* returned,
                                        NvOsHandle cancel, uint32_t timeout_ms) = 0;
    virtual uint32_t SetReport(uint32_t type, const uint8_t* data, uint32_t size,
                               uint32_t timeout_ms) = 0;
    virtual uint32_t GetReportList(HidReportEntry* list, uint32_t* count);
    // Makes reads waiting now return; called once by Close.
    virtual void WakeReaders() = 0;

    HidPreparsedData preparsed_;
    HidDriverSettings settings_;

private:
    static uint32_t GetInterruptReportEntry(HidDevice device, uint8_t* buffer, uint32_t size,
                                            uint32_t* returned, NvOsHandle cancel,
                                            uint32_t timeout_ms);
    static uint32_t SetReportEntry(HidDevice device, uint32_t type, const uint8_t* data,
                                   uint32_t size, uint32_t timeout_ms);
    static uint32_t GetReportListEntry(HidDevice device, HidReportEntry* list, uint32_t* count);
    // The client's close notification, for the one caller that finds it.
    bool Notify();

    std::atomic<bool> gone_{false};
    std::mutex client_mutex_;
    const HidClientDriver* client_ = nullptr;  // guarded by client_mutex_
    void* notify_parameter_ = nullptr;         // guarded by client_mutex_
};
