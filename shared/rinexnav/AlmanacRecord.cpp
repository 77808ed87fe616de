#include "AlmanacRecord.h"

#include <cmath>

#include "EphemerisRecord.h"

namespace {

constexpr double kMu = 3.986005e14;  // m^3/s^2, IS-GPS-200
constexpr uint32_t kToaUnit = 4096;
constexpr double kWeek = 604800.0;

}  // namespace

AlmanacRecord AlmanacRecordFromRinex(const RinexNavRecord& r) {
    AlmanacRecord a;
    a.prn = r.prn;
    a.health = RinexToUnsigned(r.health);
    a.week = RinexToUnsigned(r.week);
    a.toa = RinexToUnsigned(r.toe) / kToaUnit * kToaUnit;
    const double dt = a.toa - r.toe;  // -4096 < dt <= 0
    const double semiMajor = r.sqrtA * r.sqrtA;
    // The almanac propagates with the plain mean motion: moved with it, the
    // anomaly is the record's again at toe.
    const double n0 = std::sqrt(kMu / (semiMajor * semiMajor * semiMajor));
    a.e = r.e;
    a.sqrtA = r.sqrtA;
    a.omega = r.omega;
    a.m0 = std::remainder(r.m0 + n0 * dt, 2.0 * M_PI);
    a.omega0 = std::remainder(r.omega0 + r.omegaDot * dt, 2.0 * M_PI);
    a.omegaDot = r.omegaDot;
    a.i0 = r.i0;  // the almanac's inclination is constant: the record's at toe
    // The clock's epoch may lie in the week before toa's (a record of
    // Saturday night serving Sunday).
    const double toc = TocSeconds(r.yearTwoDigits, r.month, r.day, r.hour, r.minute,
                                  static_cast<int>(RinexToUnsigned(r.second)));
    const double sinceToc = std::remainder(a.toa - toc, kWeek);
    a.af0 = r.af0 + r.af1 * sinceToc;
    a.af1 = r.af1;
    return a;
}
