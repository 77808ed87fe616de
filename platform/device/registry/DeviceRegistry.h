// A file-backed registry: each key is a folder below the device root
// ("\Registry\HKEY_LOCAL_MACHINE\Drivers\BuiltIn\GPS"), its values lines of
// a ".values" file in it ("Index=dword:6"). Key and value names compare
// without case, as on the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class DeviceRegistryRoot { LocalMachine, CurrentUser };

class DeviceRegistryKey {
public:
    // An existing key; nothing when it is missing.
    static std::optional<DeviceRegistryKey> Open(DeviceRegistryRoot root, const std::string& subkey);
    // The key, created with its parents when missing; nothing when the
    // folders cannot be made.
    static std::optional<DeviceRegistryKey> Create(DeviceRegistryRoot root, const std::string& subkey);

    // False when the value is missing or not a number.
    bool QueryDword(const std::string& name, uint32_t* value) const;
    // Replaces the value; false when the file cannot be written (the old
    // values stay as they were).
    bool SetDword(const std::string& name, uint32_t value);
    bool DeleteValue(const std::string& name);
    void Close() { folder_.clear(); }

private:
    explicit DeviceRegistryKey(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;  // Linux folder of the key
};
