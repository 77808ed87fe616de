// Recording fake communication types for tests, registered through the type
// table's extra rows (NvCommFakes::Install):
//  - "FAKE-PROTOCOL": send records "send <name> <key>,<key>..." and writes
//    "<key>;" per message to each attached interface; incoming bytes are
//    lines "<key> <text>\n", each handed to HandleMsg with the text as payload
//    (a PROP-SET key gets an SNvPropertyData "<path>=<u32 value>").
//    Properties SEND-RESULT (i32, the status send returns), ECHO (u32).
//  - "FAKE-INTERFACE": records open, close, write "<name> <bytes>", connect
//    and disconnect. Property OPEN-RESULT (i32, the status open returns).
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "NvCommMgr.h"

namespace nvtest {

// Stands in for real communication types and logs what the manager does to them, so tests can
// check calls and their order as text. Protocol and interface functions append events to one
// process-wide, mutex-guarded recorder, which tests query by prefix. Sending goes from the
// protocol to each attached interface's write; incoming bytes are gathered into lines and passed
// to HandleMsg. Properties set the status that send and open return, which lets a test provoke
// failures. The type tables at the end bind these functions together, and an NvCommFakes object
// must be alive for them to be registered.
class NvCommRecorder {
public:
    static NvCommRecorder& Get() {
        // A local static in an inline member function is one object for the whole program, so
        // fakes and tests in different source files share the same event list.
        static NvCommRecorder recorder;
        return recorder;
    }
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so the caller can walk it while other threads keep
        // adding events.
        return events_;
    }
    // Events that start with prefix.
    std::vector<std::string> With(const std::string& prefix) {
        // Filters the copy from Events() without holding the mutex here; it is not recursive, so
        // locking around that call would deadlock. The match is purely textual: "open A" also
        // finds "open AB".
        std::vector<std::string> out;
        for (const auto& e : Events())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Deriving from the manager's protocol struct lets the callbacks cast the base pointer back to
// reach these fields. The type row passes sizeof(SFakeProtocol), the size including them.
struct SFakeProtocol : SNvCommProtocol {
    int32_t sendResult;
    uint32_t echo;
    char pending[256];  // incoming bytes of an unfinished line
    uint32_t pendingLength;
};

struct SFakeInterface : SNvCommInterface {
    int32_t openResult;
};

namespace fake {

inline NvStatus GetI32(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                       uint32_t which, uint32_t) {
    out->type = ENvVariantI32;
    // One getter serves both fakes: which is 0 in the SEND-RESULT row and 1 in the OPEN-RESULT
    // row. A wrong number there would cast the owner to the wrong struct.
    out->value.i32 = which == 0 ? static_cast<SFakeProtocol*>(owner)->sendResult
                                : static_cast<SFakeInterface*>(owner)->openResult;
    return ENvOk;
}
inline NvStatus SetI32(void* owner, const char*, const SNvVariant* in, const SNvProperty*,
                       uint32_t which, uint32_t) {
    (which == 0 ? static_cast<SFakeProtocol*>(owner)->sendResult
                : static_cast<SFakeInterface*>(owner)->openResult) = in->value.i32;
    return ENvOk;
}
inline NvStatus GetEcho(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                        uint32_t) {
    out->type = ENvVariantU32;
    out->value.u32 = static_cast<SFakeProtocol*>(owner)->echo;
    return ENvOk;
}
inline NvStatus SetEcho(void* owner, const char*, const SNvVariant* in, const SNvProperty*,
                        uint32_t, uint32_t) {
    static_cast<SFakeProtocol*>(owner)->echo = in->value.u32;
    return ENvOk;
}

inline const SNvProperty kProtocolProperties[] = {
    {ENvPropertyReadWrite, "SEND-RESULT", ENvVariantI32, GetI32, SetI32, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadWrite, "ECHO", ENvVariantU32, GetEcho, SetEcho, nullptr, 0, 0, nullptr, nullptr,
     nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};
inline const SNvProperty kInterfaceProperties[] = {
    {ENvPropertyReadWrite, "OPEN-RESULT", ENvVariantI32, GetI32, SetI32, nullptr, 1, 0, nullptr,
     nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

inline void Record(const char* what, SNvCommObject* o, const std::string& detail = "") {
    // Without a detail no trailing space is added, so the event is exactly "start <name>".
    NvCommRecorder::Get().Add(std::string(what) + " " + o->name +
                              (detail.empty() ? "" : " " + detail));
}

inline NvStatus ProtocolInit(SNvCommProtocol* p, void*) {
    return p ? ENvOk : ENvNullPointer;
}
inline NvStatus ProtocolStart(SNvCommProtocol* p) {
    // Recorded before the library call, so the event appears even if that call fails.
    Record("start", p);
    return NvCommProtocolStart(p);
}
inline NvStatus ProtocolStop(SNvCommProtocol* p) {
    Record("stop", p);
    return NvCommProtocolStop(p);
}
inline NvStatus ProtocolDestroy(SNvCommProtocol** p) {
    Record("destroy", *p);
    return ENvOk;
}
inline NvStatus ProtocolSend(SNvCommProtocol* p, SNvCommMessageList* list) {
    std::string keys;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (i) keys += ",";
        keys += std::to_string(list->messages[i].key);
        const std::string text = std::to_string(list->messages[i].key) + ";";
        // Writes go message by message, then interface by interface. Keys 5 and 7 with interfaces
        // A and B give "write A 5;", "write B 5;", "write A 7;", "write B 7;", and only then "send
        // <name> 5,7".
        for (uint32_t k = 0; k < p->interfaceCount; ++k) {
            SNvCommInterface* iface = p->interfaces[k];
            iface->interfaceType->write(iface, reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<uint32_t>(text.size()));
        }
    }
    Record("send", p, keys);
    // The configured status is returned after the writes are done, so a simulated failure still
    // leaves write and send events behind.
    return static_cast<SFakeProtocol*>(p)->sendResult;
}
// Assembles lines across calls: a line may arrive in pieces, and one call may complete several.
// Bytes after the last newline wait in pending for the next call.
inline NvStatus ProtocolIncoming(SNvCommProtocol* p, const uint8_t* bytes, uint32_t length) {
    auto* f = static_cast<SFakeProtocol*>(p);
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != '\n') {
            // Keeps one byte free for the terminator, so a line holds at most 255 characters;
            // further ones are dropped up to the newline.
            if (f->pendingLength + 1 < sizeof f->pending)
                f->pending[f->pendingLength++] = static_cast<char>(bytes[i]);
            continue;
        }
        f->pending[f->pendingLength] = '\0';
        f->pendingLength = 0;
        char* text = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. "0x10 abc" gives key
        // 16, and text is left at the space, which the next line skips.
        const uint32_t key = static_cast<uint32_t>(std::strtoul(f->pending, &text, 0));
        if (*text == ' ') ++text;
        // Only the masked bits select the property form; HandleMsg still receives the whole key.
        if ((key & kNvCommKeyMask) == ENvCommKeyPropSet) {
            std::string line(text);
            const size_t eq = line.find('=');
            // "RATE=5" gives path "RATE" and value 5. Without '=' the whole text is the path and
            // the value is 0.
            std::string path = line.substr(0, eq);
            SNvVariant value{};
            value.type = ENvVariantU32;
            value.value.u32 = eq == std::string::npos
                                  ? 0
                                  : static_cast<uint32_t>(std::stoul(line.substr(eq + 1)));
            // The payload points at the local path and value, so it is valid only during the
            // HandleMsg call.
            SNvPropertyData payload{path.c_str(), &value};
            HandleMsg(p, key, &payload);
        } else {
            // The text points into pending, which the next incoming line overwrites; a handler
            // that needs it later must copy it.
            HandleMsg(p, key, text);
        }
    }
    return ENvOk;
}

inline NvStatus InterfaceInit(SNvCommInterface* i, void*) {
    return i ? ENvOk : ENvNullPointer;
}
inline NvStatus InterfaceOpen(SNvCommInterface* i) {
    Record("open", i);
    const int32_t result = static_cast<SFakeInterface*>(i)->openResult;
    // A negative openResult skips NvCommObjectOpen, simulating a failed open, though the "open"
    // event is already recorded. Zero and positive statuses count as success.
    if (result >= 0) NvCommObjectOpen(i);
    return result;
}
inline NvStatus InterfaceClose(SNvCommInterface* i) {
    Record("close", i);
    return NvCommObjectClose(i);
}
inline NvStatus InterfaceDestroy(SNvCommInterface** i) {
    Record("destroy", *i);
    return ENvOk;
}
inline NvStatus InterfaceWrite(SNvCommInterface* i, const uint8_t* bytes, uint32_t length) {
    Record("write", i, std::string(reinterpret_cast<const char*>(bytes), length));
    return ENvOk;
}
inline NvStatus InterfaceConnect(SNvCommInterface* i) {
    Record("connect", i);
    return ENvOk;
}
inline NvStatus InterfaceDisconnect(SNvCommInterface* i) {
    Record("disconnect", i);
    return ENvOk;
}

inline const SNvCommProtocolType kProtocolType = {
    sizeof(SFakeProtocol), ENvCommKindProtocol, kProtocolProperties,
    ProtocolInit,          ProtocolStart,       ProtocolStop,
    ProtocolDestroy,       ProtocolSend,        ProtocolIncoming,
};
inline const SNvCommInterfaceType kInterfaceType = {
    sizeof(SFakeInterface), ENvCommKindInterface, kInterfaceProperties, InterfaceInit,
    InterfaceOpen,          InterfaceClose,       InterfaceDestroy,     InterfaceWrite,
    NvNotSupported,         InterfaceConnect,     InterfaceDisconnect,
};

inline const SNvCommTypeEntry kTypes[] = {
    {"FAKE-PROTOCOL", nullptr, &kProtocolType},
    {"FAKE-INTERFACE", &kInterfaceType, nullptr},
    {nullptr, nullptr, nullptr},
};

}  // namespace fake

// Registers the fake types for the lifetime of the object and clears the recorder.
class NvCommFakes {
public:
    NvCommFakes() {
        NvCommTypeTableSetExtra(fake::kTypes);
        // Clearing here rather than in the destructor gives each test an empty log and leaves the
        // events readable after the fakes are unregistered.
        NvCommRecorder::Get().Clear();
    }
    ~NvCommFakes() { NvCommTypeTableSetExtra(nullptr); }
};

}  // namespace nvtest
