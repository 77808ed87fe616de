/*
 * Passes written bytes to the platform's debug output as terminated text, in pieces of limited
 * size. There are no settings and no state of its own; open is borrowed from the LOG interface,
 * and reading is refused through NvCommNoRead.
 */
#include "NvCommInterfaceRetailMsg.h"

#include <cstring>

#include "NvCommInterfaceLog.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kChunk = 512;  // what the debug output takes per call

}  // namespace

NvStatus NvCommRetailMsgInit(SNvCommInterface* iface, void*) {
    if (iface == nullptr) return ENvNullPointer;
    // Destroy tests this pointer to decide whether there is a receiver to stop.
    iface->receiver = nullptr;
    return ENvOk;
}

NvStatus NvCommRetailMsgClose(SNvCommInterface* iface) {
    return NvCommObjectClose(iface);
}

NvStatus NvCommRetailMsgDestroy(SNvCommInterface** iface) {
    if (iface == nullptr || *iface == nullptr) return ENvNullPointer;
    if ((*iface)->receiver != nullptr) {
        NvCommReceiverStop(*iface);
        return NvCommReceiverDestroy(*iface);
    }
    return ENvOk;
}

NvStatus NvCommRetailMsgWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length) {
    if (iface == nullptr || bytes == nullptr) return ENvInvalidArgument;
    // The bytes need not be terminated: never read past length.
    const void* end = std::memchr(bytes, 0, length);
    // An embedded NUL ends the output: "ab", NUL, "cd" with length 5 sends only "ab".
    uint32_t left = end ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - bytes) : length;
    char text[kChunk + 1];
    while (left > 0) {
        // 1300 bytes without a NUL go out as 512, 512 and 276.
        const uint32_t n = left < kChunk ? left : kChunk;
        std::memcpy(text, bytes, n);
        text[n] = '\0';
        const NvStatus st = NvOsDebugOutput(text);
        // Pieces sent before a failure stay sent.
        if (st < 0) return st;
        bytes += n;
        left -= n;
    }
    return ENvOk;
}

const SNvCommInterfaceType NvCommRetailMsgType = {
    sizeof(SNvCommInterface),
    ENvCommKindInterface,
    nullptr,
    NvCommRetailMsgInit,
    NvCommLogOpen,
    NvCommRetailMsgClose,
    NvCommRetailMsgDestroy,
    NvCommRetailMsgWrite,
    NvCommNoRead,
    NvNop,
    NvNop,
};
