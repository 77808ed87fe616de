/*
 * Turns a client driver's calls on an opaque device handle into virtual calls on the device, and
 * carries the news of its removal back. The static entries check the arguments and, for reads and
 * sends, the gone flag before they dispatch. Attach hands the client the table and the device's
 * data, then records the client; Close marks the device gone, wakes the readers and notifies. The
 * recorded client sits under a mutex, and whoever takes it out does the notifying.
 */
#include "HidClassDriver.h"

uint32_t HidP_GetCaps(const HidPreparsedData* preparsed, HidCaps* caps) {
    if (!preparsed || !caps || preparsed->signature != kHidPreparsedSignature)
        return kHidpStatusInvalidPreparsedData;
    *caps = preparsed->caps;
    return kHidpStatusSuccess;
}

// The table's entries: the device handle is the device object.
const HidClassDriver HidClassDevice::kFunctions = {
    &HidClassDevice::GetInterruptReportEntry,
    &HidClassDevice::SetReportEntry,
    &HidClassDevice::GetReportListEntry,
};

uint32_t HidClassDevice::GetInterruptReportEntry(HidDevice device, uint8_t* buffer, uint32_t size,
                                                 uint32_t* returned, NvOsHandle cancel,
                                                 uint32_t timeout_ms) {
    uint32_t ignored = 0;
    // A caller may pass null here; the local lets GetInterruptReport write the count without a
    // check.
    if (!returned) returned = &ignored;
    *returned = 0;
    if (!device || (!buffer && size > 0)) return kHidErrorInvalidParameter;
    auto* self = static_cast<HidClassDevice*>(device);
    if (self->closed()) return kHidErrorDeviceGone;
    return self->GetInterruptReport(buffer, size, returned, cancel, timeout_ms);
}

uint32_t HidClassDevice::SetReportEntry(HidDevice device, uint32_t type, const uint8_t* data,
                                        uint32_t size, uint32_t timeout_ms) {
    if (!device || !data || size == 0) return kHidErrorInvalidParameter;
    auto* self = static_cast<HidClassDevice*>(device);
    if (self->closed()) return kHidErrorDeviceGone;
    return self->SetReport(type, data, size, timeout_ms);
}

uint32_t HidClassDevice::GetReportListEntry(HidDevice device, HidReportEntry* list,
                                            uint32_t* count) {
    if (!device || !count || (!list && *count > 0)) return kHidErrorInvalidParameter;
    return static_cast<HidClassDevice*>(device)->GetReportList(list, count);
}

uint32_t HidClassDevice::GetReportList(HidReportEntry* list, uint32_t* count) {
    const std::vector<HidReportEntry>& reports = preparsed_.output_reports;
    const uint32_t room = *count;
    *count = static_cast<uint32_t>(reports.size());
    // *count already holds the number needed, so a null list with room 0 asks for it: 3 reports
    // give 3 and the error, none give 0 and kHidOk.
    if (reports.size() > room) return kHidErrorInsufficientBuffer;
    for (size_t i = 0; i < reports.size(); ++i) list[i] = reports[i];
    return kHidOk;
}

bool HidClassDevice::Attach(const HidClientDriver& client) {
    void* parameter = nullptr;
    if (!client.attach ||
        !client.attach(handle(), &kFunctions, &settings_, &preparsed_, &parameter, 0))
        return false;
    {
        std::lock_guard<std::mutex> guard(client_mutex_);
        client_ = &client;
        notify_parameter_ = parameter;
    }
    // A Close that ran before client_ was stored found nobody to notify. It had set gone_ first,
    // so this check sees it; Attach still returns true.
    if (closed()) Notify();  // gone while the client attached
    return true;
}

bool HidClassDevice::Close() {
    if (gone_.exchange(true, std::memory_order_acq_rel)) return false;
    WakeReaders();
    return Notify();
}

bool HidClassDevice::Notify() {
    const HidClientDriver* client;
    void* parameter;
    {
        std::lock_guard<std::mutex> guard(client_mutex_);
        client = client_;
        parameter = notify_parameter_;
        // Taken out under the lock, so Close and Attach cannot both notify; the call itself runs
        // unlocked.
        client_ = nullptr;
    }
    if (!client || !client->notifications) return false;
    return client->notifications(kHidCloseDevice, nullptr, parameter);
}
