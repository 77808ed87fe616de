// The hot-start search on the first 512 ms of the static Lausanne recording:
// Dopplers and satellite clocks predicted from the day's broadcast orbits at
// the recording's place and time, pseudoranges from the listed ranges and
// ionospheric delays, the navigation bits of the window from the LNAV
// encoder, every satellite 10 s old.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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

const std::string kData = NV_GPS_DATA_DIR;
constexpr double kLambda = 0.19029367279836487;  // L1 wavelength, m
constexpr double kLight = 299792458.0;
constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr uint16_t kWeek = 2190;
constexpr uint32_t kTow = 554400;                 // first sample, a subframe start
const double kPlace[3] = {46.5197, 6.6323, 500.0};  // the README's place (deg, deg, m)

struct Predicted {
    uint8_t prn;
    double elevationDeg;
    double dopplerHz;
    double pseudorangeM;  // listed geometric range - satellite clock + ionosphere
};

// The satellites above 30 degrees, highest first, predicted at the first sample.
std::vector<Predicted> PredictHighSatellites() {
    static const std::vector<nvrinexeph::RinexEphemeris> nav =
        nvrinexeph::ReadRinexNav(kData + "/brdc0010.22n");
    const double geo[3] = {kPlace[0] * kDeg, kPlace[1] * kDeg, kPlace[2]};
    double rx[3];
    NvGeodeticToEcef(geo, rx);
    std::ifstream in(kData + "/lausanne-static-46s.sats.txt");
    std::vector<Predicted> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int prn = 0;
        double azimuth = 0, elevation = 0, range = 0, iono = 0;
        if (!(fields >> prn >> azimuth >> elevation >> range >> iono) || elevation <= 30.0) continue;
        const nvrinexeph::RinexEphemeris* best = nullptr;
        for (const auto& r : nav) {
            if (r.prn != prn || r.health != 0) continue;
            if (!best || std::fabs(r.toe - kTow) < std::fabs(best->toe - kTow)) best = &r;
        }
        if (best == nullptr) continue;
        const SNvPackedEphemeris packed = nvrinexeph::Pack(*best);
        SNvEphemerisOrbit orbit{};
        if (NvEphemerisToEngineering(&packed, &orbit) != ENvOk) continue;
        const SNvGpsTime t{kWeek, kTow, 0};
        SNvSatState state{};
        state.time = t;
        double el = 0;
        if (NvSatPositionFromEphemeris(&orbit, &t, 1, &state, 1, 1, &el, rx, geo) != ENvOk) continue;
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
// sample plus 20 k ms.
void PredictBits(uint8_t prn, SNvSnapRequest* r) {
    RinexNavFile file;
    std::string error;
    ASSERT_TRUE(ReadRinexNav(kData + "/brdc0010.22n", &file, &error)) << error;
    gpssim::lnav::Message message;
    ASSERT_TRUE(gpssim::lnav::MessageFromRinex(file, prn, &message));
    const uint32_t start = kTow - 6;  // the subframe before
    const std::vector<uint8_t> bits = gpssim::lnav::Bits(message, start, 2);
    const size_t first = (6000 - 80) / 20;
    for (size_t k = 0; k < kNvSnapPredictedBits; ++k) r->predictedBits[k] = bits[first + k] == 0 ? 1 : 255;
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

TEST(NvSearchRecording, BothFormsFindEverySatelliteHighInView) {
    NvSkipClockScope clock;
    const std::vector<Predicted> high = PredictHighSatellites();
    ASSERT_GE(high.size(), 4u);
    std::vector<uint8_t> raw;
    std::string error;
    ASSERT_TRUE(iq1conv::LoadIq1AsRaw(kData + "/lausanne-static-46s.iq1", 0, 512, &raw, &error)) << error;
    SNvSnapRequest r{};
    r.snapLengthMs = 512;
    r.processLengthMs = 512;
    r.timeTag.week = kWeek;
    r.timeTag.seconds = kTow;
    for (const Predicted& p : high) {
        SNvSatPrediction& e = r.predictedList.entries[r.predictedList.count++];
        e = SNvSatPrediction{};
        e.prn = p.prn;
        e.source = ENvSatFromEphemeris;
        e.doppler = static_cast<float>(p.dopplerHz);
        e.range = static_cast<float>(p.pseudorangeM);
    }
    PredictBits(high.front().prn, &r);
    const SNvSpThresholds t = nvsearchtest::Thresholds();
    SNvSatTableEntry table[kNvSatTableSize] = {};
    for (auto& e : table) e.time = SNvGpsTime{kWeek, kTow - 10, 0};

    for (const bool fft : {true, false}) {
        SCOPED_TRACE(fft ? "FFT form" : "per-satellite form");
        nvsearchtest::WorkPad pad;
        SNvMeasurementSet set{};
        int16_t indices[33] = {};
        int16_t strong = 0;
        int32_t result = 0;
        if (fft) {
            result = NvSearchSatellites(pad.context(), NvSearchGetWorkPadSize(), raw.data(), &r, 512, table, kWeek,
                                        kTow, &set, &t, indices, 0.0f, 0, &strong, nullptr);
        } else {
            NvSearchInit(pad.context(), &r, &set);
            result = NvSearchSatellitesLoop(pad.context(), raw.data(), &r, 512, &set, &t, indices, 0, nullptr);
        }
        ASSERT_EQ(result, 0);
        EXPECT_NEAR(set.driftCorrection, 0.0, 0.005) << "0.005 ppm: the recording's clock is exact";
        std::vector<double> offsets;
        for (const Predicted& p : high) {
            const SNvSvMeasurement* m = nullptr;
            for (int k = 0; k < set.count; ++k) {
                if (set.entries[k].prn == p.prn) m = &set.entries[k];
            }
            ASSERT_NE(m, nullptr) << "PRN " << int{p.prn} << " at " << p.elevationDeg << " degrees";
            EXPECT_NEAR(m->doppler, p.dopplerHz, 2.0) << "2 Hz: the stated Doppler accuracy, PRN " << int{p.prn};
            offsets.push_back(Wrapped(m->codePhase - ChipsOf(p.pseudorangeM)));
            std::printf("%s PRN %2d: %.1f dB, Doppler %+.2f Hz from the prediction, code %+.3f chip\n",
                        fft ? "FFT" : "per-satellite", p.prn, m->level, m->doppler - p.dopplerHz, offsets.back());
        }
        // One convention for all: every offset within 0.1 chip of their median.
        std::vector<double> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_NEAR(offsets[i], median, 0.1) << "0.1 chip: the stated code accuracy, PRN " << int{high[i].prn};
        }
    }
}

}  // namespace
