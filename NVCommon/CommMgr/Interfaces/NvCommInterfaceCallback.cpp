#include "NvCommInterfaceCallback.h"

#include <atomic>

#include "NvContext.h"

namespace {

// Deliberately empty: CALLBACK has no settings.
const SNvProperty kProperties[] = {
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

std::atomic_ref<PFNvCommCallbackOutput> Cached(SNvCommInterface* iface) {
    return std::atomic_ref<PFNvCommCallbackOutput>(
        static_cast<SNvCommCallbackInterface*>(iface)->function);
}

}  // namespace

NvStatus NvCommCallbackInit(SNvCommInterface* iface, void*) {
    if (iface == nullptr) return ENvNullPointer;
    Cached(iface).store(nullptr);
    return ENvOk;
}

NvStatus NvCommCallbackDestroy(SNvCommInterface** iface) {
    if (iface == nullptr || *iface == nullptr) return ENvNullPointer;
    return NvCommObjectClose(*iface);
}

NvStatus NvCommCallbackWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length) {
    if (iface == nullptr) return ENvNullPointer;
    PFNvCommCallbackOutput function = Cached(iface).load();
    if (function == nullptr) {
        void* pointer = nullptr;
        const NvStatus st = NvContextGet(iface->name, &pointer);
        if (st < 0) return st;
        if (pointer == nullptr) return ENvOk;
        function = reinterpret_cast<PFNvCommCallbackOutput>(pointer);
        Cached(iface).store(function);
    }
    function(bytes, length);
    return ENvOk;
}

const SNvCommInterfaceType NvCommCallbackType = {
    sizeof(SNvCommCallbackInterface),
    ENvCommKindInterface,
    kProperties,
    NvCommCallbackInit,
    NvCommObjectOpen,
    NvCommObjectClose,
    NvCommCallbackDestroy,
    NvCommCallbackWrite,
    NvNotSupported,
    NvNop,
    NvNop,
};
