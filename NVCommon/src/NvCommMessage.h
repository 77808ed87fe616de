// Keyed messages: what every sender hands to the communication manager and
// what every protocol hands back to the registered handlers.
#pragma once

#include <cstdint>

#include "NvEngineTypes.h"
#include "NvLookup.h"
#include "NvStatus.h"
#include "NvTime.h"
#include "NvVariant.h"

// Message keys (bits 0-14 of a message's key). Key 0 has no name and is never routed.
enum ENvCommMessageKey : uint16_t {
    ENvCommKeyEphemeris = 1,
    ENvCommKeyAlmanac = 2,
    ENvCommKeyTime = 3,
    ENvCommKeyPosition = 4,
    ENvCommKeyLtEphemeris = 5,
    ENvCommKeyIonosphere = 6,
    ENvCommKeyIonoMap = 7,
    ENvCommKeyProperty = 8,
    ENvCommKeyTlm = 9,
    ENvCommKeyStatus = 10,
    ENvCommKeyResults = 11,
    ENvCommKeyLog = 12,
    ENvCommKeyNmea = 13,
    ENvCommKeyNotification = 14,
    ENvCommKeyBits = 15,
    ENvCommKeySms = 16,
    ENvCommKeyCtrl = 17,
    ENvCommKeyPropSet = 18,
    ENvCommKeyPropGet = 19,
    ENvCommKeyCommand = 20,
    ENvCommKeyRawResult = 21,
    ENvCommKeyNavResult = 22,
    ENvCommKeySatInfoResult = 23,
    ENvCommKeyInitialEphemeris = 24,
    ENvCommKeyInitialAlmanac = 25,
    ENvCommKeyInitialIonosphere = 26,
    ENvCommKeyInitialBits = 27,
    ENvCommKeyInitialTlm = 28,
    ENvCommKeyInitialLtEphemeris = 29,
    ENvCommKeyHca = 30,
    ENvCommKeyXlog = 31,
};

constexpr uint16_t kNvCommRequestBit = 0x8000;  // set: request form of the key
constexpr uint16_t kNvCommKeyMask = 0x7FFF;
constexpr uint32_t kNvCommKeyCount = 32;  // keys 0..31 have routes and handlers
constexpr uint32_t kNvCommDirectionData = 0;
constexpr uint32_t kNvCommDirectionRequest = 1;

// Request forms the engine uses.
constexpr uint16_t kNvCommTimeRequest = ENvCommKeyTime | kNvCommRequestBit;        // 0x8003
constexpr uint16_t kNvCommPropSetRequest = ENvCommKeyPropSet | kNvCommRequestBit;  // 0x8012
constexpr uint16_t kNvCommPropGetRequest = ENvCommKeyPropGet | kNvCommRequestBit;  // 0x8013
constexpr uint16_t kNvCommCommandRequest = ENvCommKeyCommand | kNvCommRequestBit;  // 0x8014

// Direction of a key: 1 request, 0 data.
inline uint32_t NvCommKeyDirection(uint32_t key) {
    return (key & kNvCommRequestBit) ? 1u : 0u;
}

struct SNvCommMessage {
    uint16_t key;     // bits 0-14 the key, bit 15 request
    SNvGpsTime time;  // put by the sender
    void* payload;    // the key's payload record; the sender's for the duration of the call
};

// A list handed to NvCommMgrSend holds at most 11 messages, one handed to a
// protocol's send operation at most 10. A count above 11 is refused whole.
constexpr uint32_t kNvCommMaxSendMessages = 11;
constexpr uint32_t kNvCommMaxGroupMessages = 10;

struct SNvCommMessageList {
    uint8_t count;  // 0: nothing to send
    SNvCommMessage messages[kNvCommMaxSendMessages];
};

// {name, key} of every named key, in the table order of the configuration
// files; the names are the NAME values of MESSAGE elements.
extern const SNvLookupEntry ENvCommMessageKeyTable[];

// Name of a key (bits 0-14 used), or null when the table lacks it.
const char* NvCommMessageKeyName(uint32_t key);
