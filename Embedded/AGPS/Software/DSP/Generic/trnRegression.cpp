/*
 * Smooths a time series of navigation points into one solution by least squares. The caller's
 * memory area is turned into a zeroed work record, then velocity, position, clock bias and clock
 * drift are fitted in turn over its shared matrices. Velocity has to come first, because the speed
 * it yields selects the model and the number of points for the position. Points must be in time
 * order with the newest last, and a fitted value holds for time zero of the series. When the
 * solver fails, a plain mean takes the place of the fit.
 */
#include "trnRegression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>

#include "MathUtiles.h"
#include "NvDspServices.h"
#include "NvLog.h"
#include "NvLsqVelocity.h"

namespace {

constexpr uint32_t kOriginalAreaSize = 156880;  // the 32-bit figure, for the trace
constexpr uint32_t kOriginalLsqPadSize = 179584;
constexpr double kClockBiasLimit = 140000.0;
constexpr double kClockConstantLimit = 20000.0;
constexpr double kClockSlopeLimit = 15000.0;

// The values double as the number of design columns, so they cannot be renumbered.
enum Model : int32_t { kConstant = 1, kLinear = 2, kQuadratic = 3 };

// Lays out 1-based matrices with the highest power first and the constant last: time -2 gives the
// quadratic row 4, -2, 1. The layout serves each following FitQuantity call until the next
// DesignRows; those calls refill z but not H.
void DesignRows(SNvLsqRecord* rec, const SNvRegressionPoint* points, int32_t first, int32_t rows,
                Model model) {
    rec->rows = static_cast<int16_t>(rows);
    rec->columns = static_cast<int16_t>(model);
    rec->H = NvNrArenaMatrix(rows, model, rec->arenaH);
    rec->z = NvNrArenaMatrix(rows, 1, rec->arenaZ);
    for (int32_t i = 1; i <= rows; ++i) {
        const double t = points[first + i - 1].time;
        if (model == kQuadratic) {
            rec->H[i][1] = t * t;
            rec->H[i][2] = t;
            rec->H[i][3] = 1.0;
        } else if (model == kLinear) {
            rec->H[i][1] = t;
            rec->H[i][2] = 1.0;
        } else {
            rec->H[i][1] = 1.0;
        }
    }
}

struct Fit {
    NvStatus status;
    double first;     // coefficient of the highest power
    // Always equal to first, so it is a slope only when the model is linear.
    double slope;     // of the linear model
    double constant;  // the constant term
};

// Fits q(newest) - q(point) (or q itself when direct) over the rows laid out.
template <typename Quantity>
Fit FitQuantity(SNvLsqRecord* rec, const SNvRegressionPoint* points, int32_t first, int32_t newest,
                Quantity q, bool direct) {
    const int32_t rows = rec->rows;
    for (int32_t i = 1; i <= rows; ++i) {
        const double v = q(points[first + i - 1]);
        // Fitting differences makes the constant a correction to the newest value and turns the
        // sign of the slope. Values 10, 12, 14 at times -2, -1, 0 give 4, 2, 0, hence slope -2 and
        // constant 0.
        rec->z[i][1] = direct ? v : q(points[newest]) - v;
    }
    double c[4] = {0.0, 0.0, 0.0, 0.0};
    Fit fit{};
    fit.status = NvLsqSolve(rec, rows, &c[0], &c[1], &c[2], &c[3]);
    fit.first = c[0];
    fit.slope = c[0];
    fit.constant = c[rec->columns - 1];
    return fit;
}

}  // namespace

uint32_t NvNavRegressionAreaSize(void) {
    // The extra bytes leave room to move the start up to the alignment the record needs.
    return static_cast<uint32_t>(sizeof(SNvLsqRecord) + alignof(SNvLsqRecord));
}

// The larger of the original figure and what the layouts here need.
uint32_t NvLsqGetWorkPadSize(void) {
    return std::max({kOriginalLsqPadSize, NvNavRegressionAreaSize(), NvLsqVelocityWorkSize()});
}

SNvLsqRecord* NvNavLsqArea(void* area, uint32_t areaSize, const char* tag) {
    const uint32_t need = NvNavRegressionAreaSize();
    // The size test also guarantees that the alignment below finds enough room.
    if (area == nullptr || areaSize < need) {
        // The trace names the original area size first, as it always has.
        char format[16];
        // Holds tags of up to nine characters, since the rest takes six and the terminator one.
        std::snprintf(format, sizeof format, "%s,%%i,%%i", tag);
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", format,
                   static_cast<int>(kOriginalAreaSize), static_cast<int>(areaSize));
        return nullptr;
    }
    void* p = area;
    size_t space = areaSize;
    p = std::align(alignof(SNvLsqRecord), sizeof(SNvLsqRecord), p, space);
    // Nothing carries over between calls. The record lives inside the caller's area and is not
    // freed separately.
    std::memset(p, 0, sizeof(SNvLsqRecord));
    return static_cast<SNvLsqRecord*>(p);
}

NvStatus NvLsqSolve(SNvLsqRecord* rec, int32_t rows, double* c1, double* c2, double* c3,
                    double* c4) {
    const int32_t cols = rec->columns;
    // One row more than the unknowns, because the first two results are read even for a constant
    // model; the zeroed second row then yields 0.
    rec->x = NvNrArenaMatrix(cols + 1, cols + 1, rec->arenaX);
    NvMatZero(rec->x, cols + 1, cols + 1);
    const NvStatus st = NvLsqRobustSolve(rec, rows);
    double* out[4] = {c1, c2, c3, c4};
    if (st >= 0) {
        for (int32_t i = 0; i < 4; ++i) {
            if (out[i] == nullptr) continue;
            if (i < 2 || i < cols) *out[i] = rec->x[i + 1][1];
        }
        return st;
    }
    double sum = 0.0;
    for (int32_t i = 1; i <= rows; ++i) sum += rec->z[i][1];
    // Prevents a division by zero when there are no rows; the mean is then 0.
    const double mean = sum / (rows < 2 ? 1 : rows);
    // The mean stands in for the constant term: the last column's place.
    double* target = out[std::clamp(cols, 1, 4) - 1];
    if (target != nullptr) *target = mean;
    return st;
}

NvStatus NvNavRegressionFit(void* area, uint32_t areaSize, const SNvRegressionPoint* points,
                            int32_t count, SNvNavExternalSolution* out) {
    SNvLsqRecord* rec = NvNavLsqArea(area, areaSize, "a1h1");
    if (rec == nullptr) return ENvGeneralError;
    if (count < 2) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1h0,%i", count);
        return ENvGeneralError;
    }
    // The newest 90 points when the series is longer than the arena.
    const int32_t n = std::min(count, kNvRegressionMaxPoints);
    // With 100 points the first 10 are skipped and newest becomes 89.
    points += count - n;
    const int32_t newest = n - 1;

    // Velocity: north, east, up out of the points' north, up, east.
    const int32_t velocityIndex[3] = {0, 2, 1};
    // Eight or more points get a quadratic, fewer a straight line.
    DesignRows(rec, points, 0, n, n > 7 ? kQuadratic : kLinear);
    for (int32_t a = 0; a < 3; ++a) {
        const int32_t v = velocityIndex[a];
        const Fit fit = FitQuantity(
            rec, points, 0, newest, [v](const SNvRegressionPoint& p) { return p.velocity[v]; },
            false);
        out->velocity[a] = points[newest].velocity[v] - fit.constant;
        out->velocity_fit[a] = fit.first;
    }

    const double speed =
        std::sqrt(out->velocity[0] * out->velocity[0] + out->velocity[1] * out->velocity[1]);
    // Slow movement uses the whole series: a constant below speed 1, a line below 5. From 5 on, a
    // quadratic covers only the latest points: speed 7 with 40 points takes 15 rows, starting at
    // index 25.
    Model model = kConstant;
    int32_t rows = n;
    if (speed >= 5.0) {
        model = kQuadratic;
        rows = std::min(n, speed < 10.0 ? 15 : 10);
    } else if (speed >= 1.0) {
        model = kLinear;
    }
    const int32_t first = n - rows;
    DesignRows(rec, points, first, rows, model);
    for (int32_t a = 0; a < 3; ++a) {
        const Fit fit = FitQuantity(
            rec, points, first, newest, [a](const SNvRegressionPoint& p) { return p.ecef[a]; },
            false);
        out->ecef[a] = points[newest].ecef[a] - fit.constant;
        out->position_fit[a] = fit.first;
    }

    DesignRows(rec, points, 0, n, kLinear);
    const Fit bias = FitQuantity(
        rec, points, 0, newest, [](const SNvRegressionPoint& p) { return p.clock_bias; }, false);
    const double newestBias = points[newest].clock_bias;
    // Beyond these limits the fit is dropped: a newest bias of 150000 is passed on unchanged with
    // slope 0.
    if (newestBias > kClockBiasLimit || newestBias < -kClockBiasLimit ||
        std::fabs(bias.constant) > kClockConstantLimit ||
        std::fabs(bias.slope) > kClockSlopeLimit) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1gO,%6.4f,%6.4f", newestBias,
                   points[0].clock_bias);
        out->clock_bias = newestBias;
        out->clock_bias_slope = 0.0;
    } else {
        out->clock_bias = newestBias - bias.constant;
        out->clock_bias_slope = bias.slope;
    }

    // Reuses the linear layout of the bias fit. Being a direct fit, its constant is already the
    // drift and its slope keeps its sign.
    const Fit drift = FitQuantity(
        rec, points, 0, newest, [](const SNvRegressionPoint& p) { return p.clock_drift; }, true);
    out->clock_drift = drift.constant;
    out->clock_drift_slope = drift.slope;

    double dop = 0.0;
    for (int32_t i = 0; i < n; ++i) dop += points[i].dop;
    out->mean_dop = dop / n;
    // The status is that of the clock drift fit alone.
    return drift.status;
}
