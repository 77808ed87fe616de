// Stand-in aiding data manager: keeps the registered kinds and the enabled
// mask so that create, start-up and shutdown run their full order. Replace
// this unit with the aiding data manager.
#include <cstring>

#include "NvAdm.h"

namespace {

constexpr uint32_t kMaxKinds = 12;

// Must stay a type that memset can clear, because NvAdmInit zeroes it as raw bytes.
struct SNvAdmStandIn {
    void* engine;
    uint32_t kindCount;
    SNvAdmKindSpec kinds[kMaxKinds];
    uint32_t enabled;
};

SNvAdmStandIn* Adm(void* record) { return static_cast<SNvAdmStandIn*>(record); }

}  // namespace

uint32_t NvAdmGetRecordSize(void) { return sizeof(SNvAdmStandIn); }

// Has to run before the other calls on the record, since they read kindCount and enabled without
// checking that they were ever set.
NvStatus NvAdmInit(void* record, void* engineContext) {
    if (record == nullptr) return ENvInvalidArgument;
    std::memset(record, 0, sizeof(SNvAdmStandIn));
    Adm(record)->engine = engineContext;
    return ENvOk;
}

NvStatus NvAdmRegisterKind(void* record, const SNvAdmKindSpec* kind) {
    if (record == nullptr || kind == nullptr) return ENvInvalidArgument;
    SNvAdmStandIn* adm = Adm(record);
    // Twelve kinds fit; a thirteenth registration returns ENvOutOfBounds and leaves the record
    // unchanged.
    if (adm->kindCount >= kMaxKinds) return ENvOutOfBounds;
    // The entry is copied but name stays the caller's pointer, so the string must outlive the
    // record. Entries keep registration order, and repeated ids are not detected.
    adm->kinds[adm->kindCount++] = *kind;
    return ENvOk;
}

NvStatus NvAdmSetEnabledKinds(void* record, uint32_t mask) {
    if (record == nullptr) return ENvInvalidArgument;
    Adm(record)->enabled = mask;
    return ENvOk;
}

NvStatus NvAdmPublishPending(void* record, uint32_t) {
    return record == nullptr ? ENvInvalidArgument : ENvOk;
}

NvStatus NvAdmDestroyKinds(void* record) {
    if (record == nullptr) return ENvInvalidArgument;
    // Resetting the count is enough, as NvAdmKindName refuses an index at or past it. The enabled
    // mask stays.
    Adm(record)->kindCount = 0;
    return ENvOk;
}

uint32_t NvAdmKindCount(void* record) { return record ? Adm(record)->kindCount : 0; }

const char* NvAdmKindName(void* record, uint32_t index) {
    if (record == nullptr || index >= Adm(record)->kindCount) return nullptr;
    return Adm(record)->kinds[index].name;
}

uint32_t NvAdmEnabledKinds(void* record) { return record ? Adm(record)->enabled : 0; }
