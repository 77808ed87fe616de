// Long-term ephemeris in "LTEP" containers: load and save by format, the
// header load, the save of the tables from three hours back, and the read of
// one window's 26 epochs.
//
// Body: count(1) version(1) source(1) week(2) seconds(4) word(4) epochs(4),
// then per epoch 33 records: satellite(1) x(4) y(4) z(4) clock(4).
#include <cstring>

#include "NvBinaryDataFile.h"
#include "NvFile.h"
#include "NvLog.h"
#include "NvLte.h"
#include "NvString.h"

namespace {

// Compared and printed as four bytes; the terminator is not part of the kind.
const char kKind[] = "LTEP";

// The header values as the file carries them, kept apart from the store so that a header cut short
// cannot leave the store half changed. ReadHeader and NvLteSaveNvBinary fill it by position, so a
// new or moved member must be changed in both places.
struct Fields {
    uint8_t satelliteCount, version, source;
    uint16_t week;
    uint32_t seconds, word, epochCount;
};

// The order of the calls is the file layout: 1 + 1 + 1 + 2 + 4 + 4 + 4 = 17 bytes. The chain stops
// at the first short read, and out is written only when all seven values arrived. On success the
// file stands at the first epoch.
bool ReadHeader(SNvBinaryDataFile& f, Fields* out) {
    const int32_t* le = &f.littleEndian;
    uint16_t week = 0;
    uint32_t seconds = 0, word = 0, epochs = 0;
    uint8_t count = 0, version = 0, source = 0;
    const bool ok =
        NvBinaryFileReadU8(f.file, &count) == 1 && NvBinaryFileReadU8(f.file, &version) == 1 &&
        NvBinaryFileReadU8(f.file, &source) == 1 && NvBinaryFileReadU16(f.file, &week, le) == 2 &&
        NvBinaryFileReadU32(f.file, &seconds, le) == 4 &&
        NvBinaryFileReadU32(f.file, &word, le) == 4 &&
        NvBinaryFileReadU32(f.file, &epochs, le) == 4;
    if (ok) *out = Fields{count, version, source, week, seconds, word, epochs};
    return ok;
}

// Must write the same fields in the same order and widths as ReadHeader takes them. The chain
// stops at the first short write.
bool WriteHeader(SNvBinaryDataFile& f, const Fields& h) {
    const int32_t* le = &f.littleEndian;
    return NvBinaryFileWriteU8(f.file, &h.satelliteCount) == 1 &&
           NvBinaryFileWriteU8(f.file, &h.version) == 1 &&
           NvBinaryFileWriteU8(f.file, &h.source) == 1 &&
           NvBinaryFileWriteU16(f.file, &h.week, le) == 2 &&
           NvBinaryFileWriteU32(f.file, &h.seconds, le) == 4 &&
           NvBinaryFileWriteU32(f.file, &h.word, le) == 4 &&
           NvBinaryFileWriteU32(f.file, &h.epochCount, le) == 4;
}

// Writes 17 bytes: the satellite number and x, y, z and clock in that order. NvLteReadWindow
// depends on this order and on the fixed length.
bool WriteRecord(SNvBinaryDataFile& f, uint8_t satellite, const int32_t samples[4]) {
    const int32_t* le = &f.littleEndian;
    if (NvBinaryFileWriteU8(f.file, &satellite) != 1) return false;
    for (int i = 0; i < 4; ++i) {
        // The cast keeps the bit pattern, and the reader casts back, so negative coordinates and
        // clocks survive.
        const uint32_t v = static_cast<uint32_t>(samples[i]);
        if (NvBinaryFileWriteU32(f.file, &v, le) != 4) return false;
    }
    return true;
}

// Another kind's body read as tables would give orbits from unrelated bytes.
bool IsTables(const SNvBinaryDataFile& f, const char* path, const char* function) {
    // The kind is compared as exactly four bytes, and the message below limits its print to four,
    // so neither needs a terminator after it.
    if (std::memcmp(f.kind, kKind, 4) == 0) return true;
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "File %s holds \"%.4s\", not \"%s\"", path,
               f.kind, kKind);
    return false;
}

// The save reads all four arrays at the same index, so an entry counts only when it has every one.
bool HasSamples(const SNvLteSatellite& e) {
    return e.x != nullptr && e.y != nullptr && e.z != nullptr && e.clock != nullptr;
}

}  // namespace

NvStatus NvLteLoad(SNvLteData* store, const char* path, uint32_t format) {
    if (store == nullptr || path == nullptr) return ENvInvalidArgument;
    // A caller may pass the store's own path to load again; the address test avoids copying the
    // buffer onto itself. The path is kept because NvLteReadWindow opens the file anew for each
    // window.
    if (path != store->path) {
        const uint32_t length = NvStringLength(path);
        NvStringCopy(store->path, path, NV_LTE_PATH_SIZE);
        // A path of 12 characters ends at index 12, and one of 400 is cut at index 260, the last
        // byte of the array.
        store->path[length < NV_LTE_PATH_SIZE ? length : NV_LTE_PATH_SIZE] = '\0';
    }
    switch (format) {
        case 0:
            return NvLteLoadNvBinary(store, store->path);
        case 1:
            NvLogTrace(2, NVLOG_MODULE_UTIL, "", "ajx");
            return ENvOk;
        case 2:
            return NvLteLoadText(store, store->path);
        default:
            return ENvInvalidArgument;
    }
}

// Only format 0 writes a file. Raw succeeds without writing, and text, though it can be loaded, is
// refused. A null store or path is caught by NvLteSaveNvBinary.
NvStatus NvLteSave(SNvLteData* store, const char* path, uint32_t format) {
    switch (format) {
        case 0:
            return NvLteSaveNvBinary(store, path);
        case 1:
            NvLogTrace(2, NVLOG_MODULE_UTIL, "", "ajw");
            return ENvOk;
        case 2:
            NvLogTrace(2, NVLOG_MODULE_UTIL, "", "ajs");
            return ENvNotSupported;
        default:
            return ENvInvalidArgument;
    }
}

// Loads the header only; the samples stay in the file until NvLteReadWindow fetches those of one
// window. The store is touched after the whole header has been read, so each error return leaves
// it as it was.
NvStatus NvLteLoadNvBinary(SNvLteData* store, const char* path) {
    if (store == nullptr || path == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile f{};
    const NvStatus status = NvBinaryDataFileOpen(&f, path, kKind, NV_BINARY_MODE_READ);
    if (status != ENvOk) {
        NvLogTrace(5, NVLOG_MODULE_UTIL, "", "ajo,%s", path);
        return status;
    }
    if (!IsTables(f, path, __func__)) {
        NvBinaryDataFileClose(&f);
        return ENvBadConfiguration;
    }
    Fields h{};
    const bool ok = ReadHeader(f, &h);
    NvBinaryDataFileClose(&f);
    if (!ok) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Header of \"%s\" is cut short", path);
        return ENvEndOfFile;
    }
    // A table without epochs still loads with ENvOk; NvLteReadWindow later answers ENvDataNotFound
    // for such a file.
    if (h.epochCount == 0) NvLogTrace(3, NVLOG_MODULE_UTIL, "", "ajn,%s", path);
    // Samples of an earlier text load do not belong to this header.
    NvLteFreeSamples(store);
    // The marks are indexed by hour of the samples just freed and mean nothing for the new
    // reference time.
    std::memset(store->keepMarks, 0, sizeof(store->keepMarks));
    store->header.satelliteCount = h.satelliteCount;
    store->header.version = h.version;
    store->header.source = h.source;
    store->header.week = h.week;
    store->header.seconds = h.seconds;
    store->header.word = h.word;
    store->header.epochCount = h.epochCount;
    NvLogTrace(4, NVLOG_MODULE_UTIL, "", "ajl,%s", path);
    return ENvOk;
}

NvStatus NvLteReadWindow(SNvLteData* store, SNvLteSatellite* entries, uint32_t hour) {
    // Hour 3 is the first with enough samples before it: 3 x 4 = 12 epochs, of which 10 are
    // needed. Hour 2 has 8, and the unsigned subtraction in the skip below would wrap. The entries
    // must already have arrays of at least 26 samples, as NvLteAllocWindowSamples provides.
    if (store == nullptr || entries == nullptr || hour * NV_LTE_EPOCHS_PER_HOUR < 10)
        return ENvInvalidArgument;
    SNvBinaryDataFile f{};
    const NvStatus status = NvBinaryDataFileOpen(&f, store->path, kKind, NV_BINARY_MODE_READ);
    if (status != ENvOk) {
        NvLogTrace(3, NVLOG_MODULE_UTIL, "", "ajB,%s", store->path);
        return status;
    }
    if (!IsTables(f, store->path, __func__)) {
        NvBinaryDataFileClose(&f);
        return ENvBadConfiguration;
    }
    Fields h{};
    // Reading the header also moves the file to epoch 0, from where the skip counts. For hour 3 it
    // passes (12 - 10) x 561 = 1122 bytes, so epochs 2 to 27 are read and the window start, epoch
    // 12, lands at sample 10.
    if (!ReadHeader(f, &h) || h.epochCount == 0) {
        NvLogTrace(3, NVLOG_MODULE_UTIL, "", "ajC,%s", store->path);
        NvBinaryDataFileClose(&f);
        return ENvDataNotFound;
    }
    // The window's samples start 2.5 h before its start.
    NvFileSkip(f.file, (hour * NV_LTE_EPOCHS_PER_HOUR - 10) * NV_LTE_EPOCH_SIZE, 0);
    const int32_t* le = &f.littleEndian;
    bool ok = true;
    // The file runs epoch by epoch with all 33 entries in each, while the arrays run by satellite,
    // so every epoch adds one sample to each array.
    for (uint32_t k = 0; ok && k < NV_LTE_WINDOW_EPOCHS; ++k) {
        for (uint32_t e = 0; ok && e < NV_LTE_ENTRY_COUNT; ++e) {
            SNvLteSatellite& entry = entries[e];
            uint32_t v[4];
            // Overwritten at every epoch: the number left at the end is that of the last epoch, 0
            // if its record was empty.
            ok = NvBinaryFileReadU8(f.file, &entry.satellite) == 1;
            for (int i = 0; ok && i < 4; ++i) ok = NvBinaryFileReadU32(f.file, &v[i], le) == 4;
            // Leaves before v is used, as a short read may have filled only part of it.
            if (!ok) break;
            entry.x[k] = static_cast<int32_t>(v[0]);
            entry.y[k] = static_cast<int32_t>(v[1]);
            entry.z[k] = static_cast<int32_t>(v[2]);
            entry.clock[k] = static_cast<int32_t>(v[3]);
        }
    }
    NvBinaryDataFileClose(&f);
    // All 26 epochs must exist, so hour 3 needs a file of at least 28. After this error the arrays
    // are partly filled and must not be fitted.
    if (!ok) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "\"%s\" ends before the epochs of hour %u", store->path, hour);
        return ENvEndOfFile;
    }
    return ENvOk;
}

NvStatus NvLteSaveNvBinary(SNvLteData* store, const char* path) {
    if (store == nullptr || path == nullptr) return ENvInvalidArgument;
    const SNvLteHeader& h = store->header;
    bool failed = false;

    SNvGpsTime now{};
    int64_t s = 0;
    if (NvTimeNow(&now) != ENvOk) {
        failed = true;
    } else {
        // Seconds from sample 0 to now, negative when the tables start in the future; that case is
        // refused below.
        s = (static_cast<int64_t>(now.week) - h.week) * NV_SECONDS_PER_WEEK +
            (static_cast<int64_t>(now.seconds) - h.seconds);
    }
    // Keep three hours before now; with less than that behind, keep everything.
    const int64_t hoursBack = s / 3600 - 3;
    // With s = 20000, 5 whole hours have passed, 2 of them are dropped and shift is 8 epochs.
    // Dropping whole hours keeps the hours of the new file aligned with those of the samples.
    const uint32_t shift =
        hoursBack > 0 ? static_cast<uint32_t>(hoursBack * NV_LTE_EPOCHS_PER_HOUR) : 0;
    // A shift beyond the tables gives 0 instead of wrapping, and the size check below then refuses
    // the save.
    const uint32_t epochs = h.epochCount > shift ? h.epochCount - shift : 0;

    // The samples must be in memory (a text load) for every satellite that has data.
    bool anySamples = false;
    for (const SNvLteSatellite& e : store->entries) {
        if (HasSamples(e)) {
            anySamples = true;
        } else if (e.satellite != 0) {
            // A number without arrays is what NvLteFreeSamples leaves behind: the satellite had
            // data that can no longer be written.
            failed = true;
        }
    }
    // The keep marks cover 192 / 4 = 48 hours, so samples beyond 192 epochs would have no mark.
    if (!anySamples || h.epochCount > NV_LTE_MAX_EPOCHS) failed = true;

    // At least 26 epochs must remain, the number one window reads. All checks come before the
    // open, so a refused save does not touch the file at path.
    if (failed || s <= 0 || epochs <= NV_LTE_FIT_SAMPLES) {
        NvLogTrace(2, NVLOG_MODULE_UTIL, "", "ajh,%s", path);
        return ENvDataNotAvailable;
    }

    SNvBinaryDataFile f{};
    f.littleEndian = 1;
    const NvStatus status = NvBinaryDataFileOpen(&f, path, kKind, NV_BINARY_MODE_WRITE);
    if (status != ENvOk) {
        NvLogTrace(2, NVLOG_MODULE_UTIL, "", "ajj,%s", path);
        return status;
    }
    // The reference time moves on with the dropped epochs and may cross into the next week: second
    // 600000 with a shift of 8 gives 607200, which is second 2400 of the following week.
    const uint64_t seconds =
        static_cast<uint64_t>(h.seconds) + static_cast<uint64_t>(shift) * NV_LTE_EPOCH_SECONDS;
    Fields out{h.satelliteCount,
               h.version,
               h.source,
               static_cast<uint16_t>(h.week + seconds / NV_SECONDS_PER_WEEK),
               static_cast<uint32_t>(seconds % NV_SECONDS_PER_WEEK),
               h.word,
               epochs};
    bool ok = WriteHeader(f, out);
    static const int32_t kNone[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; ok && k < epochs; ++k) {
        const uint32_t sample = k + shift;
        for (uint32_t e = 0; ok && e < NV_LTE_ENTRY_COUNT; ++e) {
            const SNvLteSatellite& entry = store->entries[e];
            // Marks belong to the original hours, so the lookup uses sample, not the index k of
            // the output.
            const uint8_t mark = NvLteKeepMarks(store, e, sample / NV_LTE_EPOCHS_PER_HOUR);
            if (mark >= 1 && mark <= 3 && HasSamples(entry)) {
                const int32_t v[4] = {entry.x[sample], entry.y[sample], entry.z[sample],
                                      entry.clock[sample]};
                ok = WriteRecord(f, entry.satellite, v);
            } else {
                // Dropped data still takes a full record of zeros, since the skip in
                // NvLteReadWindow relies on 561 bytes per epoch. NvLteFitSatellite treats the zero
                // position as missing.
                ok = WriteRecord(f, 0, kNone);
            }
        }
    }
    // Closed after a failed write too; the write error then takes precedence over the status of
    // the close.
    const NvStatus closed = NvBinaryDataFileClose(&f);
    if (!ok) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Writing \"%s\" failed", path);
        return ENvEndOfFile;
    }
    return closed;
}
