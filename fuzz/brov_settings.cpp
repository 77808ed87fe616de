// The V7 downloader's settings and project files from anywhere: the first
// byte says which file the rest is, and the downloader reads it as it starts
// or switches projects; the settings file it then saves must read back.
#include <string>

#include "BrovParams.h"
#include "BrovSupport.h"
#include "FuzzSupport.h"
#include "PrivateProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::filesystem::path folder = nvfuzz::DeviceRoot() / "windows";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    nvprofile::SetWindowsFolder(folder.string());
    const bool project = data[0] & 1;
    nvfuzz::WriteDeviceFile(std::string("windows/") + (project ? "BROV_V7_0.INI" : kCfgIniName),
                            data + 1, size - 1);
    nvfuzz::QuietNotice notice;
    BrovParams params(&notice);
    params.programFolder = folder.string();
    params.LoadCfgIni();
    params.SetProjectIndex(project ? 0 : params.projectIndex);
    params.LoadProjectIni();
    params.SaveCfgIni();
    BrovParams back(&notice);
    back.LoadCfgIni();
    NV_FUZZ_CHECK(back.projectIndex == params.projectIndex && back.portCount == params.portCount);
    return 0;
}
