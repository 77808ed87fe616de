// The serial port number that the SERIAL log sink opens when it is created
// (-1: none). The host sets it before the engine is created.
#pragma once

#include <cstdint>

void NvLogSerialPortSet(int8_t port);
int8_t NvLogSerialPortGet(void);
