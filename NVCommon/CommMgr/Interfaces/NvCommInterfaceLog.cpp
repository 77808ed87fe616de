/*
 * Implements an output sink as a table of functions: init fills default settings, two write-only
 * properties change them, and open and close only switch the object's open state. The write slot
 * holds NvNop, so the stored level and function name filter nothing here, and the read slot holds
 * NvNotSupported.
 */
#include "NvCommInterfaceLog.h"

#include <cstdio>

#include "NvLog.h"

namespace {

SNvCommLogInterface* Log(void* owner) {
    return static_cast<SNvCommLogInterface*>(owner);
}

NvStatus SetLevel(void* owner, const char*, const SNvVariant* value, const SNvProperty*, uint32_t,
                  uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    // Stored unchecked: the limits 0 and 9 stand only in the LEVEL row of kProperties.
    Log(owner)->level = value->value.u8;
    return ENvOk;
}

NvStatus SetFuncName(void* owner, const char*, const SNvVariant* value, const SNvProperty*,
                     uint32_t, uint32_t) {
    if (owner == nullptr || value == nullptr) return ENvNullPointer;
    // A longer name is cut to 31 characters and still terminated; null text gives an empty name.
    std::snprintf(Log(owner)->funcName, sizeof Log(owner)->funcName, "%s",
                  value->value.text ? value->value.text : "");
    return ENvOk;
}

// Ten names for the range 0 to 9, from NVLOG_NONE at index 0 to NVLOG_DEBUG5 at index 9; the null
// ends the list.
const char* const kLevelNames[] = {"NVLOG_NONE",   "NVLOG_FATAL",  "NVLOG_ERROR",  "NVLOG_WARNING",
                                   "NVLOG_INFO",   "NVLOG_DEBUG1", "NVLOG_DEBUG2", "NVLOG_DEBUG3",
                                   "NVLOG_DEBUG4", "NVLOG_DEBUG5", nullptr};

const SNvProperty kProperties[] = {
    {ENvPropertyWriteOnly | ENvPropertyRange, "LEVEL", ENvVariantU8, nullptr, SetLevel, nullptr, 0,
     0, "0", "9", kLevelNames},
    {ENvPropertyWriteOnly, "FUNC-NAME", ENvVariantText, nullptr, SetFuncName, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

}  // namespace

NvStatus NvCommLogInit(SNvCommInterface* iface, void*) {
    if (iface == nullptr) return ENvNullPointer;
    SNvCommLogInterface* log = Log(iface);
    log->module = NVLOG_MODULE_COMM;
    log->level = NVLOG_INFO;
    std::snprintf(log->funcName, sizeof log->funcName, "%s", "COMM");
    return ENvOk;
}

NvStatus NvCommLogOpen(SNvCommInterface* iface) {
    return NvCommObjectOpen(iface);
}

NvStatus NvCommLogClose(SNvCommInterface* iface) {
    return NvCommObjectClose(iface);
}

NvStatus NvCommLogDestroy(SNvCommInterface** iface) {
    if (iface == nullptr || *iface == nullptr) return ENvNullPointer;
    // The interface owns nothing beyond its own fields, so closing is enough; the caller's pointer
    // stays set.
    return NvCommObjectClose(*iface);
}

const SNvCommInterfaceType NvCommLogType = {
    sizeof(SNvCommLogInterface),
    ENvCommKindInterface,
    kProperties,
    NvCommLogInit,
    NvCommLogOpen,
    NvCommLogClose,
    NvCommLogDestroy,
    NvNop,
    NvNotSupported,
    NvNop,
    NvNop,
};
