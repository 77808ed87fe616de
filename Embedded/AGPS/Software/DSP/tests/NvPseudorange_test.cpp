// Whole pseudoranges rebuilt from sub-millisecond code phases.
#include "NvPseudorange.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {
namespace nvpseudorange_test {

namespace {

// Checks that whole pseudoranges in metres can be rebuilt from code phases, which keep only the
// part of a range within one light-millisecond. Each test places satellites around kRx, folds
// their known distances plus chosen offsets or clock errors through CodePhase, and hands the
// results to the conversion functions. NvCodePhaseToPseudorangeAndBias takes a common offset out
// of the ranges and reports it, while NvCodePhaseToPseudorange leaves it in. Both also write the
// predicted ranges against which the rebuilt ones are compared.
constexpr double kC = 299792458.0;
constexpr double kL = 299792.458;  // one light-millisecond, m
constexpr double kHalfL = 149896.229;

const double kRx[3] = {4331297.0, 567555.0, 4633133.0};

// Satellites about 20,000 km from the receiver in a few directions.
std::vector<std::array<double, 3>> Satellites(int n) {
    std::vector<std::array<double, 3>> sats;
    for (int j = 0; j < n; ++j) {
        // The angles are taken about the axes of kRx's own coordinates, not the local horizon.
        // Distances grow by 130 km per satellite, less than one light-millisecond, so neighbouring
        // code phases differ.
        const double az = 0.9 * j, el = 0.3 + 0.1 * j;
        const double r = 2.0e7 + 1.3e5 * j;
        sats.push_back({kRx[0] + r * std::cos(el) * std::cos(az),
                        kRx[1] + r * std::cos(el) * std::sin(az), kRx[2] + r * std::sin(el)});
    }
    return sats;
}

double Distance(const std::array<double, 3>& s) {
    return std::hypot(s[0] - kRx[0], s[1] - kRx[1], s[2] - kRx[2]);
}

// The code phase (m within one light-millisecond) of a range.
float CodePhase(double range) {
    // The subtraction runs in double and only the remainder is narrowed. A range of 20,000,000 m
    // holds 66 whole light-milliseconds and leaves about 213,697.77 m. Floats just below 299,792
    // are 1/32 m apart, hence the 0.05 m tolerances in the tests.
    return static_cast<float>(range - std::floor(range / kL) * kL);
}

}  // namespace

TEST(Pseudorange, CommonOffsetIsTheCircularMean) {
    auto sats = Satellites(2);
    const double clock[2] = {0, 0};
    SNvSvMeasurement meas[2]{};
    const double above[2] = {10.0, 30.0};
    for (int j = 0; j < 2; ++j) meas[j].codePhase = CodePhase(Distance(sats[j]) + above[j]);
    double predicted[2], pr[2], offset = 0;
    const int16_t skip[2] = {0, 0};
    // The cast views the vector's contiguous three-double arrays as rows of a C array, so sats
    // must outlive the call.
    ASSERT_EQ(NvCodePhaseToPseudorangeAndBias(reinterpret_cast<const double(*)[3]>(sats.data()),
                                              kRx, meas, predicted, pr, clock, 2, skip, &offset),
              ENvOk);
    EXPECT_NEAR(offset, 20.0, 0.05) << "m: single-precision code phases";
    for (int j = 0; j < 2; ++j) {
        EXPECT_NEAR(predicted[j], Distance(sats[j]), 1e-6);
        EXPECT_NEAR(pr[j] - predicted[j], above[j] - 20.0, 0.05)
            << "offset removed, no millisecond moved";
    }
    // Here the last array holds satellite numbers instead of skip flags, and neither is negative,
    // so both satellites are used.
    const int16_t numbers[2] = {3, 4};
    ASSERT_EQ(NvCodePhaseToPseudorange(reinterpret_cast<const double(*)[3]>(sats.data()), kRx, meas,
                                       predicted, pr, clock, 2, numbers),
              ENvOk);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(pr[j] - predicted[j], above[j], 0.05) << "offset kept";
}

TEST(Pseudorange, MillisecondsFollowThePrediction) {
    // Nine satellites on their predictions and one 200 km above its own.
    auto sats = Satellites(10);
    std::vector<double> clock(10, 0.0);
    std::vector<SNvSvMeasurement> meas(10);
    for (int j = 0; j < 10; ++j)
        meas[j].codePhase = CodePhase(Distance(sats[j]) + (j == 4 ? 200000.0 : 0.0));
    std::vector<double> predicted(10), pr(10);
    std::vector<int16_t> skip(10, 0);
    double b = 0;
    ASSERT_EQ(NvCodePhaseToPseudorangeAndBias(reinterpret_cast<const double(*)[3]>(sats.data()),
                                              kRx, meas.data(), predicted.data(), pr.data(),
                                              clock.data(), 10, skip.data(), &b),
              ENvOk);
    // 200 km exceeds half a light-millisecond, so the nearest equivalent is 200,000 - 299,792.458
    // = -99,792.458 m. The outlier also pulls the circular mean to about -4,851 m, which leaves a
    // residual near -94,941 m.
    EXPECT_NEAR(pr[4] - predicted[4], 200000.0 - kL - b, 0.05) << "one light-millisecond removed";
    for (int j = 0; j < 10; ++j) EXPECT_LE(std::fabs(pr[j] - predicted[j]), kHalfL);
}

TEST(Pseudorange, RebuildsTrueRangesUpToOneCommonOffset) {
    std::mt19937_64 rng(155);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 4 + trial % 8;
        auto sats = Satellites(n);
        std::vector<double> clock(n);
        std::vector<SNvSvMeasurement> meas(n);
        // Up to 500 km spans more than one light-millisecond, so b can match this clock only up to
        // whole milliseconds.
        const double rxClock = 5e5 * u(rng);  // m, any number of milliseconds
        // The prediction's receiver is off by up to 20 km.
        double rxGuess[3];
        // Dividing by the square root of 3 limits each axis to about 11.5 km, which keeps the
        // whole displacement within 20 km.
        for (int k = 0; k < 3; ++k) rxGuess[k] = kRx[k] + 2e4 * u(rng) / std::sqrt(3.0);
        std::vector<double> truth(n);
        for (int j = 0; j < n; ++j) {
            clock[j] = 1e-4 * u(rng);
            // A satellite clock that runs ahead shortens the pseudorange, by up to about 30 km
            // here, while the receiver clock shifts all satellites equally.
            truth[j] = Distance(sats[j]) - kC * clock[j] + rxClock;
            meas[j].codePhase = CodePhase(truth[j]);
        }
        std::vector<double> predicted(n), pr(n);
        std::vector<int16_t> skip(n, 0);
        double b = 0;
        ASSERT_EQ(NvCodePhaseToPseudorangeAndBias(reinterpret_cast<const double(*)[3]>(sats.data()),
                                                  rxGuess, meas.data(), predicted.data(), pr.data(),
                                                  clock.data(), n, skip.data(), &b),
                  ENvOk);
        EXPECT_LE(std::fabs(b), kHalfL);
        // The whole-millisecond count is read from satellite 0 and then required of the others. A
        // shared count acts like a receiver clock offset, but a differing one would distort the
        // geometry.
        const double k0 = std::round((pr[0] + b - truth[0]) / kL);
        for (int j = 0; j < n; ++j) {
            EXPECT_LE(std::fabs(pr[j] - predicted[j]), kHalfL);
            // Same whole-millisecond ambiguity on every satellite: a 20 km
            // error moves ranges by far less than half a millisecond.
            EXPECT_NEAR(pr[j] + b - truth[j], k0 * kL, 0.1) << "m: single-precision code phases";
        }
    }
}

TEST(Pseudorange, SkippedSatellites) {
    auto sats = Satellites(3);
    const double clock[3] = {0, 0, 0};
    SNvSvMeasurement meas[3]{};
    for (int j = 0; j < 3; ++j) meas[j].codePhase = CodePhase(Distance(sats[j]));
    const auto* pos = reinterpret_cast<const double(*)[3]>(sats.data());
    {
        // Satellite numbers (-1, 5, 7): packed outputs from measurement entries 0 and 1.
        const int16_t numbers[3] = {-1, 5, 7};
        // The -1 drops satellite 0 without using up a measurement entry, so entry 0 belongs to
        // satellite 1, while positions and clocks keep their full indexing.
        SNvSvMeasurement packed[3] = {meas[1], meas[2], {}};
        double predicted[3] = {-1, -1, -1}, pr[3] = {-1, -1, -1};
        ASSERT_EQ(NvCodePhaseToPseudorange(pos, kRx, packed, predicted, pr, clock, 3, numbers),
                  ENvOk);
        EXPECT_NEAR(predicted[0], Distance(sats[1]), 1e-6);
        EXPECT_NEAR(predicted[1], Distance(sats[2]), 1e-6);
        EXPECT_EQ(predicted[2], -1.0);
        EXPECT_NEAR(pr[0], predicted[0], 0.05);
        EXPECT_NEAR(pr[1], predicted[1], 0.05);
    }
    {
        // Skip flags (1, 0, 0): outputs by the satellite's own index.
        const int16_t skip[3] = {1, 0, 0};
        // The starting values reveal which outputs are written: slot 0 must keep its -1, and b
        // must change from 99 to about 0.
        double predicted[3] = {-1, -1, -1}, pr[3] = {-1, -1, -1}, b = 99;
        ASSERT_EQ(
            NvCodePhaseToPseudorangeAndBias(pos, kRx, meas, predicted, pr, clock, 3, skip, &b),
            ENvOk);
        EXPECT_EQ(predicted[0], -1.0);
        EXPECT_EQ(pr[0], -1.0);
        EXPECT_NEAR(pr[1], Distance(sats[1]), 0.05);
        EXPECT_NEAR(pr[2], Distance(sats[2]), 0.05);
        EXPECT_NEAR(b, 0.0, 0.05);
    }
    {
        const int16_t skip[3] = {1, 1, 1};
        // predicted and pr stay uninitialised because the call is expected to fail, so only b may
        // be read afterwards.
        double predicted[3], pr[3], b = 99;
        EXPECT_EQ(
            NvCodePhaseToPseudorangeAndBias(pos, kRx, meas, predicted, pr, clock, 3, skip, &b),
            ENvGeneralError);
        EXPECT_EQ(b, 99.0) << "nothing computed, nothing written";
    }
}

}  // namespace nvpseudorange_test
}  // namespace
