// A device's sparse store in a folder: a file per disk ("disk-NAME.img"),
// the firmware ("firmware.bin"), the serial number ("serial.txt"), the raw
// NAND ("nand.bin") and the boot image last loaded ("boot.bin"). It outlives
// re-enumeration, and tests read its files.
#pragma once

#include "SimConfig.h"

#include <cstdint>
#include <string>

namespace usbdevsim {

class SimStore {
public:
    // Creates the folder and the sparse disk and NAND files.
    bool Open(const std::string& folder, const SimDeviceConfig& config, std::string* error);

    const std::string& Folder() const { return folder_; }
    std::string DiskPath(const std::string& disk) const {
        return folder_ + "/disk-" + disk + ".img";
    }
    std::string FirmwarePath() const { return folder_ + "/firmware.bin"; }
    std::string SerialPath() const { return folder_ + "/serial.txt"; }
    std::string NandPath() const { return folder_ + "/nand.bin"; }
    std::string BootPath() const { return folder_ + "/boot.bin"; }

    bool Write(const std::string& path, uint64_t offset, const void* data, size_t length);
    // Unwritten bytes read as zero.
    bool Read(const std::string& path, uint64_t offset, void* data, size_t length);
    bool Truncate(const std::string& path, uint64_t length);
    // The serial number written last, or empty.
    std::string Serial() const;

private:
    std::string folder_;
};

// Disk names usable as file names.
bool IsSimDiskName(const std::string& name);

}  // namespace usbdevsim
