// Serial port objects: one shared record per port number ("COM3:") with a
// reader thread, an optional writer thread with a transmit ring and up to
// three receive callbacks. Several users (the SERIAL interface, the SERIAL
// log sink) may share a record; the device stays open until the last one
// disconnects.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvCyclicBuffer.h"
#include "NvLock.h"
#include "NvOsTypes.h"
#include "NvStatus.h"
#include "NvThread.h"

constexpr uint32_t kNvSerialPortCount = 4;
constexpr uint32_t kNvSerialReceivers = 3;
constexpr uint32_t kNvSerialUsers = 3;
constexpr uint32_t kNvSerialWriteChunk = 3072;

// Platform parity and stop-bit codes.
enum ENvSerialParity : uint8_t {
    ENvParityNone = 0,
    ENvParityOdd = 1,
    ENvParityEven = 2,
    ENvParityMark = 3,
    ENvParitySpace = 4,
};
enum ENvSerialStopBits : uint8_t {
    ENvStopBitsOne = 0,
    ENvStopBitsOneAndHalf = 1,
    ENvStopBitsTwo = 2,
};

typedef NvStatus (*PFNvSerialReceive)(void* user, const uint8_t* bytes, uint32_t length);

struct SNvSerialPort {
    char name[8];                    // "COM%d:"
    std::atomic<NvOsHandle> device;  // open serial device (OS layer), 0 when closed
    std::atomic<uint32_t> connected;
    NvLock lock;         // connect, disconnect, sizes, users; lives as long as the record
    NvLock receiveLock;  // held by the reader thread while it calls the receivers
    uint8_t portNumber;
    uint32_t baudRate;
    uint8_t dataBits;
    uint8_t parity;    // ENvSerialParity
    uint8_t stopBits;  // ENvSerialStopBits
    void* userData[kNvSerialReceivers];
    PFNvSerialReceive receivers[kNvSerialReceivers];
    void* users[kNvSerialUsers];  // who connected the port
    SNvThread* writerThread;
    SNvCyclicBuffer* transmitRing;
    uint32_t transmitRingSize;  // 0: writes go straight to the device
    uint8_t* inputBuffer;       // the reader thread's
    uint32_t inputBufferSize;   // 0: no reader thread
    uint32_t inputCapacity;     // size of inputBuffer as the reader allocated it
    std::atomic<uint32_t> lastReadLength;
    SNvThread* readerThread;
    uint32_t readTimeoutMs;              // read total time-out constant
    std::atomic<uint32_t> droppedBytes;  // bytes the full transmit ring refused
    std::atomic<bool> dropping;          // the last write was refused
};

// The record of that port number (settings unchanged when it exists), or a
// new one; -34 when all four are taken; -1 null out.
NvStatus NvSerialPortOpen(SNvSerialPort** port, uint8_t portNumber, uint32_t baudRate,
                          uint8_t dataBits, uint8_t stopBits, uint8_t parity);
NvStatus NvSerialPortSetInputSize(SNvSerialPort* port, uint32_t size);
NvStatus NvSerialPortSetOutputSize(SNvSerialPort* port, uint32_t size);
// 0 (also for a pair already stored); -34 when the three slots are taken.
NvStatus NvSerialPortAddReceiver(SNvSerialPort* port, PFNvSerialReceive callback, void* userData);
// Removes a stored pair and waits for a call of it under way to end, so that
// its user may go away (a user that goes away must not be called again).
NvStatus NvSerialPortRemoveReceiver(SNvSerialPort* port, PFNvSerialReceive callback,
                                    void* userData);
NvStatus NvSerialPortConnect(SNvSerialPort* port, void* user);
NvStatus NvSerialPortDisconnect(SNvSerialPort* port, void* user);
// -1 null, -3 not connected; direct write, or append to the transmit ring.
NvStatus NvSerialPortWrite(SNvSerialPort* port, const void* bytes, uint32_t length);
// Writes up to 3072 queued bytes; 0 without a writer, -37 when nothing waits.
NvStatus NvSerialPortFlush(SNvSerialPort* port);

// Tests: disconnects and forgets every record.
void NvSerialPortTestReset();
