#include "DeviceRegistry.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "NvOsSystemServices.h"

namespace fs = std::filesystem;

namespace {

std::mutex gWriting;  // one value file rewrite at a time in this process

std::string KeyPath(DeviceRegistryRoot root, const std::string& subkey) {
    std::string path = root == DeviceRegistryRoot::LocalMachine ? "\\Registry\\HKEY_LOCAL_MACHINE\\"
                                                                 : "\\Registry\\HKEY_CURRENT_USER\\";
    return path + subkey;
}

std::optional<std::string> Map(DeviceRegistryRoot root, const std::string& subkey) {
    char mapped[kNvOsMaxPath + 512];
    if (NvOsDevicePathMap(KeyPath(root, subkey).c_str(), mapped, sizeof mapped) < 0) return std::nullopt;
    return std::string(mapped);
}

struct Value {
    std::string name, data;
};

std::vector<Value> ReadValues(const std::string& folder) {
    std::vector<Value> values;
    std::ifstream in(folder + "/.values");
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return values;
}

bool WriteValues(const std::string& folder, const std::vector<Value>& values) {
    const std::string target = folder + "/.values";
    const std::string temp = target + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const Value& v : values) out << v.name << '=' << v.data << '\n';
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    return !ec;
}

bool ValidName(const std::string& name) {
    return !name.empty() && name.find_first_of("=\n\r") == std::string::npos;
}

}  // namespace

std::optional<DeviceRegistryKey> DeviceRegistryKey::Open(DeviceRegistryRoot root, const std::string& subkey) {
    const auto folder = Map(root, subkey);
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec)) return std::nullopt;
    return DeviceRegistryKey(*folder);
}

std::optional<DeviceRegistryKey> DeviceRegistryKey::Create(DeviceRegistryRoot root, const std::string& subkey) {
    const auto folder = Map(root, subkey);
    if (!folder) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (!fs::is_directory(*folder, ec)) return std::nullopt;
    return DeviceRegistryKey(*folder);
}

bool DeviceRegistryKey::QueryDword(const std::string& name, uint32_t* value) const {
    if (folder_.empty() || !value) return false;
    for (const Value& v : ReadValues(folder_)) {
        if (strcasecmp(v.name.c_str(), name.c_str()) != 0) continue;
        if (v.data.rfind("dword:", 0) != 0) return false;
        const char* text = v.data.c_str() + 6;
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(text, &end, 0);
        if (end == text || *end != '\0' || errno != 0 || n > 0xFFFFFFFFul || text[0] == '-') return false;
        *value = static_cast<uint32_t>(n);
        return true;
    }
    return false;
}

bool DeviceRegistryKey::SetDword(const std::string& name, uint32_t value) {
    if (folder_.empty() || !ValidName(name)) return false;
    std::lock_guard<std::mutex> guard(gWriting);
    std::vector<Value> values = ReadValues(folder_);
    const std::string data = "dword:" + std::to_string(value);
    bool found = false;
    for (Value& v : values) {
        if (strcasecmp(v.name.c_str(), name.c_str()) == 0) {
            v.data = data;
            found = true;
        }
    }
    if (!found) values.push_back({name, data});
    return WriteValues(folder_, values);
}

bool DeviceRegistryKey::DeleteValue(const std::string& name) {
    if (folder_.empty()) return false;
    std::lock_guard<std::mutex> guard(gWriting);
    std::vector<Value> values = ReadValues(folder_);
    const size_t before = values.size();
    std::erase_if(values, [&](const Value& v) { return strcasecmp(v.name.c_str(), name.c_str()) == 0; });
    return values.size() != before && WriteValues(folder_, values);
}
