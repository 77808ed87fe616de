// The NMEA protocol type of the communication manager: the sentence work of
// NvNmea.h on the protocol's interfaces, with its sentence switches as
// properties.
#pragma once

#include "NvCommMgr.h"
#include "NvNmea.h"

struct SNvCommProtocolNmea : SNvCommProtocol {
    SNvNmea nmea;
};

extern const SNvProperty NvNmeaProperties[];
extern const SNvCommProtocolType NvCommProtocolNmeaType;

// Clears the assembler, sets banner pending and DR-REPORT, creates "NmeaSend".
// -11 for a null object.
NvStatus NvNmeaInit(SNvCommProtocol* protocol, void* context);
// Destroys the send lock; -1 for a null pointer.
NvStatus NvNmeaDestroy(SNvCommProtocol** protocol);
// Banner when pending, then the first 10 messages under "NmeaSend". The status
// of the last message that produced output or failed, else the banner's.
// -1 for a null protocol or list.
NvStatus NvNmeaSend(SNvCommProtocol* protocol, SNvCommMessageList* list);
// Feeds every byte to the assembler; the result of the last byte.
NvStatus NvNmeaIncoming(SNvCommProtocol* protocol, const uint8_t* bytes, uint32_t length);

// Sentence switches (parameter1 is the mask bit) and DR-REPORT; -1 for a null
// object or variant.
NvStatus NvNmeaSentenceFlagGet(void* owner, const char* name, SNvVariant* out,
                               const SNvProperty* children, uint32_t parameter1,
                               uint32_t parameter2);
NvStatus NvNmeaSentenceFlagSet(void* owner, const char* name, const SNvVariant* value,
                               const SNvProperty* children, uint32_t parameter1,
                               uint32_t parameter2);
NvStatus NvNmeaDrReportGet(void* owner, const char* name, SNvVariant* out,
                           const SNvProperty* children, uint32_t parameter1, uint32_t parameter2);
NvStatus NvNmeaDrReportSet(void* owner, const char* name, const SNvVariant* value,
                           const SNvProperty* children, uint32_t parameter1, uint32_t parameter2);
