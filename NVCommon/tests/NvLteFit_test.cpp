/*
 * Checks the fit of cubic polynomials to orbit samples from the bottom up: the plain spline, the
 * refined samples, the 17 polynomials of one series, then one axis with its velocity. The plain
 * spline is compared with a reference solved separately here; the later steps are compared with a
 * synthetic orbit whose position and speed are known in closed form. A polynomial's argument
 * counts from the start of its own piece, not from the start of the series. Samples 900 s apart
 * become pieces of 225 s, and the first piece starts at sample 10, 9000 s into the series.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "NvLte.h"

namespace {

// ---- An independent natural cubic spline ----------------------------------
// Second derivatives M from the full (n-2)x(n-2) system by Gaussian
// elimination with partial pivoting, then the textbook M-form of each piece.
struct ReferenceSpline {
    // m holds the second derivative at each knot. m[0] and m[n - 1] stay 0, which is the natural
    // end condition; with fewer than three values there is nothing to solve.
    std::vector<double> y, m;
    double h;

    ReferenceSpline(const std::vector<double>& values, double step)
        : y(values), m(values.size(), 0.0), h(step) {
        const size_t n = y.size();
        if (n < 3) return;
        const size_t k = n - 2;
        std::vector<std::vector<double>> a(k, std::vector<double>(k + 1, 0.0));
        // Row i states that the slope is continuous at knot i + 1, and column k holds the
        // right-hand side. For {1, -2, 5} at step 2 there is a single row: 4/3 * m[1] = (5 + 4 +
        // 1) / 2 = 5, so m[1] = 3.75.
        for (size_t i = 0; i < k; ++i) {
            if (i > 0) a[i][i - 1] = h / 6.0;
            a[i][i] = 2.0 * h / 3.0;
            if (i + 1 < k) a[i][i + 1] = h / 6.0;
            a[i][k] = (y[i + 2] - 2.0 * y[i + 1] + y[i]) / h;
        }
        for (size_t c = 0; c < k; ++c) {
            size_t p = c;
            for (size_t r = c + 1; r < k; ++r)
                if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
            std::swap(a[c], a[p]);
            for (size_t r = c + 1; r < k; ++r) {
                const double f = a[r][c] / a[c][c];
                for (size_t j = c; j <= k; ++j) a[r][j] -= f * a[c][j];
            }
        }
        // Back substitution from the last knot. Testing before decrementing lets the unsigned
        // index reach 0 without wrapping, and column j belongs to knot j + 1, hence m[j + 1].
        for (size_t c = k; c-- > 0;) {
            double s = a[c][k];
            for (size_t j = c + 1; j < k; ++j) s -= a[c][j] * m[j + 1];
            m[c + 1] = s / a[c][c];
        }
    }
    // Value and slope at x (0 .. (n-1) h).
    double Value(double x) const {
        // At the last knot x / h is n - 1, where no piece begins, so the clamp evaluates it at the
        // end of piece n - 2.
        size_t i = std::min(static_cast<size_t>(x / h), y.size() - 2);
        const double l = x - i * h, r = (i + 1) * h - x;
        return m[i] * r * r * r / (6 * h) + m[i + 1] * l * l * l / (6 * h) +
               (y[i] / h - m[i] * h / 6) * r + (y[i + 1] / h - m[i + 1] * h / 6) * l;
    }
    // The derivative of Value: r shrinks as x grows, which puts the minus sign on the terms of the
    // left knot.
    double Slope(double x) const {
        size_t i = std::min(static_cast<size_t>(x / h), y.size() - 2);
        const double l = x - i * h, r = (i + 1) * h - x;
        return -m[i] * r * r / (2 * h) + m[i + 1] * l * l / (2 * h) - (y[i] / h - m[i] * h / 6) +
               (y[i + 1] / h - m[i + 1] * h / 6);
    }
};

double Eval(const SNvLtePolynomial& p, double t) {
    return p.a + p.b * t + p.c * t * t + p.d * t * t * t;
}
double Slope(const SNvLtePolynomial& p, double t) {
    return p.b + 2 * p.c * t + 3 * p.d * t * t;
}

// A circular orbit's x in mm, seen as samples every 900 s: GPS radius and
// period, with a second harmonic as the earth's rotation adds to ECEF axes.
double OrbitMm(double t) {
    const double w = 2 * M_PI / 43082.0;
    return 26560e6 * std::cos(w * t + 0.3) + 1200e6 * std::sin(2 * w * t);
}
// The exact derivative of OrbitMm. Both must keep the same amplitudes, phase and period, or the
// velocity test compares two different orbits.
double OrbitMmPerS(double t) {
    const double w = 2 * M_PI / 43082.0;
    return -26560e6 * w * std::sin(w * t + 0.3) + 1200e6 * 2 * w * std::cos(2 * w * t);
}

TEST(LteSpline, AgreesWithADenseNaturalSpline) {
    struct Case {
        const char* name;
        uint32_t n;
        uint32_t step;
        std::vector<double> y;
    };
    std::vector<Case> cases;
    cases.push_back({"three points", 3, 2, {1.0, -2.0, 5.0}});
    std::vector<double> wave, orbit, noise;
    for (int i = 0; i < 95; ++i) {
        wave.push_back(std::sin(0.37 * i) * 100.0);
        // Scattered but repeatable integers: the remainder 0 .. 112 less 56 lies in -56 .. 56.
        noise.push_back(static_cast<double>((i * 7919) % 113) - 56.0);
    }
    for (int i = 0; i < 25; ++i) orbit.push_back(OrbitMm(900.0 * i));
    cases.push_back({"95 waves at 225", 95, 225, wave});
    cases.push_back({"orbit at 900", 25, 900, orbit});
    cases.push_back(
        {"uneven data at 2", 40, 2, std::vector<double>(noise.begin(), noise.begin() + 40)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SNvLtePolynomial> out(c.n);
        // The span is the count times the step, not the distance from first to last value: three
        // values at step 2 pass 6.
        ASSERT_EQ(NvLteSplineFit(c.y.data(), c.n, c.n * c.step, out.data()), ENvOk);
        const ReferenceSpline ref(c.y, c.step);
        // The tolerance follows the size of the data, with a floor of 1. For the orbit, near
        // 2.7e10 mm, it comes to about 0.3 mm.
        double scale = 1.0;
        for (double v : c.y) scale = std::max(scale, std::fabs(v));
        // n values make n - 1 pieces; the last output entry is just the constant y[n - 1], checked
        // after the loop.
        for (uint32_t i = 0; i + 1 < c.n; ++i) {
            for (double f : {0.0, 0.25, 0.5, 0.9}) {
                const double t = f * c.step;
                const double x = i * static_cast<double>(c.step) + t;
                EXPECT_NEAR(Eval(out[i], t), ref.Value(x), 1e-11 * scale)
                    << "piece " << i << " at " << f << ": rounding of two solvers";
                EXPECT_NEAR(Slope(out[i], t), ref.Slope(x), 1e-11 * scale)
                    << "piece " << i << " at " << f;
            }
        }
        EXPECT_EQ(out[0].c, 0.0) << "natural end";
        EXPECT_EQ(out[c.n - 1].a, c.y[c.n - 1]);
        EXPECT_EQ(out[c.n - 1].b, 0.0);
        EXPECT_EQ(out[c.n - 1].c, 0.0);
        EXPECT_EQ(out[c.n - 1].d, 0.0);
    }
}

TEST(LteSpline, RefusesTooFewValuesOrTooShortASpan) {
    const double y[96] = {};
    SNvLtePolynomial out[96];
    struct Case {
        // The step is span / n in whole units and must be at least 2: 5 / 3 and 3 / 2 both give 1.
        // The 96 values do have step 2, so there it is the count that is refused.
        uint32_t n, span;
    } cases[] = {{1, 10}, {2, 1}, {3, 5}, {2, 3}, {96, 96 * 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " span " << c.span);
        EXPECT_EQ(NvLteSplineFit(y, c.n, c.span, out), ENvInvalidArgument);
    }
    EXPECT_EQ(NvLteSplineFit(y, 2, 4, out), ENvOk) << "step 2 is the smallest";
    EXPECT_EQ(NvLteSplineFit(y, 3, 7, out), ENvOk) << "the step is whole units: 7 / 3 = 2";
}

TEST(LteRefine, KeepsTheValuesAndCorrectsTheMidpoints) {
    // 25 orbit samples at 900 s, refined to 450 s.
    double y[25], out[49], plain[24];
    for (int k = 0; k < 25; ++k) y[k] = OrbitMm(900.0 * k);
    ASSERT_EQ(NvLteRefine(y, 25, out), ENvOk);
    // plain[k] is the uncorrected spline halfway between samples k and k + 1, the counterpart of
    // out[2 * k + 1]. 25 samples have 24 such midpoints, and 25 + 24 = 49.
    ASSERT_EQ(NvLteSplineSample(y, 25, plain), ENvOk);
    for (int k = 0; k < 25; ++k) EXPECT_EQ(out[2 * k], y[k]) << k;
    // Where the window lies (samples 10..14), far from the natural ends whose
    // error decays by 2 - sqrt(3) a sample, the correction must beat the
    // plain spline midpoint by a wide margin.
    double worstPlain = 0, worstRefined = 0;
    // Ten samples in, an end error has shrunk by about 0.268^10, or 2e-6.
    for (int k = 10; k < 14; ++k) {
        const double truth = OrbitMm(900.0 * k + 450.0);
        worstPlain = std::max(worstPlain, std::fabs(plain[k] - truth));
        worstRefined = std::max(worstRefined, std::fabs(out[2 * k + 1] - truth));
    }
    EXPECT_LT(worstRefined, 500.0)
        << "0.5 m: the correction cancels the leading h^4 term of the spline's "
           "midpoint error (16 m on this orbit at 900 s); higher orders remain";
    EXPECT_LT(worstRefined * 20, worstPlain) << "the correction removes most of the spline's error";

    EXPECT_EQ(NvLteRefine(y, 2, out), ENvInvalidArgument);
    // 49 samples would refine to 2 * 49 - 1 = 97 values.
    EXPECT_EQ(NvLteRefine(y, 49, out), ENvInvalidArgument) << "95 values out at most";
}

// Four pieces span one sample interval, so pieces 0 to 15 cover the hour from 9000 s and piece 16
// runs 225 s past it.
TEST(LteFitSeries, WindowPolynomialsFollowTheOrbitAndJoinUp) {
    struct Case {
        uint32_t length;
        double boundMm;
        const char* why;
    } cases[] = {
        {25, 500.0, "0.5 m: cubic pieces on a 225 s grid refined from a 900 s orbit"},
        {24, 1500.0,
         "1.5 m: one sample less after the window leaves more of the natural end's error"},
    };
    for (const Case& c : cases) {
        const uint32_t length = c.length;
        SCOPED_TRACE(length);
        double y[25];
        for (uint32_t k = 0; k < length; ++k) y[k] = OrbitMm(900.0 * k);
        SNvLtePolynomial p[17];
        auto work = std::make_unique<SNvLteFitWork>();
        ASSERT_EQ(NvLteFitSeries(y, length, p, work.get()), ENvOk);
        // Polynomial 0 starts on sample 10, and every fourth on a sample.
        for (int s = 0; s <= 4; ++s) EXPECT_EQ(p[4 * s > 16 ? 16 : 4 * s].a, y[10 + s]) << s;
        double worst = 0;
        for (int i = 0; i < 17; ++i) {
            if (i < 16) {
                EXPECT_NEAR(Eval(p[i], 225.0), p[i + 1].a, 1e-6 * 26560e6)
                    << "continuous at join " << i;
                EXPECT_NEAR(Slope(p[i], 225.0), Slope(p[i + 1], 0.0), 1e-9 * 26560e6)
                    << "smooth at join " << i;
            }
            // Piece 16 has no join after it but must still follow the orbit.
            for (double tau = 0; tau < 225.0; tau += 15.0)
                worst =
                    std::max(worst, std::fabs(Eval(p[i], tau) - OrbitMm(9000.0 + 225.0 * i + tau)));
        }
        EXPECT_LT(worst, c.boundMm) << c.why;
    }
    double y[25] = {};
    SNvLtePolynomial p[17];
    SNvLteFitWork work;
    EXPECT_EQ(NvLteFitSeries(y, 23, p, &work), ENvInvalidArgument);
}

TEST(LteFitAxis, VelocityPolynomialsFollowTheOrbitsSpeed) {
    int32_t samples[25];
    // Units of 16 mm let an orbit radius fit in 32 bits: 26560e6 / 16 = 1.66e9, below 2^31. The
    // cast truncates, so a sample may be off by just under 16 mm.
    for (int k = 0; k < 25; ++k) samples[k] = static_cast<int32_t>(OrbitMm(900.0 * k) / 16.0);
    SNvLtePolynomial position[17], velocity[17];
    auto work = std::make_unique<SNvLteFitWork>();
    ASSERT_EQ(NvLteFitAxis(samples, position, velocity, work.get()), ENvOk);
    EXPECT_EQ(position[0].a, 16.0 * samples[10]) << "millimetres";
    double worstV = 0, worstP = 0;
    for (int i = 0; i < 17; ++i)
        for (double tau = 0; tau < 225.0; tau += 25.0) {
            const double t = 9000.0 + 225.0 * i + tau;
            worstP = std::max(worstP, std::fabs(Eval(position[i], tau) - OrbitMm(t)));
            worstV = std::max(worstV, std::fabs(Eval(velocity[i], tau) - OrbitMmPerS(t)));
        }
    EXPECT_LT(worstP, 500.0) << "0.5 m, as for the series";
    EXPECT_LT(worstV, 20.0)
        << "20 mm/s: a spline's slopes at its knots err by h^4 f(5) / 180, 16 mm/s for "
           "this orbit at h = 900 s; the refinement adds little";
}

}  // namespace
