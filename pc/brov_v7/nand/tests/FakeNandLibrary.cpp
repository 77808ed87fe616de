// A NAND library for failure tests, version 7.0.0.0. Each entry point fails
// when its name is listed in FAKE_NAND_FAIL (e.g. "init,sector"). Built with
// FAKE_NO_ENTRY_POINTS it exports the version record only.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DesktopSystem.h"
#include "NandImageFormat.h"

NV_EXPORT_FILE_VERSION(7, 0, 0, 0);

#ifndef FAKE_NO_ENTRY_POINTS
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int Result(const char* name) {
    const char* fail = std::getenv("FAKE_NAND_FAIL");
    if (!fail) return 0;
    std::string list = std::string(",") + fail + ",";
    return list.find(std::string(",") + name + ",") == std::string::npos ? 0 : -1;
}
}  // namespace

FAKE_EXPORT int KVN_NAND_DLL_SimpleInit(const uint8_t*) {
    return Result("simpleinit");
}
FAKE_EXPORT uint32_t KVN_NAND_DLL_Get_PriPartitionSize() {
    return 4242;
}
FAKE_EXPORT int KVN_NAND_DLL_Init(int, const uint8_t*) {
    return Result("init");
}
FAKE_EXPORT int KVN_NAND_DLL_WriteFirmware(uint32_t, const uint8_t*) {
    return Result("firmware");
}
FAKE_EXPORT int KVN_NAND_DLL_WriteSector(int, int, uint32_t, uint32_t, const uint8_t*) {
    return Result("sector");
}
FAKE_EXPORT int KVN_NAND_DLL_Make_TotalImage(int handle, int) {
    if (Result("total")) return -1;
    return write(handle, "FAKE", 4) == 4 ? 0 : -1;
}
FAKE_EXPORT uint32_t KVN_NAND_DLL_GetRomSize(int) {
    return 16;
}
FAKE_EXPORT int KVN_NAND_DLL_BootRomParser(int, uint8_t* buffer) {
    std::memset(buffer, 0xAB, 16);
    return Result("parser");
}
#endif
