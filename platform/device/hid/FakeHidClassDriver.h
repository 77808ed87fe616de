// A HID device for tests: input reports and read results are scripted, sent
// reports are logged, and failures can be injected (invalid caps, the n-th
// send, a detach).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "HidClassDriver.h"

class FakeHidClassDriver : public HidClassDevice {
public:
    // Caps from the lengths given (input and output with their id byte).
    FakeHidClassDriver(const HidCaps& caps, std::vector<HidReportEntry> output_reports,
                       const HidDriverSettings& settings = {});
    ~FakeHidClassDriver() override;

    // The next read returns this report (from its id byte on).
    void QueueInput(std::vector<uint8_t> report);
    // The next read returns this error instead of a report (kHidErrorTimeout ...).
    void QueueResult(uint32_t error);
    // Reads scripted so far and not yet taken.
    size_t Pending();
    // Blocks until every scripted read was taken, or timeout_ms passed.
    bool WaitUntilTaken(uint32_t timeout_ms = 10000);
    // Reads waiting right now.
    int Waiting();
    // HidP_GetCaps fails on this device's preparsed data.
    void FailCaps();
    // The n-th send from now (1 the next) fails with error.
    void FailSend(uint32_t nth, uint32_t error = kHidErrorGeneral);

    struct Sent {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sent> sent();

protected:
    uint32_t GetInterruptReport(uint8_t* buffer, uint32_t size, uint32_t* returned,
                                NvOsHandle cancel, uint32_t timeout_ms) override;
    uint32_t SetReport(uint32_t type, const uint8_t* data, uint32_t size,
                       uint32_t timeout_ms) override;
    void WakeReaders() override;

private:
    struct Read {
        uint32_t error;
        std::vector<uint8_t> report;
    };
    void Push(Read read);

    std::mutex mutex_;
    std::condition_variable taken_;
    std::deque<Read> reads_;       // guarded by mutex_
    std::vector<Sent> sent_;       // guarded by mutex_
    uint32_t fail_countdown_ = 0;  // guarded by mutex_
    uint32_t fail_error_ = 0;      // guarded by mutex_
    int waiting_ = 0;              // guarded by mutex_
    // Set while reads are queued or the device is gone (manual reset, under mutex_).
    NvOsHandle available_ = 0;
};
