// The hot-start search on the first 512 ms of the Lausanne recordings:
// Dopplers and satellite clocks predicted from the day's broadcast orbits at
// the recording's place and time, pseudoranges from the listed ranges and
// ionospheric delays, the navigation bits of the window from the LNAV
// encoder, every satellite 10 s old.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Iq1Conv.h"
#include "Lnav.h"
#include "NvGeodesy.h"
#include "NvOrbit.h"
#include "NvSearch.h"
#include "RinexNav.h"
#include "support/NvRinexEphemeris.h"
#include "support/NvSearchTestSupport.h"
#include "support/NvSkipClock.h"

namespace {
namespace nvsearchrecording_test {

namespace {

const std::string kData = NV_GPS_DATA_DIR;
constexpr double kLambda = 0.19029367279836487;  // L1 wavelength, m
constexpr double kLight = 299792458.0;
constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr uint16_t kWeek = 2190;
constexpr uint32_t kTow = 554400;  // static file's first sample, a subframe start
constexpr uint32_t kWeakTow = 555600;
const double kPlace[3] = {46.5197, 6.6323, 500.0};  // the README's place (deg, deg, m)

struct Predicted {
    uint8_t prn;
    double elevationDeg;
    double dopplerHz;
    double pseudorangeM;  // listed geometric range - satellite clock + ionosphere
};

// The satellites of a recording above minElevationDeg, highest first,
// predicted at its first sample (week kWeek, tow).
std::vector<Predicted> PredictSatellites(const std::string& name, uint32_t tow,
                                         double minElevationDeg) {
    static const std::vector<nvrinexeph::RinexEphemeris> nav =
        nvrinexeph::ReadRinexNav(kData + "/brdc0010.22n");
    const double geo[3] = {kPlace[0] * kDeg, kPlace[1] * kDeg, kPlace[2]};
    double rx[3];
    NvGeodeticToEcef(geo, rx);
    std::ifstream in(kData + "/" + name + ".sats.txt");
    std::vector<Predicted> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int prn = 0;
        double azimuth = 0, elevation = 0, range = 0, iono = 0;
        if (!(fields >> prn >> azimuth >> elevation >> range >> iono) ||
            elevation <= minElevationDeg)
            continue;
        const nvrinexeph::RinexEphemeris* best = nullptr;
        for (const auto& r : nav) {
            if (r.prn != prn || r.health != 0) continue;
            if (!best || std::fabs(r.toe - tow) < std::fabs(best->toe - tow)) best = &r;
        }
        if (best == nullptr) continue;
        const SNvPackedEphemeris packed = nvrinexeph::Pack(*best);
        SNvEphemerisOrbit orbit{};
        if (NvEphemerisToEngineering(&packed, &orbit) != ENvOk) continue;
        const SNvGpsTime t{kWeek, tow, 0};
        SNvSatState state{};
        state.time = t;
        double el = 0;
        if (NvSatPositionFromEphemeris(&orbit, &t, 1, &state, 1, 1, &el, rx, geo) != ENvOk)
            continue;
        double d[3], geometric = 0;
        for (int k = 0; k < 3; ++k) {
            d[k] = state.position[k] - rx[k];
            geometric += d[k] * d[k];
        }
        geometric = std::sqrt(geometric);
        double rate = 0;
        for (int k = 0; k < 3; ++k) rate += state.velocity[k] * d[k] / geometric;
        // The recording's own geometric range: ours from the broadcast orbit
        // differs from it by up to 50 m (0.17 chip) satellite by satellite.
        out.push_back({static_cast<uint8_t>(prn), elevation, -rate / kLambda,
                       range - kLight * state.clockCorrection + iono});
    }
    std::sort(out.begin(), out.end(), [](const Predicted& a, const Predicted& b) {
        return a.elevationDeg > b.elevationDeg;
    });
    return out;
}

// Predicted bit k of the request is the bit sent 80 ms before the first
// sample (at tow, a subframe start) plus 20 k ms.
void PredictBits(uint8_t prn, uint32_t tow, SNvSnapRequest* r) {
    RinexNavFile file;
    std::string error;
    ASSERT_TRUE(ReadRinexNav(kData + "/brdc0010.22n", &file, &error)) << error;
    gpssim::lnav::Message message;
    ASSERT_TRUE(gpssim::lnav::MessageFromRinex(file, prn, &message));
    const uint32_t start = tow - 6;  // the subframe before
    const std::vector<uint8_t> bits = gpssim::lnav::Bits(message, start, 2);
    const size_t first = (6000 - 80) / 20;
    for (size_t k = 0; k < kNvSnapPredictedBits; ++k)
        r->predictedBits[k] = bits[first + k] == 0 ? 1 : 255;
    r->predictedBitsCount = kNvSnapPredictedBits;
}

// Code phase (chips) where a pseudorange puts the code period's start.
double ChipsOf(double pseudorangeM) {
    const double ms = pseudorangeM / kLight * 1000.0;
    return (ms - std::floor(ms)) * 1023.0;
}

double Wrapped(double chips) {
    while (chips > 511.5) chips -= 1023.0;
    while (chips <= -511.5) chips += 1023.0;
    return chips;
}

// The request of a recording's first 512 ms (raw stream) for the given
// satellites, the predicted bits of the first of them.
SNvSnapRequest Request(const std::vector<Predicted>& satellites, uint32_t tow) {
    SNvSnapRequest r{};
    r.snapLengthMs = 512;
    r.processLengthMs = 512;
    r.timeTag.week = kWeek;
    r.timeTag.seconds = tow;
    for (const Predicted& p : satellites) {
        SNvSatPrediction& e = r.predictedList.entries[r.predictedList.count++];
        e = SNvSatPrediction{};
        e.prn = p.prn;
        e.source = ENvSatFromEphemeris;
        e.doppler = static_cast<float>(p.dopplerHz);
        e.range = static_cast<float>(p.pseudorangeM);
    }
    PredictBits(satellites.front().prn, tow, &r);
    return r;
}

std::vector<uint8_t> FirstMs(const std::string& name) {
    std::vector<uint8_t> raw;
    std::string error;
    EXPECT_TRUE(iq1conv::LoadIq1AsRaw(kData + "/" + name + ".iq1", 0, 512, &raw, &error)) << error;
    return raw;
}

// One run of the FFT form or the per-satellite form, every satellite 10 s old.
SNvMeasurementSet Search(bool fft, const std::vector<uint8_t>& raw, SNvSnapRequest* r) {
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    const uint32_t tow = r->timeTag.seconds;
    SNvSatTableEntry table[kNvSatTableSize] = {};
    for (auto& e : table) e.time = SNvGpsTime{kWeek, tow - 10, 0};
    nvsearchtest::WorkPad pad;
    SNvMeasurementSet set{};
    int16_t indices[33] = {};
    int16_t strong = 0;
    int32_t result = 0;
    if (fft) {
        result =
            NvSearchSatellites(pad.context(), NvSearchGetWorkPadSize(), raw.data(), r, 512, table,
                               kWeek, tow, &set, &t, indices, 0.0f, 0, &strong, nullptr);
    } else {
        NvSearchInit(pad.context(), r, &set);
        result = NvSearchSatellitesLoop(pad.context(), raw.data(), r, 512, &set, &t, indices, 0,
                                        nullptr);
    }
    EXPECT_EQ(result, 0);
    return set;
}

const SNvSvMeasurement* Entry(const SNvMeasurementSet& set, uint8_t prn) {
    for (int k = 0; k < set.count; ++k) {
        if (set.entries[k].prn == prn) return &set.entries[k];
    }
    return nullptr;
}

TEST(NvSearchRecording, BothFormsFindEverySatelliteHighInView) {
    NvSkipClockScope clock;
    const std::vector<Predicted> high = PredictSatellites("lausanne-static-46s", kTow, 30.0);
    ASSERT_GE(high.size(), 4u);
    const std::vector<uint8_t> raw = FirstMs("lausanne-static-46s");
    for (const bool fft : {true, false}) {
        SCOPED_TRACE(fft ? "FFT form" : "per-satellite form");
        SNvSnapRequest r = Request(high, kTow);
        const SNvMeasurementSet set = Search(fft, raw, &r);
        EXPECT_NEAR(set.driftCorrection, 0.0, 0.005) << "0.005 ppm: the recording's clock is exact";
        std::vector<double> offsets;
        for (const Predicted& p : high) {
            const SNvSvMeasurement* m = Entry(set, p.prn);
            ASSERT_NE(m, nullptr) << "PRN " << int{p.prn} << " at " << p.elevationDeg << " degrees";
            EXPECT_NEAR(m->doppler, p.dopplerHz, 2.0)
                << "2 Hz: the stated Doppler accuracy, PRN " << int{p.prn};
            offsets.push_back(Wrapped(m->codePhase - ChipsOf(p.pseudorangeM)));
            std::printf(
                "%s PRN %2d: %.1f dB, Doppler %+.2f Hz from the prediction, code %+.3f chip\n",
                fft ? "FFT" : "per-satellite", p.prn, m->level, m->doppler - p.dopplerHz,
                offsets.back());
        }
        // One convention for all: every offset within 0.1 chip of their median.
        std::vector<double> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_NEAR(offsets[i], median, 0.1)
                << "0.1 chip: the stated code accuracy, PRN " << int{high[i].prn};
        }
    }
}

// Six decibels weaker, every satellite in view listed beside PRNs that are
// not in the signal, predicted where a satellite could be: none of those is
// reported, whatever the weak ones give.
TEST(NvSearchRecording, WeakFileReportsNoSatelliteOutOfView) {
    NvSkipClockScope clock;
    std::vector<Predicted> listed = PredictSatellites("lausanne-weak-7s", kWeakTow, 0.0);
    ASSERT_GE(listed.size(), 10u);
    const uint8_t absent[] = {1, 3, 4, 6, 10, 12};
    for (size_t k = 0; k < std::size(absent); ++k) {
        listed.push_back(
            {absent[k], -1.0, -2500.0 + 900.0 * static_cast<double>(k), 2.1e7 + 7.3e5 * k});
    }
    const std::vector<uint8_t> raw = FirstMs("lausanne-weak-7s");
    for (const bool fft : {true, false}) {
        SCOPED_TRACE(fft ? "FFT form" : "per-satellite form");
        SNvSnapRequest r = Request(listed, kWeakTow);
        const SNvMeasurementSet set = Search(fft, raw, &r);
        for (int k = 0; k < set.count; ++k) {
            const uint8_t prn = set.entries[k].prn;
            std::printf("%s PRN %2d: %.1f dB, status %d\n", fft ? "FFT" : "per-satellite", prn,
                        set.entries[k].level, set.entries[k].source);
            EXPECT_EQ(std::count(std::begin(absent), std::end(absent), prn), 0)
                << "PRN " << int{prn};
        }
    }
}

}  // namespace

}  // namespace nvsearchrecording_test
}  // namespace
