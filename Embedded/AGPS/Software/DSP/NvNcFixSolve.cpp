// Snapshot position fix: the iterative position and clock solution with its
// height row, the Doppler validation and the dilution of precision.
#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvMathFloat.h"
#include "NvNcFix.h"
#include "NvOsSystemServices.h"
#include "NvPseudorange.h"
#include "nrutil_CE.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kMetresPerMs = 299792.458;
constexpr double kHalfMetresPerMs = 149896.229;
// Divided by a period in milliseconds, this turns metres into an angle where one period is a full
// turn; kMetreMsPerRad is the inverse.
constexpr double kRadPerMetreMs = 2.0958450219516817e-05;  // 2 pi / 299,792.458
constexpr double kMetreMsPerRad = 47713.45159236942;
constexpr double kRangeWeight = 4.4506002242145e-07;  // 1 / 1,498.96229^2
constexpr double kHeightWeight = 2.5e-07;             // 1 / 2000^2
constexpr double kWavelength = 0.19029367279836487;
constexpr double kHzPerMetrePerSecond = 5.2550354685707275;
constexpr double kSecondsPerMetre = 3.33564095198e-09;
constexpr double kPeriodMs = 600.0;
constexpr int kMaxPasses = 50;

#define FIX_TRACE(level, ...) NvLogTrace((level), NVLOG_MODULE_SP, __func__, __VA_ARGS__)

double Norm(const double v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The matrices of one call, with their shapes, so that every exit frees them.
struct Matrices {
    struct Shape {
        int32_t rows, cols;
    };
    double*** slots;
    Shape shapes[12];
    int used = 0;

    explicit Matrices(double*** s) : slots(s) {}
    // A failed allocation is recorded too: the caller checks the slots after its Add calls, and
    // the destructor passes over null ones. Indices start at 1, and one call may add at most 12
    // matrices.
    double** Add(int32_t rows, int32_t cols) {
        double** m = dmatrix(1, rows, 1, cols);
        slots[used] = m;
        shapes[used++] = {rows, cols};
        return m;
    }
    // free_dmatrix takes the bounds the matrix was made with, hence the stored shapes. Clearing
    // the slots keeps the pad from holding freed pointers between calls.
    ~Matrices() {
        for (int k = 0; k < used; ++k) {
            if (slots[k] != nullptr) free_dmatrix(slots[k], 1, shapes[k].rows, 1, shapes[k].cols);
            slots[k] = nullptr;
        }
    }
};

// The weights are inverse variances: a sigma of about 1.5 km for each range and 2 km for the
// height row at n + 1. Rows after that one weigh nothing.
void InitWeights(double** W, int32_t n, int32_t size) {
    for (int32_t i = 1; i <= size; ++i)
        for (int32_t j = 1; j <= size; ++j) W[i][j] = 0.0;
    for (int32_t i = 1; i <= n; ++i) W[i][i] = kRangeWeight;
    W[n + 1][n + 1] = kHeightWeight;
}

}  // namespace

// Splits the pseudoranges, known only within one period, into whole periods plus a common clock
// bias, using the distances from the assumed position. Results go to clockBias, correctedRange and
// fullPseudorange. The table must hold at least one row, since the means divide by its count.
void NvNcFixResolveBias(SNvNcFixWorkPad* pad, double x, double y, double z, double periodMs) {
    const double L = periodMs * kMetresPerMs;
    double full[kNvNcFixMaxPrepared];
    double sumCos = 0.0, sumSin = 0.0;
    const int32_t n = pad->tableCount;
    for (int32_t k = 0; k < n; ++k) {
        SNvNcFixMeasurement& t = pad->table[k];
        const double c =
            NvPointDistance(t.position[0], t.position[1], t.position[2], x, y, z) - t.clock * kC;
        t.correctedRange = c;
        const double whole = NvOsFloor(c / L);
        full[k] = whole * L + t.pseudorange;
        const double a = (full[k] - c) / periodMs * kRadPerMetreMs;
        sumCos += std::cos(a);
        sumSin += std::sin(a);
    }
    // A circular mean, because offsets next to a period's end are neighbours of those next to its
    // start: L - 5 km and +5 km average to 0 here, where a plain mean would give L / 2.
    const double b = NvMathAtan2(sumSin / n, sumCos / n) * periodMs * kMetreMsPerRad;
    pad->clockBias = b;
    for (int32_t k = 0; k < n; ++k) {
        SNvNcFixMeasurement& t = pad->table[k];
        double P = full[k] - b;
        const double e = P - t.correctedRange;
        // The floor may have picked the neighbouring period; with the bias removed, an error
        // beyond half a period shows it, and one period puts the range back beside the predicted
        // one.
        if (e < -periodMs * kHalfMetresPerMs) P += L;
        if (e > periodMs * kHalfMetresPerMs) P -= L;
        t.fullPseudorange = P;
    }
}

// Weighted least squares for x, y, z and the remaining clock error, repeated from the position
// given in solution, which must not be the Earth's centre because the height row divides by its
// length. The position is set to -1 when there are too few measurements and left alone when memory
// runs out; with weak geometry the last position is still written.
NvStatus NvNcFixSolve(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set,
                      const SNvGpsTime* measurementTime, SNvNcFixSolution* solution,
                      uint32_t* errorFlags, int32_t* tableCount) {
    double p[3] = {solution->x, solution->y, solution->z};
    if (NvNcFixBuildMeasurementTable(pad, set) == kNvNcFixTooFew) {
        FIX_TRACE(NVLOG_FATAL, "a10x");
        solution->x = solution->y = solution->z = -1.0;
        return kNvNcFixTooFew;
    }
    const int32_t n = pad->tableCount;
    const int32_t size = 2 * n + 1;
    Matrices m(pad->matrices);
    double** H = m.Add(size, 5);
    double** Ht = m.Add(5, size);
    double** W = m.Add(size, size);
    double** HtW = m.Add(5, size);
    double** N = m.Add(5, 5);
    double** rhs = m.Add(5, 1);
    double** r = m.Add(size, 1);
    double** HtWr = m.Add(5, 1);
    double** d = m.Add(5, 1);
    for (int k = 0; k < m.used; ++k) {
        if (pad->matrices[k] == nullptr) {
            FIX_TRACE(NVLOG_ERROR, "a10w");
            return kNvNcFixFailed;
        }
    }
    // NvMatInverse wants a right-hand side; its values do not matter here, as only the inverse
    // left in N is used.
    for (int32_t i = 1; i <= 5; ++i) rhs[i][1] = i;
    InitWeights(W, n, size);
    *tableCount = n;

    const int32_t rows = n + 1;
    const int32_t m14 = std::min<int32_t>(n, 14);
    double residuals[kNvNcFixMaxPrepared] = {};
    double d4 = 0.0;
    bool singular = false;
    for (int32_t pass = 0;;) {
        // Repeated in each pass, as a moved position changes the predicted ranges and with them
        // the bias and the choice of period.
        NvNcFixResolveBias(pad, p[0], p[1], p[2], kPeriodMs);
        for (int32_t k = 1; k <= n; ++k) {
            const SNvNcFixMeasurement& t = pad->table[k - 1];
            const double c = t.correctedRange;
            H[k][1] = (p[0] - t.position[0]) / c;
            H[k][2] = (p[1] - t.position[1]) / c;
            H[k][3] = (p[2] - t.position[2]) / c;
            H[k][4] = 1.0;
            r[k][1] = t.fullPseudorange - c;
        }
        const double length = Norm(p);
        // The height row points from the Earth's centre to the position and has no clock term. Its
        // residual is the wanted radius less the present one, so a position 9 km too high gives
        // -9000 and is pulled inwards.
        H[rows][1] = p[0] / length;
        H[rows][2] = p[1] / length;
        H[rows][3] = p[2] / length;
        H[rows][4] = 0.0;
        // Without a height the row keeps its loose surface (2 km of sigma):
        // the ellipsoid's radius at the geocentric latitude (atan z / xy),
        // up to 72 m above the ellipsoid at mid-latitudes. The caller's
        // height, which with few satellites decides the fix's, is held under
        // the geodetic latitude, where it is that height.
        double atHeight[3] = {std::atan(p[2] / std::sqrt(p[0] * p[0] + p[1] * p[1])), 0.0, 0.0};
        // Zero stands for no height, so a true height of exactly 0 m also takes the loose surface.
        if (pad->heightM != 0.0) {
            NvEcefToGeodetic(p, atHeight);
            atHeight[2] = pad->heightM;
        }
        double E[3];
        NvGeodeticToEcef(atHeight, E);
        r[rows][1] = Norm(E) - length;
        // Kept before the step is applied: the spread describes the position this pass started
        // from, and the height row is left out.
        for (int32_t k = 0; k < m14; ++k) residuals[k] = r[k + 1][1];

        NvMatTranspose(Ht, H, rows, 4);
        NvMatMultiply(HtW, Ht, W, 4, rows, rows, rows);
        NvMatMultiply(N, HtW, H, 4, rows, rows, 4);
        if (NvMatInverse(N, 4, rhs, 1) < 0) {
            // What the failed elimination left in N is no inverse: the last
            // position stands and the geometry is reported as too weak.
            singular = true;
            break;
        }
        NvMatMultiply(HtWr, HtW, r, 4, rows, rows, 1);
        NvMatMultiply(d, N, HtWr, 4, 4, 4, 1);
        p[0] += d[1][1];
        p[1] += d[2][1];
        p[2] += d[3][1];
        d4 = d[4][1];
        // Converged once the position step is under 10 m (100 is its square); the clock step does
        // not count. After 50 passes the loop ends the same way, with the position reached so far.
        if (d[1][1] * d[1][1] + d[2][1] * d[2][1] + d[3][1] * d[3][1] < 100.0) break;
        if (++pass > kMaxPasses - 1) break;
    }
    const double spread = NvNcFixStdDev(residuals, m14);
    double s = -1.0;
    if (!singular) {
        double largest = 0.0;
        for (int32_t i = 1; i <= 5; ++i) largest = std::max(largest, N[i][i]);
        // The weights being inverse variances, the inverted N holds variances in square metres,
        // and s is the largest sigma in metres. It stays -1 without an inverse.
        s = std::sqrt(largest);
    }
    solution->x = p[0];
    solution->y = p[1];
    solution->z = p[2];
    solution->week = measurementTime->week;
    solution->seconds = measurementTime->seconds;
    solution->nanoseconds = measurementTime->nanoseconds;
    solution->satelliteCount = static_cast<int16_t>(n);
    for (int32_t k = 0; k < n; ++k)
        solution->satellites[k] = static_cast<uint8_t>(pad->table[k].satellite);
    solution->lastClockUpdate = d4;
    // NvNcFixResolveBias already took its bias out of the ranges, so the total is that bias plus
    // the remainder solved in the fourth column. It is in metres until NvNcFixValidate converts
    // it.
    solution->clockBias = pad->clockBias + d4;
    solution->residualSpread = spread;
    if (singular || s >= 50000.0) {
        *errorFlags = kNvNcFixWeakGeometry;
        double following[kNvNcFixMaxPrepared];
        for (int32_t k = 0; k < n; ++k) following[k] = r[rows + k][1];
        FIX_TRACE(NVLOG_WARNING, "a10t,%f,%f,%f,%f", s, spread, NvNcFixStdDev(following, n), d4);
        return kNvNcFixFailed;
    }
    return ENvOk;
}

// For a receiver at rest, the range rate along the line of sight and the Doppler cancel except for
// the receiver's clock drift: -500 m/s with 2627.5 Hz leaves about 0. The mean is thus the common
// drift, and the spread shows how far the satellites disagree. An empty table gives zeros.
void NvNcFixResidualStatistics(SNvNcFixWorkPad* pad, const double position[3],
                               double residualSpread) {
    const int32_t n = pad->tableCount;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        SNvNcFixMeasurement& t = pad->table[k];
        const double d[3] = {t.position[0] - position[0], t.position[1] - position[1],
                             t.position[2] - position[2]};
        const double r = Norm(d);
        t.rangeRateResidual =
            (d[0] * t.velocity[0] + d[1] * t.velocity[1] + d[2] * t.velocity[2]) / r +
            kWavelength * t.doppler;
        sum += t.rangeRateResidual;
    }
    SNvNcFixStats& st = pad->stats;
    st.meanRangeRate = n > 0 ? sum / n : 0.0;
    double squares = 0.0;
    for (int32_t k = 0; k < n; ++k)
        squares += (pad->table[k].rangeRateResidual - st.meanRangeRate) *
                   (pad->table[k].rangeRateResidual - st.meanRangeRate);
    st.rangeRateSpread = n > 0 ? std::sqrt(squares / n) : 0.0;
    st.residualSpread = residualSpread;
    for (int a = 0; a < 3; ++a) st.position[a] = position[a];
    st.count = n;
}

// Judges the statistics NvNcFixResidualStatistics left in the pad, so that must run first. Call it
// once per solution: acceptance converts clockBias from metres to seconds in place, and a second
// call would scale it again.
NvStatus NvNcFixValidate(SNvNcFixWorkPad* pad, SNvNcFixSolution* solution) {
    SNvNcFixStats& st = pad->stats;
    const double limit = solution->satelliteCount <= 4 ? 3000.0 : 1000.0;
    st.accepted =
        !(st.rangeRateSpread > 80.0 || st.meanRangeRate > 4000.0 || st.residualSpread > limit);
    if (!st.accepted) {
        solution->status = 2;
        solution->clockBias = 0.0;
        FIX_TRACE(NVLOG_WARNING, "a102");
        FIX_TRACE(NVLOG_DEBUG1, "a101,%d,%5.5f,%5.5f,%5.5f,%5.5f", kNvNcFixRejected, 0.0,
                  st.rangeRateSpread, st.meanRangeRate, st.residualSpread);
        return kNvNcFixRejected;
    }
    solution->x = st.position[0];
    solution->y = st.position[1];
    solution->z = st.position[2];
    // After acceptance this field carries the residual spread in place of the clock step
    // NvNcFixSolve stored.
    solution->lastClockUpdate = st.residualSpread;
    solution->status = 0;
    solution->satelliteCount = static_cast<int16_t>(st.count);
    // Metres per second become Hz at the carrier: a drift of 100 m/s is about 525.5 Hz.
    solution->clockDrift = st.meanRangeRate * kHzPerMetrePerSecond;
    solution->clockBias = solution->clockBias * kSecondsPerMetre - 0.02;
    return ENvOk;
}

namespace {

// N = H^T H over the first `rows` rows, inverted over 4 x 4.
NvStatus DopInverse(double** H, double** Ht, double** N, int32_t rows) {
    NvMatTranspose(Ht, H, rows, 4);
    NvMatMultiply(N, Ht, H, 4, rows, rows, 4);
    // The column only satisfies NvMatInverse and can live on the stack, since the result is
    // returned in N.
    alignas(8) unsigned char arena[NvNrArenaBytes(4, 1)];
    double** column = NvNrArenaMatrix(4, 1, arena);
    for (int32_t i = 1; i <= 4; ++i) column[i][1] = 1.0;
    return NvMatInverse(N, 4, column, 1);
}

// Writes the DOPs of the inverted N; false when a diagonal element is negative.
bool DopValues(double** N, double* pdop, double* hdop, double* vdop) {
    // A negative variance means the inverse is unusable, and its root would be NaN; the outputs
    // then keep their previous values.
    if (N[1][1] < 0.0 || N[2][2] < 0.0 || N[3][3] < 0.0) return false;
    *hdop = std::sqrt(N[1][1] + N[2][2]);
    *pdop = std::sqrt(N[1][1] + N[2][2] + N[3][3]);
    *vdop = std::sqrt(N[3][3]);
    return true;
}

}  // namespace

// Entry 0 of each DOP pair is for the satellites alone and entry 1 adds the height row; with fewer
// than four satellite rows both include it. A failed inversion leaves the affected entries as the
// caller set them and still returns ENvOk, so preset them.
NvStatus NvNcFixComputeDop(SNvNcFixWorkPad* pad, const SNvMeasurementSet* set, int32_t n,
                           const double position[3], double pdop[2], double hdop[2], double vdop[2],
                           double elevationMask, int32_t screening, int32_t* satelliteCount,
                           uint32_t* aboveMaskBits) {
    if (n < 3) {
        FIX_TRACE(NVLOG_WARNING, "aZZ,%i", n);
        return kNvNcFixFailed;
    }
    // Every measured satellite with a state may give a row, not only the n
    // of the table: the matrix has room for all of them and the height row.
    const int32_t capacity = std::max<int32_t>(n, set->count) + 1;
    Matrices m(pad->matrices);
    double** H = m.Add(capacity, 5);
    double** Ht = m.Add(5, capacity);
    double** N = m.Add(5, 5);
    if (H == nullptr || Ht == nullptr || N == nullptr) {
        FIX_TRACE(NVLOG_ERROR, "aZY");
        return kNvNcFixFailed;
    }
    int32_t rows = 0;
    uint32_t bits = 0;
    for (uint16_t k = 0; k < set->count; ++k) {
        const uint8_t sat = set->entries[k].prn;
        if (sat < 1 || sat > 32) continue;
        bool prepared = false;
        for (int16_t f = 0; f < pad->preparedCount; ++f)
            prepared = prepared || pad->prepared[f].satellite == sat;
        const SNvSatState& s = pad->states[sat];
        // A cheap test on the coordinate sum: a state still all zeros gives 0 and gets no row.
        const float sum = static_cast<float>(s.position[0] + s.position[1] + s.position[2]);
        const bool plausible = std::fabs(sum) >= 1000.0f && std::fabs(sum) <= 1e10f;
        bool leftOut = false;
        // The bit is set before the remaining tests, so aboveMaskBits can name satellites that
        // give no row. Without screening it stays 0.
        if (screening) {
            if (s.elevation < elevationMask)
                leftOut = true;
            else
                bits |= 1u << (sat - 1);
        }
        if (s.usable == 0 || !plausible || leftOut || !prepared) continue;
        double u[3];
        NvEcefDifferenceToLocal(s.position, position, u);
        const double length = Norm(u);
        ++rows;
        // The first two local axes are swapped, which does not matter as HDOP adds both variances;
        // the third must stay in column 3 for VDOP.
        H[rows][1] = -u[1] / length;
        H[rows][2] = -u[0] / length;
        H[rows][3] = -u[2] / length;
        H[rows][4] = 1.0;
    }
    *satelliteCount = rows;
    *aboveMaskBits = bits;

    const double origin[3] = {0.0, 0.0, 0.0};
    double u0[3];
    NvEcefDifferenceToLocal(origin, position, u0);
    double l = Norm(u0);
    // Keeps the division finite for a position at the Earth's centre.
    if (std::fabs(l) < 1e-9) l = 0.1;
    auto appendHeightRow = [&] {
        ++rows;
        H[rows][1] = u0[1] / l;
        H[rows][2] = u0[0] / l;
        H[rows][3] = u0[2] / l;
        H[rows][4] = 0.0;
    };
    // Four unknowns need four rows, so three satellites become solvable only with the height row.
    // The flag is taken before the append changes rows.
    const bool heightFirst = rows < 4;
    if (heightFirst) appendHeightRow();
    if (DopInverse(H, Ht, N, rows) < 0) {
        FIX_TRACE(NVLOG_WARNING, "a100");
    } else if (DopValues(N, &pdop[0], &hdop[0], &vdop[0])) {
        pdop[1] = pdop[0];
        hdop[1] = hdop[0];
        vdop[1] = vdop[0];
    }
    if (!heightFirst) {
        appendHeightRow();
        if (DopInverse(H, Ht, N, rows) < 0)
            FIX_TRACE(NVLOG_WARNING, "a100");
        else
            DopValues(N, &pdop[1], &hdop[1], &vdop[1]);
    }
    return ENvOk;
}
