// CBrovDownload: the session of one device slot. Each time a device arrives
// on the slot a worker runs DeviceArrivalEvent: it loads the boot supporter or
// the boot image, or checks every chosen file against the device and writes
// them, and hands one result to the slot's sink.
#pragma once

#include "BrovFileList.h"
#include "BrovParams.h"
#include "BrovPort.h"
#include "DownloadBase.h"
#include "NvOsClock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

inline constexpr uint32_t BROV_PING_TIMEOUT_MS = 300;
inline constexpr uint32_t BROV_NO_TIMEOUT = 0;  // the port's "no limit"

// Session results as the sink receives them.
enum : int {
    BROV_RESULT_COMES_BACK = 0,
    BROV_RESULT_CLOSE = 1,
    BROV_RESULT_SUCCESS = 2,
    BROV_RESULT_FAILURE = 3,
};

// NAND-binary operations.
enum : uint32_t {
    BROV_NANDBIN_WRITE = 0,
    BROV_NANDBIN_DUMP_READ = 1,
    BROV_NANDBIN_DUMP_WRITE = 2,
};

class CBrovDownload {
public:
    CBrovDownload() = default;
    CBrovDownload(const CBrovDownload&) = delete;
    CBrovDownload& operator=(const CBrovDownload&) = delete;

    void Init(int slot, CBrovPort* port, BrovParams* params, CDownloadBase* sink, int probe);
    // Times, the 100 ms wait and the elapsed texts; the OS layer's clock
    // unless set.
    void SetClock(NvOsClock* clock) { clock_ = clock; }

    // The worker's body: the arrival's result goes to the sink.
    void DownloadThreadProc();
    int DeviceArrivalEvent();
    int OnDownload();
    int OnDownloadDefault();
    int OnDumpRead();
    int OnDumpWrite();
    int OnDownloadTotalBin();
    int DeviceInit(uint32_t flags);
    int ReadDeviceInfo();
    void LogSerialNumber();

    // Boot bring-up.
    int Check_BOOT_Signature(const uint8_t* data, size_t length);
    // With file non-null the opened file is handed back at success,
    // positioned after the bytes read.
    int Check_BOOT_File(const std::string& path, FILE** file);
    int Load_UBS();
    int Load_BOOT();

    // Verification and write steps.
    int Write_BOOT(const std::string& path);
    int Verify_RawImage(const CBROV_FILELIST_ITEM& item, uint32_t extraSectors);
    int AREA_Write_RawImage(const CBROV_FILELIST_ITEM& item, uint32_t firstSector);
    int Verify_Ramdisk(const CBROV_FILELIST_ITEM& item);
    int AREA_Write_Ramdisk(const CBROV_FILELIST_ITEM& item);
    int Verify_ImageFile(const CBROV_FILELIST_ITEM& item);
    int AREA_Write_ImageFile(const CBROV_FILELIST_ITEM& item);

    std::string GetElapsedTime() const;
    const BROV_DEVICE_INFO_T& DeviceInfo() const { return info_; }
    uint32_t ProtocolVersion() const { return version_; }
    int Slot() const { return slot_; }

private:
    // The start both dump operations share: the device set up for a dump,
    // its information read, the dump file opened. Throws.
    BrovFile StartDump(const char* title, const char* mode, std::string* path);
    // The target's disk as the device reported it; fails with `missing` when
    // it has none.
    BrovDiskEntry TargetDisk(const char* function, const std::string& target,
                             const std::string& missing);
    // The boot ROM from the NAND binary or the list's first file. Throws.
    std::vector<uint8_t> ReadBootRom();
    uint64_t NowMs() const;
    void SleepMs(uint32_t ms) const;
    void Log(BrovLog level, const std::string& text) const;
    void LogFunc(BrovLog level, const char* function, const std::string& text) const;
    // Runs a step whose failures throw BrovFail: logs the failure under
    // `function` and gives 0; else gives 1.
    int RunStep(const char* function, const std::function<void()>& body) const;
    // The ramdisk's first sector, after the list's first kernel. Throws.
    uint32_t RamdiskSector();
    // Serves the boot ROM's requests until the device is done. Throws.
    void WriteBootPull(FILE* file, uint64_t length);

    int slot_ = 0;
    CBrovPort* port_ = nullptr;
    BrovParams* params_ = nullptr;
    CDownloadBase* sink_ = nullptr;
    int probe_ = 0;
    BROV_DEVICE_INFO_T info_{};
    uint32_t version_ = 0;
    uint64_t startMs_ = 0;
    NvOsClock* clock_ = nullptr;
};
