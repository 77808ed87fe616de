#include "NvFmComm.h"

#include "NvCommMessage.h"
#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvEngineTypes.h"
#include "NvFmAiding.h"
#include "NvFmCommand.h"
#include "NvFmContext.h"
#include "NvLog.h"
#include "NvTime.h"

namespace {

constexpr uint32_t kLastDataKey = 31;

// The engine's named incoming handlers (MESSAGE elements name them).
const SNvCommHandlerEntry kIncomingHandlers[] = {
    {"EPHEMERIS-DATA", NvFmOnEphemerisData},
    {"ALMANAC-DATA", NvFmOnAlmanacData},
    {"TIME-DATA", NvFmOnTimeData},
    {"POSITION-DATA", NvFmOnPositionData},
    {"IONOSPHERE-DATA", NvFmOnIonosphereData},
    {"PROP-GET-REQUEST", NvFmOnPropGetRequest},
    {"PROP-SET-REQUEST", NvFmOnPropSetRequest},
    {"COMMAND-REQUEST", NvFmOnCommandRequest},
    {"BITS-DATA", NvFmOnBitsData},
    {"SMS-DATA", NvFmOnSmsData},
    {"TLM-DATA", NvFmOnTlmData},
    {"LT-EPHEMERIS-DATA", NvFmOnLtEphemerisData},
    {nullptr, nullptr},
};

SNvCommManager* Manager(SNvEngineContext* c) {
    return static_cast<SNvCommManager*>(c->commMgr);
}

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

NvStatus NvFmSendMessage(void* commMgr, uint32_t key, void* payload) {
    if (commMgr == nullptr) return ENvInvalidArgument;
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0].key = static_cast<uint16_t>(key);
    NvTimeNow(&list.messages[0].time);
    list.messages[0].payload = payload;
    return NvCommMgrSend(static_cast<SNvCommManager*>(commMgr), &list);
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
