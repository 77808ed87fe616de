/*
 * Moves a list of named values between caller buffers and one LocalMachine registry key, in either
 * direction. The table is an array that ends at the entry with a null name. A write turns an
 * entry's buffer into a typed value through FromEntry and sets it; a read queries the value and
 * ToEntry copies it back with its type and size. The loop stops at the first failure and leaves
 * the reason as the last error, so entries before it stay written or filled.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DeviceRegistry.h"
#include "HidClientContext.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorInvalidData = 13;

bool Fail(uint32_t error) {
    NvOsSetLastError(error);
    return false;
}

// The value of an entry to be written; nothing when its buffer does not hold
// a well-formed value of its type within its size.
std::optional<DeviceRegistryValue> FromEntry(const RegistryValueEntry& e) {
    if (!e.data) return std::nullopt;
    const char* bytes = static_cast<const char*>(e.data);
    switch (e.type) {
        case static_cast<uint32_t>(DeviceRegistryType::Dword): {
            if (e.size < 4) return std::nullopt;
            uint32_t v;
            std::memcpy(&v, e.data, 4);
            return DeviceRegistryValue::Dword(v);
        }
        case static_cast<uint32_t>(DeviceRegistryType::String): {
            // The terminator must lie within the size; bytes after it are ignored.
            const void* end = std::memchr(bytes, 0, e.size);
            if (!end) return std::nullopt;
            return DeviceRegistryValue::String(std::string(bytes, static_cast<const char*>(end)));
        }
        case static_cast<uint32_t>(DeviceRegistryType::MultiString): {
            std::vector<std::string> items;
            size_t at = 0;
            for (;;) {
                // The bound check comes first so that a list without its closing empty string is
                // refused. "a\0b\0\0" with size 5 yields a and b, then a zero length at offset 4;
                // with size 4, offset 4 is past the end and nothing is returned.
                const void* end = at < e.size ? std::memchr(bytes + at, 0, e.size - at) : nullptr;
                if (!end) return std::nullopt;
                const size_t length =
                    static_cast<size_t>(static_cast<const char*>(end) - (bytes + at));
                if (length == 0) return DeviceRegistryValue::MultiString(std::move(items));
                items.emplace_back(bytes + at, length);
                at += length + 1;
            }
        }
        default:
            return std::nullopt;
    }
}

// Copies a value into an entry; false (ERROR_MORE_DATA) when it does not fit.
bool ToEntry(const DeviceRegistryValue& v, RegistryValueEntry* e) {
    std::string narrow;
    if (v.type == DeviceRegistryType::Dword) {
        narrow.assign(reinterpret_cast<const char*>(&v.dword), 4);
    } else {
        for (const std::string& s : v.strings) narrow += s + '\0';
        if (v.type == DeviceRegistryType::MultiString) narrow += '\0';
    }
    const uint32_t device_bytes = v.Bytes();
    // Both counts must fit: narrow is what gets copied, device_bytes is what the caller is told,
    // on success and on failure alike.
    if (device_bytes > e->size || narrow.size() > e->size) {
        e->size = device_bytes;
        return false;
    }
    std::memcpy(e->data, narrow.data(), narrow.size());
    e->type = static_cast<uint32_t>(v.type);
    e->size = device_bytes;
    return true;
}

}  // namespace

bool RegistryValueTable(const char* key_path, RegistryValueEntry* table, bool write, bool create) {
    if (!key_path || !table) return Fail(ENvOsErrorInvalidParameter);
    // The create flag matters for writes alone; a read of a missing key fails even when it is set.
    std::optional<DeviceRegistryKey> key =
        write && create ? DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, key_path)
                        : DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, key_path);
    if (!key) return Fail(ENvOsErrorFileNotFound);
    bool ok = true;
    for (RegistryValueEntry* e = table; ok && e->name; ++e) {
        if (write) {
            const auto value = FromEntry(*e);
            if (!value) {
                ok = Fail(kErrorInvalidData);
            } else if (!key->Set(e->name, *value)) {
                ok = Fail(ENvOsErrorAccessDenied);
            }
        } else {
            const auto value = key->Query(e->name);
            if (!value) {
                ok = Fail(ENvOsErrorFileNotFound);
            } else if (!e->data) {
                // A null buffer is no way to ask for the size; a non-null buffer with too small a
                // size is.
                ok = Fail(ENvOsErrorInvalidParameter);
            } else if (!ToEntry(*value, e)) {
                ok = Fail(kErrorMoreData);
            }
        }
    }
    key->Close();
    return ok;
}
