// Helpers of the diagnostics' controller tests: the NAND disk on a scratch
// device root, fake page views, stamped images and debug lines.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DeviceDebug.h"
#include "DeviceFiles.h"
#include "NandDisk.h"
#include "NandFwugController.h"
#include "NandPage.h"
#include "WavFile.h"
#include "romcrc32.h"
#include "support/DeviceTestSupport.h"

namespace diagtest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    std::mt19937 rng(seed);
    for (auto& b : data) b = uint8_t(rng());
    return data;
}

inline std::vector<uint8_t> StampedImage(size_t size, uint32_t seed) {
    auto image = RandomBytes(size, seed);
    StampRomHeader(image, kRomDefaultVersion, nullptr);
    return image;
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> ReadFile(const fs::path& path, uint64_t offset = 0,
                                     size_t size = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const uint64_t length = uint64_t(in.tellg());
    if (!in || offset > length) return {};
    in.seekg(std::streamoff(offset));
    std::vector<uint8_t> data(std::min<uint64_t>(size, length - offset));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

// What a shell command wrote to its standard output and error; its exit
// status in *status (-1 when it did not exit).
inline std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int s = pipe ? pclose(pipe) : -1;
    if (status) *status = s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// A WAV file whose header accounts for every byte and some samples (a
// recording is finished): its header and bytes. False while it is not.
inline bool FinishedWav(const fs::path& path, WavInfo* info, std::vector<uint8_t>* bytes) {
    *bytes = ReadFile(path);
    std::string error;
    return WavParseHeader(bytes->data(), bytes->size(), bytes->size(), info, &error) &&
           info->dataBytes > 0 && info->dataOffset + info->dataBytes == bytes->size();
}

// Debug output lines of the program while it lives.
class DebugLines {
public:
    DebugLines() {
        DeviceDebugSetSink([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(text);
        });
    }
    ~DebugLines() { DeviceDebugSetSink(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The FWUG page's controls as values.
class FakeFwugView : public NandFwugView {
public:
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetProgress(int position) override { progress.push_back(position); }
    std::string StartSectorText() override { return startSector; }
    void SetStartSectorText(const std::string& text) override { startSector = text; }
    std::string SizeText() override { return size; }
    void SetSizeText(const std::string& text) override { size = text; }
    void CheckArea(int area) override { checkedArea = area; }
    void ShowSerial(const std::string& s, const std::string& pc, const std::string& bt,
                    const std::string& wifi) override {
        serial = s;
        pcMac = pc;
        bluetooth = bt;
        this->wifi = wifi;
    }
    std::string ChooseFile(const std::string& filter, std::string* why) override {
        filters.push_back(filter);
        *why = refusal;
        return choice;
    }
    void Redraw() override { ++redraws; }

    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }

    std::vector<std::string> statuses;
    std::vector<int> progress;
    std::string startSector = "0";
    std::string size = "0";
    int checkedArea = -1;
    std::string serial, pcMac, bluetooth, wifi;
    std::vector<std::string> filters;
    std::string choice;   // the device path the dialog returns; empty: cancelled
    std::string refusal;  // with an empty choice: why the file chosen was refused
    int redraws = 0;
};

// The NAND page's controls as values; the stress worker calls them too.
class FakeNandPageView : public NandPageView {
public:
    void SetProgress(int position) override {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> guard(mutex);
            progress.push_back(position);
            hook = onProgress;
        }
        if (hook) hook(position);
    }
    void EnableStart(bool enable) override {
        std::lock_guard<std::mutex> guard(mutex);
        startEnabled = enable;
    }
    void Redraw() override {}
    void ShowError(const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        errors.push_back(text);
    }

    std::mutex mutex;
    std::vector<int> progress;
    bool startEnabled = true;
    std::vector<std::string> errors;
    std::function<void(int)> onProgress;  // set before the worker starts
};

// A device root in memory with "DSK1:" active on its default store.
class NandDiskFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(disk.OpenStore(NandDisk::DefaultStoreFolder(), &error)) << error;
        ASSERT_TRUE(NandDiskActivate(&disk, &activation));
        DeviceMediumResetCapacities();
    }
    void TearDown() override {
        NandDiskDeactivate(activation);
        DeviceFilesSetFaultHook(nullptr);
        DeviceMediumResetCapacities();
    }
    fs::path Root() const { return root.path(); }
    fs::path Store() const { return disk.StoreFolder(); }

    ScratchDeviceRoot root{true};
    NandDisk disk;
    NvOsHandle activation = 0;
};

}  // namespace diagtest
