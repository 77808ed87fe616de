/*
 * Holds subframe bytes for each satellite under one common time and moves the whole record to and
 * from files. A satellite mask tells which slots count as filled: clearing resets only the mask,
 * and the first subframe stored afterwards wipes the slot it goes into. The set callback either
 * replaces the record or passes a single subframe on to be stored. Both binary formats carry the
 * same fixed-size body, one inside a container and one as a bare file, so a single encoder and
 * decoder serve them.
 */
#include "NvAidingBits.h"

#include <algorithm>
#include <cstring>

#include "NvAidingFileInternal.h"
#include "NvFile.h"
#include "NvLog.h"

using namespace nv_aiding;

namespace {

// Guards the slot index as well as the mask bit. Id 0 is refused although indexing by id leaves a
// slot 0 in the array.
bool HasSlot(uint8_t svId) {
    return svId >= 1 && svId <= NV_AIDING_MAX_SV;
}

// The body is little-endian whatever the container's mark says.
void EncodeBody(const SNvBitsRecord& r, uint8_t* out) {
    // Time and mask together move the cursor 14 bytes, and the subframes fill the rest. The buffer
    // must hold NV_BITS_BODY_SIZE bytes, since nothing here checks it.
    int32_t cursor = 0;
    NvBinaryBufPutGpsTime(out, &cursor, &r.time);
    NvBinaryBufPutU32LE(out, &cursor, r.satMask);
    std::memcpy(out + cursor, r.subframes, sizeof r.subframes);
}

// Reads in the order of EncodeBody and overwrites time, mask and subframes. The callers decode
// only after a complete read, so a record is not left half old and half new.
void DecodeBody(const uint8_t* in, SNvBitsRecord* r) {
    int32_t cursor = 0;
    const int32_t littleEndian = 1;
    NvBinaryBufGetGpsTime(in, &cursor, &littleEndian, &r->time);
    r->satMask = NvBinaryBufGetU32(in, &cursor, &littleEndian);
    std::memcpy(r->subframes, in + cursor, sizeof r->subframes);
}

// The mask takes 4 of the 14 bytes, which leaves 10 for the time. If the array changed size
// without the body size, the copies above would run past the buffer or leave part of it unset;
// this stops the build instead.
static_assert(sizeof(SNvBitsRecord::subframes) == NV_BITS_BODY_SIZE - 14);

}  // namespace

// A cleared record still reports its old time, because a clear touches only the mask.
NvStatus NvAidingBitsGetTime(void* record, SNvGpsTime* out) {
    if (record == nullptr || out == nullptr) return ENvInvalidArgument;
    *out = static_cast<const SNvBitsRecord*>(record)->time;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Time is %d:%d.%d", out->week,
               out->seconds, out->nanoseconds);
    return ENvOk;
}

NvStatus NvAidingBitsSetOne(SNvBitsRecord* record, const SNvBitsSubframeUpdate* update) {
    if (record == nullptr || update == nullptr) return ENvInvalidArgument;
    // Subframes count from 0, and only 0 to 2 can be stored. 3 and 4 have a result of their own,
    // so they are tested before the general range check. All checks come before the first write,
    // so a refused update leaves the record unchanged.
    if (update->subframe == 3 || update->subframe == 4) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "Almanc bits are not supprted yet [subframe %d]", update->subframe);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahT,%d", update->subframe);
        return ENvNotSupported;
    }
    if (update->subframe > 4) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "invalid subframe number %d",
                   update->subframe);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahS,%d", update->subframe);
        return ENvGeneralFailure;
    }
    // Satellites beyond 32 have neither a slot nor a mask bit.
    if (!HasSlot(update->svId)) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid satellite id %d",
                   update->svId);
        return ENvDataNotValid;
    }
    // A satellite's first subframe since its bit was cleared starts it
    // afresh: the bytes a clear leaves may be of another issue of data.
    if ((record->satMask & SvBit(update->svId)) == 0)
        std::memset(record->subframes[update->svId], 0, sizeof record->subframes[update->svId]);
    // If satellite 7 has its bit clear and subframe 1 arrives, the slot has just been zeroed,
    // subframe 1 is copied in and bit 6 is set. Subframes 0 and 2 then read as not stored. When
    // subframe 2 follows, the bit is already set, so subframe 1 stays in place.
    std::memcpy(record->subframes[update->svId][update->subframe], update->data,
                NV_BITS_SUBFRAME_SIZE);
    record->satMask |= SvBit(update->svId);
    return ENvOk;
}

// There is no flag for a single subframe: it counts as stored if the satellite's bit is set and at
// least one of its bytes is not zero. This relies on the zeroing in NvAidingBitsSetOne, and a
// subframe made up of zero bytes reads as missing. The range tests come first because the mask
// test and the indexing depend on them.
bool NvAidingBitsSubframeStored(const SNvBitsRecord* record, uint32_t sv, uint32_t index) {
    if (record == nullptr || sv < 1 || sv > NV_AIDING_MAX_SV || index >= NV_BITS_SUBFRAME_COUNT ||
        (record->satMask & SvBit(sv)) == 0)
        return false;
    const uint8_t* bytes = record->subframes[sv][index];
    return std::any_of(bytes, bytes + NV_BITS_SUBFRAME_SIZE, [](uint8_t b) { return b != 0; });
}

NvStatus NvAidingBitsSet(void* record, uint32_t mode, void* newData, const SNvGpsTime* updateTime,
                         int32_t /*period*/, uint32_t* updated) {
    // Set to 0 at the start, so every early return below reports that nothing was updated.
    if (updated != nullptr) *updated = 0;
    if (record == nullptr || newData == nullptr) return ENvInvalidArgument;
    auto* r = static_cast<SNvBitsRecord*>(record);
    // newData points to a single update only in this mode, so the mode has to be tested before the
    // id is read through the cast.
    if (mode == NV_AIDING_SET_ONE &&
        !HasSlot(static_cast<const SNvBitsSubframeUpdate*>(newData)->svId)) {
        // Refused before anything changes: the stored record stays whole.
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid satellite id %d",
                   static_cast<const SNvBitsSubframeUpdate*>(newData)->svId);
        return ENvDataNotValid;
    }
    if (updateTime != nullptr) r->time = *updateTime;
    NvStatus status;
    // The copy replaces mask and subframes, and the time as well, so after a whole set the time
    // kept is the one inside newData.
    if (mode == NV_AIDING_SET_WHOLE) {
        *r = *static_cast<const SNvBitsRecord*>(newData);
        status = ENvOk;
    } else if (mode == NV_AIDING_SET_ONE) {
        status = NvAidingBitsSetOne(r, static_cast<const SNvBitsSubframeUpdate*>(newData));
    } else {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid set mode [%d]", mode);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahR,%d", mode);
        status = ENvNotSupported;
    }
    if (updated != nullptr && status >= 0) *updated = 1;
    return status;
}

// The satellite mask argument is ignored: all satellites are dropped at once. The bytes and the
// time stay in the record, but NvAidingBitsSubframeStored no longer reports them, as it tests the
// bit first.
NvStatus NvAidingBitsClear(void* record, uint32_t /*satMask*/) {
    if (record == nullptr) return ENvInvalidArgument;
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Invalidate collection");
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "ahQ");
    static_cast<SNvBitsRecord*>(record)->satMask = 0;
    return ENvOk;
}

// Gives the requested satellites that have no mask bit: asking for 0x7 while 0x5 is held gives
// 0x2, which is satellite 2. Time and age play no part, and one stored subframe is enough for a
// satellite to count as held.
NvStatus NvAidingBitsIsRequired(void* record, const SNvGpsTime* /*time*/, int32_t /*age*/,
                                uint32_t satMask, uint32_t* out) {
    if (record == nullptr || out == nullptr) return ENvInvalidArgument;
    *out = satMask & ~static_cast<const SNvBitsRecord*>(record)->satMask;
    return ENvOk;
}

NvStatus NvAidingBitsLoad(SNvBitsRecord* record, const char* path, uint32_t format) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "pData");
        return ENvInvalidArgument;
    }
    if (path == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aFileName");
        return ENvInvalidArgument;
    }
    // An empty path gives another result than a null one. The record is not cleared ahead of a
    // load, so it keeps its old contents when a binary load fails.
    if (path[0] == '\0') return ENvGeneralFailure;
    static const nv_aiding::FileFormats<SNvBitsRecord> kFormats = {
        NvAidingBitsLoadNvBinary, NvAidingBitsLoadRawBinary, NvAidingBitsLoadText};
    return nv_aiding::ByFormat(kFormats, format, record, path);
}

NvStatus NvAidingBitsSave(const SNvBitsRecord* record, const char* path, uint32_t format) {
    if (record == nullptr || path == nullptr) return ENvInvalidArgument;
    static const nv_aiding::FileFormats<const SNvBitsRecord> kFormats = {
        NvAidingBitsSaveNvBinary, NvAidingBitsSaveRawBinary, NvAidingBitsSaveText};
    return nv_aiding::ByFormat(kFormats, format, record, path);
}

// Reads nothing but still resets the record's time to 0; the mask and the subframes stay as they
// are.
NvStatus NvAidingBitsLoadText(SNvBitsRecord* record, const char* /*path*/) {
    if (record != nullptr) record->time = SNvGpsTime{0, 0, 0};
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text format is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahW");
    return ENvNotSupported;
}

NvStatus NvAidingBitsSaveText(const SNvBitsRecord* /*record*/, const char* /*path*/) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text format is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahV");
    return ENvNotSupported;
}

NvStatus NvAidingBitsLoadNvBinary(SNvBitsRecord* record, const char* path) {
    if (record == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    const NvStatus status = NvBinaryDataFileOpen(&file, path, "BITS", NV_BINARY_MODE_READ);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        return status;
    }
    if (!KindIs(&file, "BITS")) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "File %s holds \"%.4s\", not \"BITS\"",
                   path, file.kind);
        CloseLogged(&file, __func__);
        return ENvBadConfiguration;
    }
    // The body has a fixed size, so it is read in one piece and decoded only if complete. A short
    // file gives ENvGeneralFailure and leaves the record unchanged.
    uint8_t body[NV_BITS_BODY_SIZE];
    const bool complete = ReadExact(&file, body, sizeof body);
    CloseLogged(&file, __func__);
    if (!complete) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed reading from file \"%s\"",
                   path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ai3,%s", path);
        return ENvGeneralFailure;
    }
    DecodeBody(body, record);
    return ENvOk;
}

NvStatus NvAidingBitsSaveNvBinary(const SNvBitsRecord* record, const char* path) {
    if (record == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    // Makes the container's mark agree with the body, which is always little-endian. DecodeBody
    // does not consult the mark.
    file.littleEndian = 1;
    const NvStatus status = NvBinaryDataFileOpen(&file, path, "BITS", NV_BINARY_MODE_WRITE);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        return status;
    }
    uint8_t body[NV_BITS_BODY_SIZE];
    EncodeBody(*record, body);
    const bool complete = WriteExact(&file, body, sizeof body);
    const NvStatus closed = CloseLogged(&file, __func__);
    // A failed write is reported ahead of the close result, while a complete write still fails if
    // the close does.
    if (!complete) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed writing to file \"%s\"", path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ahY,%s", path);
        return ENvGeneralFailure;
    }
    return closed;
}

// The raw file is the body alone, with no kind to check, so its length is the only thing tested
// before decoding: fewer than NV_BITS_BODY_SIZE bytes is a failure.
NvStatus NvAidingBitsLoadRawBinary(SNvBitsRecord* record, const char* path) {
    if (record == nullptr || path == nullptr) return ENvInvalidArgument;
    NvFile file = 0;
    NvStatus status = NvFileOpen(path, &file, NV_FILE_BINARY, NV_FILE_READ);
    if (status < 0 || file == 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        return status < 0 ? status : ENvGeneralFailure;
    }
    uint8_t body[NV_BITS_BODY_SIZE];
    const bool complete = NvFileRead(body, 1, sizeof body, file) == sizeof body;
    NvFileClose(&file);
    if (!complete) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed reading from file \"%s\"",
                   path);
        return ENvGeneralFailure;
    }
    DecodeBody(body, record);
    return status;
}

NvStatus NvAidingBitsSaveRawBinary(const SNvBitsRecord* record, const char* path) {
    if (record == nullptr || path == nullptr) return ENvInvalidArgument;
    NvFile file = 0;
    NvStatus status = NvFileOpen(path, &file, NV_FILE_BINARY, NV_FILE_SAVE);
    // No handle is a failure even when the open reported success, so status is turned into an
    // error before it is logged and returned.
    if (status < 0 || file == 0) {
        if (status >= 0) status = ENvGeneralFailure;
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "%s", NvErrorName(status));
        return status;
    }
    uint8_t body[NV_BITS_BODY_SIZE];
    EncodeBody(*record, body);
    const bool complete = NvFileWrite(body, 1, sizeof body, file) == sizeof body;
    const NvStatus closed = NvFileClose(&file);
    // A close error becomes the result only after a complete write. An incomplete write returns
    // ENvGeneralFailure below, whatever the close gave.
    if (complete && closed < 0) status = closed;
    if (!complete) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed writing to file \"%s\"",
                   path);
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "%s", NvErrorName(ENvGeneralFailure));
        return ENvGeneralFailure;
    }
    return status;
}
