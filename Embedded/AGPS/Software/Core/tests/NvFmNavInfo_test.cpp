/*
 * Checks what happens to a navigation solution around the solver: its grading, the check against
 * the last good position, the history of results, the drift learned from the solutions and the
 * table of measured satellites. Each test sets fields of an engine context by hand, calls one or
 * two functions and reads the same context back, so fields left by one loop pass are still there
 * in the next. The last two tests go through NvFmRunNavSolution with a prepared navigation record.
 * There the order matters: build the record, change it, run the cycle, then read the status, the
 * reset requests and the sent messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "NvCoreTestContext.h"
#include "NvErrorText.h"
#include "NvNavTracking.h"
#include "trnNavRecord.h"
#include "trnRun.h"

using nvtest::NvCoreTestContext;
using nvtest::NvSentMessages;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegFmNavInfo = kPi / 180.0;

// Great-circle distance in metres between two points given in radians, on a sphere of radius
// 6378137 m. The destination points below are computed with the same radius, so the two agree and
// the result can serve as the truth.
double Haversine(double lat1, double lon1, double lat2, double lon2) {
    const double a = std::pow(std::sin((lat2 - lat1) / 2), 2) +
                     std::cos(lat1) * std::cos(lat2) * std::pow(std::sin((lon2 - lon1) / 2), 2);
    return 2 * 6378137.0 * std::asin(std::sqrt(a));
}

// gtest builds a new fixture, and with it a new context, for each TEST_F. Rows inside one test
// share the context.
class NvFmNavInfoTest : public ::testing::Test {
protected:
    NvCoreTestContext c_;
};

}  // namespace

TEST_F(NvFmNavInfoTest, QualityGrade) {
    // Grade 1 needs both limits, and both are inclusive: 5 satellites at 3.0 pass, while 4
    // satellites or a quality of 3.01 each drop the grade to 2.
    struct Case {
        uint16_t satellites;
        float quality;
        uint32_t grade;
    } cases[] = {{5, 3.0f, 1}, {4, 3.0f, 2}, {5, 3.01f, 2}, {12, 0.5f, 1}};
    for (const Case& k : cases) {
        SNvNavResult s{};
        s.satellitesUsed = k.satellites;
        c_->navAccuracy = k.quality;
        // Set again for each row, so that the zero expected below comes from this call and not
        // from an earlier row.
        c_->solutionPending = 1;
        uint32_t grade = 0;
        ASSERT_EQ(NvFmSolutionQualityGrade(c_.get(), &s, 0, &grade), ENvOk);
        EXPECT_EQ(grade, k.grade) << k.satellites << " " << k.quality;
        EXPECT_EQ(c_->solutionPending, 0u);
    }
}

TEST_F(NvFmNavInfoTest, DistanceAgainstHaversine) {
    uint32_t m = 0;
    // 1 km north at 60 degrees is 1000 m (the north-south term is not scaled).
    const double a[2] = {60 * kDegFmNavInfo, 10 * kDegFmNavInfo};
    // An arc of 1000 m divided by the radius is the latitude step in radians.
    const double north[2] = {60 * kDegFmNavInfo + 1000.0 / 6378137.0, 10 * kDegFmNavInfo};
    ASSERT_EQ(NvFmPositionDistance(a, north, &m), ENvOk);
    EXPECT_NEAR(m, 1000.0, 1.0);
    // Start point in degrees, bearing and distance. Two rows cross the 180 degree meridian: 10 km
    // east from 179.99 at latitude 10 is about 0.09 degrees, which ends near -179.92.
    struct Case {
        double lat, lon, bearingDeg, km;
    } cases[] = {{0, 0, 45, 10},         {60, 10, 90, 10},  {60, 10, 30, 5},
                 {-45, 100, 200, 8},     {80, -20, 270, 3}, {10, 179.99, 90, 10},
                 {-30, -179.99, 270, 7}, {35, 0, 0, 0.5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.lat << " " << k.lon << " " << k.bearingDeg);
        const double d = k.km * 1000.0 / 6378137.0;
        const double lat1 = k.lat * kDegFmNavInfo, lon1 = k.lon * kDegFmNavInfo,
                     b = k.bearingDeg * kDegFmNavInfo;
        // The point reached from p1 after the angle d along bearing b on the sphere; the bearing
        // counts clockwise from north.
        const double lat2 =
            std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(b));
        double lon2 = lon1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(lat1),
                                        std::cos(d) - std::sin(lat1) * std::sin(lat2));
        // Bringing the longitude back into -pi to pi leaves the raw difference of the two
        // longitudes near 2 pi in the crossing rows, so the function has to take the short way
        // round. The haversine is not affected, because its squared sine repeats after 2 pi.
        if (lon2 > kPi) lon2 -= 2 * kPi;
        if (lon2 < -kPi) lon2 += 2 * kPi;
        const double p1[2] = {lat1, lon1}, p2[2] = {lat2, lon2};
        ASSERT_EQ(NvFmPositionDistance(p1, p2, &m), ENvOk);
        const double truth = Haversine(lat1, lon1, lat2, lon2);
        // The extra metre covers the whole-number result on short ways: 500 m may be off by 1.5 m,
        // 10 km by 11 m.
        EXPECT_NEAR(m, truth, truth * 0.001 + 1.0) << "0.1 %: the flat-earth step up to 10 km";
    }
    EXPECT_EQ(NvFmPositionDistance(nullptr, a, &m), ENvInvalidArgument);
}

TEST_F(NvFmNavInfoTest, ValidateAgainstTheLastPosition) {
    // The context keeps the last position in degrees, while the position handed to the validation
    // is in radians.
    c_->lastValidLatitude = 48.0;
    c_->lastValidLongitude = 11.0;
    c_->lastValidAltitude = 500.0;
    c_->lastValidTime = SNvGpsTime{2000, 1, 0};
    c_->altValidationRadius = 1000;
    const double lat = 48.0 * kDegFmNavInfo, lon = 11.0 * kDegFmNavInfo;
    // With a radius of 1000 m the near range ends at 5000 m. Inside it the override blends the two
    // altitudes in fifths, with m the distance in whole radii; beyond it the override is -32768
    // whatever the grade. The last three rows change one error value of the rejected third row,
    // and that alone lifts the grade from 0 to 2.
    struct Case {
        double dNorthM, altitude, error1, error2;
        uint32_t grade;
        int32_t override;
    } cases[] = {
        {10, 530, 1.0, 1.0, 2, 500},        // within 5 radii: override is the last altitude (m = 0)
        {2500, 600, 1.0, 1.0, 2, 540},      // m = 2: (3 x 500 + 2 x 600) x 0.2
        {20000, 900, 1.0, 1.0, 0, -32768},  // far away, altitudes differ
        {20000, 510, 1.0, 1.0, 2, -32768},  // far away, altitudes agree within the limit
        {20000, 900, 16.0, 1.0, 2, -32768},  // error1 above 15
        {20000, 900, 6.0, 1.0, 2, -32768},   // error1 above 5
        {20000, 900, 1.0, 15.0, 2, -32768},  // error2 above the HDOP limit
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dNorthM);
        const double position[3] = {lat + k.dNorthM / 6378137.0, lon, k.altitude};
        // No row expects 9, so a grade that was not written shows up. The 540 of the second row
        // also needs the last altitude to be still 500 after the first row.
        uint32_t grade = 9;
        ASSERT_EQ(NvFmSolutionValidate(c_.get(), position, 50.0, k.error1, k.error2, &grade),
                  ENvOk);
        EXPECT_EQ(grade, k.grade);
        EXPECT_EQ(c_->altitudeOverride, k.override);
    }
}

TEST_F(NvFmNavInfoTest, TheThirtyFirstStoreStartsAgain) {
    SNvNavResult r{};
    // The satellite count labels each store. Stores 0 to 29 fill the history; the one labelled 30
    // clears it and lands in slot 0. Slot 1 held label 1 before that, so a 0 there proves the
    // clearing.
    for (uint32_t i = 0; i < 31; ++i) {
        r.satellitesUsed = static_cast<uint16_t>(i);
        ASSERT_EQ(NvFmNavInfoStore(c_.get(), nullptr, &r, nullptr), ENvOk);
    }
    EXPECT_EQ(c_->navInfoCount, 1);
    EXPECT_EQ(c_->navInfoHistory[0].result.satellitesUsed, 30);
    EXPECT_EQ(c_->navInfoHistory[1].result.satellitesUsed, 0) << "the rest was cleared";
    EXPECT_EQ(NvFmNavInfoStore(nullptr, nullptr, &r, nullptr), ENvInvalidArgument);
}

TEST_F(NvFmNavInfoTest, PublishAppendsThePendingExtraSatellites) {
    SNvMeasurementSet set{};
    set.count = 2;
    c_->navigationRunning = 1;
    c_->pendingExtraCount = 2;
    c_->pendingExtra[0].prn = 20;
    c_->pendingExtra[1].prn = 21;
    ASSERT_EQ(NvFmNavInfoPublish(c_.get(), &set, nullptr, nullptr), ENvOk);
    // Two measured entries plus two pending ones: the extras go to indexes 2 and 3. The pending
    // count then drops to 0, so the next publish does not append them again.
    EXPECT_EQ(c_->navInfoHistory[0].measurementSet.count, 4);
    EXPECT_EQ(c_->navInfoHistory[0].measurementSet.entries[3].prn, 21);
    EXPECT_EQ(c_->pendingExtraCount, 0u);
}

TEST_F(NvFmNavInfoTest, RegressionAppliesAtTheSatelliteSum) {
    c_->driftKnown = 1;
    c_->driftInvalid = 0;
    // 0.1 ppm of 1575.42 MHz is about 157.5 Hz.
    c_->driftRegression.estimate = 0.1f;  // differs from the applied change by more than 50 Hz
    c_->navSolution.satellitesUsed = 5;
    uint32_t flag = 1;
    // Each call adds the 5 satellites of the solution, so 100 calls bring the sum to 500. Reaching
    // the sum does not yet apply the estimate; the call after it does.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(NvFmDriftRegressionUpdate(c_.get(), &flag), ENvOk);
    EXPECT_EQ(c_->driftRegression.sum, 500u);
    EXPECT_EQ(c_->driftRegressionState, 0u) << "collecting";
    ASSERT_EQ(NvFmDriftRegressionUpdate(c_.get(), &flag), ENvOk);
    EXPECT_EQ(c_->driftRegressionState, 1u);
    EXPECT_EQ(c_->mantSaveRequest.load() & 0x4, 0x4u) << "drift.XML asked of MANT";
    EXPECT_EQ(c_->driftRegression.collect, 0u);
    EXPECT_FLOAT_EQ(c_->calibratedDriftPpm, c_->snapRequest.snapDrift + 0.1f);
    // Applying the estimate here leaves the caller's flag alone, whereas a detected drift jump
    // clears it.
    EXPECT_EQ(flag, 1u);
}

TEST_F(NvFmNavInfoTest, RingKeepsTheLastMaxSnaps) {
    // With room for 3, the fourth sample pushes out the 5: 6 + 7 + 8 = 21. A maximum of 255 still
    // collects, but 0 and 300 collect nothing.
    struct Case {
        uint32_t max;
        std::vector<uint16_t> samples;
        uint32_t sum;
    } cases[] = {{3, {5, 6, 7, 8}, 21},
                 {3, {5, 6}, 11},
                 {255, {9, 9, 9}, 27},
                 {0, {5, 6}, 0},
                 {300, {5, 6}, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.max);
        // The rows share one context; without the reset the 21 of the first row would run into the
        // second.
        NvFmDriftRegressionReset(c_.get());
        c_->driftMaxSnaps = k.max;
        for (uint16_t s : k.samples) {
            c_->navSolution.satellitesUsed = s;
            NvFmDriftRegressionAddSample(c_.get());
        }
        EXPECT_EQ(c_->driftRegression.sum, k.sum);
    }
}

TEST_F(NvFmNavInfoTest, DriftJumpShiftsTheTableDopplers) {
    c_->satTable[3].measurement.prn = 3;
    c_->satTable[3].measurement.doppler = 1000.0f;
    c_->satTable[9].measurement.prn = 9;
    c_->satTable[9].measurement.doppler = -200.0f;
    c_->driftRegression.estimate = 0.6f;
    // This makes the estimate the applied change, which the jump check then looks at.
    NvFmDriftRegressionApply(c_.get());
    uint32_t flag = 1;
    // A change of 0.6 ppm counts as a jump, 0.4 ppm does not. In Hz the 0.6 is about 945.25, taken
    // off each stored Doppler: 1000 becomes 54.75 and -200 becomes -1145.25.
    EXPECT_EQ(NvFmDriftJumpCheck(c_.get(), &flag), ENvFatalError);
    EXPECT_EQ(flag, 0u);
    EXPECT_FLOAT_EQ(c_->satTable[3].measurement.doppler, 1000.0f - 0.6f * 1575.42f);
    EXPECT_FLOAT_EQ(c_->satTable[9].measurement.doppler, -200.0f - 0.6f * 1575.42f);
    c_->driftRegression.appliedChange = 0.4f;
    EXPECT_EQ(NvFmDriftJumpCheck(c_.get(), &flag), ENvOk);
}

TEST_F(NvFmNavInfoTest, SatTableMarksMeasuredSatellitesFirst) {
    SNvSvMeasurement entries[kNvMaxMeasurements] = {};
    entries[0].prn = 7;
    entries[0].doppler = 1200.0f;
    entries[1].prn = 9;
    entries[1].source = 3;
    entries[2].prn = 12;
    entries[2].doppler = -300.0f;
    ASSERT_EQ(NvFmSatTableUpdate(c_.get(), entries, 1, 2000, 100, 0), ENvOk);
    EXPECT_EQ(entries[1].source, 0) << "a weak entry is set back to 0";
    EXPECT_EQ(c_->satTable[9].measurement.prn, 0) << "weak entries are not stored";
    SNvSatPredictionList list{};
    const uint8_t sats[] = {3, 12, 40, 7};
    list.count = 4;
    for (int i = 0; i < 4; ++i) list.entries[i].prn = sats[i];
    c_->snapRequest.driftCorrection = 0.5f;
    const SNvGpsTime at{2000, 150, 0};
    ASSERT_EQ(NvFmSatTableMarkMeasured(c_.get(), &list, &at), ENvOk);
    // Satellites 12 and 7 were measured and move to the front; 3 and 40 follow. Within both groups
    // the order of the input list is kept.
    const uint8_t order[] = {12, 7, 3, 40};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.entries[i].prn, order[i]) << i;
    // The drift correction is added to the stored Doppler: -300 + 787.71 = 487.71 Hz.
    EXPECT_FLOAT_EQ(list.entries[0].doppler, -300.0f + 0.5f * 1575.42f);
    EXPECT_TRUE(list.entries[1].source & ENvSatMeasured);
    EXPECT_FALSE(list.entries[2].source & ENvSatMeasured);
    // Too old, or in the future: not marked.
    for (SNvGpsTime t : {SNvGpsTime{2000, 281, 0}, SNvGpsTime{2000, 99, 0}}) {
        // The table was filled at second 100, so these times are 181 s later and 1 s earlier,
        // where the accepted one was 50 s later. The list still carries the marks of the accepted
        // call, so the function must also take old marks away.
        ASSERT_EQ(NvFmSatTableMarkMeasured(c_.get(), &list, &t), ENvOk);
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(list.entries[i].source & ENvSatMeasured);
    }
}

// A navigation record whose next cycle measures four strong satellites it
// holds no orbits for: the run accepts the set, the cycle has nothing to range
// on and coasts from the record's state or fails, and the record's request
// and divergence flags decide what it publishes.
class NavRecordOfOneCycle {
public:
    static constexpr uint32_t kSecond = 345600;
    static constexpr uint8_t kSatellites[4] = {3, 8, 14, 22};

    explicit NavRecordOfOneCycle(SNvEngineContext* c) : c_(c) {
        // Has to come before the attach and the field settings below, which it would otherwise
        // wipe.
        std::memset(static_cast<void*>(nav_.get()), 0, sizeof *nav_);
        NvNavAttach(nav_.get(), pad_.data(), static_cast<uint32_t>(pad_.size()), nullptr, nullptr,
                    nullptr);
        const double lausanne[3] = {46.5218 * kDegFmNavInfo, 6.5840 * kDegFmNavInfo, 400.0};
        NvGeodeticToEcef(lausanne, nav_->reference_ecef);
        std::memcpy(nav_->fix_geodetic, lausanne, sizeof lausanne);
        std::memcpy(nav_->output_geodetic, lausanne, sizeof lausanne);
        // One second before the measurements, so the cycle has a one-second step to carry the
        // state over.
        nav_->fix_time = {2190, kSecond - 1, 0};
        nav_->cycle_count = nav_->cycles_since_reset = 30;
        nav_->cycle_disabled = 0;  // a tracking record: the cycle coasts
        // The context gets a plain pointer; this object stays the owner of the record and its work
        // pad.
        c->navRecord = nav_.get();
        c->measurementSet = SNvMeasurementSet{};
        c->measurementSet.week = 2190;
        c->measurementSet.seconds = kSecond;
        for (uint8_t prn : kSatellites) {
            SNvSvMeasurement& m = c->measurementSet.entries[c->measurementSet.count++];
            m.prn = prn;
            m.level = 10.0f;  // strong, and above the average the solution asks for
        }
    }
    // Runs before the members are freed, so the context is not left pointing at a dead record.
    ~NavRecordOfOneCycle() { c_->navRecord = nullptr; }
    SNvNavRecord* operator->() { return nav_.get(); }

private:
    SNvEngineContext* c_;
    std::unique_ptr<SNvNavRecord> nav_ = std::make_unique<SNvNavRecord>();
    std::vector<uint8_t> pad_ = std::vector<uint8_t>(kNvNavWorkPadMinimum);
};

TEST_F(NvFmNavInfoTest, SolutionStatusesAreRouted) {
    // Fix states 2, 9 and 10 return EAgpsErrNav and send one notice; 0, 7 and 8 return ENvOk and
    // send none. A reset request does not imply a failure: the reported divergence asks for reset
    // 6 while the cycle itself succeeds.
    struct Case {
        const char* name;
        std::function<void(NavRecordOfOneCycle&)> arm;
        uint32_t fixState;
        NvStatus result;
        uint32_t navResetRequest, resetWordBits;
        bool notified;
    } cases[] = {
        {"coasted", [](NavRecordOfOneCycle&) {}, 0, ENvOk, 0, 0, false},
        {"held",
         [this](NavRecordOfOneCycle& r) {
             r->vel_copy_pending = 1;
             c_->navOutputRestart = 1;
         },
         7, ENvOk, 0, 0, false},
        {"restored",
         [](NavRecordOfOneCycle& r) {
             r->vel_copy_pending = 1;
             r->restore_request = 1;
         },
         8, ENvOk, 0, 0, false},
        {"filters reset: the divergence is reported with it",
         [](NavRecordOfOneCycle& r) {
             r->vel_copy_pending = 1;
             r->comb_reset_flag2 = 1;
         },
         9, EAgpsErrNav, 1, 0, true},
        {"no fix", [](NavRecordOfOneCycle& r) { r->cycle_disabled = 1; }, 2, EAgpsErrNav, 0, 0,
         true},
        {"diverged",
         [](NavRecordOfOneCycle& r) {
             r->cycle_disabled = 1;
             r->comb_diverged = 1;
         },
         10, EAgpsErrNav, 1, 0, true},
        {"two strong satellites are refused: the cycle is not held disabled and coasts",
         [this](NavRecordOfOneCycle& r) {
             r->cycle_disabled = 1;
             c_->measurementSet.count = 2;
         },
         0, ENvOk, 0, 0, false},
        {"divergence reported", [](NavRecordOfOneCycle& r) { r->divergence_reported = 1; }, 0,
         ENvOk, 6, 0, false},
        {"clock adjustment asked", [](NavRecordOfOneCycle& r) { r->clock_adjust_request = 1; }, 0,
         ENvOk, 0, 0x3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NavRecordOfOneCycle record(c_.get());
        // Changes the record after its constructor, which would otherwise overwrite cycle_disabled
        // and the measurement count.
        k.arm(record);
        c_->navResetRequest = 0;
        c_->trackingResetWord = 0;
        // A non-zero start value, so that the 0 expected after a failed solution is the work of
        // this run.
        c_->driftRegression.sum = 10;
        nvtest::NvSentMessages::Get().Clear();
        EXPECT_EQ(NvFmRunNavSolution(c_.get()), k.result);
        // The record goes away with each row but the context stays, so the restart armed by the
        // held row has to be taken back before the next one.
        c_->navOutputRestart = 0;
        EXPECT_EQ(c_->navSolution.fixState, k.fixState);
        EXPECT_EQ(c_->navResetRequest, k.navResetRequest);
        EXPECT_EQ(c_->trackingResetWord & 0x3, k.resetWordBits);
        const auto notices = NvSentMessages::Get().With(ENvCommKeyNotification);
        ASSERT_EQ(notices.size(), k.notified ? 1u : 0u);
        if (k.notified) {
            EXPECT_EQ(notices[0].code, EAgpsErrNav);
            EXPECT_EQ(c_->driftRegression.sum, 0u) << "a failed solution empties the ring";
        }
    }
}

TEST_F(NvFmNavInfoTest, ClockTermsBecomeTimeBiasAndDrift) {
    // A coasted cycle carries the clock bias forward by the drift (0 here)
    // and, asked to, moves it into the result; it publishes no new drift.
    c_->trackingResetWord = 0x3;
    NavRecordOfOneCycle record(c_.get());
    // In metres: divided by the speed of light, 299792458 m/s, this is one microsecond, the 1000
    // ns expected below.
    record->comb_clock_bias = 299.792458;
    ASSERT_EQ(NvFmRunNavSolution(c_.get()), ENvOk);
    EXPECT_EQ(c_->navSolution.fixState, 0u);
    EXPECT_NEAR(c_->timeBiasNs, 1000.0, 1e-6);
    EXPECT_EQ(c_->driftRegression.estimate, 0.0f);
    EXPECT_EQ(c_->measurementSet.kind, 2);
    // The request bit is used up by the cycle that serves it.
    EXPECT_EQ(c_->trackingResetWord & 0x1, 0u);
    // The bias is moved, not copied; if it stayed in the record too, it would be counted twice.
    EXPECT_EQ(record->comb_clock_bias, 0.0) << "the filters go on from a zero bias";
}
