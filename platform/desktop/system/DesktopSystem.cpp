/*
 * Answers three questions about the machine from what Linux exposes: adapter files under netRoot,
 * the /proc/self/exe link, and a record exported by a shared library. GetPcMacAddress lists the
 * adapters, sorts them, then hands each candidate's address line to ParseMac until one is
 * accepted. When nothing usable is found the result is false, or "." from ProgramFolder.
 */
#include "DesktopSystem.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace nvdesktop {

namespace {
constexpr int kArpLoopback = 772;  // the adapter type of a loopback in "type"

std::string ReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
    unsigned b[6];
    char tail;
    // The trailing %c catches leftover text: "00:1a:2b:3c:4d:5e:01" fills a seventh item, so the
    // count is 7 and the address is refused just like a short one.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(b[i]);
    return std::any_of(mac->begin(), mac->end(), [](uint8_t v) { return v != 0; });
}
}  // namespace

bool GetPcMacAddress(std::array<uint8_t, 6>* mac, const std::string& netRoot) {
    std::error_code ec;
    std::vector<std::filesystem::path> adapters;
    for (const auto& entry : std::filesystem::directory_iterator(netRoot, ec))
        adapters.push_back(entry.path());
    // Directory order is unspecified; sorting lets eth0 win over eth1 on each run.
    std::sort(adapters.begin(), adapters.end());
    for (const auto& adapter : adapters) {
        if (adapter.filename() == "lo" ||
            ReadLine(adapter / "type") == std::to_string(kArpLoopback))
            continue;
        if (ParseMac(ReadLine(adapter / "address"), mac)) return true;
    }
    return false;
}

std::string ProgramFolder() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return self.parent_path().string();
}

bool ReadLibraryFileVersion(const std::string& path, std::array<uint16_t, 4>* version) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return false;
    bool found = false;
    if (const auto* record =
            static_cast<const NvFileVersionRecord*>(dlsym(handle, kNvFileVersionSymbol));
        record && record->signature == kNvFileVersionSignature) {
        // The record lies in the library's mapped memory, so it is copied out before dlclose.
        std::copy(std::begin(record->numbers), std::end(record->numbers), version->begin());
        found = true;
    }
    dlclose(handle);
    return found;
}

}  // namespace nvdesktop
