// The power manager's run-time state inside the engine context: the idle
// flags, the table of threads whose priority it steers and the slot
// scheduler's target. The settings it reads are SNvDpmSettings (CONFIG/DPM).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "NvTime.h"

struct SNvThread;

constexpr uint32_t kNvDpmEntries = 5;
constexpr uint32_t kNvDpmNone = 6;  // dpmActive: 5 or more means none

enum ENvDpmEntryState : uint32_t {
    ENvDpmUsesConfig1 = 0,
    ENvDpmUsesConfig2 = 1,
    ENvDpmFree = 2,
};

struct SNvDpmEntry {
    uint32_t state;
    int32_t requestLevel;
    SNvThread* thread;  // null when free
    int32_t baseLevel;  // priority given at registration
    int32_t level;      // raised level, baseLevel .. HIGH-PRIORITY-LEVEL
};

// The level a thread had when it last left the table.
struct SNvDpmMemory {
    int32_t level;
    SNvThread* thread;  // null: free pair
};

// The counter-time pair of the last time synchronisation.
struct SNvTimeSyncCopy {
    uint64_t counter;
    SNvGpsTime time;
    uint32_t tick;         // ms tick count when the pair was taken
    uint64_t counterCopy;  // the same counter
};

struct SNvFmPowerState {
    std::atomic<uint32_t> requestedBasePriority{3};
    std::atomic<uint32_t> lowPower{0};  // 1 while the idle state is in force

    // Under "DpmLock".
    uint32_t dpmActive = kNvDpmNone;
    SNvDpmEntry dpm[kNvDpmEntries] = {{ENvDpmFree, 0, nullptr, 0, 0},
                                      {ENvDpmFree, 0, nullptr, 0, 0},
                                      {ENvDpmFree, 0, nullptr, 0, 0},
                                      {ENvDpmFree, 0, nullptr, 0, 0},
                                      {ENvDpmFree, 0, nullptr, 0, 0}};
    uint32_t dpmLastCpuTime = 0;        // ms, active thread at the last measurement
    std::atomic<uint32_t> dpmPhase{0};  // 1: the next toggle raises
    SNvDpmMemory dpmMemory[kNvDpmEntries] = {};
    uint32_t dpmChanged = 0;  // the next measurement is skipped

    // Slot scheduler FM_S; no lock.
    std::atomic<SNvThread*> slotTarget{nullptr};
    std::atomic<uint32_t> slotPeriodA{0};  // us, waited before raising
    std::atomic<uint32_t> slotPeriodB{0};  // us, waited before lowering
    std::atomic<uint32_t> slotNormalPriority{0};
    std::atomic<uint32_t> slotPhase{0};
    std::atomic<uint32_t> slotStop{0};

    // Suspend and time synchronisation, under suspendLock: the notification
    // monitor's thread, the receivers and the flow-manager thread meet here.
    std::mutex suspendLock;
    SNvGpsTime suspendTime{};  // engine time at the last wake-up notification
    uint32_t suspendTick = 0;  // ms tick count then
    uint32_t suspendTimeValid = 0;
    SNvTimeSyncCopy timeSyncCopy{};  // all zero: no synchronisation yet
    SNvGpsTime lastTimeSync{};
};
