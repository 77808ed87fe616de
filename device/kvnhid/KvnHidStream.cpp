// The stream driver "KVH": the instance and its one open, reads from the
// ring, writes as feature reports, the identification text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceDebug.h"
#include "DeviceRegistry.h"
#include "DeviceWindowMessages.h"
#include "HidClientContext.h"
#include "KvnHid.h"
#include "NamedSync.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

// Signature word, chip family, driver, version and build date: 48 characters.
constexpr char kIdentification[] = "KVNH_NVX7100_KVNHID_DRIVER_V01_00-BUILD_20240601";
// KVH_IOControl copies up to kKvnHidIdLength bytes from this text, so a text of another length
// must not build.
static_assert(sizeof kIdentification - 1 == kKvnHidIdLength);

constexpr uint32_t kErrorNotEnoughMemory = 12;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kGweReadyWaitMs = 30000;
// The longest report, in bytes with its two leading ones, that WriteReports takes as its default.
constexpr uint32_t kDefaultReportLimit = 64;

// Vendor id 0x12AB and device id 0x00340001 give
// Drivers\USB\KestrolinDrivers\12AB\00340001\KVNHIDClient. The longest result is 55 characters,
// well inside the buffer.
std::string PublishedKey(const HidClientContext* c) {
    char key[160];
    std::snprintf(key, sizeof key, kKvnHidPublishedFormat, "Drivers\\USB", "KestrolinDrivers",
                  c->device_id16, c->device_id32, "KVNHIDClient");
    return key;
}

// "OpenCount" of a device that is published; never makes the key again.
void WriteOpenCount(const HidClientContext* c, uint32_t count) {
    RegistryValueEntry table[] = {{"OpenCount", 4, 4, &count}, {nullptr, 0, 0, nullptr}};
    // The last argument keeps the key from being created. The write fails without effect for
    // "KVH0:", which has no key, and for a close that comes after KVH_PreDeinit deleted it; the
    // result is ignored for that reason.
    RegistryValueTable(PublishedKey(c).c_str(), table, true, false);
}

HidClientContext* Valid(void* handle) {
    return HidClientValid(handle) ? static_cast<HidClientContext*>(handle) : nullptr;
}

// Waits for the window system when it says it is coming up.
void WaitForWindowSystem() {
    // When the event doesn't exist there is nothing to wait for and the announcement goes out at
    // once.
    auto ready = NamedEvent::OpenExisting("SYSTEM/GweApiSetReady");
    if (ready && ready->Wait(kGweReadyWaitMs) != NamedWait::Signaled) {
        DeviceDebugPrintf(
            "[KVNHID] SYSTEM/GweApiSetReady not set within 30 s: announcing the device anyway\r\n");
    }
}

}  // namespace

// Null is returned up to the point where the ring exists. From there on the instance works, so a
// missing name or a failed publication still returns the context.
void* KVH_Init(const char* active_key) {
    if (!active_key) return nullptr;
    uint32_t handle = 0;
    RegistryValueEntry info[] = {{"ClientInfo", 4, 4, &handle}, {nullptr, 0, 0, nullptr}};
    // The read stores the type it found in the table, so a "ClientInfo" that is not a DWORD is
    // refused here before the number is used.
    if (!RegistryValueTable(active_key, info, false, false) || info[0].type != 4) return nullptr;
    HidClientContext* c = HidClientResolve(handle);
    if (!c) return nullptr;

    void* ring = nullptr;
    if (NvOsMemAlloc(&ring, kKvnHidRingSize) != ENvOk) {
        // Without a ring nobody could use the device: neither publish nor announce it.
        DeviceDebugPrintf("[KVNHID] no memory for the input ring\r\n");
        return nullptr;
    }
    std::memset(ring, 0, kKvnHidRingSize);
    c->ring = static_cast<uint8_t*>(ring);
    c->read_index = 0;
    c->write_index = 0;
    // Stored last, with release: the reader takes a size other than 0 as leave to use the ring, so
    // the pointer and both indices must be in place before it.
    c->ring_size.store(kKvnHidRingSize, std::memory_order_release);
    c->open_count = 0;
    // Tells HIDDeviceNotifications that a KVH_Deinit will follow and is worth waiting for.
    c->initialised = true;

    char name[20] = {};
    RegistryValueEntry names[] = {{"Name", 1, sizeof name, name}, {nullptr, 0, 0, nullptr}};
    // The name needs four characters, as the digit at index 3 is looked at next: in "KVH1:" that
    // is the 1.
    if (!RegistryValueTable(active_key, names, false, false) || names[0].type != 1 ||
        std::strlen(name) < 4)
        return c;
    if (name[3] - '0' == 0) return c;  // "KVH0:" is neither published nor announced

    uint32_t zero = 0;
    // The name just read is written back as "DriverString", and the open count starts at 0;
    // KVH_Open and KVH_Close update it later.
    RegistryValueEntry published[] = {{"DriverString", 1, sizeof name, name},
                                      {"OpenCount", 4, 4, &zero},
                                      {nullptr, 0, 0, nullptr}};
    if (!RegistryValueTable(PublishedKey(c).c_str(), published, true, true)) {
        DeviceDebugPrintf("[KVNHID] publishing %s failed\r\n", PublishedKey(c).c_str());
    }
    uint32_t message = 0;
    RegistryValueEntry settings[] = {{"ConnectionEventMsgID", 4, 4, &message},
                                     {nullptr, 0, 0, nullptr}};
    if (RegistryValueTable(kKvnHidDriverKey, settings, false, false) && settings[0].type == 4) {
        // Kept for HIDDeviceNotifications, which sends the same message when the device goes. With
        // no message configured there is neither a wait nor a broadcast.
        c->message_id = message;
        WaitForWindowSystem();
        DeviceBroadcast(message, 0, c->device_id32);
    }
    return c;
}

// Withdraws what KVH_Init published. Just the subkey of this device id goes, with all below it;
// the vendor's key stays, as other devices may be published under it. An unknown instance counts
// as done.
bool KVH_PreDeinit(void* instance) {
    HidClientContext* c = Valid(instance);
    if (!c) return true;
    char parent[96];
    std::snprintf(parent, sizeof parent, "%s\\%s\\%04X", "Drivers\\USB", "KestrolinDrivers",
                  c->device_id16);
    char device[16];
    std::snprintf(device, sizeof device, "%08X", c->device_id32);
    if (auto key = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, parent))
        key->DeleteSubkeyTree(device);
    return true;
}

bool KVH_Deinit(void* instance) {
    HidClientContext* c = Valid(instance);
    if (!c) return false;
    // Wakes the wait in HIDDeviceNotifications. The signal is kept until a waiter takes it, so it
    // doesn't matter whether that wait has begun.
    NvOsEventSet(c->event);
    // The reader may still be storing: the ring goes with the context.
    c->ring_size.store(0, std::memory_order_release);
    c->read_index = 0;
    c->write_index = 0;
    return true;
}

void* KVH_Open(void* instance, uint32_t, uint32_t) {
    HidClientContext* c = Valid(instance);
    if (!c) {
        NvOsSetLastError(ENvOsErrorFileNotFound);
        return nullptr;
    }
    uint16_t closed = 0;
    // Test and set are one atomic step: of two opens at the same moment, one changes 0 to 1 and
    // the other finds 1 and gets null.
    if (!c->open_count.compare_exchange_strong(closed, 1)) return nullptr;  // one opener at a time
    WriteOpenCount(c, 1);
    return c;
}

bool KVH_Close(void* handle) {
    HidClientContext* c = Valid(handle);
    if (!c) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return false;
    }
    uint16_t count = c->open_count.load();
    // A failed exchange loads the current value into count and the loop tries again. It stops at
    // 0, so a surplus close doesn't wrap the count to 65535.
    while (count != 0 &&
           !c->open_count.compare_exchange_weak(count, static_cast<uint16_t>(count - 1))) {
    }
    // count still holds the value before the decrement, so closing the one open handle writes 1 -
    // 1 = 0.
    if (count != 0) WriteOpenCount(c, count - 1u);
    return true;
}

// Doesn't wait for data: it copies what the ring holds, up to length, and returns 0 when the ring
// is empty or gone.
uint32_t KVH_Read(void* handle, void* buffer, uint32_t length) {
    HidClientContext* c = Valid(handle);
    if (!c || !buffer) return 0;
    const uint32_t size = c->ring_size.load(std::memory_order_acquire);
    if (size == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t r = c->read_index.load(std::memory_order_relaxed);
    uint32_t copied = 0;
    while (copied < length && r != c->write_index.load(std::memory_order_acquire)) {
        out[copied++] = c->ring[r];
        // The index wraps by comparison: with size 1048576, 1048575 is followed by 0.
        r = r + 1 == size ? 0 : r + 1;
    }
    // Stored once, after the copy, with release: until then the reader thread counts these slots
    // as taken and doesn't overwrite them.
    c->read_index.store(r, std::memory_order_release);
    if (copied == 0 && length > 0) {
        // What was kept is read first; then why nothing more comes.
        const uint32_t error = c->reader_error.load();
        if (error != 0) NvOsSetLastError(error);
    }
    return copied;
}

uint32_t KVH_Write(void* handle, const void* data, uint32_t length) {
    HidClientContext* c = Valid(handle);
    if (!c || !data || length == 0) return 0;
    // The result is all or nothing: a failure gives 0 even when some reports of the chain had
    // already gone out.
    return WriteReports(c, static_cast<const uint8_t*>(data), length) ? length : 0;
}

bool KVH_IOControl(void* handle, uint32_t code, const void*, uint32_t, void* out,
                   uint32_t out_length, uint32_t* out_actual) {
    if (!Valid(handle)) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return false;
    }
    if (code != IOCTL_KVH_GET_ID) {
        NvOsSetLastError(kErrorNotSupported);
        return false;
    }
    // The call succeeds without copying when a buffer, its length or the count pointer is missing.
    // A shorter buffer gets the start of the text, 16 bytes giving "KVNH_NVX7100_KVN", and no NUL
    // is added.
    if (out && out_length && out_actual) {
        const uint32_t n = out_length < kKvnHidIdLength ? out_length : kKvnHidIdLength;
        std::memcpy(out, kIdentification, n);
        *out_actual = n;
    }
    return true;
}

// Cuts data into reports, each with its id, a control byte and payload, and pads the last with
// zeros. KVH_Write has turned away empty data before this.
bool WriteReports(HidClientContext* c, const uint8_t* data, uint32_t length) {
    uint32_t count = 0;
    std::vector<HidReportEntry> list;
    // The first call has no buffer and asks for the number of entries; the second fills the list.
    // Any failure leaves the list empty, which ends in the error below.
    if (c->functions->get_report_list(c->device, nullptr, &count) == kHidErrorInsufficientBuffer) {
        list.resize(count);
        if (c->functions->get_report_list(c->device, list.data(), &count) != kHidOk) list.clear();
        // The second call may give fewer entries than the first announced; the minimum cuts off
        // the unfilled ones and can't grow the list.
        list.resize(std::min<size_t>(count, list.size()));
    }
    // The length of a report is that of its id's last entry. Reports that
    // would overrun the output buffer or carry no payload are never chosen.
    auto report_length = [&](uint8_t id) {
        uint16_t n = 0;
        for (const HidReportEntry& e : list) {
            if (e.id == id) n = e.length;
        }
        return n;
    };
    std::vector<HidReportEntry> usable;
    for (const HidReportEntry& e : list) {
        const uint16_t n = report_length(e.id);
        if (n > 2 && n <= c->caps.output_report_length) usable.push_back({e.id, e.length});
    }
    const HidReportEntry* fallback = nullptr;  // the default report
    // Searched from the end, so the last usable entry of at most 64 bytes becomes the default. It
    // may stay null.
    for (auto it = usable.rbegin(); it != usable.rend() && !fallback; ++it) {
        if (it->length <= kDefaultReportLimit) fallback = &*it;
    }
    uint32_t sent = 0;
    bool first = true;
    while (sent < length) {
        if (usable.empty()) {
            NvOsSetLastError(kErrorNotEnoughMemory);
            return false;
        }
        const uint32_t remaining = length - sent;
        // In 64 bits, because a remainder close to 2^32 plus the two leading bytes would wrap to a
        // small number and seem to fit.
        const uint64_t needed = uint64_t(remaining) + 2;
        const HidReportEntry* report = nullptr;
        // The default goes first if it holds all that is left, then the first usable report that
        // does. If none does, the longest one is filled and the loop goes round again; of equal
        // lengths the earlier stays.
        if (fallback && report_length(fallback->id) >= needed) report = fallback;
        for (size_t i = 0; !report && i < usable.size(); ++i) {
            if (report_length(usable[i].id) >= needed) report = &usable[i];
        }
        if (!report) {
            for (const HidReportEntry& e : usable) {
                if (!report || report_length(e.id) > report_length(report->id)) report = &e;
            }
        }
        const uint16_t size = report_length(report->id);
        // Usable reports are longer than 2 bytes, so the payload is at least 1 and each round
        // makes progress.
        const uint32_t payload = std::min<uint32_t>(size - 2u, remaining);
        // Cleared each time so that a short last payload is followed by zeros and not by bytes of
        // the report before.
        std::memset(c->output, 0, c->caps.output_report_length);
        c->output[0] = report->id;
        // Bit 0x02 says more follows, bit 0x01 that this continues an earlier report. With 64-byte
        // reports, 100 bytes go out as 62 with 0x02 and 38 with 0x01; data that fits one report
        // has 0x00, and a middle report 0x03.
        c->output[1] =
            static_cast<uint8_t>((remaining > payload ? 0x02 : 0x00) | (first ? 0x00 : 0x01));
        std::memcpy(c->output + 2, data + sent, payload);
        c->output_length = size;
        if (c->functions->set_report(c->device, kHidFeatureReport, c->output, size,
                                     kNvOsInfinite) != kHidOk) {
            NvOsSetLastError(kErrorNotEnoughMemory);
            return false;
        }
        sent += payload;
        first = false;
    }
    return true;
}

namespace {

// Adapts the KVH_ functions, which report failure through the last error, to the OS layer's table,
// which takes it from the return value.
const SNvOsStreamDriver kKvnHidDriver = [] {
    SNvOsStreamDriver d{
        "KVNHID",
        nullptr,
        [](void* device) { KVH_Deinit(device); },
        [](void* device, uint32_t access) { return KVH_Open(device, access, 0); },
        [](void* open) { KVH_Close(open); },
        [](void* open, uint32_t code, const void* in, uint32_t in_size, void* out,
           uint32_t out_size, uint32_t* returned) -> uint32_t {
            if (KVH_IOControl(open, code, in, in_size, out, out_size, returned)) return 0;
            uint32_t error = 0;
            NvOsLastError(&error);
            return error;
        },
    };
    d.read = [](void* open, void* buffer, uint32_t size) {
        // Cleared first, so that an error found after the read comes from this read. That
        // separates an empty ring, which returns 0, from a reader that has ended, which returns
        // kNvOsDeviceIoFailed.
        NvOsSetLastError(ENvOsErrorSuccess);
        const uint32_t n = KVH_Read(open, buffer, size);
        uint32_t error = 0;
        NvOsLastError(&error);
        return n == 0 && error != ENvOsErrorSuccess ? kNvOsDeviceIoFailed : n;
    };
    d.write = [](void* open, const void* data, uint32_t size) {
        const uint32_t n = KVH_Write(open, data, size);
        // Writing 0 bytes also returns 0 but is not a failure, hence the test of size.
        return n == 0 && size > 0 ? kNvOsDeviceIoFailed : n;
    };
    d.pre_deinit = [](void* device) { KVH_PreDeinit(device); };
    d.init_active = [](void*, const char* active_key) { return KVH_Init(active_key); };
    return d;
}();

}  // namespace

int32_t KvnHidRegister() {
    const NvStatus status = NvOsDriverTableAdd(&kKvnHidDriver, nullptr);
    // Each attach registers again, so the table's -36 for a driver it already has counts as
    // success; other errors are passed on.
    return status == -36 ? 0 : status;  // already there
}
