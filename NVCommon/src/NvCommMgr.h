// The communication manager: named interfaces (move bytes) and protocols
// (messages <-> bytes) built from the configuration's COMM element, the
// route table of outgoing message keys, incoming handlers and the receiver
// threads of reading interfaces.
//
// Writing a new interface or protocol type: derive its record from
// SNvCommInterface or SNvCommProtocol (first base, zero-filled by the
// manager: no constructors), fill one const SNvCommInterfaceType or
// SNvCommProtocolType, and add one row {TYPE, &descriptor} to
// NvCommTypeTable (NvCommTypeTable.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "NvCommMessage.h"
#include "NvLock.h"
#include "NvOsTypes.h"
#include "NvProperties.h"
#include "NvStatus.h"
#include "NvThread.h"
#include "NvXmlParser.h"

constexpr uint32_t kNvCommMaxObjects = 20;
constexpr uint32_t kNvCommNameMax = 32;     // characters of an object name
constexpr uint32_t kNvCommMaxAttached = 4;  // interfaces per protocol, protocols per interface
constexpr uint32_t kNvCommRouteSlots = 4;   // protocols per key and direction
constexpr uint32_t kNvCommSendGroups = 20;  // protocols one grouped send can reach

enum ENvCommKind : uint32_t {
    ENvCommKindAny = 0,  // FindObject only
    ENvCommKindProtocol = 1,
    ENvCommKindInterface = 2,
};

constexpr uint32_t kNvCommFlagOpen = 0x1;  // interface open, protocol started

// A reader callback's result that ends its receiver thread.
constexpr NvStatus kNvCommReaderEnd = -23;

struct SNvCommManager;
struct SNvCommInterface;
struct SNvCommProtocol;
struct SNvCommInterfaceType;
struct SNvCommProtocolType;

// Incoming handler: (user data, key with bit 15, direction 0 data / 1 request, payload).
typedef NvStatus (*PFNvCommHandler)(void* user, uint32_t key, uint32_t direction, void* payload);
// The handler table given to NvCommCreate; ends with a null name.
struct SNvCommHandlerEntry {
    const char* name;  // HANDLER attribute of MESSAGE elements
    PFNvCommHandler handler;
};

// Reads what the interface has and hands it to NvCommReceiverDeliver; runs on
// the receiver thread. kNvCommReaderEnd ends the thread.
typedef NvStatus (*PFNvCommReader)(SNvCommInterface* iface);

// Header of every object. The whole object (header, kind fields, the type's
// own fields) is one zero-filled block of the descriptor's size.
struct SNvCommObject {
    char name[kNvCommNameMax + 4];              // NUL-terminated; empty while init runs
    const char* typeName;                       // as the type table spells it
    uint32_t kind;                              // ENvCommKind
    const SNvProperty* properties;              // the type's property table, or null
    SNvCommManager* manager;                    // owner
    uint32_t flags;                             // kNvCommFlagOpen; use NvCommObjectFlags()
    const SNvCommInterfaceType* interfaceType;  // set for kind 2
    const SNvCommProtocolType* protocolType;    // set for kind 1
};

struct SNvCommInterface : SNvCommObject {
    uint32_t protocolCount;
    SNvCommProtocol* protocols[kNvCommMaxAttached];
    SNvThread* receiver;    // from the first NvCommReceiverStart to NvCommReceiverDestroy
    PFNvCommReader reader;  // the receiver thread's callback; null ends the thread
};

struct SNvCommProtocol : SNvCommObject {
    SNvCommInterface* interfaces[kNvCommMaxAttached];
    uint32_t interfaceCount;
    PFNvCommHandler handlers[kNvCommKeyCount][2];  // [key][direction]
    void* handlerData[kNvCommKeyCount][2];
};

// Operation slots of an interface type; each returns an engine status.
struct SNvCommInterfaceType {
    uint32_t objectSize;  // sizeof the type's record
    uint32_t kind;        // ENvCommKindInterface
    const SNvProperty* properties;
    NvStatus (*init)(SNvCommInterface* iface, void* context);  // context: CONTEXT's pointer or null
    NvStatus (*open)(SNvCommInterface* iface);  // must accept an already open interface
    NvStatus (*close)(SNvCommInterface* iface);
    NvStatus (*destroy)(SNvCommInterface** iface);  // releases the type's resources, not the block
    NvStatus (*write)(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
    NvStatus (*read)(SNvCommInterface* iface, uint8_t* buffer, uint32_t size, uint32_t* count);
    NvStatus (*connect)(SNvCommInterface* iface);
    NvStatus (*disconnect)(SNvCommInterface* iface);
};

// Operation slots of a protocol type.
struct SNvCommProtocolType {
    uint32_t objectSize;
    uint32_t kind;  // ENvCommKindProtocol
    const SNvProperty* properties;
    NvStatus (*init)(SNvCommProtocol* protocol, void* context);
    NvStatus (*start)(SNvCommProtocol* protocol);
    NvStatus (*stop)(SNvCommProtocol* protocol);
    NvStatus (*destroy)(SNvCommProtocol** protocol);
    // At most 10 messages; runs on the sender's thread, several senders at once.
    NvStatus (*send)(SNvCommProtocol* protocol, SNvCommMessageList* list);
    // Bytes from an attached interface, on its receiver thread.
    NvStatus (*incoming)(SNvCommProtocol* protocol, const uint8_t* bytes, uint32_t length);
};

// One row of the type table: TYPE attribute -> descriptor (exactly one set).
struct SNvCommTypeEntry {
    const char* name;  // null ends a table
    const SNvCommInterfaceType* interfaceType;
    const SNvCommProtocolType* protocolType;
};

extern const SNvCommTypeEntry NvCommTypeTable[];

// Finds a type by name in NvCommTypeTable, then in the extra table. -9 when
// absent (logged), -1 null arguments.
NvStatus NvCommTypeFind(const char* name, const SNvCommTypeEntry** entry);
// Tests: types searched after the built-in ones (null removes them).
void NvCommTypeTableSetExtra(const SNvCommTypeEntry* extra);

struct SNvCommManager {
    SNvCommObject* objects[kNvCommMaxObjects];  // creation order
    uint32_t objectCount;
    // [key][slot][direction]; senders read it without the lock (atomic_ref).
    SNvCommProtocol* routes[kNvCommKeyCount][kNvCommRouteSlots][2];
    std::atomic<uint32_t> running;  // 1 between NvCommStart and NvCommStop
    NvLock lock;                    // "CommMgr"
    const SNvCommHandlerEntry* handlerTable;
};

// Flag word of an object, shared by its users' threads.
inline std::atomic_ref<uint32_t> NvCommObjectFlags(SNvCommObject* object) {
    return std::atomic_ref<uint32_t>(object->flags);
}
inline bool NvCommObjectIsOpen(SNvCommObject* object) {
    return (NvCommObjectFlags(object).load() & kNvCommFlagOpen) != 0;
}

// ---- Shared operations ---------------------------------------------------------
// Usable in any slot: the template takes the slot's signature.
template <typename... A>
NvStatus NvNop(A...) {
    return ENvOk;
}
template <typename... A>
NvStatus NvNotSupported(A...) {
    return ENvNotSupported;
}
template <typename... A>
NvStatus NvCommNoRead(A...) {
    return ENvGeneralFailure;
}
// Set / clear flag bit 0; -1 for a null object.
NvStatus NvCommObjectOpen(SNvCommObject* object);
NvStatus NvCommObjectClose(SNvCommObject* object);
inline NvStatus NvCommObjectOpen(SNvCommInterface* i) {
    return NvCommObjectOpen(static_cast<SNvCommObject*>(i));
}
inline NvStatus NvCommObjectClose(SNvCommInterface* i) {
    return NvCommObjectClose(static_cast<SNvCommObject*>(i));
}
// Generic protocol start / stop: the same, but -11 for a null protocol.
NvStatus NvCommProtocolStart(SNvCommProtocol* protocol);
NvStatus NvCommProtocolStop(SNvCommProtocol* protocol);

// ---- Manager and objects -------------------------------------------------------
// -11 null out; allocation and lock failures passed on.
NvStatus NvCommCreate(SNvCommManager** manager, const SNvCommHandlerEntry* handlers);
// Creates and registers one object. -11 null argument; -1 a name over 32
// characters; -9 unknown type or CONTEXT key; -8 the 20 objects are taken;
// init's failure (nothing registered).
NvStatus NvCommCreateObject(SNvCommManager* manager, const char* name, const char* typeName,
                            const char* contextName);
// kind 0 matches either kind. -9 not found; -11 null manager or name.
NvStatus FindObject(SNvCommManager* manager, const char* name, uint32_t kind,
                    SNvCommObject** object);
// -3 when either is missing; a fifth attachment is ignored (0).
NvStatus NvCommAttachInterface(SNvCommManager* manager, const char* protocolName,
                               const char* interfaceName);
// Binds an outgoing key (bit 15 = request) in its first free slot; a fifth
// binding is logged and ignored (0). -11 null; -9 no such protocol; -8 key
// above 31. While running, the protocol is started and that result returned.
NvStatus NvCommAttachProtocol(SNvCommManager* manager, uint32_t key, const char* protocolName);
// Registers a handler (null keeps the one stored) and its user data on one
// protocol, or on every protocol when protocolName is null. -9 unnamed key.
NvStatus NvCommSetMsgHandler(SNvCommManager* manager, const char* protocolName, uint32_t key,
                             PFNvCommHandler handler, void* user);
NvStatus SetMsgHandlerAndMsgData(SNvCommProtocol* protocol, uint32_t key, PFNvCommHandler handler,
                                 void* user);
// Starts every protocol (opening its interfaces); sets running.
NvStatus NvCommStart(SNvCommManager* manager);
// Clears running, stops every protocol (closing its interfaces) and stops and
// joins every receiver thread. The first failure, else 0.
NvStatus NvCommStop(SNvCommManager* manager);
NvStatus StartProtocol(SNvCommProtocol* protocol);
NvStatus StopProtocolAndInterface(SNvCommProtocol* protocol);
// Type's destroy, then frees the block and clears the pointer.
NvStatus NvCommObjectDestroy(SNvCommObject** object);
NvStatus NvCommDestroy(SNvCommManager** manager);
NvStatus NvCommInterfaceConnect(SNvCommInterface* iface);
NvStatus NvCommInterfaceDisConnect(SNvCommInterface* iface);

// ---- Sending and receiving -----------------------------------------------------
// Sends on the caller's thread, without the manager lock. A list over 11
// messages, or one that gives any protocol more than 10, is refused with -8
// and nothing is sent. The first failing protocol call's status, else the last.
NvStatus NvCommMgrSend(SNvCommManager* manager, SNvCommMessageList* list);
// Called by a protocol for each message it assembled; the handler's status.
NvStatus HandleMsg(SNvCommProtocol* protocol, uint32_t key, void* payload);

// Starts the interface's receiver thread (priority cap 8), or wakes it.
NvStatus NvCommReceiverStart(SNvCommInterface* iface, const char* threadName, PFNvCommReader reader,
                             uint32_t stackSize, uintptr_t userValue, uint32_t priority);
// Asks the thread to end (0 without thread).
NvStatus NvCommReceiverStop(SNvCommInterface* iface);
// Joins and frees the thread (0 without thread).
NvStatus NvCommReceiverDestroy(SNvCommInterface* iface);
// Incoming operation of every attached protocol, in attachment order; 0.
NvStatus NvCommReceiverDeliver(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);

// Sleeps on the calling receiver thread's event, so that a stop or an open
// ends the sleep at once (a plain sleep on other threads). 0.
NvStatus NvCommReceiverIdle(uint32_t milliseconds);

// ---- Configuration ---------------------------------------------------------------
// Element handlers of the COMM element's children (INTERFACE, PROTOCOL,
// MESSAGE); the reader's context must be the manager.
extern const SNvXmlNode NvCommMgrXmlNodes[];
// A one-row table {COMM} whose children are NvCommMgrXmlNodes, for a root
// table whose child selector makes the manager the context of COMM.
extern const SNvXmlNode NvCommMgrXmlCommNode[];

NvStatus NvCommMgrXmlInterfaceReader(const char* element, const SNvXmlAttribute* attributes,
                                     void** context, const SNvProperty** properties,
                                     const SNvXmlNode** children);
NvStatus NvCommMgrXmlProtocolReader(const char* element, const SNvXmlAttribute* attributes,
                                    void** context, const SNvProperty** properties,
                                    const SNvXmlNode** children);
NvStatus NvCommMgrXmlParamReader(const char* element, const SNvXmlAttribute* attributes,
                                 void** context, const SNvProperty** properties,
                                 const SNvXmlNode** children);
NvStatus NvCommMgrXmlMessageReader(const char* element, const SNvXmlAttribute* attributes,
                                   void** context, const SNvProperty** properties,
                                   const SNvXmlNode** children);
NvStatus NvCommMgrXmlInterfaceWriter(const SNvXmlNode* node, NvOsHandle file, uint32_t depth,
                                     void** context, const SNvProperty** properties);
NvStatus NvCommMgrXmlProtocolWriter(const SNvXmlNode* node, NvOsHandle file, uint32_t depth,
                                    void** context, const SNvProperty** properties);
NvStatus NvCommMgrXmlMessageWriter(const SNvXmlNode* node, NvOsHandle file, uint32_t depth,
                                   void** context, const SNvProperty** properties);
