#include <deque>

#include "DiagTestSupport.h"
#include "NandStressTest.h"
#include "SerialTextExample.h"

namespace {

using namespace diagtest;

// rand() values that make the wanted counts (5 + v % 15) and sizes (2 + v % 12).
std::function<int()> Script(std::deque<int> values) {
    auto queue = std::make_shared<std::deque<int>>(std::move(values));
    return [queue] {
        if (queue->empty()) return 0;
        const int v = queue->front();
        queue->pop_front();
        return v;
    };
}

TEST(StressPlan, FoldersUntilTheRestNoLongerFits) {
    const struct {
        const char* name;
        uint32_t remaining;
        std::deque<int> random;
        std::vector<std::pair<int, int>> folders;  // files, MiB
    } cases[] = {
        {"100 MiB", 100, {0, 0, 15 + 3, 12 + 5, 14, 11}, {{5, 2}, {8, 7}, {34, 1}}},
        {"exactly used up", 20, {5, 0}, {{10, 2}}},
        {"less than the smallest folder", 9, {0, 0}, {{9, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto random = Script(c.random);
        uint32_t remaining = c.remaining;
        std::vector<std::pair<int, int>> got;
        while (remaining != 0) {
            const auto folder = NandStressTest::PlanFolder(random, &remaining);
            got.emplace_back(folder.files, folder.sizeMiB);
        }
        EXPECT_EQ(got, c.folders);
    }
}

class StressTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.path() / "NAND");
        DeviceMediumSetCapacity("NAND", 24 << 20);
        sources.localTime = SerialExampleTime;
        // Each read of the clock is 700 ms after the one before.
        sources.tickMs = [this] { return ticks += 700; };
        state.stopFlag = 0;
        state.run = 1;
    }
    void TearDown() override {
        DeviceMediumResetCapacities();
        DeviceFilesSetFaultHook(nullptr);
    }
    void Run() { NandStressTest(view, first, second, state, sources).Run(1); }
    std::vector<std::string> SecondLines() const {
        std::vector<std::string> lines;
        const std::string text = second.Text();
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n\r\n", at);
            lines.push_back(
                text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at));
            at = end == std::string::npos ? text.size() : end + 4;
        }
        return lines;
    }

    ScratchDeviceRoot root{true};
    FakeNandPageView view;
    EditInfo first, second;
    NandPageState state;
    StressSources sources;
    uint32_t ticks = 0;
};

TEST_F(StressTest, OneTurnFillsTheFreeSpaceReadsItBackAndPasses) {
    // 24 MiB, one kept back: 10 + 10 MiB, then the 3 left as 1-MiB files.
    sources.random = Script({0, 0, 0, 0, 14, 11});
    view.startEnabled = false;
    Run();
    EXPECT_EQ(SecondLines(),
              (std::vector<std::string>{
                  "DIR= 0, DIR_FILE_NUM= 5, DIR_FILE_SIZE= 2MB, FILE_WRITE_SPEED=10.000000MB/S, "
                  "Write_Buffer_Size= 4096B\r\n",
                  "DIR= 1, DIR_FILE_NUM= 5, DIR_FILE_SIZE= 2MB, FILE_WRITE_SPEED=10.000000MB/S, "
                  "Write_Buffer_Size= 4096B\r\n",
                  "DIR= 2, DIR_FILE_NUM= 3, DIR_FILE_SIZE= 1MB, FILE_WRITE_SPEED=3.000000MB/S, "
                  "Write_Buffer_Size= 4096B\r\n"}))
        << "a folder written within a second counts as one second";
    const std::string log = first.Text();
    EXPECT_NE(log.find("Disk Free Size: 23MB\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Create Sub Directory: \\NAND\\MST_ROOT\\MST_SUB[2]\r\n"
                       "   ->Write File Nums: 3 / File Size: 1MB\r\n[ Test Num: 1/1 ]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nWrite Complete\r\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 22), "Test Complete!! - PASS");
    EXPECT_FALSE(fs::exists(root.path() / "NAND" / "MST_ROOT"))
        << "files, folders and root are gone";
    EXPECT_TRUE(view.startEnabled);
    EXPECT_EQ(state.stopFlag, 1);
}

TEST_F(StressTest, TheWriteSpeedCountsWholeSeconds) {
    sources.random = Script({0, 0, 14, 11});  // 5 x 2 MiB, then 13 x 1 MiB
    sources.tickMs = [this] { return ticks += 2500; };
    Run();
    ASSERT_EQ(SecondLines().size(), 2u);
    EXPECT_NE(SecondLines()[0].find("FILE_WRITE_SPEED=5.000000MB/S"), std::string::npos)
        << "10 MiB in 2.5 s";
    EXPECT_NE(SecondLines()[1].find("FILE_WRITE_SPEED=6.500000MB/S"), std::string::npos)
        << "13 MiB in 2.5 s";
}

TEST_F(StressTest, FailuresStopTheWorkerWithTheirLine) {
    const struct {
        const char* name;
        uint64_t capacity;
        std::function<void()> fault;
        const char* line;
        bool dirLine;
    } cases[] = {
        {"a byte changed between the phases", 24 << 20,
         [this] {
             auto opens = std::make_shared<int>(0);
             const fs::path file = root.path() / "NAND" / "MST_ROOT" / "MST_SUB[0]" / "File[2].MST";
             DeviceFilesSetFaultHook([opens, file](DeviceFileOp op, const std::string& path) {
                 if (op == DeviceFileOp::Open &&
                     path.find("MST_SUB[0]\\File[2]") != std::string::npos && ++*opens == 2) {
                     std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
                     f.seekp(123456);
                     f.put('\x54');
                 }
                 return false;
             });
         },
         "FAIL - File Read", true},
        {"a file that cannot be written", 24 << 20,
         [] {
             DeviceFilesSetFaultHook([](DeviceFileOp op, const std::string& path) {
                 return op == DeviceFileOp::Write && path.find("File[1]") != std::string::npos;
             });
         },
         "FAIL - File Write", true},
        {"a file gone before its read", 24 << 20,
         [this] {
             DeviceFilesSetFaultHook([this](DeviceFileOp op, const std::string& path) {
                 if (op == DeviceFileOp::Open &&
                     path.find("MST_SUB[1]\\File[0]") != std::string::npos)
                     fs::remove(root.path() / "NAND" / "MST_ROOT" / "MST_SUB[0]" / "File[4].MST");
                 return false;
             });
         },
         "FAIL - File Read", true},
        {"under 1 MiB free: nothing to write", 1536 << 10, [] {}, "FAIL - File Write", false},
        {"nothing free at all", 4096, [] {}, "FAIL - File Write", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() / "NAND" / "MST_ROOT");
        DeviceMediumSetCapacity("NAND", c.capacity);
        first.Clear();
        second.Clear();
        state.stopFlag = 0;
        view.startEnabled = false;
        sources.random = Script({0, 0, 0, 0, 14, 11});
        c.fault();
        Run();
        DeviceFilesSetFaultHook(nullptr);
        const std::string log = first.Text();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("PASS"), std::string::npos) << log;
        EXPECT_EQ(state.stopFlag, 1);
        EXPECT_FALSE(view.startEnabled) << "Start waits for Stop after a failure";
        EXPECT_EQ(second.Text().empty(), !c.dirLine);
        if (!c.dirLine) {
            EXPECT_NE(log.find("Disk Free Size: 0MB"), std::string::npos)
                << "no wrap below zero: " << log;
        }
    }
}

TEST_F(StressTest, StopDuringTheWritePhaseEndsBeforeTheNextFile) {
    sources.random = Script({0, 0, 0, 0, 14, 11});
    int starts = 0;
    view.onProgress = [&](int position) {
        if (position == 1 && ++starts == 2)
            state.stopFlag = 1;  // as "Stop" while the second file is written
    };
    Run();
    const fs::path folder = root.path() / "NAND" / "MST_ROOT" / "MST_SUB[0]";
    EXPECT_EQ(fs::file_size(folder / "File[0].MST"), 2u << 20);
    EXPECT_EQ(fs::file_size(folder / "File[1].MST"), 2u << 20)
        << "the file being written is finished";
    EXPECT_FALSE(fs::exists(folder / "File[2].MST"));
    EXPECT_TRUE(second.Text().empty());
    EXPECT_EQ(first.Text().find("PASS"), std::string::npos);
}

TEST_F(StressTest, ALaterRunEndsAnEarlierWorker) {
    sources.random = Script({0, 0, 0, 0, 14, 11});
    view.onProgress = [&](int) { state.run = 2; };  // "Start" pressed again
    Run();
    EXPECT_FALSE(fs::exists(root.path() / "NAND" / "MST_ROOT" / "MST_SUB[0]" / "File[1].MST"));
    EXPECT_EQ(state.stopFlag, 0) << "the new run's flag is left alone";
}

}  // namespace
