// "DSK1:", the NAND disk driver of the device as an in-process stand-in.
// It keeps the driver's control codes and records and serves them from a
// store folder:
//   kernel.bin          the kernel area, 64 MiB, sparse
//   bootloader.bin      the boot loader last written
//   hidden-0..2.bin     the three hidden areas, 2048 sectors each
//   serial.txt          the serial-number text (the USB device simulator's
//                       store writes the same name, so a downloaded serial
//                       number is read back here)
// Every sector it programs is read back; a mismatch fails the request.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "NvOsTypes.h"

inline constexpr uint32_t IOCTL_NAND_HD_WRITE_PAGE = 0x222804;
inline constexpr uint32_t IOCTL_NAND_BOOTLOADER_UPDATE = 0x22280C;
inline constexpr uint32_t IOCTL_NAND_GET_SERIAL = 0x222810;
inline constexpr uint32_t IOCTL_NAND_HIDDEN_WRITE = 0x222814;
inline constexpr uint32_t IOCTL_NAND_HIDDEN_READ = 0x222818;

inline constexpr uint32_t kNandSectorSize = 512;
inline constexpr uint32_t kNandPageSize = 4096;
inline constexpr uint32_t kNandPageSectors = kNandPageSize / kNandSectorSize;
inline constexpr uint32_t kNandKernelSectors = (64u << 20) / kNandSectorSize;
inline constexpr uint32_t kNandHiddenAreas = 3;
inline constexpr uint32_t kNandHiddenSectors = 2048;
inline constexpr uint32_t kNandBootloaderMaxBytes = 1u << 20;
inline constexpr uint32_t kNandSerialSize = 32;
// Record sizes: page write {sector, count, buffer}, boot loader {path, 0},
// hidden transfer {area, sector, count, buffer}.
inline constexpr uint32_t kNandPageRecordSize = 12;
inline constexpr uint32_t kNandBootloaderRecordSize = 8;
inline constexpr uint32_t kNandHiddenRecordSize = 16;

// Platform errors the driver answers with besides 87 (a bad record).
inline constexpr uint32_t kNandErrorInvalidFunction = 1;  // unknown control code
inline constexpr uint32_t kNandErrorInvalidData = 13;     // a boot loader that fails its ROM check
inline constexpr uint32_t kNandErrorCrc = 23;             // a read-back that differs
inline constexpr uint32_t kNandErrorGeneral = 31;         // the store failed, or an injected fault

// Where a request lands; the fault hooks name a sector of one of these.
enum class NandArea { Kernel, Hidden0, Hidden1, Hidden2, Bootloader };

struct NandDiskRequest {
    uint32_t code = 0;
    NandArea area = NandArea::Kernel;
    uint32_t sector = 0;
    uint32_t count = 0;
    std::string path;  // the boot loader's device path
    uint32_t error = 0;
};

class NandDisk {
public:
    // Creates the folder and the sparse area files. False with a reason that
    // names the folder or file.
    bool OpenStore(const std::string& folder, std::string* error);
    // "<device root>/dev/DSK1.store".
    static std::string DefaultStoreFolder();
    const std::string& StoreFolder() const { return folder_; }
    std::string KernelPath() const { return folder_ + "/kernel.bin"; }
    std::string BootloaderPath() const { return folder_ + "/bootloader.bin"; }
    std::string HiddenPath(uint32_t area) const {
        return folder_ + "/hidden-" + std::to_string(area) + ".bin";
    }
    std::string SerialPath() const { return folder_ + "/serial.txt"; }

    // The driver's entry points. One open at a time.
    bool Open();
    void Close();
    uint32_t IoControl(uint32_t code, const void* in, uint32_t in_size, void* out,
                       uint32_t out_size, uint32_t* returned);

    // Fault hooks. The n-th request from now (1: the next) fails before it
    // does anything.
    void FailRequest(uint32_t n);
    // The next write of that sector is stored with its first byte flipped,
    // as by a bad block; its read-back then fails the request.
    void CorruptSector(NandArea area, uint32_t sector);
    std::vector<NandDiskRequest> Requests() const;
    void ClearRequests();

private:
    uint32_t Serve(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                   uint32_t* returned, NandDiskRequest* request);
    uint32_t WriteVerified(const std::string& path, NandArea area, uint32_t sector,
                           const uint8_t* data, uint32_t size);
    uint32_t UpdateBootloader(uint32_t pathAddress, NandDiskRequest* request);

    mutable std::mutex mutex_;
    std::string folder_;
    bool open_ = false;
    uint32_t failCountdown_ = 0;
    struct Corruption {
        NandArea area;
        uint32_t sector;
    };
    std::vector<Corruption> corruptions_;
    std::vector<NandDiskRequest> requests_;
};

// Adds the driver "NandDisk" to the OS layer's driver table, serving the
// disk, and activates it as "DSK1:". False with the platform error set
// when the device cannot be activated.
bool NandDiskActivate(NandDisk* disk, NvOsHandle* activation);
// Deactivates "DSK1:" and takes the driver out of the table.
void NandDiskDeactivate(NvOsHandle activation);
