// CALLBACK: hands every output to a function that the host registered in the
// context table under the interface's own name.
#pragma once

#include "NvCommMgr.h"

// The host's output function.
typedef void (*PFNvCommCallbackOutput)(const uint8_t* bytes, uint32_t length);

struct SNvCommCallbackInterface : SNvCommInterface {
    PFNvCommCallbackOutput function;  // looked up at the first write, then kept
};

extern const SNvCommInterfaceType NvCommCallbackType;

NvStatus NvCommCallbackInit(SNvCommInterface* iface, void* context);
NvStatus NvCommCallbackDestroy(SNvCommInterface** iface);
// -9 while nothing is registered under the name (looked up again next time).
NvStatus NvCommCallbackWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
