/*
 * Saves or loads aiding data for each message sent through the protocol, using a file whose name
 * is worked out from a template at that moment. The properties fill in the template and the file
 * type, which live in the protocol object and are read by later sends. NvCommProtocolFileSend
 * needs a template that is not empty, and the request bit of each key decides between load and
 * save. A save goes straight to the file; a load ends with the data being handed to HandleMsg and
 * its block being freed.
 */
#include "NvCommProtocolFile.h"

#include <cstdio>
#include <cstring>

#include "NvCommFileAiding.h"
#include "NvContext.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"

namespace {

// The pointer is taken back to the base type first, because that is the address a protocol is
// passed around by; the second cast is unchecked.
SNvCommProtocolFile* FileOf(void* owner) {
    return static_cast<SNvCommProtocolFile*>(static_cast<SNvCommProtocol*>(owner));
}

// The file's name now; false, logged, when it holds the date and the engine
// clock cannot be read: nothing is read or written then.
bool ExpandedName(const char* nameTemplate, char* name, uint32_t size, const char* function) {
    // The expansion returns the length of the name, so a template that expands to nothing is
    // refused here too.
    if (NvCommFileNameExpand(nameTemplate, name, size) <= 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_COMM, function,
                   "\"%s\" names no file: the engine clock cannot be read", nameTemplate);
        return false;
    }
    // A name that fills the buffer comes back without a terminator. Its last character is given up
    // for one, so the callers can treat the name as a C string.
    name[size - 1] = '\0';
    return true;
}

// A null text empties the template, and sends then fail until a path is set again. A text too long
// for the field is cut.
NvStatus SetFullPath(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                     uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    SNvCommProtocolFile* file = FileOf(owner);
    const char* text = value->value.text != nullptr ? value->value.text : "";
    snprintf(file->fileTemplate, sizeof file->fileTemplate, "%s", text);
    return ENvOk;
}

NvStatus SetRelativePath(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                         uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    void* root = nullptr;
    // The root is read when the property is set, not when a file is opened, so a later change of
    // ROOT leaves the template as it is. If the lookup fails, the earlier template stays.
    const NvStatus status = NvContextGet("ROOT", &root);
    if (status < 0) return status;
    SNvCommProtocolFile* file = FileOf(owner);
    const char* text = value->value.text != nullptr ? value->value.text : "";
    // Nothing is put between the two parts: "/data" and "a.nv" would give "/dataa.nv", so one of
    // them has to bring the separator.
    snprintf(file->fileTemplate, sizeof file->fileTemplate, "%s%s",
             root != nullptr ? static_cast<const char*>(root) : "", text);
    return ENvOk;
}

// Serves both path properties, so RELATIVE-PATH reads back with the root in front. The text points
// into the protocol object: it changes with the next set and must not outlive the object.
NvStatus GetTemplate(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                     uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = FileOf(owner)->fileTemplate;
    return ENvOk;
}

NvStatus SetFileType(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                     uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    uint32_t code = 0;
    const NvStatus status =
        NvLookupGet(NvCommFileTypeTable, value->value.text, nullptr, &code, nullptr);
    if (status < 0) return status;  // the code stays
    // Matters for loads only; the save path does not pass the file type on.
    FileOf(owner)->fileType = code;
    return ENvOk;
}

}  // namespace

const SNvProperty NvCommProtocolFileProperties[] = {
    {ENvPropertyReadWrite, "FULL-PATH", ENvVariantText, GetTemplate, SetFullPath, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "RELATIVE-PATH", ENvVariantText, GetTemplate, SetRelativePath, nullptr,
     0, 0, nullptr, nullptr, nullptr},
    {ENvPropertyWriteOnly, "FILE-TYPE", ENvVariantText, nullptr, SetFileType, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// The destroy slot can do nothing because NvCommProtocolFileInit acquires nothing that would have
// to be released.
const SNvCommProtocolType NvCommProtocolFileType = {
    sizeof(SNvCommProtocolFile),
    ENvCommKindProtocol,
    NvCommProtocolFileProperties,
    NvCommProtocolFileInit,
    NvCommProtocolStart,
    NvCommProtocolStop,
    NvNop<SNvCommProtocol**>,
    NvCommProtocolFileSend,
    NvNop<SNvCommProtocol*, const uint8_t*, uint32_t>,
};

NvStatus NvCommProtocolFileInit(SNvCommProtocol* protocol, void* /*context*/) {
    if (protocol == nullptr) return ENvNullPointer;
    SNvCommProtocolFile* file = FileOf(protocol);
    file->fileType = ENvCommFileTypeNv;
    // An empty template marks "no path set", which NvCommProtocolFileSend tests for.
    file->fileTemplate[0] = '\0';
    return ENvOk;
}

NvStatus NvCommProtocolFileSaveAiding(SNvCommProtocol* protocol, uint32_t key,
                                      const SNvAidingPayload* payload) {
    if (protocol == nullptr) return ENvNullPointer;
    char name[NV_COMM_FILE_TEMPLATE_SIZE];
    if (!ExpandedName(FileOf(protocol)->fileTemplate, name, sizeof name, __func__))
        return ENvGeneralFailure;
    // Set while running (a property set), the name may not replace the
    // engine's configuration or saved state either.
    char what[64] = "";
    // The expanded name is compared, not the template, whose tokens could hide a match. The test
    // has to come before the save, which is what writes to the file.
    if (NvOsOwnFileFind(name, what, sizeof what)) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_COMM, __func__,
                   "\"%s\" is the engine's %s: no aiding is saved over it", name, what);
        return ENvNotAllowed;
    }
    return NvCommFileSaveAidingTo(name, key, payload);
}

NvStatus NvCommProtocolFileLoad(SNvCommProtocol* protocol, uint32_t requestKey) {
    if (protocol == nullptr) return ENvNullPointer;
    SNvCommProtocolFile* file = FileOf(protocol);
    char name[NV_COMM_FILE_TEMPLATE_SIZE];
    if (!ExpandedName(file->fileTemplate, name, sizeof name, __func__)) return ENvGeneralFailure;
    void* block = nullptr;
    uint16_t dataKey = 0;
    const NvStatus loaded =
        NvCommFileLoadAidingFrom(name, file->fileType, requestKey, &block, &dataKey);
    // Both conditions are needed: a file type without a format gives ENvNotSupported as well, but
    // with a block allocated, and that case must go on to the delivery and the free below.
    if (loaded == ENvNotSupported && block == nullptr)
        return ENvNotSupported;  // no file for this key
    // A failed load is delivered too, without data, so the engine learns that none came.
    SNvAidingPayload payload{NV_AIDING_SET_WHOLE, 2, loaded >= 0 ? block : nullptr};
    // The payload points into the block, which is freed right after this call, so the data is
    // valid only while HandleMsg runs. The load's own status is not returned; it shows only as
    // null data.
    const NvStatus delivered = HandleMsg(protocol, dataKey, &payload);
    if (block != nullptr) NvMemoryFree(&block, __FILE__, __LINE__);
    return delivered;
}

NvStatus NvCommProtocolFileSend(SNvCommProtocol* protocol, SNvCommMessageList* list) {
    if (protocol == nullptr) return ENvNullPointer;
    if (list == nullptr) return ENvInvalidArgument;
    SNvCommProtocolFile* file = FileOf(protocol);
    if (file->fileTemplate[0] == '\0') return ENvGeneralFailure;
    const uint32_t count =
        list->count < kNvCommMaxGroupMessages ? list->count : kNvCommMaxGroupMessages;
    for (uint32_t i = 0; i < count; ++i) {
        const SNvCommMessage& m = list->messages[i];
        // A null payload on a data key is turned away further down with ENvInvalidArgument, so it
        // needs no test here.
        const NvStatus status =
            (m.key & kNvCommRequestBit) != 0
                ? NvCommProtocolFileLoad(protocol, m.key)
                : NvCommProtocolFileSaveAiding(protocol, m.key,
                                               static_cast<const SNvAidingPayload*>(m.payload));
        // A failed message is logged and the loop goes on, so one bad file does not hold up the
        // messages after it; the sender still gets ENvOk.
        if (status < 0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_COMM, __func__, "a4p,%X,%s,%d,%s", m.key,
                       file->fileTemplate, status, NvErrorName(status));
        }
    }
    return ENvOk;
}
