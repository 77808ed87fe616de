// In-process stream drivers: the driver table, activation by device name,
// opens and I/O controls.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "NvBaseLog.h"
#include "NvOsHandles.h"
#include "NvOsSystemServices.h"

namespace {

// Runs stream drivers inside the process, from a table of drivers through active devices to open
// handles. A driver added to the table is activated under a name such as "COM1:", and opens look
// that name up to reach the device and get a driver context for reads, writes and I/O controls.
// The table mutex guards the two maps and is not held while a driver's functions run. Each
// device's own lock lets transfers run side by side but makes opening, closing and the final
// teardown wait for them. Failures also set the thread's last platform error in most paths.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The driver description is kept by pointer, so it must outlive both its table entry and the
// devices activated from it.
struct DriverEntry {
    const SNvOsStreamDriver* driver;
    void* user;
};

struct OpenObject;

// One activated device. Its handle and its opens share ownership, so the object, with its lock,
// outlives deactivation for as long as an open or a running call still refers to it.
struct ActiveDevice : NvOsObject {
    const SNvOsStreamDriver* driver = nullptr;
    void* context = nullptr;
    std::string name;  // "<PREFIX><index>:"
    // Held shared by every I/O control and exclusively by deactivation, so
    // that a device is not torn down under a running call.
    std::shared_mutex busy;
    bool active = true;  // guarded by busy
    std::atomic<bool> pre_deinit_called{false};
    // Weak, because each open already owns its device; strong references both ways would keep both
    // alive for good.
    std::vector<std::weak_ptr<OpenObject>> opens;  // guarded by busy (exclusive)
};

// One open of a device. The driver's close runs from the destructor, so closing the handle during
// a transfer takes effect when that call drops its own reference.
struct OpenObject : NvOsObject {
    std::shared_ptr<ActiveDevice> device;
    void* context = nullptr;
    bool closed = false;  // guarded by device->busy (exclusive)
    ~OpenObject() override {
        // The device is set only once the driver's open has succeeded, so a failed attempt has
        // nothing to close.
        if (!device) return;
        std::unique_lock<std::shared_mutex> lock(device->busy);
        // Deactivation may have closed this context already, and after it the driver's device
        // context is gone, so both flags are checked under the lock.
        if (!closed && device->active && device->driver->close) device->driver->close(context);
    }
};

struct Tables {
    std::mutex mutex;
    std::map<std::string, DriverEntry> drivers;  // by upper-case name
    std::map<std::string, NvOsHandle> active;    // by upper-case device name
};

Tables& Shared() {
    // Allocated once and not destroyed, so the tables remain usable by code that runs during
    // process exit.
    static Tables* tables = new Tables;
    return *tables;
}

std::string DeviceName(const char* prefix, uint32_t index) {
    return Upper(std::string(prefix) + std::to_string(index) + ":");
}

// "<folder><name>.dll" -> "NAME": the driver's file name without folder and extension.
std::string DriverKey(const std::string& file) {
    // Both kinds of slash end the folder part: "\Windows\nvx.DLL" gives "NVX". A bare ".dll" is
    // kept whole, since removing the extension would leave an empty key.
    const size_t slash = file.find_last_of("\\/");
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) {
        base.resize(base.size() - 4);
    }
    return Upper(base);
}

// Takes the device out of reach before tearing it down: first the name, then the handle, then
// pre_deinit without the lock, and last the exclusive lock, which waits for running calls. Taking
// that lock before pre_deinit could wait forever on a call that only pre_deinit can release.
NvStatus Deactivate(NvOsHandle activation) {
    std::shared_ptr<ActiveDevice> device = NvOsHandleGet<ActiveDevice>(activation);
    if (!device) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return ENvGeneralFailure;
    }
    {
        Tables& t = Shared();
        std::lock_guard<std::mutex> guard(t.mutex);
        t.active.erase(device->name);
    }
    NvOsHandleRemove(activation);
    // Unlocked: it is there to make calls blocked inside the driver return.
    if (device->driver->pre_deinit && !device->pre_deinit_called.exchange(true)) {
        device->driver->pre_deinit(device->context);
    }
    // Declared before the lock: an open whose last reference is here closes
    // (and takes the lock) only after the lock is released.
    std::vector<std::shared_ptr<OpenObject>> keep;
    std::unique_lock<std::shared_mutex> lock(device->busy);
    // Two threads can both fetch the device before its handle is removed. The exchange above lets
    // one of them call pre_deinit, and this test stops the second from calling deinit again.
    if (!device->active) return ENvGeneralFailure;
    // Opens still outstanding are closed before the driver lets the device go.
    for (auto& weak : device->opens) {
        std::shared_ptr<OpenObject> open = weak.lock();
        keep.push_back(open);
        if (open && !open->closed) {
            if (device->driver->close) device->driver->close(open->context);
            // Tells the open's destructor, which may run much later, that the driver has already
            // closed this context.
            open->closed = true;
        }
    }
    device->opens.clear();
    device->active = false;
    if (device->driver->deinit) device->driver->deinit(device->context);
    return ENvOk;
}

// Activates the driver of `file` as "<prefix><index>:".
NvOsHandle Activate(const std::string& file, const char* prefix, uint32_t index,
                    const char* active_key) {
    const std::string device_name = DeviceName(prefix, index);
    Tables& t = Shared();
    DriverEntry entry;
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.drivers.find(DriverKey(file));
        if (it == t.drivers.end()) {
            NvOsSetLastError(ENvOsErrorFileNotFound);
            return 0;
        }
        // An early test that spares the driver a pointless init. It is not final, because the
        // mutex is released while init runs; the emplace below decides.
        if (t.active.count(device_name)) {
            NvOsSetLastError(ENvOsErrorAlreadyExists);
            return 0;
        }
        entry = it->second;
    }
    void* context;
    // The key reaches the driver only if it has init_active; otherwise a given key is ignored and
    // init gets the device name and index. With neither function used, the user pointer serves as
    // the context, so it must not be null.
    if (entry.driver->init_active && active_key) {
        context = entry.driver->init_active(entry.user, active_key);
    } else {
        context = entry.driver->init ? entry.driver->init(entry.user, device_name.c_str(), index)
                                     : entry.user;
    }
    if (!context) {
        NvOsSetLastError(ENvOsErrorGeneral);
        return 0;
    }
    auto device = std::make_shared<ActiveDevice>();
    device->driver = entry.driver;
    device->context = context;
    device->name = device_name;
    const NvOsHandle handle = NvOsHandleAdd(device);
    std::lock_guard<std::mutex> guard(t.mutex);
    // emplace does not replace an existing entry, so the activation that registered the name first
    // stays and this one is undone.
    if (handle == 0 || !t.active.emplace(device_name, handle).second) {
        // Lost a race with another activation of the same name.
        NvOsHandleRemove(handle);
        if (entry.driver->pre_deinit) entry.driver->pre_deinit(context);
        if (entry.driver->deinit) entry.driver->deinit(context);
        NvOsSetLastError(ENvOsErrorAlreadyExists);
        return 0;
    }
    return handle;
}

}  // namespace

NvStatus NvOsDriverTableAdd(const SNvOsStreamDriver* driver, void* user) {
    if (!driver || !driver->name) return ENvInvalidArgument;
    Tables& t = Shared();
    std::lock_guard<std::mutex> guard(t.mutex);
    // A second driver with the same name, ignoring case, is refused and the first stays. The code
    // -36 is also what NvOsMapPlatformError gives for platform error 183.
    if (!t.drivers.emplace(Upper(driver->name), DriverEntry{driver, user}).second) return -36;
    return ENvOk;
}

NvStatus NvOsDriverTableRemove(const char* name) {
    if (!name) return ENvInvalidArgument;
    Tables& t = Shared();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Devices already active hold their own driver pointer and keep running; only new activations
    // by this name fail.
    return t.drivers.erase(Upper(name)) ? ENvOk : ENvDataNotFound;
}

NvOsHandle NvOsDriverFindActive(const char* device_name) {
    if (!device_name) return 0;
    Tables& t = Shared();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.active.find(Upper(device_name));
    return it == t.active.end() ? 0 : it->second;
}

NvOsHandle NvOsDriverRegister(const char* name, const char* prefix, uint32_t index,
                              const char* folder) {
    if (!name || !prefix) {
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return 0;
    }
    // The folder must end in a separator. "\Windows\" with "nvx" gives the key "NVX", but
    // "\Windows" with "nvx" would give "WINDOWSNVX" and find no driver.
    const std::string file = std::string(folder ? folder : "") + name + ".dll";
    NvBaseLogPrint(NVBASE_LEVEL_INFO, 3, "NvOsDriverRegister",
                   "Drivers\\Builtin\\%s: dll=%s prefix=%s index=%u", name, file.c_str(), prefix,
                   index);
    return Activate(file, prefix, index, nullptr);
}

NvOsHandle NvOsDriverActivate(const char* dll, const char* prefix, uint32_t index,
                              const char* active_key) {
    if (!dll || !prefix) {
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return 0;
    }
    return Activate(dll, prefix, index, active_key);
}

NvStatus NvOsDriverDeactivate(NvOsHandle activation) {
    return Deactivate(activation);
}

NvStatus NvOsDeviceOpen(const char* device_name, NvOsHandle* device) {
    if (!device_name || !device) return ENvInvalidArgument;
    *device = 0;
    std::shared_ptr<ActiveDevice> active =
        NvOsHandleGet<ActiveDevice>(NvOsDriverFindActive(device_name));
    if (!active) {
        NvOsSetLastError(ENvOsErrorFileNotFound);
        return NvOsLastError(nullptr);
    }
    // Declared outside the locked block because its destructor takes the same lock. If no handle
    // can be had below, dropping this object closes the driver's context again.
    auto open = std::make_shared<OpenObject>();
    {
        std::unique_lock<std::shared_mutex> lock(active->busy);
        // The device may have been deactivated between the lookup by name and the lock.
        if (!active->active) {
            NvOsSetLastError(ENvOsErrorDeviceNotAvailable);
            return NvOsLastError(nullptr);
        }
        // A driver without an open function shares the device's own context among its opens.
        void* context =
            active->driver->open ? active->driver->open(active->context, 3) : active->context;
        if (!context) {
            NvOsSetLastError(ENvOsErrorAccessDenied);
            return NvOsLastError(nullptr);
        }
        open->context = context;
        open->device = active;
        active->opens.push_back(open);
    }
    *device = NvOsHandleAdd(open);
    return *device ? ENvOk : ENvNoMemory;
}

NvStatus NvOsDeviceClose(NvOsHandle* device) {
    if (!device) return ENvInvalidArgument;
    if (*device == 0) return ENvNullPointer;
    // A transfer still running holds its own reference, so the driver's close can come after this
    // function returns.
    const bool known = NvOsHandleRemove(*device) != nullptr;  // the last owner closes it
    *device = 0;
    if (!known) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    return ENvOk;
}

NvStatus NvOsIoControl(NvOsHandle device, uint32_t code, const void* in, uint32_t in_size,
                       void* out, uint32_t out_size, uint32_t* returned) {
    // Must be declared before the lock: if the handle is closed during the call, this is the last
    // reference, and its destructor needs the lock exclusively after the shared one is released.
    std::shared_ptr<OpenObject> open = NvOsHandleGet<OpenObject>(device);
    if (!open) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    // The driver gets a valid pointer for the count even when the caller passes none.
    uint32_t ignored = 0;
    if (!returned) returned = &ignored;
    *returned = 0;
    // Shared, so several calls can be inside the driver at once and it must guard its own state. A
    // driver function must not open, close or deactivate the same device from here, as that needs
    // the lock exclusively.
    std::shared_lock<std::shared_mutex> lock(open->device->busy);
    if (!open->device->active || open->closed) {
        NvOsSetLastError(ENvOsErrorDeviceNotAvailable);
        return NvOsLastError(nullptr);
    }
    if (!open->device->driver->io_control) {
        NvOsSetLastError(ENvOsErrorInvalidFunction);
        return NvOsLastError(nullptr);
    }
    const uint32_t error =
        open->device->driver->io_control(open->context, code, in, in_size, out, out_size, returned);
    // Set on success too, so an older error does not linger after a control that worked.
    NvOsSetLastError(error);
    return NvOsMapPlatformError(error);
}

namespace {

// A read or write on an open device: the driver's entry under the device's
// shared lock, so that a deactivation waits for it.
template <class Call>
NvStatus StreamCall(NvOsHandle device, uint32_t* done, Call call) {
    uint32_t ignored = 0;
    if (!done) done = &ignored;
    *done = 0;
    std::shared_ptr<OpenObject> open = NvOsHandleGet<OpenObject>(device);
    if (!open) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    std::shared_lock<std::shared_mutex> lock(open->device->busy);
    if (!open->device->active || open->closed) {
        NvOsSetLastError(ENvOsErrorDeviceNotAvailable);
        return NvOsLastError(nullptr);
    }
    // Cleared first, so that after a failure any error found was set during this call and is not
    // left over from an earlier one.
    NvOsSetLastError(ENvOsErrorSuccess);
    const uint32_t n = call(*open->device->driver, open->context);
    if (n == kNvOsDeviceIoFailed) {
        uint32_t error = 0;
        NvOsLastError(&error);
        // A driver that reports failure without setting an error would otherwise have its failure
        // returned as ENvOk.
        if (error == ENvOsErrorSuccess) NvOsSetLastError(ENvOsErrorGeneral);
        return NvOsLastError(nullptr);
    }
    *done = n;
    return ENvOk;
}

}  // namespace

NvStatus NvOsDeviceRead(NvOsHandle device, void* buffer, uint32_t size, uint32_t* done) {
    return StreamCall(device, done, [&](const SNvOsStreamDriver& driver, void* context) {
        // The missing function is reported from inside the call, after the last error was cleared,
        // so this specific error survives to the caller.
        if (!driver.read) {
            NvOsSetLastError(ENvOsErrorInvalidFunction);
            return kNvOsDeviceIoFailed;
        }
        return driver.read(context, buffer, size);
    });
}

NvStatus NvOsDeviceWrite(NvOsHandle device, const void* data, uint32_t size, uint32_t* done) {
    return StreamCall(device, done, [&](const SNvOsStreamDriver& driver, void* context) {
        if (!driver.write) {
            NvOsSetLastError(ENvOsErrorInvalidFunction);
            return kNvOsDeviceIoFailed;
        }
        return driver.write(context, data, size);
    });
}

NvStatus NvOsDeviceIoControl(NvOsHandle device, uint32_t code, const void* in, uint32_t in_size,
                             void* out, uint32_t out_size, uint32_t* returned) {
    // A zero handle is turned away here and leaves the last error untouched, unlike other unknown
    // handles, which NvOsIoControl reports through it.
    if (device == 0) return ENvInvalidArgument;
    return NvOsIoControl(device, code, in, in_size, out, out_size, returned);
}

NvStatus NvOsDriverOpen(const char* name, const char* prefix, uint32_t index, const char* folder,
                        NvOsHandle* driver, NvOsHandle* device) {
    if (!name || !prefix || !device) return ENvInvalidArgument;
    const std::string device_name = DeviceName(prefix, index);
    // An active device is reused, so opening twice gives two opens on one activation.
    NvOsHandle activation = NvOsDriverFindActive(device_name.c_str());
    if (activation == 0) activation = NvOsDriverRegister(name, prefix, index, folder);
    if (activation == 0) return ENvGeneralFailure;
    // Filled in before the open, so the caller has the activation to close even when the open
    // fails.
    if (driver) *driver = activation;
    NvOsHandle opened = 0;
    if (NvOsDeviceOpen(device_name.c_str(), &opened) != ENvOk) return ENvDeviceOpen;
    *device = opened;
    return ENvOk;
}

NvStatus NvOsDriverClose(const char* name, const char* prefix, uint32_t index, NvOsHandle driver,
                         NvOsHandle* device) {
    (void)name;
    if (!prefix) return ENvInvalidArgument;
    if (driver == 0) driver = NvOsDriverFindActive(DeviceName(prefix, index).c_str());
    // Deactivation comes first and marks the open as closed; dropping the device handle afterwards
    // then does not call the driver's close a second time. The handle is dropped even if
    // deactivation fails, and the status returned is that of the deactivation.
    const NvStatus status = Deactivate(driver);
    if (device && *device) NvOsDeviceClose(device);
    return status;
}

NvStatus NvOsDriverLoad(const char* name, const char* prefix, uint32_t index, const char* folder,
                        NvOsHandle* driver, NvOsHandle* device) {
    return NvOsDriverOpen(name, prefix, index, folder, driver, device);
}

NvStatus NvOsDriverUnload(const char* name, const char* prefix, uint32_t index, NvOsHandle driver,
                          NvOsHandle* device) {
    return NvOsDriverClose(name, prefix, index, driver, device);
}
