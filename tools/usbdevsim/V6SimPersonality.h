// The record exchange of download protocol version 6 as a simulated device
// sees it: command records with their extra bytes, responses with theirs,
// and the fault script applied to each response.
#pragma once

#include "BrovV6Protocol.h"
#include "SimPersonality.h"

#include <vector>

namespace usbdevsim {

inline constexpr uint32_t kV6WrongParameter = 0x10000000u;  // ERR_BROV_DRV_WRONG_PARAMETER

class V6SimPersonality : public SimPersonality {
protected:
    // The next command and its extra bytes; false when there is none to
    // handle (a stray packet, or the PC opened the pipes anew).
    bool ReceiveCommand(SimContext& c, BROV_V6_COMMAND_T* command, std::vector<uint8_t>* extra);
    // Sends a response (and its extra bytes) with the fault script applied.
    // False when a rule changed or withheld it.
    bool Respond(SimContext& c, uint8_t ack, uint32_t dataSize = 0, uint32_t p0 = 0,
                 uint32_t p1 = 0, uint32_t p2 = 0, const uint8_t* extra = nullptr,
                 size_t extraSize = 0);
    // Bulk data in the PC's pieces of 65536 bytes.
    static bool SendData(SimContext& c, const uint8_t* data, size_t length);

    uint16_t cmdType_ = 0;
};

}  // namespace usbdevsim
