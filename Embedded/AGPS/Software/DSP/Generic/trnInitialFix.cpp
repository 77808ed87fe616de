// Initial position fix: Gauss-Newton passes of a four-parameter weighted least
// squares on pseudoranges rebuilt around the running estimate, with an
// altitude row and the exclusion of one clear outlier at a time.
#include "trnInitialFix.h"

#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvPseudorange.h"
#include "trnNavRecord.h"

namespace {

constexpr int32_t kMaxPasses = 20;
constexpr int32_t kMaxExclusions = 3;
constexpr int32_t kResidualCountEntry = 17;

// The weights are reciprocal squares of sigmas of 7, 15, 20, 40 and 70 m, from the strongest band
// to the weakest. The limits are strict: a level of exactly 32 takes the 15 m weight.
double LevelWeight(float level) {
    if (level > 32.0f) return 0.02040816326530612;
    if (level > 25.0f) return 0.0044444444444444444;
    if (level > 18.0f) return 0.0025;
    if (level > 15.0f) return 0.000625;
    return 0.00020408163265306123;
}

}  // namespace

// The fewer the measurements, the more readily the height helps: from 10 on never, for 7 to 9 only
// in mode 2, below 7 in mode 1 or higher, and with exactly 3 in any mode, because four unknowns
// need a fourth row.
int32_t NvNavFixAltitudeAided(int32_t n, int32_t heightAidMode) {
    if (n >= 10) return 0;
    if (n >= 7) return heightAidMode == 2 ? 1 : 0;
    return (heightAidMode >= 1 || n == 3) ? 1 : 0;
}

int32_t NvNavFixAltitudeRow(const SNvNavRecord* nav, int32_t n) {
    return nav->height_known ? NvNavFixAltitudeAided(n, nav->height_aid_mode) : 0;
}

// Kept measurements are packed without gaps, in the order in which NvNavInitialFix numbers its
// design rows, so row and weight stay paired. Only the diagonal is written; the caller zeroes the
// matrix first.
NvStatus NvNavFixWeights(SNvKalmanCov* cov, const SNvNavMeasurements* nav, const int16_t* excluded,
                         int32_t count) {
    int32_t row = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (excluded[j] == 1) continue;
        ++row;
        cov->r_vel[row][row] = LevelWeight(nav->meas[j].level);
    }
    return ENvOk;
}

// Solves (H'WH)x = H'Wz and leaves x in column 1 of scratch_s, where the caller reads it. n_meas
// is lowered by the excluded count in place, so it has to be set to the full row count again
// before another step.
NvStatus NvNavFixLsqStep(SNvKalman* k, SNvKalmanCov* cov, int32_t excluded, int32_t, int32_t,
                         int32_t parameters, int32_t residualFlag) {
    const int32_t n = k->n_meas - excluded;
    const int32_t b = parameters;
    k->n_meas = static_cast<int16_t>(n);
    const int32_t f = std::max<int32_t>(n, k->n_states);
    k->scratch_ht = NvNrArenaMatrix(f, f, k->arena.scratch_ht);
    k->scratch_pht = NvNrArenaMatrix(f, f, k->arena.scratch_pht);
    k->scratch_s = NvNrArenaMatrix(f, f, k->arena.scratch_s);
    double** ht = k->scratch_ht;
    double** htw = k->scratch_pht;
    double** normal = k->scratch_s;

    NvMatTranspose(ht, k->design, n, b);
    NvMatMultiply(htw, ht, cov->r_vel, b, n, n, n);
    NvMatMultiply(normal, htw, k->design, b, n, n, b);
    const NvStatus st = NvMatInverse(normal, b, ht, 1);
    if (st < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eI");
        return st;
    }
    NvMatMultiply(k->gain, normal, htw, b, b, b, n);
    // The inverse is no longer needed once the gain exists, so its matrix takes the solution; the
    // residuals below read it from there.
    NvMatMultiply(normal, k->gain, k->meas, b, n, n, 1);
    if (residualFlag == 1) {
        for (int32_t i = 1; i <= n; ++i) {
            double fitted = 0.0;
            for (int32_t c = 1; c <= b; ++c) fitted += k->design[i][c] * normal[c][1];
            k->row_contribution[i] = k->meas[i][1] - fitted;
        }
        // The fix builds at most 15 rows, so entry 17 lies clear of the residuals.
        k->row_contribution[kResidualCountEntry] = static_cast<double>(n);
    }
    return ENvOk;
}

NvStatus NvNavInitialFix(SNvNavRecord* nav, SNvKalman* k, SNvKalmanCov* cov, double position[3],
                         double* clockBias, double* sigma) {
    const int32_t m = nav->nav_meas.n_used;
    if (m < 4) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eH,%i", m);
    // Three satellites fix only with a height to hold, and a guessed one
    // would make the fix wrong by as much as the guess.
    if (m < 3 || (m < 4 && !nav->height_known)) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eG,%i", m);
        return ENvGeneralError;
    }
    // The local arrays hold 15 measurements: the rest take no part.
    const int32_t used = std::min(m, kNvInitialFixMaxMeas);
    const int32_t rows = used + 2;
    // The matrices shared with the filters are reshaped for this fix, and n_states changes with
    // them because the least-squares step sizes its scratch by it. NvKalmanLayout and
    // NvKalmanCovLayout set up the filter shapes.
    k->n_states = static_cast<int16_t>(rows);
    k->design = NvNrArenaMatrix(rows, 4, k->arena.design);
    k->meas = NvNrArenaMatrix(rows, 2, k->arena.meas);
    k->gain = NvNrArenaMatrix(rows, rows, k->arena.gain);
    cov->r_vel = NvNrArenaMatrix(rows, rows, nav->kalman_cov_arena.r_vel);
    double predicted[kNvInitialFixMaxMeas] = {};
    double rebuilt[kNvInitialFixMaxMeas] = {};
    int16_t excludedFlag[kNvInitialFixMaxMeas] = {};
    int32_t rowMeas[kNvInitialFixMaxMeas + 2] = {};
    int32_t noExclusion = static_cast<int32_t>(nav->option_flags & 1u);

    double p[3] = {position[0], position[1], position[2]};
    double geodetic[3], pA[3];
    // pA is the point at the a-priori latitude and longitude but at the aiding height. Its radius
    // and direction from the Earth's centre form the altitude row.
    NvEcefToGeodetic(p, geodetic);
    geodetic[2] = static_cast<double>(nav->aiding_height);
    NvGeodeticToEcef(geodetic, pA);
    const double RA = std::sqrt(pA[0] * pA[0] + pA[1] * pA[1] + pA[2] * pA[2]);
    const double iRA = 1.0 / RA;

    const int32_t altitude = NvNavFixAltitudeRow(nav, m);
    const int32_t u = used + altitude;
    // Below 7 measurements there is too little redundancy to single out an outlier, whatever the
    // option flag says.
    if (m < 7) noExclusion = 1;
    k->geometry = NvNrArenaMatrix(u + 1, rows, k->arena.geometry);

    int32_t exclusions = 0;
    double sd = 0.0, sdPrev = 0.0, offset = 0.0, c4 = 0.0;
    NvStatus status = ENvOk;
    for (int32_t pass = 1; pass <= kMaxPasses; ++pass) {
        // The step lowered this by the exclusions, so each pass restores it.
        k->n_meas = static_cast<int16_t>(u);
        double tryOffset = 0.0;
        if (NvCodePhaseToPseudorangeAndBias(nav->sat_pos, p, nav->nav_meas.meas, predicted, rebuilt,
                                            nav->nav_meas.sat_clock_corr, used, excludedFlag,
                                            &tryOffset) == ENvOk)
            offset = tryOffset;
        // After an exclusion the rows move up, and the altitude weight would otherwise remain at
        // its old place beside the new one.
        NvMatZero(cov->r_vel, rows, rows);
        NvNavFixWeights(cov, &nav->nav_meas, excludedFlag, used);
        int32_t j = 0;
        for (int32_t q = 0; q < used; ++q) {
            if (excludedFlag[q] == 1) continue;
            ++j;
            const double MR = rebuilt[q];
            // The derivative of the range with respect to the receiver position is the unit vector
            // from satellite to receiver; the clock bias adds one metre per metre.
            k->design[j][1] = (p[0] - nav->sat_pos[q][0]) / MR;
            k->design[j][2] = (p[1] - nav->sat_pos[q][1]) / MR;
            k->design[j][3] = (p[2] - nav->sat_pos[q][2]) / MR;
            k->design[j][4] = 1.0;
            k->meas[j][1] = MR - predicted[q];
            // Rows are packed, so the way back from a row to its measurement is kept for the
            // exclusion.
            rowMeas[j] = q;
        }
        const int32_t measRows = j;
        if (altitude == 1) {
            ++j;
            k->design[j][1] = pA[0] * iRA;
            k->design[j][2] = pA[1] * iRA;
            k->design[j][3] = pA[2] * iRA;
            k->design[j][4] = 0.0;
            // The row asks the radial part of the correction to bring the estimate to radius RA;
            // the zero clock column keeps the bias out of it.
            k->meas[j][1] = RA - std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            cov->r_vel[j][j] = kNvInitialFixAltitudeWeight;
        }
        status = NvNavFixLsqStep(k, cov, exclusions, 0, 0, 4, 1);
        // A failed pass leaves p and the spread as they were and the next pass tries again. If the
        // last pass fails, its status is returned along with the estimate reached so far.
        if (status < 0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eF,%i", pass);
            continue;
        }
        double** dx = k->scratch_s;
        for (int i = 0; i < 3; ++i) p[i] += dx[i + 1][1];
        // The position accumulates over the passes, the clock term does not: it is the remainder
        // beside the offset of the same pass.
        c4 = dx[4][1];

        const int32_t n = k->n_meas;
        double sum = 0.0;
        for (int32_t i = 1; i <= n; ++i) sum += k->meas[i][1];
        const double mean = sum / std::max(n, 1);
        double ss = 0.0;
        for (int32_t i = 1; i <= n; ++i) ss += (k->meas[i][1] - mean) * (k->meas[i][1] - mean);
        // The spread is that of the misfits before this pass's correction, altitude row included.
        // The added millimetre keeps it above zero.
        sd = std::sqrt(ss / std::max(n - 1, 1)) + 0.001;
        // The altitude row is never a candidate: only measurement rows are.
        int32_t imax = 0;
        double zmax = -1.0;
        for (int32_t i = 1; i <= measRows; ++i) {
            if (std::fabs(k->meas[i][1]) > zmax) {
                zmax = std::fabs(k->meas[i][1]);
                imax = i;
            }
        }
        const bool converged = std::fabs(sd - sdPrev) < 0.3;
        sdPrev = sd;
        if (!converged) continue;

        // The spread is taken again without the largest row, since an outlier inflates the spread
        // it is judged by. A misfit of 150 m against 40 m for the others gives 3.75 and is
        // excluded; 90 m never is, being below 100 m.
        const int32_t others = n - 1;
        double sum2 = 0.0;
        for (int32_t i = 1; i <= n; ++i)
            if (i != imax) sum2 += k->meas[i][1];
        const double mean2 = sum2 / std::max(others, 1);
        double ss2 = 0.0;
        for (int32_t i = 1; i <= n; ++i) {
            if (i == imax) continue;
            const double d = k->meas[i][1] - mean2;
            ss2 += static_cast<double>(static_cast<float>(d * d));
        }
        const double sd2 = static_cast<double>(
            static_cast<float>(std::sqrt(ss2 / std::max(others - 1, 1)) + 0.001));
        const double ratio = zmax / sd2;
        if (imax > 0 && ratio > 3.0 && exclusions < kMaxExclusions && zmax > 100.0 && others > 3 &&
            noExclusion == 0) {
            excludedFlag[rowMeas[imax]] = 1;
            ++exclusions;
            continue;
        }
        break;
    }

    double s;
    if (u > 4)
        s = sd;
    else if (u == 4)
        s = std::max(sd, 15.0);
    else
        s = 20.0;
    // Sigma therefore leaves as 19.9 or as at least 150: a spread of 35 m is reported as 19.9, one
    // of 180 m unchanged.
    if (s < 150.0 || u <= 3) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1eD,%f,%f,%f", s, 150.0, 19.9);
        s = 19.9;
    }
    for (int i = 0; i < 3; ++i) position[i] = p[i];
    *clockBias = offset + c4;
    *sigma = s;
    return status;
}
