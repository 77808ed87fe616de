/*
 * Keeps one set of broadcast ionosphere coefficients and moves it between the caller, the aiding
 * callbacks and an "IONO" container. The callbacks take an untyped record that must point to an
 * SNvIonosphere, and week 0 in it stands for no data. Load and Save check their arguments and then
 * pick a function by format; the NV binary one does the work, while raw and text are refused. The
 * record stays in its integer units throughout, and only the conversion to doubles applies the
 * scale factors.
 */
#include "NvAidingIonosphere.h"

#include <cmath>

#include "NvAidingFileInternal.h"
#include "NvLog.h"

using namespace nv_aiding;

namespace {

// The product is formed in 32 bits because a one-byte count reaches 255 * 4096 = 1044480, too
// large for 16 bits.
constexpr uint32_t kTimeOfDataUnit = 4096;  // seconds

void LogRecord(const SNvIonosphere& r, const char* function) {
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "time=%d:%d", r.week, r.timeOfData);
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "alpha=%d,%d,%d,%d", r.alpha[0],
               r.alpha[1], r.alpha[2], r.alpha[3]);
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "beta=%d,%d,%d,%d", r.beta[0], r.beta[1],
               r.beta[2], r.beta[3]);
}

// Common rule behind IsRequired and IsExpired: out becomes 1 when time is more than the given
// seconds past the record's own time. With timeOfData 10 the record is dated second 40960 of its
// week, so a limit of 7200 gives 0 at second 48160 exactly and 1 from the next nanosecond on. Week
// 0 has no special case here; it is compared as an ordinary date. On a null argument out is not
// written.
NvStatus Due(void* record, const SNvGpsTime* time, int32_t seconds, uint32_t* out,
             const char* function) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "ionoCollection");
        return ENvInvalidArgument;
    }
    if (out == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "apResult");
        return ENvInvalidArgument;
    }
    if (time == nullptr) return ENvInvalidArgument;
    const auto* r = static_cast<const SNvIonosphere*>(record);
    *out =
        IsLaterThan(*time, r->week, static_cast<uint32_t>(r->timeOfData) * kTimeOfDataUnit, seconds)
            ? 1
            : 0;
    return ENvOk;
}

// Shared ending of the raw and text functions. The loads pass their record, whose week is zeroed
// so that it reads as no data even if the caller ignores the status; the saves pass null because
// their source is const and must stay as it is.
NvStatus Refuse(SNvIonosphere* record, const char* text, const char* tag, const char* function) {
    if (record != nullptr) record->week = 0;
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "%s", text);
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "%s", tag);
    return ENvNotSupported;
}

}  // namespace

NvStatus NvAidingIonosphereGetTime(void* record, SNvGpsTime* out) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "ionosphereData");
        return ENvInvalidArgument;
    }
    if (out == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aTime");
        return ENvInvalidArgument;
    }
    // The time is rebuilt from the coarse count, so it falls on a 4096-second step: timeOfData 10
    // gives 40960 seconds and 0 nanoseconds.
    const auto* r = static_cast<const SNvIonosphere*>(record);
    *out = SNvGpsTime{r->week, static_cast<uint32_t>(r->timeOfData) * kTimeOfDataUnit, 0};
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Time is %d:%d.%d", out->week,
               out->seconds, out->nanoseconds);
    return ENvOk;
}

// Replaces the whole record when the input carries data. There is only one set of coefficients, so
// the whole and one modes do the same thing, and the update time and period play no part.
NvStatus NvAidingIonosphereSet(void* record, uint32_t mode, void* newData,
                               const SNvGpsTime* /*updateTime*/, int32_t /*period*/,
                               uint32_t* updated) {
    // Cleared before any check, so every early return and refusal below reports that nothing was
    // updated.
    if (updated != nullptr) *updated = 0;
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "ionosphere");
        return ENvInvalidArgument;
    }
    if (newData == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "apNewData");
        return ENvInvalidArgument;
    }
    auto* r = static_cast<SNvIonosphere*>(record);
    NvStatus status;
    if (mode == NV_AIDING_SET_WHOLE || mode == NV_AIDING_SET_ONE) {
        const auto* input = static_cast<const SNvIonosphere*>(newData);
        // Week 0 is the no-data mark; copying such an input would wipe out coefficients already
        // held, so it is refused and the old record stays.
        if (input->week == 0) {
            NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid Ionosphere");
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "aer");
            status = ENvDataNotValid;
        } else {
            *r = *input;
            if (updated != nullptr) *updated = 1;
            status = ENvOk;
        }
    } else {
        status = ENvNotSupported;
    }
    // Runs for refused input and unknown modes too, and then shows the values that were kept.
    LogRecord(*r, __func__);
    return status;
}

// Value initialization zeroes every field, which also sets the no-data week. The mask is ignored
// because the coefficients do not belong to single satellites.
NvStatus NvAidingIonosphereClear(void* record, uint32_t /*satMask*/) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "ionosphere");
        return ENvInvalidArgument;
    }
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Invalidate collection");
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "aem");
    *static_cast<SNvIonosphere*>(record) = SNvIonosphere{};
    return ENvOk;
}

NvStatus NvAidingIonosphereIsRequired(void* record, const SNvGpsTime* time, int32_t age,
                                      uint32_t /*satMask*/, uint32_t* out) {
    return Due(record, time, age, out, __func__);
}

NvStatus NvAidingIonosphereIsExpired(void* record, const SNvGpsTime* time, int32_t limit,
                                     uint32_t /*satMask*/, uint32_t* out) {
    return Due(record, time, limit, out, __func__);
}

// Scales each coefficient by its own power of two. An 8-bit integer times such a power is exact in
// a double, so no rounding enters. Week and timeOfData are copied unscaled, and a record with week
// 0 is converted like any other.
NvStatus NvAidingIonosphereToDouble(const SNvIonosphere* record, SNvIonosphereCoefficients* out) {
    if (record == nullptr || out == nullptr) return ENvInvalidArgument;
    // The exponents follow the units given beside the record's fields: a raw alpha[0] of 10
    // becomes 10 * 2^-30, about 9.3e-9, and a raw beta[0] of 3 becomes 3 * 2^11 = 6144.
    static constexpr int kAlphaExponent[4] = {-30, -27, -24, -24};
    static constexpr int kBetaExponent[4] = {11, 14, 16, 16};
    out->week = record->week;
    out->timeOfData = record->timeOfData;
    for (int i = 0; i < 4; ++i) {
        out->alpha[i] = std::ldexp(static_cast<double>(record->alpha[i]), kAlphaExponent[i]);
        out->beta[i] = std::ldexp(static_cast<double>(record->beta[i]), kBetaExponent[i]);
    }
    return ENvOk;
}

NvStatus NvAidingIonosphereLoad(SNvIonosphere* record, const char* path, uint32_t format) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "pData");
        return ENvInvalidArgument;
    }
    if (path == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aFileName");
        return ENvInvalidArgument;
    }
    // The order must match the members of FileFormats: NV, raw, text. All three share one
    // signature, so a swapped pair would still compile.
    static const nv_aiding::FileFormats<SNvIonosphere> kFormats = {NvAidingIonosphereLoadNvBinary,
                                                                   NvAidingIonosphereLoadRawBinary,
                                                                   NvAidingIonosphereLoadText};
    return nv_aiding::ByFormat(kFormats, format, record, path);
}

NvStatus NvAidingIonosphereSave(const SNvIonosphere* record, const char* path, uint32_t format) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "pData");
        return ENvInvalidArgument;
    }
    if (path == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aFileName");
        return ENvInvalidArgument;
    }
    // Instantiated with a const record, so the save functions can share the same dispatcher
    // without a cast.
    static const nv_aiding::FileFormats<const SNvIonosphere> kFormats = {
        NvAidingIonosphereSaveNvBinary, NvAidingIonosphereSaveRawBinary,
        NvAidingIonosphereSaveText};
    return nv_aiding::ByFormat(kFormats, format, record, path);
}

NvStatus NvAidingIonosphereLoadRawBinary(SNvIonosphere* record, const char* /*path*/) {
    return Refuse(record, "Raw binary format is not supported by this version", "ael", __func__);
}

NvStatus NvAidingIonosphereSaveRawBinary(const SNvIonosphere* /*record*/, const char* /*path*/) {
    return Refuse(nullptr, "Raw binary format is not supported by this version", "aek", __func__);
}

NvStatus NvAidingIonosphereLoadText(SNvIonosphere* record, const char* /*path*/) {
    return Refuse(record, "Text format is not supported by this version", "ae9", __func__);
}

NvStatus NvAidingIonosphereSaveText(const SNvIonosphere* /*record*/, const char* /*path*/) {
    return Refuse(nullptr, "Text format is not supported by this version", "ae8", __func__);
}

// Reads the fixed body and decodes it into a local record, which is copied out only when all bytes
// arrived. A failed open, a wrong kind or a short file therefore leaves the caller's record
// untouched, unlike the refused formats, which zero its week.
NvStatus NvAidingIonosphereLoadNvBinary(SNvIonosphere* record, const char* path) {
    if (record == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    const NvStatus status = NvBinaryDataFileOpen(&file, path, "IONO", NV_BINARY_MODE_READ);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "aei,%s", path);
        return status;
    }
    // The kind found in the file is compared as well, before any byte of the body is interpreted;
    // the file is open by now, so this path has to close it.
    if (!KindIs(&file, "IONO")) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "File %s holds \"%.4s\", not \"IONO\"",
                   path, file.kind);
        CloseLogged(&file, __func__);
        return ENvBadConfiguration;
    }
    uint8_t body[NV_IONO_BODY_SIZE];
    const bool complete = ReadExact(&file, body, sizeof body);
    if (complete) {
        // The cursor walks the 11 bytes in the order the save wrote them: week at 0, timeOfData at
        // 2, alpha at 3 to 6, beta at 7 to 10.
        int32_t cursor = 0;
        SNvIonosphere loaded{};
        loaded.week = NvBinaryBufGetU16(body, &cursor, &file.littleEndian);
        loaded.timeOfData = NvBinaryBufGetU8(body, &cursor);
        // The bytes are read unsigned and cast back to signed: 0xF6 becomes -10.
        for (int8_t& a : loaded.alpha) a = static_cast<int8_t>(NvBinaryBufGetU8(body, &cursor));
        for (int8_t& b : loaded.beta) b = static_cast<int8_t>(NvBinaryBufGetU8(body, &cursor));
        *record = loaded;
    }
    // Closed before the result is examined, so both outcomes release the file. A close failure is
    // only logged, since the data has already been read.
    CloseLogged(&file, __func__);
    if (!complete) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed reading from file \"%s\"",
                   path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "aeh,%s", path);
        return ENvGeneralFailure;
    }
    return ENvOk;
}

NvStatus NvAidingIonosphereSaveNvBinary(const SNvIonosphere* record, const char* path) {
    if (record == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    // The same flag is handed to the encoder below, where it matters only for the two-byte week;
    // the other fields are single bytes.
    file.littleEndian = 1;
    const NvStatus status = NvBinaryDataFileOpen(&file, path, "IONO", NV_BINARY_MODE_WRITE);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        return status;
    }
    uint8_t body[NV_IONO_BODY_SIZE];
    int32_t cursor = 0;
    NvBinaryBufPutU16(body, &cursor, record->week, &file.littleEndian);
    NvBinaryBufPutU8(body, &cursor, record->timeOfData);
    for (int8_t a : record->alpha) NvBinaryBufPutU8(body, &cursor, static_cast<uint8_t>(a));
    for (int8_t b : record->beta) NvBinaryBufPutU8(body, &cursor, static_cast<uint8_t>(b));
    const bool complete = WriteExact(&file, body, sizeof body);
    // Closed even after a short write. The write failure is reported first; otherwise the close
    // status is returned, because the save is complete only once the close succeeds.
    const NvStatus closed = CloseLogged(&file, __func__);
    if (!complete) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed writing to file \"%s\"", path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "aeb,%s", path);
        return ENvGeneralFailure;
    }
    return closed;
}
