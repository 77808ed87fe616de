// A file-backed registry: each key is a folder below the device root
// ("\Registry\HKEY_LOCAL_MACHINE\Drivers\BuiltIn\GPS"), its values lines of
// a ".values" file in it ("Index=dword:6", "Name=sz:KVH1:"). Key and value
// names compare without case, as on the device.
//
// Sizes are the device's: its strings are UTF-16, so a string takes
// (UTF-16 units + 1) x 2 bytes and a multi-string the sum of its strings so
// counted plus one more terminator (2 bytes). A query with a byte limit
// fails, as on the device, when the value needs more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class DeviceRegistryRoot { LocalMachine, CurrentUser };

// Value types with the device's numbers.
enum class DeviceRegistryType : uint32_t { String = 1, Dword = 4, MultiString = 7 };

struct DeviceRegistryValue {
    DeviceRegistryType type = DeviceRegistryType::Dword;
    uint32_t dword = 0;
    std::vector<std::string> strings;  // one for a string; the items of a multi-string

    static DeviceRegistryValue Dword(uint32_t v) { return {DeviceRegistryType::Dword, v, {}}; }
    static DeviceRegistryValue String(std::string s) {
        return {DeviceRegistryType::String, 0, {std::move(s)}};
    }
    static DeviceRegistryValue MultiString(std::vector<std::string> items) {
        return {DeviceRegistryType::MultiString, 0, std::move(items)};
    }
    // Bytes the value takes on the device.
    uint32_t Bytes() const;
};

// (UTF-16 units of the UTF-8 text + 1) x 2.
uint32_t DeviceRegistryStringBytes(const std::string& text);

constexpr uint32_t kDeviceRegistryNoLimit = 0xFFFFFFFFu;

class DeviceRegistryKey {
public:
    // An existing key; nothing when it is missing.
    static std::optional<DeviceRegistryKey> Open(DeviceRegistryRoot root,
                                                 const std::string& subkey);
    // The key, created with its parents when missing; nothing when the
    // folders cannot be made.
    static std::optional<DeviceRegistryKey> Create(DeviceRegistryRoot root,
                                                   const std::string& subkey);
    // Deletes the key with all its subkeys and values; false when it is
    // missing or cannot be removed. A root itself cannot be deleted.
    static bool DeleteTree(DeviceRegistryRoot root, const std::string& subkey);

    // A subkey of this key, opened or created; its tree deleted.
    std::optional<DeviceRegistryKey> OpenSubkey(const std::string& name) const;
    std::optional<DeviceRegistryKey> CreateSubkey(const std::string& name) const;
    bool DeleteSubkeyTree(const std::string& name) const;

    // Any value; nothing when it is missing or unreadable.
    std::optional<DeviceRegistryValue> Query(const std::string& name) const;
    // Replaces the value; false when the name or value cannot be stored
    // (an empty name, a string holding a NUL, an empty multi-string item) or
    // the file cannot be written (the old values stay as they were).
    bool Set(const std::string& name, const DeviceRegistryValue& value);

    // False when the value is missing or not a number.
    bool QueryDword(const std::string& name, uint32_t* value) const;
    bool SetDword(const std::string& name, uint32_t value);
    // False when the value is missing, of another type, or needs more than
    // max_bytes.
    bool QueryString(const std::string& name, std::string* value,
                     uint32_t max_bytes = kDeviceRegistryNoLimit) const;
    bool SetString(const std::string& name, const std::string& value);
    bool QueryMultiString(const std::string& name, std::vector<std::string>* items,
                          uint32_t max_bytes = kDeviceRegistryNoLimit) const;
    bool SetMultiString(const std::string& name, const std::vector<std::string>& items);

    bool DeleteValue(const std::string& name);
    void Close() { folder_.clear(); }
    // The key's path below its root ("Drivers\Active\01").
    const std::string& path() const { return subkey_; }

private:
    DeviceRegistryKey(DeviceRegistryRoot root, std::string subkey, std::string folder)
        : root_(root), subkey_(std::move(subkey)), folder_(std::move(folder)) {}
    DeviceRegistryRoot root_;
    std::string subkey_;  // device path below the root
    std::string folder_;  // Linux folder of the key; empty once closed
};
