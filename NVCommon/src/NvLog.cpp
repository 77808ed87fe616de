/*
 * Filters log messages by level and module and passes them on in two forms: finished text lines
 * from NvLogPrint to the line sinks, and bare records from NvLogTrace to the single xlog sink.
 * Both paths read the shared gSettings through atomics, while the thread name table has its own
 * mutex. NvLogInit has to run first to create the sinks. It leaves the module mask at 0, so
 * nothing is logged until a mask is set, and lines also need anySinkEnabled.
 */
#include "NvLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "NvLogSinks.h"
#include "NvOsSystemServices.h"
#include "NvOsThread.h"

#ifndef NV_BUILD_NUMBER
// With this placeholder in place NvLogInit leaves NVLOG_BUILD_NUMBERED off, and NvLogPrint then
// writes DEBUG5 lines as plain text.
#define NV_BUILD_NUMBER "@NORVELANT_BUILD_NUMBER@"
#endif

namespace {

SNvLogSettings gSettings;

// Thread start and destroy write the name table while any thread reads it.
std::mutex gThreadNameLock;
// Fallback name for threads that are not in the table. Read once by NvLogGetThreadName, under
// gThreadNameLock.
char gModuleName[260];
bool gModuleNameRead = false;
NvStatus gModuleNameStatus = ENvOk;

// Indexed by level. NvLogPrint has no range check of its own and relies on Passes to refuse levels
// from NVLOG_MAX_LEVEL up.
constexpr const char* kLevelTexts[10] = {"NONE", "CRIT", "ERR ", "WRN ", "INFO",
                                         "DBG1", "DBG2", "DBG3", "DBG4", "DBG5"};

constexpr const char* kModuleTexts[16] = {"UTIL", "COMM", "ADM", "SYS",  "DEBUG", "NONE",
                                          "FM",   "SNAP", "AM",  "SP",   "HW",    "DATA",
                                          "APP",  "NAV",  "CM",  "DEBUG"};

// The module is checked first, so the shift only sees numbers below NVLOG_MODULE_COUNT. A lower
// level is more urgent: with the setting at 3, levels 0 to 3 pass and 4 does not.
bool Passes(uint32_t level, uint32_t module) {
    return module < NVLOG_MODULE_COUNT && level < NVLOG_MAX_LEVEL &&
           level <= gSettings.level.load() && (gSettings.moduleMask.load() & (1u << module)) != 0;
}

// Appends formatted text at pos; false when it does not fit.
bool Append(char* buf, size_t& pos, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes into a buffer that must be NVLOG_LINE_SIZE long, and moves pos only when the whole text
// fitted.
bool Append(char* buf, size_t& pos, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + pos, NVLOG_LINE_SIZE - pos, format, args);
    va_end(args);
    // vsnprintf returns the length without the terminator: with 6 bytes left, 5 characters fit and
    // 6 do not. The cut text is then removed, so a prefix part appears whole or not at all.
    if (n < 0 || static_cast<size_t>(n) >= NVLOG_LINE_SIZE - pos) {
        buf[pos] = '\0';
        return false;
    }
    pos += static_cast<size_t>(n);
    return true;
}

void CopyName(char* out, const char* name) {
    // strncpy fills the rest with zeros, which leaves nothing of an earlier name in a reused
    // entry, but it doesn't terminate a name that is too long; the next line does.
    std::strncpy(out, name, NVLOG_THREAD_NAME_SIZE - 1);
    out[NVLOG_THREAD_NAME_SIZE - 1] = '\0';
}

}  // namespace

// NvLogInit fills the sink slots in this order, and NvLogPrint writes to them in the same order.
const SNvLogSinkCreator NvLogLineSinkTable[] = {
    {"DBGTRC", NvLogToDebugTraceCreate}, {"FILE", NvLogToFileCreate},
    {"TRACE", NvLogToFileTraceCreate},   {"RETAIL", NvLogToRetailCreate},
    {"SERIAL", NvLogToSerialCreate},
};
const uint32_t NvLogLineSinkTableSize = sizeof(NvLogLineSinkTable) / sizeof(NvLogLineSinkTable[0]);
// NvLogInit uses only the first entry, as there is one xlogSink.
const SNvLogSinkCreator NvLogXlogSinkTable[] = {{"NMEA", NvXLogToNmeaCreate}};
const uint32_t NvLogXlogSinkTableSize = sizeof(NvLogXlogSinkTable) / sizeof(NvLogXlogSinkTable[0]);

// Hands out the live settings, not a copy, so a change takes effect with the next message.
SNvLogSettings* NvLogGetSettings(void) {
    return &gSettings;
}

NvStatus NvLogIsReady(void) {
    return ENvOk;
}

NvStatus NvLogInit(void) {
    // A second start-up must not drop the sinks of the first unclosed.
    NvLogShutdown();
    gSettings.level = 0;
    gSettings.moduleMask = 0;
    gSettings.flags = NVLOG_FORMAT_DEFAULT;
    // Marker values in the lines count ticks from here until NvLogResetMarker moves the base.
    gSettings.markerBase = NvOsTickCount();
    gSettings.buildFlags = 0;
    for (auto& s : gSettings.sinks) s = nullptr;
    {
        std::lock_guard<std::mutex> guard(gThreadNameLock);
        std::memset(gSettings.threadNames, 0, sizeof gSettings.threadNames);
    }
    gSettings.lineCounter = 0;
    gSettings.anySinkEnabled = 0;
    gSettings.xlogSink = nullptr;
    gSettings.xlogEnabled = 0;

    for (uint32_t i = 0; i < NvLogLineSinkTableSize; ++i) {
        if (NvLogLineSinkTable[i].create == nullptr) continue;
        SNvLogSink* sink = nullptr;
        // A line sink that can't be created is skipped without failing the start-up; only the xlog
        // sink decides the returned status.
        if (NvLogLineSinkTable[i].create(&sink) < 0 || sink == nullptr) continue;
        bool placed = false;
        for (auto& slot : gSettings.sinks) {
            if (slot.load() == nullptr) {
                slot = sink;
                placed = true;
                break;
            }
        }
        // With more creators than slots the surplus sink is closed at once, since nothing would
        // refer to it afterwards.
        if (!placed && sink->close != nullptr) sink->close(sink);
    }

    NvStatus result = ENvOk;
    if (NvLogXlogSinkTableSize > 0 && NvLogXlogSinkTable[0].create != nullptr) {
        SNvLogSink* sink = nullptr;
        const NvStatus status = NvLogXlogSinkTable[0].create(&sink);
        if (status < 0) {
            result = status;
        } else {
            gSettings.xlogSink = sink;
        }
    }
    gSettings.anySinkEnabled = 0;
    // Raised after xlogSink is stored, so that NvLogTraceV doesn't begin before the sink has been
    // set.
    gSettings.xlogEnabled = 1;
    gSettings.buildFlags =
        std::strcmp(NV_BUILD_NUMBER, "@NORVELANT_BUILD_NUMBER@") != 0 ? NVLOG_BUILD_NUMBERED : 0;
    return result;
}

// Can be called repeatedly, and before any start-up: empty slots are passed over. The returned
// status is that of the last sink closed.
NvStatus NvLogShutdown(void) {
    NvStatus result = ENvOk;
    // Both gates close before the sinks do, so that new messages are turned away first.
    gSettings.anySinkEnabled = 0;
    gSettings.xlogEnabled = 0;
    for (auto& slot : gSettings.sinks) {
        // Exchange takes the pointer out of the slot in one step, so two callers can't close the
        // same sink.
        SNvLogSink* sink = slot.exchange(nullptr);
        if (sink != nullptr && sink->close != nullptr) result = sink->close(sink);
    }
    SNvLogSink* xlog = gSettings.xlogSink.exchange(nullptr);
    if (xlog != nullptr && xlog->close != nullptr) result = xlog->close(xlog);
    return result;
}

// Builds one line on the caller's stack: time, counter, marker, module, level, function and thread
// as the flags ask, then the message. The ends are trimmed, a line end is added and each enabled
// sink gets the same text.
void NvLogPrint(uint32_t level, uint32_t module, const char* function, const char* format, ...) {
    if (!Passes(level, module) || gSettings.anySinkEnabled.load() == 0 || format == nullptr) {
        return;
    }
    const uint32_t flags = gSettings.flags.load();
    char line[NVLOG_LINE_SIZE];
    size_t pos = 0;
    line[0] = '\0';

    SNvGpsTime now;
    if (NvTimeNow(&now) == ENvOk) {
        uint32_t timeFlags = 0;
        if (flags & NVLOG_FORMAT_DATE) timeFlags |= NV_TIME_FORMAT_DATE;
        if (flags & NVLOG_FORMAT_TIME) timeFlags |= NV_TIME_FORMAT_TIME;
        if (flags & NVLOG_FORMAT_HI_RES_TIME) timeFlags |= NV_TIME_FORMAT_HI_RES;
        if (timeFlags != 0 && NvTimeFormat(&now, timeFlags, line, NVLOG_LINE_SIZE) == ENvOk) {
            // NvTimeFormat reports no length, so the position is taken from the text. Without a
            // usable time the line begins with just the space below.
            pos = std::strlen(line);
        } else {
            line[0] = '\0';
        }
        Append(line, pos, " ");
    }
    if (flags & NVLOG_FORMAT_LINE) {
        // fetch_add returns the old value, so the first line gets 1, and threads logging together
        // get different numbers.
        Append(line, pos, "[%10d]", static_cast<int>(gSettings.lineCounter.fetch_add(1) + 1));
    }
    if (flags & NVLOG_FORMAT_MARKER) {
        Append(line, pos, "[%8d] ",
               static_cast<int>(NvOsTickCount() - gSettings.markerBase.load()));
    }
    if (flags & NVLOG_FORMAT_SYSTEM) {
        Append(line, pos, "%-8.8s", module < 16 ? kModuleTexts[module] : "");
    }
    if (flags & NVLOG_FORMAT_LEVEL) {
        Append(line, pos, "%.*s ", 5, kLevelTexts[level]);
    }
    // Remembered because the encoding further down covers the text from the function name on and
    // leaves the prefix readable.
    const size_t functionPos = pos;
    if ((flags & NVLOG_FORMAT_FUNCTION) && function != nullptr) {
        Append(line, pos, "%s", function);
    }
    const uint32_t threadId =
        (flags & (NVLOG_FORMAT_THREAD | NVLOG_FORMAT_THREAD_NAME)) ? NvOsThreadGetCurrentId() : 0;
    if (flags & NVLOG_FORMAT_THREAD) {
        Append(line, pos, "{%08lX}", static_cast<unsigned long>(threadId));
    }
    if (flags & NVLOG_FORMAT_THREAD_NAME) {
        // Must hold 260 bytes: NvLogGetThreadName copies the whole module name buffer when the
        // thread isn't in the table.
        char name[260];
        NvLogGetThreadName(threadId, name);
        Append(line, pos, "{%s}", name);
    }
    if (flags & (NVLOG_FORMAT_FUNCTION | NVLOG_FORMAT_THREAD)) {
        Append(line, pos, ": ");
    }

    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + pos, NVLOG_LINE_SIZE - pos, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= NVLOG_LINE_SIZE - pos) {
        return;  // a message that does not fit is dropped whole
    }
    const size_t formattedEnd = pos + static_cast<size_t>(n);
    pos = formattedEnd;
    // Callers may or may not end their message with a line break; trimming gives each line exactly
    // one.
    while (pos > 0 && (line[pos - 1] == '\r' || line[pos - 1] == '\n' || line[pos - 1] == ' ')) {
        line[--pos] = '\0';
    }

    if ((gSettings.buildFlags.load() & NVLOG_BUILD_NUMBERED) && level == NVLOG_DEBUG5) {
        const size_t length = formattedEnd - functionPos;
        // The encoded text takes two marks and two digits per byte, so 100 bytes need 202
        // characters. If that doesn't fit, the line keeps its plain form.
        if (functionPos + 2 + 2 * length < NVLOG_LINE_SIZE) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            char hex[NVLOG_LINE_SIZE];
            size_t h = 0;
            hex[h++] = '@';
            hex[h++] = '@';
            for (size_t i = 0; i < length; ++i) {
                const uint8_t byte = static_cast<uint8_t>(line[functionPos + i]);
                // The low half of each byte comes first: 'A', 0x41, becomes "14".
                hex[h++] = kHex[byte & 0xF];
                hex[h++] = kHex[byte >> 4];
            }
            std::memcpy(line + functionPos, hex, h);
            pos = functionPos + h;
            line[pos] = '\0';
        }
    }

    // Keep room for the line end; a line that fills the buffer loses its tail.
    if (pos > NVLOG_LINE_SIZE - 3) pos = NVLOG_LINE_SIZE - 3;
    line[pos++] = '\r';
    line[pos++] = '\n';
    line[pos] = '\0';

    // Checked only here, so the line counter moves on even while output is off.
    if (flags & NVLOG_FORMAT_OFF) {
        return;
    }
    for (auto& slot : gSettings.sinks) {
        SNvLogSink* sink = slot.load();
        if (sink != nullptr && sink->write != nullptr &&
            (sink->flags.load() & NVLOG_SINK_ENABLED)) {
            sink->write(sink, line, flags);
        }
    }
}

void NvLogTrace(uint32_t level, uint32_t module, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    NvLogTraceV(level, module, function, format, args);
    va_end(args);
}

// Formats the message alone; time, tick and thread name go to the sink as separate values, and the
// function name isn't used. Unlike NvLogPrint, a message that is too long is shortened, not
// dropped.
void NvLogTraceV(uint32_t level, uint32_t module, const char* /*function*/, const char* format,
                 va_list args) {
    const uint32_t flags = gSettings.flags.load();
    if (!Passes(level, module) || (flags & NVLOG_FORMAT_OFF) || gSettings.xlogEnabled.load() == 0 ||
        format == nullptr) {
        return;
    }
    char record[NVLOG_LINE_SIZE];
    const int n = std::vsnprintf(record, sizeof record, format, args);
    if (n < 0) return;  // a longer record is cut at the buffer's end

    SNvGpsTime now{};
    if (NvTimeNow(&now) != ENvOk) {
        // A failed clock read gives the sink an all-zero time; the record itself is still written.
        now = SNvGpsTime{};
    }
    // The raw tick count, where NvLogPrint shows the distance from markerBase.
    const uint32_t tick = (flags & NVLOG_FORMAT_MARKER) ? NvOsTickCount() : 0;
    const uint32_t threadId =
        (flags & (NVLOG_FORMAT_THREAD | NVLOG_FORMAT_THREAD_NAME)) ? NvOsThreadGetCurrentId() : 0;
    char name[260];
    const char* threadName = nullptr;
    if (flags & NVLOG_FORMAT_THREAD_NAME) {
        NvLogGetThreadName(threadId, name);
        threadName = name;
    }
    SNvLogSink* sink = gSettings.xlogSink.load();
    if (sink != nullptr && sink->writeRecord != nullptr &&
        (sink->flags.load() & NVLOG_SINK_ENABLED)) {
        // record, now and threadName live on this stack, so the sink must copy what it wants to
        // keep after returning.
        sink->writeRecord(sink, record, &now, tick, threadName, flags);
    }
}

// Logs a point in time with its readable text, or a duration as total seconds plus its largest
// unit with two decimals. Any other kind prints nothing. NvLogPrint applies the filter again;
// testing here saves the conversion.
void NvLogTime(uint32_t level, uint32_t module, const char* function, const char* message,
               int32_t kind, const SNvGpsTime* time) {
    if (!Passes(level, module) || gSettings.anySinkEnabled.load() == 0 || time == nullptr ||
        message == nullptr) {
        return;
    }
    if (kind == NVLOG_TIME_POINT) {
        char text[64];
        // If the conversion fails the text is empty, and the numbers in brackets still give the
        // time.
        if (NvTimeToText(time, text, sizeof text) != ENvOk) text[0] = '\0';
        NvLogPrint(level, module, function, "%s %s (%d:%d.%09d)", message, text,
                   static_cast<int>(time->week), static_cast<int>(time->seconds),
                   static_cast<int>(time->nanoseconds));
        return;
    }
    if (kind != NVLOG_TIME_DURATION) {
        return;
    }
    // Whole seconds only: nanoseconds show up just in the fraction of durations below a minute.
    const int32_t total = static_cast<int32_t>(time->week * NV_SECONDS_PER_WEEK + time->seconds);
    const int32_t seconds = static_cast<int32_t>(time->seconds % 60);
    const int32_t minutes = static_cast<int32_t>(time->seconds / 60 % 60);
    const int32_t hours = static_cast<int32_t>(time->seconds / 3600 % 24);
    // time->seconds counts within the week, so the weeks are added as days: week 1 with 90000
    // seconds gives 1 + 7 = 8 days and 1 hour, and prints as 8.04days because 1 * 100 / 24 is 4.
    const int32_t days = static_cast<int32_t>(time->seconds / 86400 + time->week * 7u);
    int32_t whole, fraction;
    const char* unit;
    if (days != 0) {
        whole = days;
        fraction = hours * 100 / 24;
        unit = "days";
    } else if (hours != 0) {
        whole = hours;
        fraction = minutes * 100 / 60;
        unit = "hours";
    } else if (minutes != 0) {
        whole = minutes;
        // Remainders are turned into hundredths and rounded down: 90 seconds is 1 minute and 30 *
        // 100 / 60 = 50, shown as "90 sec (1.50minutes)".
        fraction = seconds * 100 / 60;
        unit = "minutes";
    } else {
        whole = seconds;
        // 10,000,000 ns is one hundredth of a second, so 250,000,000 ns gives 25.
        fraction = static_cast<int32_t>(time->nanoseconds / 10000000);
        unit = "seconds";
    }
    NvLogPrint(level, module, function, "%s %d sec (%d.%02d%s)", message, total, whole, fraction,
               unit);
}

// NVLOG_MAX_LEVEL itself is accepted as a threshold and lets every valid level through, although
// no message may carry it.
NvStatus NvLogSetLevel(uint32_t level) {
    if (level > NVLOG_MAX_LEVEL) return ENvInvalidArgument;
    gSettings.level = static_cast<uint8_t>(level);
    return ENvOk;
}

NvStatus NvLogGetLevel(uint8_t* out) {
    if (out == nullptr) return ENvInvalidArgument;
    *out = gSettings.level.load();
    return ENvOk;
}

const char* NvLogGetLevelName(void) {
    const uint8_t level = gSettings.level.load();
    // A level beyond the table gives an empty text, never null.
    return level < 10 ? kLevelTexts[level] : "";
}

// Bit n stands for module n. The mask replaces the old one whole, and 0 silences all modules.
NvStatus NvLogSetModuleMask(uint32_t mask) {
    gSettings.moduleMask = mask;
    return ENvOk;
}

NvStatus NvLogGetModuleMask(uint32_t* out) {
    if (out == nullptr) return ENvInvalidArgument;
    *out = gSettings.moduleMask.load();
    return ENvOk;
}

NvStatus NvLogSetFlags(uint32_t flags) {
    gSettings.flags = flags;
    return ENvOk;
}

NvStatus NvLogGetFlags(uint32_t* out) {
    if (out == nullptr) return ENvInvalidArgument;
    *out = gSettings.flags.load();
    return ENvOk;
}

NvStatus NvLogHoldFlushOn(void) {
    // An atomic OR changes this one bit and keeps the others, even if another thread is switching
    // a different bit.
    gSettings.flags.fetch_or(NVLOG_FORMAT_HOLD);
    return ENvOk;
}

NvStatus NvLogHoldFlushOff(void) {
    gSettings.flags.fetch_and(~static_cast<uint32_t>(NVLOG_FORMAT_HOLD));
    return ENvOk;
}

NvStatus NvLogResetMarker(void) {
    gSettings.markerBase = NvOsTickCount();
    return ENvOk;
}

// Takes the first entry with id 0, which marks a free one. An id added twice occupies two entries,
// and lookup and removal act on the first. A full table returns ENvDataNotFound; the thread then
// logs under the module name.
NvStatus NvLogAddThreadName(uint32_t id, const char* name) {
    if (name == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(gThreadNameLock);
    for (auto& entry : gSettings.threadNames) {
        if (entry.id == 0) {
            entry.id = id;
            CopyName(entry.name, name);
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

NvStatus NvLogRemoveThreadName(uint32_t id) {
    std::lock_guard<std::mutex> guard(gThreadNameLock);
    for (auto& entry : gSettings.threadNames) {
        // Id 0 is excluded because it would match the free entries.
        if (entry.id == id && id != 0) {
            entry.id = 0;
            entry.name[0] = '\0';
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

// Fills name from the table, or with the module name if the id is 0 or unknown. The caller's
// buffer has no size argument and must hold the larger of the two copies. The log functions ignore
// the status and print what was filled in.
NvStatus NvLogGetThreadName(uint32_t id, char* name) {
    if (name == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gThreadNameLock);
    if (id != 0) {
        for (const auto& entry : gSettings.threadNames) {
            if (entry.id == id) {
                std::memcpy(name, entry.name, NVLOG_THREAD_NAME_SIZE);
                return ENvOk;
            }
        }
    }
    NvStatus status = ENvPathNotFound;
    if (!gModuleNameRead) {
        // Set before the result is known, so a failed read is not tried again with each message.
        gModuleNameRead = true;
        gModuleNameStatus = NvOsModuleName(gModuleName, sizeof gModuleName);
        status = gModuleNameStatus;
    }
    std::memcpy(name, gModuleName, sizeof gModuleName);
    return status;
}
