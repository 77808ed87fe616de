// KVNHID: the client driver of a USB HID device. The HID class driver calls
// HIDDeviceAttach when the device arrives: a reader thread then keeps the
// device's input report bytes in a 1 MiB ring, and the stream device "KVHn:"
// is activated. The one process that opens it reads those bytes, writes data
// that goes out as chained feature reports, and asks for the driver's
// identification text. Each attach and detach is broadcast to the top-level
// windows, and each device is published in the registry while it is there.
#pragma once

#include <cstdint>

#include "HidClassDriver.h"

// The driver's registry key: "Prefix" KVH and "Dll" KVNHID.dll (set by the
// platform's configuration), "ConnectionEventMsgID" the broadcast message.
constexpr const char* kKvnHidDriverKey = "Drivers\\HID\\ClientDrivers\\KVNHIDClient";
constexpr const char* kKvnHidDll = "KVNHID.dll";
// Published per device: "Drivers\USB\KestrolinDrivers\<id16 %04X>\<id32 %08X>\KVNHIDClient".
constexpr const char* kKvnHidPublishedFormat = "%s\\%s\\%04X\\%08X\\%s";
// Copies up to 48 bytes of the identification text into the output buffer.
constexpr uint32_t IOCTL_KVH_GET_ID = 0x00223C50;
constexpr uint32_t kKvnHidIdLength = 48;

// HID class driver entry points.
bool HIDDeviceAttach(HidDevice device, const HidClassDriver* functions,
                     const HidDriverSettings* settings, HidPreparsedData* preparsed,
                     void** notify_parameter, uint32_t unused);
bool HIDDeviceNotifications(uint32_t message, void* parameter, void* notify_parameter);

// Stream entry points. An instance and an open handle are the device's context.
void* KVH_Init(const char* active_key);
bool KVH_PreDeinit(void* instance);
bool KVH_Deinit(void* instance);
void* KVH_Open(void* instance, uint32_t access, uint32_t share);
bool KVH_Close(void* handle);
uint32_t KVH_Read(void* handle, void* buffer, uint32_t length);
uint32_t KVH_Write(void* handle, const void* data, uint32_t length);
bool KVH_IOControl(void* handle, uint32_t code, const void* in, uint32_t in_length, void* out,
                   uint32_t out_length, uint32_t* out_actual);

// The library's entry point.
bool DllEntry(void* module, uint32_t reason, void* reserved);

// The client driver's entry points as the class driver stand-in takes them.
extern const HidClientDriver kKvnHidClient;
// Puts the stream driver into the OS layer's driver table (done by the first
// attach); 0, or the table's error.
int32_t KvnHidRegister();
