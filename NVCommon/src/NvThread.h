// The engine's threads, events, common-library start-up, system services and
// the system-notification monitor NVNOTMON. Everything here goes through the
// OS layer; the engine never touches platform threads itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvLock.h"
#include "NvOsTypes.h"
#include "NvStatus.h"

typedef NvOsHandle NvEvent;  // auto-reset event of the OS layer; 0 = none

constexpr uint32_t kNvWaitForever = 0xFFFFFFFFu;  // microseconds: no time limit
constexpr uint32_t kNvThreadListSize = 20;
constexpr uint32_t kNvThreadNameMax = 31;
constexpr uint32_t kNvThreadGraceUs = 60000000;  // 60 s for a thread to end on request

enum ENvThreadPriority : uint32_t {
    ENvThreadPriorityLowest = 0,
    ENvThreadPriorityVeryLow = 1,
    ENvThreadPriorityLow = 2,
    ENvThreadPriorityBelowNormal = 3,
    ENvThreadPriorityNormal = 4,
    ENvThreadPriorityAboveNormal = 5,
    ENvThreadPriorityHigh = 6,
    ENvThreadPriorityVeryHigh = 7,
    ENvThreadPriorityHighest = 8,
};

enum ENvThreadFlag : uint32_t {
    ENvThreadFlagRunning = 0x1,            // set by the thread when it starts
    ENvThreadFlagSelfShutdown = 0x2,       // set by the thread when its main function returned
    ENvThreadFlagShutdownRequested = 0x4,  // set by NvThreadSignalShutdown
};

struct SNvThread;
typedef NvStatus (*PFNvThreadMain)(SNvThread* thread);

struct SNvThread {
    NvOsHandle handle = 0;               // platform thread (OS layer)
    NvEvent event = 0;                   // "<name>Event": the thread sleeps on it, others wake it
    std::atomic<NvEvent> graceEvent{0};  // made by NvThreadDestroy; set by the ending thread
    std::atomic<uint32_t> flags{0};      // ENvThreadFlag; the thread and its destroyer
    void* owner = nullptr;               // engine context or owning record
    PFNvThreadMain main = nullptr;
    uintptr_t userValue = 0;
    std::atomic<uint32_t> id{0};           // platform thread id
    char name[36] = {};                    // 1..31 characters
    std::atomic<uint32_t> priority{0};     // 0..8
    std::atomic<uint32_t> priorityCap{0};  // 0..8
};

// ---- Threads -----------------------------------------------------------------
// 0; -1 null out or bad name (empty, longer than 31); -5 when the platform
// thread cannot be made or the thread list is full (no thread is started then).
NvStatus NvThreadCreate(SNvThread** thread, const char* name, PFNvThreadMain main,
                        uint32_t stackSize, void* owner, uintptr_t userValue, uint32_t priority,
                        uint32_t priorityCap);
// NvThreadCreate, then the priority once more (a failure there is only logged).
NvStatus NvThreadStart(SNvThread** thread, const char* name, PFNvThreadMain main,
                       uint32_t stackSize, void* owner, uintptr_t userValue, uint32_t priority,
                       uint32_t priorityCap);
// Asks the thread to end and waits up to 60 s for it. -15 when it would not
// end: it is then logged as hung, stays listed and nothing it uses is freed.
NvStatus NvThreadDestroy(SNvThread** thread);
NvStatus NvThreadSignalShutdown(SNvThread* thread);
NvStatus NvThreadIsShutdownRequested(SNvThread* thread, bool* requested);
NvStatus NvThreadEventWait(SNvThread* thread, uint32_t timeoutUs);
NvStatus NvThreadEventSignal(SNvThread* thread);
// Around the main function, on the thread itself. MainBegin fails when the
// thread was asked to end before it began: the main function is then skipped.
NvStatus NvThreadMainBegin(SNvThread* thread);
NvStatus NvThreadMainEnd(SNvThread* thread);
NvStatus NvThreadSetPriority(SNvThread* thread, uint32_t priority);
NvStatus NvThreadSetPriorityCap(SNvThread* thread, uint32_t cap);
NvStatus NvThreadGetOsPriority(SNvThread* thread, uint32_t priority, uint32_t* osPriority);
NvStatus NvThreadSetBasePriority(uint32_t base);
NvStatus NvThreadGetBasePriority(uint32_t* base);
NvStatus NvThreadSetSlotPeriod(SNvThread* thread, uint32_t milliseconds);
NvStatus NvThreadGetCpuTime(SNvThread* thread, uint32_t* milliseconds);
NvStatus NvThreadGetCurrentId(uint32_t* id);

// ---- Events ------------------------------------------------------------------
NvStatus NvEventCreate(NvEvent* event, const char* name);
NvStatus NvEventDestroy(NvEvent* event);
// 0, -15 time-out, -6 other outcome, the mapped platform error, -1 null.
NvStatus NvEventWait(NvEvent event, uint32_t timeoutUs);
NvStatus NvEventSet(NvEvent event);
NvStatus NvEventReset(NvEvent event);

// ---- Common-library start-up and system services ------------------------------
NvStatus NvSystemStartup();
NvStatus NvSystemReboot();
NvStatus NvSystemExecuteText(uint32_t code, const char* text);
NvStatus NvSystemDebugOutput(const char* text);

// ---- System-notification monitor ------------------------------------------------
enum ENvNotifBit : uint32_t {
    ENvNotifWakeup = 0x1,          // the device woke from suspend
    ENvNotifTimeChange = 0x2,      // the system time was changed
    ENvNotifTimeZoneChange = 0x4,  // the time zone was changed
    ENvNotifTimeChange2 = 0x8,     // the system time was changed (second registration)
};
constexpr uint32_t kNvNotifCallbacks = 5;
constexpr uint32_t kNvNotifBits = 4;

typedef void (*PFNvNotifCallback)(void* userData, uint32_t bits);

enum ENvNotifFlag : uint32_t {
    ENvNotifFlagWaiting = 0x1,
    ENvNotifFlagStopRequested = 0x2,
    ENvNotifFlagStopped = 0x4,
};

struct SNvNotifMonitor {
    SNvThread* thread = nullptr;     // NVNOTMON
    std::atomic<uint32_t> flags{0};  // ENvNotifFlag
    NvLock lock = 0;                 // guards the callbacks
    PFNvNotifCallback callbacks[kNvNotifCallbacks] = {};
    void* userData[kNvNotifCallbacks] = {};
    uint32_t masks[kNvNotifCallbacks] = {};
    NvEvent events[kNvNotifBits] = {};      // one per notification bit
    uint32_t refCounts[kNvNotifBits] = {};  // arming count per bit
    NvEvent trigger = 0;                    // "NotifTriggerEvent"
};

NvStatus NvNotifMonitorStart(SNvNotifMonitor** monitor);
// 0; -34 when the five slots are taken; the arming failure otherwise.
NvStatus NvNotifMonitorRegister(SNvNotifMonitor* monitor, uint32_t mask, PFNvNotifCallback callback,
                                void* userData);
NvStatus NvNotifMonitorStop(SNvNotifMonitor** monitor);
// Pulses the events of the armed bits, as if the system events had happened.
NvStatus NvNotifMonitorTrigger(SNvNotifMonitor* monitor, uint32_t bits);
