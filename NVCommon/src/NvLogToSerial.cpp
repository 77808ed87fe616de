// SERIAL: lines written straight to the serial log port.
#include <cstring>
#include <new>

#include "NvLogPort.h"
#include "NvLogSinks.h"
#include "NvMemory.h"

namespace {

// A line logged while this sink is writing (by the port's own code) is not
// written again through it.
thread_local bool tWriting = false;

}  // namespace

NvStatus NvLogToSerialCreate(SNvLogSink** sink) {
    if (!sink) return ENvInvalidArgument;
    void* block = nullptr;
    NvStatus status =
        NvMemoryAllocate(&block, sizeof(SNvLogToSerial), "LogToSerial", "sink", __FILE__, __LINE__);
    if (status < 0) return status;
    auto* s = new (block) SNvLogToSerial{};
    // Without a log port no record is taken from the four the process has.
    const int8_t port = NvLogSerialPortGet();
    if (port >= 0) {
        status = NvSerialPortOpen(&s->port, static_cast<uint8_t>(port), 115200, 8, ENvStopBitsOne,
                                  ENvParityNone);
        if (status < 0) s->port = nullptr;
    }
    s->header.write = NvLogToSerialWrite;
    s->header.close = NvLogToSerialClose;
    s->header.flush = NvLogToSerialFlush;
    std::strcpy(s->header.name, "SERIAL");
    s->header.flags = NVLOG_SINK_ENABLED;
    *sink = &s->header;
    return ENvOk;
}

NvStatus NvLogToSerialWrite(SNvLogSink* sink, const char* line, uint32_t) {
    if (!sink) return ENvInvalidArgument;
    if (!line) return ENvNullPointer;
    auto* s = reinterpret_cast<SNvLogToSerial*>(sink);
    if (!s->port || tWriting) return ENvOk;
    tWriting = true;
    if (!s->connected.load() && NvSerialPortConnect(s->port, s) == ENvOk) s->connected = 1;
    NvSerialPortWrite(s->port, line, static_cast<uint32_t>(std::strlen(line)));
    tWriting = false;
    return ENvOk;
}

NvStatus NvLogToSerialFlush(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvLogToSerial*>(sink);
    return s->port ? NvSerialPortFlush(s->port) : ENvOk;
}

NvStatus NvLogToSerialClose(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvLogToSerial*>(sink);
    if (s->port) {
        while (NvSerialPortFlush(s->port) == ENvOk && s->port->writerThread) {
        }
        if (s->connected.load()) NvSerialPortDisconnect(s->port, s);
    }
    s->~SNvLogToSerial();
    void* block = s;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}
