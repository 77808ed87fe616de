/*
 * Turns a driver's registry key into a running stream driver and undoes it again. DeviceActivate
 * checks the key, then loops: it reserves a number and a name, writes the active key, and asks the
 * OS layer to start the driver with that key's path. The reservations and the handle table share
 * one mutex, which is released while the driver itself is started or stopped. A number stays
 * reserved until DeviceDeactivate has deleted its active key, whereas a name is reserved just
 * until the driver table holds it.
 */
#include "DeviceManager.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "DeviceRegistry.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kMaxActiveNumber = 999;

struct Manager {
    std::mutex mutex;
    std::set<uint32_t> numbers;                  // active key numbers in use or being set up
    std::set<std::string> names;                 // device names being activated
    std::map<NvOsHandle, uint32_t> activations;  // activation -> active key number
};

// Created on first use and never deleted, so it also outlives callers that run during static
// destruction.
Manager& Shared() {
    static Manager* manager = new Manager;
    return *manager;
}

std::string ActiveKeyPath(uint32_t number) {
    // The fixed part takes 15 characters and a uint32_t at most 10 digits, so 32 bytes hold the
    // path. Two digits are a minimum: 1 gives "01", 100 gives "100".
    char path[32];
    std::snprintf(path, sizeof path, "Drivers\\Active\\%02u", number);
    return path;
}

bool ValidPrefix(const std::string& prefix) {
    if (prefix.size() != 3) return false;
    for (char c : prefix) {
        if (!isalpha(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reserves an active key number and the first free device name of the
// prefix; false when all ten names are taken.
bool Reserve(const std::string& prefix, uint32_t* number, uint32_t* index, std::string* name) {
    Manager& m = Shared();
    // The lock covers both the search and the inserts, so two threads cannot pick the same name or
    // number.
    std::lock_guard<std::mutex> guard(m.mutex);
    for (uint32_t i : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u}) {
        const std::string candidate = Upper(prefix) + std::to_string(i) + ":";
        // A name is taken either by an activation still in progress (names) or by a driver already
        // active in the OS layer; both must be asked.
        if (m.names.count(candidate) || NvOsDriverFindActive(candidate.c_str()) != 0) continue;
        // The lowest unused number wins, so a freed one is reused first: with 1 and 3 in use, n
        // stops at 2.
        uint32_t n = 1;
        while (m.numbers.count(n) && n <= kMaxActiveNumber) ++n;
        if (n > kMaxActiveNumber) return false;
        m.numbers.insert(n);
        m.names.insert(candidate);
        *number = n;
        *index = i;
        *name = candidate;
        return true;
    }
    return false;
}

// Ends the name reservation. After a success keep_number is true, because the running device still
// owns its active key under that number.
void Unreserve(uint32_t number, const std::string& name, bool keep_number) {
    Manager& m = Shared();
    std::lock_guard<std::mutex> guard(m.mutex);
    m.names.erase(name);
    if (!keep_number) m.numbers.erase(number);
}

bool WriteActiveKey(const std::string& path, const std::string& name, const std::string& driver_key,
                    uint32_t client_info) {
    // Deletes the whole tree, since Create alone could leave old subkeys or values in place.
    DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, path);  // a stale one
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, path);
    return key && key->SetString("Name", name) && key->SetString("Key", driver_key) &&
           key->SetDword("ClientInfo", client_info);
}

}  // namespace

NvOsHandle DeviceActivate(const std::string& driver_key, uint32_t client_info) {
    auto key = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, driver_key);
    std::string prefix, dll;
    if (!key || !key->QueryString("Prefix", &prefix) || !ValidPrefix(prefix) ||
        !key->QueryString("Dll", &dll) || dll.empty()) {
        NvOsSetLastError(ENvOsErrorFileNotFound);
        return 0;
    }
    key->Close();
    // Another activation in this process may take a name between the
    // reservation and the driver table: then the next name is tried.
    for (;;) {
        uint32_t number = 0, index = 0;
        std::string name;
        if (!Reserve(prefix, &number, &index, &name)) {
            NvOsSetLastError(ENvOsErrorAlreadyExists);
            return 0;
        }
        const std::string path = ActiveKeyPath(number);
        if (!WriteActiveKey(path, name, driver_key, client_info)) {
            DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, path);
            Unreserve(number, name, false);
            NvOsSetLastError(ENvOsErrorAccessDenied);
            return 0;
        }
        const NvOsHandle activation =
            NvOsDriverActivate(dll.c_str(), prefix.c_str(), index, path.c_str());
        // Read the error straight after the activation: the registry clean-up below could change
        // it, so it is saved here and set again afterwards.
        uint32_t error = 0;
        NvOsLastError(&error);
        if (activation == 0) {
            DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, path);
            Unreserve(number, name, false);
            NvOsSetLastError(error);
            // The name was lost to someone else; the next Reserve finds it in the driver table and
            // moves on to a later index.
            if (error == ENvOsErrorAlreadyExists) continue;
            return 0;
        }
        {
            Manager& m = Shared();
            std::lock_guard<std::mutex> guard(m.mutex);
            m.activations[activation] = number;
        }
        Unreserve(number, name, true);
        return activation;
    }
}

bool DeviceDeactivate(NvOsHandle device) {
    Manager& m = Shared();
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> guard(m.mutex);
        auto it = m.activations.find(device);
        if (it == m.activations.end()) {
            NvOsSetLastError(ENvOsErrorInvalidHandle);
            return false;
        }
        number = it->second;
        // Removing the entry before stopping the driver lets just one of two concurrent calls go
        // on; the other gets the invalid handle error.
        m.activations.erase(it);
    }
    // Runs without the mutex, which is not recursive, so a driver callback may call back into this
    // module.
    const bool ok = NvOsDriverDeactivate(device) == ENvOk;
    DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, ActiveKeyPath(number));
    std::lock_guard<std::mutex> guard(m.mutex);
    // Freed last: if the number were released before the tree is deleted, a new activation could
    // write its key there and lose it.
    m.numbers.erase(number);
    return ok;
}

std::string DeviceActiveKey(NvOsHandle device) {
    Manager& m = Shared();
    std::lock_guard<std::mutex> guard(m.mutex);
    auto it = m.activations.find(device);
    return it == m.activations.end() ? std::string() : ActiveKeyPath(it->second);
}
