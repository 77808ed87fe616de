/*
 * Binds the NMEA sentence engine of NvNmea.h to the communication manager. The type table gives
 * the manager its entry points, and the NvNmea ones check their pointers and pass the embedded
 * nmea record on to the engine. The engine calls back through a port: finished sentences leave
 * through WriteInterfaces, and parsed messages go through Deliver into HandleMsg. The property
 * accessors share sentenceMask and drReport with a running send, so they touch them atomically and
 * without the send lock.
 */
#include "NvCommProtocolNmea.h"

#include <atomic>

namespace {

// Goes back to the base type first and then down to the NMEA record, so the void pointer must have
// been made from an SNvCommProtocol pointer.
SNvCommProtocolNmea* NmeaOf(void* owner) {
    return static_cast<SNvCommProtocolNmea*>(static_cast<SNvCommProtocol*>(owner));
}

// Writes to the attached interfaces (at most 4) that have a write operation,
// only the open ones when asked; a failing interface does not stop the others.
NvStatus WriteInterfaces(void* user, const uint8_t* bytes, uint32_t length, bool openOnly) {
    auto* protocol = static_cast<SNvCommProtocol*>(user);
    NvStatus lowest = ENvOk;
    const uint32_t count = protocol->interfaceCount < kNvCommMaxAttached ? protocol->interfaceCount
                                                                         : kNvCommMaxAttached;
    for (uint32_t i = 0; i < count; ++i) {
        SNvCommInterface* iface = protocol->interfaces[i];
        if (iface == nullptr || iface->interfaceType == nullptr ||
            iface->interfaceType->write == nullptr)
            continue;
        if (openOnly && !NvCommObjectIsOpen(iface)) continue;
        const NvStatus status = iface->interfaceType->write(iface, bytes, length);
        // Starts from 0 and keeps the minimum: results 0, -11 and -1 give -11, while a positive
        // result leaves 0.
        if (status < lowest) lowest = status;
    }
    return lowest;
}

// Port callback for parsed messages; user is the protocol pointer that NvNmeaInit stored in the
// port.
NvStatus Deliver(void* user, uint32_t key, void* payload) {
    return HandleMsg(static_cast<SNvCommProtocol*>(user), key, payload);
}

const char* const kOnOff[] = {"TRUE", "FALSE", "ON", "OFF", nullptr};

}  // namespace

// All sentence switches share one getter and setter; BIT travels in the row and comes back to them
// as their bit argument.
#define NV_NMEA_SWITCH(NAME, BIT)                                                                  \
    {                                                                                              \
        ENvPropertyReadWrite | ENvPropertyValueNames, NAME, ENvVariantBool, NvNmeaSentenceFlagGet, \
            NvNmeaSentenceFlagSet, nullptr, BIT, 0, nullptr, nullptr, kOnOff                       \
    }

// Rows may stand in any order because each carries its own mask bit; the row with the null name
// closes the table.
const SNvProperty NvNmeaProperties[] = {
    NV_NMEA_SWITCH("GGA", NV_NMEA_GGA),
    NV_NMEA_SWITCH("GSA", NV_NMEA_GSA),
    NV_NMEA_SWITCH("GSV", NV_NMEA_GSV),
    NV_NMEA_SWITCH("RMC", NV_NMEA_RMC),
    NV_NMEA_SWITCH("GLL", NV_NMEA_GLL),
    NV_NMEA_SWITCH("VTG", NV_NMEA_VTG),
    NV_NMEA_SWITCH("ZDA", NV_NMEA_ZDA),
    {ENvPropertyReadWrite | ENvPropertyValueNames, "DR-REPORT", ENvVariantBool, NvNmeaDrReportGet,
     NvNmeaDrReportSet, nullptr, 0, 0, nullptr, nullptr, kOnOff},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

#undef NV_NMEA_SWITCH

const SNvCommProtocolType NvCommProtocolNmeaType = {
    sizeof(SNvCommProtocolNmea),
    ENvCommKindProtocol,
    NvNmeaProperties,
    NvNmeaInit,
    NvCommProtocolStart,
    NvCommProtocolStop,
    NvNmeaDestroy,
    NvNmeaSend,
    NvNmeaIncoming,
};

NvStatus NvNmeaInit(SNvCommProtocol* protocol, void* /*context*/) {
    if (protocol == nullptr) return ENvNullPointer;
    // The user pointer is stored as the base type, which is what both callbacks cast it back to.
    const SNvNmeaPort port{WriteInterfaces, Deliver, protocol};
    return NvNmeaStateInit(&NmeaOf(protocol)->nmea, &port);
}

NvStatus NvNmeaDestroy(SNvCommProtocol** protocol) {
    // Tears down the engine state but neither frees the record nor clears the caller's pointer.
    if (protocol == nullptr || *protocol == nullptr) return ENvInvalidArgument;
    return NvNmeaStateDestroy(&NmeaOf(*protocol)->nmea);
}

NvStatus NvNmeaSend(SNvCommProtocol* protocol, SNvCommMessageList* list) {
    if (protocol == nullptr || list == nullptr) return ENvInvalidArgument;
    SNvNmea* nmea = &NmeaOf(protocol)->nmea;
    // Begin takes the send lock and End releases it, so nothing between them may return early.
    NvStatus result = NvNmeaSendBegin(nmea);
    const uint32_t count =
        list->count < kNvCommMaxGroupMessages ? list->count : kNvCommMaxGroupMessages;
    for (uint32_t i = 0; i < count; ++i) {
        bool produced = false;
        const NvStatus status =
            NvNmeaSendMessage(nmea, list->messages[i].key, list->messages[i].payload, &produced);
        // A message that produced nothing leaves the earlier status standing.
        if (produced) result = status;
    }
    NvNmeaSendEnd(nmea);
    return result;
}

NvStatus NvNmeaIncoming(SNvCommProtocol* protocol, const uint8_t* bytes, uint32_t length) {
    if (protocol == nullptr) return ENvNullPointer;
    return NvNmeaIncomingBytes(&NmeaOf(protocol)->nmea, bytes, length);
}

NvStatus NvNmeaSentenceFlagGet(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                               uint32_t bit, uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvInvalidArgument;
    out->type = ENvVariantBool;
    // With mask 0x05, bit 0x04 reads as 1 and bit 0x02 as 0.
    out->value.b = (NvNmeaSentenceMask(&NmeaOf(owner)->nmea) & bit) != 0 ? 1 : 0;
    return ENvOk;
}

NvStatus NvNmeaSentenceFlagSet(void* owner, const char*, const SNvVariant* value,
                               const SNvProperty*, uint32_t bit, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvInvalidArgument;
    // The change is one atomic read-modify-write, so setting two different switches at once loses
    // neither. Clearing 0x08 in 0x09 leaves 0x01.
    std::atomic_ref<uint32_t> mask(NmeaOf(owner)->nmea.sentenceMask);
    if (value->value.b != 0)
        mask.fetch_or(bit);
    else
        mask.fetch_and(~bit);
    return ENvOk;
}

NvStatus NvNmeaDrReportGet(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                           uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvInvalidArgument;
    out->type = ENvVariantBool;
    out->value.b = NvNmeaDrReport(&NmeaOf(owner)->nmea);
    return ENvOk;
}

NvStatus NvNmeaDrReportSet(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                           uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvInvalidArgument;
    // Stores exactly 0 or 1, whatever nonzero value came in.
    std::atomic_ref<uint32_t>(NmeaOf(owner)->nmea.drReport).store(value->value.b != 0 ? 1 : 0);
    return ENvOk;
}
