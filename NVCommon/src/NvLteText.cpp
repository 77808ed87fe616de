// SP3-style orbit text into a long-term ephemeris store.
//
//   #cP2010  7  1  0  0  0.00000000      96 ORBIT IGS05 HLM  IGS   version, P/V flag, date
//   ## 1590 345600.00000000   900.00000000 55378 0.0000000000000   week, seconds of week
//   +   32   G01G02G03...                                          satellite count
//   ...
//   *  2010  7  1  0  0  0.00000000                                one epoch (900 s apart)
//   PG01  18392.619117   7490.690408 -17846.346485 999999.999999   x, y, z km, clock us
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "NvFile.h"
#include "NvLog.h"
#include "NvLte.h"

namespace {

constexpr uint32_t kLineSize = 256;
// 2147 us times the 1000000 used in ClockSample is 2,147,000,000, just under the int32_t maximum
// of 2,147,483,647.
constexpr double kClockLimitUs = 2147.0;
// Largest kilometre value whose product with NV_LTE_UNITS_PER_KM still fits an int32_t sample.
constexpr double kPositionLimitKm = 2147483647.0 / NV_LTE_UNITS_PER_KM;

// One line of at most kLineSize - 1 characters, without its "\n"; false at
// the end of the file when nothing was read.
bool ReadLine(NvFile file, char* line) {
    uint32_t n = 0;
    char c = 0;
    // Stopping at kLineSize - 1 keeps room for the terminator; the rest of a longer line is
    // returned by the next call and counts as a line of its own.
    while (n + 1 < kLineSize && NvFileRead(&c, 1, 1, file) == 1) {
        if (c == '\n') {
            line[n] = '\0';
            return true;
        }
        line[n++] = c;
    }
    line[n] = '\0';
    // A last line without "\n" still counts, while an empty line inside the file has already
    // returned true above with line set to "".
    return n > 0;
}

// The index-th blank-separated token (from 0) of text, copied into out.
bool Token(const char* text, uint32_t index, char* out, uint32_t size) {
    const char* p = text;
    for (uint32_t i = 0;; ++i) {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (*p == '\0') return false;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r') ++p;
        if (i == index) {
            const uint32_t length = static_cast<uint32_t>(p - start);
            // A token that does not fit with its terminator is refused, not cut, so a long number
            // cannot be read as a shorter one.
            if (length + 1 > size) return false;
            std::memcpy(out, start, length);
            out[length] = '\0';
            return true;
        }
    }
}

bool ParseUnsigned(const char* text, uint32_t index, uint32_t* value) {
    char token[32];
    if (!Token(text, index, token, sizeof(token))) return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an older value would
    // look like a failure here.
    errno = 0;
    const unsigned long v = std::strtoul(token, &end, 10);
    // Digits may be followed only by the end of the token or a '.', so "345600.00000000" gives
    // 345600 while "12x" fails. The explicit upper bound matters where unsigned long has 64 bits.
    if (end == token || errno != 0 || v > 0xFFFFFFFFul || (*end != '\0' && *end != '.'))
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Satellite number of a position record: characters 2-3, a leading '0' skipped.
bool ParseSatellite(const char* line, uint32_t* satellite) {
    if (std::strlen(line) < 4) return false;
    char digits[3] = {line[2], line[3], '\0'};
    const char* p = digits;
    // Only one filler is skipped: "PG01" and "PG 1" both give 1, and "PG00" gives 0, which
    // NvLteLoadText refuses.
    if (*p == '0' || *p == ' ') ++p;
    uint32_t value = 0;
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    *satellite = value;
    return true;
}

// x, y, z (km) and clock (us) after the first four characters.
bool ParseRecord(const char* line, double values[4]) {
    // The fixed offset needs at least four characters, which ParseSatellite has checked by the
    // time NvLteLoadText calls this.
    const char* p = line + 4;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(p, &end);
        // strtod also accepts "inf" and "nan"; they are refused so that the later casts to int32_t
        // get finite input.
        if (end == p || !std::isfinite(values[i])) return false;
        p = end;
    }
    return true;
}

// Converts to units of 1e-12 s, truncated toward zero: 1.5 us becomes 1500000.
// NvLteGetSatelliteState scales back with 1e-12.
int32_t ClockSample(double microseconds) {
    // The format's 999999.999999 (unknown) and anything that does not fit.
    if (microseconds >= kClockLimitUs || microseconds <= -kClockLimitUs) return NV_LTE_NO_CLOCK;
    return static_cast<int32_t>(microseconds * 1000000.0);
}

// Holds the open file with the current line and its number, counted from 1 for the warnings. Next
// overwrites line, so fields must be taken before the following read.
struct TextReader {
    NvFile file;
    uint32_t lineNumber;
    char line[kLineSize];

    bool Next() {
        if (!ReadLine(file, line)) return false;
        ++lineNumber;
        return true;
    }
};

}  // namespace

// Reads three header lines, then epoch blocks, and replaces the store's contents only once at
// least one block is complete. Every exit after a successful open closes the file.
NvStatus NvLteLoadText(SNvLteData* store, const char* path) {
    if (store == nullptr || path == nullptr || path[0] == '\0') return ENvInvalidArgument;
    TextReader reader{0, 0, {}};
    NvStatus status = NvFileOpen(path, &reader.file, NV_FILE_TEXT, NV_FILE_READ);
    if (status != ENvOk) {
        NvLogTrace(3, NVLOG_MODULE_UTIL, "", "aju,%s", path);
        return status;
    }

    SNvLteHeader header{};
    header.source = NV_LTE_SOURCE_TEXT;
    const char* bad = nullptr;
    uint32_t value = 0;
    if (!reader.Next() || std::strlen(reader.line) < 4) {
        bad = "first line";
    } else {
        header.version = static_cast<uint8_t>(reader.line[1]);
        header.velocityFlag = reader.line[2] == 'V' ? 1 : 0;
        uint32_t date[5] = {};
        // A date field that does not parse stays 0 and does not fail the load; the offset 3 skips
        // "#cP".
        for (uint32_t i = 0; i < 5; ++i) ParseUnsigned(reader.line + 3, i, &date[i]);
        header.year = static_cast<uint16_t>(date[0]);
        header.month = static_cast<uint16_t>(date[1]);
        header.day = static_cast<uint16_t>(date[2]);
        header.hour = static_cast<uint16_t>(date[3]);
        header.minute = date[4];
    }
    if (bad == nullptr) {
        if (!reader.Next() || !ParseUnsigned(reader.line, 1, &value) || value > 0xFFFF)
            bad = "reference week";
        else
            header.week = static_cast<uint16_t>(value);
    }
    if (bad == nullptr) {
        // The second line is still in the buffer: token 0 is "##", token 1 the week and token 2
        // the seconds.
        if (!ParseUnsigned(reader.line, 2, &value) || value >= NV_SECONDS_PER_WEEK)
            bad = "reference seconds of week";
        else
            header.seconds = value;
    }
    if (bad == nullptr) {
        if (!reader.Next() || !ParseUnsigned(reader.line, 1, &value) || value == 0 || value > 0xFF)
            bad = "satellite count";
        else
            header.satelliteCount = static_cast<uint8_t>(value);
    }
    if (bad != nullptr) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Bad %s in \"%s\"", bad, path);
        NvFileClose(&reader.file);
        return ENvInvalidData;
    }

    // Fill fresh arrays; the store keeps what it held until the text is read.
    SNvLteSatellite entries[NV_LTE_ENTRY_COUNT] = {};
    uint8_t marks[NV_LTE_ENTRY_COUNT][NV_LTE_HOURS] = {};
    status = NvLteAllocWindowSamples(entries, NV_LTE_MAX_EPOCHS);
    if (status != ENvOk) {
        NvFileClose(&reader.file);
        return status;
    }

    bool more = true;
    while (more && header.epochCount < NV_LTE_MAX_EPOCHS) {
        const uint32_t epoch = header.epochCount;
        bool start = false;
        // Skips whatever precedes the next '*' line, which covers the remaining header lines.
        while (!start && (more = reader.Next())) {
            const char* p = reader.line;
            while (*p == ' ' || *p == '\t') ++p;
            start = *p == '*';
        }
        if (!start) break;
        // The block length comes from the header count, so a line that is not a 'P' record, or is
        // skipped with a warning, still uses up one turn.
        for (uint32_t n = 0; more && n < header.satelliteCount; ++n) {
            if (!(more = reader.Next())) break;
            if (reader.line[0] == 'P') {
                uint32_t satellite = 0;
                double values[4];
                if (!ParseSatellite(reader.line, &satellite) || satellite < 1 ||
                    satellite > NV_LTE_ENTRY_COUNT) {
                    NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__,
                               "Satellite number out of 1..33 in \"%s\" line %u: skipped", path,
                               reader.lineNumber);
                } else if (!ParseRecord(reader.line, values) ||
                           std::fabs(values[0]) >= kPositionLimitKm ||
                           std::fabs(values[1]) >= kPositionLimitKm ||
                           std::fabs(values[2]) >= kPositionLimitKm) {
                    NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__,
                               "Bad position record in \"%s\" line %u: skipped", path,
                               reader.lineNumber);
                } else {
                    SNvLteSatellite& e = entries[satellite - 1];
                    e.satellite = static_cast<uint8_t>(satellite);
                    // The range test above keeps these products inside int32_t; the casts drop the
                    // fraction.
                    e.x[epoch] = static_cast<int32_t>(values[0] * NV_LTE_UNITS_PER_KM);
                    e.y[epoch] = static_cast<int32_t>(values[1] * NV_LTE_UNITS_PER_KM);
                    e.z[epoch] = static_cast<int32_t>(values[2] * NV_LTE_UNITS_PER_KM);
                    e.clock[epoch] = ClockSample(values[3]);
                    // Marks the hour this epoch falls in as holding data for the satellite.
                    marks[satellite - 1][epoch / NV_LTE_EPOCHS_PER_HOUR] = 1;
                }
            }
            // With the velocity flag set, each position line is followed by one more line, which
            // is read and dropped to stay in step.
            if (header.velocityFlag != 0 && !(more = reader.Next())) break;
        }
        // If the file ended inside the block, the epoch is not counted, and samples already
        // written to its slot lie beyond epochCount.
        if (more) ++header.epochCount;
    }
    NvFileClose(&reader.file);

    if (header.epochCount == 0) {
        NvLteFreeEntrySamples(entries);
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "No complete epoch in \"%s\"", path);
        return ENvDataNotFound;
    }
    // The old samples must go before their pointers are overwritten. The copy below hands the new
    // sample arrays to the store, so entries must not be freed after it.
    NvLteFreeSamples(store);
    store->header = header;
    std::memcpy(store->entries, entries, sizeof(entries));
    std::memcpy(store->keepMarks, marks, sizeof(marks));
    NvLogTrace(4, NVLOG_MODULE_UTIL, "", "ajt,%s", path);
    return ENvOk;
}
