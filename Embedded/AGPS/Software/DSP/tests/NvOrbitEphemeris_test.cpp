// Satellite orbits from broadcast ephemeris against IGS final orbits and
// clocks of the same day, and the edge cases of the orbit geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NvGeodesy.h"
#include "NavSimFix.h"
#include "NvOrbit.h"
#include "RinexNav.h"
#include "Sp3File.h"

namespace {
namespace nvorbitephemeris_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kC = 299792458.0;

// Broadcast orbits from the shared RINEX 2 reader.
using RinexEphemeris = RinexNavRecord;

// The wrapper hides the global reader of the same name, hence the leading :: on the inner call. It
// reports no status of its own: the callers notice a bad file by the number of records, more than
// 300 in one test and more than 20 usable ones in the other.
std::vector<RinexEphemeris> ReadRinexNav(const std::string& path) {
    RinexNavFile file;
    ::ReadRinexNav(path, &file);
    return file.records;
}

// Seconds of GPS week for a 2010 calendar date (day of week from 1980-01-06).
double SecondsOfWeek(int y, int mo, int d, int h, int mi, double s) {
    auto days = [](int y, int m, int d) {  // days since 1970-01-01
        // January and February count as months 10 and 11 of the previous year, so a leap day falls
        // at the end of the shifted year and needs no special case.
        y -= m <= 2;
        const int era = y / 400, yoe = y - era * 400;
        // With March as month 0, (153 * m + 2) / 5 is the number of days before the month: 0 for
        // March, 31 for April, 61 for May.
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    // The GPS epoch was a Sunday, so the remainder by 7 is the day of the GPS week. 11134 days
    // after it give 11134 % 7 = 4 and a day that starts at 345600 s. The remainder holds only for
    // dates from the epoch on.
    const int sinceEpoch = days(y, mo, d) - days(1980, 1, 6);
    return (sinceEpoch % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
}

// The file prints the scaled broadcast integers with twelve significant
// digits (some of them converted by the receivers in single precision), so
// rounding recovers them.
SNvPackedEphemeris Pack(const RinexEphemeris& r) {
    double worst = 0.0;
    const SNvPackedEphemeris p = navsim::PackEphemeris(r, &worst);
    // The check is not fatal: a badly rounded record marks the test as failed, but the packed
    // result is still returned and compared.
    EXPECT_LE(worst, 1.0)
        << "not a multiple of its broadcast scale (within single-precision conversion)";
    return p;
}

struct PreciseEntry {
    double pos[3];                // m
    // Empty where the precise file gives no clock for this satellite at this epoch, which is
    // different from a clock of zero.
    std::optional<double> clock;  // s
};
struct PreciseEpoch {
    double sow;
    std::map<int, PreciseEntry> sats;  // by PRN
};

// Turns the file's calendar times, kilometres and microseconds into seconds of week, metres and
// seconds, the units of the orbit library's results. A failed read is recorded without stopping
// here, and the caller's assertion on the number of epochs ends the test.
std::vector<PreciseEpoch> ReadPrecise(const std::string& path) {
    std::vector<Sp3Epoch> file;
    std::string error;
    EXPECT_TRUE(ReadSp3(path, &file, &error)) << error;
    std::vector<PreciseEpoch> out;
    for (const Sp3Epoch& e : file) {
        out.push_back({SecondsOfWeek(e.year, e.month, e.day, e.hour, e.minute, e.second), {}});
        for (const Sp3Satellite& s : e.satellites) {
            PreciseEntry entry{
                {s.positionKm[0] * 1000.0, s.positionKm[1] * 1000.0, s.positionKm[2] * 1000.0},
                std::nullopt};
            if (s.hasClock) entry.clock = s.clockUs * 1e-6;
            out.back().sats[s.prn] = entry;
        }
    }
    return out;
}

const std::string kData = NV_GPS_DATA_DIR;

// A GPS time that outlives the call it is passed to.
const SNvGpsTime* Time(uint16_t week, uint32_t seconds, uint32_t ns) {
    // One static object serves all calls, so each call overwrites the time returned before it. Use
    // the pointer within a single library call and don't hold two of them at once.
    static SNvGpsTime t;
    t = {week, seconds, ns};
    return &t;
}

// A receiver on the equator; keep-below-horizon is set where the whole orbit matters.
const double kRxEcef[3] = {6378137.0, 0.0, 0.0};
// Latitude, longitude and height of the same point as kRxEcef, the angles in radians. Both forms
// go into each call, so change them together.
const double kRxGeo[3] = {0.0, 0.0, 0.0};

}  // namespace

TEST(OrbitEphemeris, BroadcastAgainstPreciseOrbitsOfTheSameDay) {
    const auto nav = ReadRinexNav(kData + "/brdc1820.10n");
    const auto sp3 = ReadPrecise(std::string(NV_GPS_DATA_DIR) + "/igs15904.sp3");
    ASSERT_GT(nav.size(), 300u) << "navigation file";
    // 96 epochs are one day at 15-minute spacing.
    ASSERT_EQ(sp3.size(), 96u) << "precise orbit file";

    // The precise product leaves out satellites it could not use all day: PRN 1
    // (broadcast unhealthy in 13 of its 14 records; its one record flagged
    // healthy, from a single receiver, is 40,000 km off). Such satellites have
    // no precise clock at any epoch and are not compared.
    std::map<int, bool> hasClock;
    // This needs its own pass over the whole day, since a satellite may lack a clock at one epoch
    // and have one at another. The map's operator[] starts a new PRN at false.
    for (const PreciseEpoch& epoch : sp3)
        for (const auto& [prn, truth] : epoch.sats)
            hasClock[prn] = hasClock[prn] || truth.clock.has_value();

    double maxErr = 0, sumSq = 0, maxClk = 0, sumClkSq = 0, maxVel = 0, maxRel = 0;
    int count = 0, clockCount = 0;
    for (const PreciseEpoch& epoch : sp3) {
        for (const auto& [prn, truth] : epoch.sats) {
            if (!hasClock[prn]) continue;
            // The healthy ephemeris of this satellite whose toe is nearest,
            // within its four-hour fit interval.
            const RinexEphemeris* best = nullptr;
            for (const RinexEphemeris& r : nav) {
                // The toe differences below are plain subtractions without a week crossover, so
                // the comparison is held to one week and relies on a day away from the week's
                // ends.
                if (r.prn != prn || r.health != 0 || r.week != 1590) continue;
                if (std::fabs(r.toe - epoch.sow) > 7200.0) continue;
                // The strict comparison keeps the earlier record in the file on a tie, for example
                // with toes 3600 s before and 3600 s after the epoch.
                if (!best || std::fabs(r.toe - epoch.sow) < std::fabs(best->toe - epoch.sow))
                    best = &r;
            }
            if (!best) continue;
            SCOPED_TRACE(testing::Message() << "PRN " << prn << " at " << epoch.sow);
            SNvEphemerisOrbit orbit{};
            const SNvPackedEphemeris packed = Pack(*best);
            ASSERT_EQ(NvEphemerisToEngineering(&packed, &orbit), ENvOk);
            const SNvGpsTime t{1590, static_cast<uint32_t>(epoch.sow), 0};
            SNvSatState state{};
            // The state goes in with its time already stamped, because the call keeps the stored
            // time consistent with the stamp it finds;
            // StoredTimeStaysOnTheReceiveTimeAcrossSecondsAndWeeks pins that down.
            state.time = t;
            double elevation = 0;
            ASSERT_EQ(NvSatPositionFromEphemeris(&orbit, &t, 1, &state, 1, 1, &elevation, kRxEcef,
                                                 kRxGeo),
                      ENvOk);
            const double err =
                std::hypot(state.position[0] - truth.pos[0], state.position[1] - truth.pos[1],
                           state.position[2] - truth.pos[2]);
            EXPECT_LT(err, 10.0)
                << "broadcast orbit error (1-2 m RMS, rarely above 5 m) plus up to 1 m between "
                   "antenna phase centre and centre of mass";
            maxErr = std::max(maxErr, err);
            sumSq += err * err;
            ++count;

            // The relativistic term is the periodic clock effect -2 r.v / c^2.
            const double rv = state.position[0] * state.velocity[0] +
                              state.position[1] * state.velocity[1] +
                              state.position[2] * state.velocity[2];
            // The Earth-fixed velocity serves as well as an inertial one, because the rotation
            // term is perpendicular to r and drops out of r.v. For an eccentricity of 0.01 and a
            // 26,560 km semi-major axis the effect peaks near 23 ns, so the 0.1 ns limit is a
            // tight one.
            const double rel = -2.0 * rv / (kC * kC);
            maxRel = std::max(maxRel, std::fabs(state.relativistic - rel));
            EXPECT_NEAR(state.relativistic, rel, 0.1e-9)
                << "Keplerian approximation of -2 r.v/c^2: well below 0.1 ns";

            // Velocity against the change of position over one second.
            SNvSatState before{}, after{};
            // Half a second to each side of t, so the difference in position over exactly 1 s is
            // the velocity at t in m/s. The seconds are unsigned, so t must be at least 1 s into
            // the week.
            const SNvGpsTime tb{1590, t.seconds - 1, 500000000}, ta{1590, t.seconds, 500000000};
            NvSatPositionFromEphemeris(&orbit, &tb, 1, &before, 0, 0, &elevation, kRxEcef, kRxGeo);
            NvSatPositionFromEphemeris(&orbit, &ta, 1, &after, 0, 0, &elevation, kRxEcef, kRxGeo);
            for (int k = 0; k < 3; ++k) {
                const double numeric = after.position[k] - before.position[k];
                maxVel = std::max(maxVel, std::fabs(state.velocity[k] - numeric));
                EXPECT_NEAR(state.velocity[k], numeric, 1e-4)
                    << "m/s: error of a 1 s central difference (~1e-5) and rounding";
            }

            // Broadcast clock polynomial (without the relativistic term and the
            // L1 group delay) against the precise clock.
            if (truth.clock) {
                // The clock correction is polynomial plus relativistic term minus TGD. Undoing the
                // last two leaves the polynomial, which is what the precise clock is comparable
                // with. The 30 ns limit corresponds to about 9 m of range.
                const double poly = state.clockCorrection - state.relativistic + orbit.TGD;
                const double d = std::fabs(poly - *truth.clock);
                EXPECT_LT(d, 30e-9)
                    << "broadcast clock error (a few ns RMS) plus the precise clocks' "
                       "time-scale offset from GPS time";
                maxClk = std::max(maxClk, d);
                sumClkSq += d * d;
                ++clockCount;
            }
        }
    }
    // 2500 comparisons over 96 epochs are about 26 satellites per epoch. Without this floor, a
    // selection that skipped nearly everything would pass the limits above unnoticed.
    EXPECT_GT(count, 2500) << "nearly every satellite at every epoch has an ephemeris";
    const double rms = std::sqrt(sumSq / count);
    EXPECT_LT(rms, 3.0) << "m: broadcast orbit RMS of 2010 (1-2 m) plus the phase-centre offset";
    std::printf("orbit: %d comparisons, largest %.3f m, RMS %.3f m\n", count, maxErr, rms);
    std::printf("clock: %d comparisons, largest %.2f ns, RMS %.2f ns\n", clockCount, maxClk * 1e9,
                std::sqrt(sumClkSq / clockCount) * 1e9);
    std::printf(
        "velocity vs 1 s difference: largest %.2e m/s; relativistic vs -2r.v/c^2: largest %.2e s\n",
        maxVel, maxRel);
    // Recorded properties go into the test's XML report, where the figures can be followed from
    // run to run even while the limits hold.
    RecordProperty("orbit_max_m", std::to_string(maxErr));
    RecordProperty("orbit_rms_m", std::to_string(rms));
    RecordProperty("clock_max_ns", std::to_string(maxClk * 1e9));
}

namespace {

// A circular-ish orbit record with round numbers, for the edge cases.
SNvEphemerisOrbit TestOrbit() {
    SNvPackedEphemeris p{};
    p.svId = 7;
    // The packed toe and toc count units of 16 s: 100000 / 16 = 6250 gives back exactly 100000 s.
    // A time that is no multiple of 16 would be truncated here and shift the offsets the tests add
    // to toe.
    p.toe = 100000 / 16;
    p.toc = 100000 / 16;
    p.week = 1590;
    p.e = 42949673;         // 0.005
    p.sqrtA = 2702093926u;  // 5153.7 m^1/2
    p.i0 = 659706976u;      // 0.3072 semicircles
    p.m0 = 1 << 29;         // 0.25 semicircles
    SNvEphemerisOrbit o{};
    EXPECT_EQ(NvEphemerisToEngineering(&p, &o), ENvOk);
    // Set after the conversion because the broadcast scale steps by 2^-43 s/s and can't hold 1e-9
    // exactly. The crossover test multiplies this rate by up to 302400 s and compares to 1e-15 s,
    // so the rounding would show. af0 and TGD stay zero.
    o.af1 = 1e-9;
    return o;
}

}  // namespace

TEST(OrbitEphemeris, ConversionRefusesBadRecords) {
    SNvPackedEphemeris p{};
    p.sqrtA = 2702093926u;
    SNvEphemerisOrbit o{};
    // The two values just outside the PRN range of 1 to 32.
    for (int sv : {0, 33}) {
        SCOPED_TRACE(sv);
        p.svId = static_cast<uint8_t>(sv);
        // A marker no conversion would produce, so any write to the output shows.
        o.satellite = 99;
        EXPECT_EQ(NvEphemerisToEngineering(&p, &o), ENvGeneralError);
        EXPECT_EQ(o.satellite, 99) << "nothing written";
    }
    p.svId = 5;
    // Unlike a bad PRN, an unhealthy record still fills in satellite and status and clears valid,
    // so a caller can tell which satellite was refused and why. valid is preset to 1 to make the
    // clearing visible.
    p.health = 1;
    o.valid = 1;
    EXPECT_EQ(NvEphemerisToEngineering(&p, &o), ENvInvalidData);
    EXPECT_EQ(o.valid, 0);
    EXPECT_EQ(o.satellite, 5);
    EXPECT_EQ(o.status, 1);

    // A healthy record of zeros has no orbit: refused, not an infinite mean motion.
    p = SNvPackedEphemeris{};
    p.svId = 7;
    o.valid = 1;
    EXPECT_EQ(NvEphemerisToEngineering(&p, &o), ENvInvalidData);
    EXPECT_EQ(o.valid, 0);
}

TEST(OrbitEphemeris, PositionsOfAnImpossibleOrbitAreRefused) {
    const double rx[3] = {4331297.0, 567555.0, 4633133.0}, geo[3] = {0.8, 0.13, 300.0};
    const SNvGpsTime t{1590, 1000, 0};
    struct Case {
        const char* name;
        double sqrtA, e;
    } cases[] = {{"no size", 0.0, 0.01},
                 {"not finite", std::numeric_limits<double>::infinity(), 0.01},
                 {"parabola", 5153.6, 1.0},
                 {"negative eccentricity", 5153.6, -0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SNvEphemerisOrbit o{};
        o.satellite = 3;
        o.valid = 1;
        o.sqrtA = c.sqrtA;
        o.e = c.e;
        // The derived values are worked out as a conversion would, so the bad element reaches the
        // library in full. No size gives an infinite n, an infinite size gives n = 0, and e = 1
        // gives a zero root. For e = -0.1 everything is finite, so only a test of e itself can
        // refuse it.
        o.A = c.sqrtA * c.sqrtA;
        o.n = std::sqrt(3.986005e14 / (o.A * o.A * o.A));
        o.sqrtOneMinusE2 = std::sqrt(1.0 - c.e * c.e);
        SNvSatState s{};
        // Marker values, to show that a refused call leaves the time alone.
        s.time = {11, 22, 33};
        double el = -9.0;
        EXPECT_EQ(NvSatPositionFromEphemeris(&o, &t, 1, &s, 1, 1, &el, rx, geo), ENvInvalidData);
        EXPECT_EQ(s.time.seconds, 22u) << "no transmit time stored";
        EXPECT_EQ(s.position[0], 0.0);

        SNvAlmanacOrbit a{};
        a.sqrtA = c.sqrtA;
        a.e = c.e;
        a.A = o.A;
        a.n = o.n;
        double az = 0.0;
        EXPECT_EQ(NvSatPositionFromAlmanac(&a, &t, rx, geo, 1, 1, &s, &el, &az), ENvInvalidData);
        EXPECT_EQ(s.position[0], 0.0);
    }
}

TEST(OrbitEphemeris, HalfWeekCrossover) {
    // With af1 = 1e-9 s/s and toc = toe the clock correction shows which
    // side of the week the time was taken on.
    const SNvEphemerisOrbit o = TestOrbit();
    struct Case {
        double dtToe;   // t - toe
        double dtUsed;  // t - toe after the crossover step
    };
    // 302401 s is more than half a week and becomes 302401 - 604800 = -302399, while exactly
    // 302400 stays. Since toe is 100000, an offset below -100000 would make the unsigned seconds
    // negative.
    const Case cases[] = {{302401, -302399}, {302400, 302400}, {-100000, -100000}, {3600, 3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dtToe);
        const SNvGpsTime t{1590, static_cast<uint32_t>(o.toe + c.dtToe), 0};
        SNvSatState s{};
        double el = 0;
        NvSatPositionFromEphemeris(&o, &t, 1, &s, 0, 1, &el, kRxEcef, kRxGeo);
        // With af0 and TGD zero, the correction without its relativistic part is af1 times the
        // time difference. Taking the wrong side of the week would move it by 604800 * 1e-9 s,
        // about 0.6 ms.
        EXPECT_NEAR(s.clockCorrection - s.relativistic, c.dtUsed * 1e-9, 1e-15);
    }
    // toe = 302400, t = 0: tk = -302400 exactly stays.
    SNvEphemerisOrbit late = o;
    // toc has to move with toe, because the clock polynomial counts from toc. Together with the
    // 302400 case this shows that both ends of the half week are left unchanged.
    late.toe = late.toc = 302400;
    const SNvGpsTime t0{1590, 0, 0};
    SNvSatState s{};
    double el = 0;
    NvSatPositionFromEphemeris(&late, &t0, 1, &s, 0, 1, &el, kRxEcef, kRxGeo);
    EXPECT_NEAR(s.clockCorrection - s.relativistic, -302400e-9, 1e-15);
}

TEST(OrbitEphemeris, HorizonUsableFlagAndVelocity) {
    SNvEphemerisOrbit o = TestOrbit();
    const SNvGpsTime t{1590, 100000, 0};
    SNvSatState probe{};
    double el = 0;
    NvSatPositionFromEphemeris(&o, &t, 1, &probe, 1, 0, &el, kRxEcef, kRxGeo);
    // A receiver on the far side of the Earth sees the satellite below its horizon.
    const double n = std::hypot(probe.position[0], probe.position[1], probe.position[2]);
    double farEcef[3], farGeo[3];
    // The point opposite the satellite: the unit vector towards it, reversed and scaled to the
    // mean Earth radius.
    for (int k = 0; k < 3; ++k) farEcef[k] = -probe.position[k] / n * 6371000.0;
    NvEcefToGeodetic(farEcef, farGeo);

    SNvSatState s{};
    // Markers for the fields that must survive a call that stops at the horizon. The elevation
    // starts positive, so a negative value afterwards proves it was written.
    s.usable = -7;
    s.velocity[0] = 123.0;
    s.time = {1590, 1, 2};
    el = 5.0;
    // With the keep-below-horizon flag at 0, a satellite below the horizon is still a success. The
    // caller has to look at the elevation, not the return code, to know that only the position was
    // filled in.
    EXPECT_EQ(NvSatPositionFromEphemeris(&o, &t, 0, &s, 1, 0, &el, farEcef, farGeo), ENvOk);
    EXPECT_LT(el, 0.0);
    EXPECT_EQ(s.position[0], probe.position[0]) << "position written";
    EXPECT_EQ(s.usable, -7) << "usable not written below the horizon";
    EXPECT_EQ(s.velocity[0], 123.0) << "no velocity below the horizon";
    EXPECT_EQ(s.time.seconds, 1u) << "no time below the horizon";

    NvSatPositionFromEphemeris(&o, &t, 1, &s, 1, 0, &el, farEcef, farGeo);
    EXPECT_EQ(s.usable, 1);
    EXPECT_EQ(s.velocity[0], probe.velocity[0]) << "kept below the horizon: velocity computed";

    struct Status {
        uint8_t status;
        int32_t usable;
    };
    for (const Status& st : {Status{0, 1}, Status{3, 1}, Status{2, 0}, Status{1, 0}}) {
        SCOPED_TRACE(static_cast<int>(st.status));
        // Set directly on the converted orbit, since the conversion refuses an unhealthy record
        // before an orbit comes out. Status 0 and 3 count as usable, 1 and 2 do not.
        o.status = st.status;
        NvSatPositionFromEphemeris(&o, &t, 1, &s, 0, 0, &el, kRxEcef, kRxGeo);
        EXPECT_EQ(s.usable, st.usable);
    }
}

TEST(OrbitEphemeris, StoredTimeStaysOnTheReceiveTimeAcrossSecondsAndWeeks) {
    SNvEphemerisOrbit o = TestOrbit();
    o.af1 = 0;
    // t - toe is 100 - 604000 = -603900 s, which the crossover turns into +900 s. That shifted
    // value is for the orbit computation and must not leak into the stored seconds.
    o.toe = o.toc = 604000;  // early in the next week is 100 s after it
    SNvSatState s{};
    double el = 0;
    const SNvGpsTime t{1591, 100, 0};
    NvSatPositionFromEphemeris(&o, &t, 1, &s, 1, 0, &el, kRxEcef, kRxGeo);
    EXPECT_EQ(s.time.week, 1591);
    EXPECT_EQ(s.time.seconds, 100u) << "not 604,900 s of week 1591";

    // The service stamps the receive time on the state and asks at the
    // receive time and then at the transmit time, tens of milliseconds
    // earlier; the nanoseconds stay the receive time's. The stored seconds go
    // with them to the receive time wherever the transmit time, or the clock
    // correction, crossed a second or a week.
    struct Case {
        const char* name;
        SNvGpsTime received;
        double travel;  // s, 0 for the call at the receive time
        double af0;
    };
    // In the second case 300000.05 s less 0.075 s is 299999.975 s, one second early. In the last,
    // 604799.99999 s corrected by +0.1 ms passes 604800 s into the next week. The stored time must
    // come out as received in all of them.
    const Case cases[] = {
        {"within the second", {1590, 300000, 680000000}, 0.075, 1e-4},
        {"transmit time in the second before", {1590, 300000, 50000000}, 0.075, 1e-4},
        {"travel time a nanosecond past the fraction", {1590, 300000, 70000000}, 0.070000001, 0},
        {"clock correction before the second", {1590, 300000, 0}, 0.0, 1e-4},
        {"clock correction past the second", {1590, 300000, 999990000}, 0.0, -1e-4},
        {"transmit time in the week before", {1591, 0, 50000000}, 0.075, 1e-4},
        {"clock correction before the week's start", {1591, 0, 0}, 0.0, 1e-4},
        {"clock correction past the week's end", {1590, 604799, 999990000}, 0.0, -1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.af0 = c.af0;
        // Keeps the reference time next to the requested one, so the clock correction is
        // practically af0 alone and the crossing is the one the case describes.
        o.toe = o.toc = c.received.seconds;
        double at = c.received.seconds + c.received.nanoseconds * 1e-9 - c.travel;
        // A negative time belongs to the week before: 0.05 - 0.075 = -0.025 s becomes 604799.975 s
        // of week 1590.
        const uint16_t week = at < 0.0 ? c.received.week - 1 : c.received.week;
        if (at < 0.0) at += 604800.0;
        const auto seconds = static_cast<uint32_t>(at);
        const SNvGpsTime sent{week, seconds, static_cast<uint32_t>((at - seconds) * 1e9)};
        s = {};
        s.time = c.received;
        NvSatPositionFromEphemeris(&o, &sent, 1, &s, 1, 1, &el, kRxEcef, kRxGeo);
        EXPECT_EQ(s.time.week, c.received.week);
        EXPECT_EQ(s.time.seconds, c.received.seconds);
        EXPECT_EQ(s.time.nanoseconds, c.received.nanoseconds) << "nanoseconds not written";
    }
}

TEST(OrbitEphemeris, LightTimeAcrossTheWeekStart) {
    SNvSatState s{};
    // The satellite lies on the x axis straight above kRxEcef, so the range is the plain
    // difference of the x coordinates.
    s.position[0] = 20000000.0 + 6378137.0;  // 20,000 km above the receiver: 66.7 ms
    SNvGpsTime t{1591, 0, 50000000};
    // The time is both input and output: the receive time goes in and the transmit time comes
    // back. 0.05 s less 66.7 ms is 604799.9833 s of the previous week.
    ASSERT_EQ(NvSatRangeLightTime(&s, kRxEcef, &t), ENvOk);
    EXPECT_NEAR(s.travelTime, 20000000.0 / kC, 1e-15);
    EXPECT_EQ(t.week, 1590);
    EXPECT_EQ(t.seconds, 604799u);
    EXPECT_NEAR(t.nanoseconds, 1e9 + 50e6 - 20000000.0 / kC * 1e9, 100.0)
        << "ns: double resolution at 6e5 s";

    t = {1591, 5, 0};
    NvSatRangeLightTime(&s, kRxEcef, &t);
    EXPECT_EQ(t.week, 1591);
    EXPECT_EQ(t.seconds, 4u);
}

TEST(OrbitEphemeris, EarthRotationAndPropagation) {
    SNvSatState s{};
    s.position[0] = 26560000.0;
    s.velocity[1] = 3000.0;
    s.travelTime = 0.07;
    // The angle comes from travelTime, so the light time must be in the state before this call.
    ASSERT_EQ(NvSatEarthRotationCorrect(&s), ENvOk);
    EXPECT_NEAR(s.position[1], -135.6, 0.05) << "m: 26,560 km x 7.292e-5 rad/s x 0.07 s";
    // The angle is 5.1e-6 rad, so x shrinks only by x * angle^2 / 2, about 0.35 mm. The y velocity
    // of 3000 m/s turns about 0.015 m/s into x.
    EXPECT_LT(26560000.0 - s.position[0], 1e-3);
    EXPECT_GT(s.velocity[0], 0.0) << "velocity rotates with the position";

    SNvSatState p{};
    p.position[0] = 100.0;
    p.velocity[0] = 2.0;
    p.acceleration[0] = 0.5;
    SNvSatState q = p;
    EXPECT_EQ(NvSatPropagateState(&q, 60.0, nullptr, nullptr, nullptr), ENvOk);
    // Half the acceleration is 0.25, so the position is 100 + 17 * 60 = 1120 m and the velocity 32
    // m/s. A step of 60 s is still accepted.
    EXPECT_DOUBLE_EQ(q.position[0], 100.0 + (2.0 + 0.25 * 60.0) * 60.0);
    EXPECT_DOUBLE_EQ(q.velocity[0], 2.0 + 30.0);
    q = p;
    EXPECT_EQ(NvSatPropagateState(&q, -60.001, nullptr, nullptr, nullptr), ENvGeneralError);
    EXPECT_EQ(q.position[0], 100.0) << "refused: state untouched";
}

// Almanac orbits against the ephemeris of the same satellite: the almanac
// elements are the ephemeris elements in almanac units, so the two orbits
// differ only by the missing harmonic and mean-motion corrections.
TEST(OrbitAlmanac, AgreesWithTheEphemerisOfTheSameSatellite) {
    const auto nav = ReadRinexNav(kData + "/brdc1820.10n");
    // All zero, but it has to be passed: the almanac conversion refuses a null ionosphere.
    SNvIonosphere iono{};
    int compared = 0;
    for (const RinexEphemeris& r : nav) {
        if (r.health != 0 || r.toe != 345600.0 || r.prn == 1) continue;
        SCOPED_TRACE(r.prn);
        SNvEphemerisOrbit eph{};
        const SNvPackedEphemeris packed = Pack(r);
        ASSERT_EQ(NvEphemerisToEngineering(&packed, &eph), ENvOk);
        SNvAlmanacEntry a{};
        a.svId = static_cast<uint8_t>(r.prn);
        a.week = 1590;
        // The almanac reference time counts units of 4096 s. 345600 / 4096 = 84.375 truncates to
        // 84, so toa is 344064 s and dt is -1536 s, which is why the elements have to be moved.
        a.toa = static_cast<uint8_t>(345600 / 4096);
        const double toa = a.toa * 4096.0;
        // Elements moved from toe to toa with the ephemeris's own rates.
        const double dt = toa - r.toe;
        a.e = static_cast<uint16_t>(std::lround(r.e / 4.768371582e-07));
        // The almanac carries the inclination as an offset from 0.3 semicircles, hence the
        // division by pi and the subtraction.
        a.deltaI = static_cast<int32_t>(
            std::lround((r.i0 + r.idot * dt) / kPi / 1.907348633e-06 - 0.3 / 1.907348633e-06));
        // The remainder brings the advanced anomaly back to within half a turn either way before
        // it is scaled to an integer.
        a.m0 = static_cast<int32_t>(
            std::lround(std::remainder(r.m0 + eph.n * dt, 2 * kPi) / 3.7450702844701815e-07));
        a.sqrtA = static_cast<uint32_t>(std::lround(r.sqrtA / 0.00048828125));
        // Only the node's own drift is applied. Both formats refer the node to the start of the
        // week, so the Earth's rotation between toe and toa does not enter.
        a.omega0 = static_cast<int32_t>(
            std::lround((r.omega0 + r.omegaDot * dt) / 3.7450702844701815e-07));
        a.omegaDot = static_cast<int32_t>(std::lround(r.omegaDot / 1.142904749398656e-11));
        a.omega = static_cast<int32_t>(std::lround(r.omega / 3.7450702844701815e-07));
        SNvAlmanacOrbit alm{};
        double coeff[8];
        ASSERT_EQ(NvAlmanacToEngineering(&a, &iono, &alm, coeff), ENvOk);
        ASSERT_EQ(alm.valid, 1);

        for (double t : {toa - 3600.0, toa, toa + 3600.0}) {
            const SNvGpsTime time{1590, static_cast<uint32_t>(t), 0};
            SNvSatState se{}, sa{};
            double el = 0, az = 0;
            NvSatPositionFromEphemeris(&eph, &time, 1, &se, 1, 0, &el, kRxEcef, kRxGeo);
            ASSERT_EQ(NvSatPositionFromAlmanac(&alm, &time, kRxEcef, kRxGeo, 1, 1, &sa, &el, &az),
                      ENvOk);
            const double d =
                std::hypot(se.position[0] - sa.position[0], se.position[1] - sa.position[1],
                           se.position[2] - sa.position[2]);
            EXPECT_LT(d, 5000.0)
                << "m: harmonic corrections (some hundred metres), the mean-motion correction "
                   "over an hour and the almanac's coarser scales";
            const double dv =
                std::hypot(se.velocity[0] - sa.velocity[0], se.velocity[1] - sa.velocity[1],
                           se.velocity[2] - sa.velocity[2]);
            EXPECT_LT(dv, 2.0) << "m/s: the same effects on the velocity";
            EXPECT_EQ(sa.time.seconds, time.seconds);
        }
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

TEST(OrbitAlmanac, VelocityMatchesThePositionChange) {
    SNvAlmanacEntry a{};
    a.svId = 9;
    a.week = 1590;
    a.toa = 84;
    a.e = 10000;
    a.deltaI = 3000;
    a.m0 = -5000000;
    a.sqrtA = 10554880;
    a.omega0 = 2000000;
    a.omegaDot = -700;
    a.omega = 1000000;
    SNvIonosphere iono{};
    SNvAlmanacOrbit o{};
    double coeff[8];
    ASSERT_EQ(NvAlmanacToEngineering(&a, &iono, &o, coeff), ENvOk);
    // Times on both sides of toa = 84 * 4096 = 344064 s, all less than half a week away, so no
    // crossover disturbs the differences.
    for (uint32_t t : {300000u, 350000u, 400000u, 600000u}) {
        SCOPED_TRACE(t);
        SNvSatState s{}, b{}, f{};
        double el, az;
        NvSatPositionFromAlmanac(&o, Time(1590, t, 0), kRxEcef, kRxGeo, 1, 1, &s, &el, &az);
        NvSatPositionFromAlmanac(&o, Time(1590, t - 1, 0), kRxEcef, kRxGeo, 1, 0, &b, &el, &az);
        NvSatPositionFromAlmanac(&o, Time(1590, t + 1, 0), kRxEcef, kRxGeo, 1, 0, &f, &el, &az);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.velocity[k], (f.position[k] - b.position[k]) / 2.0, 1e-3)
                << "m/s: error of a 2 s central difference";
    }
}

TEST(OrbitAlmanac, ConversionAndWeekHandling) {
    SNvAlmanacEntry a{};
    a.svId = 4;
    a.week = 1590;
    a.toa = 100;
    a.e = 2000;
    a.sqrtA = 10554880;
    SNvIonosphere iono{};
    iono.alpha[0] = 9;
    iono.alpha[1] = -3;
    iono.beta[0] = 80;
    iono.beta[3] = -2;
    SNvAlmanacOrbit o{};
    // Markers that show whether a refused conversion touched the ionosphere output.
    double coeff[8] = {7, 7, 7, 7, 7, 7, 7, 7};

    EXPECT_EQ(NvAlmanacToEngineering(&a, nullptr, &o, coeff), ENvInvalidArgument);
    EXPECT_EQ(NvAlmanacToEngineering(nullptr, &iono, &o, coeff), ENvInvalidArgument);
    a.status = 0x3F;
    EXPECT_EQ(NvAlmanacToEngineering(&a, &iono, &o, coeff), ENvInvalidData);
    EXPECT_EQ(o.valid, 0);
    EXPECT_EQ(o.satellite, 4);
    EXPECT_EQ(coeff[0], 7.0) << "ionosphere untouched";
    a.status = 0;
    a.sqrtA = 0;
    EXPECT_EQ(NvAlmanacToEngineering(&a, &iono, &o, coeff), ENvInvalidData) << "no orbit size";
    EXPECT_EQ(o.valid, 0);
    a.sqrtA = 10554880;
    ASSERT_EQ(NvAlmanacToEngineering(&a, &iono, &o, coeff), ENvOk);
    // The comparisons are exact, so the library must use these same rounded decimal scales; 2^-30
    // itself differs from 9.313225746e-10 and would fail. The output holds the four alphas first,
    // then the four betas from index 4.
    EXPECT_EQ(coeff[0], 9 * 9.313225746e-10);
    EXPECT_EQ(coeff[1], -3 * 7.450580597e-09);
    EXPECT_EQ(coeff[4], 80 * 2048.0);
    EXPECT_EQ(coeff[7], -2 * 65536.0);
    EXPECT_EQ(o.toa, 409600.0);
    EXPECT_DOUBLE_EQ(o.i, 0.3 * kPi);

    // A week later at the same second: the week difference carries.
    SNvSatState s1{}, s2{};
    double el, az;
    NvSatPositionFromAlmanac(&o, Time(1591, 1000, 0), kRxEcef, kRxGeo, 1, 0, &s1, &el, &az);
    // 605800 s runs past the end of week 1590 on purpose: it is the same instant as 1000 s of week
    // 1591. Both are 196200 s after toa, so the positions must match exactly.
    NvSatPositionFromAlmanac(&o, Time(1590, 605800, 0), kRxEcef, kRxGeo, 1, 0, &s2, &el, &az);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s1.position[k], s2.position[k]);
    EXPECT_EQ(s1.time.week, 1591) << "time written with the velocity flag 0";
    EXPECT_NE(s1.relativistic, 0.0);
}

}  // namespace nvorbitephemeris_test
}  // namespace
