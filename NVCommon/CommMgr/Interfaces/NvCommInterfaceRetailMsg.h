// RETAIL: output as text on the platform's debug output (standard error).
#pragma once

#include "NvCommMgr.h"

extern const SNvCommInterfaceType NvCommRetailMsgType;

NvStatus NvCommRetailMsgInit(SNvCommInterface* iface, void* context);
NvStatus NvCommRetailMsgClose(SNvCommInterface* iface);
NvStatus NvCommRetailMsgDestroy(SNvCommInterface** iface);
// The bytes up to length (or an earlier NUL) as text; -1 for null bytes.
NvStatus NvCommRetailMsgWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
