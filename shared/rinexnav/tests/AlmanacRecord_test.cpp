// The stand-in almanac of a broadcast record: a reference time the almanac
// can send, and an orbit and clock that still meet the record's at toe.
#include "AlmanacRecord.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kMu = 3.986005e14;
constexpr double kEarthRate = 7.2921151467e-5;

struct Xyz {
    double x, y, z;
};

// Earth-fixed Keplerian position t seconds of the week; delta n 0 for an almanac.
Xyz Kepler(double sqrtA, double e, double m0, double deltaN, double omega, double omega0, double omegaDot,
           double i0, double idot, double ref, double t) {
    const double a = sqrtA * sqrtA;
    const double tk = t - ref;
    const double m = m0 + (std::sqrt(kMu / (a * a * a)) + deltaN) * tk;
    double ea = m;
    for (int k = 0; k < 30; ++k) ea = m + e * std::sin(ea);
    const double v = std::atan2(std::sqrt(1 - e * e) * std::sin(ea), std::cos(ea) - e);
    const double u = v + omega;
    const double r = a * (1 - e * std::cos(ea));
    const double i = i0 + idot * tk;
    const double node = omega0 + (omegaDot - kEarthRate) * tk - kEarthRate * ref;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    return {xp * std::cos(node) - yp * std::cos(i) * std::sin(node),
            xp * std::sin(node) + yp * std::cos(i) * std::cos(node), yp * std::sin(i)};
}

double Distance(const Xyz& a, const Xyz& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// A record of 2022-01-01 (week 2190, a Saturday) with rounded values of brdc0010.22n.
RinexNavRecord Record(double toe) {
    RinexNavRecord r;
    r.prn = 13;
    r.yearTwoDigits = 22;
    r.year = 2022;
    r.month = 1;
    r.day = 1;
    r.hour = static_cast<int>(std::fmod(toe, 86400.0) / 3600);
    r.af0 = -1.3e-4;
    r.af1 = 4.5e-12;
    r.deltaN = 4.6e-9;
    r.m0 = 2.9;
    r.e = 5.1e-3;
    r.sqrtA = 5153.7;
    r.toe = toe;
    r.omega0 = -1.9;
    r.i0 = 0.964;
    r.omega = 0.86;
    r.omegaDot = -8.1e-9;
    r.idot = -2.2e-10;
    r.week = 2190;
    return r;
}

TEST(AlmanacRecord, MeetsTheRecordsOrbitAndClockAtToe) {
    // toe on a 4096-s boundary, just after one, and just before the next
    for (const double toe : {4096.0 * 140, 4096.0 * 140 + 16, 4096.0 * 141 - 16, 554400.0}) {
        SCOPED_TRACE(toe);
        const RinexNavRecord r = Record(toe);
        const AlmanacRecord a = AlmanacRecordFromRinex(r);
        EXPECT_EQ(a.prn, 13);
        EXPECT_EQ(a.week, 2190);
        EXPECT_EQ(std::fmod(a.toa, 4096.0), 0.0);
        EXPECT_LE(a.toa, toe);
        EXPECT_GT(a.toa, toe - 4096.0);
        const Xyz broadcast = Kepler(r.sqrtA, r.e, r.m0, r.deltaN, r.omega, r.omega0, r.omegaDot, r.i0, r.idot,
                                     r.toe, toe);
        const Xyz almanac = Kepler(a.sqrtA, a.e, a.m0, 0.0, a.omega, a.omega0, a.omegaDot, a.i0, 0.0, a.toa, toe);
        EXPECT_LT(Distance(broadcast, almanac), 1.0) << "1 m: only rounding between the two at toe";
        // The clock's epoch: toe's whole hour of that Saturday.
        const double toc = 6 * 86400.0 + r.hour * 3600.0;
        EXPECT_NEAR(a.af0 + a.af1 * (toe - a.toa), r.af0 + r.af1 * (toe - toc), 1e-15);
    }
}

}  // namespace
