/*
 * Turns a status code into printable text by picking a table from the code's 1024-wide block and
 * scanning it for an exact, signed match. NvErrorText takes any code: it sends magnitudes below
 * 1024 to NvErrorName and the rest to getErrorText, which dispatches by block. In the tables here,
 * a code without a row yields null, while an unknown block yields a fixed placeholder text and
 * trace lines.
 */
#include "NvErrorText.h"

#include <cstdlib>

#include "NvAgpsHw.h"
#include "NvLog.h"
#include "NvSpStatus.h"

namespace {

struct SNvCodeText {
    int32_t code;
    const char* text;
};

#define NV_NAME_ROW(code) \
    { code, #code }
const SNvCodeText kCoreNames[] = {
    NV_NAME_ROW(EAgpsDspInitFailure),
    NV_NAME_ROW(EAgpsErrDspRun),
    NV_NAME_ROW(EAgpsErrHwRead),
    NV_NAME_ROW(EAgpsErrSnap),
    NV_NAME_ROW(EAgpsErrSP),
    NV_NAME_ROW(EAgpsErrAiding),
    NV_NAME_ROW(EAgpsErrNav),
    NV_NAME_ROW(EAgpsErrClock),
    NV_NAME_ROW(EAgpsErrEphemerisOld),
    NV_NAME_ROW(EAgpsErrTime),
    NV_NAME_ROW(EAgpsErrCoarseSync),
    NV_NAME_ROW(EAgpsErrSatReception),
    NV_NAME_ROW(EAgpsErrFatalCoarseSync),
    NV_NAME_ROW(EAgpsErrFatalSatReception),
    NV_NAME_ROW(EAgpsErrTracking),
    NV_NAME_ROW(EAgpsErrFix),
    NV_NAME_ROW(EAgpsErrAutonomousSync),
    NV_NAME_ROW(EAgpsErrFatalAutonomousSync),
    NV_NAME_ROW(EAgpsErrInsufficientEphemeris),
    NV_NAME_ROW(EAgpsErrInsufficientLTEphemeris),
    NV_NAME_ROW(EAgpsErrWriteFailedAgpsIni),
};
#undef NV_NAME_ROW

// The sign is part of the key: 6148 is the good TLM update, -6148 the insufficient ephemeris.
const SNvCodeText kEventTexts[] = {
    {EAgpsEphemerisUpdated, "Ephemeris updated"},
    {EAgpsAlmanacUpdated, "Almanac updated"},
    {EAgpsTimeSynched, "Time synched succesfuly"},
    {EAgpsTlmUpdatedGood, "EAgpsTlmUpdatedGood"},
    {EAgpsEphemerisNotUpdated, "Ephemeris not updated"},
    {EAgpsAlmanacNotUpdated, "Almanac not updated"},
    {EAgpsTimeSynchronized, "Time synchronized"},
    {EAgpsInsufficientEphemeris, "Insufficient Ephemeris data"},
    {EAgpsTlmUpdatedBad, "EAgpsTlmUpdatedBad"},
};

template <size_t N>
const char* Find(const SNvCodeText (&table)[N], int32_t code) {
    for (const auto& row : table)
        if (row.code == code) return row.text;
    return nullptr;
}

}  // namespace

const char* NvAgpsErrorName(NvStatus code) {
    return Find(kCoreNames, code);
}

const char* NvAgpsEventText(NvStatus code) {
    return Find(kEventTexts, code);
}

const char* getErrorText(NvStatus code) {
    // Integer division truncates toward zero, so negative codes land in the mirrored block: -1131
    // / 1024 is -1, giving -1024.
    const int32_t block = code / 1024 * 1024;
    switch (block) {
        case 1024:
        case -1024:
            return NvAgpsErrorName(code);
        case 2048:
        case -2048:
            return NvSpErrorText(code);
        case 3072:
        case -3072:
        case 5120:
        case -5120:
            // These blocks are recognised but have no text, so they return null without the traces
            // below.
            return nullptr;
        case 4096:
        case -4096:
            return NvAgpsHwErrorText(code);
        case 6144:
        case -6144:
            return NvAgpsEventText(code);
        default:
            break;
    }
    // Widening to 64 bits keeps abs defined for the most negative 32-bit code; -7200 gives 7168,
    // traced as block number 7.
    const uint32_t magnitude =
        static_cast<uint32_t>(std::abs(static_cast<int64_t>(code))) & ~0x3FFu;
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, "getErrorText", "anK,%X,%X",
               static_cast<uint32_t>(code), static_cast<uint32_t>(block));
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, "getErrorText", "ao4,%X,%X",
               static_cast<uint32_t>(-6144), 6144u);
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, "getErrorText", "anJ,%d,%X,%X,%d", code,
               static_cast<uint32_t>(code), magnitude, static_cast<int32_t>(magnitude / 1024));
    return "<Error code not in getErrorText()>";
}

const char* NvErrorText(NvStatus code) {
    // Both bounds are exclusive: -1024 and 1024 already go to getErrorText.
    if (code > -1024 && code < 1024) return NvErrorName(code);
    return getErrorText(code);
}
