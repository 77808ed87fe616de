// A log sink for tests: collects the lines of NvLogPrint and the records of
// NvLogTrace. Install() starts the log core with everything enabled and this
// sink in the first line slot and the XLOG slot; the destructor shuts it down.
// Writes from several threads are serialised; read the vectors once they stop.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "NvLog.h"

class NvLogSinkCapture {
public:
    struct Record {
        std::string text;
        SNvGpsTime time;
        uint32_t tick;
        std::string threadName;  // empty when none was given
        bool hasThreadName;
        uint32_t flags;
    };

    NvLogSinkCapture() {
        line_.self = this;
        line_.sink.write = &NvLogSinkCapture::WriteLine;
        line_.sink.close = &NvLogSinkCapture::Close;
        std::strcpy(line_.sink.name, "CAPTURE");
        line_.sink.flags = NVLOG_SINK_ENABLED;
        xlog_.self = this;
        xlog_.sink.writeRecord = &NvLogSinkCapture::WriteRecord;
        xlog_.sink.close = &NvLogSinkCapture::Close;
        std::strcpy(xlog_.sink.name, "XCAPTURE");
        xlog_.sink.flags = NVLOG_SINK_ENABLED;
    }
    ~NvLogSinkCapture() { NvLogShutdown(); }

    // Log core started, level 10, every module, the given format flags.
    void Install(uint32_t flags = NVLOG_FORMAT_DEFAULT) {
        NvLogInit();
        SNvLogSettings* s = NvLogGetSettings();
        // The sinks that the capture displaces are closed, not leaked.
        if (SNvLogSink* displaced = s->sinks[0].exchange(&line_.sink);
            displaced && displaced->close)
            displaced->close(displaced);
        if (SNvLogSink* displaced = s->xlogSink.exchange(&xlog_.sink);
            displaced && displaced->close)
            displaced->close(displaced);
        s->anySinkEnabled = 1;
        s->xlogEnabled = 1;
        NvLogSetLevel(NVLOG_MAX_LEVEL);
        NvLogSetModuleMask(0xFFFFFFFFu);
        NvLogSetFlags(flags);
    }

    std::vector<std::string> lines;
    std::vector<Record> records;
    int closes = 0;

    bool Contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // True when a trace record starts with prefix.
    bool Traced(const std::string& prefix) const {
        for (const auto& r : records)
            if (r.text.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    struct Slot {
        SNvLogSink sink{};
        NvLogSinkCapture* self = nullptr;  // sink is the first member: the sink pointer is the slot
    };

    static NvLogSinkCapture* Of(SNvLogSink* s) { return reinterpret_cast<Slot*>(s)->self; }
    static NvStatus WriteLine(SNvLogSink* s, const char* line, uint32_t) {
        std::lock_guard<std::mutex> guard(Of(s)->mutex_);
        Of(s)->lines.emplace_back(line);
        return ENvOk;
    }
    static NvStatus WriteRecord(SNvLogSink* s, const char* record, const SNvGpsTime* time,
                                uint32_t tick, const char* threadName, uint32_t flags) {
        std::lock_guard<std::mutex> guard(Of(s)->mutex_);
        Of(s)->records.push_back(Record{record, *time, tick, threadName ? threadName : "",
                                        threadName != nullptr, flags});
        return ENvOk;
    }
    static NvStatus Close(SNvLogSink* s) {
        Of(s)->closes++;
        return ENvOk;
    }

    std::mutex mutex_;
    Slot line_;
    Slot xlog_;
};
