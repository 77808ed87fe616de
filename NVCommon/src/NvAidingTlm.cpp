/*
 * Keeps the latest telemetry word per satellite in a table indexed by satellite id minus one. New
 * words enter through NvAidingTlmSetOne, directly or by way of the set callback, and each one
 * refreshes the count of valid entries. The due callbacks turn the ages of the entries into a
 * satellite mask. Load and Save pick a function by format, and only NV binary is handled: a count
 * byte followed by all 33 entries, 16 bytes each.
 */
#include "NvAidingTlm.h"

#include <cstring>

#include "NvAidingFileInternal.h"
#include "NvLog.h"

using namespace nv_aiding;

namespace {

// Both conditions are needed: an entry may carry an id and still have a state other than 1, in
// which case it is stored but neither counted nor treated as fresh.
bool IsValid(const SNvTlmEntry& e) {
    return e.svId != 0 && e.state == 1;
}

// Satellites 1..33 have an entry; anything else would land outside the table.
bool HasEntry(uint8_t svId) {
    return svId >= 1 && svId <= NV_TLM_ENTRY_COUNT;
}

// The null checks shared by the due callbacks; function is the name of the public caller, so the
// log shows which callback was misused.
NvStatus CheckCollection(void* collection, uint32_t* out, const char* function) {
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "tlmCollection");
        return ENvInvalidArgument;
    }
    if (out == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "apResult");
        return ENvInvalidArgument;
    }
    return ENvOk;
}

// Is-required and is-expired share one rule.
NvStatus DueMask(void* record, const SNvGpsTime* time, int32_t seconds, uint32_t satMask,
                 uint32_t* out, const char* function) {
    const NvStatus status = CheckCollection(record, out, function);
    if (status != ENvOk) return status;
    if (time == nullptr) return ENvInvalidArgument;
    const auto* c = static_cast<const SNvTlmCollection*>(record);
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "%d satellites in collection", c->count);
    // Built up locally and written to out only at the end, so a failed call leaves out unchanged.
    uint32_t result = 0;
    for (uint32_t sv = 1; sv <= NV_AIDING_MAX_SV; ++sv) {
        // Satellites outside the mask are skipped and their bits stay 0, so a 0 bit means either
        // fresh or not asked about.
        if ((satMask & SvBit(sv)) == 0) continue;
        const SNvTlmEntry& e = c->entries[sv - 1];
        // An entry that is missing or invalid is due at any time; a valid one becomes due once
        // time is strictly more than seconds past its word. For a mask of 0x5, with satellite 1
        // fresh and satellite 3 empty, the result is 0x4.
        const bool fresh = IsValid(e) && !IsLaterThan(*time, e.time.week, e.time.seconds, seconds);
        if (!fresh) result |= SvBit(sv);
    }
    *out = result;
    return ENvOk;
}

// Packs an entry into its 16-byte record: 1 + 1 + 4 + 2 + 4 + 4. Writing field by field keeps the
// struct's padding out of the file and lets the multi-byte fields follow the container's byte
// order.
void EncodeEntry(const SNvTlmEntry& e, uint8_t* out, const int32_t* le) {
    int32_t cursor = 0;
    NvBinaryBufPutU8(out, &cursor, e.svId);
    NvBinaryBufPutU8(out, &cursor, e.state);
    NvBinaryBufPutU32(out, &cursor, e.tlmWord, le);
    NvBinaryBufPutU16(out, &cursor, e.time.week, le);
    NvBinaryBufPutU32(out, &cursor, e.time.seconds, le);
    NvBinaryBufPutU32(out, &cursor, e.time.nanoseconds, le);
}

// Counterpart of EncodeEntry; the fields must be read in the same order, since only the cursor
// tells where each one starts.
void DecodeEntry(const uint8_t* in, const int32_t* le, SNvTlmEntry* e) {
    int32_t cursor = 0;
    e->svId = NvBinaryBufGetU8(in, &cursor);
    e->state = NvBinaryBufGetU8(in, &cursor);
    e->tlmWord = NvBinaryBufGetU32(in, &cursor, le);
    NvBinaryBufGetGpsTime(in, &cursor, le, &e->time);
}

}  // namespace

// Recounts the whole table instead of adjusting the old number, so replacing a valid entry with
// another valid one does not count twice. At most 33 entries can match, which fits the byte.
NvStatus NvAidingTlmCount(SNvTlmCollection* collection) {
    if (collection == nullptr) return ENvInvalidArgument;
    uint8_t count = 0;
    for (const SNvTlmEntry& e : collection->entries) count += IsValid(e) ? 1 : 0;
    collection->count = count;
    return ENvOk;
}

NvStatus NvAidingTlmGetTime(void* collection, SNvGpsTime* out) {
    if (collection == nullptr || out == nullptr) return ENvInvalidArgument;
    // The collection reports no time of its own: each entry keeps its word's time.
    *out = SNvGpsTime{0, 0, 0};
    return ENvOk;
}

// Overwrites the satellite's slot whatever it held, with no comparison of times, so an older word
// replaces a newer one. An entry whose state is not 1 is accepted too and lowers the count if it
// replaces a valid one.
NvStatus NvAidingTlmSetOne(SNvTlmCollection* collection, const SNvTlmEntry* entry) {
    if (collection == nullptr || entry == nullptr) return ENvInvalidArgument;
    // Has to come before the indexing: id 0 would give index -1, and 34 would fall past the last
    // slot.
    if (!HasEntry(entry->svId)) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid satellite id %d",
                   entry->svId);
        return ENvDataNotValid;
    }
    collection->entries[entry->svId - 1] = *entry;
    NvAidingTlmCount(collection);
    // Relies on the recount just above. The first valid entry leaves valid alone and the second
    // sets it; a later drop in the count does not reset it here.
    if (collection->count > 1) collection->valid = 1;
    return ENvOk;
}

// Whole mode merges rather than replaces: empty input entries are skipped, so satellites missing
// from the input keep what they had. The update time and period are not used.
NvStatus NvAidingTlmSet(void* collection, uint32_t mode, void* newData,
                        const SNvGpsTime* /*updateTime*/, int32_t /*period*/, uint32_t* updated) {
    if (updated != nullptr) *updated = 0;
    if (collection == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "tlmColl");
        return ENvInvalidArgument;
    }
    if (newData == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "apNewData");
        return ENvInvalidArgument;
    }
    auto* c = static_cast<SNvTlmCollection*>(collection);
    if (mode == NV_AIDING_SET_WHOLE) {
        const auto* input = static_cast<const SNvTlmCollection*>(newData);
        bool stored = false;
        for (uint32_t i = 0; i < NV_TLM_ENTRY_COUNT; ++i) {
            const SNvTlmEntry& e = input->entries[i];
            NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "%d/%d ID = %d", i + 1,
                       NV_TLM_ENTRY_COUNT, e.svId);
            // The slot is chosen by the entry's id, not by its place in the input: id 7 found at
            // index 0 is stored at index 6. Entries with an id out of range are refused and
            // logged, while the rest still go in.
            if (e.svId != 0 && NvAidingTlmSetOne(c, &e) == ENvOk) stored = true;
        }
        // One stored entry is enough for success; an input with none to store is reported as not
        // valid.
        if (!stored) return ENvDataNotValid;
    } else if (mode == NV_AIDING_SET_ONE) {
        const NvStatus status = NvAidingTlmSetOne(c, static_cast<const SNvTlmEntry*>(newData));
        if (status != ENvOk) return status;
    } else {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid set mode [%d]", mode);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "afc,%d", mode);
        return ENvNotSupported;
    }
    // Reached only after something was stored, so each failure above leaves the flag at the 0 set
    // on entry.
    if (updated != nullptr) *updated = 1;
    return ENvOk;
}

NvStatus NvAidingTlmClear(void* collection, uint32_t /*satMask*/) {
    if (collection == nullptr) return ENvInvalidArgument;
    NvLogPrint(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "Invalidate collection");
    NvLogTrace(NVLOG_INFO, NVLOG_MODULE_UTIL, __func__, "afb");
    // With id and state zeroed an entry fails IsValid, so the due callbacks report its satellite
    // whenever the mask asks for it. The word and its time can stay, because nothing treats them
    // as current any more.
    for (SNvTlmEntry& e : static_cast<SNvTlmCollection*>(collection)->entries) {
        e.svId = 0;
        e.state = 0;
    }
    return ENvOk;
}

NvStatus NvAidingTlmIsRequired(void* collection, const SNvGpsTime* time, int32_t age,
                               uint32_t satMask, uint32_t* out) {
    return DueMask(collection, time, age, satMask, out, __func__);
}

NvStatus NvAidingTlmIsExpired(void* collection, const SNvGpsTime* time, int32_t limit,
                              uint32_t satMask, uint32_t* out) {
    return DueMask(collection, time, limit, satMask, out, __func__);
}

namespace {

// The formats this version cannot read or write.
NvStatus NotImplemented(const char* function, const char* trace) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "NOT IMPLEMENT YET");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "%s", trace);
    return ENvInvalidArgument;
}

}  // namespace

NvStatus NvAidingTlmLoad(SNvTlmCollection* collection, const char* path, uint32_t format) {
    // A null path is logged as an empty string, since passing null to %s is undefined; the check
    // itself follows the log.
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "file \"%s\"",
               path != nullptr ? path : "");
    if (collection == nullptr || path == nullptr || path[0] == '\0') return ENvInvalidArgument;
    // Without captures the lambda converts to the plain function pointer that FileFormats holds.
    // The name is spelled out because __func__ inside a lambda would not give the enclosing
    // function.
    const auto notYet = [](SNvTlmCollection*, const char*) {
        return NotImplemented("NvAidingTlmLoad", "aft");
    };
    // The first slot is NV binary; raw and text share the refusing function.
    static const nv_aiding::FileFormats<SNvTlmCollection> kFormats = {NvAidingTlmLoadNvBinary,
                                                                      notYet, notYet};
    return nv_aiding::ByFormat(kFormats, format, collection, path);
}

NvStatus NvAidingTlmSave(const SNvTlmCollection* collection, const char* path, uint32_t format) {
    if (collection == nullptr || path == nullptr) return ENvInvalidArgument;
    const auto notYet = [](const SNvTlmCollection*, const char*) {
        return NotImplemented("NvAidingTlmSave", "afs");
    };
    // Same slot order as for loading, with a const collection.
    static const nv_aiding::FileFormats<const SNvTlmCollection> kFormats = {NvAidingTlmSaveNvBinary,
                                                                            notYet, notYet};
    return nv_aiding::ByFormat(kFormats, format, collection, path);
}

// Reads the count byte and then every entry into a copy, which replaces the caller's collection
// only after the last record has been decoded.
NvStatus NvAidingTlmLoadNvBinary(SNvTlmCollection* collection, const char* path) {
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Trying to read Tlm from file %s (NV binary format)", path != nullptr ? path : "");
    if (collection == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    NvStatus status = NvBinaryDataFileOpen(&file, path, "TLM_", NV_BINARY_MODE_READ);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "file '%s' not found",
                   path != nullptr ? path : "");
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "afC,%s",
                   path != nullptr ? path : "");
        return status;
    }
    if (!KindIs(&file, "TLM_")) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "File %s holds \"%.4s\", not \"TLM_\"",
                   path, file.kind);
        CloseLogged(&file, __func__);
        return ENvBadConfiguration;
    }
    // Decoded aside: a short file leaves the caller's collection as it was.
    SNvTlmCollection loaded = *collection;
    // The copy starts from the caller's collection because the container has no field for valid;
    // that flag therefore keeps its present value through a load.
    uint8_t record[NV_TLM_RECORD_SIZE];
    // The count is taken from the file as stored, not recomputed, and it does not steer the loop:
    // 33 records are read whatever it says.
    if (NvBinaryDataFileReadByte(&file, &loaded.count) != ENvOk) {
        status = ENvGeneralFailure;
    } else {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Count = %d", loaded.count);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "afB,%d", loaded.count);
        for (SNvTlmEntry& e : loaded.entries) {
            if (!ReadExact(&file, record, sizeof record)) {
                status = ENvGeneralFailure;
                // Leaves the loop but not the function, so the log and the close below still run.
                break;
            }
            DecodeEntry(record, &file.littleEndian, &e);
        }
    }
    if (status < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed reading from file %s", path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "afA,%s", path);
    }
    CloseLogged(&file, __func__);
    if (status < 0) return status;
    *collection = loaded;
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Succesfuly read Tlm from file %s (NV binary format)", path);
    return ENvOk;
}

// Writes the count and all 33 entries, empty ones included, so the body is always 1 + 33 * 16 =
// 529 bytes when complete and record n-1 belongs to satellite n.
NvStatus NvAidingTlmSaveNvBinary(const SNvTlmCollection* collection, const char* path) {
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
               "Trying to save Tlm to file %s (NV binary format)", path != nullptr ? path : "");
    if (collection == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    file.littleEndian = 1;
    NvStatus status = NvBinaryDataFileOpen(&file, path, "TLM_", NV_BINARY_MODE_WRITE);
    if (status < 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed opening file %s",
                   path != nullptr ? path : "");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "afx,%s", path != nullptr ? path : "");
        return status;
    }
    status = NvBinaryDataFileWriteByte(&file, &collection->count);
    NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Count = %d", collection->count);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "afw,%d", collection->count);
    uint8_t record[NV_TLM_RECORD_SIZE];
    // The status test in the loop condition stops at the first failure and also skips all records
    // if the count byte could not be written.
    for (uint32_t i = 0; status == ENvOk && i < NV_TLM_ENTRY_COUNT; ++i) {
        EncodeEntry(collection->entries[i], record, &file.littleEndian);
        if (!WriteExact(&file, record, sizeof record)) status = ENvGeneralFailure;
    }
    if (status < 0) {
        // Replaces whatever code the byte write returned, so callers see one status for any failed
        // write.
        status = ENvGeneralFailure;
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed writing to file %s", path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "afv,%s", path);
    }
    const NvStatus closed = CloseLogged(&file, __func__);
    // The close runs in either case; its status counts only when the writes succeeded, so an
    // earlier failure is not hidden by a good close.
    return status < 0 ? status : closed;
}
