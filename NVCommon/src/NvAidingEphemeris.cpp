/*
 * Keeps broadcast ephemeris in a table indexed by satellite id, answers which satellites need new
 * data, and moves the table to and from files or memory. New entries pass through
 * CheckEphemerisValidity and SetOneEphemeirs, which picks the slot, and the set callback then
 * recounts the usable ones. An id of 0 marks an empty slot, while a nonzero health marks an entry
 * that is present but not usable, and several functions treat these two states differently. The NV
 * container and the raw file share one field-by-field codec, steered by a RecordForm that selects
 * byte order and whether the week is included. The file loaders decode into a local copy and
 * assign it at the end, whereas the in-memory loader fills the caller's collection directly.
 */
#include "NvAidingEphemeris.h"

#include <cstring>

#include "NvAidingFileInternal.h"
#include "NvFile.h"
#include "NvLog.h"

using namespace nv_aiding;

namespace {

// The toe field counts in this unit, so it has to be multiplied before being compared with seconds
// of week: 450 stands for 7200 s. The last second of a week, 604799, divides to 37799, which still
// fits the 16-bit field.
constexpr uint32_t kToeUnit = 16;  // seconds

// Stricter than the test in the is-required and is-expired callbacks, which look only at the id.
// An unhealthy entry therefore stays out of the count and the oldest time, yet still occupies its
// slot.
bool IsValid(const SNvPackedEphemeris& e) {
    return e.svId != 0 && e.health == 0;
}

// Both record forms: the container's (61 bytes, container order, with the
// week) and the raw file's (59 bytes, big-endian, without the week).
struct RecordForm {
    // Points at the flag inside an open container rather than copying it, so the SNvBinaryDataFile
    // must outlive the form.
    const int32_t* littleEndian;  // null: big-endian
    bool withWeek;
};

// These four helpers hide the byte order, so the codec below lists the fields once for both forms.
// They deal in unsigned values, and signed fields are cast by the caller.
uint16_t Get16(const uint8_t* b, int32_t* c, const RecordForm& f) {
    return f.littleEndian ? NvBinaryBufGetU16(b, c, f.littleEndian) : NvBinaryBufGetU16BE(b, c);
}
uint32_t Get32(const uint8_t* b, int32_t* c, const RecordForm& f) {
    return f.littleEndian ? NvBinaryBufGetU32(b, c, f.littleEndian) : NvBinaryBufGetU32BE(b, c);
}
void Put16(uint8_t* b, int32_t* c, uint16_t v, const RecordForm& f) {
    if (f.littleEndian)
        NvBinaryBufPutU16(b, c, v, f.littleEndian);
    else
        NvBinaryBufPutU16BE(b, c, v);
}
void Put32(uint8_t* b, int32_t* c, uint32_t v, const RecordForm& f) {
    if (f.littleEndian)
        NvBinaryBufPutU32(b, c, v, f.littleEndian);
    else
        NvBinaryBufPutU32BE(b, c, v);
}

// Writes the fields at a running cursor without any bounds check, so the buffer must hold 61 bytes
// with the week or 59 without. Field order and widths are the file format: a change here needs the
// same change in DecodeRecord and in the size constants. Signed fields are cast to the unsigned
// type of equal width, which keeps their bits: -2 goes out as 0xFFFE and comes back as -2.
void EncodeRecord(const SNvPackedEphemeris& e, uint8_t* out, const RecordForm& f) {
    int32_t c = 0;
    NvBinaryBufPutU8(out, &c, e.svId);
    NvBinaryBufPutU8(out, &c, e.health);
    NvBinaryBufPutU8(out, &c, e.iode);
    Put16(out, &c, e.toe, f);
    // The week sits at offset 5, so leaving it out moves every later field two bytes forward and
    // makes up the whole difference between the 61-byte and 59-byte records.
    if (f.withWeek) Put16(out, &c, e.week, f);
    Put16(out, &c, static_cast<uint16_t>(e.crc), f);
    Put16(out, &c, static_cast<uint16_t>(e.crs), f);
    Put16(out, &c, static_cast<uint16_t>(e.cic), f);
    Put16(out, &c, static_cast<uint16_t>(e.cis), f);
    Put16(out, &c, static_cast<uint16_t>(e.cuc), f);
    Put16(out, &c, static_cast<uint16_t>(e.cus), f);
    Put32(out, &c, e.e, f);
    Put32(out, &c, static_cast<uint32_t>(e.m0), f);
    Put32(out, &c, e.sqrtA, f);
    Put16(out, &c, static_cast<uint16_t>(e.deltaN), f);
    Put32(out, &c, static_cast<uint32_t>(e.omega0), f);
    Put32(out, &c, static_cast<uint32_t>(e.omegaDot), f);
    Put32(out, &c, e.i0, f);
    Put16(out, &c, static_cast<uint16_t>(e.idot), f);
    Put32(out, &c, static_cast<uint32_t>(e.omega), f);
    NvBinaryBufPutU8(out, &c, static_cast<uint8_t>(e.tgd));
    Put16(out, &c, e.toc, f);
    Put32(out, &c, static_cast<uint32_t>(e.af0), f);
    Put16(out, &c, static_cast<uint16_t>(e.af1), f);
    NvBinaryBufPutU8(out, &c, static_cast<uint8_t>(e.af2));
}

// Mirror of EncodeRecord, reading the same fields in the same order. It checks no values, so range
// checks on the id are left to the callers that need them.
void DecodeRecord(const uint8_t* in, const RecordForm& f, SNvPackedEphemeris* e) {
    int32_t c = 0;
    e->svId = NvBinaryBufGetU8(in, &c);
    e->health = NvBinaryBufGetU8(in, &c);
    e->iode = NvBinaryBufGetU8(in, &c);
    e->toe = Get16(in, &c, f);
    // Without the week in the record, e->week keeps whatever it held; the raw loader has to fill
    // it in afterwards.
    if (f.withWeek) e->week = Get16(in, &c, f);
    // The cast through int16_t restores the sign; assigning the unsigned value to a wider type
    // without it would turn 0xFFFE into 65534.
    e->crc = static_cast<int16_t>(Get16(in, &c, f));
    e->crs = static_cast<int16_t>(Get16(in, &c, f));
    e->cic = static_cast<int16_t>(Get16(in, &c, f));
    e->cis = static_cast<int16_t>(Get16(in, &c, f));
    e->cuc = static_cast<int16_t>(Get16(in, &c, f));
    e->cus = static_cast<int16_t>(Get16(in, &c, f));
    e->e = Get32(in, &c, f);
    e->m0 = static_cast<int32_t>(Get32(in, &c, f));
    e->sqrtA = Get32(in, &c, f);
    e->deltaN = static_cast<int16_t>(Get16(in, &c, f));
    e->omega0 = static_cast<int32_t>(Get32(in, &c, f));
    e->omegaDot = static_cast<int32_t>(Get32(in, &c, f));
    e->i0 = Get32(in, &c, f);
    e->idot = static_cast<int16_t>(Get16(in, &c, f));
    e->omega = static_cast<int32_t>(Get32(in, &c, f));
    e->tgd = static_cast<int8_t>(NvBinaryBufGetU8(in, &c));
    e->toc = Get16(in, &c, f);
    e->af0 = static_cast<int32_t>(Get32(in, &c, f));
    e->af1 = static_cast<int16_t>(Get16(in, &c, f));
    e->af2 = static_cast<int8_t>(NvBinaryBufGetU8(in, &c));
}

// Shared by the is-required and is-expired callbacks, which test the time pointer themselves. The
// argument that failed is named in the log, the collection being tested first.
NvStatus CheckArguments(void* collection, uint32_t* out, const char* function) {
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "ephemerisCollection");
        return ENvInvalidArgument;
    }
    if (out == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "apResult");
        return ENvInvalidArgument;
    }
    return ENvOk;
}

// Used by the raw file functions. The path is printed with %s, so it must not be null; both
// callers reject a null path before they get here.
void LogFileStatus(const char* path, NvStatus status, const char* function) {
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "Failed: \"%s\"", path);
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "%s", NvErrorName(status));
}

}  // namespace

// Decides whether an entry may be stored, not whether it is usable: health is not looked at, so an
// unhealthy entry passes. The id range matters most, because SetOneEphemeirs uses the id as an
// array index right after this check.
int32_t CheckEphemerisValidity(const SNvPackedEphemeris* entry) {
    if (entry == nullptr) return 0;
    if (entry->svId < 1 || entry->svId > NV_AIDING_MAX_SV) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "Sat #%d - Invalid ID", entry->svId);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "adD,%d", entry->svId);
        return 0;
    }
    // Week 0 is taken as a week that was never filled in. The test runs before SetOneEphemeirs
    // substitutes the update time, so an unhealthy entry needs a nonzero week of its own too.
    if (entry->week == 0) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "Sat #%d - Invalid week number (0)",
                   entry->svId);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "adC,%d", entry->svId);
        return 0;
    }
    return 1;
}

// Recomputes the count from the slots instead of adjusting it, so replacing a healthy entry by
// another healthy one, or by an unhealthy one, comes out right. The maximum of 33 fits the byte.
NvStatus NvAidingEphemerisCount(SNvEphemerisCollection* collection) {
    if (collection == nullptr) return ENvInvalidArgument;
    uint8_t count = 0;
    for (const SNvPackedEphemeris& e : collection->ephemeris) count += IsValid(e) ? 1 : 0;
    collection->count = count;
    return ENvOk;
}

// Writes just the ids, the health flags and the count; other fields keep their contents, so a
// caller that wants them zero must clear the collection first. Slot 0 receives id 0 and thereby
// reads as empty.
NvStatus NvAidingEphemerisInit(SNvEphemerisCollection* collection) {
    if (collection == nullptr) return ENvInvalidArgument;
    for (uint32_t n = 0; n < NV_AIDING_SLOT_COUNT; ++n) {
        collection->ephemeris[n].svId = static_cast<uint8_t>(n);
        collection->ephemeris[n].health = 1;  // present, not usable
    }
    collection->count = 0;
    return ENvOk;
}

// Reports the time of the oldest usable entry, so one stale satellite sets the age of the whole
// collection. With no usable entry the call still succeeds and the time is all zero.
NvStatus NvAidingEphemerisGetTime(void* collection, SNvGpsTime* out) {
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aEphemerisCollection");
        return ENvInvalidArgument;
    }
    if (out == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aTime");
        return ENvInvalidArgument;
    }
    const auto* c = static_cast<const SNvEphemerisCollection*>(collection);
    bool found = false;
    SNvGpsTime oldest{0, 0, 0};
    for (const SNvPackedEphemeris& e : c->ephemeris) {
        if (!IsValid(e)) continue;
        const uint32_t seconds = static_cast<uint32_t>(e.toe) * kToeUnit;
        // The found flag makes the first usable entry win unconditionally; compared with the zero
        // start value, no real time would be earlier and the result would stay zero. Week and
        // seconds are compared together because seconds restart with each week.
        if (!found || IsEarlier(e.week, seconds, oldest.week, oldest.seconds))
            oldest = SNvGpsTime{e.week, seconds, 0};
        found = true;
    }
    *out = oldest;
    NvLogTime(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Oldest Ephemeris Time is", 2, out);
    return ENvOk;
}

// Stores one entry in the slot named by its own id, replacing what was there. On refusal neither
// the collection nor the updated flag is touched, so a caller must preset the flag to 0.
NvStatus SetOneEphemeirs(SNvEphemerisCollection* collection, SNvPackedEphemeris* entry,
                         const SNvGpsTime* updateTime, uint32_t* updated) {
    if (collection == nullptr || entry == nullptr) return ENvInvalidArgument;
    const bool valid = CheckEphemerisValidity(entry) != 0;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, "SetOneEphemeirs", "Sat #%d Ephemeris %svalid",
               entry->svId, valid ? "" : "NOT ");
    if (!valid) return ENvDataNotValid;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, "SetOneEphemeirs", "Saving Sat #%d Ephemeris",
               entry->svId);
    // Stamping an unhealthy entry with the update time lets the age checks measure from when it
    // was received. The division drops the remainder: 7205 s becomes toe 450, which reads back as
    // 7200 s. The change is made in the caller's entry, which is why that pointer is not const.
    if (entry->health != 0 && updateTime != nullptr) {
        entry->week = updateTime->week;
        entry->toe = static_cast<uint16_t>(updateTime->seconds / kToeUnit);
    }
    collection->ephemeris[entry->svId] = *entry;
    if (updated != nullptr) *updated = 1;
    return ENvOk;
}

// Takes either a whole collection or a single entry, as the mode says, and recounts if anything
// was stored. The period plays no part for this kind of data.
NvStatus NvAidingEphemeirsSet(void* collection, uint32_t mode, void* newData,
                              const SNvGpsTime* updateTime, int32_t /*period*/, uint32_t* updated) {
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "ephemerisCollection");
        return ENvInvalidArgument;
    }
    if (newData == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "apNewData");
        return ENvInvalidArgument;
    }
    auto* c = static_cast<SNvEphemerisCollection*>(collection);
    // A local flag lets the caller pass a null updated pointer. SetOneEphemeirs only ever raises
    // it, so over a whole collection it tells whether at least one entry went in.
    uint32_t stored = 0;
    NvStatus status = ENvOk;
    if (mode == NV_AIDING_SET_WHOLE) {
        auto* input = static_cast<SNvEphemerisCollection*>(newData);
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "%d sats", input->count);
        // Empty entries are passed over, and a refused one does not stop the rest. The target slot
        // follows from the id and not from the position in the input, so if two entries carry the
        // same id the later one stays.
        for (SNvPackedEphemeris& e : input->ephemeris) {
            if (e.svId != 0) status = SetOneEphemeirs(c, &e, updateTime, &stored);
        }
    } else if (mode == NV_AIDING_SET_ONE) {
        status = SetOneEphemeirs(c, static_cast<SNvPackedEphemeris*>(newData), updateTime, &stored);
    } else {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid set mode [%d]", mode);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ade,%d", mode);
        if (updated != nullptr) *updated = 0;
        return ENvNotSupported;
    }
    if (updated != nullptr) *updated = stored;
    // One stored entry is enough for success, even if others were refused. With nothing stored,
    // the status of the last entry tried is returned, or ENvOk if the input held only empty
    // entries.
    if (stored == 0) return status;
    NvAidingEphemerisCount(c);
    return ENvOk;
}

// Zeroes just the id of each selected slot, leaving the other fields in place; that suffices
// because readers of a slot take id 0 as empty. A mask of 0x5 clears satellites 1 and 3.
NvStatus NvAidingEphemeirsClear(void* collection, uint32_t satMask) {
    if (collection == nullptr) return ENvInvalidArgument;
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Invalidate collection - satMask [0x%x]",
               satMask);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "add,%x", satMask);
    auto* c = static_cast<SNvEphemerisCollection*>(collection);
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        if (satMask & SvBit(sv)) c->ephemeris[sv].svId = 0;
    }
    return ENvOk;
}

// Builds the mask of requested satellites whose slot is empty or whose toe is too old for the
// given age. An unhealthy entry counts as present here, so it is not asked for again until it
// ages. With a mask of 0x3, satellite 1 fresh and slot 2 empty, the result is 0x2.
NvStatus NvAidingEphemerisIsRequired(void* collection, const SNvGpsTime* time, int32_t age,
                                     uint32_t satMask, uint32_t* out) {
    const NvStatus status = CheckArguments(collection, out, __func__);
    if (status != ENvOk) return status;
    if (time == nullptr) return ENvInvalidArgument;
    const auto* c = static_cast<const SNvEphemerisCollection*>(collection);
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "%d satellites in collection", c->count);
    uint32_t result = 0;
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        if ((satMask & SvBit(sv)) == 0) continue;
        const SNvPackedEphemeris& e = c->ephemeris[sv];
        const bool fresh =
            e.svId != 0 &&
            !IsLaterThan(*time, e.week, static_cast<uint32_t>(e.toe) * kToeUnit, age);
        if (!fresh) result |= SvBit(sv);
    }
    *out = result;
    return ENvOk;
}

// Differs from the is-required check in measuring the distance from toe in both directions, so an
// entry whose toe lies too far ahead is expired as well. A distance exactly equal to the limit
// still counts as fresh.
NvStatus NvAidingEphemerisIsExpired(void* collection, const SNvGpsTime* time, int32_t limit,
                                    uint32_t satMask, uint32_t* out) {
    const NvStatus status = CheckArguments(collection, out, __func__);
    if (status != ENvOk) return status;
    if (time == nullptr) return ENvInvalidArgument;
    const auto* c = static_cast<const SNvEphemerisCollection*>(collection);
    // The widening has to come before the multiplication, since in 32 bits a limit of 3 s would
    // already overflow as nanoseconds.
    const int64_t limitNs = static_cast<int64_t>(limit) * 1000000000;
    uint32_t result = 0;
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        if ((satMask & SvBit(sv)) == 0) continue;
        const SNvPackedEphemeris& e = c->ephemeris[sv];
        const bool fresh =
            e.svId != 0 &&
            AbsDiffNanoseconds(*time, e.week, static_cast<uint32_t>(e.toe) * kToeUnit) <= limitNs;
        if (!fresh) result |= SvBit(sv);
    }
    *out = result;
    return ENvOk;
}

// ---- load and save by format ------------------------------------------------

NvStatus NvAidingEphemerisLoad(SNvEphemerisCollection* collection, const char* path,
                               uint32_t format) {
    if (collection == nullptr) return ENvInvalidArgument;
    // Starting from zeros means a failed load leaves an empty collection behind, not the previous
    // one. It also matters to the raw loader, which keeps the existing contents of slots its file
    // does not name.
    std::memset(collection, 0, sizeof *collection);
    // The initialisers are positional: NV binary, raw binary, then text. Swapping two would still
    // compile, as the functions share one signature, but would read files with the wrong format.
    static const nv_aiding::FileFormats<SNvEphemerisCollection> kFormats = {
        NvAidingEphemerisLoadNvBinary, NvAidingEphemerisLoadRawBinary, NvAidingEphemerisLoadText};
    return nv_aiding::ByFormat(kFormats, format, collection, path);
}

NvStatus NvAidingEphemerisSave(const SNvEphemerisCollection* collection, const char* path,
                               uint32_t format) {
    if (collection == nullptr) return ENvInvalidArgument;
    // Same positional order as in the load table, with a const collection type to match the save
    // functions.
    static const nv_aiding::FileFormats<const SNvEphemerisCollection> kFormats = {
        NvAidingEphemerisSaveNvBinary, NvAidingEphemerisSaveRawBinary, NvAidingEphemerisSaveText};
    return nv_aiding::ByFormat(kFormats, format, collection, path);
}

// Exists to fill the text entry of the format table and leaves the collection as it is. The null
// path is replaced by an empty string because %s must not receive a null pointer.
NvStatus NvAidingEphemerisLoadText(SNvEphemerisCollection* /*collection*/, const char* path) {
    const char* name = path != nullptr ? path : "";
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text format is not supported by this version (for file \"%s\")", name);
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "adF,%s", name);
    return ENvNotSupported;
}

NvStatus NvAidingEphemerisSaveText(const SNvEphemerisCollection* /*collection*/,
                                   const char* /*path*/) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text format is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "adE");
    return ENvNotSupported;
}

// Reads an "EPHE" container from a file: the count byte, then 33 records in slot order. On any
// failure returned here the caller's collection keeps its contents.
NvStatus NvAidingEphemerisLoadNvBinary(SNvEphemerisCollection* collection, const char* path) {
    const char* name = path != nullptr ? path : "";
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Trying to read from \"%s\" ", name);
    if (collection == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    NvStatus status = NvBinaryDataFileOpen(&file, path, "EPHE", NV_BINARY_MODE_READ);
    if (status < 0) {
        NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Failed opening file %s", name);
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "adL,%s", name);
        return status;
    }
    // A container can open properly and still hold another kind of aiding data, whose bytes would
    // decode into meaningless records. The file is already open at this point, so this exit must
    // close it.
    if (!KindIs(&file, "EPHE")) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "File %s holds \"%.4s\", not \"EPHE\"",
                   name, file.kind);
        CloseLogged(&file, __func__);
        return ENvBadConfiguration;
    }
    // Read aside; only a whole file reaches the caller's collection.
    SNvEphemerisCollection loaded{};
    // The count is taken over as stored in the file; the raw and in-memory loaders recompute it
    // instead.
    status = NvBinaryDataFileReadByte(&file, &loaded.count);
    // The form follows the byte order flag of the opened container, so files of either order go
    // through the same decoding.
    const RecordForm form{&file.littleEndian, true};
    uint8_t record[NV_EPHE_RECORD_SIZE];
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        if (ReadExact(&file, record, sizeof record)) {
            DecodeRecord(record, form, &loaded.ephemeris[n]);
        } else {
            status = ENvEndOfFile;
        }
    }
    // Closing comes before the status test so that success and failure share it. The result of the
    // close does not affect the outcome of a read.
    CloseLogged(&file, __func__);
    if (status < 0) {
        NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Failed reading from file %s", name);
        NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "adK,%s", name);
        return status;
    }
    *collection = loaded;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Successfully read Ephemeris from file %s (NV binary format)", name);
    return ENvOk;
}

// Writes the count and all 33 slots, empty ones included, which keeps the file at a fixed 2030
// bytes: 16 of header, 1 of count and 33 times 61.
NvStatus NvAidingEphemerisSaveNvBinary(const SNvEphemerisCollection* collection, const char* path) {
    const char* name = path != nullptr ? path : "";
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Trying to write to \"%s\" ", name);
    if (collection == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    // Has to be set before the open, which receives this struct, and is used again below as the
    // byte order of the records.
    file.littleEndian = 1;
    NvStatus status = NvBinaryDataFileOpen(&file, path, "EPHE", NV_BINARY_MODE_WRITE);
    if (status < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed opening file %s", name);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "adH,%s", name);
        return status;
    }
    status = NvBinaryDataFileWriteByte(&file, &collection->count);
    const RecordForm form{&file.littleEndian, true};
    uint8_t record[NV_EPHE_RECORD_SIZE];
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        EncodeRecord(collection->ephemeris[n], record, form);
        if (!WriteExact(&file, record, sizeof record)) status = ENvEndOfFile;
    }
    if (status < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed writing to file %s", name);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "adG,%s", name);
    }
    // The file is closed even after a failed write. A write error takes precedence, and otherwise
    // a failing close is reported, since data may not have reached the file.
    const NvStatus closed = CloseLogged(&file, __func__);
    return status < 0 ? status : closed;
}

// Reads the headerless big-endian file: a two-byte week, a count byte and 33 records of 59 bytes.
// Each record is placed by the satellite id it carries, not by its position.
NvStatus NvAidingEphemerisLoadRawBinary(SNvEphemerisCollection* collection, const char* path) {
    if (collection == nullptr || path == nullptr) return ENvInvalidArgument;
    NvFile file = 0;
    NvStatus status = NvFileOpen(path, &file, NV_FILE_BINARY, NV_FILE_READ);
    if (status < 0 || file == 0) {
        if (status >= 0) status = ENvGeneralFailure;
        LogFileStatus(path, status, __func__);
        return status;
    }
    // Begins as a copy of the caller's collection, so slots no record names keep their entry.
    // Records of empty slots carry id 0 and all land in slot 0.
    SNvEphemerisCollection loaded = *collection;
    uint8_t header[3];
    uint8_t record[NV_EPHE_RAW_RECORD_SIZE];
    const RecordForm form{nullptr, false};
    if (NvFileRead(header, 1, sizeof header, file) != sizeof header) status = ENvEndOfFile;
    const uint16_t week = NvBinaryGetU16BE(header);  // the count byte is recomputed below
    for (uint32_t round = 0; status == ENvOk && round < NV_AIDING_SLOT_COUNT; ++round) {
        if (NvFileRead(record, 1, sizeof record, file) != sizeof record) {
            status = ENvEndOfFile;
            break;
        }
        const uint8_t id = record[0];
        // The id becomes an array index on the next step, so anything above 32 must be stopped
        // here. Only that record is dropped; the loop goes on because the file position is already
        // at the next one.
        if (id > NV_AIDING_MAX_SV) {
            NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid sat id");
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "adO");
            continue;
        }
        SNvPackedEphemeris& e = loaded.ephemeris[id];
        DecodeRecord(record, form, &e);
        // The raw record has no week, so each entry takes the single week from the file header.
        e.week = week;
    }
    NvFileClose(&file);
    if (status < 0) {
        LogFileStatus(path, status, __func__);
        return status;
    }
    // Works on the local copy, so the collection handed over already has a count that matches its
    // slots.
    NvAidingEphemerisCount(&loaded);
    *collection = loaded;
    return ENvOk;
}

// Writes all 33 slots in the raw layout, 3 bytes of header plus 33 times 59, or 1950 bytes in
// total.
NvStatus NvAidingEphemerisSaveRawBinary(const SNvEphemerisCollection* collection,
                                        const char* path) {
    if (collection == nullptr || path == nullptr) return ENvInvalidArgument;
    NvFile file = 0;
    NvStatus status = NvFileOpen(path, &file, NV_FILE_BINARY, NV_FILE_SAVE);
    if (status < 0 || file == 0) {
        if (status >= 0) status = ENvGeneralFailure;
        LogFileStatus(path, status, __func__);
        return status;
    }
    // The raw file has room for one week only, and the latest among the occupied slots is chosen.
    // Slots with id 0 are left out because a cleared slot may still hold an old week.
    uint16_t week = 0;
    for (const SNvPackedEphemeris& e : collection->ephemeris) {
        if (e.svId != 0 && e.week > week) week = e.week;
    }
    // High byte first, as the loader expects: week 2201 is written as 0x08, 0x99.
    const uint8_t header[3] = {static_cast<uint8_t>(week >> 8), static_cast<uint8_t>(week),
                               collection->count};
    if (NvFileWrite(header, 1, sizeof header, file) != sizeof header) status = ENvNotSupported;
    uint8_t record[NV_EPHE_RAW_RECORD_SIZE];
    const RecordForm form{nullptr, false};
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        EncodeRecord(collection->ephemeris[n], record, form);
        if (NvFileWrite(record, 1, sizeof record, file) != sizeof record) status = ENvNotSupported;
    }
    // The close result counts only if all writes succeeded, so that an earlier write error is not
    // hidden by a successful close.
    const NvStatus closed = NvFileClose(&file);
    if (status >= 0) status = closed;
    if (status < 0) LogFileStatus(path, status, __func__);
    return status;
}

// Decodes a container that is already in memory. The collection is reset before the input is
// checked, so a rejected buffer leaves ids 1 to 32 present but unusable, with a count of 0, and
// the earlier contents are gone.
NvStatus NvAidingEphemerisLoadNvBinaryFromBuf(SNvEphemerisCollection* collection,
                                              const uint8_t* buffer, uint32_t length) {
    if (collection == nullptr || buffer == nullptr) return ENvInvalidArgument;
    std::memset(collection, 0, sizeof *collection);
    NvAidingEphemerisInit(collection);
    SNvBinaryDataFile container{};
    int32_t cursor = 0;
    // The length test must stay first: the open call is not told how long the buffer is, and the
    // short-circuit keeps it from running on fewer bytes than a header.
    if (length < NV_BINARY_HEADER_SIZE ||
        NvBinaryDataBufOpen(&container, buffer, &cursor) != ENvOk || !KindIs(&container, "EPHE")) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed to read header");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "adU");
        return ENvBadConfiguration;
    }
    // DecodeRecord has no bounds check, so this one test covers all 33 reads below. Bytes beyond
    // the 2030 needed are ignored.
    if (length < NV_EPHE_FILE_SIZE) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "Ephemeris container too short (%u of %u bytes)", length, NV_EPHE_FILE_SIZE);
        return ENvNotEnoughData;
    }
    cursor += 1;  // the count byte is recomputed
    const RecordForm form{&container.littleEndian, true};
    for (SNvPackedEphemeris& e : collection->ephemeris) {
        DecodeRecord(buffer + cursor, form, &e);
        cursor += NV_EPHE_RECORD_SIZE;
    }
    NvAidingEphemerisCount(collection);
    return ENvOk;
}
