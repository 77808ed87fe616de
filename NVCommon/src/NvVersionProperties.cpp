/*
 * Answers property reads with fixed version texts, and reads or changes one flag bit of a log
 * sink. The text getters all go through SetText. The two flag handlers share FindTcpSink, which
 * walks the global log settings on each call, so no sink pointer is kept between calls.
 */
#include "NvVersionProperties.h"

#include "NvLog.h"
#include "NvString.h"

namespace {

// Stores the pointer and copies nothing, so the text must outlive the variant. The getters below
// pass string literals, which last as long as the program.
NvStatus SetText(SNvVariant* out, const char* text) {
    if (out == nullptr) return ENvInvalidArgument;
    out->type = ENvVariantText;
    out->value.text = text;
    return ENvOk;
}

// The first present sink named "TCP"; *status is the last comparison's result
// (0 when no sink is present).
SNvLogSink* FindTcpSink(NvStatus* status) {
    *status = ENvOk;
    SNvLogSettings* settings = NvLogGetSettings();
    for (uint32_t i = 0; i < NVLOG_SINK_COUNT; ++i) {
        SNvLogSink* sink = settings->sinks[i].load();
        // Slots can be empty, and a used slot may follow an empty one, so the search goes on.
        if (sink == nullptr) continue;
        *status = NvStringEqual(sink->name, "TCP", 16);
        if (*status == ENvOk) return sink;
    }
    return nullptr;
}

}  // namespace

NvStatus NvPropertyVersionGet(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                              uint32_t) {
    return SetText(out, "1.8.3");
}

NvStatus NvPropertyBuildGet(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                            uint32_t) {
    return SetText(out, "3685");
}

NvStatus NvPropertyDateGet(void*, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                           uint32_t) {
    return SetText(out, "25/01/2010");
}

NvStatus NvLogReporterTcpServerGet(void*, const char*, SNvVariant* out, const SNvProperty*,
                                   uint32_t, uint32_t) {
    if (out == nullptr) return ENvInvalidArgument;
    NvStatus status = ENvOk;
    SNvLogSink* sink = FindTcpSink(&status);
    if (sink == nullptr) return status;
    if ((sink->flags.load() & kNvLogSinkServerFlag) != 0) out->value.b = 1;
    return ENvOk;
}

NvStatus NvLogReporterTcpServerSet(void*, const char*, const SNvVariant* value, const SNvProperty*,
                                   uint32_t, uint32_t) {
    if (value == nullptr) return ENvInvalidArgument;
    NvStatus status = ENvOk;
    SNvLogSink* sink = FindTcpSink(&status);
    if (sink == nullptr) return status;
    if (value->value.b == 1) {
        // The atomic or and and change this one bit, so another thread's change to a different
        // flag is not lost: 0x01 becomes 0x09 here.
        sink->flags.fetch_or(kNvLogSinkServerFlag);
    } else {
        sink->flags.fetch_and(~kNvLogSinkServerFlag);
    }
    return ENvOk;
}
