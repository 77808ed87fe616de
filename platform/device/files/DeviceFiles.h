// Files on the device's media as the device programs open them: create
// dispositions, write-through and unbuffered access, folder enumeration and
// free space. Paths are device paths ("\NAND\x.bin") below the device root;
// failures leave a platform error for NvOsLastError.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Access.
inline constexpr uint32_t kDeviceGenericRead = 0x80000000u;
inline constexpr uint32_t kDeviceGenericWrite = 0x40000000u;

// Dispositions.
enum DeviceCreation : uint32_t {
    kDeviceCreateNew = 1,         // fails when the file exists
    kDeviceCreateAlways = 2,      // creates or truncates
    kDeviceOpenExisting = 3,      // fails when the file is missing
    kDeviceOpenAlways = 4,        // opens, creating an empty file when missing
    kDeviceTruncateExisting = 5,  // truncates; fails when missing
};

// Flags. Write-through writes with O_DSYNC; no-buffering drops the page
// cache of every range read or written, so the next access reaches the disk.
inline constexpr uint32_t kDeviceFlagWriteThrough = 0x80000000u;
inline constexpr uint32_t kDeviceFlagNoBuffering = 0x20000000u;

// The operations a test's fault hook can fail (DeviceFilesSetFaultHook).
enum class DeviceFileOp { Open, Read, Write, Seek };

// Seek origins.
enum DeviceSeekOrigin : int { kDeviceSeekBegin = 0, kDeviceSeekCurrent = 1, kDeviceSeekEnd = 2 };

class DeviceFile {
public:
    DeviceFile() = default;
    DeviceFile(DeviceFile&& other) noexcept;
    DeviceFile& operator=(DeviceFile&& other) noexcept;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    ~DeviceFile();

    // Folders are refused (access denied), as the platform refuses them.
    static DeviceFile Create(const std::string& devicePath, uint32_t access, uint32_t creation,
                             uint32_t flags = 0);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // A short count with true is the end of the file.
    bool Read(void* buffer, uint32_t size, uint32_t* done);
    bool Write(const void* buffer, uint32_t size, uint32_t* done);
    bool Seek(int64_t distance, DeviceSeekOrigin origin, uint64_t* position = nullptr);
    // Cuts the file at the current position.
    bool SetEnd();
    // False when the size cannot be read.
    bool Size(uint64_t* size) const;
    bool Close();

private:
    // What a read and a write check first; *start: the position they begin at.
    bool Begin(DeviceFileOp op, uint32_t** done, uint32_t* ignored, off_t* start);

    int fd_ = -1;
    uint32_t flags_ = 0;
    std::string path_;
};

// The device path of a Linux path below the device root ("<root>/NAND/x.rom"
// -> "\NAND\x.rom"); false for a path outside it.
bool DevicePathFromLinux(const std::string& linuxPath, std::string* devicePath);

bool DeviceCreateDirectory(const std::string& devicePath);
bool DeviceRemoveDirectory(const std::string& devicePath);
bool DeviceDeleteFile(const std::string& devicePath);

// One entry of a folder.
struct DeviceFindData {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
};

// The entries of one folder whose names match a pattern ("\NAND\*.*"), in
// name order, without "." and "..". '*' and '?' match case-insensitively;
// "*.*" matches names without a dot too.
class DeviceFindFile {
public:
    // False with the platform error set when nothing matches or the folder is missing.
    bool First(const std::string& pattern, DeviceFindData* data);
    // False when no entry is left.
    bool Next(DeviceFindData* data);
    void Close();

private:
    std::vector<DeviceFindData> entries_;
    size_t next_ = 0;
};

bool DeviceNameMatches(const std::string& pattern, const std::string& name);

// Free space of the medium that holds a folder. A medium folder with a
// capacity ("\NAND", "\Storage Card") reports its capacity less what its
// files hold, never more than the file system's own figures.
struct DeviceSpace {
    uint64_t freeToCaller = 0;
    uint64_t total = 0;
    uint64_t totalFree = 0;
};
bool DeviceDiskFreeSpace(const std::string& devicePath, DeviceSpace* space);

// Capacities of media folders (the first folder of a device path, ignoring
// case). Defaults: "NAND" and "Storage Card" 256 MiB each.
inline constexpr uint64_t kDeviceDefaultMediumBytes = 256ull << 20;
void DeviceMediumSetCapacity(const std::string& folder, uint64_t bytes);
// 0 when the folder has none.
uint64_t DeviceMediumCapacity(const std::string& folder);
void DeviceMediumResetCapacities();
// "NAND=256M", "Storage Card=24M", "HDD=1G", "X=4096" (bytes; K, M and G
// are powers of 1024). False with the reason when the text is not that.
bool DeviceMediumParse(const std::string& spec, std::string* folder, uint64_t* bytes,
                       std::string* error);

// Tests: a hook that fails chosen operations as a faulty medium would
// (ERROR_GEN_FAILURE). Null removes it.
using DeviceFileFaultHook = std::function<bool(DeviceFileOp op, const std::string& devicePath)>;
void DeviceFilesSetFaultHook(DeviceFileFaultHook hook);
