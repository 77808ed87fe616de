// The 12-state Kalman filter object that the velocity filter and the combined
// range-velocity filter share, its noise and covariance record, the stored
// solution record and the filter steps both filters call.
//
// State (1-based): 1-3 east position, velocity, acceleration; 4-6 north;
// 7-9 up; 10 clock bias (m), 11 clock drift (m/s), 12 clock drift rate.
// Solutions hold each triplet north, east, up and the drift after the drift
// rate. Mode 0 is the velocity filter, mode 2 the combined filter.
#pragma once

#include <cstdint>

#include "NvOrbit.h"
#include "NvStatus.h"
#include "nrutil_CE.h"
#include "trnMeasurements.h"

constexpr int kNvKalmanStates = 12;
// Capacity: 60 Doppler rows, 59 satellites in the combined filter (two rows
// each plus the height row), 121 rows in every row-sized matrix and the
// double-precision gain; no two matrices share storage.
constexpr int kNvKalmanMaxRows = 121;
constexpr int kNvKalmanGeometryRows = 62;
// R of the combined filter holds 2 x 60 rows and the height row.
constexpr int kNvKalmanMaxR = 121;

struct SNvNavSolution {
    // [0..2] north, east, up position (m); [3..5] velocity (m/s);
    // [6..8] acceleration; [9] clock bias (m); [10] drift rate; [11] drift (m/s)
    double value[12];
};

// Solution double i (0-based) <-> state kNvSolutionToState[i].
inline constexpr int kNvSolutionToState[12] = {4, 1, 7, 5, 2, 8, 6, 3, 9, 10, 12, 11};

// Storage of the covariance record's matrices, each at its own place (the
// navigation record keeps one behind the filter object).
struct SNvKalmanCovArena {
    alignas(8) uint8_t p_vel[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t p_comb[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t q_vel[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t q_comb[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t r_vel[NvNrArenaBytes(kNvKalmanMaxR, kNvKalmanMaxR)];
    alignas(8) uint8_t r_comb[NvNrArenaBytes(kNvKalmanMaxR, kNvKalmanMaxR)];
    alignas(8) uint8_t aux60[NvNrArenaBytes(60, 2)];
    alignas(8) uint8_t p_saved[NvNrArenaBytes(12, 12)];
};

struct SNvKalmanCov {
    double** p_vel;   // P of the velocity filter, 12 x 12
    double** p_comb;  // P of the combined filter
    double** q_vel;   // process noise, 12 x 12
    double** q_comb;
    double** r_vel;  // measurement noise, diagonal per row
    double** r_comb;
    double** aux60;    // 60 x 1
    double** p_saved;  // p_comb at initialisation
    int16_t n_states;  // 12
    int16_t n_meas;    // N' = min(N, 60)
};

struct SNvKalmanArena {
    alignas(8) uint8_t transition[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t design[NvNrArenaBytes(kNvKalmanMaxRows, 12)];
    alignas(8) uint8_t gain[NvNrArenaBytes(12, kNvKalmanMaxRows)];
    alignas(8) uint8_t state[NvNrArenaBytes(12, 2)];
    alignas(8) uint8_t state_pred[NvNrArenaBytes(12, 2)];
    alignas(8) uint8_t transition_t[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t scratch_nn1[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t scratch_nn2[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t meas[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t scratch_pht[NvNrArenaBytes(kNvKalmanMaxRows, kNvKalmanMaxRows)];
    alignas(8) uint8_t scratch_ht[NvNrArenaBytes(kNvKalmanMaxRows, kNvKalmanMaxRows)];
    alignas(8) uint8_t scratch_s[NvNrArenaBytes(kNvKalmanMaxRows, kNvKalmanMaxRows)];
    alignas(8) uint8_t scratch_ikh[NvNrArenaBytes(12, 12)];
    alignas(8) uint8_t meas_pred[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t innovation[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t innovation_saved[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t correction[NvNrArenaBytes(12, 2)];
    alignas(8) uint8_t range[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t range_meas[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t range_aux[NvNrArenaBytes(kNvKalmanMaxRows, 2)];
    alignas(8) uint8_t geometry[NvNrArenaBytes(kNvKalmanGeometryRows, 12)];
};

struct SNvKalman {
    double** transition;        // A for the time step
    double** design;            // H, one row per measurement
    double** gain;              // K
    double** state;             // x, 12 x 1
    double** state_pred;        // A x
    double** transition_t;      // A^T
    double** scratch_nn1;       // P A^T, K H, I - K H
    double** scratch_nn2;       // A P A^T
    double** meas;              // z
    double** scratch_pht;       // P H^T of the double-precision gain
    double** scratch_ht;        // H^T; geometry transposed
    double** scratch_s;         // H P H^T + R and its inverse; (G^T G)^-1
    double** scratch_ikh;       // identity, then (I - K H) P
    double** meas_pred;         // H x^-
    double** innovation;        // z - H x^-, later residuals
    double** innovation_saved;  // kept across the velocity filter's second screening
    double** correction;        // K times the innovations
    double** range;             // combined filter: geometric range per satellite (m)
    double** range_meas;        // combined filter: pseudorange innovations; the aiding row's value
    double** range_aux;         // combined filter: corrected pseudorange innovations for screening
    double** geometry;          // G: east, north, up line-of-sight terms and 1 per Doppler row
    int16_t n_states;           // 12
    int16_t n_meas;             // rows of the running step
    SNvKalmanArena arena;
    double row_contribution[61];  // scratch 1..60
    // Per row 1..kNvKalmanMaxRows (rows are not limited to 32 satellites).
    int16_t excluded_list[kNvKalmanMaxRows + 1];   // 1: the first screening removed the row
    int16_t sat_index[kNvKalmanMaxRows + 1];       // slot number in use, -1 once removed
    int16_t screen_flags[kNvKalmanMaxRows + 1];    // 1: combined screening outlier candidate
    int16_t excluded_list2[kNvKalmanMaxRows + 1];  // 1: second velocity screening flagged the row
    SNvKalmanCov cov;
};

struct SNvNavRecord;

// Lays out every matrix of the object at its full capacity (contents kept)
// and sets n_states to 12. The steps that need other shapes lay out their own.
NvStatus NvKalmanLayout(SNvKalman* k);
// Lays out the covariance record's matrices in arena and sets n_states to 12
// and n_meas to min(count, 60).
NvStatus NvKalmanCovLayout(SNvKalmanCov* cov, SNvKalmanCovArena* arena, int32_t count);

NvStatus NvNavSolutionCopy(const SNvNavSolution* source, SNvNavSolution* target);

NvStatus NvKalmanClearMatrices(SNvKalman* k, int32_t mode);
NvStatus NvKalmanLoadState(SNvKalman* k, const SNvNavSolution* solution);
NvStatus NvKalmanStoreState(SNvKalman* k, SNvNavSolution* solution);
NvStatus NvKalmanStorePrediction(SNvKalman* k, SNvNavSolution* solution);
// The prediction stored as a cycle's solution, without accelerations.
void NvKalmanStorePredictionOnly(SNvKalman* k, SNvNavSolution* solution);
// Traces east, north, up velocity, clock bias, drift rate, drift and east,
// north acceleration with the filter's format.
void NvKalmanTraceState(const char* format, const SNvNavSolution& solution);
// F for dt (constant acceleration per axis and for the clock) and F^T.
NvStatus NvKalmanSetTransition(SNvKalman* k, double dt);
NvStatus NvKalmanPredict(SNvKalman* k, SNvKalmanCov* cov, int32_t mode, uint8_t* pad,
                         uint32_t padSize);
NvStatus NvKalmanComputeGain(SNvKalman* k, SNvKalmanCov* cov, int32_t mode, int32_t b, int32_t c,
                             int32_t e, int32_t keepCount, uint8_t* pad, uint32_t padSize);
NvStatus NvKalmanUpdateState(SNvKalman* k, const SNvNavMeasurements* nav, int32_t mode, int32_t b,
                             int32_t c, int32_t d);
NvStatus NvKalmanUpdateCovariance(SNvKalman* k, SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                  int32_t mode, int32_t b, int32_t c, uint8_t* pad,
                                  uint32_t padSize);
// measCorr: local satellite positions by row 1..; measLos: local satellite
// velocities by row - 1 (north, east, up); satState: 33 records by PRN.
NvStatus NvKalmanBuildRows(SNvKalman* k, const SNvNavMeasurements* nav, const SNvSatState* satState,
                           const double (*measCorr)[3], const double (*measLos)[3], int32_t mode,
                           int32_t* built);
NvStatus NvKalmanDopplerInnovations(SNvKalman* k, const SNvNavMeasurements* nav, int32_t mode,
                                    double sortBuffer[60], double* median, double* mean,
                                    double* spread, double* residualSpread);
// rowList and flagList are indexed by row 1..kNvKalmanMaxRows.
NvStatus NvKalmanScreenResiduals(SNvKalman* k, SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                 int32_t rows, int32_t* countA, int32_t* countB, int32_t mode,
                                 int32_t pass, float combinedThreshold, double dopplerThreshold,
                                 int16_t* rowList, int16_t* flagList, int32_t noInflate,
                                 double dopplerWeight);
NvStatus NvKalmanInsertAidingRow(SNvKalman* k, SNvKalmanCov* cov, float value, int32_t count,
                                 int32_t b, int32_t c, int32_t mode, int32_t sigma);
// The aided triple (horizontal, position, vertical) goes to dop, the plain
// one to the record's dop_plain; DOPs stay as they were when G^T G cannot be
// inverted.
NvStatus NvKalmanComputeDop(SNvNavRecord* record, SNvKalman* k, int32_t rows, double dop[3],
                            const double reference[3], int32_t vertical);
NvStatus NvKalmanGeometryInverse(SNvKalman* k, int32_t rows, int32_t cols);

// Noise set-up of both filters (diagonal elements only).
NvStatus NvKalmanInitCovariance(SNvKalmanCov* cov, uint32_t externalStart, double motionLevel);
NvStatus NvKalmanInitProcessNoise(SNvKalmanCov* cov, double dt);
NvStatus NvKalmanInitMeasurementNoise(SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                      int32_t unused, double horizontalSpeed);
// Variances (m/s)^2 of the epoch's velocity solution, one per measurement.
NvStatus NvNavEpochVelocitySigmas(const SNvNavMeasurements* nav, double* variances, double speed);
