// SERIAL: a serial port (shared port record) as an interface. Received
// bytes go to the attached protocols on the port's reader thread.
#pragma once

#include "NvCommMgr.h"
#include "NvFile.h"
#include "NvLock.h"
#include "NvOsSystemServices.h"
#include "NvSerialPort.h"

// Largest OUT-MIN-LEN: the longest record a protocol writes to a line.
constexpr uint32_t kNvSerialMaxOutMinLength = 1024;

struct SNvCommSerialInterface : SNvCommInterface {
    SNvSerialPort* port;
    uint8_t portNumber;               // PortNumber
    uint32_t baudRate;                // BaudRate
    uint8_t dataBits;                 // DataBits
    uint8_t stopBits;                 // StopBit code
    uint8_t parity;                   // ParityBit code
    uint32_t outMinLength;            // OUT-MIN-LEN: shorter writes are padded
    char outPadChar;                  // OUT-PAD-CHAR
    uint8_t* paddedOutput;            // OUT-MIN-LEN + 1 bytes ("serial", "tempout")
    NvLock padLock;                   // the padded buffer between the protocols that write
    char saveFileName[kNvOsMaxPath];  // SaveFile: copy of every received byte
    NvFile saveFile;
    NvLock saveLock;  // the SaveFile between the reader thread and open/close
};

extern const SNvCommInterfaceType NvCommSerialType;

NvStatus NvCommSerialInit(SNvCommInterface* iface, void* context);
NvStatus NvCommSerialOpen(SNvCommInterface* iface);
NvStatus NvCommSerialClose(SNvCommInterface* iface);
NvStatus NvCommSerialDestroy(SNvCommInterface** iface);
NvStatus NvCommSerialWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
// The port's receive callback (user data: the interface).
NvStatus NvCommSerialReceive(void* user, const uint8_t* bytes, uint32_t length);
