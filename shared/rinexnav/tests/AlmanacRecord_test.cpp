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
Xyz Kepler(double sqrtA, double e, double m0, double deltaN, double omega, double omega0,
           double omegaDot, double i0, double idot, double ref, double t) {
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

double Distance(const Xyz& a, const Xyz& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// A record with rounded values of brdc0010.22n; its clock's epoch
// (yy-mm-dd hh:mm:ss) as the file writes it.
RinexNavRecord Record(double toe, int yy, int month, int day, int hour, int minute, int second) {
    RinexNavRecord r;
    r.prn = 13;
    r.yearTwoDigits = yy;
    r.year = 2000 + yy;
    r.month = month;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.second = second;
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
    // Week 2190 runs from Sunday 2021-12-26; 2022-01-01 is its Saturday.
    const struct {
        double toe;
        int yy, month, day, hour, minute, second;
        double tocFromWeekStart;
    } cases[] = {
        {4096.0 * 140, 22, 1, 1, 15, 0, 0, 6 * 86400.0 + 15 * 3600},       // toe on the 4096-s grid
        {4096.0 * 140 + 16, 22, 1, 1, 15, 0, 0, 6 * 86400.0 + 15 * 3600},  // just after it
        {4096.0 * 141 - 16, 22, 1, 1, 15, 59, 44,
         6 * 86400.0 + 15 * 3600 + 3584},                         // just before the next
        {554400.0, 22, 1, 1, 10, 0, 0, 6 * 86400.0 + 10 * 3600},  // the recordings' hour
        {16.0, 21, 12, 25, 23, 59, 44, -16.0},  // the clock's epoch in the week before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toe);
        const RinexNavRecord r = Record(c.toe, c.yy, c.month, c.day, c.hour, c.minute, c.second);
        const AlmanacRecord a = AlmanacRecordFromRinex(r);
        EXPECT_EQ(a.prn, 13);
        EXPECT_EQ(a.week, 2190u);
        EXPECT_EQ(std::fmod(a.toa, 4096.0), 0.0);
        EXPECT_LE(a.toa, c.toe);
        EXPECT_GT(a.toa, c.toe - 4096.0);
        const Xyz broadcast = Kepler(r.sqrtA, r.e, r.m0, r.deltaN, r.omega, r.omega0, r.omegaDot,
                                     r.i0, r.idot, r.toe, c.toe);
        const Xyz almanac =
            Kepler(a.sqrtA, a.e, a.m0, 0.0, a.omega, a.omega0, a.omegaDot, a.i0, 0.0, a.toa, c.toe);
        EXPECT_LT(Distance(broadcast, almanac), 1.0) << "1 m: only rounding between the two at toe";
        EXPECT_NEAR(a.af0 + a.af1 * (c.toe - a.toa), r.af0 + r.af1 * (c.toe - c.tocFromWeekStart),
                    1e-15);
    }
}

}  // namespace
