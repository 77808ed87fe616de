// Two days of IGS final orbits (igs15904.sp3, igs15905.sp3: GPS week 1590,
// days 4 and 5, 900 s epochs) loaded as text, saved as a container, loaded
// back and queried across both days; checked against the orbit files read
// and interpolated independently here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NvLte.h"
#include "NvLteTestSupport.h"
#include "NvOsClock.h"

namespace {

// The first epoch opens day 4 of the week: 4 * 86400 = 345600 s. Times t in these tests are
// seconds after it, so epoch i lies at t = 900 * i.
constexpr uint16_t kWeekLteOrbit = 1590;
constexpr uint32_t kRefSecondsLteOrbit = 345600;
constexpr int kEpochs = 192;
// What the orbit files carry, in microseconds, where a satellite's clock is not known.
constexpr double kUnknownClock = 999999.999999;

// floor keeps the fraction from being negative, and whole weeks are carried: t = 259200 reaches
// second 604800, which becomes week 1591, second 0. t = 19014.3 gives second 364614 and 300000000
// ns.
SNvGpsTime AtLteOrbit(double t) {
    const double whole = std::floor(t);
    const int64_t s = kRefSecondsLteOrbit + static_cast<int64_t>(whole);
    return SNvGpsTime{static_cast<uint16_t>(kWeekLteOrbit + s / 604800),
                      static_cast<uint32_t>(s % 604800),
                      static_cast<uint32_t>(std::lround((t - whole) * 1e9))};
}

// The orbit files' position records, metres and microseconds, by epoch and satellite.
struct Orbits {
    // Satellite numbers 1 .. 32 index the arrays directly, hence 33 slots.
    double pos[kEpochs][33][3] = {};
    double clock[kEpochs][33] = {};
    bool has[kEpochs][33] = {};

    explicit Orbits(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        int epoch = -1;
        while (std::getline(in, line)) {
            // Epochs are numbered by counting their marker lines, so the second day's text,
            // appended to the first, carries on at epoch 96.
            if (line.rfind("* ", 0) == 0) ++epoch;
            // Header lines fail the prefix test; the epoch bounds keep records before the first
            // marker or after the last slot out of the arrays.
            if (line.rfind("PG", 0) != 0 || epoch < 0 || epoch >= kEpochs) continue;
            const int sv = std::stoi(line.substr(2, 2));
            std::istringstream fields(line.substr(4));
            double x, y, z, c;
            fields >> x >> y >> z >> c;
            // Kilometres become metres here, while the clock stays in microseconds until it is
            // compared.
            pos[epoch][sv][0] = x * 1000;
            pos[epoch][sv][1] = y * 1000;
            pos[epoch][sv][2] = z * 1000;
            clock[epoch][sv] = c;
            has[epoch][sv] = true;
        }
    }

    // Lagrange interpolation over the 10 epochs around t (seconds after the
    // first epoch): position (m) and its derivative (m/s).
    bool Interpolate(int sv, double t, double p[3], double v[3]) const {
        // Five epochs lie on each side of t: t = 10950 is in interval 12, so epochs 8 .. 17 are
        // used. Near either end of the data the ten are shifted inwards to stay within 0 .. 191.
        int first = static_cast<int>(std::floor(t / 900)) - 4;
        first = std::max(0, std::min(first, kEpochs - 10));
        for (int a = 0; a < 3; ++a) p[a] = v[a] = 0;
        for (int i = first; i < first + 10; ++i) {
            // One missing sample among the ten makes the reference unavailable; p and v then hold
            // partial sums and must not be used.
            if (!has[i][sv]) return false;
            // l is the weight of epoch i and dl its derivative by the product rule: for each j,
            // that factor is replaced by its slope 1 / den and the other eight are kept. Nothing
            // is divided by t - 900 * j, so t may fall on an epoch, where l is 1 for that epoch
            // and 0 for the others.
            double l = 1, dl = 0;
            for (int j = first; j < first + 10; ++j) {
                if (j == i) continue;
                const double den = 900.0 * (i - j);
                double prod = 1.0 / den;
                for (int k = first; k < first + 10; ++k)
                    if (k != i && k != j) prod *= (t - 900.0 * k) / (900.0 * (i - k));
                dl += prod;
                l *= (t - 900.0 * j) / den;
            }
            for (int a = 0; a < 3; ++a) {
                p[a] += l * pos[i][sv][a];
                v[a] += dl * pos[i][sv][a];
            }
        }
        return true;
    }
};

// Holds the same orbits twice: sp3_ as read from the text, with its samples, and store_ as read
// back from the container saved from it, which is the one the tests query.
class LteIgsOrbits : public LteFiles {
protected:
    void SetUp() override {
        // The base class comes first because it makes the device root that the writes, loads and
        // saves below use.
        LteFiles::SetUp();
        NvOsClockInstall(&clock_);
        NvOsTimeDeltaSet(0);
        text_ = ReadData("igs15904.sp3") + ReadData("igs15905.sp3");
        Write("igs.sp3", text_);
        ASSERT_EQ(NvLteLoad(sp3_.get(), "\\igs.sp3", 2), ENvOk);
        ASSERT_EQ(sp3_->header.epochCount, 192u);
        // What a save writes depends on the engine's time, so the time is set before saving.
        EngineTime(3 * 3600);
        ASSERT_EQ(NvLteSave(sp3_.get(), "\\igs.bin", 0), ENvOk);
        ASSERT_EQ(NvLteLoad(store_.get(), "\\igs.bin", 0), ENvOk);
    }
    void TearDown() override {
        NvOsTimeDeltaSet(0);
        // clock_ is a member of this fixture, so it is uninstalled before it is destroyed.
        NvOsClockInstall(nullptr);
        LteFiles::TearDown();
    }
    void EngineTime(double t) {
        const SNvGpsTime now = AtLteOrbit(t);
        ASSERT_EQ(NvOsTimeSetCurrent(&now, false), ENvOk);
    }
    struct State {
        NvStatus status;
        double p[3], v[3], offset, drift;
    };
    static State Query(SNvLteData* store, double t, uint32_t sv) {
        State s{};
        const SNvGpsTime time = AtLteOrbit(t);
        s.status = NvLteGetSatelliteState(store, &time, sv, s.p, s.v, &s.offset, &s.drift);
        return s;
    }

    NvOsVirtualClock clock_{1277942400LL * 1000000000LL};
    // Kept so that the expected orbits are parsed from the very text the loader read.
    std::string text_;
    LteStore sp3_ = NewLteStore();
    LteStore store_ = NewLteStore();
};

TEST_F(LteIgsOrbits, FittedWindowsFollowTheOrbitsAcrossBothDays) {
    const Orbits orbits(text_);
    double worstAtEpochs = 0, worstBetween = 0, worstVelocity = 0, worstClock = 0;
    int queries = 0, unavailable = 0, retriedAtHour = 0;
    // The usable span of 192 epochs: 3 h to 28 h after the first epoch.
    for (double t = 3 * 3600.0; t <= 28 * 3600.0; t += 150.0) {
        // 601 times by 32 satellites. The times are whole multiples of 150, exact in a double,
        // which the comparisons of fmod with 0 rely on.
        for (uint32_t sv = 1; sv <= 32; ++sv) {
            SCOPED_TRACE(testing::Message() << "G" << sv << " at " << t << " s");
            State s = Query(store_.get(), t, sv);
            if (s.status == ENvDataNotFound && std::fmod(t, 3600.0) == 0) {
                // The window an hour old is neither used nor refilled: the
                // windows are dropped and the next query fills them.
                ++retriedAtHour;
                s = Query(store_.get(), t, sv);
            }
            const int z = static_cast<int>(std::floor(t / 900));
            // The clock is interpolated between the epochs on either side of t, so both must be
            // known, even when t falls exactly on the first of them.
            const bool clockKnown = orbits.has[z][sv] && orbits.has[z + 1][sv] &&
                                    orbits.clock[z][sv] != kUnknownClock &&
                                    orbits.clock[z + 1][sv] != kUnknownClock;
            if (!clockKnown) {
                EXPECT_EQ(s.status, ENvInvalidArgument)
                    << "an unknown clock makes the satellite unavailable";
                ++unavailable;
                continue;
            }
            ASSERT_EQ(s.status, ENvOk);
            ++queries;
            double p[3], v[3];
            ASSERT_TRUE(orbits.Interpolate(sv, t, p, v));
            // On an epoch the result can be held against the file's own record; in between, only
            // the interpolated reference is there to compare with.
            const bool atEpoch = std::fmod(t, 900.0) == 0;
            for (int a = 0; a < 3; ++a) {
                if (atEpoch) {
                    EXPECT_NEAR(s.p[a], orbits.pos[z][sv][a], 0.0161)
                        << "16 mm: the stored unit, truncated; the fit passes through the samples";
                    worstAtEpochs =
                        std::max(worstAtEpochs, std::fabs(s.p[a] - orbits.pos[z][sv][a]));
                }
                worstBetween = std::max(worstBetween, std::fabs(s.p[a] - p[a]));
                worstVelocity = std::max(worstVelocity, std::fabs(s.v[a] - v[a]));
            }
            const double c0 = orbits.clock[z][sv], c1 = orbits.clock[z + 1][sv];
            // For t = 10950, z is 12 and the share of the way to c1 is 150 / 900 = 1/6; 1e-6 turns
            // microseconds into seconds.
            const double clock = (c0 + (t - 900.0 * z) / 900.0 * (c1 - c0)) * 1e-6;
            worstClock = std::max(worstClock, std::fabs(s.offset - clock));
            // Each truncation moves a sample by less than 1 ps, so the drift errs by less than
            // 2e-12 / 900 = 2.2e-15.
            EXPECT_NEAR(s.drift, (c1 - c0) * 1e-6 / 900, 2.3e-15)
                << "2 ps per 900 s: both samples truncated to 1 ps";
        }
    }
    std::printf(
        "IGS fit over %d queries: worst position difference at epochs %.4f m, between epochs %.4f "
        "m "
        "(10-point Lagrange), velocity %.4f m/s, clock %.3g s; %d unavailable (unknown clock), %d "
        "retried "
        "on the hour\n",
        queries, worstAtEpochs, worstBetween, worstVelocity, worstClock, unavailable,
        retriedAtHour);
    RecordProperty("worst_position_m", std::to_string(worstBetween));
    RecordProperty("worst_velocity_mps", std::to_string(worstVelocity));
    // Of the 601 * 32 = 19232 states asked for, more than 9000 must be available, so the bounds
    // below cannot pass on a handful of queries.
    EXPECT_GT(queries, 300 * 30);
    EXPECT_LT(worstBetween, 0.5)
        << "0.5 m: the fit's own error on a smooth orbit is 0.3 m (synthetic-orbit "
           "test), the Lagrange reference adds millimetres";
    EXPECT_LT(worstVelocity, 0.05)
        << "5 cm/s: knot slopes of a 900 s spline err by h^4 f(5) / 180, about 2 cm/s "
           "for GPS orbits";
    EXPECT_LT(worstClock, 2e-12) << "linear between stored clock samples, truncated to 1 ps";
}

TEST_F(LteIgsOrbits, ASaveFromALaterTimeGivesTheSameStates) {
    EngineTime(5 * 3600 + 1800);
    ASSERT_EQ(NvLteSave(sp3_.get(), "\\later.bin", 0), ENvOk);
    LteStore later = NewLteStore();
    ASSERT_EQ(NvLteLoad(later.get(), "\\later.bin", 0), ENvOk);
    // Saved at 5 h 30 min, the file starts 2 h after the first epoch: 7200 / 900 = 8 epochs are
    // dropped and 192 - 8 = 184 remain.
    EXPECT_EQ(later->header.epochCount, 184u);
    EXPECT_EQ(later->header.seconds, kRefSecondsLteOrbit + 7200);

    int compared = 0;
    // The odd step makes the times fall at varying places within the 900 s intervals.
    for (double t = 5 * 3600.0 + 17; t <= 28 * 3600.0; t += 997.3) {
        for (uint32_t sv = 2; sv <= 32; sv += 3) {
            SCOPED_TRACE(testing::Message() << "G" << sv << " at " << t << " s");
            const State a = Query(store_.get(), t, sv);
            const State b = Query(later.get(), t, sv);
            ASSERT_EQ(a.status, b.status);
            // A state missing from both stores counts as agreement but not as a comparison, hence
            // the minimum after the loops.
            if (a.status != ENvOk) continue;
            ++compared;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(a.p[i], b.p[i]) << "the same samples give the same bits";
                EXPECT_EQ(a.v[i], b.v[i]);
            }
            EXPECT_EQ(a.offset, b.offset);
            EXPECT_EQ(a.drift, b.drift);
        }
    }
    EXPECT_GT(compared, 200);
}

TEST_F(LteIgsOrbits, TheReloadedFileHoldsTheTextsSamples) {
    // Fit hour 20 straight from the text's samples and compare with the
    // window fitted from the reloaded container.
    const uint32_t hour = 20;
    LteStore direct = NewLteStore();
    direct->header = sp3_->header;
    for (uint32_t e = 0; e < 32; ++e) {
        const SNvLteSatellite& in = sp3_->entries[e];
        // A window begins ten samples before its hour: hour 20 starts at sample 80, so the arrays
        // are entered at 70.
        const uint32_t first = 4 * hour - 10;
        // The window only borrows pointers into sp3_'s arrays, which outlive the fit.
        const SNvLteSatellite window{in.satellite, in.x + first, in.y + first, in.z + first,
                                     in.clock + first};
        NvLteFitSatellite(direct.get(), 0, e, &window);
    }
    // The fits above were given no time, so the start of window 0 is set by hand before the
    // queries.
    direct->windowStart[0] = AtLteOrbit(hour * 3600.0);
    // The three times stay within hour 20, the only hour fitted here.
    for (double t : {hour * 3600.0, hour * 3600.0 + 1234.5, hour * 3600.0 + 3599.0}) {
        for (uint32_t sv = 2; sv <= 32; ++sv) {
            SCOPED_TRACE(testing::Message() << "G" << sv << " at " << t << " s");
            const State a = Query(direct.get(), t, sv);
            const State b = Query(store_.get(), t, sv);
            ASSERT_EQ(a.status, b.status);
            if (a.status != ENvOk) continue;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(a.p[i], b.p[i]);
            EXPECT_EQ(a.offset, b.offset);
        }
    }
    EXPECT_EQ(NvLteSave(store_.get(), "\\again.bin", 0), ENvDataNotAvailable)
        << "a store loaded from a container holds no samples to save";
}

}  // namespace
