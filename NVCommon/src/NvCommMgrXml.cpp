// The COMM element of the configuration: INTERFACE, PROTOCOL (with their
// PROPERTY children) and MESSAGE readers.
#include <cstring>

#include "NvCommMgr.h"
#include "NvCommMgrInternal.h"
#include "NvOsSystemServices.h"
#include "NvString.h"
#include "NvXmlText.h"

namespace {

// Walks the array up to the entry with a null name and returns null if the attribute is absent.
// NvStringEqual yields 0 on a match. The loop does not stop at a match, so of two attributes with
// the same name the later one wins.
const char* Attribute(const SNvXmlAttribute* attributes, const char* name) {
    const char* value = nullptr;
    for (const SNvXmlAttribute* a = attributes; a != nullptr && a->name != nullptr; ++a)
        if (NvStringEqual(a->name, name, 0) == 0) value = a->value;
    return value;
}

// PROPERTY children of an element whose object was not created.
NvStatus IgnoredParamReader(const char*, const SNvXmlAttribute* attributes, void**,
                            const SNvProperty**, const SNvXmlNode**) {
    const char* name = Attribute(attributes, "NAME");
    COMM_LOG(NVLOG_WARNING, "Property \"%s\" ignored: its object was not created",
             name ? name : "");
    return ENvOk;
}

// Leaves the context alone, so the manager remains the context that the INTERFACE, PROTOCOL and
// MESSAGE readers expect.
NvStatus CommReader(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                    const SNvXmlNode**) {
    return ENvOk;
}

// For elements whose object exists: NvCommMgrXmlParamReader casts the context to SNvCommObject, so
// the element's reader must have put the new object there.
const SNvXmlNode kObjectChildren[] = {
    {"PROPERTY", nullptr, NvCommMgrXmlParamReader, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// For a PROTOCOL that could not be created. The context is then still the manager, which must not
// reach NvCommMgrXmlParamReader; the reader used here does not touch the context.
const SNvXmlNode kIgnoredChildren[] = {
    {"PROPERTY", nullptr, IgnoredParamReader, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The object that the last successful creation appended.
SNvCommObject* LastObject(SNvCommManager* m) {
    return m->objectCount > 0 ? m->objects[m->objectCount - 1] : nullptr;
}

// The values double as the direction index of the routes and handlers arrays, and match the order
// of kTypes in the message writer.
const SNvLookupEntry kMessageTypes[] = {{"REQUEST", 1}, {"DATA", 0}, {nullptr, 0}};

}  // namespace

// Rows follow the direction of the references: a PROTOCOL attaches interfaces by name and a
// MESSAGE names a protocol, so whatever is referred to has to be created earlier.
const SNvXmlNode NvCommMgrXmlNodes[] = {
    {"INTERFACE", NvCommMgrXmlInterfaceWriter, NvCommMgrXmlInterfaceReader, nullptr,
     kObjectChildren, nullptr},
    {"PROTOCOL", NvCommMgrXmlProtocolWriter, NvCommMgrXmlProtocolReader, nullptr, kObjectChildren,
     nullptr},
    {"MESSAGE", NvCommMgrXmlMessageWriter, NvCommMgrXmlMessageReader, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const SNvXmlNode NvCommMgrXmlCommNode[] = {
    {"COMM", NvXmlWriteNode, CommReader, nullptr, NvCommMgrXmlNodes, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Creates the interface and makes it the context, so that its PROPERTY children are applied to it.
// Unlike the protocol reader, it returns a failed creation to the caller.
NvStatus NvCommMgrXmlInterfaceReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                     const SNvProperty**, const SNvXmlNode** children) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    const char* name = Attribute(attributes, "NAME");
    const char* type = Attribute(attributes, "TYPE");
    const char* contextName = Attribute(attributes, "CONTEXT");
    COMM_LOG(NVLOG_DEBUG3, "Create object \"%s\" of type \"%s\"", name ? name : "",
             type ? type : "");
    if (contextName != nullptr) COMM_LOG(NVLOG_DEBUG3, "Context = \"%s\"", contextName);
    // NvCommCreateObject returns just a status, so growth of objectCount is the sign that there is
    // a new object to pick up.
    const uint32_t before = m->objectCount;
    const NvStatus st = NvCommCreateObject(m, name, type, contextName);
    if (st < 0) return st;
    if (m->objectCount > before) *context = LastObject(m);
    if (children != nullptr) *children = kObjectChildren;
    return ENvOk;
}

// Tolerates a protocol that cannot be created: the problem is logged, the element's properties are
// ignored and reading goes on with ENvOk. A null context is the one error it returns.
NvStatus NvCommMgrXmlProtocolReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                    const SNvProperty**, const SNvXmlNode** children) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    const char* name = Attribute(attributes, "NAME");
    const char* type = Attribute(attributes, "TYPE");
    const char* contextName = Attribute(attributes, "CONTEXT");
    // Set before anything can fail, so that the early returns below leave the harmless child table
    // in place. It is swapped for kObjectChildren once the context is the protocol.
    if (children != nullptr) *children = kIgnoredChildren;
    COMM_LOG(NVLOG_DEBUG3, "Create object \"%s\" of type \"%s\"", name ? name : "",
             type ? type : "");
    if (contextName != nullptr) COMM_LOG(NVLOG_DEBUG3, "Context = \"%s\"", contextName);
    const uint32_t before = m->objectCount;
    NvStatus st = NvCommCreateObject(m, name, type, contextName);
    if (st == ENvDataNotFound) {
        COMM_LOG(NVLOG_WARNING, "Cannot find the required protocol. Ignoring");
        COMM_TRACE(NVLOG_WARNING, "agy");
        return ENvOk;
    }
    if (st < 0 || m->objectCount == before) {
        COMM_FAILURE(st);
        return ENvOk;
    }
    SNvCommObject* protocol = LastObject(m);
    // The attributes are independent: a missing one is skipped and a failed attachment does not
    // stop the next. With INTERFACE and INTERFACE3 given and both attached, the protocol has two
    // interfaces, which WriteObjects saves as INTERFACE and INTERFACE2.
    for (const char* attribute : {"INTERFACE", "INTERFACE2", "INTERFACE3", "INTERFACE4"}) {
        const char* iface = Attribute(attributes, attribute);
        if (iface == nullptr) continue;
        st = NvCommAttachInterface(m, protocol->name, iface);
        if (st < 0) COMM_FAILURE(st);
    }
    // The PROPERTY children belong to the protocol even when an attachment failed.
    *context = protocol;
    if (children != nullptr) *children = kObjectChildren;
    return ENvOk;
}

// Sets one property on the object that the enclosing element put into the context. An object
// without properties, a missing NAME or a refused value is logged and skipped, so one bad PROPERTY
// does not fail the element.
NvStatus NvCommMgrXmlParamReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                 const SNvProperty**, const SNvXmlNode**) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* object = static_cast<SNvCommObject*>(*context);
    const char* path = Attribute(attributes, "NAME");
    const char* value = Attribute(attributes, "VALUE");
    if (object->properties == nullptr) {
        COMM_LOG(NVLOG_DEBUG3, "\"%s\" has no properties: \"%s\" ignored", object->name,
                 path ? path : "");
        return ENvOk;
    }
    if (path == nullptr) {
        COMM_LOG(NVLOG_WARNING, "PROPERTY of \"%s\" without NAME ignored", object->name);
        return ENvOk;
    }
    SNvVariant variant{};
    // The value is handed over as text whatever the property's own type. A missing VALUE becomes a
    // null text.
    variant.type = ENvVariantText;
    variant.value.text = value;
    const NvStatus st = NvPropertySetByPath(object->properties, path, &variant, object);
    if (st < 0) {
        COMM_LOG(NVLOG_WARNING, "Failed setting \"%s\" (\"%s\") of \"%s\"", path,
                 value ? value : "", object->name);
        COMM_FAILURE(st);
    }
    return ENvOk;
}

// Turns the message name into a key, then routes that key to the protocol for sending, registers a
// handler for receiving, or does both. Configuration mistakes are logged and answered with ENvOk,
// so the remaining elements can still be read.
NvStatus NvCommMgrXmlMessageReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                   const SNvProperty**, const SNvXmlNode**) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    const char* name = Attribute(attributes, "NAME");
    const char* protocol = Attribute(attributes, "PROTOCOL");
    const char* direction = Attribute(attributes, "DIRECTION");
    const char* type = Attribute(attributes, "TYPE");
    const char* handlerName = Attribute(attributes, "HANDLER");

    uint32_t key = 0;
    if (name == nullptr || NvLookupGet(ENvCommMessageKeyTable, name, nullptr, &key, nullptr) < 0) {
        COMM_LOG(NVLOG_ERROR, "Unknown message \"%s\"", name ? name : "");
        COMM_FAILURE(ENvNotSupported);
        return ENvOk;
    }
    // Each recognised DIRECTION switches the opposite way off. Without the attribute, or with any
    // other text, the message is set up both ways.
    bool outgoing = true;
    bool incoming = true;
    if (direction != nullptr && NvStringEqual(direction, "INCOMING", 0) == 0) outgoing = false;
    if (direction != nullptr && NvStringEqual(direction, "OUTGOING", 0) == 0) incoming = false;
    uint32_t request = 0;
    // TYPE has no default: a missing one is refused like an unknown one.
    if (type == nullptr || NvLookupGet(kMessageTypes, type, nullptr, &request, nullptr) < 0) {
        COMM_LOG(NVLOG_ERROR, "Message \"%s\": TYPE \"%s\" is neither DATA nor REQUEST", name,
                 type ? type : "");
        // Logs one failure for each direction that is lost, so an element without DIRECTION logs
        // two.
        if (outgoing) COMM_FAILURE(ENvNotSupported);
        if (incoming) COMM_FAILURE(ENvNotSupported);
        return ENvOk;
    }
    // Must happen before the calls below, which both take the key with its direction included.
    if (request) key |= kNvCommRequestBit;

    NvStatus st = ENvOk;
    if (outgoing) {
        st = NvCommAttachProtocol(m, key, protocol);
        // For a message that goes both ways, a failed route also skips the handler registration.
        if (st < 0) {
            COMM_FAILURE(st);
            return ENvOk;
        }
    }
    if (incoming) {
        PFNvCommHandler handler = nullptr;
        // Starting from not found lets a missing HANDLER attribute, a missing table and an unknown
        // name all end in the same failure without separate checks.
        st = ENvDataNotFound;
        for (const SNvCommHandlerEntry* e = m->handlerTable;
             handlerName != nullptr && e != nullptr && e->name != nullptr; ++e) {
            if (NvStringEqual(e->name, handlerName, 0) == 0) {
                handler = e->handler;
                st = ENvOk;
                break;
            }
        }
        if (st >= 0) st = NvCommSetMsgHandler(m, protocol, key, handler, nullptr);
        if (st < 0) {
            COMM_LOG(NVLOG_ERROR, "Message \"%s\": no handler \"%s\"", name,
                     handlerName ? handlerName : "");
            COMM_FAILURE(st);
        }
    }
    return ENvOk;
}

// ---- Writers ---------------------------------------------------------------------------

namespace {

// Names came from attribute values, which may hold escaped characters.
const char* Escaped(const char* text, char* buffer, uint32_t size) {
    // The result may be the caller's buffer, so it has to be used before that buffer is filled
    // again.
    return NvXmlEscape(text, buffer, size) == ENvOk ? buffer : text;
}

// Shared by the interface and protocol writers: goes through all objects in their stored order and
// writes those of the wanted kind. An object without properties becomes a self-closing element,
// the others enclose their PROPERTY children.
NvStatus WriteObjects(NvOsHandle file, uint32_t depth, void** context, uint32_t kind) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    const char* element = kind == ENvCommKindInterface ? "INTERFACE" : "PROTOCOL";
    for (uint32_t i = 0; i < m->objectCount; ++i) {
        SNvCommObject* o = m->objects[i];
        if (o->kind != kind) continue;
        // Six bytes per character leave room for a name made up entirely of double quotes, whose
        // entity is six characters long: a name of 10 would need 60. The extra four characters
        // cover the terminator.
        char name[6 * (kNvCommNameMax + 4)];
        NvXmlWriteIndent(file, depth);
        NvOsFilePrintf(file, "<%s NAME=\"%s\" TYPE=\"%s\"", element,
                       Escaped(o->name, name, sizeof name), o->typeName);
        if (kind == ENvCommKindProtocol) {
            // The attachments, so that the saved file builds the same links.
            auto* p = static_cast<SNvCommProtocol*>(o);
            const char* attributes[] = {"INTERFACE", "INTERFACE2", "INTERFACE3", "INTERFACE4"};
            // The array above has four names, so kNvCommMaxAttached must not grow past 4 unless
            // names are added here and in NvCommMgrXmlProtocolReader.
            for (uint32_t k = 0; k < p->interfaceCount && k < kNvCommMaxAttached; ++k)
                NvOsFilePrintf(file, " %s=\"%s\"", attributes[k],
                               Escaped(p->interfaces[k]->name, name, sizeof name));
        }
        if (o->properties == nullptr) {
            NvOsFilePrintf(file, "/>\n");
            continue;
        }
        NvOsFilePrintf(file, ">\n");
        // NvXmlWriteProperties takes its context by address, hence the local copy of the pointer.
        void* owner = o;
        NvXmlWriteProperties(o->properties, file, depth + 1, &owner, nullptr);
        NvXmlWriteIndent(file, depth);
        NvOsFilePrintf(file, "</%s>\n", element);
    }
    return ENvOk;
}

// Reverse of the search in NvCommMgrXmlMessageReader. It gives null for an unset handler or one
// outside the table; if two names share a function, the first is returned, whichever one the
// configuration had used.
const char* HandlerName(const SNvCommManager* m, PFNvCommHandler handler) {
    for (const SNvCommHandlerEntry* e = m->handlerTable;
         handler != nullptr && e != nullptr && e->name != nullptr; ++e)
        if (e->handler == handler) return e->name;
    return nullptr;
}

}  // namespace

NvStatus NvCommMgrXmlInterfaceWriter(const SNvXmlNode*, NvOsHandle file, uint32_t depth,
                                     void** context, const SNvProperty**) {
    return WriteObjects(file, depth, context, ENvCommKindInterface);
}

NvStatus NvCommMgrXmlProtocolWriter(const SNvXmlNode*, NvOsHandle file, uint32_t depth,
                                    void** context, const SNvProperty**) {
    return WriteObjects(file, depth, context, ENvCommKindProtocol);
}

// Rebuilds MESSAGE elements from the live tables: for each key the outgoing routes first, then the
// incoming handlers of each protocol. A message configured without DIRECTION therefore comes back
// as two elements, one per direction, which read in to the same setup.
NvStatus NvCommMgrXmlMessageWriter(const SNvXmlNode*, NvOsHandle file, uint32_t depth,
                                   void** context, const SNvProperty**) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    static const char* const kTypes[] = {"DATA", "REQUEST"};
    char name[6 * (kNvCommNameMax + 4)];
    for (uint32_t key = 0; key < kNvCommKeyCount; ++key) {
        const char* keyName = NvCommMessageKeyName(key);
        // The reader finds a key by its name, so a key without one could not be read back.
        if (keyName == nullptr) continue;
        for (uint32_t slot = 0; slot < kNvCommRouteSlots; ++slot) {
            // The key counts up without its request bit; d supplies the direction and selects the
            // matching TYPE text.
            for (uint32_t d = 0; d < 2; ++d) {
                SNvCommProtocol* p = m->routes[key][slot][d];
                if (p == nullptr) continue;
                NvXmlWriteIndent(file, depth);
                NvOsFilePrintf(file, "<%s %s=\"%s\" %s=\"%s\" %s=\"%s\" %s=\"%s\"/>\n", "MESSAGE",
                               "NAME", keyName, "PROTOCOL", Escaped(p->name, name, sizeof name),
                               "TYPE", kTypes[d], "DIRECTION", "OUTGOING");
            }
        }
        for (uint32_t i = 0; i < m->objectCount; ++i) {
            if (m->objects[i]->kind != ENvCommKindProtocol) continue;
            auto* p = static_cast<SNvCommProtocol*>(m->objects[i]);
            for (uint32_t d = 0; d < 2; ++d) {
                const char* handler = HandlerName(m, p->handlers[key][d]);
                // Also leaves out a handler that was installed from code and is not in the table,
                // as there is no name to put into HANDLER.
                if (handler == nullptr) continue;
                NvXmlWriteIndent(file, depth);
                NvOsFilePrintf(file, "<%s %s=\"%s\" %s=\"%s\" %s=\"%s\" %s=\"%s\" %s=\"%s\"/>\n",
                               "MESSAGE", "NAME", keyName, "PROTOCOL",
                               Escaped(p->name, name, sizeof name), "TYPE", kTypes[d], "DIRECTION",
                               "INCOMING", "HANDLER", handler);
            }
        }
    }
    return ENvOk;
}
