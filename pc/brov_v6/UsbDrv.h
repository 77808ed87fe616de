// The V6 USB driver layer: a process-wide device table over the USB
// transport stand-in. A scan binds present devices to free entries and opens
// them (event 1), and closes entries whose device went away (event 2). A
// device found plugged again under its old name is closed by one scan and
// announced to the window again, so that the next scan opens it.
#pragma once

#include "DlkUsbTransport.h"

#include <cstdint>
#include <string>

enum : uint32_t {
    USBDRV_OK = 0,
    USBDRV_ERR_NO_WINDOW = 0x0D100000u,
    USBDRV_ERR_BAD_INDEX = 0x0D100001u,
    USBDRV_ERR_NO_MEMORY = 0x0D100002u,
    USBDRV_ERR_REGISTER = 0x0D100003u,
    USBDRV_ERR_UNREGISTER = 0x0D100004u,
    USBDRV_ERR_CREATE = 0x0D100005u,
    USBDRV_ERR_ALREADY_OPEN = 0x0D100006u,
    USBDRV_ERR_ALREADY_INIT = 0x0D100007u,
    USBDRV_ERR_NOT_INIT = 0x0D100008u,
};

enum : uint8_t { USBDRV_EVENT_NONE = 0, USBDRV_EVENT_ARRIVAL = 1, USBDRV_EVENT_REMOVAL = 2 };

// Path buffer of an entry, its terminator included.
inline constexpr size_t USBDRV_PATH_SIZE = 256;
inline constexpr uint32_t USBDRV_OPEN_TIMEOUT = 30000;
// Wait before the first close of a scan: a device that re-enumerates gets
// time to leave completely.
inline constexpr uint32_t USBDRV_CLOSE_WAIT_MS = 1000;

// The window receives the arrival and removal notices of the device class.
uint32_t UsbDrv_Init(dlkusb::DeviceNotifySink* window, uint32_t count);
uint32_t UsbDrv_Deinit();
int UsbDrv_IsInitialized();
uint32_t UsbDrv_GetCount();
// 1 when an entry was closed or an open was tried.
int UsbDrv_Scan();
uint32_t UsbDrv_Open(uint32_t index);
uint32_t UsbDrv_Close(uint32_t index);
uint8_t UsbDrv_GetEvents(uint32_t index);
void UsbDrv_ClearEvents(uint32_t index);
// 0 asks for no limit.
void UsbDrv_SetTimeout(uint32_t index, uint32_t ms);
uint32_t UsbDrv_GetTimeout(uint32_t index);
int UsbDrv_IsOpen(uint32_t index);
// The device path bound to the entry; empty when free or bad.
std::string UsbDrv_GetPath(uint32_t index);
// One transfer; *count is what moved (0 on a bad or closed entry, a
// failure or a time-out).
void UsbDrv_Write(uint32_t index, const void* buffer, uint32_t length, uint32_t* count);
void UsbDrv_Read(uint32_t index, void* buffer, uint32_t length, uint32_t* count);
