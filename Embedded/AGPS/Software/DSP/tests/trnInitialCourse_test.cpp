// Initial course under the velocity hold: the saved velocity and course from
// the multi-epoch velocity of synthetic epochs, the doubtful cases that take
// the displacement's heading, and the weak-fix and failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "NvGeodesy.h"
#include "NvLsqVelocity.h"
#include "trnInitialCourse.h"
#include "trnNavRecord.h"

namespace {
namespace trninitialcourse_test {

namespace {

// Converts the degrees used in the tables below to the radians that the sines, cosines and
// NvGeodeticToEcef take.
constexpr double kDeg = 3.141592653589793 / 180.0;
// Metres per carrier cycle: a range rate divided by it is a Doppler in hertz, so 3 m/s gives about
// 15.77 Hz.
constexpr double kWavelength = 0.19029367;
// Azimuth from north through east, then elevation, in degrees; row i belongs to satellite number i
// + 1.
const double kSky[][2] = {{227.5, 10.8}, {286.4, 58.5}, {56.6, 45.4}, {97.8, 13.7},
                          {216.0, 12.6}, {148.2, 32.0}, {330.2, 8.0}, {20.0, 70.0}};

// Owns the record, the work pad and the history the record points to. The unique_ptr member rules
// out copies, so no second object can destroy the same history.
struct Course {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    std::vector<uint8_t> pad = std::vector<uint8_t>(NvLsqGetWorkPadSize());
    SNvHistory* history = nullptr;

    // epochs noise-free Doppler epochs of a receiver moving at v (north, east, up).
    Course(int epochs, const double v[3]) {
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        // Entries are sized for a velocity epoch although a measurement set is what gets added:
        // NvLsqVelocityStoreEpoch works on the same history afterwards.
        NvHistoryCreate(&history, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries);
        nav->meas_history = history;
        nav->work_pad = pad.data();
        nav->work_pad_size = static_cast<uint32_t>(pad.size());
        nav->nav_meas.n_used = 8;
        nav->nav_meas.used_satellite_count = 8;
        // With the sigma of 10.0 that most tests pass, an HDOP of 1 gives a product of 10, far
        // below the 400 that stops the weak fix.
        nav->dop_plain[0] = nav->dop_aided[0] = 1.0;
        NvGeodeticToEcef(std::array<double, 3>{46.5 * kDeg, 6.6 * kDeg, 500.0}.data(),
                         nav->reference_ecef);
        for (int k = 0; k < epochs; ++k) {
            SNvMeasurementSet set{};
            set.week = 2190;
            set.seconds = 554400 + k;
            set.count = 8;
            // The satellites are at rest, so the range rates come from the receiver's velocity and
            // the clock drift alone.
            double los[8][3], vel[8][3] = {}, sigmas[8];
            int16_t sats[8];
            for (int i = 0; i < 8; ++i) {
                const double az = kSky[i][0] * kDeg, el = kSky[i][1] * kDeg;
                const double g[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az),
                                     std::sin(el)};
                double rr = 3.0;  // drift
                for (int j = 0; j < 3; ++j) {
                    los[i][j] = 2.2e7 * g[j];
                    // Moving towards a satellite shortens the range, hence the minus. With v = (3,
                    // 4, 0) and the satellite at azimuth 20, elevation 70, v·g is 1.432, which
                    // leaves 1.568 m/s of the 3 m/s drift.
                    rr -= v[j] * g[j];
                }
                set.entries[i].prn = static_cast<uint8_t>(i + 1);
                // A growing range is a negative Doppler: 1.568 m/s becomes about -8.24 Hz.
                set.entries[i].doppler = static_cast<float>(-rr / kWavelength);
                sats[i] = static_cast<int16_t>(i + 1);
                sigmas[i] = 0.5;
            }
            // The measurement set goes in before its geometry is stored, so both calls deal with
            // the same epoch; the epochs follow one second apart, oldest first.
            NvHistoryAdd(history, &set, sizeof set);
            NvLsqVelocityStoreEpoch(pad.data(), static_cast<uint32_t>(pad.size()), los, vel, sats,
                                    history, sigmas, nullptr, nullptr, nullptr, 8);
        }
    }
    ~Course() { NvHistoryDestroy(&history); }
};

// The course runs clockwise from north in 0 to 360 degrees: atan2(4, 3) is 53.13, and due west
// comes out as 270 rather than -90.
TEST(InitialCourse, CourseFromTheMultiEpochVelocity) {
    struct Case {
        const char* what;
        double v[3];
        double course;
        double saved[3];
    };
    const Case cases[] = {
        {"north 3, east 4", {3.0, 4.0, 0.0}, 53.13010235415598, {3.0, 4.0, 0.0}},
        {"due south", {-5.0, 0.0, 0.0}, 180.0, {-5.0, 0.0, 0.0}},
        {"due west", {0.0, -5.0, 0.0}, 270.0, {0.0, -5.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Course s(3, c.v);
        const double bias = 1234.5;
        EXPECT_EQ(NvNavInitialCourse(nullptr, s.nav.get(), &bias, 1, 10.0), 0);
        EXPECT_EQ(s.nav->restore_request, 1);
        EXPECT_NEAR(s.nav->saved_course, c.course, 1e-3);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(s.nav->saved_velocity[i], c.saved[i], 1e-3) << "axis " << i;
        // The 3 m/s is the drift put into the synthetic range rates, separated here from the
        // motion.
        EXPECT_NEAR(s.nav->saved_clock_drift, 3.0, 1e-3);
        EXPECT_EQ(s.nav->saved_clock_bias, bias);
        EXPECT_EQ(s.nav->saved_ecef_position[0], s.nav->reference_ecef[0]);
        EXPECT_EQ(s.nav->fix_ring_count, 1);
    }
}

// Both velocities head 53.13 degrees by themselves (6, 8 and 36, 48), so a saved course of 0 can
// come only from the displacement.
TEST(InitialCourse, DoubtfulVelocityTakesTheDisplacement) {
    struct Case {
        const char* what;
        double v[3];
        double speed;  // the saved speed
        double up;
    };
    const Case cases[] = {
        {"climbing 30 m/s at 10 m/s", {6.0, 8.0, 30.0}, 6.7, 1.34},
        {"60 m/s", {36.0, 48.0, 0.0}, 35.912, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Course s(3, c.v);
        // The earlier position lies 100 m south: the displacement heads north.
        const double south[3] = {-100.0, 0.0, 0.0};
        NvLocalToEcef(south, s.nav->reference_ecef, s.nav->fallback_reference_ecef,
                      &s.nav->conversion_work);
        const double bias = 0.0;
        EXPECT_EQ(NvNavInitialCourse(nullptr, s.nav.get(), &bias, 1, 10.0), 0);
        EXPECT_NEAR(s.nav->saved_course, 0.0, 0.01) << "due north";
        EXPECT_NEAR(s.nav->saved_velocity[0], c.speed, 0.05);
        EXPECT_NEAR(s.nav->saved_velocity[1], 0.0, 0.05);
        EXPECT_NEAR(s.nav->saved_velocity[2], c.up, 0.05);
    }
}

TEST(InitialCourse, WeakFixAndFailedSolution) {
    const double v[3] = {3.0, 4.0, 0.0};
    // Q = 40 x 10 = 400 is not below 400: nothing but the saved position.
    Course weak(3, v);
    // The plain HDOP alone is raised; the aided one stays at 1.
    weak.nav->dop_plain[0] = 10.0;
    // Set beforehand so that the 0 expected below shows the call clearing it.
    weak.nav->restore_request = 1;
    const double bias = 7.0;
    EXPECT_EQ(NvNavInitialCourse(nullptr, weak.nav.get(), &bias, 1, 40.0), 0);
    EXPECT_EQ(weak.nav->restore_request, 0);
    EXPECT_EQ(weak.nav->saved_clock_bias, 7.0);
    EXPECT_EQ(weak.nav->fix_ring_count, 0);
    EXPECT_EQ(weak.nav->saved_course, 0.0);

    // One epoch: the multi-epoch velocity fails, earlier saved values stay.
    Course one(1, v);
    // Marker values that a failed solution must leave as they are, unlike the request flag and the
    // clock bias, which are written even then.
    one.nav->saved_course = 123.0;
    one.nav->saved_velocity[0] = 9.0;
    one.nav->restore_request = 1;
    EXPECT_LT(NvNavInitialCourse(nullptr, one.nav.get(), &bias, 0, 10.0), 0);
    EXPECT_EQ(one.nav->restore_request, 0);
    EXPECT_EQ(one.nav->saved_course, 123.0);
    EXPECT_EQ(one.nav->saved_velocity[0], 9.0);
    EXPECT_EQ(one.nav->saved_clock_bias, 7.0);
}

}  // namespace

}  // namespace trninitialcourse_test
}  // namespace
