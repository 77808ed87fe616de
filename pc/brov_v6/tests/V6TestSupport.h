// Shared by the V6 tests: a recording download sink, a silent notice
// receiver and a CBrovUSB bound to the devices of a scratch runtime folder.
#pragma once

#include "BrovTestSupport.h"
#include "BrovUSB.h"
#include "NvOsClock.h"
#include "UsbDrv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace v6test {

class RecordingDownloadSink : public CDownloadSink {
public:
    void SetProgress(int position, const char* text) override {
        std::lock_guard<std::mutex> lock(lock_);
        progress_.push_back(position);
        if (text) texts_.push_back(text);
    }
    std::vector<int> Progress() const {
        std::lock_guard<std::mutex> lock(lock_);
        return progress_;
    }
    std::vector<std::string> ProgressTexts() const {
        std::lock_guard<std::mutex> lock(lock_);
        return texts_;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string& text = m_SystemLog.Text();
        if (text.empty()) return lines;
        size_t from = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
            lines.push_back(text.substr(from, at - from));
            from = at + 2;
        }
        lines.push_back(text.substr(from));
        return lines;
    }
    // True when some line ends with the text.
    bool HasLineEnding(const std::string& tail) const {
        for (const std::string& line : Lines())
            if (line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    }
    void ClearAll() {
        m_SystemLog.Clear();
        std::lock_guard<std::mutex> lock(lock_);
        progress_.clear();
        texts_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<int> progress_;
    std::vector<std::string> texts_;
};

class NullWindow : public dlkusb::DeviceNotifySink {
public:
    void OnDeviceArrival(const std::string&) override {}
    void OnDeviceRemoval(const std::string&) override {}
};

class RecordingNotice : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind, const std::string& text, const std::string&) override {
        shown.push_back(text);
    }
    std::vector<std::string> shown;
};

// A ROM of `size` bytes (9000 Linux, 12000 WinCE by default) with its boot
// header at 96 (Linux) or 4192 (WinCE).
inline std::vector<uint8_t> MakeV6Rom(bool wince, const char* signature, uint32_t base = 0,
                                      uint32_t initStart = 0, uint32_t initEnd = 0,
                                      size_t size = 0) {
    std::vector<uint8_t> rom = brovtest::Pattern(size ? size : (wince ? 12000 : 9000), 21);
    const size_t at = wince ? 4192 : 96;
    NvPutLe32(&rom[at], base);
    std::memcpy(&rom[at + 8], "BOOT", 4);
    std::memcpy(&rom[at + 12], signature, 4);
    NvPutLe32(&rom[at + 16], initStart);
    NvPutLe32(&rom[at + 20], initEnd);
    return rom;
}

// A ROM chain of `lengths` images behind a lead block of `lead` bytes, each
// image with its size word at 28; the boot header sits in the lead block,
// with the signature and init code words given.
inline std::vector<uint8_t> MakeChain(uint32_t lead, const std::vector<uint32_t>& lengths,
                                      const char* signature = "54xx", uint32_t initStart = 0,
                                      uint32_t initEnd = 0) {
    uint32_t total = lead;
    for (uint32_t l : lengths) total += l;
    std::vector<uint8_t> rom = MakeV6Rom(false, signature, 0, initStart, initEnd, total);
    NvPutLe32(&rom[28], lead);
    uint32_t at = lead;
    for (uint32_t l : lengths) {
        NvPutLe32(&rom[at + 28], l);
        at += l;
    }
    return rom;
}

// The FAT partition of `bytes` bytes at `first` in a data disk image, cut
// into a volume of its own under scratch: fsck.fat passes and mcopy gives
// back the folder tree. Empty when so, else what failed.
inline std::string CheckFatPartition(const std::string& diskImage, size_t first, uint64_t bytes,
                                     const std::string& tree, const std::string& scratch) {
    const auto disk = brovtest::ReadFile(diskImage);
    if (disk.size() <= first) return diskImage + " ends before the partition";
    const std::string volume = scratch + "/volume.img";
    brovtest::WriteFile(volume, std::vector<uint8_t>(disk.begin() + long(first), disk.end()));
    // The store holds what was written; the rest of the partition reads 0.
    std::filesystem::resize_file(volume, bytes);
    if (std::system(("fsck.fat -n '" + volume + "' > /dev/null").c_str()) != 0)
        return "fsck.fat -n " + volume;
    const std::string out = scratch + "/copied";
    std::filesystem::create_directories(out);
    if (std::system(
            ("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i '" + volume + "' '::/*' '" + out + "'").c_str()) !=
        0)
        return "mcopy -s from " + volume;
    if (std::system(("diff -r '" + tree + "' '" + out + "'").c_str()) != 0)
        return "diff -r " + tree + " " + out;
    return "";
}

// The device, held away after it left (awayUntilPlugged), comes back as
// `next`: one scan closes the entry (after the second's wait, in virtual
// time), the test plugs the device back, the next scan opens it.
inline void FollowReenumeration(CBrovUSB& brov, NvOsVirtualClock& clock,
                                usbdevsim::SimDevice& device, const std::string& next) {
    ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    std::atomic<bool> done{false};
    std::thread scan([&] {
        brov.ScanDevices();
        done = true;
    });
    while (!done && clock.TimedWaiters() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) clock.AdvanceMillis(1000);
    scan.join();
    EXPECT_EQ(brov.GetEvents(0), USBDRV_EVENT_REMOVAL);
    EXPECT_FALSE(device.Present()) << "back before the test plugged it";
    device.Plug();
    ASSERT_TRUE(device.WaitPresent(next, usbdevsim::kFarNetMs));
    EXPECT_EQ(brov.ScanDevices(), 1);
    EXPECT_EQ(brov.GetEvents(0), USBDRV_EVENT_ARRIVAL);
    brov.SetTimeoutAll(5000);
}

}  // namespace v6test
