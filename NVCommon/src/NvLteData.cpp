// Long-term ephemeris store: its size and the sample arrays that loads and
// window refills allocate.
#include "NvLte.h"
#include "NvMemory.h"

// Covers both windows and the work arrays but not the sample arrays, which are allocated
// separately.
uint32_t NvLteDataSize(void) {
    return sizeof(SNvLteData);
}

// Needs a selected window and a header count of at least 25; 24 satellites are not enough. Loading
// a container does not set windowValid, so it cannot make a store valid by itself.
bool NvLteIsValid(const SNvLteData* store) {
    return store != nullptr && store->windowValid != 0 && store->header.satelliteCount >= 25;
}

// Pointers must be null on entry: arrays already there would be lost, and the error path frees
// every pointer that is not null, including those not reached yet.
NvStatus NvLteAllocWindowSamples(SNvLteSatellite* entries, uint32_t epochs) {
    if (entries == nullptr || epochs == 0) return ENvInvalidArgument;
    for (uint32_t e = 0; e < NV_LTE_ENTRY_COUNT; ++e) {
        int32_t** arrays[4] = {&entries[e].x, &entries[e].y, &entries[e].z, &entries[e].clock};
        for (int32_t** a : arrays) {
            const NvStatus status =
                NvMemoryAllocate(reinterpret_cast<void**>(a), epochs * sizeof(int32_t), "LTE",
                                 "samples", __FILE__, __LINE__);
            if (status != ENvOk) {
                NvLteFreeEntrySamples(entries);
                return status;
            }
        }
    }
    return ENvOk;
}

// Null pointers are skipped, so a partly allocated set can be passed. The satellite numbers stay.
void NvLteFreeEntrySamples(SNvLteSatellite* entries) {
    if (entries == nullptr) return;
    for (uint32_t e = 0; e < NV_LTE_ENTRY_COUNT; ++e) {
        int32_t** arrays[4] = {&entries[e].x, &entries[e].y, &entries[e].z, &entries[e].clock};
        for (int32_t** a : arrays)
            if (*a != nullptr) NvMemoryFree(reinterpret_cast<void**>(a), __FILE__, __LINE__);
    }
}

NvStatus NvLteFreeSamples(SNvLteData* store) {
    if (store == nullptr) return ENvInvalidArgument;
    NvLteFreeEntrySamples(store->entries);
    return ENvOk;
}

// Out of range gives 0, which the save treats as an hour to drop.
uint8_t NvLteKeepMarks(const SNvLteData* store, uint32_t entry, uint32_t hour) {
    if (store == nullptr || entry >= NV_LTE_ENTRY_COUNT || hour >= NV_LTE_HOURS) return 0;
    return store->keepMarks[entry][hour];
}
