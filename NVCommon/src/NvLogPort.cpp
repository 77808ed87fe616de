/*
 * Keeps one process-wide port number in an atomic, so setting and reading it need no lock.
 */
#include "NvLogPort.h"

#include <atomic>

namespace {
std::atomic<int8_t> gPort{-1};
}

void NvLogSerialPortSet(int8_t port) {
    gPort.store(port);
}
int8_t NvLogSerialPortGet(void) {
    return gPort.load();
}
