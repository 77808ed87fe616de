/*
 * Exercises the LTE ephemeris store: choosing a one-hour window for a time, evaluating a
 * satellite's state from it, fitting a satellite into it, and the operations used by the aiding
 * manager. The window and state tests share a hand-built store whose polynomials and clock samples
 * are known, so expected values can be computed independently. A query picks a window, then a
 * polynomial and a clock pair inside it. Zero serves as the mark for absent data throughout, so
 * fixtures use non-zero values and tests spoil a store by writing zeros. Compile-time checks at
 * the end tie the operations to the callback types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "NvLte.h"
#include "NvLteTestSupport.h"

namespace {

constexpr uint16_t kWeekLteWindow = 1590;
// 345600 s is exactly four days into the week, which leaves 259200 s before the rollover at
// 604800.
constexpr uint32_t kRefSecondsLteWindow = 345600;

// Turns an offset from the reference time into week, second and nanosecond. Offsets must not be
// negative, because the floor is converted to an unsigned integer. For example, 39599.9 gives
// second 345600 + 39599 = 385199 and 900000000 ns, still in week 1590.
SNvGpsTime AtLteWindow(double secondsAfterReference) {
    const double whole = std::floor(secondsAfterReference);
    uint64_t s = kRefSecondsLteWindow + static_cast<uint64_t>(whole);
    return SNvGpsTime{static_cast<uint16_t>(kWeekLteWindow + s / 604800),
                      static_cast<uint32_t>(s % 604800),
                      static_cast<uint32_t>(std::lround((secondsAfterReference - whole) * 1e9))};
}

// Distinct, non-zero coefficients: sub-interval k of axis a starts at
// (k + 1) km + a x 100 m.
SNvLtePolynomial Poly(uint32_t k, uint32_t a, double scale) {
    // Constants are in millimetres: 1e6 is 1 km and 1e5 is 100 m. For k = 4, a = 2 and scale 1 the
    // first coefficient is 5200000, i.e. 5.2 km. None of the four may be zero, since a zero
    // coefficient makes the state query refuse the satellite.
    return SNvLtePolynomial{scale * ((k + 1) * 1e6 + a * 1e5), scale * (1.0 + a), scale * 1e-3,
                            scale * 1e-6};
}

// Independent evaluation of the cubic; t counts seconds from the start of the sub-interval, not of
// the window.
double EvalLteWindow(const SNvLtePolynomial& p, double t) {
    return p.d * t * t * t + p.c * t * t + p.b * t + p.a;
}

// A store with window 0 starting 10 h after the reference time, satellite 5
// fitted there.
LteStore WindowStore() {
    // No window is selected here: tests that need the valid flag must call the selection or set
    // the flag themselves.
    LteStore s = NewLteStore();
    s->header.week = kWeekLteWindow;
    s->header.seconds = kRefSecondsLteWindow;
    s->header.epochCount = 96;
    s->header.satelliteCount = 32;
    s->windowStart[0] = AtLteWindow(10 * 3600);
    for (uint32_t a = 0; a < 3; ++a)
        for (uint32_t k = 0; k < 17; ++k) {
            // Index 4 is satellite 5, as satellites are numbered from 1. Velocity uses half the
            // scale, so mixing up the two tables changes the result.
            s->windows[0].position[4][a][k] = Poly(k, a, 1.0);
            s->windows[0].velocity[4][a][k] = Poly(k, a, 0.5);
        }
    // Samples lie 900 s apart, so five of them span the 3600 s of a window. The last pair rises by
    // 900, which is one unit per second.
    const int32_t clocks[5] = {100, 200, 300, 1000, 1900};
    std::memcpy(s->windows[0].clock[4], clocks, sizeof clocks);
    return s;
}

TEST(LteWindow, SelectsAWindowThatStartedUpTo3599SecondsBefore) {
    LteStore s = WindowStore();
    // Window 1 begins exactly where window 0 stops being accepted, so the shared instant shows
    // which of them owns the boundary.
    s->windowStart[1] = AtLteWindow(11 * 3600);
    struct Case {
        const char* name;
        double t;
        NvStatus status;
        // Compared only when the selection succeeds; the zeros in the failing rows are fillers.
        uint8_t window;
    } cases[] = {
        {"at the start", 10 * 3600.0, ENvOk, 0},
        {"3599.9 s in", 10 * 3600 + 3599.9, ENvOk, 0},
        {"exactly 3600 s after window 0: window 1", 11 * 3600.0, ENvOk, 1},
        {"exactly 3600 s after window 1", 12 * 3600.0, ENvDataNotFound, 0},
        {"before both", 10 * 3600 - 0.5, ENvDataNotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set beforehand so that the failing cases prove the selection clears the flag, rather
        // than finding it already clear.
        s->windowValid = 1;
        const SNvGpsTime t = AtLteWindow(c.t);
        EXPECT_EQ(NvLteSelectWindow(s.get(), &t), c.status);
        EXPECT_EQ(s->windowValid, c.status == ENvOk ? 1u : 0u);
        if (c.status == ENvOk) {
            EXPECT_EQ(s->currentWindow, c.window);
            EXPECT_EQ(s->currentStart.seconds, s->windowStart[c.window].seconds);
        }
    }
}

// The upper limit is the table length minus 72000 s, with 900 s per epoch: 192 x 900 - 72000 =
// 100800, and 96 epochs give 14400. Both limits are inclusive. With 80 epochs the upper limit is
// 0, below the lower limit of 10800, so no time qualifies. With 0 epochs the difference is
// negative; unsigned arithmetic would wrap it into a huge limit and accept the time.
TEST(LteWindow, UsableFromThreeHoursToTwentyHoursBeforeTheEnd) {
    LteStore s = NewLteStore();
    struct Case {
        uint32_t epochs;
        int64_t seconds;
        bool usable;
    } cases[] = {
        {192, 10799, false}, {192, 10800, true}, {192, 100800, true}, {192, 100801, false},
        {96, 14400, true},   {96, 14401, false}, {80, 10800, false},  {0, 10800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.epochs << " epochs, " << c.seconds << " s");
        s->header.epochCount = c.epochs;
        EXPECT_EQ(NvLteTimeUsable(s.get(), c.seconds), c.usable);
    }
}

// Sub-intervals last 225 s and clock intervals 900 s. 3599.9 s is 15 x 225 + 224.9, hence
// sub-interval 15, and lies in the clock interval that starts at 2700 s, hence sample 3. A time
// exactly on a boundary, such as 900 s, belongs to the later interval of both kinds.
TEST(LteState, EvaluatesTheSubIntervalAndClockSamplesOfTheTime) {
    struct Case {
        double t;  // into the window
        uint32_t sub;
        double tau;
        uint32_t clock;
    } cases[] = {
        {3599.9, 15, 224.9, 3},
        {0.0, 0, 0.0, 0},
        {900.0, 4, 0.0, 1},
        {1124.5, 4, 224.5, 1},
    };
    // Must equal the samples written by WindowStore, since the expected offsets are computed from
    // this copy.
    const int32_t clocks[5] = {100, 200, 300, 1000, 1900};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        // A fresh store has no selected window, so the state query has to find the window on its
        // own.
        LteStore s = WindowStore();
        const SNvGpsTime time = AtLteWindow(10 * 3600 + c.t);
        double p[3], v[3], offset = 0, drift = 0;
        ASSERT_EQ(NvLteGetSatelliteState(s.get(), &time, 5, p, v, &offset, &drift), ENvOk);
        for (uint32_t a = 0; a < 3; ++a) {
            // The factor 0.001 turns the millimetres of the polynomial into metres.
            EXPECT_NEAR(p[a], EvalLteWindow(Poly(c.sub, a, 1.0), c.tau) * 0.001, 1e-9)
                << "axis " << a << ", metres";
            EXPECT_NEAR(v[a], EvalLteWindow(Poly(c.sub, a, 0.5), c.tau) * 0.001, 1e-9)
                << "axis " << a << ", m/s";
        }
        const double change = clocks[c.clock + 1] - clocks[c.clock];
        // Clock samples count picoseconds, so drift comes out in seconds per second. For the pair
        // 1000 to 1900 it is 900 / 900 x 1e-12 = 1e-12.
        EXPECT_NEAR(drift, change / 900 * 1e-12, 1e-24);
        // Linear interpolation from the earlier sample. At 3599.9 s this is (3599.9 - 2700) x 1 +
        // 1000 = 1899.9, i.e. 1.8999e-9 s.
        EXPECT_NEAR(offset, ((c.t - 900.0 * c.clock) * change / 900 + clocks[c.clock]) * 1e-12,
                    1e-21)
            << "clock samples " << c.clock << " and " << c.clock + 1;
    }
}

TEST(LteState, RefusesWhatTheWindowCannotAnswer) {
    // 100 s into the window means sub-interval 0 and clock samples 0 and 1, which are the entries
    // the cases below spoil.
    const SNvGpsTime time = AtLteWindow(10 * 3600 + 100);
    double p[3], v[3], offset, drift;
    struct Case {
        const char* name;
        // Damages one entry of a fresh store, so each case fails for one reason only. The lambdas
        // capture nothing and therefore convert to a plain function pointer.
        void (*spoil)(SNvLteData*);
        uint32_t satellite;
        NvStatus status;
    } cases[] = {
        {"satellite 0", [](SNvLteData*) {}, 0, ENvInvalidArgument},
        {"satellite 33", [](SNvLteData*) {}, 33, ENvInvalidArgument},
        {"satellite without polynomials", [](SNvLteData*) {}, 6, ENvInvalidArgument},
        {"one coefficient zero", [](SNvLteData* s) { s->windows[0].velocity[4][2][0].c = 0; }, 5,
         ENvInvalidArgument},
        {"clock sample zero", [](SNvLteData* s) { s->windows[0].clock[4][1] = 0; }, 5,
         ENvInvalidArgument},
        {"clock sample unknown", [](SNvLteData* s) { s->windows[0].clock[4][0] = NV_LTE_NO_CLOCK; },
         5, ENvInvalidArgument},
        {"no window covers the time and it is not usable",
         [](SNvLteData* s) { s->windowStart[0] = AtLteWindow(5 * 3600); }, 5, ENvDataNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LteStore s = WindowStore();
        c.spoil(s.get());
        EXPECT_EQ(NvLteGetSatelliteState(s.get(), &time, c.satellite, p, v, &offset, &drift),
                  c.status);
    }
    LteStore s = WindowStore();
    EXPECT_EQ(NvLteGetSatelliteState(nullptr, &time, 5, p, v, &offset, &drift), ENvInvalidArgument);
    EXPECT_EQ(NvLteGetSatelliteState(s.get(), nullptr, 5, p, v, &offset, &drift),
              ENvInvalidArgument);
    EXPECT_EQ(NvLteGetSatelliteState(s.get(), &time, 5, nullptr, v, &offset, &drift),
              ENvInvalidArgument);
    EXPECT_EQ(NvLteGetSatelliteState(s.get(), &time, 5, p, v, &offset, nullptr),
              ENvInvalidArgument);
}

TEST(LteState, AvailabilityAndValidityFollowTheSelectedWindow) {
    LteStore s = WindowStore();
    // Availability is judged against the selected window, so even a fitted satellite is
    // unavailable before a selection succeeds.
    EXPECT_FALSE(NvLteSatelliteAvailable(s.get(), 5)) << "nothing selected yet";
    EXPECT_FALSE(NvLteIsValid(s.get()));
    const SNvGpsTime time = AtLteWindow(10 * 3600 + 1);
    ASSERT_EQ(NvLteSelectWindow(s.get(), &time), ENvOk);
    EXPECT_TRUE(NvLteSatelliteAvailable(s.get(), 5));
    EXPECT_FALSE(NvLteSatelliteAvailable(s.get(), 6));
    EXPECT_TRUE(NvLteIsValid(s.get()));
    // One below the minimum of 25; the selected window itself remains in place, so the count alone
    // makes the store invalid.
    s->header.satelliteCount = 24;
    EXPECT_FALSE(NvLteIsValid(s.get())) << "at least 25 satellites";
    EXPECT_FALSE(NvLteIsValid(nullptr));
}

// Satellite fit from plain sample arrays.
struct Samples {
    int32_t x[26], y[26], z[26], clock[26];
    // Points into this object's own arrays. Later edits of the arrays are therefore seen through
    // the entry, and a copy of the object would still refer to the arrays of the original.
    SNvLteSatellite entry{5, x, y, z, clock};
    Samples() {
        const double w = 2 * M_PI / 43082.0;
        for (int k = 0; k < 26; ++k) {
            // Samples are in units of 16 mm: 1 km is 62500 of them. The largest value, 26560 x
            // 62500 = 1.66e9, still fits in 32 signed bits.
            x[k] = static_cast<int32_t>(26560.0 * std::cos(w * 900 * k) * 62500);
            y[k] = static_cast<int32_t>(26560.0 * std::sin(w * 900 * k) * 62500);
            z[k] = static_cast<int32_t>(3000.0 * std::sin(w * 900 * k + 1) * 62500);
            // Kept away from zero, which would read as a missing clock sample.
            clock[k] = 1000000 + 100 * k;
        }
    }
};

TEST(LteFitSatellite, FitsPositionsAndKeepsFiveClockSamples) {
    LteStore s = NewLteStore();
    Samples in;
    ASSERT_EQ(NvLteFitSatellite(s.get(), 1, 4, &in.entry), ENvOk);
    // Window 1 starts at sample 10, so it keeps clock samples 10 to 14.
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(s->windows[1].clock[4][k], in.clock[10 + k]);
    // The first constant is the sample itself, converted from 16 mm units to millimetres, and must
    // match exactly.
    EXPECT_EQ(s->windows[1].position[4][0][0].a, 16.0 * in.x[10]);
    EXPECT_TRUE(NvLteCoefficientsPresent(s.get(), 1, 4, 16));

    in.clock[15] = 0;
    EXPECT_EQ(NvLteFitSatellite(s.get(), 1, 4, &in.entry), ENvInvalidArgument)
        << "clock sample 15 checked too";
    EXPECT_TRUE(NvLteCoefficientsPresent(s.get(), 1, 4, 0)) << "positions fitted all the same";
}

TEST(LteFitSatellite, ASatelliteWithoutSamplesKeepsNothingOfAnEarlierHour) {
    struct Case {
        const char* name;
        int missing;  // sample whose x, y, z are all zero
    } cases[] = {{"first sample", 0}, {"a sample inside the fit", 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LteStore s = NewLteStore();
        Samples in;
        // The first fit must succeed so that there are old coefficients and clocks for the second
        // call to erase.
        ASSERT_EQ(NvLteFitSatellite(s.get(), 0, 4, &in.entry), ENvOk);
        // A sample counts as missing when all three coordinates are zero; y[0] alone is already 0
        // in the good data.
        in.x[c.missing] = in.y[c.missing] = in.z[c.missing] = 0;
        EXPECT_EQ(NvLteFitSatellite(s.get(), 0, 4, &in.entry), ENvInvalidArgument);
        EXPECT_FALSE(NvLteCoefficientsPresent(s.get(), 0, 4, 0));
        EXPECT_EQ(s->windows[0].clock[4][0], 0) << "the state query refuses it";
    }
}

// ---- The aiding manager's operations ---------------------------------------

TEST(LteAiding, TimeAndRequirementFollowTheValidFlag) {
    LteStore s = WindowStore();
    const SNvGpsTime now = AtLteWindow(5000);
    // Filled with non-zero values so that a zero week proves the call wrote to it.
    SNvGpsTime t{1, 2, 3};
    uint32_t mask = 0;

    ASSERT_EQ(NvLteGetTime(s.get(), &t), ENvOk);
    EXPECT_EQ(t.week, 0) << "no window: no time";
    ASSERT_EQ(NvLteIsRequired(s.get(), &now, 7200, 0x0000FF0F, &mask), ENvOk);
    EXPECT_EQ(mask, 0x0000FF0Fu) << "no window: every requested satellite is required";

    // Setting the flag by hand is enough: the time reported is the reference time in the header,
    // not the start of a window.
    s->windowValid = 1;
    ASSERT_EQ(NvLteGetTime(s.get(), &t), ENvOk);
    EXPECT_EQ(t.week, kWeekLteWindow);
    EXPECT_EQ(t.seconds, kRefSecondsLteWindow);
    EXPECT_EQ(t.nanoseconds, 0u);
    ASSERT_EQ(NvLteIsRequired(s.get(), &now, 7200, 0x0000FF0F, &mask), ENvOk);
    EXPECT_EQ(mask, 0u) << "data 5000 s old, age limit 7200 s";
    // Age is now minus the reference time, here 5000 s, so a limit one second shorter makes every
    // requested satellite required again.
    ASSERT_EQ(NvLteIsRequired(s.get(), &now, 4999, 0x0000FF0F, &mask), ENvOk);
    EXPECT_EQ(mask, 0x0000FF0Fu);

    EXPECT_EQ(NvLteGetTime(nullptr, &t), ENvInvalidArgument);
    EXPECT_EQ(NvLteGetTime(s.get(), nullptr), ENvInvalidArgument);
    EXPECT_EQ(NvLteIsRequired(s.get(), &now, 1, 1, nullptr), ENvInvalidArgument);
}

// 96 epochs of 900 s make 86400 s, and three hours less is 75600 s. That exact second is still
// good, while half a second later is expired, so the fraction must not be dropped from the
// comparison.
TEST(LteAiding, ExpiresThreeHoursBeforeTheTablesEnd) {
    LteStore s = WindowStore();  // 96 epochs
    struct Case {
        double t;
        uint32_t mask;
    } cases[] = {{75600.0, 0}, {75600.5, 0xFFFFFFFF}, {75601.0, 0xFFFFFFFF}, {100.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const SNvGpsTime now = AtLteWindow(c.t);
        // Neither expected result, so a call that leaves the mask alone is noticed.
        uint32_t mask = 12345;
        ASSERT_EQ(NvLteIsExpired(s.get(), &now, 0, 0xFFFFFFFF, &mask), ENvOk);
        EXPECT_EQ(mask, c.mask);
        ASSERT_EQ(NvLteIsExpired(s.get(), &now, 0, 0x5, &mask), ENvOk);
        EXPECT_EQ(mask, c.mask & 0x5) << "only requested satellites";
    }
    uint32_t mask;
    const SNvGpsTime now = AtLteWindow(0);
    EXPECT_EQ(NvLteIsExpired(nullptr, &now, 0, 1, &mask), ENvInvalidArgument);
    EXPECT_EQ(NvLteIsExpired(s.get(), &now, 0, 1, nullptr), ENvInvalidArgument);
}

// Adds nothing to its base; it gives these tests their own suite name along with the Write and
// Traced helpers.
class LteAidingLog : public LteFiles {};

TEST_F(LteAidingLog, SetCopiesHeaderAndPathOnly) {
    LteStore loaded = WindowStore();
    loaded->header.source = 4;
    loaded->header.version = 'c';
    loaded->header.velocityFlag = 1;
    loaded->header.word = 77;
    std::strcpy(loaded->path, "\\NAND\\lte.bin");
    LteStore store = NewLteStore();
    // Neither 0 nor 1, so both outcomes below must have been written by the call.
    uint32_t updated = 9;
    const SNvGpsTime now = AtLteWindow(0);
    ASSERT_EQ(NvLteSet(store.get(), 1, loaded.get(), &now, 0, &updated), ENvOk);
    EXPECT_EQ(updated, 1u);
    // Compares the bytes ahead of the year field only; the two counts are checked by name below.
    EXPECT_EQ(std::memcmp(&store->header, &loaded->header, offsetof(SNvLteHeader, year)), 0);
    EXPECT_EQ(store->header.satelliteCount, 32);
    EXPECT_EQ(store->header.epochCount, 96u);
    EXPECT_STREQ(store->path, "\\NAND\\lte.bin");
    EXPECT_EQ(store->windowStart[0].week, 0) << "windows are not copied";
    EXPECT_EQ(store->windows[0].clock[4][0], 0);

    // A second argument other than 1 is refused, yet the update count is still reset and the
    // refused value is traced.
    EXPECT_EQ(NvLteSet(store.get(), 2, loaded.get(), &now, 0, &updated), ENvNotSupported);
    EXPECT_EQ(updated, 0u);
    EXPECT_TRUE(Traced("ajc,2"));
    EXPECT_EQ(NvLteSet(nullptr, 1, loaded.get(), &now, 0, &updated), ENvInvalidArgument);
    EXPECT_EQ(NvLteSet(store.get(), 1, nullptr, &now, 0, &updated), ENvInvalidArgument);
}

TEST_F(LteAidingLog, ClearFreesTheSamplesAndZeroesTheStore) {
    // A minimal table with one satellite and one epoch, enough for the loader to allocate sample
    // arrays that the clear has to release.
    Write("c.sp3", "#cP2010 7 1 0 0\n## 1590 345600.0\n+ 1\n*\nPG01 1 2 3 4\n");
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\c.sp3"), ENvOk);
    ASSERT_NE(store->entries[0].x, nullptr);
    store->windowValid = 1;
    ASSERT_EQ(NvLteClear(store.get(), 0), ENvOk);
    EXPECT_TRUE(Traced("ajb"));
    // Compares every byte of the store, so sample pointers, the path and the valid flag must all
    // end up zero.
    const std::vector<uint8_t> zero(sizeof(SNvLteData), 0);
    EXPECT_EQ(std::memcmp(store.get(), zero.data(), zero.size()), 0);
    EXPECT_EQ(NvLteClear(nullptr, 0), ENvInvalidArgument);
}

}  // namespace

#include "NvAidingCallbacks.h"

// The aiding manager registers the operations as they are.
static_assert(std::is_same_v<decltype(&NvLteGetTime), NvAidingGetTimeFn>);
static_assert(std::is_same_v<decltype(&NvLteSet), NvAidingSetFn>);
static_assert(std::is_same_v<decltype(&NvLteClear), NvAidingClearFn>);
// Both checks share one signature, so the compiler would not notice if they were registered in
// each other's place.
static_assert(std::is_same_v<decltype(&NvLteIsRequired), NvAidingCheckFn>);
static_assert(std::is_same_v<decltype(&NvLteIsExpired), NvAidingCheckFn>);
