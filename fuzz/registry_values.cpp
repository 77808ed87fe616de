// A registry key's value file from anywhere: every value it names is read by
// each query, and a value that reads must store and read back the same.
#include <cstring>
#include <string>
#include <vector>

#include "DeviceRegistry.h"
#include "FuzzSupport.h"

namespace {

bool Same(const DeviceRegistryValue& a, const DeviceRegistryValue& b) {
    return a.type == b.type && a.dword == b.dword && a.strings == b.strings;
}

// The names of the "name=data" lines, a few of them.
std::vector<std::string> Names(const std::string& text) {
    std::vector<std::string> names{"", "x"};
    size_t at = 0;
    while (at < text.size() && names.size() < 16) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const size_t eq = text.find('=', at);
        if (eq != std::string::npos && eq < end) names.push_back(text.substr(at, eq - at));
        at = end + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nvfuzz::DeviceRoot();
    static auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Fuzz\\Read");
    static auto copy = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Fuzz\\Copy");
    NV_FUZZ_CHECK(key && copy);
    nvfuzz::WriteDeviceFile("Registry/HKEY_LOCAL_MACHINE/Fuzz/Read/.values", data, size);
    for (const std::string& name : Names(std::string(reinterpret_cast<const char*>(data), size))) {
        const auto value = key->Query(name);
        std::string text;
        std::vector<std::string> items;
        uint32_t number = 0;
        const bool isString = key->QueryString(name, &text);
        const bool isMulti = key->QueryMultiString(name, &items);
        const bool isDword = key->QueryDword(name, &number);
        key->QueryString(name, &text, 4);
        key->QueryMultiString(name, &items, 4);
        NV_FUZZ_CHECK(isString + isMulti + isDword == (value ? 1 : 0));
        if (!value) continue;
        NV_FUZZ_CHECK(value->Bytes() >= 2);
        NV_FUZZ_CHECK(copy->Set("v", *value));
        const auto back = copy->Query("v");
        NV_FUZZ_CHECK(back && Same(*back, *value));
    }
    return 0;
}
