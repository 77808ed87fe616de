/*
 * Keeps almanac entries by satellite, tells how old and how complete they are, and moves them to
 * and from two binary file layouts. New data goes through the set callback, which stores entries
 * one at a time under their satellite id, then recounts the usable ones and may raise the valid
 * flag. The query callbacks read the same slots, and one of them also reads the satellite mask.
 * Loading and saving pick a function by format, and both layouts share one encoder and one decoder
 * for the orbit fields. A loaded collection has no mask bits and no valid flag until its entries
 * pass through the set callback.
 */
#include "NvAidingAlmanac.h"

#include <cstring>

#include "NvAidingFileInternal.h"
#include "NvFile.h"
#include "NvLog.h"

using namespace nv_aiding;

namespace {

constexpr uint32_t kToaUnit = 4096;  // seconds
constexpr uint32_t kRawHeaderSize = 13;

// Usable means an occupied slot with status 0. An entry stored with status 3, for example, stays
// in its slot but is not counted, and NvAidingAlmanacIsExpired reports it as expired.
bool IsValid(const SNvAlmanacEntry& a) {
    return a.svId != 0 && a.status == 0;
}

// Fields from toa on; the container puts the week before them, the raw file not.
void EncodeOrbit(const SNvAlmanacEntry& a, uint8_t* out, int32_t* c, const int32_t* le) {
    // A null le selects big-endian, as the raw file uses; otherwise the flag it points to goes to
    // the buffer functions. Keeping the choice in these two lambdas lets the field order below be
    // written once for both layouts.
    auto put16 = [&](uint16_t v) {
        le ? NvBinaryBufPutU16(out, c, v, le) : NvBinaryBufPutU16BE(out, c, v);
    };
    auto put32 = [&](uint32_t v) {
        le ? NvBinaryBufPutU32(out, c, v, le) : NvBinaryBufPutU32BE(out, c, v);
    };
    // Order and widths must match DecodeOrbit step for step. They add up to 33 bytes: 1 for toa, 2
    // each for e and af1, and 4 for each of the seven others. With id, status and week in front
    // that fills the 37-byte container record, and with id and status alone the 35-byte raw
    // record.
    NvBinaryBufPutU8(out, c, a.toa);
    put16(a.e);
    put32(static_cast<uint32_t>(a.deltaI));
    put32(static_cast<uint32_t>(a.m0));
    put32(a.sqrtA);
    put32(static_cast<uint32_t>(a.omega0));
    put32(static_cast<uint32_t>(a.omegaDot));
    put32(static_cast<uint32_t>(a.omega));
    put32(static_cast<uint32_t>(a.af0));
    put16(static_cast<uint16_t>(a.af1));
}

// Reads the fields in the order EncodeOrbit writes them. The caller must already have read what
// comes before toa, so that the cursor stands on it, and fills in svId, status and week itself.
void DecodeOrbit(const uint8_t* in, int32_t* c, const int32_t* le, SNvAlmanacEntry* a) {
    auto get16 = [&]() { return le ? NvBinaryBufGetU16(in, c, le) : NvBinaryBufGetU16BE(in, c); };
    auto get32 = [&]() { return le ? NvBinaryBufGetU32(in, c, le) : NvBinaryBufGetU32BE(in, c); };
    a->toa = NvBinaryBufGetU8(in, c);
    a->e = get16();
    a->deltaI = static_cast<int32_t>(get32());
    a->m0 = static_cast<int32_t>(get32());
    a->sqrtA = get32();
    a->omega0 = static_cast<int32_t>(get32());
    a->omegaDot = static_cast<int32_t>(get32());
    a->omega = static_cast<int32_t>(get32());
    a->af0 = static_cast<int32_t>(get32());
    a->af1 = static_cast<int16_t>(get16());
}

// The mask travels in the container as status 25.
uint8_t ContainerStatus(const SNvAlmanacCollection& c, uint32_t slot) {
    const SNvAlmanacEntry& a = c.almanac[slot];
    // The range test keeps slot 0, which belongs to no satellite, away from SvBit. A non-zero
    // status of the entry wins over the mask. NvAidingAlmanacSetOne keeps a marked satellite as
    // status 0 plus a mask bit, so slot 5 with its bit set is written as 25, and a later load
    // followed by a set restores both.
    if (slot >= 1 && slot <= NV_AIDING_MAX_SV && (c.satMask & SvBit(slot)) != 0 && a.status == 0) {
        return NV_ALMANAC_STATUS_MARKED;
    }
    return a.status;
}

// Shared by the required and expired queries, which pass their own name so that the log shows the
// callback and not this helper. The collection is tested first, so if both pointers are null only
// that one is logged. The time pointer is left to the callers.
NvStatus CheckArguments(void* collection, uint32_t* out, const char* function) {
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "almnacCollection");
        return ENvInvalidArgument;
    }
    if (out == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "apResult");
        return ENvInvalidArgument;
    }
    return ENvOk;
}

void LogFileStatus(NvStatus status, const char* function) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "%s", NvErrorName(status));
}

}  // namespace

// Returns 1 if the entry may be stored. The id becomes the slot index, so it has to lie in 1 to
// 32, and a week of 0 is refused.
int32_t CheckAlmanacValidity(const SNvAlmanacEntry* entry) {
    if (entry == nullptr) return 0;
    if (entry->svId < 1 || entry->svId > NV_AIDING_MAX_SV) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Sat #%d - Invalid sat number",
                   entry->svId);
        return 0;
    }
    // A non-zero status is logged but does not refuse the entry: status 25 has to pass here for
    // NvAidingAlmanacSetOne to turn it into a mask bit.
    if (entry->status != 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Sat #%d - Invalid status (%d)",
                   entry->svId, entry->status);
    }
    if (entry->week == 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Sat #%d - Invalid week number (0)",
                   entry->svId);
        return 0;
    }
    return 1;
}

// Counts afresh from the slots, so storing a satellite over its older entry does not count it
// twice. With 33 slots the eight-bit counter cannot overflow.
NvStatus NvAidingAlmanacCount(SNvAlmanacCollection* collection) {
    if (collection == nullptr) return ENvInvalidArgument;
    uint8_t count = 0;
    for (const SNvAlmanacEntry& a : collection->almanac) count += IsValid(a) ? 1 : 0;
    collection->count = count;
    return ENvOk;
}

// Finds the earliest week and toa among the occupied slots, whatever their status. An empty
// collection gives time 0 and still ENvOk, so the return value does not tell the two cases apart.
NvStatus NvAidingAlmanacGetTime(void* collection, SNvGpsTime* out) {
    if (collection == nullptr || out == nullptr) return ENvInvalidArgument;
    const auto* c = static_cast<const SNvAlmanacCollection*>(collection);
    bool found = false;
    SNvGpsTime oldest{0, 0, 0};
    for (const SNvAlmanacEntry& a : c->almanac) {
        if (a.svId == 0) continue;
        // toa counts steps of 4096 s, so a toa of 147 stands for 602112 s into the week.
        const uint32_t seconds = static_cast<uint32_t>(a.toa) * kToaUnit;
        // The first occupied slot is taken whatever its time. Without found, no entry could be
        // earlier than the zero that oldest starts with.
        if (!found || IsEarlier(a.week, seconds, oldest.week, oldest.seconds))
            oldest = SNvGpsTime{a.week, seconds, 0};
        found = true;
    }
    *out = oldest;
    NvLogTime(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Oldest Almanac Time is", 2, out);
    return ENvOk;
}

// The slot follows from the entry's id, not from where the caller kept the entry, and whatever was
// there is overwritten. updated is written only on success, so one flag can be passed to several
// calls to learn whether any of them stored something.
NvStatus NvAidingAlmanacSetOne(SNvAlmanacCollection* collection, SNvAlmanacEntry* entry,
                               uint32_t* updated) {
    if (collection == nullptr || entry == nullptr) return ENvInvalidArgument;
    if (!CheckAlmanacValidity(entry)) return ENvDataNotValid;
    // The mark moves from the status into the mask before the copy below, so the stored entry has
    // status 0 and counts as usable. Any other status removes an earlier mark: satellite 5 sent
    // first with 25 and then with 0 ends with bit 4 clear.
    if (entry->status == NV_ALMANAC_STATUS_MARKED) {
        entry->status = 0;
        collection->satMask |= SvBit(entry->svId);
    } else {
        collection->satMask &= ~SvBit(entry->svId);
    }
    collection->almanac[entry->svId] = *entry;
    collection->week = entry->week;
    if (updated != nullptr) *updated = 1;
    return ENvOk;
}

NvStatus NvAidingAlmanacSet(void* collection, uint32_t mode, void* newData,
                            const SNvGpsTime* /*updateTime*/, int32_t /*period*/,
                            uint32_t* updated) {
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "almanacColl");
        return ENvInvalidArgument;
    }
    if (newData == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "apNewData");
        return ENvInvalidArgument;
    }
    auto* c = static_cast<SNvAlmanacCollection*>(collection);
    uint32_t stored = 0;
    NvStatus status = ENvOk;
    if (mode == NV_AIDING_SET_WHOLE) {
        auto* input = static_cast<SNvAlmanacCollection*>(newData);
        // A whole set is a merge: empty input slots are skipped, and satellites they would have
        // named keep their stored entries. The caller's collection can change, since a status of
        // 25 is reset to 0 there. status holds the result of the last entry tried, which counts
        // only if nothing at all was stored.
        for (uint32_t n = 0; n < NV_AIDING_SLOT_COUNT; ++n) {
            SNvAlmanacEntry& a = input->almanac[n];
            NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "%d/%d ID = %d", n + 1,
                       NV_AIDING_SLOT_COUNT, a.svId);
            if (a.svId != 0) status = NvAidingAlmanacSetOne(c, &a, &stored);
        }
    } else if (mode == NV_AIDING_SET_ONE) {
        status = NvAidingAlmanacSetOne(c, static_cast<SNvAlmanacEntry*>(newData), &stored);
    } else {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid set mode [%d]", mode);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "acD,%d", mode);
        if (updated != nullptr) *updated = 0;
        return ENvNotSupported;
    }
    if (updated != nullptr) *updated = stored;
    // One stored entry makes the call a success even if others were refused. With none stored, the
    // last refusal is returned, or ENvOk if the input had no entries, and count and valid stay as
    // they were.
    if (stored == 0) return status;
    // The count has to be brought up to date before it is tested. The flag is only raised here;
    // NvAidingAlmanacClear is what lowers it.
    NvAidingAlmanacCount(c);
    if (c->count > 1) c->valid = 1;
    return ENvOk;
}

NvStatus NvAidingAlmanacClear(void* collection, uint32_t satMask) {
    if (collection == nullptr) return ENvInvalidArgument;
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Invalidate collection - satMask [0x%x]",
               satMask);
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "acC,%x", satMask);
    auto* c = static_cast<SNvAlmanacCollection*>(collection);
    // Zeroing the id is enough to empty a slot, because the count, the time search and both
    // queries take id 0 as empty. The orbit fields stay behind until the next store.
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        if (satMask & SvBit(sv)) c->almanac[sv].svId = 0;
    }
    // The collection stops being valid even if satMask names a single satellite. A later set that
    // leaves more than one usable entry raises the flag again.
    c->valid = 0;
    c->satMask &= ~satMask;
    return ENvOk;
}

NvStatus NvAidingAlmanacIsRequired(void* collection, const SNvGpsTime* time, int32_t age,
                                   uint32_t satMask, uint32_t* out) {
    const NvStatus status = CheckArguments(collection, out, __func__);
    if (status != ENvOk) return status;
    if (time == nullptr) return ENvInvalidArgument;
    const auto* c = static_cast<const SNvAlmanacCollection*>(collection);
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "%d satellites in collection", c->count);
    uint32_t result = 0;
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        // Satellites outside satMask never appear in the result: a mask of 0x5 looks at satellites
        // 1 and 3 only.
        if ((satMask & SvBit(sv)) == 0) continue;
        const SNvAlmanacEntry& a = c->almanac[sv];
        // A marked satellite is required however recent its entry is, while the status is not
        // looked at. NvAidingAlmanacIsExpired does the reverse. So an entry sent with status 25 is
        // required but can be unexpired, and one stored with status 3 is expired but need not be
        // required.
        const bool fresh =
            a.svId != 0 && (c->satMask & SvBit(sv)) == 0 &&
            !IsLaterThan(*time, a.week, static_cast<uint32_t>(a.toa) * kToaUnit, age);
        if (!fresh) result |= SvBit(sv);
    }
    *out = result;
    return ENvOk;
}

NvStatus NvAidingAlmanacIsExpired(void* collection, const SNvGpsTime* time, int32_t limit,
                                  uint32_t satMask, uint32_t* out) {
    const NvStatus status = CheckArguments(collection, out, __func__);
    if (status != ENvOk) return status;
    if (time == nullptr) return ENvInvalidArgument;
    const auto* c = static_cast<const SNvAlmanacCollection*>(collection);
    uint32_t result = 0;
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        if ((satMask & SvBit(sv)) == 0) continue;
        const SNvAlmanacEntry& a = c->almanac[sv];
        // IsValid also fails for an empty slot, so a satellite without an entry is reported as
        // expired.
        const bool fresh =
            IsValid(a) &&
            !IsLaterThan(*time, a.week, static_cast<uint32_t>(a.toa) * kToaUnit, limit);
        if (!fresh) result |= SvBit(sv);
    }
    *out = result;
    return ENvOk;
}

// ---- load and save by format ------------------------------------------------

NvStatus NvAidingAlmanacLoad(SNvAlmanacCollection* collection, const char* path, uint32_t format) {
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "file \"%s\"",
               path != nullptr ? path : "");
    if (collection == nullptr || path == nullptr || path[0] == '\0') return ENvInvalidArgument;
    // Cleared before the format is chosen, so a load that fails after this point leaves an empty
    // collection and not the previous one. The format functions, when called directly, leave the
    // collection untouched on failure.
    std::memset(collection, 0, sizeof *collection);
    // The order is NV binary, raw binary, text, and the table in NvAidingAlmanacSave has to keep
    // the same order.
    static const nv_aiding::FileFormats<SNvAlmanacCollection> kFormats = {
        NvAidingAlmanacLoadNvBinary, NvAidingAlmanacLoadRawBinary, NvAidingAlmanacLoadText};
    return nv_aiding::ByFormat(kFormats, format, collection, path);
}

NvStatus NvAidingAlmanacSave(const SNvAlmanacCollection* collection, const char* path,
                             uint32_t format) {
    if (collection == nullptr || path == nullptr) return ENvInvalidArgument;
    static const nv_aiding::FileFormats<const SNvAlmanacCollection> kFormats = {
        NvAidingAlmanacSaveNvBinary, NvAidingAlmanacSaveRawBinary, NvAidingAlmanacSaveText};
    return nv_aiding::ByFormat(kFormats, format, collection, path);
}

// Fills the text place in the load table and refuses every call. When it is reached through
// NvAidingAlmanacLoad, the collection has already been cleared.
NvStatus NvAidingAlmanacLoadText(SNvAlmanacCollection* /*collection*/, const char* /*path*/) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text almanac is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "acN");
    return ENvNotSupported;
}

NvStatus NvAidingAlmanacSaveText(const SNvAlmanacCollection* /*collection*/, const char* /*path*/) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text almanac is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "acM");
    return ENvNotSupported;
}

NvStatus NvAidingAlmanacLoadNvBinary(SNvAlmanacCollection* collection, const char* path) {
    const char* name = path != nullptr ? path : "";
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Trying to read Almanac from file \"%s\" (NV binary format)", name);
    if (collection == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    NvStatus status = NvBinaryDataFileOpen(&file, path, "ALMN", NV_BINARY_MODE_READ);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", name);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "acT,%s", name);
        return status;
    }
    // The file is open by now, so a container of another kind has to be closed before returning.
    if (!KindIs(&file, "ALMN")) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "File %s holds \"%.4s\", not \"ALMN\"",
                   name, file.kind);
        CloseLogged(&file, __func__);
        return ENvBadConfiguration;
    }
    // Reading goes into a local copy, so a short file leaves the caller's collection as it was.
    // The valid flag and the mask start at 0 here and are not filled from the file.
    SNvAlmanacCollection loaded{};
    status = NvBinaryDataFileReadByte(&file, &loaded.count);
    uint8_t record[NV_ALMN_RECORD_SIZE];
    // All 33 records are expected whatever the count byte says, and record n goes to slot n, empty
    // ones included. If the count byte could not be read, the loop does not start.
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        if (!ReadExact(&file, record, sizeof record)) {
            status = ENvEndOfFile;
            break;
        }
        SNvAlmanacEntry& a = loaded.almanac[n];
        int32_t c = 0;
        a.svId = NvBinaryBufGetU8(record, &c);
        a.status = NvBinaryBufGetU8(record, &c);  // 25 stays 25 until the collection is set
        a.week = NvBinaryBufGetU16(record, &c, &file.littleEndian);
        DecodeOrbit(record, &c, &file.littleEndian, &a);
    }
    CloseLogged(&file, __func__);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Failed reading from file \"%s\"",
                   name);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "acS,%s", name);
        return status;
    }
    // The container has a week in each record but none for the collection, so the usable entry in
    // the highest slot supplies it. With slots 3 and 31 usable at weeks 1900 and 1901, the result
    // is 1901. Entries still at status 25 are passed over, and with no usable entry the week stays
    // 0. Testing before the decrement lets the unsigned index reach slot 0 and stop there.
    for (uint32_t n = NV_AIDING_SLOT_COUNT; n-- > 0;) {
        if (IsValid(loaded.almanac[n])) {
            loaded.week = loaded.almanac[n].week;
            break;
        }
    }
    *collection = loaded;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Succesfuly read Almanac from file \"%s\" (NV binary format)", name);
    return ENvOk;
}

NvStatus NvAidingAlmanacSaveNvBinary(const SNvAlmanacCollection* collection, const char* path) {
    const char* name = path != nullptr ? path : "";
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Trying to save Almanac to file \"%s\" (NV binary format)", name);
    if (collection == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    // Set before the open, and the records below are encoded with this same flag.
    file.littleEndian = 1;
    NvStatus status = NvBinaryDataFileOpen(&file, path, "ALMN", NV_BINARY_MODE_WRITE);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", name);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "acP,%s", name);
        return status;
    }
    status = NvBinaryDataFileWriteByte(&file, &collection->count);
    uint8_t record[NV_ALMN_RECORD_SIZE];
    // Every slot is written, empty ones too, because the loader goes by position.
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        const SNvAlmanacEntry& a = collection->almanac[n];
        int32_t c = 0;
        NvBinaryBufPutU8(record, &c, a.svId);
        NvBinaryBufPutU8(record, &c, ContainerStatus(*collection, n));
        NvBinaryBufPutU16(record, &c, a.week, &file.littleEndian);
        EncodeOrbit(a, record, &c, &file.littleEndian);
        if (!WriteExact(&file, record, sizeof record)) status = ENvEndOfFile;
    }
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Failed writing to file \"%s\"",
                   name);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "acO,%s", name);
        CloseLogged(&file, __func__);
        return status;
    }
    // A close can fail as well, so after good writes its result becomes the result of the save.
    return NvBinaryDataFileClose(&file);
}

NvStatus NvAidingAlmanacLoadRawBinary(SNvAlmanacCollection* collection, const char* path) {
    if (collection == nullptr || path == nullptr) return ENvInvalidArgument;
    NvFile file = 0;
    NvStatus status = NvFileOpen(path, &file, NV_FILE_BINARY, NV_FILE_READ);
    // A missing handle counts as a failure even if the open reported none, and it is given an
    // error code so that the caller does not take the load as done.
    if (status < 0 || file == 0) {
        if (status >= 0) status = ENvGeneralFailure;
        LogFileStatus(status, __func__);
        return status;
    }
    SNvAlmanacCollection loaded{};
    uint8_t header[kRawHeaderSize];
    uint8_t record[NV_ALMN_RAW_RECORD_SIZE];
    if (NvFileRead(header, 1, sizeof header, file) != sizeof header) {
        status = ENvGeneralFailure;
    } else {
        int32_t c = 0;
        loaded.week = NvBinaryBufGetU16BE(header, &c);
        loaded.count =
            NvBinaryBufGetU8(header, &c);  // the second week and eight zero bytes are not used
        // A count above the 33 slots rejects the file before any record is read; 33 itself passes.
        if (loaded.count > NV_AIDING_SLOT_COUNT) {
            NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "nvalid number of sats (%d)",
                       loaded.count);
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "acZ,%d", loaded.count);
            status = ENvGeneralFailure;
        }
    }
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        if (NvFileRead(record, 1, sizeof record, file) != sizeof record) {
            status = ENvGeneralFailure;
            break;
        }
        SNvAlmanacEntry& a = loaded.almanac[n];
        int32_t c = 0;
        a.svId = NvBinaryBufGetU8(record, &c);
        a.status = NvBinaryBufGetU8(record, &c);
        DecodeOrbit(record, &c, nullptr, &a);
        // Raw records carry no week of their own, so every slot, even an empty one, gets the week
        // from the header.
        a.week = loaded.week;
    }
    NvFileClose(&file);
    if (status < 0) {
        LogFileStatus(status, __func__);
        return status;
    }
    *collection = loaded;
    return ENvOk;
}

NvStatus NvAidingAlmanacSaveRawBinary(const SNvAlmanacCollection* collection, const char* path) {
    if (collection == nullptr || path == nullptr) return ENvInvalidArgument;
    NvFile file = 0;
    NvStatus status = NvFileOpen(path, &file, NV_FILE_BINARY, NV_FILE_SAVE);
    if (status < 0 || file == 0) {
        if (status >= 0) status = ENvGeneralFailure;
        LogFileStatus(status, __func__);
        return status;
    }
    // Zeroed as a whole because only 5 of the 13 bytes are put below: the week, the count and the
    // week again. The other 8 go out as zeros.
    uint8_t header[kRawHeaderSize] = {};
    int32_t hc = 0;
    NvBinaryBufPutU16BE(header, &hc, collection->week);
    NvBinaryBufPutU8(header, &hc, collection->count);
    NvBinaryBufPutU16BE(header, &hc, collection->week);
    if (NvFileWrite(header, 1, sizeof header, file) != sizeof header) status = ENvGeneralFailure;
    uint8_t record[NV_ALMN_RAW_RECORD_SIZE];
    for (uint32_t n = 0; status == ENvOk && n < NV_AIDING_SLOT_COUNT; ++n) {
        const SNvAlmanacEntry& a = collection->almanac[n];
        int32_t c = 0;
        NvBinaryBufPutU8(record, &c, a.svId);
        // The status goes out as stored, without the mask that ContainerStatus adds, and the
        // entry's own week is not written. After a reload, marked satellites carry plain status 0
        // and all entries share the header's week.
        NvBinaryBufPutU8(record, &c, a.status);
        EncodeOrbit(a, record, &c, nullptr);
        if (NvFileWrite(record, 1, sizeof record, file) != sizeof record)
            status = ENvGeneralFailure;
    }
    const NvStatus closed = NvFileClose(&file);
    // The first failure is kept: a close error is returned only if the writes went well.
    if (status >= 0) status = closed;
    if (status < 0) LogFileStatus(status, __func__);
    return status;
}
