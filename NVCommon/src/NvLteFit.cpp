// Long-term ephemeris fit chain: natural cubic splines, two halvings of the
// 900 s step by spline midpoints with a correction, and the window's
// polynomials for positions and velocities.
#include <cstring>

#include "NvLte.h"

namespace {

constexpr uint32_t kRefineMax = (NV_LTE_WORK_SIZE + 1) / 2;  // 48 values in, 95 out

// t counts from the start of the polynomial's own piece, not of the series.
double Evaluate(const SNvLtePolynomial& p, double t) {
    return p.a + p.b * t + p.c * t * t + p.d * t * t * t;
}

}  // namespace

// Solves for the c coefficients first, forward and then backward; a, b and d follow from them so
// that neighbouring pieces agree in value, slope and curvature. Values 0, 2, 0 at step 2 give c =
// 0, -0.75, 0; the first piece is 1.5 t - 0.125 t^3, which reaches 2 with slope 0 at t = 2.
NvStatus NvLteSplineFit(const double* values, uint32_t n, uint32_t span, SNvLtePolynomial* out) {
    if (values == nullptr || out == nullptr || n < 2 || n > NV_LTE_WORK_SIZE || span < n)
        return ENvInvalidArgument;
    // The span counts n steps, not the n - 1 intervals between the values: 25 samples with a span
    // of 22500 give 900. A remainder is dropped.
    const uint32_t step = span / n;
    if (step < 2) return ENvInvalidArgument;
    const double h = static_cast<double>(step);

    // Tridiagonal system of the natural spline (c_0 = c_{n-1} = 0), forward sweep.
    double beta[NV_LTE_WORK_SIZE];
    double delta[NV_LTE_WORK_SIZE];
    beta[0] = 0.0;
    delta[0] = 0.0;
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const double r = 3.0 * (values[i + 1] - 2.0 * values[i] + values[i - 1]) / h;
        // beta starts at 0 and stays below 1/3, so the pivot stays above 3 and the divisions need
        // no check. With two values the loop does not run and the result is a straight line.
        const double pivot = 4.0 - beta[i - 1];
        beta[i] = 1.0 / pivot;
        delta[i] = (r - h * delta[i - 1]) / (h * pivot);
    }

    // Its zero c is the natural end condition and the start of the backward pass.
    out[n - 1] = SNvLtePolynomial{values[n - 1], 0.0, 0.0, 0.0};
    // Runs from n - 2 down to 0, because each piece needs the c of the one after it. At k = 0
    // delta and beta are 0, which gives the other natural end.
    for (uint32_t k = n - 1; k-- > 0;) {
        SNvLtePolynomial& p = out[k];
        const double cNext = out[k + 1].c;
        p.a = values[k];
        p.c = delta[k] - beta[k] * cNext;
        // Chosen so that the piece meets values[k + 1] at t = h.
        p.b = (values[k + 1] - values[k]) / h - h * (2.0 * p.c + cNext) / 3.0;
        p.d = (cNext - p.c) / (3.0 * h);
    }
    return ENvOk;
}

NvStatus NvLteSplineSample(const double* values, uint32_t n, double* midpoints) {
    if (values == nullptr || midpoints == nullptr) return ENvInvalidArgument;
    SNvLtePolynomial spline[NV_LTE_WORK_SIZE];
    // A span of 2n makes the step 2, so the middle of each interval is at t = 1.
    const NvStatus status = NvLteSplineFit(values, n, 2 * n, spline);
    if (status != ENvOk) return status;
    for (uint32_t i = 0; i + 1 < n; ++i) midpoints[i] = Evaluate(spline[i], 1.0);
    return ENvOk;
}

NvStatus NvLteRefine(const double* values, uint32_t n, double* out) {
    // Three values are the least: the second sampling works on the n - 1 midpoints, and a spline
    // needs two.
    if (values == nullptr || out == nullptr || n < 3 || n > kRefineMax) return ENvInvalidArgument;
    double mid[kRefineMax];
    double predicted[kRefineMax];
    double error[kRefineMax];
    NvStatus status = NvLteSplineSample(values, n, mid);
    if (status != ENvOk) return status;
    // The midpoints' own midpoints fall on the inner values: how far the
    // spline strays there estimates how far the first midpoints stray.
    double q[kRefineMax];
    status = NvLteSplineSample(mid, n - 1, q);
    if (status != ENvOk) return status;
    // q[0] lies halfway between midpoints 0.5 and 1.5, which is the place of value 1, hence the
    // shift by one.
    for (uint32_t k = 1; k + 1 < n; ++k) predicted[k] = q[k - 1];
    predicted[0] = predicted[1];
    predicted[n - 1] = predicted[n - 2];
    for (uint32_t k = 0; k < n; ++k) error[k] = predicted[k] - values[k];
    error[0] = 0.0;
    for (uint32_t k = 0; k + 1 < n; ++k) {
        out[2 * k] = values[k];
        // Takes off half the mean of the two neighbouring errors: 0.2 and 0.4 lower the midpoint
        // by 0.15. The given values pass through unchanged at the even places.
        out[2 * k + 1] = mid[k] - (error[k] + error[k + 1]) / 4.0;
    }
    out[2 * (n - 1)] = values[n - 1];
    return ENvOk;
}

NvStatus NvLteFitSeries(const double* values, uint32_t length, SNvLtePolynomial* out,
                        SNvLteFitWork* work) {
    if (values == nullptr || out == nullptr || work == nullptr) return ENvInvalidArgument;
    if (length != NV_LTE_FIT_SAMPLES && length != NV_LTE_FIT_SAMPLES - 1) return ENvInvalidArgument;
    double half[2 * NV_LTE_FIT_SAMPLES - 1];
    NvStatus status = NvLteRefine(values, length, half);  // 450 s
    if (status != ENvOk) return status;
    // 25 values become 49 and then, with the last one left out, 2 x 48 - 1 = 95; 24 values become
    // 47 and then 91.
    const uint32_t count = 4 * length - 5;  // 225 s
    // The last 450 s value is left out because 49 would exceed the 48 that NvLteRefine takes.
    status = NvLteRefine(half, 2 * length - 2, work->values);
    if (status != ENvOk) return status;
    // The span is count x 225 in both cases: 22500 - 1125 = 95 x 225 and 21600 - 1125 = 91 x 225,
    // so the step is exactly 225 s.
    status = NvLteSplineFit(work->values, count,
                            NV_LTE_EPOCH_SECONDS * length - 5 * NV_LTE_SUBINTERVAL_SECONDS,
                            work->polynomials);
    if (status != ENvOk) return status;
    // Polynomial 40 starts at 40 x 225 = 9000 s, which is sample 10. The 17 pieces cover the hour
    // and one more 225 s.
    std::memcpy(out, &work->polynomials[NV_LTE_FIRST_POLYNOMIAL],
                NV_LTE_SUBINTERVALS * sizeof(SNvLtePolynomial));
    return ENvOk;
}

NvStatus NvLteFitAxis(const int32_t* samples, SNvLtePolynomial* position,
                      SNvLtePolynomial* velocity, SNvLteFitWork* work) {
    if (samples == nullptr || position == nullptr || velocity == nullptr || work == nullptr)
        return ENvInvalidArgument;
    double mm[NV_LTE_FIT_SAMPLES];
    for (uint32_t k = 0; k < NV_LTE_FIT_SAMPLES; ++k)
        mm[k] = 16.0 * static_cast<double>(samples[k]);
    // Must come before the slope fit, which reuses work->polynomials; by then the position pieces
    // have been copied out.
    NvStatus status = NvLteFitSeries(mm, NV_LTE_FIT_SAMPLES, position, work);
    if (status != ENvOk) return status;
    // Slopes of the 900 s spline at the samples, fitted like the positions.
    status = NvLteSplineFit(mm, NV_LTE_FIT_SAMPLES, NV_LTE_FIT_SAMPLES * NV_LTE_EPOCH_SECONDS,
                            work->polynomials);
    if (status != ENvOk) return status;
    for (uint32_t k = 0; k < NV_LTE_FIT_SAMPLES; ++k) work->slopes[k] = work->polynomials[k].b;
    double slopes[NV_LTE_FIT_SAMPLES - 1];
    // Takes 24 of the 25 slopes. The last polynomial only holds the end point and its b is a fixed
    // 0, not a slope of the orbit.
    std::memcpy(slopes, work->slopes, sizeof(slopes));
    return NvLteFitSeries(slopes, NV_LTE_FIT_SAMPLES - 1, velocity, work);
}

NvStatus NvLteFitSatellite(SNvLteData* store, uint32_t window, uint32_t entry,
                           const SNvLteSatellite* samples) {
    if (store == nullptr || samples == nullptr || window > 1 || entry >= NV_LTE_ENTRY_COUNT)
        return ENvInvalidArgument;
    SNvLteWindow& w = store->windows[window];
    bool present = samples->x != nullptr && samples->y != nullptr && samples->z != nullptr &&
                   samples->clock != nullptr;
    // A satellite missing at any sample of the fit would bend its orbit
    // through the origin: such a satellite is not fitted at all.
    for (uint32_t k = 0; present && k < NV_LTE_FIT_SAMPLES; ++k)
        if (samples->x[k] == 0 && samples->y[k] == 0 && samples->z[k] == 0) present = false;
    // An entry with missing arrays or an all-zero position in its first 25 samples ends here.
    if (!present) {
        // What the window held belongs to another hour: drop it.
        std::memset(w.position[entry], 0, sizeof(w.position[entry]));
        std::memset(w.velocity[entry], 0, sizeof(w.velocity[entry]));
        std::memset(w.clock[entry], 0, sizeof(w.clock[entry]));
        return ENvInvalidArgument;
    }
    const int32_t* axes[3] = {samples->x, samples->y, samples->z};
    for (uint32_t a = 0; a < 3; ++a) {
        const NvStatus status =
            NvLteFitAxis(axes[a], w.position[entry][a], w.velocity[entry][a], &store->work);
        if (status != ENvOk) return status;
    }
    // Samples 10 to 14 are the window start and the four quarter hours after it.
    std::memcpy(w.clock[entry], &samples->clock[NV_LTE_FIRST_CLOCK_SAMPLE], sizeof(w.clock[entry]));
    // Checked through sample 15, one past those copied. On failure the polynomials and clocks
    // written above stay in the window, so the status tells the caller that the entry is
    // incomplete.
    for (uint32_t k = NV_LTE_FIRST_CLOCK_SAMPLE;
         k <= NV_LTE_FIRST_CLOCK_SAMPLE + NV_LTE_CLOCK_SAMPLES; ++k)
        if (samples->clock[k] == 0 || samples->clock[k] == NV_LTE_NO_CLOCK)
            return ENvInvalidArgument;
    return ENvOk;
}
