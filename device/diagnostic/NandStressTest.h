// The "NAND(Only)" stress test of the NAND page: fills the free space of
// "\NAND" with a tree of files of a fixed pattern, measures the write speed
// per folder, reads every file back, compares and deletes it, turn after
// turn, on a worker thread. It reaches the page only through its logs (which
// lock) and its view.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "EditInfo.h"
#include "NandPage.h"

// Where the test's randomness and time come from; tests script them.
struct StressSources {
    std::function<int()> random;         // default: rand(), never seeded
    std::function<uint32_t()> tickMs;    // default: the OS layer's tick count
    std::function<std::tm()> localTime;  // default: the local time now
};

inline constexpr int kStressMaxFolders = 1000;
inline constexpr uint32_t kStressWriteBlock = 4096;
inline constexpr uint32_t kStressReadBlock = 2048;
inline constexpr uint8_t kStressPattern = 0x55;

class NandStressTest {
public:
    NandStressTest(NandPageView& view, EditInfo& first, EditInfo& second, NandPageState& state,
                   StressSources sources = {});

    // The worker's body for the run numbered `run` (NandPageState::run at
    // its Start): ends after the last turn, on the stop flag, or when a
    // later run has started.
    void Run(unsigned run);

    // One folder of the plan: files of sizeMiB each.
    struct Folder {
        int files = 0;
        int sizeMiB = 0;
    };
    // The next folder from the random source and the MiB that remain; the
    // folder that would not fit takes the rest as 1-MiB files.
    static Folder PlanFolder(const std::function<int()>& random, uint32_t* remainingMiB);

    static std::string RootPath();
    static std::string FolderPath(int folder);
    static std::string FilePath(int folder, int file);

    // 0, or -1 when the file cannot be opened or a write fails or falls short.
    int WriteTestFile(const std::string& path, int sizeMiB);
    // 0, or -1 when the file is missing, a read fails or falls short, or a
    // block differs from the pattern (reading goes on to the end).
    int ReadCompareTestFile(const std::string& path, int sizeMiB);

private:
    bool Stopped() const;
    std::string Stamp(const char* format) const;
    void Advance(uint32_t block, uint32_t blocks, int* position);

    NandPageView& view_;
    EditInfo& first_;
    EditInfo& second_;
    NandPageState& state_;
    StressSources sources_;
    unsigned run_ = 0;
    uint8_t pattern_[16384];
};
