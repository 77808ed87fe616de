// The FILE protocol: a data message bound to it saves the aiding data of its
// key into a file named by a template with date tokens; a request message
// bound to it loads that key's data from such a file and hands it back to the
// engine as an incoming data message.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvCommMgr.h"
#include "NvCommProtocolFileName.h"

struct SNvCommProtocolFile : SNvCommProtocol {
    uint32_t fileType;                              // ENvCommFileType (default NV)
    char fileTemplate[NV_COMM_FILE_TEMPLATE_SIZE];  // expanded anew for each message
};

extern const SNvProperty NvCommProtocolFileProperties[];
extern const SNvCommProtocolType NvCommProtocolFileType;

// FILE-TYPE NV, empty template; -11 for a null object.
NvStatus NvCommProtocolFileInit(SNvCommProtocol* protocol, void* context);
// Loads for request keys, saves for data keys (the first 10 messages); 0.
// -3 when the template is empty; -11 for a null protocol.
NvStatus NvCommProtocolFileSend(SNvCommProtocol* protocol, SNvCommMessageList* list);
// Status of the save; -2 for keys without a file.
NvStatus NvCommProtocolFileSaveAiding(SNvCommProtocol* protocol, uint32_t key,
                                      const SNvAidingPayload* payload);
// Status of the delivery of what was loaded (null data when the load failed);
// -2 for keys without a file.
NvStatus NvCommProtocolFileLoad(SNvCommProtocol* protocol, uint32_t requestKey);
