// The wrapper around the NAND library: loads it and checks its version,
// fills its configuration record, looks each entry point up when it is
// needed, feeds files to it and keeps the last error text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "NandImageFormat.h"

inline constexpr char kNandLibraryName[] = "KvnNandDll_V7.so";
inline constexpr int kNandChipCount = 3;
inline constexpr int kNandRequestDisks = 12;

struct NandDllRequest {
    uint32_t chipIndex = 0;
    uint32_t bootSizeBytes = 0;
    uint32_t hiddenCount = 0;
    std::array<uint32_t, kNandRequestDisks> hiddenSizes{};
    std::array<uint32_t, kNandRequestDisks> hiddenCacheNumbers{};
    std::array<std::string, kNandRequestDisks> hiddenNames;
    std::string normalDiskName;
};

class NandDll {
public:
    NandDll() = default;
    ~NandDll();
    NandDll(const NandDll&) = delete;
    NandDll& operator=(const NandDll&) = delete;

    int Load(const std::string& folder);
    int GetVersion(std::string* text, uint16_t* numbers, int count);
    void SetConfig(NandDllRequest& request);
    int SimpleInit(uint32_t* normalDiskSectors);
    int Init(const std::string& workPath);
    int WriteFirmware(const std::string& path);
    int WriteRawFile(int disk, const std::string& path);
    int WriteDiskImage(int disk, const std::string& path, uint32_t sectors);
    int MakeTotalImage(const std::string& path);
    int GetRomSize(const std::string& path, uint32_t* size);
    int ReadBootRom(const std::string& path, uint8_t* buffer, uint32_t size);

    const std::string& LastError() const { return error_; }
    const std::string& LibraryPath() const { return path_; }
    const std::array<uint8_t, nandimage::kConfigSize>& Config() const { return config_; }

    static int GetChipCount() { return kNandChipCount; }
    static int GetChipIds(int index, uint16_t words[6]);
    static int GetChipName(int index, std::string* name);

private:
    void* Entry(const char* name, const char* missingText);
    int Fail(const std::string& text);
    int WriteSectors(int disk, uint64_t startSector, uint32_t count, const uint8_t* data);
    int RomSizeOf(int fd, uint32_t* size);

    std::string path_;
    void* handle_ = nullptr;
    std::string error_;
    int work_ = -1;
    std::string workPath_;
    std::array<uint8_t, nandimage::kConfigSize> config_{};
};
