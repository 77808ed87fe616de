// VCOM: the engine's side of the virtual serial port. Open activates the
// virtual COM driver as "COMn:", opens the port like an application and
// starts the receiver "VCOM"; writes and reads go through the driver's
// private control codes.
#pragma once

#include "NvCommMgr.h"
#include "NvOsTypes.h"

constexpr uint32_t kNvVcomMaxWrite = 2500;  // bytes per engine write
constexpr uint32_t kNvVcomReadPiece = 100;  // bytes per engine read

struct SNvCommVirtualComInterface : SNvCommInterface {
    NvOsHandle device;     // the opened port
    NvOsHandle driver;     // the activated driver
    uint32_t portNumber;   // PortNumber, default 6
    NvOsHandle exitEvent;  // "NV_VCOM_EXIT", shared with the driver side
};

extern const SNvCommInterfaceType NvCommVirtualComType;

NvStatus NvCommVirtualComInit(SNvCommInterface* iface, void* context);
NvStatus NvCommVirtualComOpen(SNvCommInterface* iface);
NvStatus NvCommVirtualComClose(SNvCommInterface* iface);
NvStatus NvCommVirtualComDestroy(SNvCommInterface** iface);
NvStatus NvCommVirtualComWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
// The receiver's callback: one engine read of up to 100 bytes, delivered.
NvStatus NvCommVirtualComReader(SNvCommInterface* iface);
