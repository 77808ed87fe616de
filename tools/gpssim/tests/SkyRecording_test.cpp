#include "SkyRecording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "GpsSim.h"
#include "Iq1Conv.h"
#include "NavSim.h"

namespace fs = std::filesystem;

namespace {

class SkyRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sky-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        options_.rinexPath = NV_GPS_DATA_DIR "/brdc0010.22n";
        options_.latitudeDeg = 46.5;
        options_.longitudeDeg = 6.6;
        options_.heightM = 500;
        options_.week = 2190;
        options_.tow = 554400;
        options_.seconds = 1;
        options_.maxSatellites = 3;
        options_.cn0ZenithDbHz = 60;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    gpssim::SkyOptions options_;
};

// The strongest cell of a search over code phase and Doppler of the first
// millisecond, against the mean of all cells.
double PeakOverMean(const std::string& iq1, uint8_t prn) {
    std::vector<std::complex<double>> x(1024);
    for (size_t i = 0; i < x.size(); ++i) {
        const int bits = (static_cast<uint8_t>(iq1[i / 4]) >> (6 - 2 * (i % 4))) & 3;
        x[i] = {bits & 2 ? -1.0 : 1.0, bits & 1 ? -1.0 : 1.0};
    }
    const std::vector<int8_t> code = gpssim::CaCode(prn);
    std::vector<double> replica(1024);
    for (size_t k = 0; k < replica.size(); ++k) replica[k] = code[k * 1023 / 1024];
    double peak = 0, sum = 0;
    int cells = 0;
    for (double doppler = -5000; doppler <= 5000; doppler += 500) {
        std::vector<std::complex<double>> wiped(x.size());
        for (size_t k = 0; k < x.size(); ++k)
            wiped[k] = x[k] * std::polar(1.0, -2 * M_PI * doppler * static_cast<double>(k) /
                                                  gpssim::kSampleRateSps);
        for (size_t shift = 0; shift < 1024; ++shift) {
            std::complex<double> c = 0;
            for (size_t k = 0; k < 1024; ++k) c += wiped[k] * replica[(k + 1024 - shift) % 1024];
            peak = std::max(peak, std::norm(c));
            sum += std::norm(c);
            ++cells;
        }
    }
    return peak / (sum / cells);
}

TEST_F(SkyRecordingTest, WritesTheHighestSatellitesAndOnlyThemIntoTheRecording) {
    const fs::path path = dir_ / "sky.iq1";
    std::vector<gpssim::SkySatellite> satellites;
    std::string error;
    ASSERT_TRUE(gpssim::WriteSkyRecording(options_, path.string(), &satellites, &error)) << error;

    ASSERT_EQ(satellites.size(), 3u);
    for (size_t i = 0; i < satellites.size(); ++i) {
        SCOPED_TRACE(satellites[i].prn);
        if (i > 0)
            EXPECT_LE(satellites[i].elevationDeg, satellites[i - 1].elevationDeg)
                << "highest first";
        EXPECT_GE(satellites[i].elevationDeg, options_.elevationMaskDeg);
        EXPECT_NEAR(satellites[i].cn0DbHz,
                    60 - 10 * (1 - std::sin(satellites[i].elevationDeg * M_PI / 180)), 1e-9);
    }
    const std::string iq1 = Bytes(path);
    ASSERT_EQ(iq1.size(), 256000u) << "1.024 MHz, four samples a byte";
    iq1conv::TimeSidecar sidecar;
    ASSERT_TRUE(iq1conv::ReadTimeSidecar(iq1conv::SidecarPath(path.string()), &sidecar, &error))
        << error;
    EXPECT_EQ(sidecar.firstSample.week, 2190u);
    EXPECT_EQ(Bytes(dir_ / "sky.truth.csv"), "  0.0, 46.5000000, 6.6000000, 500.000\n");

    for (const gpssim::SkySatellite& s : satellites)
        EXPECT_GT(PeakOverMean(iq1, static_cast<uint8_t>(s.prn)), 30)
            << "PRN " << s.prn << " is in the signal";
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        if (std::none_of(satellites.begin(), satellites.end(),
                         [&](const auto& s) { return s.prn == prn; })) {
            EXPECT_LT(PeakOverMean(iq1, prn), 20) << "PRN " << int(prn) << " is not";
            break;
        }
    }

    std::vector<gpssim::SkySatellite> again;
    ASSERT_TRUE(gpssim::WriteSkyRecording(options_, (dir_ / "again.iq1").string(), &again, &error))
        << error;
    EXPECT_EQ(Bytes(dir_ / "again.iq1"), iq1) << "the same options give the same bytes";
}

// How far (m) prn's code lies in the recording behind the geometric pseudo
// travel time from the sky's orbits: where an early and a late correlator
// half a chip apart, summed without their phase over `ms` milliseconds, meet.
double CodeDelayM(const std::string& iq1, const navsim::Sky& sky, const navsim::Real rx[3],
                  navsim::Real t0, int prn, int ms) {
    using navsim::Real;
    const std::vector<int8_t> code = gpssim::CaCode(static_cast<uint8_t>(prn));
    std::vector<Real> travel(ms + 1);
    for (int m = 0; m <= ms; ++m) {
        Real elevation = 0;
        if (!navsim::PseudoTravelTime(sky, prn, t0 + m * 1e-3L, rx, &travel[m], &elevation))
            return NAN;
    }
    auto power = [&](double delayChips) {
        double sum = 0;
        for (int m = 0; m < ms; ++m) {
            std::complex<double> c = 0;
            for (int k = 0; k < 1024; ++k) {
                const size_t i = static_cast<size_t>(m) * 1024 + k;
                const int bits = (static_cast<uint8_t>(iq1[i / 4]) >> (6 - 2 * (i % 4))) & 3;
                const std::complex<double> x(bits & 2 ? -1.0 : 1.0, bits & 1 ? -1.0 : 1.0);
                const Real since = k / static_cast<Real>(gpssim::kSampleRateSps);
                const Real T = travel[m] + (travel[m + 1] - travel[m]) * since * 1000;
                const Real t = m * 1e-3L + since;
                Real chip = std::fmod((t - T) * 1023000.0L - delayChips, 1023.0L);
                if (chip < 0) chip += 1023;
                const double cycles = static_cast<double>(std::fmod(navsim::kL1 * T, 1.0L));
                c += x * std::polar(1.0, 2 * M_PI * cycles) *
                     static_cast<double>(code[static_cast<size_t>(chip)]);
            }
            sum += std::norm(c);
        }
        return sum;
    };
    double low = -0.4, high = 0.4;  // chips
    for (int step = 0; step < 14; ++step) {
        const double mid = (low + high) / 2;
        (power(mid - 0.25) > power(mid + 0.25) ? high : low) = mid;
    }
    return (low + high) / 2 * 299792458.0 / 1023000.0;
}

TEST_F(SkyRecordingTest, TheTroposphereDelaysTheLowSatellitesMost) {
    options_.maxSatellites = 32;
    const fs::path path = dir_ / "sky.iq1";
    std::vector<gpssim::SkySatellite> satellites;
    std::string error;
    ASSERT_TRUE(gpssim::WriteSkyRecording(options_, path.string(), &satellites, &error)) << error;
    ASSERT_GE(satellites.size(), 6u);
    const std::string iq1 = Bytes(path);
    navsim::Sky sky;
    ASSERT_TRUE(sky.LoadRinex(options_.rinexPath, &error)) << error;
    navsim::Real rx[3];
    navsim::GeodeticToEcef(options_.latitudeDeg * M_PI / 180, options_.longitudeDeg * M_PI / 180,
                           options_.heightM, rx);
    const navsim::Real t0 = navsim::GpsSeconds(2190, options_.tow);
    // The highest (about 2.2 m) and the lowest (about 15 m at 8 degrees); the
    // measure is good to a few metres over 400 ms of this sky.
    const gpssim::SkySatellite& high = satellites.front();
    const gpssim::SkySatellite& low = satellites.back();
    for (const gpssim::SkySatellite& s : {high, low})
        EXPECT_NEAR(s.troposphereM,
                    navsim::TroposphereDelayM(options_.heightM, s.elevationDeg * M_PI / 180), 1e-6)
            << "PRN " << s.prn;
    ASSERT_GT(low.troposphereM, 10.0) << "elevation " << low.elevationDeg;
    const double highDelay = CodeDelayM(iq1, sky, rx, t0, high.prn, 400);
    const double lowDelay = CodeDelayM(iq1, sky, rx, t0, low.prn, 400);
    EXPECT_NEAR(highDelay, high.troposphereM, 3.0) << "PRN " << high.prn;
    EXPECT_NEAR(lowDelay, low.troposphereM, 3.0) << "PRN " << low.prn;
    EXPECT_GT(lowDelay - highDelay, 0.5 * (low.troposphereM - high.troposphereM))
        << "the low satellite's signal comes later by its longer path through the troposphere";
}

TEST_F(SkyRecordingTest, RefusalsNameTheirFile) {
    const struct {
        const char* name;
        void (*change)(gpssim::SkyOptions*);
        std::string says;
    } cases[] = {
        {"no navigation file", [](gpssim::SkyOptions* o) { o->rinexPath = "/nonexistent/nav.22n"; },
         "/nonexistent/nav.22n"},
        {"nothing above the mask", [](gpssim::SkyOptions* o) { o->elevationMaskDeg = 91; },
         "no satellite above the mask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpssim::SkyOptions o = options_;
        c.change(&o);
        std::string error;
        EXPECT_FALSE(gpssim::WriteSkyRecording(o, (dir_ / "x.iq1").string(), nullptr, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
