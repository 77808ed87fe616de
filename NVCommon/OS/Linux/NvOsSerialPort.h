// Serial devices on termios. "COMn:" is mapped through the device-path
// mapper (<device root>/dev/COMn), which may be a real tty or a link to a
// pseudo-terminal.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvSerialPort;

// Opens the port's device exclusively, purges it and applies the record's
// baud rate, data bits, parity and stop bits (raw mode otherwise); the
// mapped platform error on failure (the device then stays closed).
NvStatus NvOsSerialOpen(SNvSerialPort* port);
// Waits for received bytes (up to the read time-out) and reads up to the
// input buffer size; the count goes to the record's last read length. A
// device that hung up is closed (the port then reconnects).
NvStatus NvOsSerialRead(SNvSerialPort* port);
// Writes all bytes within 10 ms per byte plus 1 s; -19 without a device.
NvStatus NvOsSerialWrite(SNvSerialPort* port, const void* bytes, uint32_t length);
NvStatus NvOsSerialClose(SNvSerialPort* port);
// Ends a pending NvOsSerialRead wait; -19 without a device.
NvStatus NvOsSerialCancelWait(SNvSerialPort* port);
NvStatus NvOsSerialSetReadTimeout(SNvSerialPort* port, uint32_t milliseconds);
// Drops what waits in both queues of the device; -19 without a device.
NvStatus NvOsSerialPurge(SNvSerialPort* port);
// Drops only what was received and not read yet. On a pseudo-terminal the
// transmit flush would also take back bytes the peer has not read, however
// long ago they were written.
NvStatus NvOsSerialPurgeReceived(SNvSerialPort* port);
