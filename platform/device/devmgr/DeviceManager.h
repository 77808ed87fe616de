// The device manager's activation of stream drivers from their registry
// keys. A driver key (HKEY_LOCAL_MACHINE) names the driver with "Prefix"
// (three letters, "KVH") and "Dll" (its library, found in the OS layer's
// driver table). Each activation takes the first free device index (1 to 9,
// then 0) and gets an active key "Drivers\Active\NN" holding "Name" (the
// device name, "KVH1:"), "Key" (the driver key) and "ClientInfo" before the
// driver's init sees it.
//
// Active keys belong to this process's devices: a stale key left under the
// same number by an earlier process is replaced.
#pragma once

#include <cstdint>
#include <string>

#include "NvOsTypes.h"

// The activation handle, or 0 with the OS layer's last error set: 2 when the
// driver key, its "Prefix" or "Dll" is missing or unusable, 183 when every
// index is taken, else the driver table's error.
NvOsHandle DeviceActivate(const std::string& driver_key, uint32_t client_info);
// Pre-deinit, then deinit, then the active key is deleted; false for a
// handle that DeviceActivate did not return (or already deactivated).
bool DeviceDeactivate(NvOsHandle device);
// The active key of an activation ("Drivers\Active\01"); empty when unknown.
std::string DeviceActiveKey(NvOsHandle device);
