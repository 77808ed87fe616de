#include "UsbDrv.h"

#include "NvOsClock.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Entry {
    bool seen = false;
    bool open = false;
    uint8_t event = USBDRV_EVENT_NONE;
    std::shared_ptr<dlkusb::Pipe> read;
    std::shared_ptr<dlkusb::Pipe> write;
    uint32_t timeout = 0;
    std::string path;

    bool Free() const { return !open && path.empty(); }
    // Open on a device that is still the one opened: a device plugged again
    // under the same name has closed the old connection.
    bool Live() const { return open && !read->PeerGone() && !write->PeerGone(); }
};

struct Table {
    std::mutex lock;  // everything runs on one thread; the lock guards against misuse only
    bool initialized = false;
    std::vector<Entry> entries;
    std::unique_ptr<dlkusb::DeviceWatch> watch;
    dlkusb::DeviceNotifySink* window = nullptr;
};

Table& TheTable() {
    static Table table;
    return table;
}

Entry* EntryAt(Table& t, uint32_t index) {
    return index < t.entries.size() ? &t.entries[index] : nullptr;
}

void CloseEntry(Entry& e) {
    if (e.read) e.read->Shutdown();
    if (e.write) e.write->Shutdown();
    e.read.reset();
    e.write.reset();
    e.open = false;
    e.event = USBDRV_EVENT_REMOVAL;
    e.timeout = 0;
    e.path.clear();
}

uint32_t OpenEntry(Entry& e) {
    if (e.open) return USBDRV_ERR_ALREADY_OPEN;
    const std::string pipe = e.path + "/" + dlkusb::kReadPipeName;
    if (e.path.empty() || pipe.size() > USBDRV_PATH_SIZE - 1) return USBDRV_ERR_CREATE;
    int error = 0;
    auto read = dlkusb::Pipe::Open(e.path, dlkusb::kReadPipeName, &error);
    if (!read) return USBDRV_ERR_CREATE;
    auto write = dlkusb::Pipe::Open(e.path, dlkusb::kWritePipeName, &error);
    if (!write) {
        read->Shutdown();
        return USBDRV_ERR_CREATE;
    }
    e.read = std::move(read);
    e.write = std::move(write);
    e.open = true;
    e.event = USBDRV_EVENT_ARRIVAL;
    e.timeout = USBDRV_OPEN_TIMEOUT;
    return USBDRV_OK;
}

void Transfer(uint32_t index, bool toDevice, void* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    std::shared_ptr<dlkusb::Pipe> pipe;
    uint32_t timeout = 0;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.lock);
        Entry* e = EntryAt(t, index);
        if (!e || !e->open) return;
        pipe = toDevice ? e->write : e->read;
        timeout = e->timeout;
    }
    if (!pipe) return;
    size_t moved = 0;
    const dlkusb::WaitResult result = toDevice ? pipe->Write(buffer, length, timeout, &moved)
                                               : pipe->Read(buffer, length, timeout, &moved);
    if (result == dlkusb::WaitResult::Done) *count = uint32_t(moved);
}

}  // namespace

uint32_t UsbDrv_Init(dlkusb::DeviceNotifySink* window, uint32_t count) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.initialized) return USBDRV_ERR_ALREADY_INIT;
    if (count == 0 || count > 256) return USBDRV_ERR_NO_MEMORY;
    if (!window) return USBDRV_ERR_NO_WINDOW;
    std::string error;
    if (!t.watch) {
        t.watch = dlkusb::DeviceWatch::Start(dlkusb::RuntimeDir(), window, &error);
        if (!t.watch) {
            dlkusb::LogLine("device notification: " + error);
            return USBDRV_ERR_REGISTER;
        }
    }
    t.entries.assign(count, Entry{});
    t.window = window;
    t.initialized = true;
    return USBDRV_OK;
}

uint32_t UsbDrv_Deinit() {
    Table& t = TheTable();
    std::unique_ptr<dlkusb::DeviceWatch> watch;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        if (!t.initialized) return USBDRV_ERR_NOT_INIT;
        for (Entry& e : t.entries)
            if (e.open || !e.path.empty()) CloseEntry(e);
        t.entries.clear();
        t.window = nullptr;
        watch = std::move(t.watch);
        t.initialized = false;
    }
    // Stopping the watch joins its thread, which may be delivering a notice.
    watch.reset();
    return USBDRV_OK;
}

int UsbDrv_IsInitialized() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    return t.initialized ? 1 : 0;
}

uint32_t UsbDrv_GetCount() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    return uint32_t(t.entries.size());
}

int UsbDrv_Scan() {
    Table& t = TheTable();
    const std::vector<std::string> present = dlkusb::ListDevices(dlkusb::RuntimeDir());
    std::unique_lock<std::mutex> lock(t.lock);
    bool changed = false;
    for (Entry& e : t.entries) e.seen = false;
    for (const std::string& path : present)
        for (Entry& e : t.entries)
            if (e.path == path && e.Live()) e.seen = true;
    // A device that left and came back between two scans shows only as a
    // connection its side has closed. Its removal is reported by this scan,
    // its arrival by the next one, which a fresh notice asks for.
    std::vector<std::string> replaced;
    bool waited = false;
    for (size_t k = 0; k < t.entries.size(); ++k) {
        if (!t.entries[k].open || t.entries[k].seen) continue;
        if (!waited) {
            waited = true;
            lock.unlock();
            NvOsClock& clock = NvOsClockCurrent();
            clock.SleepUntil(clock.MonotonicNanos() + uint64_t(USBDRV_CLOSE_WAIT_MS) * 1000000u);
            lock.lock();
        }
        if (k < t.entries.size() && t.entries[k].open && !t.entries[k].seen) {
            if (std::find(present.begin(), present.end(), t.entries[k].path) != present.end())
                replaced.push_back(t.entries[k].path);
            CloseEntry(t.entries[k]);
            changed = true;
        }
    }
    for (const std::string& path : present) {
        if (path.size() > USBDRV_PATH_SIZE - 1) continue;  // cannot be held in an entry
        if (std::find(replaced.begin(), replaced.end(), path) != replaced.end()) continue;
        bool held = false;
        for (Entry& e : t.entries) {
            if (e.open && e.path == path) {
                e.seen = true;
                held = true;
                break;
            }
        }
        if (held) continue;
        for (Entry& e : t.entries) {
            if (e.Free()) {
                e.path = path;
                e.seen = true;
                break;
            }
        }
    }
    for (Entry& e : t.entries) {
        if (!e.seen || e.open) continue;
        changed = true;
        if (OpenEntry(e) != USBDRV_OK) {
            // A failed entry is freed so that the next scan tries it again.
            e.path.clear();
        }
    }
    dlkusb::DeviceNotifySink* window = t.window;
    lock.unlock();
    if (window)
        for (const std::string& path : replaced) window->OnDeviceArrival(path);
    return changed ? 1 : 0;
}

uint32_t UsbDrv_Open(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    Entry* e = EntryAt(t, index);
    if (!e) return USBDRV_ERR_BAD_INDEX;
    return OpenEntry(*e);
}

uint32_t UsbDrv_Close(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    Entry* e = EntryAt(t, index);
    if (!e) return USBDRV_ERR_BAD_INDEX;
    CloseEntry(*e);
    return USBDRV_OK;
}

uint8_t UsbDrv_GetEvents(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    const Entry* e = EntryAt(t, index);
    return e ? e->event : static_cast<uint8_t>(USBDRV_EVENT_NONE);
}

void UsbDrv_ClearEvents(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    if (Entry* e = EntryAt(t, index)) e->event = USBDRV_EVENT_NONE;
}

void UsbDrv_SetTimeout(uint32_t index, uint32_t ms) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    if (Entry* e = EntryAt(t, index)) e->timeout = ms == 0 ? dlkusb::kInfinite : ms;
}

uint32_t UsbDrv_GetTimeout(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    const Entry* e = EntryAt(t, index);
    return e ? e->timeout : 0;
}

int UsbDrv_IsOpen(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    const Entry* e = EntryAt(t, index);
    return e && e->open ? 1 : 0;
}

std::string UsbDrv_GetPath(uint32_t index) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    const Entry* e = EntryAt(t, index);
    return e ? e->path : std::string();
}

void UsbDrv_Write(uint32_t index, const void* buffer, uint32_t length, uint32_t* count) {
    Transfer(index, true, const_cast<void*>(buffer), length, count);
}

void UsbDrv_Read(uint32_t index, void* buffer, uint32_t length, uint32_t* count) {
    Transfer(index, false, buffer, length, count);
}
