// Log lines and compact trace records with their level and module filters,
// the process-wide log settings, the thread-name table and the sink interface.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"
#include "NvStatus.h"

enum ENvLogLevel : uint8_t {
    NVLOG_NONE = 0,
    NVLOG_FATAL = 1,
    NVLOG_ERROR = 2,
    NVLOG_WARNING = 3,
    NVLOG_INFO = 4,
    NVLOG_DEBUG1 = 5,
    NVLOG_DEBUG2 = 6,
    NVLOG_DEBUG3 = 7,
    NVLOG_DEBUG4 = 8,
    NVLOG_DEBUG5 = 9,
    NVLOG_MAX_LEVEL = 10,  // as a threshold: everything passes
};

// Module n passes when bit n of the module mask is set.
enum ENvLogModule : uint32_t {
    NVLOG_MODULE_UTIL = 0,
    NVLOG_MODULE_COMM = 1,
    NVLOG_MODULE_ADM = 2,
    NVLOG_MODULE_SYS = 3,
    NVLOG_MODULE_DEBUG = 4,
    NVLOG_MODULE_NONE = 5,
    NVLOG_MODULE_FM = 6,
    NVLOG_MODULE_SNAP = 7,
    NVLOG_MODULE_AM = 8,
    NVLOG_MODULE_SP = 9,
    NVLOG_MODULE_HW = 10,
    NVLOG_MODULE_DATA = 11,
    NVLOG_MODULE_APP = 12,
    NVLOG_MODULE_NAV = 13,
    NVLOG_MODULE_CM = 14,
    NVLOG_MODULE_DEBUG15 = 15,
    NVLOG_MODULE_COUNT = 32,
};

enum ENvLogFormatFlag : uint32_t {
    NVLOG_FORMAT_DATE = 0x001,
    NVLOG_FORMAT_TIME = 0x002,
    NVLOG_FORMAT_SYSTEM = 0x004,
    NVLOG_FORMAT_LEVEL = 0x008,
    NVLOG_FORMAT_FUNCTION = 0x010,
    NVLOG_FORMAT_MARKER = 0x020,
    NVLOG_FORMAT_THREAD = 0x040,
    NVLOG_FORMAT_OFF = 0x080,  // neither call writes anything
    NVLOG_FORMAT_THREAD_NAME = 0x100,
    NVLOG_FORMAT_LINE = 0x200,
    NVLOG_FORMAT_HOLD = 0x400,  // file sinks keep buffering
    NVLOG_FORMAT_HI_RES_TIME = 0x800,
    NVLOG_FORMAT_DEFAULT = 0x11F,
};

// Build flag: the build number was filled in; level-9 lines are written in hex.
constexpr uint32_t NVLOG_BUILD_NUMBERED = 0x2;

constexpr uint32_t NVLOG_LINE_SIZE = 1024;
constexpr uint32_t NVLOG_SINK_COUNT = 6;
constexpr uint32_t NVLOG_THREAD_NAME_COUNT = 10;
constexpr uint32_t NVLOG_THREAD_NAME_SIZE = 32;
constexpr uint32_t NVLOG_SINK_ENABLED = 0x1;

// Every sink record starts with this header.
struct SNvLogSink {
    // Line sinks: one finished line ("\r\n"-terminated) and the format flags.
    NvStatus (*write)(SNvLogSink* sink, const char* line, uint32_t flags);
    // XLOG sink: one trace record with its time, tick count and thread name (may be null).
    NvStatus (*writeRecord)(SNvLogSink* sink, const char* record, const SNvGpsTime* time,
                            uint32_t tick, const char* threadName, uint32_t flags);
    NvStatus (*close)(SNvLogSink* sink);  // releases the sink
    NvStatus (*flush)(SNvLogSink* sink);  // may be null
    char name[16];                        // CONFIG/LOG/REPORTER/<name>
    std::atomic<uint32_t> flags;          // NVLOG_SINK_ENABLED
};

// Creator of a sink, one row of the sink creation tables.
struct SNvLogSinkCreator {
    const char* name;
    NvStatus (*create)(SNvLogSink** out);
};

struct SNvLogThreadName {
    uint32_t id;  // 0 = free
    char name[NVLOG_THREAD_NAME_SIZE];
};

// The one process-wide record. Every thread logs while configuration setters
// may change it, so its words are atomic; the thread-name table is guarded by
// the log core (use NvLogAddThreadName / NvLogGetThreadName).
struct SNvLogSettings {
    std::atomic<uint8_t> level;  // 0..10
    std::atomic<uint32_t> moduleMask;
    std::atomic<uint32_t> flags;       // ENvLogFormatFlag
    std::atomic<uint32_t> markerBase;  // tick count of the marker
    std::atomic<uint32_t> buildFlags;  // NVLOG_BUILD_NUMBERED
    std::atomic<SNvLogSink*> sinks[NVLOG_SINK_COUNT];
    SNvLogThreadName threadNames[NVLOG_THREAD_NAME_COUNT];
    std::atomic<uint32_t> lineCounter;
    std::atomic<uint32_t> anySinkEnabled;  // NvLogPrint writes nothing while 0
    std::atomic<SNvLogSink*> xlogSink;
    std::atomic<uint32_t> xlogEnabled;  // NvLogTrace writes nothing while 0
};

// The sink creation tables, in creation order; rows without a create
// function are skipped. Each sink unit puts its create function here.
extern const SNvLogSinkCreator NvLogLineSinkTable[];
extern const uint32_t NvLogLineSinkTableSize;
extern const SNvLogSinkCreator NvLogXlogSinkTable[];
extern const uint32_t NvLogXlogSinkTableSize;

NvStatus NvLogInit(void);
NvStatus NvLogShutdown(void);

void NvLogPrint(uint32_t level, uint32_t module, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void NvLogTrace(uint32_t level, uint32_t module, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// For wrappers that take a format of their own (declared with the format
// attribute, so that their callers' formats are checked).
void NvLogTraceV(uint32_t level, uint32_t module, const char* function, const char* format,
                 va_list args) __attribute__((format(printf, 4, 0)));

enum { NVLOG_TIME_DURATION = 1, NVLOG_TIME_POINT = 2 };
void NvLogTime(uint32_t level, uint32_t module, const char* function, const char* message,
               int32_t kind, const SNvGpsTime* time);

NvStatus NvLogSetLevel(uint32_t level);
NvStatus NvLogGetLevel(uint8_t* out);
const char* NvLogGetLevelName(void);
NvStatus NvLogSetModuleMask(uint32_t mask);
NvStatus NvLogGetModuleMask(uint32_t* out);
NvStatus NvLogSetFlags(uint32_t flags);
NvStatus NvLogGetFlags(uint32_t* out);
NvStatus NvLogHoldFlushOn(void);
NvStatus NvLogHoldFlushOff(void);
NvStatus NvLogResetMarker(void);

NvStatus NvLogAddThreadName(uint32_t id, const char* name);
NvStatus NvLogRemoveThreadName(uint32_t id);
// name must hold 260 characters.
NvStatus NvLogGetThreadName(uint32_t id, char* name);

SNvLogSettings* NvLogGetSettings(void);
NvStatus NvLogIsReady(void);

// The common failure line "%s (%ld) [%s:%d]": error text, code, source unit, line.
#define NV_LOG_FAILURE(level, module, status, unit)                                  \
    NvLogPrint((level), (module), __func__, "%s (%ld) [%s:%d]", NvErrorName(status), \
               (long)(status), (unit), __LINE__)
