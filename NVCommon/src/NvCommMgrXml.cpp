// The COMM element of the configuration: INTERFACE, PROTOCOL (with their
// PROPERTY children) and MESSAGE readers.
#include <cstring>

#include "NvCommMgr.h"
#include "NvCommMgrInternal.h"
#include "NvString.h"

namespace {

const char* Attribute(const SNvXmlAttribute* attributes, const char* name) {
    const char* value = nullptr;
    for (const SNvXmlAttribute* a = attributes; a != nullptr && a->name != nullptr; ++a)
        if (NvStringEqual(a->name, name, 0) == 0) value = a->value;
    return value;
}

// PROPERTY children of an element whose object was not created.
NvStatus IgnoredParamReader(const char*, const SNvXmlAttribute* attributes, void**, const SNvProperty**,
                            const SNvXmlNode**) {
    const char* name = Attribute(attributes, "NAME");
    COMM_LOG(NVLOG_WARNING, "Property \"%s\" ignored: its object was not created", name ? name : "");
    return ENvOk;
}

NvStatus CommReader(const char*, const SNvXmlAttribute*, void**, const SNvProperty**, const SNvXmlNode**) {
    return ENvOk;
}

const SNvXmlNode kObjectChildren[] = {
    {"PROPERTY", nullptr, NvCommMgrXmlParamReader, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const SNvXmlNode kIgnoredChildren[] = {
    {"PROPERTY", nullptr, IgnoredParamReader, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The object that the last successful creation appended.
SNvCommObject* LastObject(SNvCommManager* m) {
    return m->objectCount > 0 ? m->objects[m->objectCount - 1] : nullptr;
}

const SNvLookupEntry kMessageTypes[] = {{"REQUEST", 1}, {"DATA", 0}, {nullptr, 0}};

}  // namespace

const SNvXmlNode NvCommMgrXmlNodes[] = {
    {"INTERFACE", nullptr, NvCommMgrXmlInterfaceReader, nullptr, kObjectChildren, nullptr},
    {"PROTOCOL", nullptr, NvCommMgrXmlProtocolReader, nullptr, kObjectChildren, nullptr},
    {"MESSAGE", nullptr, NvCommMgrXmlMessageReader, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const SNvXmlNode NvCommMgrXmlCommNode[] = {
    {"COMM", nullptr, CommReader, nullptr, NvCommMgrXmlNodes, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

NvStatus NvCommMgrXmlInterfaceReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                     const SNvProperty**, const SNvXmlNode** children) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    const char* name = Attribute(attributes, "NAME");
    const char* type = Attribute(attributes, "TYPE");
    const char* contextName = Attribute(attributes, "CONTEXT");
    COMM_LOG(NVLOG_DEBUG3, "Create object \"%s\" of type \"%s\"", name ? name : "", type ? type : "");
    if (contextName != nullptr) COMM_LOG(NVLOG_DEBUG3, "Context = \"%s\"", contextName);
    const uint32_t before = m->objectCount;
    const NvStatus st = NvCommCreateObject(m, name, type, contextName);
    if (st < 0) return st;
    if (m->objectCount > before) *context = LastObject(m);
    if (children != nullptr) *children = kObjectChildren;
    return ENvOk;
}

NvStatus NvCommMgrXmlProtocolReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                    const SNvProperty**, const SNvXmlNode** children) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* m = static_cast<SNvCommManager*>(*context);
    const char* name = Attribute(attributes, "NAME");
    const char* type = Attribute(attributes, "TYPE");
    const char* contextName = Attribute(attributes, "CONTEXT");
    if (children != nullptr) *children = kIgnoredChildren;
    COMM_LOG(NVLOG_DEBUG3, "Create object \"%s\" of type \"%s\"", name ? name : "", type ? type : "");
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

NvStatus NvCommMgrXmlParamReader(const char*, const SNvXmlAttribute* attributes, void** context,
                                 const SNvProperty**, const SNvXmlNode**) {
    if (context == nullptr || *context == nullptr) return ENvNullPointer;
    auto* object = static_cast<SNvCommObject*>(*context);
    const char* path = Attribute(attributes, "NAME");
    const char* value = Attribute(attributes, "VALUE");
    if (object->properties == nullptr) {
        COMM_LOG(NVLOG_DEBUG3, "\"%s\" has no properties: \"%s\" ignored", object->name, path ? path : "");
        return ENvOk;
    }
    if (path == nullptr) {
        COMM_LOG(NVLOG_WARNING, "PROPERTY of \"%s\" without NAME ignored", object->name);
        return ENvOk;
    }
    SNvVariant variant{};
    variant.type = ENvVariantText;
    variant.value.text = value;
    const NvStatus st = NvPropertySetByPath(object->properties, path, &variant, object);
    if (st < 0) {
        COMM_LOG(NVLOG_WARNING, "Failed setting \"%s\" (\"%s\") of \"%s\"", path, value ? value : "", object->name);
        COMM_FAILURE(st);
    }
    return ENvOk;
}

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
    bool outgoing = true;
    bool incoming = true;
    if (direction != nullptr && NvStringEqual(direction, "INCOMING", 0) == 0) outgoing = false;
    if (direction != nullptr && NvStringEqual(direction, "OUTGOING", 0) == 0) incoming = false;
    uint32_t request = 0;
    if (type == nullptr || NvLookupGet(kMessageTypes, type, nullptr, &request, nullptr) < 0) {
        COMM_LOG(NVLOG_ERROR, "Message \"%s\": TYPE \"%s\" is neither DATA nor REQUEST", name, type ? type : "");
        if (outgoing) COMM_FAILURE(ENvNotSupported);
        if (incoming) COMM_FAILURE(ENvNotSupported);
        return ENvOk;
    }
    if (request) key |= kNvCommRequestBit;

    NvStatus st = ENvOk;
    if (outgoing) {
        st = NvCommAttachProtocol(m, key, protocol);
        if (st < 0) {
            COMM_FAILURE(st);
            return ENvOk;
        }
    }
    if (incoming) {
        PFNvCommHandler handler = nullptr;
        st = ENvDataNotFound;
        for (const SNvCommHandlerEntry* e = m->handlerTable; handlerName != nullptr && e != nullptr && e->name != nullptr;
             ++e) {
            if (NvStringEqual(e->name, handlerName, 0) == 0) {
                handler = e->handler;
                st = ENvOk;
                break;
            }
        }
        if (st >= 0) st = NvCommSetMsgHandler(m, protocol, key, handler, nullptr);
        if (st < 0) {
            COMM_LOG(NVLOG_ERROR, "Message \"%s\": no handler \"%s\"", name, handlerName ? handlerName : "");
            COMM_FAILURE(st);
        }
    }
    return ENvOk;
}
