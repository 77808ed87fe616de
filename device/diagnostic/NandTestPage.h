// The NAND page without its window: its two logs, the turn count and stop
// flag, Start and Stop of the two stress modes, and the speed test.
#pragma once

#include <cstdint>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "EditInfo.h"
#include "MemoryCardTest.h"
#include "NandPage.h"
#include "NandStressTest.h"
#include "StorageBenchmark.h"

inline constexpr char kModeNandOnly[] = "NAND(Only)";
inline constexpr char kModeNandToSd[] = "NAND(ToSD)";
inline constexpr int kTurnSpinMax = 100;
inline constexpr int kTurnMax = 1000;
// Shown for a turn count outside 1 to 1000.
inline constexpr char kTurnRangeMessage[] = " 1~1000사이의 값을 입력해주세요.^^;";

class NandTestPage {
public:
    NandTestPage(NandPageView& view, StressSources sources = {},
                 std::function<uint64_t()> nowMicros = {});
    // Stops a running stress test and waits for its worker: call it where the
    // worker's calls into the view cannot wait for the caller.
    ~NandTestPage();

    EditInfo& FirstLog() { return first_; }
    EditInfo& SecondLog() { return second_; }
    NandPageState& State() { return state_; }

    // Spin 1007 at a new position: the turn count follows it (1 to 100);
    // returns the text for edit 1008.
    std::string OnSpin(int position);
    // "Start": mode text of 1013, text of edit 1008, item data of the
    // selected buffer entry (0: none).
    void OnStart(const std::string& mode, const std::string& turnText, uint32_t bufferSectors);
    // "Stop".
    void OnStop();
    // A medium button: its folder, the selected test size (0: none), the
    // buffer entries' item data.
    void OnBenchmark(const std::string& medium, uint32_t testSizeMiB,
                     const std::vector<uint32_t>& bufferSectors);

    StorageBenchmark& Benchmark() { return benchmark_; }
    // True while a stress worker has not ended.
    bool WorkerRunning() const;

private:
    NandPageView& view_;
    EditInfo first_;
    EditInfo second_;
    NandPageState state_;
    StressSources sources_;
    MemoryCardTest card_;
    StorageBenchmark benchmark_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> workerDone_;
};
