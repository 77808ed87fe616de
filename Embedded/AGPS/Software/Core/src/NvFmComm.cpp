#include "NvFmComm.h"

#include "NvCommMessage.h"
#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvEngineTypes.h"
#include "NvFmContext.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kCommandRec = 24;
constexpr uint32_t kLastDataKey = 31;

// The engine's named incoming handlers (MESSAGE elements name them).
const SNvCommHandlerEntry kIncomingHandlers[] = {
    {"COMMAND-REQUEST", NvFmOnCommandRequest},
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
    if (c == nullptr) return ENvInvalidArgument;
    if (c->commMgr == nullptr) return ENvOk;
    // The engine context becomes the user data of every incoming key, keeping
    // the handler that the configuration bound.
    NvStatus st = ENvOk;
    for (uint32_t key = 1; key <= kLastDataKey; ++key) {
        st = NvCommSetMsgHandler(Manager(c), nullptr, key, nullptr, c);
    }
    if (st != ENvOk) return st;
    for (uint32_t key : {kNvCommPropGetRequest, kNvCommPropSetRequest, kNvCommCommandRequest}) {
        st = NvCommSetMsgHandler(Manager(c), nullptr, key, nullptr, c);
        if (st != ENvOk) return st;
    }
    return ENvOk;
}

NvStatus NvFmOnCommandRequest(void* user, uint32_t, uint32_t, void*) {
    auto* c = static_cast<SNvEngineContext*>(user);
    if (c == nullptr || c->commMgr == nullptr) return ENvInvalidArgument;
    // Every command is answered at once with a REC report carrying the counter.
    const uint32_t counter = c->commandCounter.fetch_add(1) + 1;
    SNvCommandData rec{};
    rec.code = kCommandRec;
    rec.number = counter;
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0].key = ENvCommKeyCommand;
    NvOsTimeNow(&list.messages[0].time);
    list.messages[0].payload = &rec;
    NvCommMgrSend(Manager(c), &list);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_FM, "NvFmOnCommandRequest", "aE5,%d,%d", static_cast<int>(counter),
               static_cast<int>(c->pendingCommand.load()));
    return ENvOk;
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
    // Log sinks find the manager by its name: none may reach it once it is gone.
    NvContextUnregister("COMMMGR", manager);
    c->commMgr = nullptr;
    return NvCommDestroy(&manager);
}
