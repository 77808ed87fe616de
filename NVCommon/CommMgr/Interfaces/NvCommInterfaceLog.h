// LOG: accepts output and drops it; its settings name a log level, module
// and function name.
#pragma once

#include "NvCommMgr.h"

struct SNvCommLogInterface : SNvCommInterface {
    uint32_t level;     // LEVEL, 0..9
    uint32_t module;    // log module, COMM
    char funcName[32];  // FUNC-NAME, at most 31 characters
};

extern const SNvCommInterfaceType NvCommLogType;

NvStatus NvCommLogInit(SNvCommInterface* iface, void* context);
NvStatus NvCommLogOpen(SNvCommInterface* iface);
NvStatus NvCommLogClose(SNvCommInterface* iface);
NvStatus NvCommLogDestroy(SNvCommInterface** iface);
