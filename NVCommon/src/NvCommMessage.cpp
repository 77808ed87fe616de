#include "NvCommMessage.h"

// The order is the configuration's own (TLM after POSITION, PROP-GET before PROP-SET).
const SNvLookupEntry ENvCommMessageKeyTable[] = {
    {"EPHEMERIS", ENvCommKeyEphemeris},
    {"ALMANAC", ENvCommKeyAlmanac},
    {"TIME", ENvCommKeyTime},
    {"POSITION", ENvCommKeyPosition},
    {"TLM", ENvCommKeyTlm},
    {"LT-EPHEMERIS", ENvCommKeyLtEphemeris},
    {"IONOSPHERE", ENvCommKeyIonosphere},
    {"IONO-MAP", ENvCommKeyIonoMap},
    {"PROPERTY", ENvCommKeyProperty},
    {"STATUS", ENvCommKeyStatus},
    {"RESULTS", ENvCommKeyResults},
    {"LOG", ENvCommKeyLog},
    {"NMEA", ENvCommKeyNmea},
    {"NOTIFICATION", ENvCommKeyNotification},
    {"BITS", ENvCommKeyBits},
    {"SMS", ENvCommKeySms},
    {"CTRL", ENvCommKeyCtrl},
    {"PROP-GET", ENvCommKeyPropGet},
    {"PROP-SET", ENvCommKeyPropSet},
    {"COMMAND", ENvCommKeyCommand},
    {"RAW-RESULT", ENvCommKeyRawResult},
    {"NAV-RESULT", ENvCommKeyNavResult},
    {"SAT-INFO-RESULT", ENvCommKeySatInfoResult},
    {"INITIAL-EPHEMERIS", ENvCommKeyInitialEphemeris},
    {"INITIAL-ALMANAC", ENvCommKeyInitialAlmanac},
    {"INITIAL-IONOSPHERE", ENvCommKeyInitialIonosphere},
    {"INITIAL-BITS", ENvCommKeyInitialBits},
    {"INITIAL-TLM", ENvCommKeyInitialTlm},
    {"INITIAL-LT-EPHEMERIS", ENvCommKeyInitialLtEphemeris},
    {"HCA", ENvCommKeyHca},
    {"XLOG", ENvCommKeyXlog},
    {nullptr, 0},
};

const char* NvCommMessageKeyName(uint32_t key) {
    const uint32_t k = key & kNvCommKeyMask;
    for (const SNvLookupEntry* e = ENvCommMessageKeyTable; e->name != nullptr; ++e)
        if (e->value == k) return e->name;
    return nullptr;
}
