/*
 * Finds the dB thresholds and margins the detectors judge by, and checks and cleans the data they
 * work on. The four functions by length differ only in their table and share one step lookup
 * without interpolation. The smear check marks cells of a grid in place and takes the marks back
 * when the peak stands; the cross-correlation filter closes the gaps in the caller's measurement
 * array. Both argument checks run one routine and differ in the smallest record count they accept.
 * No state is kept between calls.
 */
#include "NvDetectThresholds.h"

#include <cmath>

#include "NvLog.h"

namespace {

// A length between two keys takes the lower row: 100 ms gives the 7.08 dB of the 80 ms row, and
// 128 ms already gives 5.7. Keys have to ascend, because the lookup stops at the first key above
// the length.
constexpr SNvLengthTableRow kSnapSnrThreshold[] = {
    {16, 13.0f},     {32, 9.5f},      {64, 8.2f},      {80, 7.08f},     {128, 5.7f},
    {160, 5.2f},     {220, 5.1f},     {240, 5.05f},    {256, 5.0f},     {320, 4.7f},
    {432, 4.1f},     {440, 4.0f},     {460, 3.83f},    {480, 3.78f},    {500, 3.74f},
    {512, 3.7f},     {520, 3.13f},    {640, 2.33f},    {1024, 2.3f},    {1536, 1.9368f},
    {2048, 1.6953f}, {2560, 1.5275f}, {3072, 1.4035f}, {3584, 1.3049f},
};

// 512 ms lies above 432 ms: the table's own values.
constexpr SNvLengthTableRow kPassSnrThreshold[] = {
    {16, 13.9f},     {32, 10.5f},     {64, 9.3f},      {128, 6.9f},   {256, 5.3f},
    {432, 3.41f},    {512, 3.7f},     {1024, 2.63f},   {1536, 2.18f}, {2048, 2.1f},
    {2560, 1.6775f}, {3072, 1.5935f}, {3584, 1.4749f},
};

constexpr SNvLengthTableRow kPassNoiseMargin[] = {
    {0, 8.0f}, {32, 7.0f}, {64, 5.9f}, {128, 4.45f}, {256, 3.3f}, {512, 2.43f},
};

// 512 ms lies above 256 ms: the table's own values.
constexpr SNvLengthTableRow kSnapMargin[] = {
    {16, 8.0f},   {32, 7.5f},   {64, 6.0f},   {128, 4.7f},  {256, 3.3f},   {512, 4.5f},
    {1024, 1.8f}, {2048, 1.4f}, {4096, 1.0f}, {8192, 1.0f}, {16384, 1.0f}, {32768, 1.0f},
};

// Taking the array by reference lets the compiler supply the row count, so a table can gain or
// lose rows without another edit.
template <size_t N>
float Lookup(const SNvLengthTableRow (&rows)[N], int32_t lengthMs) {
    return NvLengthTableLookup(rows, static_cast<int32_t>(N), lengthMs);
}

// The fields that travel with a measurement when the filter closes a gap.
void MoveMeasurement(SNvSvMeasurement& to, const SNvSvMeasurement& from) {
    to.prn = from.prn;
    to.source = from.source;
    to.codePhase = from.codePhase;
    to.doppler = from.doppler;
    to.level = from.level;
}

constexpr int32_t kMaxTaps = 30;  // two merged 15-tap windows: the widest layout the detectors read
constexpr int32_t kMaxRecords = 20;
constexpr int32_t kMaxPrn = 37;
constexpr int32_t kMaxBitOffsetMs = 20;

// The order matters: the null checks and the bound on m come before the loop that reads the
// records, so a bad count is rejected before a record is touched. The repair of a bit offset is
// written to the caller's record and stays there even when a later check rejects the call.
NvStatus CheckArguments(int32_t minRecords, uint8_t taps, const uint16_t* countOut,
                        const SNvSvMeasurement* entries, SNvCaptureChannel* records, uint16_t m,
                        const int8_t* samples, int32_t lengthMs, int32_t bitAligned, int32_t e,
                        const void* work, const SNvSpThresholds* thresholds) {
    if (taps < 1 || taps > kMaxTaps) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDa,%d", taps);
        return ENvInvalidArgument;
    }
    if (countOut == nullptr || entries == nullptr || records == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDb");
        return ENvInvalidArgument;
    }
    if (m < minRecords || m > kMaxRecords) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDc,%d", m);
        return ENvInvalidArgument;
    }
    for (uint16_t i = 0; i < m; ++i) {
        SNvCaptureChannel& r = records[i];
        if (r.prn > kMaxPrn) {
            NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDd,%d,%d", i, r.prn);
            return ENvInvalidArgument;
        }
        if (r.bitPhaseMs < -kMaxBitOffsetMs || r.bitPhaseMs > kMaxBitOffsetMs) {
            NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDe,%d,%d", r.prn, r.bitPhaseMs);
            r.bitPhaseMs = 1;
        }
    }
    if (samples == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDf");
        return ENvInvalidArgument;
    }
    if (lengthMs < 20 || lengthMs > 4096) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDg,%d", lengthMs);
        return ENvInvalidArgument;
    }
    if (bitAligned != 0 && bitAligned != 1) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDh,%d", bitAligned);
        return ENvInvalidArgument;
    }
    if (e != 1 && e != 2 && e != 4) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDi,%d", e);
        return ENvInvalidArgument;
    }
    if (work == nullptr || thresholds == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDj");
        return ENvInvalidArgument;
    }
    return ENvOk;
}

}  // namespace

float NvLengthTableLookup(const SNvLengthTableRow* rows, int32_t count, int32_t lengthMs) {
    float value = rows[0].db;
    for (int32_t i = 1; i < count && rows[i].keyMs <= lengthMs; ++i) value = rows[i].db;
    return value;
}

float NvSnapSnrThreshold(int32_t lengthMs) {
    return Lookup(kSnapSnrThreshold, lengthMs);
}
float NvPassSnrThreshold(int32_t lengthMs) {
    return Lookup(kPassSnrThreshold, lengthMs);
}
float NvPassNoiseMargin(int32_t lengthMs) {
    return Lookup(kPassNoiseMargin, lengthMs);
}
float NvSnapMargin(int32_t lengthMs) {
    return Lookup(kSnapMargin, lengthMs);
}

// The peak and its neighbours above and below are set to 1 so that they don't count against the
// peak, which needs a limit of 1 or more. The rest of the column is then compared with the limit.
// With allowedCount 2, two strong cells elsewhere leave the peak standing and a third erases the
// column.
int32_t NvSmearCheck(int32_t* grid, const SNvSmearCheck* check, int32_t stride) {
    const int32_t r = check->peakRow;
    const int32_t c = check->peakColumn;
    // Neighbours are clamped at the first and last row, not wrapped; all three
    // are saved before any is set, since two of them may be the same cell.
    int32_t* cells[3] = {&grid[c + (r > 0 ? r - 1 : 0) * stride], &grid[c + r * stride],
                         &grid[c + (r < check->rows - 1 ? r + 1 : check->rows - 1) * stride]};
    int32_t saved[3];
    for (int k = 0; k < 3; ++k) saved[k] = *cells[k];
    for (int32_t* cell : cells) *cell = 1;

    int32_t strong = 0;
    for (int32_t row = 0; row < check->rows; ++row) {
        if (grid[c + row * stride] > check->limit) ++strong;
    }
    // A clamped neighbour shares its cell with the peak, but both saved the same value, so the
    // restore is exact in either order.
    if (check->allowedCount >= strong) {
        for (int k = 2; k >= 0; --k) *cells[k] = saved[k];
        return 0;
    }
    for (int32_t row = 0; row < check->rows; ++row) grid[c + row * stride] = 1;
    return 1;
}

// Doppler differences are folded into -half..half, so that aliases a whole period apart compare as
// equal. With e = 4 the period is 250 Hz: a difference of 510 Hz becomes 635, then 135 after the
// modulo, then 10, and a bandwidth of 20 Hz removes the weak entry.
void NvCrossCorrelationFilter(uint16_t* count, SNvSvMeasurement* entries, int32_t e,
                              int32_t weakLimit, int32_t strongLimit, int32_t bandwidthHz) {
    const int32_t n = *count;
    // The class and removal arrays hold kNvMaxMeasurements entries, so a larger count leaves the
    // list as it is.
    if (n > kNvMaxMeasurements) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aDk,%d", n);
        return;
    }
    const float period = 1000.0f / static_cast<float>(e);
    const float half = period / 2.0f;
    const float weak = static_cast<float>(weakLimit);
    const float strongF = static_cast<float>(strongLimit);
    const float bandwidth = static_cast<float>(bandwidthHz);

    // Classes are fixed before anything is removed.
    bool isWeak[kNvMaxMeasurements] = {};
    bool isStrong[kNvMaxMeasurements] = {};
    bool anyStrong = false;
    for (int32_t i = 0; i < n; ++i) {
        isStrong[i] = entries[i].level > strongF;
        isWeak[i] = entries[i].level < weak;
        anyStrong = anyStrong || isStrong[i];
    }
    if (!anyStrong) return;

    bool remove[kNvMaxMeasurements] = {};
    for (int32_t w = 0; w < n; ++w) {
        if (!isWeak[w]) continue;
        for (int32_t s = 0; s < n; ++s) {
            // With limits that overlap an entry can be both: it is no
            // cross-correlation of itself.
            if (!isStrong[s] || s == w) continue;
            float o = (entries[s].doppler - entries[w].doppler) + half;
            // fmod keeps the sign of its dividend, so a negative sum is first lifted by whole
            // periods. For -510 Hz and a 250 Hz period, -385 / 250 truncates to -1, three periods
            // make it 365, and the result is 115 - 125 = -10.
            if (o < 0.0f) o = o + static_cast<float>(2 - static_cast<int32_t>(o / period)) * period;
            const float v =
                static_cast<float>(std::fmod(static_cast<double>(o), static_cast<double>(period))) -
                half;
            if (std::fabs(v) < bandwidth) {
                remove[w] = true;
                break;
            }
        }
    }
    int32_t left = n;
    // Working from the end keeps the indexes in remove valid, since a removal shifts only the
    // entries behind it. With four entries and 1 and 3 marked, 3 just shortens the list, then 2
    // moves into 1.
    for (int32_t i = n - 1; i >= 0; --i) {
        if (!remove[i]) continue;
        for (int32_t j = i; j + 1 < left; ++j) MoveMeasurement(entries[j], entries[j + 1]);
        --left;
    }
    *count = static_cast<uint16_t>(left);
}

NvStatus NvDetectCheckArguments(uint8_t taps, const uint16_t* countOut,
                                const SNvSvMeasurement* entries, SNvCaptureChannel* records,
                                uint16_t m, const int8_t* samples, int32_t lengthMs,
                                int32_t bitAligned, int32_t e, const void* work,
                                const SNvSpThresholds* thresholds) {
    return CheckArguments(2, taps, countOut, entries, records, m, samples, lengthMs, bitAligned, e,
                          work, thresholds);
}

NvStatus NvReprocessCheckArguments(uint8_t taps, const uint16_t* countOut,
                                   const SNvSvMeasurement* entries, SNvCaptureChannel* records,
                                   uint16_t m, const int8_t* samples, int32_t lengthMs,
                                   int32_t bitAligned, int32_t e, const void* work,
                                   const SNvSpThresholds* thresholds) {
    return CheckArguments(1, taps, countOut, entries, records, m, samples, lengthMs, bitAligned, e,
                          work, thresholds);
}

// A null source is accepted when count is 0, but the destination has to be valid even then. Words
// are copied upward, so overlapping ranges work only when the destination starts at or below the
// source.
NvStatus NvCopyWords(const uint32_t* source, uint32_t* destination, uint32_t count) {
    if (destination == nullptr || (source == nullptr && count > 0)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aDl,%u", count);
        return ENvGeneralError;
    }
    for (uint32_t i = 0; i < count; ++i) destination[i] = source[i];
    return ENvOk;
}
