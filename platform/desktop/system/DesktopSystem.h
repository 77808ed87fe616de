// What the PC tools ask of the desktop beyond files: the PC's network
// address, the folder of the running program and a library's file version.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The version record a library exports under the name "NvFileVersion", read
// without calling into the library.
struct NvFileVersionRecord {
    uint32_t signature;   // kNvFileVersionSignature
    uint16_t numbers[4];  // major, minor, build, revision
};
inline constexpr uint32_t kNvFileVersionSignature = 0xFEEF04BDu;
inline constexpr char kNvFileVersionSymbol[] = "NvFileVersion";

// Put once in a library's sources to give it a file version.
#define NV_EXPORT_FILE_VERSION(a, b, c, d)            \
    extern "C" __attribute__((visibility("default"))) \
    const NvFileVersionRecord NvFileVersion = {kNvFileVersionSignature, {a, b, c, d}}

namespace nvdesktop {

// The six bytes of the first network adapter (by name) under netRoot that is
// not a loopback and has a non-zero address. False when there is none.
bool GetPcMacAddress(std::array<uint8_t, 6>* mac, const std::string& netRoot = "/sys/class/net");

// Folder of the running program file, without a trailing separator.
std::string ProgramFolder();

// The file version of the library at path. False when it cannot be loaded
// or exports no valid version record.
bool ReadLibraryFileVersion(const std::string& path, std::array<uint16_t, 4>* version);

}  // namespace nvdesktop
