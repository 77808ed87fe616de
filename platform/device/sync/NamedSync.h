// Named semaphores and auto- or manual-reset events that several processes
// share, as the device offers them. Names live per device: the same name
// below two device roots gives two objects. An object lives while a handle
// to it is open in some process.
//
// Waits end at a deadline on the OS layer's clock, so that tests can run
// them in virtual time; the shared object itself is checked at least every
// 10 ms of real time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class NvOsClock;

constexpr uint32_t kNamedSyncInfinite = 0xFFFFFFFFu;

enum class NamedWait { Signaled, Timeout, Failed };

struct NamedSyncShared;

class NamedSyncObject {
public:
    ~NamedSyncObject();
    NamedSyncObject(const NamedSyncObject&) = delete;
    NamedSyncObject& operator=(const NamedSyncObject&) = delete;
    // True when another handle had created the object before this one opened it.
    bool existed() const { return existed_; }
    // Takes a count (semaphore) or the signal (auto-reset event), or waits for
    // it until timeout_ms on clock (kNamedSyncInfinite: no limit).
    NamedWait Wait(uint32_t timeout_ms, NvOsClock* clock = nullptr);

protected:
    NamedSyncObject() = default;
    // Creates the object or opens the existing one; with create false only
    // an existing one is opened.
    static bool Attach(NamedSyncObject* object, const std::string& name, char kind, int32_t initial,
                       int32_t maximum, bool manual, bool create = true);
    NamedSyncShared* shared_ = nullptr;
    std::string shmName_;
    bool existed_ = false;
};

class NamedSemaphore : public NamedSyncObject {
public:
    // Creates the semaphore with initial count and maximum, or opens the
    // existing one (its count and maximum are kept). Null on failure or a
    // count outside 0..maximum.
    static std::unique_ptr<NamedSemaphore> CreateOrOpen(const std::string& name, int32_t initial,
                                                        int32_t maximum);
    // Adds count; false (and nothing changes) when that would pass the maximum.
    bool Release(int32_t count = 1, int32_t* previous = nullptr);
    int32_t Count();
};

class NamedEvent : public NamedSyncObject {
public:
    static std::unique_ptr<NamedEvent> CreateOrOpen(const std::string& name, bool manualReset,
                                                    bool initialState);
    // The event another handle created; null when there is none.
    static std::unique_ptr<NamedEvent> OpenExisting(const std::string& name);
    bool Set();
    bool Reset();
};
