// The trackers on the first second of recorded (simulated) signals, with
// Dopplers predicted from the broadcast ephemerides of the same day.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "Iq1Conv.h"
#include "NvGeodesy.h"
#include "NvOrbit.h"
#include "NvTrack.h"
#include "support/NvRinexEphemeris.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {
namespace nvtrackrecording_test {

using namespace nvsnaptest;

namespace {

// The path comes from the build as a macro that yields a string. It has no trailing slash, so the
// code below puts its own slash before each file name.
const std::string kData = NV_GPS_DATA_DIR;
constexpr double kLambda = 0.19029367279836487;  // L1 wavelength, m
constexpr double kDeg = 3.141592653589793 / 180.0;

struct InView {
    int prn;
    double elevationDeg;
};

// A recording's first second, where the receiver was and what was in view.
struct Recording {
    // Stem of the recording's files: the samples are read from name + ".iq1" and the list of
    // satellites in view from name + ".sats.txt".
    const char* name;
    // Whole seconds of the first sample. A later start is given as a millisecond offset, so 512 ms
    // into kDynamic is 523800.512.
    uint32_t towSeconds;
    double geodetic[3];       // lat, lon (deg), height (m) at the first sample
    double geodeticLater[3];  // 1 s later (the same for a static receiver)
};

const Recording kStatic{
    "lausanne-static-46s", 554400, {46.5197, 6.6323, 500.0}, {46.5197, 6.6323, 500.0}};
const Recording kWeak{
    "lausanne-weak-7s", 555600, {46.5197, 6.6323, 500.0}, {46.5197, 6.6323, 500.0}};
// Rows 0.0 s and 1.0 s of the recording's truth file.
const Recording kDynamic{"circle-dynamic-1s",
                         523800,
                         {35.274015965, 137.014864092, 99.999},
                         {35.274090995, 137.014860281, 99.999}};

// Each line holds PRN, azimuth and elevation in that order. The azimuth is read just to reach the
// third column. A line that does not parse as three numbers, such as a heading or a blank one, is
// skipped, and a file that does not open gives an empty list.
std::vector<InView> ReadInView(const std::string& path) {
    std::ifstream in(path);
    std::vector<InView> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        InView v{};
        double azimuth = 0;
        if (fields >> v.prn >> azimuth >> v.elevationDeg) out.push_back(v);
    }
    return out;
}

// Latitude and longitude are turned into radians for NvGeodeticToEcef; the height stays in metres.
void ToEcef(const double deg[3], double ecef[3]) {
    const double g[3] = {deg[0] * kDeg, deg[1] * kDeg, deg[2]};
    NvGeodeticToEcef(g, ecef);
}

// Predicted Dopplers (Hz) of the satellites in view at the recording's start
// plus offsetMs, from the broadcast orbits, the receiver's position and velocity.
std::map<int, double> PredictDopplers(const Recording& rec, const std::vector<InView>& inView,
                                      double offsetMs) {
    // Static, so the navigation file is parsed on the first call and shared by the later ones.
    static const std::vector<nvrinexeph::RinexEphemeris> nav =
        nvrinexeph::ReadRinexNav(kData + "/brdc0010.22n");
    double rx[3], rxLater[3];
    ToEcef(rec.geodetic, rx);
    ToEcef(rec.geodeticLater, rxLater);
    // The two positions are 1 s apart, so their difference in metres is already the velocity in
    // m/s: zero for the two Lausanne recordings, and about 8.3 m/s nearly due north for kDynamic,
    // whose latitude grows by 0.000075 degrees.
    const double velocity[3] = {rxLater[0] - rx[0], rxLater[1] - rx[1], rxLater[2] - rx[2]};
    const double geo[3] = {rec.geodetic[0] * kDeg, rec.geodetic[1] * kDeg, rec.geodetic[2]};
    const double tow = rec.towSeconds + offsetMs / 1000.0;
    std::map<int, double> out;
    for (const InView& v : inView) {
        const nvrinexeph::RinexEphemeris* best = nullptr;
        for (const auto& r : nav) {
            if (r.prn != v.prn || r.health != 0) continue;
            // Among the healthy records of this PRN the one whose toe lies nearest to tow wins. On
            // a tie the strict comparison keeps the record that came first in the file.
            if (!best || std::fabs(r.toe - tow) < std::fabs(best->toe - tow)) best = &r;
        }
        // A satellite without a usable orbit is left out of the map instead of failing here, so a
        // caller must check for the key before relying on it.
        if (best == nullptr) continue;
        const SNvPackedEphemeris packed = nvrinexeph::Pack(*best);
        SNvEphemerisOrbit orbit{};
        if (NvEphemerisToEngineering(&packed, &orbit) != ENvOk) continue;
        const SNvGpsTime t{2190, static_cast<uint32_t>(tow),
                           static_cast<uint32_t>(std::fmod(tow, 1.0) * 1e9)};
        SNvSatState state{};
        state.time = t;
        double elevation = 0;
        if (NvSatPositionFromEphemeris(&orbit, &t, 1, &state, 1, 0, &elevation, rx, geo) != ENvOk)
            continue;
        double d[3], range = 0;
        for (int k = 0; k < 3; ++k) {
            d[k] = state.position[k] - rx[k];
            range += d[k] * d[k];
        }
        range = std::sqrt(range);
        double rate = 0;
        // Projects the velocity of the satellite relative to the receiver onto the line of sight.
        // The rate is positive while the range grows, hence the minus sign below: a range growing
        // by 190.29 m/s gives about -1000 Hz.
        for (int k = 0; k < 3; ++k) rate += (state.velocity[k] - velocity[k]) * d[k] / range;
        out[v.prn] = -rate / kLambda;
    }
    return out;
}

// Loads keepMs of samples after passing over the first skipMs. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<uint8_t> LoadRaw(const Recording& rec, uint64_t skipMs, uint64_t keepMs) {
    std::vector<uint8_t> raw;
    std::string error;
    EXPECT_TRUE(
        iq1conv::LoadIq1AsRaw(kData + "/" + rec.name + ".iq1", skipMs, keepMs, &raw, &error))
        << error;
    return raw;
}

// NvTrackInBatches over one snapshot of the recording, every satellite in
// view listed with its predicted Doppler.
struct Tracked {
    uint16_t count = 0;
    SNvSnapResult results[kNvMaxMeasurements]{};
    // The pointer leads into this object's own array, so the Tracked must outlive it. Null means
    // that the satellite was not reported, which the tests accept for low ones.
    const SNvSnapResult* Find(int prn) const {
        for (uint16_t i = 0; i < count; ++i) {
            if (results[i].prn == prn) return &results[i];
        }
        return nullptr;
    }
};

// With listed false the request carries no prediction, and the tracker has just the candidate PRNs
// 1 to 32 to search. wanted is a copy, so the number the tracker writes back to it is dropped;
// callers read count instead.
Tracked Track(const std::vector<uint8_t>& raw, uint16_t lengthMs,
              const std::map<int, double>& dopplers, uint8_t wanted = 0, bool listed = true) {
    auto work = NewWork();
    SNvSnapRequest r{};
    r.snapLengthMs = lengthMs;
    r.processLengthMs = lengthMs;
    r.searchWindow = 1000;
    if (listed) {
        for (const auto& [prn, doppler] : dopplers)
            AddPrediction(&r, static_cast<uint8_t>(prn), static_cast<float>(doppler));
    }
    const SNvSnapThresholds engine = DefaultThresholds();
    SNvSatPredictionList scratch{};
    SNvCandidateList candidates{};
    candidates.count = 32;
    for (int i = 0; i < 32; ++i) candidates.prn[i] = static_cast<uint16_t>(i + 1);
    uint8_t aux[16]{};
    float offset = 0.0f;
    std::atomic<int32_t> cancel{0};
    Tracked t;
    EXPECT_EQ(NvTrackInBatches(&r, raw.data(), work.get(), NvTrackGetMinWorkSize(), &engine, 0.0f,
                               &t.count, t.results, aux, &offset, &wanted, &scratch, &candidates,
                               &cancel, 0, 0),
              0);
    // The tracker was handed the address of engine, so this shows that the caller's thresholds
    // came through the call unchanged.
    EXPECT_TRUE(SameThresholds(engine, DefaultThresholds()));
    return t;
}

// Code phase (samples) moves by -f dt / 1540 chips: a positive Doppler
// shortens the code period, so each period starts earlier.
double CodeStepChips(const SNvSnapResult& first, const SNvSnapResult& later) {
    // The 1023-chip code spans 1024 samples here, and the phase wraps at its end. A step from
    // sample 1020 to sample 4 gives -1016 samples or -1015.01 chips, which the wrap below turns
    // into the true +7.99 chips.
    double d = (later.codePhase - first.codePhase) * 1023.0 / 1024.0;
    if (d > 511.5) d -= 1023.0;
    if (d < -511.5) d += 1023.0;
    return d;
}

}  // namespace

TEST(NvTrackRecording, FindsEverySatelliteHighInViewWithItsDopplerAndCodeDrift) {
    NvSkipClockScope clock;
    for (const Recording* rec : {&kStatic, &kDynamic}) {
        SCOPED_TRACE(rec->name);
        const std::vector<InView> inView = ReadInView(kData + "/" + rec->name + ".sats.txt");
        const std::map<int, double> predicted = PredictDopplers(*rec, inView, 0.0);
        for (const InView& v : inView) {
            if (v.elevationDeg > 30.0) {
                // Checked before any tracking, so a gap in the navigation data is reported as such
                // and not as a satellite the tracker missed.
                ASSERT_TRUE(predicted.count(v.prn)) << "an orbit for PRN " << v.prn;
            }
        }
        for (uint16_t lengthMs : {128, 512}) {
            SCOPED_TRACE(lengthMs);
            const Tracked t = Track(LoadRaw(*rec, 0, lengthMs), lengthMs, predicted);
            for (const InView& v : inView) {
                const SNvSnapResult* found = t.Find(v.prn);
                if (v.elevationDeg > 30.0) {
                    ASSERT_NE(found, nullptr)
                        << "PRN " << v.prn << " at " << v.elevationDeg << " degrees";
                }
                // A satellite at 30 degrees or lower may be missing, but if it is reported its
                // Doppler has to fit as well.
                if (found != nullptr) {
                    EXPECT_NEAR(found->doppler, predicted.at(v.prn), 31.0)
                        << "PRN " << v.prn << ": half a bin from the prediction";
                }
            }
        }
        // Two 128-ms snapshots 512 ms apart: the code moved by the Doppler's drift.
        const Tracked first = Track(LoadRaw(*rec, 0, 128), 128, predicted);
        // The second snapshot covers 512 to 640 ms, and its predictions are made anew for that
        // start because the Doppler changes with time.
        const Tracked later =
            Track(LoadRaw(*rec, 512, 128), 128, PredictDopplers(*rec, inView, 512.0));
        for (const InView& v : inView) {
            if (v.elevationDeg <= 30.0) continue;
            const SNvSnapResult* a = first.Find(v.prn);
            const SNvSnapResult* b = later.Find(v.prn);
            ASSERT_TRUE(a != nullptr && b != nullptr) << "PRN " << v.prn;
            // The mean of the two ends stands for the Doppler over the whole gap. At 3080 Hz the
            // expected step is -3080 * 0.512 / 1540 = -1.024 chips.
            const double doppler = 0.5 * (a->doppler + b->doppler);
            EXPECT_NEAR(CodeStepChips(*a, *b), -doppler * 0.512 / 1540.0, 0.2)
                << "PRN " << v.prn << " at " << doppler
                << " Hz; 0.2 chip: each 128-ms code phase carries up to "
                   "about 0.1 sample of interpolation bias (fourth-root parabola over a peak two "
                   "samples wide), "
                   "which changes with the fraction of a sample the code moved";
        }
    }
}

TEST(NvTrackRecording, WeakSignalGivesOnlySatellitesInViewAndMoreWithLength) {
    NvSkipClockScope clock;
    const std::vector<InView> inView =
        ReadInView(kData + "/" + std::string(kWeak.name) + ".sats.txt");
    const std::map<int, double> predicted = PredictDopplers(kWeak, inView, 0.0);
    uint16_t counts[2] = {};
    int i = 0;
    for (uint16_t lengthMs : {128, 512}) {
        SCOPED_TRACE(lengthMs);
        const Tracked t = Track(LoadRaw(kWeak, 0, lengthMs), lengthMs, predicted);
        // No particular satellite is demanded of the weak signal. What is reported must have been
        // predicted and must lie within half a bin of that prediction.
        for (uint16_t k = 0; k < t.count; ++k) {
            ASSERT_TRUE(predicted.count(t.results[k].prn)) << "PRN " << int(t.results[k].prn);
            EXPECT_NEAR(t.results[k].doppler, predicted.at(t.results[k].prn), 31.0)
                << "PRN " << int(t.results[k].prn);
        }
        counts[i++] = t.count;
    }
    // Index 0 holds the count at 128 ms, which may be zero, and index 1 the count at 512 ms, which
    // may not.
    EXPECT_GE(counts[1], counts[0]);
    EXPECT_GT(counts[1], 0);
}

TEST(NvTrackRecording, HypothesisSearchFindsFourSatellitesInView) {
    NvSkipClockScope clock;
    const std::vector<InView> inView =
        ReadInView(kData + "/" + std::string(kStatic.name) + ".sats.txt");
    const std::map<int, double> predicted = PredictDopplers(kStatic, inView, 0.0);
    // The predictions are passed but not listed, so the tracker has to find the Dopplers by itself
    // and the map serves just to judge its answers.
    const Tracked t = Track(LoadRaw(kStatic, 0, 128), 128, predicted, 4, false);
    // The wanted number also limits the list, so exactly four come back even if more could be
    // found.
    ASSERT_EQ(t.count, 4);
    for (uint16_t k = 0; k < t.count; ++k) {
        const int prn = t.results[k].prn;
        ASSERT_TRUE(predicted.count(prn)) << "PRN " << prn;
        EXPECT_NEAR(t.results[k].doppler, predicted.at(prn), 31.0) << "PRN " << prn;
    }
}

}  // namespace nvtrackrecording_test
}  // namespace
