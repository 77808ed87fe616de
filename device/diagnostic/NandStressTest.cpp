#include "NandStressTest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceFiles.h"
#include "TextFormat.h"
#include "NvOsSystemServices.h"

namespace {

constexpr char kRule[] = "++++++++++++++++++++++++++++++\r\n";

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

}  // namespace

NandStressTest::NandStressTest(NandPageView& view, EditInfo& first, EditInfo& second,
                               NandPageState& state, StressSources sources)
    : view_(view), first_(first), second_(second), state_(state), sources_(std::move(sources)) {
    if (!sources_.random) sources_.random = [] { return std::rand(); };
    if (!sources_.tickMs) sources_.tickMs = [] { return NvOsTickCount(); };
    if (!sources_.localTime) sources_.localTime = LocalNow;
    std::memset(pattern_, kStressPattern, sizeof pattern_);
}

std::string NandStressTest::RootPath() {
    return nvtext::Sprintf("%sMST_ROOT", "\\NAND\\");
}

std::string NandStressTest::FolderPath(int folder) {
    return nvtext::Sprintf("%s\\MST_SUB[%d]", RootPath().c_str(), folder);
}

std::string NandStressTest::FilePath(int folder, int file) {
    return nvtext::Sprintf("%s\\File[%d].MST", FolderPath(folder).c_str(), file);
}

NandStressTest::Folder NandStressTest::PlanFolder(const std::function<int()>& random,
                                                  uint32_t* remainingMiB) {
    Folder folder;
    folder.files = random() % 15 + 5;
    folder.sizeMiB = random() % 12 + 2;
    const uint32_t wanted = uint32_t(folder.files * folder.sizeMiB);
    if (*remainingMiB < wanted) {
        folder.files = int(*remainingMiB);
        folder.sizeMiB = 1;
        *remainingMiB = 0;
    } else {
        *remainingMiB -= wanted;
    }
    return folder;
}

bool NandStressTest::Stopped() const {
    return state_.stopFlag.load() != 0 || state_.run.load() != run_;
}

std::string NandStressTest::Stamp(const char* format) const {
    const std::tm t = sources_.localTime();
    return nvtext::Sprintf(format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                           t.tm_sec);
}

void NandStressTest::Advance(uint32_t block, uint32_t blocks, int* position) {
    const uint32_t step = blocks / kNandProgressMax;
    if (step != 0 && block != 0 && block % step == 0) {
        view_.SetProgress(++*position);
        view_.Redraw();
    }
}

int NandStressTest::WriteTestFile(const std::string& path, int sizeMiB) {
    DeviceFile file = DeviceFile::Create(path, kDeviceGenericWrite, kDeviceOpenAlways,
                                         kDeviceFlagWriteThrough | kDeviceFlagNoBuffering);
    if (!file.IsOpen()) return -1;
    const uint32_t blocks = uint32_t(sizeMiB) * 256;
    int position = 1;
    view_.SetProgress(position);
    for (uint32_t b = 0; b < blocks; ++b) {
        Advance(b, blocks, &position);
        uint32_t done = 0;
        if (!file.Write(pattern_, kStressWriteBlock, &done) || done != kStressWriteBlock) return -1;
    }
    return 0;
}

int NandStressTest::ReadCompareTestFile(const std::string& path, int sizeMiB) {
    // Opened only when it exists: an empty file made by the open would not
    // be the file written.
    DeviceFile file = DeviceFile::Create(path, kDeviceGenericRead, kDeviceOpenExisting,
                                         kDeviceFlagWriteThrough | kDeviceFlagNoBuffering);
    if (!file.IsOpen()) return -1;
    const uint32_t blocks = uint32_t(sizeMiB) * 512;
    int position = 1;
    view_.SetProgress(position);
    uint8_t block[kStressReadBlock];
    int result = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        Advance(b, blocks, &position);
        uint32_t done = 0;
        if (!file.Read(block, sizeof block, &done) || done != sizeof block) return -1;
        if (std::memcmp(block, pattern_, sizeof block) != 0) result = -1;
    }
    return result;
}

void NandStressTest::Run(unsigned run) {
    run_ = run;
    first_.Clear();
    first_.AppendLine(std::string(kRule) + " NAND SpeedTest\t\t\t\t\r\n" +
                      Stamp("[%d. %d. %d. %d:%d:%d]  \r\n") + kRule);
    for (int i = 0; i < state_.turnCount.load(); ++i) {
        const int turns = state_.turnCount.load();
        first_.Clear();
        if (Stopped()) return;
        first_.AppendLine(nvtext::Sprintf("Test Num: %d/ %d", i + 1, turns));
        const std::string root = RootPath();
        DeviceCreateDirectory(root);
        first_.AppendLine(std::string("\r\n") + kRule + nvtext::Sprintf("Test Num: %d\r\n", i + 1) +
                          kRule + nvtext::Sprintf("Create Root Directory: %s\r\n", root.c_str()));

        std::memset(pattern_, kStressPattern, sizeof pattern_);
        DeviceSpace space;
        const uint64_t freeBytes =
            DeviceDiskFreeSpace(kNandFolder, &space) ? space.freeToCaller : 0;
        // One MiB kept back; below it nothing is left, not a wrapped count.
        const uint64_t freeMiB = freeBytes / 1024 / 1024;
        uint32_t remaining =
            freeMiB > 1 ? uint32_t(std::min<uint64_t>(freeMiB - 1, UINT32_MAX)) : 0;
        first_.AppendLine(nvtext::Sprintf("Disk Free Size: %dMB\r\n", int(remaining)));
        first_.AppendLine("+File Write\t\t\t  +\r\n");
        if (remaining == 0) {
            first_.AppendLine("FAIL - File Write");
            first_.AppendLine(std::string("\r\n") + nvtext::Sprintf("%s \r\n", root.c_str()) +
                              Stamp("+[%d년 %d월 %d일 %d:%d:%d]+"));
            state_.stopFlag.store(1);
            return;
        }

        std::vector<Folder> plan;
        for (int j = 0; j < kStressMaxFolders; ++j) {
            const Folder folder = PlanFolder(sources_.random, &remaining);
            plan.push_back(folder);
            const std::string folderPath = FolderPath(j);
            DeviceCreateDirectory(folderPath);
            first_.AppendLine(std::string("\r\n") +
                              nvtext::Sprintf("Create Sub Directory: %s\r\n", folderPath.c_str()) +
                              nvtext::Sprintf("   ->Write File Nums: %d / File Size: %dMB\r\n",
                                              folder.files, folder.sizeMiB) +
                              nvtext::Sprintf("[ Test Num: %d/%d ]", i + 1, turns));
            const uint32_t started = sources_.tickMs();
            for (int k = 0; k < folder.files; ++k) {
                if (Stopped()) return;
                const std::string filePath = FilePath(j, k);
                if (WriteTestFile(filePath, folder.sizeMiB) != 0) {
                    first_.AppendLine("FAIL - File Write");
                    first_.AppendLine(std::string("\r\n") +
                                      nvtext::Sprintf("%s \r\n", filePath.c_str()) +
                                      Stamp("+[%d년 %d월 %d일 %d:%d:%d]+"));
                    state_.stopFlag.store(1);
                    break;
                }
            }
            // Whole seconds; a folder written within a second counts as one.
            uint32_t seconds = (sources_.tickMs() - started) / 1000;
            if (seconds == 0) seconds = 1;
            const auto speed = float(double(folder.files * folder.sizeMiB) / double(seconds));
            second_.AppendLine(nvtext::Sprintf(
                "DIR=%2d, DIR_FILE_NUM=%2d, DIR_FILE_SIZE=%2dMB, FILE_WRITE_SPEED=%fMB/S, "
                "Write_Buffer_Size=%5dB\r\n",
                j, folder.files, folder.sizeMiB, double(speed), int(kStressWriteBlock)));
            if (remaining == 0) {
                first_.AppendLine("\r\nWrite Complete\r\n");
                break;
            }
        }

        first_.AppendLine(std::string("\r\n\r\n") + kRule + "+ Read , Compare , Delete\t  +\r\n" +
                          kRule + "\r\n");
        for (size_t j = 0; j < plan.size(); ++j) {
            if (Stopped()) return;
            for (int k = 0; k < plan[j].files; ++k) {
                if (Stopped()) return;
                const std::string filePath = FilePath(int(j), k);
                if (ReadCompareTestFile(filePath, plan[j].sizeMiB) != 0) {
                    first_.AppendLine("FAIL - File Read");
                    state_.stopFlag.store(1);
                    break;
                }
                DeviceDeleteFile(filePath);
            }
            DeviceRemoveDirectory(FolderPath(int(j)));
            DeviceRemoveDirectory(root);
        }
    }
    // A failure in the last folder of the last turn set the flag with no
    // check left to see it: that run did not pass.
    if (Stopped()) return;
    first_.AppendLine("Test Complete!! - PASS");
    view_.EnableStart(true);
    view_.Redraw();
    state_.stopFlag.store(1);
}
