#include "NvFmComm.h"

#include "NvCommMgr.h"
#include "NvFmContext.h"

namespace {

// The engine's named incoming handlers (MESSAGE elements name them).
const SNvCommHandlerEntry kIncomingHandlers[] = {
    {nullptr, nullptr},
};

SNvCommManager* Manager(SNvEngineContext* c) { return static_cast<SNvCommManager*>(c->commMgr); }

}  // namespace

NvStatus NvFmCommCreate(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvCommManager* manager = nullptr;
    NvStatus st = NvCommCreate(&manager, kIncomingHandlers);
    if (st == ENvOk) c->commMgr = manager;
    return st;
}

NvStatus NvFmCommRegisterHandlers(SNvEngineContext* c) {
    return c == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvFmCommStart(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    return c->commMgr != nullptr ? NvCommStart(Manager(c)) : ENvOk;
}

NvStatus NvFmCommStop(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    return c->commMgr != nullptr ? NvCommStop(Manager(c)) : ENvOk;
}

NvStatus NvFmCommDestroy(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->commMgr == nullptr) return ENvOk;
    SNvCommManager* manager = Manager(c);
    c->commMgr = nullptr;
    return NvCommDestroy(&manager);
}
