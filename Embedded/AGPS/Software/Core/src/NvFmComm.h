// The flow manager's use of the communication manager: create it with the
// engine's incoming handlers, start and stop it, destroy it.
#pragma once

#include "NvStatus.h"

struct SNvEngineContext;

NvStatus NvFmCommCreate(SNvEngineContext* context);
NvStatus NvFmCommRegisterHandlers(SNvEngineContext* context);
NvStatus NvFmCommStart(SNvEngineContext* context);
NvStatus NvFmCommStop(SNvEngineContext* context);
NvStatus NvFmCommDestroy(SNvEngineContext* context);

// Handler of incoming commands: answers each with a REC report at once.
NvStatus NvFmOnCommandRequest(void* context, uint32_t key, uint32_t direction, void* payload);
