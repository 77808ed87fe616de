// Sending keyed messages, calling incoming handlers and the receiver threads.
#include <cstring>

#include "NvCommMgr.h"
#include "NvCommMgrInternal.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvCommMgr";

// The receiver thread that runs on this thread, for NvCommReceiverIdle.
thread_local SNvThread* tReceiver = nullptr;

// Holds one protocol together with the messages routed to it, so that SendGrouped can give a
// protocol its whole share in a single send call.
struct SNvCommSendGroup {
    SNvCommProtocol* protocol;
    SNvCommMessageList list;  // at most kNvCommMaxGroupMessages
};

// The masked key indexes the table without a range check, so callers must have passed the key
// through KeyRoutable first. A null result means an empty slot. The atomic load lets a route be
// read while another thread replaces it.
SNvCommProtocol* Route(SNvCommManager* m, uint32_t key, uint32_t slot) {
    return std::atomic_ref<SNvCommProtocol*>(
               m->routes[key & kNvCommKeyMask][slot][NvCommKeyDirection(key)])
        .load(std::memory_order_acquire);
}

// Connect every interface, send once, disconnect every interface.
NvStatus SendThrough(SNvCommProtocol* protocol, SNvCommMessageList* list) {
    NvStatus st = ENvOk;
    // Reading the count once makes the connect and disconnect loops cover the same number of
    // entries. The second bound in both loops keeps the index inside the attachment array.
    const uint32_t count = protocol->interfaceCount;
    for (uint32_t i = 0; i < count && i < kNvCommMaxAttached; ++i)
        st = NvCommInterfaceConnect(protocol->interfaces[i]);
    if (st < 0) return st;
    // A protocol type without a send callback reports ENvNotSupported.
    st = protocol->protocolType->send ? protocol->protocolType->send(protocol, list)
                                      : ENvNotSupported;
    if (st < 0) return st;
    for (uint32_t i = 0; i < count && i < kNvCommMaxAttached; ++i) {
        st = NvCommInterfaceDisConnect(protocol->interfaces[i]);
        if (st < 0) break;
    }
    return st;
}

// Checks just the bits under kNvCommKeyMask, because those are what Route uses as the first index
// into the routes table.
bool KeyRoutable(uint32_t key) {
    return (key & kNvCommKeyMask) < kNvCommKeyCount;
}

// Sends the one message through each occupied slot in turn, with no grouping block to allocate. If
// one slot returns -9 and the next returns 0, result ends at 0 but first still holds -9, and that
// is what the caller gets. With no route at all both stay ENvOk, so an unrouted message counts as
// success.
NvStatus SendSingle(SNvCommManager* m, SNvCommMessageList* list) {
    const uint32_t key = list->messages[0].key;
    NvStatus result = ENvOk;
    NvStatus first = ENvOk;
    for (uint32_t s = 0; s < kNvCommRouteSlots; ++s) {
        SNvCommProtocol* p = Route(m, key, s);
        if (p == nullptr) continue;
        result = SendThrough(p, list);
        // A later slot's success must not hide this failure.
        if (result < 0 && first == ENvOk) first = result;
    }
    return first < 0 ? first : result;
}

// Works in two passes: the first copies each message into the group of every protocol it is routed
// to, the second sends each group once. If messages 0 and 2 go to one protocol and message 1 to
// another, the first protocol gets a list of two and the second a list of one. Messages keep their
// order within a group.
NvStatus SendGrouped(SNvCommManager* m, SNvCommMessageList* list) {
    COMM_LOG(NVLOG_DEBUG3, "Grouping by protocols (%d messages)", static_cast<int>(list->count));
    void* block = nullptr;
    // The group counts are not set to zero in this function, so it depends on the block arriving
    // cleared. Past this point every path must reach the NvMemoryFree at the end, which is why
    // errors are kept in result instead of being returned.
    NvStatus st = NvMemoryAllocate(&block, sizeof(SNvCommSendGroup) * kNvCommSendGroups, "CommMgr",
                                   "msg", kUnit, __LINE__);
    if (st < 0) {
        COMM_FAILURE(st);
        return st;
    }
    auto* groups = static_cast<SNvCommSendGroup*>(block);
    uint32_t used = 0;
    bool routed = false;
    NvStatus result = ENvOk;
    // Both loops test result, so a break out of the slot loop with an error also ends the message
    // loop.
    for (uint32_t i = 0; i < list->count && result >= 0; ++i) {
        const SNvCommMessage& message = list->messages[i];
        for (uint32_t s = 0; s < kNvCommRouteSlots && result >= 0; ++s) {
            SNvCommProtocol* p = Route(m, message.key, s);
            if (p == nullptr) continue;
            routed = true;
            // Linear search over the groups in use; stopping at used means that this protocol has
            // no group yet.
            uint32_t g = 0;
            while (g < used && groups[g].protocol != p) ++g;
            if (g == used) {
                // Tested before the append, since the block has room for exactly kNvCommSendGroups
                // groups.
                if (used == kNvCommSendGroups) {
                    result = ENvOutOfBounds;
                    break;
                }
                groups[used++].protocol = p;
            }
            SNvCommMessageList& l = groups[g].list;
            // Dropping the message and reporting success would lose output
            // unseen: the whole list is refused instead.
            if (l.count >= kNvCommMaxGroupMessages) {
                COMM_LOG(NVLOG_ERROR, "More than %d messages for protocol %s",
                         static_cast<int>(kNvCommMaxGroupMessages), p->name);
                result = ENvOutOfBounds;
                break;
            }
            l.messages[l.count++] = message;
        }
    }
    // Sending starts once the whole list has been placed, so an overflow above leaves nothing half
    // sent. A group that fails does not stop the later ones, and the first failure is reported.
    if (result >= 0 && routed) {
        NvStatus first = ENvOk;
        for (uint32_t g = 0; g < used; ++g) {
            COMM_LOG(NVLOG_DEBUG2, "protocol #%d/%d (%s) [msg=%d]", static_cast<int>(g),
                     static_cast<int>(used), groups[g].protocol->name,
                     static_cast<int>(groups[g].list.messages[0].key));
            result = SendThrough(groups[g].protocol, &groups[g].list);
            if (result < 0 && first == ENvOk) first = result;
        }
        if (first < 0) result = first;
    } else if (result >= 0) {
        COMM_LOG(NVLOG_DEBUG3, "Nothing to send");
    }
    // A failed free is logged but not returned, so the caller still learns how the send itself
    // went.
    st = NvMemoryFree(&block, kUnit, __LINE__);
    if (st < 0) COMM_FAILURE(st);
    return result;
}

}  // namespace

// Checks the complete list before any message goes out: one bad key refuses all of them. An empty
// list is a success.
NvStatus NvCommMgrSend(SNvCommManager* manager, SNvCommMessageList* list) {
    if (manager == nullptr || list == nullptr) return ENvNullPointer;
    if (list->count == 0) {
        COMM_LOG(NVLOG_DEBUG3, "Nothing to send (empty message structure)");
        return ENvOk;
    }
    NvStatus st = ENvOk;
    // The error set here also stops the key loop below, so an oversized count is not used to index
    // messages.
    if (list->count > kNvCommMaxSendMessages) {
        COMM_LOG(NVLOG_ERROR, "Too many messages (%d, at most %d)", static_cast<int>(list->count),
                 static_cast<int>(kNvCommMaxSendMessages));
        st = ENvOutOfBounds;
    }
    for (uint32_t i = 0; i < list->count && st >= 0; ++i) {
        if (!KeyRoutable(list->messages[i].key)) {
            COMM_LOG(NVLOG_ERROR, "Invalid message type = %d",
                     static_cast<int>(list->messages[i].key & kNvCommKeyMask));
            st = ENvOutOfBounds;
        }
    }
    if (st >= 0) st = list->count == 1 ? SendSingle(manager, list) : SendGrouped(manager, list);
    if (st < 0) COMM_FAILURE(st);
    return st;
}

// Runs in two stages. A property set is first tried on the protocol's own properties; whether the
// path was found there or not, the message then goes on to the registered handler. Any other
// property error ends the call early.
NvStatus HandleMsg(SNvCommProtocol* protocol, uint32_t key, void* payload) {
    if (protocol == nullptr) return ENvNullPointer;
    if (key == ENvCommKeyPropSet) {
        auto* property = static_cast<SNvPropertyData*>(payload);
        if (property == nullptr || property->path == nullptr || property->value == nullptr)
            return ENvInvalidArgument;
        COMM_LOG(NVLOG_DEBUG3, "Try local property");
        COMM_LOG(NVLOG_INFO, "key= %s type=%d", property->path,
                 static_cast<int>(property->value->type));
        COMM_TRACE(NVLOG_INFO, "agH,%s,%d", property->path,
                   static_cast<int>(property->value->type));
        if (property->value->type == ENvVariantBool) {
            const char* text = property->value->value.b ? "On" : "Off";
            COMM_LOG(NVLOG_INFO, "value= %s", text);
            COMM_TRACE(NVLOG_INFO, "agG,%s", text);
        }
        // A protocol without properties is treated like one that does not know the path, so the
        // handler still gets its turn.
        const NvStatus st = protocol->properties != nullptr
                                ? NvPropertySetByPath(protocol->properties, property->path,
                                                      property->value, protocol)
                                : ENvDataNotFound;
        if (st == ENvDataNotFound) {
            COMM_LOG(NVLOG_DEBUG3, "Not a local property");
        } else if (st < 0) {
            COMM_FAILURE(st);
            return st;
        } else {
            COMM_LOG(NVLOG_DEBUG3, "Local property set");
        }
    }
    const uint32_t k = key & kNvCommKeyMask;
    // Must come before the handler lookup, which uses k as an array index.
    if (k >= kNvCommKeyCount) {
        COMM_LOG(NVLOG_ERROR, "Invalid msg type %u", k);
        COMM_TRACE(NVLOG_ERROR, "agC,%u", k);
        return ENvNotSupported;
    }
    const uint32_t d = NvCommKeyDirection(key);
    const PFNvCommHandler handler =
        std::atomic_ref<PFNvCommHandler>(protocol->handlers[k][d]).load(std::memory_order_acquire);
    if (handler == nullptr) {
        COMM_LOG(NVLOG_ERROR, "Message type %d (%s) not supported", static_cast<int>(k),
                 d ? "Request" : "Data");
        COMM_TRACE(NVLOG_ERROR, "agB,%d,%s", static_cast<int>(k), d ? "Request" : "Data");
        return ENvNotSupported;
    }
    // Loaded after the handler, so a writer that stores the user pointer first and releases the
    // handler last lets this code see the data belonging to a newly installed handler.
    void* user =
        std::atomic_ref<void*>(protocol->handlerData[k][d]).load(std::memory_order_acquire);
    const NvStatus st = handler(user, key, d, payload);
    if (st < 0) COMM_FAILURE(st);
    return st;
}

// ---- Receiver threads ------------------------------------------------------------------

namespace {

// The starting thread writes the reader while the receiver thread loads it, so access goes through
// this atomic view.
std::atomic_ref<PFNvCommReader> ReaderOf(SNvCommInterface* iface) {
    return std::atomic_ref<PFNvCommReader>(iface->reader);
}

// Loops until shutdown is requested, the reader is null or the reader returns kNvCommReaderEnd,
// and returns the reader's last status.
NvStatus NvCommReceiverThread(SNvThread* thread) {
    auto* iface = static_cast<SNvCommInterface*>(thread->owner);
    // Lets NvCommReceiverIdle, when called from inside the reader, wait on this thread's event
    // instead of sleeping.
    tReceiver = thread;
    NvStatus result = ENvOk;
    for (;;) {
        bool stop = false;
        NvThreadIsShutdownRequested(thread, &stop);
        if (stop) break;
        COMM_LOG(NVLOG_DEBUG3, "NvCommReceiverThread - in while loop");
        const PFNvCommReader reader = ReaderOf(iface).load();
        if (reader == nullptr) break;
        if (NvCommObjectIsOpen(iface)) {
            result = reader(iface);
            // Other results, errors included, keep the loop going, so a reader with nothing to do
            // should block or idle to avoid spinning.
            if (result == kNvCommReaderEnd) break;
        } else {
            // A closed interface parks the thread without a timeout. Calling NvCommReceiverStart
            // again signals this event, and the loop then repeats all its checks.
            NvThreadEventWait(thread, kNvWaitForever);
        }
    }
    tReceiver = nullptr;
    return result;
}

}  // namespace

// On an interface that already has a receiver this just wakes the thread; the other arguments,
// even a different reader, are ignored.
NvStatus NvCommReceiverStart(SNvCommInterface* iface, const char* threadName, PFNvCommReader reader,
                             uint32_t stackSize, uintptr_t userValue, uint32_t priority) {
    if (iface == nullptr) return ENvNullPointer;
    if (iface->receiver != nullptr) return NvThreadEventSignal(iface->receiver);
    // Stored before the thread starts, because the thread ends as soon as it loads a null reader.
    ReaderOf(iface).store(reader);
    SNvThread* thread = nullptr;
    const NvStatus st = NvThreadStart(&thread, threadName, NvCommReceiverThread, stackSize, iface,
                                      userValue, priority, ENvThreadPriorityHighest);
    if (st < 0) {
        ReaderOf(iface).store(nullptr);
        COMM_FAILURE(st);
        return st;
    }
    // The new thread may already be running here, so a reader cannot count on iface->receiver
    // being set.
    iface->receiver = thread;
    return ENvOk;
}

// Requests the shutdown but leaves iface->receiver set, so a later NvCommReceiverStart signals the
// old thread until NvCommReceiverDestroy has succeeded.
NvStatus NvCommReceiverStop(SNvCommInterface* iface) {
    if (iface == nullptr) return ENvNullPointer;
    if (iface->receiver == nullptr) return ENvOk;
    return NvThreadSignalShutdown(iface->receiver);
}

NvStatus NvCommReceiverDestroy(SNvCommInterface* iface) {
    if (iface == nullptr) return ENvNullPointer;
    if (iface->receiver == nullptr) return ENvOk;
    const NvStatus st = NvThreadDestroy(&iface->receiver);
    if (st < 0) return st;  // a hung thread keeps its interface
    ReaderOf(iface).store(nullptr);
    return ENvOk;
}

// Offers the same bytes to each attached protocol in order of attachment, skipping types without
// an incoming callback.
NvStatus NvCommReceiverDeliver(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length) {
    if (iface == nullptr) return ENvNullPointer;
    for (uint32_t i = 0; i < iface->protocolCount && i < kNvCommMaxAttached; ++i) {
        SNvCommProtocol* p = iface->protocols[i];
        if (p->protocolType->incoming != nullptr) p->protocolType->incoming(p, bytes, length);
    }
    return ENvOk;
}

NvStatus NvCommReceiverIdle(uint32_t milliseconds) {
    // Keeps the product below kNvWaitForever, so that a long idle neither overflows nor turns into
    // an endless wait. Were that constant 10500, the limit would be 9 and the longest wait 9000.
    if (milliseconds > kNvWaitForever / 1000u - 1) milliseconds = kNvWaitForever / 1000u - 1;
    if (tReceiver == nullptr) {
        NvOsSleep(milliseconds * 1000u);
        return ENvOk;
    }
    // Waiting on the event lets a signal cut the idle short; running out of time is the normal end
    // and becomes ENvOk.
    const NvStatus st = NvThreadEventWait(tReceiver, milliseconds * 1000u);
    return st == ENvTimeout ? ENvOk : st;
}
