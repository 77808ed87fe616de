/*
 * Plays a scripted HID device: queued reports and error codes share one queue, which readers empty
 * in order, sleeping on an event while there is nothing to take. Sends are logged, or failed by a
 * countdown. One mutex guards the queue, the log and the counters, and the event is changed only
 * under it, so that it agrees with the queue.
 */
#include "FakeHidClassDriver.h"

#include <chrono>
#include <cstring>

#include "NvOsThreadServices.h"

FakeHidClassDriver::FakeHidClassDriver(const HidCaps& caps,
                                       std::vector<HidReportEntry> output_reports,
                                       const HidDriverSettings& settings) {
    preparsed_.caps = caps;
    preparsed_.output_reports = std::move(output_reports);
    settings_ = settings;
    NvOsEventCreateEx(&available_, "FakeHidInput", true, false);
}

// No reader may still be waiting, as its event goes away here.
FakeHidClassDriver::~FakeHidClassDriver() {
    NvOsEventClose(&available_);
}

// The event is set under the lock. Set later, it could follow a reader's reset and stay on with an
// empty queue.
void FakeHidClassDriver::Push(Read read) {
    std::lock_guard<std::mutex> guard(mutex_);
    reads_.push_back(std::move(read));
    NvOsEventSet(available_);
}

void FakeHidClassDriver::QueueInput(std::vector<uint8_t> report) {
    Push({kHidOk, std::move(report)});
}

void FakeHidClassDriver::QueueResult(uint32_t error) {
    Push({error, {}});
}

size_t FakeHidClassDriver::Pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reads_.size();
}

// True at once when the queue is empty. It means the last entry was taken, not that the reader's
// caller has dealt with it.
bool FakeHidClassDriver::WaitUntilTaken(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return taken_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return reads_.empty(); });
}

int FakeHidClassDriver::Waiting() {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_;
}

void FakeHidClassDriver::FailCaps() {
    preparsed_.signature = 0;
}

// With nth 2 the next send counts down to 1 and passes, the second reaches 0 and fails, and later
// ones pass again; 0 cancels a pending failure.
void FakeHidClassDriver::FailSend(uint32_t nth, uint32_t error) {
    std::lock_guard<std::mutex> guard(mutex_);
    fail_countdown_ = nth;
    fail_error_ = error;
}

std::vector<FakeHidClassDriver::Sent> FakeHidClassDriver::sent() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
}

uint32_t FakeHidClassDriver::GetInterruptReport(uint8_t* buffer, uint32_t size, uint32_t* returned,
                                                NvOsHandle cancel, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    for (;;) {
        // Checked before the queue, so a detach wins over reports still queued.
        if (closed()) {
            --waiting_;
            return kHidErrorDeviceGone;
        }
        if (!reads_.empty()) {
            Read read = std::move(reads_.front());
            reads_.pop_front();
            if (reads_.empty()) {
                NvOsEventReset(available_);
                taken_.notify_all();
            }
            --waiting_;
            if (read.error != kHidOk) return read.error;
            // The entry has already left the queue, so a report that does not fit is gone for the
            // next read.
            if (read.report.size() > size) return kHidErrorInsufficientBuffer;
            if (!read.report.empty()) std::memcpy(buffer, read.report.data(), read.report.size());
            *returned = static_cast<uint32_t>(read.report.size());
            return kHidOk;
        }
        // Push and WakeReaders need the mutex to set the event, so the wait runs without it.
        lock.unlock();
        const NvOsHandle events[2] = {available_, cancel};
        uint32_t index = 0;
        const uint32_t timeout_us = timeout_ms >= kNvOsInfinite / 1000u
                                        ? kNvOsInfinite
                                        : timeout_ms * 1000u;  // longer ones wait for ever
        const NvStatus status = NvOsEventWaitAny(events, cancel ? 2 : 1, timeout_us, &index);
        lock.lock();
        if (status == ENvTimeout) {
            --waiting_;
            return kHidErrorTimeout;
        }
        if (status != ENvOk) {
            --waiting_;
            return kHidErrorInvalidParameter;  // a cancel event that is no event
        }
        // Index 0 only says that something changed; another reader may have taken the entry, so
        // the loop looks again.
        if (index == 1) {
            --waiting_;
            return kHidErrorCancelled;
        }
    }
}

uint32_t FakeHidClassDriver::SetReport(uint32_t type, const uint8_t* data, uint32_t size,
                                       uint32_t) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A send that fails is not logged.
    if (fail_countdown_ > 0 && --fail_countdown_ == 0) return fail_error_;
    sent_.push_back({type, std::vector<uint8_t>(data, data + size)});
    return kHidOk;
}

// Needs closed() to be true already: woken readers then leave, while otherwise they would find an
// empty queue and a set event and keep looping.
void FakeHidClassDriver::WakeReaders() {
    std::lock_guard<std::mutex> guard(mutex_);
    NvOsEventSet(available_);
}
