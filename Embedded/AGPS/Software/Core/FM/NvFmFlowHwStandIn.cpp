// The engine's side of the flows' front-end entry until the front end offers
// power-up and read sizes: a board that is always up, read with the shortest
// time-out a raw capture allows.
#include <algorithm>

#include "NvFmContext.h"
#include "NvFmFlowServices.h"

NvStatus NvFmFlowHwPowerUp(SNvEngineContext* context, float, void*) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvFmFlowHwSetReadSize(SNvEngineContext* context, uint32_t blockMs, uint32_t* readTimeoutMs) {
    if (context == nullptr || readTimeoutMs == nullptr) return ENvInvalidArgument;
    *readTimeoutMs = std::max<uint32_t>(blockMs + 32, 80);
    return ENvOk;
}
