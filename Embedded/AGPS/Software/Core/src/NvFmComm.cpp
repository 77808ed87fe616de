#include "NvFmComm.h"

#include "NvFmContext.h"

// The engine runs without a communication manager until one is linked in:
// commMgr stays null and every step succeeds.
NvStatus NvFmCommCreate(SNvEngineContext* context) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvFmCommRegisterHandlers(SNvEngineContext* context) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvFmCommStart(SNvEngineContext* context) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvFmCommStop(SNvEngineContext* context) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvFmCommDestroy(SNvEngineContext* context) {
    return context == nullptr ? ENvInvalidArgument : ENvOk;
}
