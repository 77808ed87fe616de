// The power manager's run-time state inside the engine context: the idle
// flags, the table of threads whose priority it steers and the slot
// scheduler's target. The settings it reads are SNvDpmSettings (CONFIG/DPM).
#pragma once

#include <atomic>
#include <cstdint>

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

struct SNvFmPowerState {
    std::atomic<uint32_t> requestedBasePriority{3};
    std::atomic<uint32_t> lowPower{0};  // 1 while the idle state is in force

    // Under "DpmLock".
    uint32_t dpmActive = kNvDpmNone;
    SNvDpmEntry dpm[kNvDpmEntries] = {{ENvDpmFree, 0, nullptr, 0, 0}, {ENvDpmFree, 0, nullptr, 0, 0},
                                      {ENvDpmFree, 0, nullptr, 0, 0}, {ENvDpmFree, 0, nullptr, 0, 0},
                                      {ENvDpmFree, 0, nullptr, 0, 0}};
    uint32_t dpmLastCpuTime = 0;          // ms, active thread at the last measurement
    std::atomic<uint32_t> dpmPhase{0};    // 1: the next toggle raises
    SNvDpmMemory dpmMemory[kNvDpmEntries] = {};
    uint32_t dpmChanged = 0;              // the next measurement is skipped

    // Slot scheduler FM_S; no lock.
    std::atomic<SNvThread*> slotTarget{nullptr};
    std::atomic<uint32_t> slotPeriodA{0};  // us, waited before raising
    std::atomic<uint32_t> slotPeriodB{0};  // us, waited before lowering
    std::atomic<uint32_t> slotNormalPriority{0};
    std::atomic<uint32_t> slotPhase{0};
    std::atomic<uint32_t> slotStop{0};
};
