// The navigation record's size getters, attachment, reset and platform type,
// and the difference of two GPS times.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "NvNavTime.h"
#include "support/NvFakeSatService.h"
#include "trnNavRecord.h"

namespace {
namespace trnrecord_test {

namespace {

// A record of exactly the getter's size, so that ASan sees every overrun.
struct RecordBuffer {
    // new uint8_t[n] leaves the bytes uninitialised, so a test fills them with Dirty or a copy
    // before it reads or compares the record.
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[NvNavGetRecordSize()]};
    SNvNavRecord* get() { return reinterpret_cast<SNvNavRecord*>(bytes.get()); }
};

// Field order matters: the case tables fill this by position, so {1, 0, 6} means clear 1,
// keepDriftOff 0, mode 6, while platform and height keep the defaults below.
struct ResetArgs {
    int32_t clear = 1;
    int32_t keepDriftOff = 0;
    int32_t mode = 0;
    int32_t platformType = 0;
    uint16_t platformParam = 0;
    int16_t height = 420;
};

constexpr double kX = 4346000.5, kY = 505000.25, kZ = 4617000.75;
uint8_t gPad[64];
int gDatabase, gConfig;
// Just an address that differs from the other pointers handed over; the tests compare it and never
// read through it.
SNvHistory* const kHistory = reinterpret_cast<SNvHistory*>(&gConfig + 1);

// Maps the named arguments onto the call, whose order differs from the struct's: the height sits
// between clear and keepDriftOff. Position, pad, database and configuration are the same for all
// callers, so they can compare against the constants above.
NvStatus Reset(SNvNavRecord* nav, const ResetArgs& a) {
    return NvNavReset(nav, gPad, sizeof gPad, &gDatabase, 0.0f, kX, kY, kZ, kHistory,
                      a.platformType, a.platformParam, &gConfig, a.clear, a.height, a.keepDriftOff,
                      a.mode);
}

// Values that a reset either keeps or clears.
void Dirty(SNvNavRecord* nav) {
    // A non-zero fill makes a field that the reset fails to write stand out; over zeroed memory a
    // forgotten clear would still pass.
    std::memset(static_cast<void*>(nav), 0x5A, sizeof *nav);
    nav->cycle_count = 7;
    nav->comb_clock_bias = 12.5;
    nav->clock_drift_d = 3.25;
    nav->height_check_armed = 1;
    nav->height_check_stats_value = 4.5f;
    nav->height_check_stats_count = 9;
    // This entry alone shows whether the velocity solution was cleared (0.0) or kept (1.75).
    nav->velocity_solution.value[4] = 1.75;
}

class NavRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        // The service is global and holds a bare pointer to the ionosphere record, which one test
        // points at its own local. Starting afresh drops that pointer before the next test can
        // follow it, and restores the state without a record.
        gFakeSatService = FakeSatService{};
    }
    NvLogSinkCapture log_;
};

}  // namespace

TEST(NavRecordSize, GettersReportTheRecordsTheyDescribe) {
    EXPECT_EQ(NvNavGetRecordSize(), sizeof(SNvNavRecord));
    EXPECT_EQ(NvKalmanGetObjectSize(), sizeof(SNvKalman));
    // The extra element makes index kNvKalmanMaxRows itself valid, as lists counted from 1 need.
    EXPECT_GE(sizeof(SNvKalman::excluded_list) / sizeof(int16_t),
              static_cast<size_t>(kNvKalmanMaxRows + 1))
        << "row lists reach every row the filters build";
    // Dividing by the size of one row of three doubles gives the number of rows: 34 for entries 1
    // to 33, with entry 0 unused.
    EXPECT_EQ(sizeof(SNvNavRecord::meas_corr) / sizeof(double[3]),
              static_cast<size_t>(kNvMaxMeasurements + 1))
        << "meas_corr is used at entries 1..33";
}

TEST_F(NavRecordTest, ResetKeepsOrClearsByItsFlags) {
    struct Case {
        const char* name;
        ResetArgs args;
        // From here on the fields are the values expected after the reset, to be read against
        // those Dirty wrote.
        int32_t cycleCount;
        double drift;
        int16_t armed;
        float statsValue;
        int16_t statsCount;
        double velocity;
    };
    // With clear 1 the cycle count and velocity go to zero, and the drift 3.25 survives unless
    // keepDriftOff is 1. Mode 6 additionally spares the three height-check fields. With clear 0
    // all of them survive, whatever the other two flags say.
    const Case cases[] = {
        {"clearing reset", {1, 0, 0}, 0, 3.25, 0, 0.0f, 0, 0.0},
        {"clearing reset discarding the drift", {1, 1, 0}, 0, 0.0, 0, 0.0f, 0, 0.0},
        {"clearing reset of the hot start over several snapshots",
         {1, 0, 6},
         0,
         3.25,
         1,
         4.5f,
         9,
         0.0},
        {"plain reset keeps the filters", {0, 1, 0}, 7, 3.25, 1, 4.5f, 9, 1.75},
        {"plain reset keeps the drift either way", {0, 0, 3}, 7, 3.25, 1, 4.5f, 9, 1.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBuffer buffer;
        SNvNavRecord* nav = buffer.get();
        Dirty(nav);
        // The trace is expected anew from each case; without this, one left by an earlier case
        // would satisfy the check.
        log_.records.clear();
        // The status is -1 because the fake service has no ionosphere, yet the reset still loads
        // everything checked below. A caller can't take -1 to mean that the record was left
        // untouched.
        EXPECT_EQ(Reset(nav, c.args), -1) << "no ionosphere record";
        EXPECT_TRUE(log_.Traced("a1dE"));
        EXPECT_EQ(nav->cycle_count, c.cycleCount);
        EXPECT_EQ(nav->comb_clock_bias, 12.5) << "kept across every reset";
        EXPECT_EQ(nav->clock_drift_d, c.drift);
        EXPECT_EQ(nav->height_check_armed, c.armed);
        EXPECT_EQ(nav->height_check_stats_value, c.statsValue);
        EXPECT_EQ(nav->height_check_stats_count, c.statsCount);
        EXPECT_EQ(nav->velocity_solution.value[4], c.velocity);
        // Reloaded by every reset.
        const double xyz[3] = {kX, kY, kZ};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(nav->reference_ecef[i], xyz[i]);
            EXPECT_EQ(nav->previous_reference_ecef[i], xyz[i]);
            EXPECT_EQ(nav->fallback_reference_ecef[i], xyz[i]);
        }
        EXPECT_EQ(nav->work_pad, gPad);
        EXPECT_EQ(nav->work_pad_size, sizeof gPad);
        EXPECT_EQ(nav->sat_database, &gDatabase);
        EXPECT_EQ(nav->meas_history, kHistory);
        EXPECT_EQ(nav->nav_config, &gConfig);
        EXPECT_EQ(nav->fusion.initialised, 0);
        EXPECT_EQ(nav->clock_drift, 0.0f);
        EXPECT_EQ(nav->platform_noise, 0.3f);
        EXPECT_EQ(nav->vel_screen_threshold, 3.0);
        EXPECT_EQ(nav->screen_threshold, 200.0f);
        EXPECT_EQ(nav->cycle_disabled, 1);
        EXPECT_EQ(nav->accuracy_estimate, 30.0f);
        // The int16_t height of 420 from ResetArgs reaches four float fields, and height_known
        // tells that it is a real one.
        EXPECT_EQ(nav->height_check_result, 420.0f);
        EXPECT_EQ(nav->aiding_height, 420.0f);
        EXPECT_EQ(nav->height_ref, 420.0f);
        EXPECT_EQ(nav->hold_height, 420.0f) << "the given height, also for the hold";
        EXPECT_EQ(nav->height_known, 1);
        EXPECT_EQ(nav->height_sat_ref, -1);
        EXPECT_EQ(nav->opt_bit4, 1u);
        EXPECT_EQ(nav->previous_fix_time.week, 0);
        EXPECT_EQ(nav->previous_fix_time.seconds, 0u);
        EXPECT_EQ(nav->dop_aided[1], 0.0);
        EXPECT_EQ(nav->clock_adjust_request, 0);
        SNvTropoModel tropo{};
        // The expected model comes from the same initialiser, so this pins the argument 60.0f
        // rather than the model's contents. Bytes still holding 0x5A would fail the comparison.
        NvTroposphereInit(&tropo, 60.0f);
        EXPECT_EQ(std::memcmp(&nav->tropo_model, &tropo, sizeof tropo), 0);
    }
}

// A reset that is given no height leaves none known: nothing a fix could
// hold to (the navigation waits for a fix of four satellites).
TEST_F(NavRecordTest, AResetWithoutAHeightKnowsNone) {
    RecordBuffer buffer;
    SNvNavRecord* nav = buffer.get();
    Dirty(nav);
    ResetArgs a;
    // The marker travels in the ordinary height argument. Afterwards aiding_height is 0, which is
    // also a possible height, so only height_known tells the two apart.
    a.height = kNvNavHeightUnknown;
    Reset(nav, a);
    EXPECT_EQ(nav->height_known, 0);
    EXPECT_EQ(nav->aiding_height, 0.0f);
    // The same record is reset again without Dirty, to show that an unknown height doesn't stick
    // once a real one arrives.
    a.height = 2850;
    Reset(nav, a);
    EXPECT_EQ(nav->height_known, 1);
    EXPECT_EQ(nav->aiding_height, 2850.0f);
    EXPECT_EQ(nav->hold_height, 2850.0f);
}

TEST_F(NavRecordTest, ResetLoadsTheIonosphereOfTheAidingData) {
    const SNvIonosphere record{2190, 147, {10, -3, 7, -1}, {77, 2, -4, 5}};
    gFakeSatService.ionosphere = &record;
    RecordBuffer buffer;
    SNvNavRecord* nav = buffer.get();
    Dirty(nav);
    EXPECT_EQ(Reset(nav, {}), 0);
    EXPECT_FALSE(log_.Traced("a1dE"));
    SNvIonosphereCoefficients expected{};
    // The expected coefficients come from the converter itself, so the loop below checks the
    // loading and not the scaling.
    ASSERT_EQ(NvAidingIonosphereToDouble(&record, &expected), 0);
    EXPECT_EQ(nav->iono_model.week, 2190);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(nav->iono_model.alpha[i], expected.alpha[i]);
        EXPECT_EQ(nav->iono_model.beta[i], expected.beta[i]);
    }
    // Pins the scaling independently of the converter: the raw 10 in units of 2^-30 is about
    // 9.3e-9.
    EXPECT_EQ(nav->iono_model.alpha[0], 10 * 0x1p-30);

    // The record pointer stays set and only the status fails, so the reset must go by the status.
    // The call that follows is a plain reset, and the coefficients of the first one must survive
    // it.
    gFakeSatService.ionosphereStatus = ENvDataNotAvailable;
    EXPECT_EQ(Reset(nav, {0, 0, 0}), -1) << "a failing hand-out is no record";
    EXPECT_TRUE(log_.Traced("a1dE"));
    EXPECT_EQ(nav->iono_model.alpha[0], 10 * 0x1p-30) << "left as it was";
}

TEST_F(NavRecordTest, PlatformTypesSetTheProcessNoise) {
    struct Case {
        int32_t type;
        uint16_t param;
        float noise;
        int32_t taken;
        const char* setTrace;
        const char* resetTrace;
    };
    // Type 2 takes its noise from the parameter divided by 3600: 7200 gives 2.0 and 0 gives 0.
    // Types 0 and 1 ignore the parameter and use 0.3. Unknown types 5 and -1 are traced and fall
    // back to type 0. The product with 1.0f / 3600.0f is spelt out because a direct float division
    // may round differently, and the check is exact.
    const Case cases[] = {
        {0, 7200, 0.3f, 0, nullptr, nullptr},
        {1, 7200, 0.3f, 1, nullptr, nullptr},
        {2, 7200, 2.0f, 2, nullptr, nullptr},
        {2, 1000, 1000.0f * (1.0f / 3600.0f), 2, nullptr, nullptr},
        {2, 0, 0.0f, 2, nullptr, nullptr},
        {5, 7200, 0.3f, 0, "a1fj,5", "a1dG,5"},
        {-1, 7200, 0.3f, 0, "a1fj,-1", "a1dG,-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " param " << c.param);
        RecordBuffer buffer;
        SNvNavRecord* nav = buffer.get();
        Dirty(nav);
        log_.records.clear();
        // The status is 0 for unknown types too; the fallback shows only in the trace and in
        // platform_type.
        EXPECT_EQ(NvNavSetPlatformType(nav, c.type, c.param), 0);
        EXPECT_EQ(nav->platform_noise, c.noise);
        EXPECT_EQ(nav->platform_type, c.taken);
        // The short circuit keeps a null pointer from reaching Traced.
        EXPECT_EQ(c.setTrace != nullptr, c.setTrace != nullptr && log_.Traced(c.setTrace));
        EXPECT_EQ(nav->cycle_count, 7) << "nothing else changes";

        // The second half sends the same type through a clearing reset, which must agree with the
        // setter. It traces under its own tag, so the setter's trace can't satisfy the check.
        ResetArgs args;
        args.platformType = c.type;
        args.platformParam = c.param;
        Reset(nav, args);
        EXPECT_EQ(nav->platform_noise, c.noise);
        EXPECT_EQ(nav->platform_type, c.taken);
        EXPECT_EQ(nav->platform_mode, c.taken);
        if (c.resetTrace != nullptr) {
            EXPECT_TRUE(log_.Traced(c.resetTrace));
        }
    }
}

TEST(NavRecordAttach, BindsOnlyThePadPredictionHistoryAndConfiguration) {
    RecordBuffer a, b;
    Dirty(a.get());
    // Two byte-identical records: one is attached, the other remembers the state before. memcpy
    // also copies any padding, which the final memcmp compares.
    std::memcpy(b.get(), a.get(), sizeof(SNvNavRecord));
    uint8_t pad[8];
    int database, config;
    auto* history = reinterpret_cast<SNvHistory*>(&database);
    EXPECT_EQ(NvNavAttach(a.get(), pad, 8, &database, history, &config), 0);
    SNvNavRecord* nav = a.get();
    EXPECT_EQ(nav->work_pad, pad);
    EXPECT_EQ(nav->work_pad_size, 8u);
    EXPECT_EQ(nav->sat_database, &database);
    EXPECT_EQ(nav->meas_history, history);
    EXPECT_EQ(nav->nav_config, &config);
    // Putting the five bound fields back must make the records identical again; any other byte
    // that the attachment touched shows up in the memcmp.
    nav->work_pad = b.get()->work_pad;
    nav->work_pad_size = b.get()->work_pad_size;
    nav->sat_database = b.get()->sat_database;
    nav->meas_history = b.get()->meas_history;
    nav->nav_config = b.get()->nav_config;
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(SNvNavRecord)), 0);
}

TEST(NavGpsTimeDiff, SecondsAcrossWeeks) {
    struct Case {
        SNvGpsTime a, b;
        double seconds;
    };
    // Times are week, seconds and nanoseconds, and the result is the first minus the second. In
    // the first row one week of 604800 s minus 604799.5 s gives 0.5; in the last, 10.25 minus 20
    // gives -9.75.
    const Case cases[] = {
        {{2000, 0, 0}, {1999, 604799, 500000000}, 0.5},
        {{1999, 604799, 500000000}, {2000, 0, 0}, -0.5},
        {{2190, 554400, 0}, {2190, 554400, 0}, 0.0},
        {{0, 0, 0}, {65535, 0, 0}, 604800.0},  // the week difference is a signed 16-bit value
        {{2190, 10, 250000000}, {2190, 20, 0}, -9.75},
    };
    for (const Case& c : cases) {
        double out = 123.0;
        EXPECT_EQ(NvGpsTimeDiff(&c.a, &c.b, &out), 0);
        EXPECT_DOUBLE_EQ(out, c.seconds);
    }
    // A time minus itself would be 0, so the 123.0 can survive only if the refused calls write
    // nothing.
    double out = 123.0;
    const SNvGpsTime t{};
    EXPECT_EQ(NvGpsTimeDiff(nullptr, &t, &out), ENvInvalidArgument);
    EXPECT_EQ(NvGpsTimeDiff(&t, nullptr, &out), ENvInvalidArgument);
    EXPECT_EQ(NvGpsTimeDiff(&t, &t, nullptr), ENvInvalidArgument);
    EXPECT_EQ(out, 123.0) << "nothing written";
}

}  // namespace trnrecord_test
}  // namespace
