// Long-term ephemeris: tables of predicted satellite positions and clocks
// every 900 s, read from SP3-style orbit text or from "LTEP" containers, and
// cubic polynomials fitted on demand for two one-hour windows around the
// time of interest.
//
// Units of the tables: positions in 1/62500 km (16 mm), clocks in 10^-6 us
// (picoseconds), NV_LTE_NO_CLOCK for a clock that is not known. Sample k of
// a table belongs to the reference time plus 900 k s.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_LTE_ENTRY_COUNT = 33;  // entry n-1 holds satellite n
constexpr uint32_t NV_LTE_MAX_SV = 32;       // satellites the state query serves
constexpr uint32_t NV_LTE_MAX_EPOCHS = 192;  // the text reader's limit
constexpr uint32_t NV_LTE_EPOCH_SECONDS = 900;
constexpr uint32_t NV_LTE_EPOCHS_PER_HOUR = 4;
constexpr uint32_t NV_LTE_HOURS = NV_LTE_MAX_EPOCHS / NV_LTE_EPOCHS_PER_HOUR;
constexpr uint32_t NV_LTE_WINDOW_EPOCHS = 26;  // samples read for one window
constexpr uint32_t NV_LTE_FIT_SAMPLES = 25;    // of which the fit uses these
constexpr uint32_t NV_LTE_SUBINTERVALS = 17;   // 225 s each
constexpr uint32_t NV_LTE_SUBINTERVAL_SECONDS = 225;
constexpr uint32_t NV_LTE_FIRST_POLYNOMIAL = 40;  // of the 225 s series
constexpr uint32_t NV_LTE_CLOCK_SAMPLES = 5;
constexpr uint32_t NV_LTE_FIRST_CLOCK_SAMPLE = 10;  // window sample of the window start
constexpr uint32_t NV_LTE_WORK_SIZE = 95;           // longest series of the fit
constexpr uint32_t NV_LTE_PATH_SIZE = 260;
constexpr int32_t NV_LTE_NO_CLOCK = 0x7FFFFFFF;
constexpr int32_t NV_LTE_UNITS_PER_KM = 62500;
constexpr uint8_t NV_LTE_SOURCE_TEXT = 4;

// "LTEP" body.
constexpr uint32_t NV_LTE_HEADER_SIZE = 17;
constexpr uint32_t NV_LTE_RECORD_SIZE = 17;
constexpr uint32_t NV_LTE_EPOCH_SIZE = NV_LTE_ENTRY_COUNT * NV_LTE_RECORD_SIZE;  // 561

struct SNvLteHeader {
    uint8_t source;         // 4 from the text reader
    uint8_t version;        // SP3 version character
    uint32_t velocityFlag;  // 1: every position record is followed by a velocity record (text only)
    uint16_t week;          // reference time: the time of sample 0
    uint32_t seconds;
    uint32_t word;                    // 0 from the text reader; carried by the container
    uint16_t year, month, day, hour;  // of the text's first line (memory only)
    uint32_t minute;
    uint8_t satelliteCount;
    uint32_t epochCount;  // complete epochs
};

struct SNvLteSatellite {
    uint8_t satellite;  // 0 = no data
    // Sample arrays, owned by whoever allocated them (NvLteFreeSamples).
    int32_t* x;  // 1/62500 km
    int32_t* y;
    int32_t* z;
    int32_t* clock;  // ps, NV_LTE_NO_CLOCK when not known
};

// Value at t seconds into its sub-interval: a + b t + c t^2 + d t^3.
struct SNvLtePolynomial {
    double a, b, c, d;
};

// One fitted window.
struct SNvLteWindow {
    SNvLtePolynomial position[NV_LTE_ENTRY_COUNT][3][NV_LTE_SUBINTERVALS];  // mm
    SNvLtePolynomial velocity[NV_LTE_ENTRY_COUNT][3][NV_LTE_SUBINTERVALS];  // mm/s
    int32_t clock[NV_LTE_ENTRY_COUNT][NV_LTE_CLOCK_SAMPLES];                // ps, every 900 s
};

// Work arrays of one axis fit.
struct SNvLteFitWork {
    double values[NV_LTE_WORK_SIZE];
    double slopes[NV_LTE_WORK_SIZE];
    SNvLtePolynomial polynomials[NV_LTE_WORK_SIZE];
};

// The long-term ephemeris store. Allocate it zeroed (NvLteDataSize); release
// it with NvLteClear before freeing it, which frees the sample arrays that a
// text load allocated.
struct SNvLteData {
    uint32_t windowValid;  // the last window selection found a window
    SNvLteHeader header;
    char path[NV_LTE_PATH_SIZE + 1];  // the "LTEP" file that the windows read
    SNvLteSatellite entries[NV_LTE_ENTRY_COUNT];
    SNvGpsTime currentStart;
    SNvGpsTime windowStart[2];
    uint8_t currentWindow;  // 0 or 1
    SNvLteWindow windows[2];
    SNvLteFitWork work;
    // Per entry and hour of the samples: 1..3 keep the hour when saving.
    uint8_t keepMarks[NV_LTE_ENTRY_COUNT][NV_LTE_HOURS];
};

// ---- Aiding-manager operations (record = SNvLteData) ----------------------
NvStatus NvLteGetTime(void* store, SNvGpsTime* out);
// Mode 1 copies the header and path of a loaded store; windows and samples stay.
NvStatus NvLteSet(void* store, uint32_t mode, void* newData, const SNvGpsTime* updateTime,
                  int32_t unused, uint32_t* updated);
// Frees the sample arrays and zeroes the whole store (the mask is not used).
NvStatus NvLteClear(void* store, uint32_t satMask);
NvStatus NvLteIsRequired(void* store, const SNvGpsTime* time, int32_t age, uint32_t satMask,
                         uint32_t* out);
NvStatus NvLteIsExpired(void* store, const SNvGpsTime* time, int32_t limit, uint32_t satMask,
                        uint32_t* out);
// On-update: refreshes the windows for the time.
NvStatus NvLteUpdate(void* store, const SNvGpsTime* time);

// ---- Queries ---------------------------------------------------------------
uint32_t NvLteDataSize(void);
bool NvLteIsValid(const SNvLteData* store);
bool NvLteSatelliteAvailable(const SNvLteData* store, uint32_t satellite);
// Position (m), velocity (m/s), clock offset (s) and drift (s/s) of satellite
// 1..32 at the time.
NvStatus NvLteGetSatelliteState(SNvLteData* store, const SNvGpsTime* time, uint32_t satellite,
                                double position[3], double velocity[3], double* clockOffset,
                                double* clockDrift);

// ---- Files -----------------------------------------------------------------
// format: 0 "LTEP" container, 1 raw (nothing done), 2 SP3-style text.
NvStatus NvLteLoad(SNvLteData* store, const char* path, uint32_t format);
NvStatus NvLteSave(SNvLteData* store, const char* path, uint32_t format);
NvStatus NvLteLoadNvBinary(SNvLteData* store, const char* path);
NvStatus NvLteLoadText(SNvLteData* store, const char* path);
// Writes the samples from three hours before the current engine time on.
NvStatus NvLteSaveNvBinary(SNvLteData* store, const char* path);
// The keep mark of an entry (0..32) for an hour of its samples; 0 outside.
uint8_t NvLteKeepMarks(const SNvLteData* store, uint32_t entry, uint32_t hour);
// Frees the sample arrays of every entry.
NvStatus NvLteFreeSamples(SNvLteData* store);

// ---- Fit chain (plain buffers) -------------------------------------------
// Natural cubic spline through n values (2..95) at step span / n (whole
// units, at least 2); out gets n polynomials, the last one the end point.
NvStatus NvLteSplineFit(const double* values, uint32_t n, uint32_t span, SNvLtePolynomial* out);
// Fits at step 2 and writes the n-1 interval midpoints.
NvStatus NvLteSplineSample(const double* values, uint32_t n, double* midpoints);
// n values (2..48) at step h to 2n-1 values at step h/2.
NvStatus NvLteRefine(const double* values, uint32_t n, double* out);
// length (24 or 25) values at 900 s: the 17 polynomials of the window, each
// of a 225 s sub-interval, the first 9000 s after the first value.
NvStatus NvLteFitSeries(const double* values, uint32_t length, SNvLtePolynomial* out,
                        SNvLteFitWork* work);
// One axis from the window's 25 samples (1/62500 km).
NvStatus NvLteFitAxis(const int32_t* samples, SNvLtePolynomial* position,
                      SNvLtePolynomial* velocity, SNvLteFitWork* work);
// Entry (0..32) of the window from its sample arrays (25 position samples,
// clock samples 10..15). -1 when the entry has no samples or a clock sample
// is missing.
NvStatus NvLteFitSatellite(SNvLteData* store, uint32_t window, uint32_t entry,
                           const SNvLteSatellite* samples);

// ---- Windows ---------------------------------------------------------------
// Whole seconds from the reference time: 10800 or more and at most
// (epoch count / 4 - 20) x 3600.
bool NvLteTimeUsable(const SNvLteData* store, int64_t seconds);
NvStatus NvLteSelectWindow(SNvLteData* store, const SNvGpsTime* time);
NvStatus NvLteRefreshWindows(SNvLteData* store, const SNvGpsTime* time);
// All 24 coefficients of the entry's six polynomials of the sub-interval are set.
bool NvLteCoefficientsPresent(const SNvLteData* store, uint32_t window, uint32_t entry,
                              uint32_t subinterval);
// Sample arrays for the epochs of all 33 entries (freed by NvLteFreeEntrySamples).
NvStatus NvLteAllocWindowSamples(SNvLteSatellite* entries, uint32_t epochs);
void NvLteFreeEntrySamples(SNvLteSatellite* entries);
// Reads the 26 epochs of hour f from the stored path into the entries.
NvStatus NvLteReadWindow(SNvLteData* store, SNvLteSatellite* entries, uint32_t hour);
// Fits all entries into the window and sets its start; the number fitted.
uint32_t NvLteFitWindow(SNvLteData* store, uint32_t window, const SNvLteSatellite* entries,
                        uint32_t hour);
