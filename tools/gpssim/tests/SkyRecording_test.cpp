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
#include "RecordingReport.h"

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
        if (i > 0) {
            EXPECT_LE(satellites[i].elevationDeg, satellites[i - 1].elevationDeg)
                << "highest first";
        }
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

// What a receiver measures of one satellite in the recording's millisecond
// ms against what the truth file says it should: the code's delay (m,
// later positive) and the carrier's phase (cycles, modulo half a cycle for
// the data bits). The truth is the receiver's place from the truth rows,
// the satellite's orbit and the troposphere from navsim; a crystal off by
// driftPpm takes its samples that much faster and mixes with a local
// oscillator as far off.
struct Residual {
    double codeM = 0;
    double carrierCycles = 0;
    double strength = 0;  // of the correlation, 1 without a bit edge inside
};

// One millisecond of satellite's signal (no noise) and what the truth puts
// into it: the travel time at its ends, the first sample's GPS time.
struct Millisecond {
    std::vector<std::complex<float>> x = std::vector<std::complex<float>>(1024);
    std::vector<int8_t> code;
    navsim::Real t0 = 0, first = 0, step = 0, travelA = 0, travelB = 0;
    double driftPpm = 0;

    // The sample k's code chip delayed by delayChips, and its carrier turns.
    void Expected(int k, double delayChips, navsim::Real* chip, double* turn) const {
        using navsim::Real;
        const Real since = first + k * step;
        const Real travel = travelA + (travelB - travelA) * (k / 1024.0L);
        *chip = std::fmod((t0 + since - travel) * 1023000.0L - delayChips, 1023.0L);
        if (*chip < 0) *chip += 1023;
        const Real cycles =
            -navsim::kL1 * travel - navsim::kL1 * static_cast<Real>(driftPpm) * 1e-6L * since;
        *turn = static_cast<double>(cycles - std::floor(cycles));
    }
    // The carrier wiped off as the truth has it, against square chips.
    std::complex<double> Correlate(double delayChips) const {
        std::complex<double> sum = 0;
        for (int k = 0; k < 1024; ++k) {
            navsim::Real chip = 0;
            double turn = 0;
            Expected(k, delayChips, &chip, &turn);
            sum += std::complex<double>(x[k]) * std::polar(1.0, -2 * M_PI * turn) *
                   static_cast<double>(code[static_cast<size_t>(chip)]);
        }
        return sum;
    }
};

Millisecond TakeMillisecond(const gpssim::SkySignal& signal, size_t satellite,
                            const gpssim::SkyOptions& o,
                            const std::vector<recreport::TruthRow>& truth, uint64_t ms) {
    using navsim::Real;
    navsim::Sky sky;
    std::string error;
    EXPECT_TRUE(sky.LoadRinex(o.rinexPath, &error)) << error;
    const int prn = signal.Satellites()[satellite].prn;
    Millisecond m;
    m.t0 = navsim::GpsSeconds(static_cast<int>(o.week), o.tow);
    m.driftPpm = o.driftPpm;
    const Real scale = 1 + static_cast<Real>(o.driftPpm) * 1e-6L;
    // The expected pseudo travel time at GPS time t0 + since, from the truth.
    auto expected = [&](double since) {
        const recreport::TruthRow* a = &truth.front();
        const recreport::TruthRow* b = &truth.front();
        for (size_t i = 0; i + 1 < truth.size(); ++i) {
            if (truth[i].seconds <= since) {
                a = &truth[i];
                b = &truth[i + 1];
            }
        }
        const double w =
            b->seconds > a->seconds ? (since - a->seconds) / (b->seconds - a->seconds) : 0.0;
        Real pa[3], pb[3], rx[3];
        navsim::GeodeticToEcef(a->latitudeDeg * M_PI / 180, a->longitudeDeg * M_PI / 180,
                               a->heightM, pa);
        navsim::GeodeticToEcef(b->latitudeDeg * M_PI / 180, b->longitudeDeg * M_PI / 180,
                               b->heightM, pb);
        for (int k = 0; k < 3; ++k) rx[k] = pa[k] + (pb[k] - pa[k]) * w;
        Real travel = 0, elevation = 0;
        EXPECT_TRUE(navsim::PseudoTravelTime(sky, prn, m.t0 + since, rx, &travel, &elevation));
        return travel +
               navsim::TroposphereDelayM(o.heightM, static_cast<double>(elevation)) / navsim::kC;
    };
    m.first = static_cast<Real>(ms) * 1e-3L / scale;  // GPS seconds from t0
    m.step = 1e-3L / scale / 1024;
    m.travelA = expected(static_cast<double>(m.first));
    m.travelB = expected(static_cast<double>(m.first + 1024 * m.step));
    signal.AddMillisecond(satellite, ms, m.x.data());
    m.code = gpssim::CaCode(static_cast<uint8_t>(prn));
    return m;
}

Residual MeasureAt(const gpssim::SkySignal& signal, size_t satellite, const gpssim::SkyOptions& o,
                   const std::vector<recreport::TruthRow>& truth, uint64_t ms) {
    const Millisecond m = TakeMillisecond(signal, satellite, o, truth, ms);
    const std::vector<std::complex<float>>& x = m.x;
    const std::vector<int8_t>& code = m.code;
    auto correlate = [&m](double delayChips) { return m.Correlate(delayChips); };
    Residual r;
    const std::complex<double> prompt = correlate(0);
    const double amplitude = gpssim::AmplitudeFor(signal.Satellites()[satellite].cn0DbHz) * 1024;
    r.strength = std::abs(prompt) / amplitude;
    double angle = std::arg(prompt) / (2 * M_PI);  // the bit may turn it half a cycle
    angle -= std::round(angle * 2) / 2;
    r.carrierCycles = angle;
    // The code: each sample's sign against the chip the truth puts there,
    // delayed by d. Only samples near a chip edge tell delays apart, so the
    // delays that miss fewest samples form a band a fraction of a metre wide.
    const double bit = prompt.real() < 0 ? -1.0 : 1.0;
    auto misses = [&](double delayChips) {
        int count = 0;
        for (int k = 0; k < 1024; ++k) {
            navsim::Real chip = 0;
            double turn = 0;
            m.Expected(k, delayChips, &chip, &turn);
            const double value =
                (std::complex<double>(x[k]) * std::polar(1.0, -2 * M_PI * turn)).real() * bit;
            if ((value < 0) != (code[static_cast<size_t>(chip)] < 0)) ++count;
        }
        return count;
    };
    int fewest = 1 << 30;
    double from = 0, to = 0;
    for (double d = -0.1; d <= 0.1; d += 0.0005) {
        const int n = misses(d);
        if (n < fewest) {
            fewest = n;
            from = to = d;
        } else if (n == fewest) {
            to = d;
        }
    }
    r.codeM = (from + to) / 2 * 299792458.0 / 1023000.0;
    return r;
}

// A driving receiver's signal follows the truth file's rows instant by
// instant: on the straight, in the turn and after it, with an exact crystal
// and one off by 2 ppm. A truth a millisecond late or early would move each
// carrier by up to 2.5 cm at 25 m/s (0.13 cycles); a fix that leads its
// truth by 0.4 s could come from a signal that does.
TEST_F(SkyRecordingTest, ADrivingReceiversSignalFollowsItsTruthRows) {
    options_.seconds = 40;
    options_.maxSatellites = 6;
    options_.motion = gpssim::StraightAndTurn(25.0, 60.0);
    for (double drift : {0.0, 2.0}) {
        SCOPED_TRACE("drift " + std::to_string(drift) + " ppm");
        options_.driftPpm = drift;
        std::string error;
        const fs::path truthPath = dir_ / "car.truth.csv";
        std::ofstream(truthPath) << gpssim::TruthText(options_);
        std::vector<recreport::TruthRow> truth;
        ASSERT_TRUE(iq1conv::ReadTruthFile(truthPath.string(), &truth, &error)) << error;
        ASSERT_EQ(truth.size(), 400u) << "10 rows a second";
        gpssim::SkySignal signal;
        ASSERT_TRUE(signal.Make(options_, &error)) << error;
        ASSERT_EQ(signal.Satellites().size(), 6u);
        int measured = 0;
        // On the straight, mid-turn (5 m/s^2 towards its centre) and after it,
        // each on a truth row (between them the turn bends away from the
        // straight line between its rows by up to 6 mm).
        for (uint64_t ms : {5000u, 27500u, 38000u}) {
            for (size_t i = 0; i < signal.Satellites().size(); ++i) {
                SCOPED_TRACE("PRN " + std::to_string(signal.Satellites()[i].prn) + " at " +
                             std::to_string(ms) + " ms");
                const Residual r = MeasureAt(signal, i, options_, truth, ms);
                const Residual later = MeasureAt(signal, i, options_, truth, ms + 100);
                if (r.strength < 0.9 || later.strength < 0.9) continue;  // a bit edge inside
                ++measured;
                EXPECT_NEAR(r.codeM, 0.0, 2.0)
                    << "code against the truth rows (2 m: a millisecond's chip edges)";
                EXPECT_NEAR(r.carrierCycles, 0.0, 0.01)
                    << "carrier phase against the truth rows (0.01 cycles: 2 mm)";
                EXPECT_NEAR((later.carrierCycles - r.carrierCycles) / 0.1, 0.0, 0.1)
                    << "Doppler over the next 0.1 s against the truth rows, Hz";
            }
        }
        EXPECT_GE(measured, 12) << "most instants hold no bit edge";
    }
}

// Through a front end's low-pass the correlation peak is rounded as the
// spectrum left to it says, stays centred on the truth (the filter delays
// nothing), and the code keeps the power the C/N0 gives.
TEST_F(SkyRecordingTest, AFrontEndRoundsThePeakWithoutMovingIt) {
    const std::vector<recreport::TruthRow> truth = {
        {0.0, options_.latitudeDeg, options_.longitudeDeg, options_.heightM}};
    // The square code's spectrum sinc^2 kept within +-band: the peak's value
    // half a chip off over its value on the truth.
    auto expectedShoulder = [](double bandHz) {
        double at0 = 0, atHalf = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            const double f = (-1 + (i + 0.5) * 2.0 / n) * bandHz / 1023000.0;  // chips^-1
            const double s = std::pow(std::sin(M_PI * f) / (M_PI * f), 2);
            at0 += s;
            atHalf += s * std::cos(M_PI * f);
        }
        return atHalf / at0;
    };
    struct Case {
        double frontEndHz, shoulder;
    };
    for (const Case& c : {Case{0, 0.5}, Case{512000, expectedShoulder(512000)},
                          Case{1000000, expectedShoulder(1000000)}}) {
        SCOPED_TRACE("front end " + std::to_string(c.frontEndHz) + " Hz");
        options_.frontEndHz = c.frontEndHz;
        std::string error;
        gpssim::SkySignal signal;
        ASSERT_TRUE(signal.Make(options_, &error)) << error;
        const Millisecond m = TakeMillisecond(signal, 0, options_, truth, 200);
        const double prompt = std::abs(m.Correlate(0));
        EXPECT_NEAR(std::abs(m.Correlate(0.5)) / prompt, c.shoulder, 0.02) << "late shoulder";
        EXPECT_NEAR(std::abs(m.Correlate(-0.5)) / prompt, c.shoulder, 0.02) << "early shoulder";
        EXPECT_GT(prompt, std::abs(m.Correlate(0.05))) << "the peak on the truth";
        EXPECT_GT(prompt, std::abs(m.Correlate(-0.05))) << "the peak on the truth";
        double power = 0;
        for (const std::complex<float>& v : m.x) power += std::norm(std::complex<double>(v));
        const double amplitude = gpssim::AmplitudeFor(signal.Satellites()[0].cn0DbHz);
        EXPECT_NEAR(power / 1024 / (amplitude * amplitude), 1.0, 0.05) << "the code's power";
    }
    EXPECT_GT(expectedShoulder(512000), 0.55) << "a rounded peak, unlike the square chips' 0.5";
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
