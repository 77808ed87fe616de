/*
 * Searches tables of name and value pairs from the first row until a row with a null name, so
 * every table must end with one. The searches by name, value and index return the first match
 * through optional outputs, which stay untouched on a miss. They share no changing state, and only
 * the search by name logs a miss.
 */
#include "NvLookup.h"

#include <cstring>

#include "NvLog.h"

// Several groups share this table, so values repeat while names do not. Row order therefore
// matters to NvLookupGetName: value 4 gives "NVLOG_INFO", never "ENvThreadPriorityNormal".
const SNvLookupEntry NvVariantConstants[] = {
    {"NVLOG_NONE", 0},
    {"NVLOG_FATAL", 1},
    {"NVLOG_ERROR", 2},
    {"NVLOG_WARNING", 3},
    {"NVLOG_INFO", 4},
    {"NVLOG_DEBUG1", 5},
    {"NVLOG_DEBUG2", 6},
    {"NVLOG_DEBUG3", 7},
    {"NVLOG_DEBUG4", 8},
    {"NVLOG_DEBUG5", 9},
    {"NVLOG_MAX_LEVEL", 10},
    {"ENvThreadPriorityLowest", 0},
    {"ENvThreadPriorityVeryLow", 1},
    {"ENvThreadPriorityLow", 2},
    {"ENvThreadPriorityBelowNormal", 3},
    {"ENvThreadPriorityNormal", 4},
    {"ENvThreadPriorityAboveNormal", 5},
    {"ENvThreadPriorityHigh", 6},
    {"ENvThreadPriorityVeryHigh", 7},
    {"ENvThreadPriorityHighest", 8},
    {"EEphemShortTerm", 1},
    {"EEphemLongTerm", 2},
    {"NvIdleModePriority", 0},
    {"NvIdleModeStandby", 1},
    {nullptr, 0},
};

// "Y" is 52 weeks, not 365 days; "M" is minutes.
const SNvLookupEntry NvVariantUnits[] = {
    {"Y", 31449600}, {"W", 604800},      {"D", 86400},    {"H", 3600},  {"M", 60},
    {"S", 1},        {"GB", 1073741824}, {"MB", 1048576}, {"KB", 1024}, {nullptr, 0},
};

// The match is exact, including case: "KB" in NvVariantUnits gives value 1024 and index 8, while
// "kb" is not found. outName receives the table's own string, not the caller's pointer.
NvStatus NvLookupGet(const SNvLookupEntry* table, const char* name, const char** outName,
                     uint32_t* outValue, uint32_t* outIndex) {
    if (table == nullptr) return ENvInvalidArgument;
    if (name == nullptr) return ENvDataNotFound;
    for (uint32_t i = 0; table[i].name != nullptr; ++i) {
        if (std::strcmp(table[i].name, name) == 0) {
            if (outName != nullptr) *outName = table[i].name;
            if (outValue != nullptr) *outValue = table[i].value;
            if (outIndex != nullptr) *outIndex = i;
            return ENvOk;
        }
    }
    NvLogPrint(7, 0, "NvLookupGet", "Can not find \"%s\"", name);
    return ENvDataNotFound;
}

NvStatus NvLookupGetName(const SNvLookupEntry* table, uint32_t value, const char** outName) {
    if (table == nullptr) return ENvInvalidArgument;
    for (uint32_t i = 0; table[i].name != nullptr; ++i) {
        if (table[i].value == value) {
            if (outName != nullptr) *outName = table[i].name;
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

// Walking to the row instead of indexing directly keeps an index past the end from reading beyond
// the table; NvVariantUnits has rows 0 to 8, so 9 returns ENvDataNotFound.
NvStatus NvLookupGetByIndex(const SNvLookupEntry* table, uint32_t index, uint32_t* outValue,
                            const char** outName) {
    if (table == nullptr) return ENvInvalidArgument;
    for (uint32_t i = 0; table[i].name != nullptr; ++i) {
        if (i == index) {
            if (outValue != nullptr) *outValue = table[i].value;
            if (outName != nullptr) *outName = table[i].name;
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

// The closing row is not counted, so valid indexes for NvLookupGetByIndex run from 0 to the count
// minus 1.
NvStatus NvLookupCount(const SNvLookupEntry* table, uint32_t* outCount) {
    if (table == nullptr || outCount == nullptr) return ENvInvalidArgument;
    uint32_t n = 0;
    while (table[n].name != nullptr) ++n;
    *outCount = n;
    return ENvOk;
}
