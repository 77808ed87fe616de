// DUMMY: an interface that accepts everything and does nothing.
#pragma once

#include "NvCommMgr.h"

extern const SNvCommInterfaceType NvCommDummyType;

NvStatus NvCommDummyInit(SNvCommInterface* iface, void* context);
