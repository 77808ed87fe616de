// The HID class driver's side of the driver: attach and detach, the
// contexts, the report reader.
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "DeviceDebug.h"
#include "DeviceManager.h"
#include "DeviceWindowMessages.h"
#include "HidClientContext.h"
#include "KvnHid.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

// Live contexts, and the handles that "ClientInfo" carries to KVH_Init: a
// pointer does not fit a DWORD, and a context is checked here before any of
// it is read.
struct Contexts {
    // Guards the set, the map and the counter below, since lookups can come from other threads
    // than attach and detach.
    std::mutex mutex;
    std::set<const void*> live;
    std::map<uint32_t, HidClientContext*> handles;
    // The handle given out last; AddHandle counts it up before use, so the first handle is 1.
    uint32_t next = 0;
};

Contexts& Shared() {
    // Allocated once and not deleted, so the lock and the tables stay usable while static objects
    // are destroyed at process exit.
    static Contexts* contexts = new Contexts;
    return *contexts;
}

// Set by KvnHidFailNextReaderThread and taken back by the next HIDDeviceAttach that gets as far as
// starting its reader.
std::atomic<bool> gFailNextThread{false};

uint32_t AddHandle(HidClientContext* context) {
    Contexts& c = Shared();
    std::lock_guard<std::mutex> guard(c.mutex);
    // Skips 0 when the counter wraps, and any handle still held by a live context: with 1 in use,
    // a wrap from 0xFFFFFFFF passes 0 and 1 and gives 2.
    do {
        ++c.next;
    } while (c.next == 0 || c.handles.count(c.next));
    c.handles[c.next] = context;
    c.live.insert(context);
    return c.next;
}

// Takes the context out of both tables under one lock, so a lookup finds it in both or in neither.
// The memory is still the caller's to free.
void RemoveContext(HidClientContext* context) {
    Contexts& c = Shared();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.live.erase(context);
    c.handles.erase(context->handle);
}

// In microseconds: 5 * 1000 * 1000 is 5 s.
constexpr uint32_t kNotificationWaitUs = 5u * 1000u * 1000u;

}  // namespace

HidClientContext* HidClientResolve(uint32_t handle) {
    Contexts& c = Shared();
    std::lock_guard<std::mutex> guard(c.mutex);
    auto it = c.handles.find(handle);
    if (it == c.handles.end() || it->second->magic.load() != kHidClientMagic) return nullptr;
    return it->second;
}

bool HidClientValid(const void* context) {
    if (!context) return false;
    Contexts& c = Shared();
    std::lock_guard<std::mutex> guard(c.mutex);
    // The address is looked up first and the magic read second: a stale or foreign pointer fails
    // the lookup and is not dereferenced.
    return c.live.count(context) &&
           static_cast<const HidClientContext*>(context)->magic.load() == kHidClientMagic;
}

void KvnHidFailNextReaderThread() {
    gFailNextThread = true;
}

// Runs on the context's own thread and is the producer of the ring that KVH_Read empties. It ends
// when the event cancels its read or when the read fails otherwise, and FreeContext relies on that
// for its join.
void ReportReadThread(HidClientContext* context) {
    context->reader_priority = kThreadPriorityHighest;
    std::vector<uint8_t> buffer(context->caps.input_report_length);
    for (;;) {
        uint32_t n = 0;
        const uint32_t result = context->functions->get_interrupt_report(
            context->device, buffer.data(), static_cast<uint32_t>(buffer.size()), &n,
            context->event, kNvOsInfinite);
        if (result == kHidErrorTimeout) continue;
        if (result != kHidOk) {
            // The device stays attached but nothing more is read from it:
            // a reader of the stream learns why instead of reading 0 for ever.
            if (result != kHidErrorCancelled) context->reader_error.store(result);
            if (result == kHidErrorInsufficientBuffer)
                DeviceDebugPrintf(
                    "[KVNHID] an input report longer than the input report length (%u bytes) "
                    "ended the report reader (error %u)\r\n",
                    unsigned(context->caps.input_report_length), result);
            else if (result != kHidErrorCancelled && result != kHidErrorDeviceGone)
                DeviceDebugPrintf("[KVNHID] the report reader ended (error %u)\r\n", result);
            return;
        }
        // A report of two bytes or fewer has no payload after its two leading bytes.
        if (n <= 2) continue;
        // Bytes 0 and 1 are the report id and the control byte.
        const uint32_t size = context->ring_size.load(std::memory_order_acquire);
        if (size == 0) continue;  // no stream instance: nobody to keep them for
        // Relaxed is enough, as no other thread advances this index while reports are stored.
        uint32_t w = context->write_index.load(std::memory_order_relaxed);
        for (uint32_t i = 2; i < n; ++i) {
            // Loaded again for each byte, so room that KVH_Read frees in the middle of a report is
            // used at once.
            const uint32_t r = context->read_index.load(std::memory_order_acquire);
            // One slot stays free so that equal indices can mean empty. With size 1048576, r = 0
            // and w = 1048575 the difference is 1048575, which counts as full. Bytes of this
            // report stored before that point stay in the ring.
            if ((w + size - r) % size >= size - 1) break;  // full: the rest is dropped
            context->ring[w] = buffer[i];
            w = w + 1 == size ? 0 : w + 1;
            // Published after the byte is stored: the release pairs with the acquire in KVH_Read,
            // which therefore doesn't see an index ahead of its data.
            context->write_index.store(w, std::memory_order_release);
        }
    }
}

// Also the clean-up of a half-built context: each failure path of HIDDeviceAttach ends here, so
// every step allows for what was not made yet.
void FreeContext(HidClientContext* context) {
    if (!context) return;
    // Not joinable when the thread was never started or HIDDeviceNotifications has joined it
    // already. Otherwise the join must come before the event, the buffers and the context go,
    // because the reader uses them all.
    if (context->reader.joinable()) {
        NvOsEventSet(context->event);
        context->reader.join();
    }
    context->magic = 0;
    RemoveContext(context);
    if (context->event) NvOsEventClose(&context->event);
    delete[] context->output;
    NvOsMemFree(context->ring);
    delete context;
}

bool HIDDeviceAttach(HidDevice device, const HidClassDriver* functions,
                     const HidDriverSettings* settings, HidPreparsedData* preparsed,
                     void** notify_parameter, uint32_t) {
    // The three functions checked are the ones this driver calls later without testing them again.
    if (!device || !functions || !functions->get_interrupt_report || !functions->set_report ||
        !functions->get_report_list || !settings || !preparsed || !notify_parameter) {
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return false;
    }
    KvnHidRegister();
    auto* context = new (std::nothrow) HidClientContext;
    if (!context) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return false;
    }
    context->magic = kHidClientMagic;
    context->device = device;
    context->functions = functions;
    context->preparsed = preparsed;
    context->device_id16 = static_cast<uint16_t>(settings->vendor_id);
    // Product 0x1234 and instance 2 give 0x12340002; higher bits of both are cut off.
    context->device_id32 = (settings->product_id & 0xFFFFu) << 16 | (settings->instance & 0xFFFFu);
    // Registered before activation, because KVH_Init has just this number to find the context by.
    context->handle = AddHandle(context);

    if (HidP_GetCaps(preparsed, &context->caps) != kHidpStatusSuccess) {
        DeviceDebugPrintf("[KVNHID] HidP_GetCaps failed\r\n");
        FreeContext(context);
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return false;
    }
    // The extra byte keeps the allocation from being empty when the device reports an output
    // length of 0; the parentheses zero the buffer.
    context->output = new (std::nothrow) uint8_t[context->caps.output_report_length + 1u]();
    if (!context->output) {
        FreeContext(context);
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return false;
    }
    if (NvOsEventCreateEx(&context->event, nullptr, false, false) != ENvOk) {
        FreeContext(context);
        return false;
    }
    try {
        // The exchange clears the flag, so one attach fails per request. It throws the type
        // std::thread itself throws, and both failures take the same clean-up path.
        if (gFailNextThread.exchange(false))
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        context->reader = std::thread(ReportReadThread, context);
    } catch (const std::system_error&) {
        DeviceDebugPrintf("[KVNHID] the report reader did not start\r\n");
        FreeContext(context);
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return false;
    }
    // The reader is already running here; until KVH_Init sets the ring size it drops the reports
    // it gets.
    context->stream_device = DeviceActivate(kKvnHidDriverKey, context->handle);
    if (context->stream_device == 0) {
        // Fetched before the clean-up and set again after it, so the caller sees why the
        // activation failed and not an error left by FreeContext.
        uint32_t error = 0;
        NvOsLastError(&error);
        DeviceDebugPrintf("[KVNHID] activating %s failed (%u)\r\n", kKvnHidDriverKey, error);
        FreeContext(context);
        NvOsSetLastError(error);
        return false;
    }
    *notify_parameter = context;
    return true;
}

bool HIDDeviceNotifications(uint32_t message, void*, void* notify_parameter) {
    if (message != kHidCloseDevice || !HidClientValid(notify_parameter)) return false;
    auto* context = static_cast<HidClientContext*>(notify_parameter);
    // The second argument 1 announces a departure, where KVH_Init sends 0 for an arrival.
    // message_id is still 0 when KVH_Init announced nothing.
    if (context->message_id != 0) DeviceBroadcast(context->message_id, 1, context->device_id32);
    // The class driver closed the device: the reader's read has failed.
    if (context->reader.joinable()) context->reader.join();
    // Without a successful KVH_Init there is no instance whose KVH_Deinit would set the event, and
    // the wait below would run its full 5 s.
    const bool initialised = context->initialised.load();
    DeviceDeactivate(context->stream_device);
    context->stream_device = 0;
    // The event resets itself when one waiter takes it. The reader was joined above, so it can't
    // use up the signal that KVH_Deinit sends to this wait.
    if (initialised && NvOsEventWait(context->event, kNotificationWaitUs) != ENvOk) {
        DeviceDebugPrintf("[KVNHID] no end of the stream instance within 5 s\r\n");
    }
    FreeContext(context);
    return true;
}

bool DllEntry(void*, uint32_t, void*) {
    // Thread attach and detach notifications would be turned off here; Linux
    // sends none.
    return true;
}

const HidClientDriver kKvnHidClient = {HIDDeviceAttach, HIDDeviceNotifications};
