// Snapshot position fix from the first second of real (simulated, sign
// quantised) recordings: a plain acquisition refined below a chip gives the
// code phases and Dopplers, the signs of 1-ms correlations the bit edges, and
// the broadcast ephemeris at a point 100 km off the predictions.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "AcquisitionSearch.h"
#include "Iq1Conv.h"
#include "NavSim.h"
#include "NavSimFix.h"
#include "NvGeodesy.h"
#include "NvNcFix.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSampleRate = 1024000.0;
constexpr double kL1 = 1575.42e6;
const std::string kData = NV_GPS_DATA_DIR;
const std::string kBrdc2022 = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";

// Sign samples of the whole capture as complex doubles.
std::vector<std::complex<double>> Unpack(const std::vector<uint8_t>& raw) {
    const size_t count = raw.size() * 4;
    std::vector<int16_t> pairs(2 * count);
    for (size_t ms = 0; ms < raw.size() / 256; ++ms)
        NvDspUnpackOneBitIq(raw.data() + 256 * ms, pairs.data() + 2 * 1024 * ms, 1024, 0);
    std::vector<std::complex<double>> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = {static_cast<double>(pairs[2 * n]), static_cast<double>(pairs[2 * n + 1])};
    return out;
}

// What the test measures for one satellite, referred to the first sample.
struct Measured {
    int prn;
    double codePhaseChips;  // fractional millisecond of the pseudo travel time
    double dopplerHz;
    double bitPhaseMs;  // pseudo travel time within the 20-ms bit
};

class Correlator {
public:
    Correlator(const std::vector<std::complex<double>>& samples, int prn) : samples_(samples) {
        chips_.resize(NvCaChipsPerCode);
        NvCaCodeGenerate(static_cast<uint16_t>(prn), chips_.data());
    }

    // Correlation over one code period from sample `first`, the code's chip 0
    // at sample `lag` (fractional), carrier at `doppler`.
    std::complex<double> Period(long first, double lag, double doppler) const {
        const double chipsPerSample = 1.023e6 * (1.0 + doppler / kL1) / kSampleRate;
        std::complex<double> sum = 0;
        for (long n = first; n < first + 1024 && n < static_cast<long>(samples_.size()); ++n) {
            double phase = std::fmod((n - lag) * chipsPerSample, 1023.0);
            if (phase < 0) phase += 1023.0;
            const double angle = -2.0 * kPi * doppler * n / kSampleRate;
            sum += samples_[n] * std::complex<double>(std::cos(angle), std::sin(angle)) *
                   static_cast<double>(chips_[static_cast<int>(phase)]);
        }
        return sum;
    }

    // Non-coherent amplitude over ten periods.
    double Amplitude(double lag, double doppler) const {
        double power = 0;
        for (int k = 0; k < 10; ++k) power += std::norm(Period(1024L * k, lag, doppler));
        return std::sqrt(power);
    }

private:
    const std::vector<std::complex<double>>& samples_;
    std::vector<int16_t> chips_;
};

Measured Refine(const std::vector<std::complex<double>>& samples, int prn, int lagSamples,
                int dopplerHz) {
    const Correlator c(samples, prn);
    // Doppler from the phase turn between successive periods (squared, so
    // that data-bit flips drop out), over the whole second.
    double doppler = dopplerHz;
    for (int pass = 0; pass < 2; ++pass) {
        std::complex<double> turn = 0, previous = 0;
        for (int k = 0; k < 990; ++k) {
            const std::complex<double> p = c.Period(lagSamples + 1024L * k, lagSamples, doppler);
            if (k > 0) {
                const std::complex<double> d = p * std::conj(previous);
                turn += d * d;
            }
            previous = p;
        }
        doppler += std::arg(turn) / 2.0 / (2.0 * kPi * 1e-3);
    }
    // Code lag to a fraction of a sample: the top of the correlation peak.
    double best = lagSamples, bestAmplitude = -1;
    for (double lag = lagSamples - 1.5; lag <= lagSamples + 1.5; lag += 0.05) {
        const double a = c.Amplitude(lag, doppler);
        if (a > bestAmplitude) bestAmplitude = a, best = lag;
    }
    const double l = c.Amplitude(best - 0.05, doppler), r = c.Amplitude(best + 0.05, doppler);
    const double d = l + r - 2 * bestAmplitude;
    const double lag = d != 0 ? best + 0.05 * 0.5 * (l - r) / d : best;
    // Bit edges: sign changes between successive periods, counted by the
    // period's place within 20.
    int flips[20] = {};
    std::complex<double> previous = 0;
    for (int k = 0; k < 990; ++k) {
        const std::complex<double> p =
            c.Period(static_cast<long>(std::lround(lag)) + 1024L * k, lag, doppler);
        if (k > 0 && std::real(p * std::conj(previous)) < 0) ++flips[k % 20];
        previous = p;
    }
    int edge = 0;
    for (int m = 1; m < 20; ++m)
        if (flips[m] > flips[edge]) edge = m;
    const double fraction = std::fmod(lag / 1024.0 + 1.0, 1.0);
    return {prn, fraction * 1023.0, doppler, std::fmod(edge + fraction, 20.0)};
}

struct Recording {
    const char* name;
    const char* file;
    double lat, lon, height;  // truth at the first sample
};

// CTest names its cases by what GoogleTest prints for the parameter: the
// name, not the object's bytes (which hold pointers, so change every run).
void PrintTo(const Recording& r, std::ostream* os) {
    *os << r.name;
}

class RecordingFix : public testing::TestWithParam<Recording> {};

}  // namespace

TEST_P(RecordingFix, FirstSecondFixesWithin300Metres) {
    const Recording& rec = GetParam();
    const std::string path = kData + "/" + rec.file;
    std::vector<uint8_t> raw;
    std::string error;
    ASSERT_TRUE(iq1conv::LoadIq1AsRaw(path, 0, 1000, &raw, &error)) << error;
    ASSERT_EQ(raw.size(), 256000u);
    iq1conv::TimeSidecar sidecar;
    ASSERT_TRUE(iq1conv::ReadTimeSidecar(iq1conv::SidecarPath(path), &sidecar, &error)) << error;
    const SNvGpsTime t0{static_cast<uint16_t>(sidecar.firstSample.week),
                        sidecar.firstSample.seconds, sidecar.firstSample.nanoseconds};

    // Acquisition: the peaks well above the noise.
    const acquisition::BlockSearch search(raw, 0);
    const std::vector<std::complex<double>> samples = Unpack(raw);
    std::vector<Measured> measured;
    for (int prn = 1; prn <= NvCaPrnCount; ++prn) {
        const acquisition::Detection d = search.Search(prn);
        if (d.ratio < 6.0) continue;
        measured.push_back(Refine(samples, prn, d.codeLagSamples, d.dopplerHz));
    }
    ASSERT_GE(measured.size(), 5u) << "satellites found";

    // Predictions from the broadcast ephemeris at a point 100 km north.
    navsim::Sky sky;
    navsim::Predictor predictor;
    ASSERT_TRUE(sky.LoadRinex(kBrdc2022, &error)) << error;
    ASSERT_TRUE(navsim::LoadPredictor(kBrdc2022, &predictor, &error)) << error;
    const double off = rec.lat + 100000.0 / 6371000.0 * 180.0 / kPi;
    navsim::SnapshotOptions o;
    o.elevationMaskDeg = -5.0;
    const navsim::Snapshot predicted = navsim::MakeSnapshot(
        sky, {off, rec.lon, rec.height, 0.0, 0.0}, t0.week, t0.seconds + t0.nanoseconds * 1e-9, o);
    std::map<int, navsim::Observation> byPrn;
    for (const navsim::Observation& p : predicted.observations) byPrn[p.prn] = p;

    navsim::NcFixInputs in;
    in.measurementTime = t0;
    in.list.mode = 1;
    for (const Measured& m : measured) {
        const auto p = byPrn.find(m.prn);
        if (p == byPrn.end()) continue;  // a false detection: nothing predicted
        SCOPED_TRACE(testing::Message()
                     << "PRN " << m.prn << " code " << m.codePhaseChips << " bit " << m.bitPhaseMs
                     << " predicted " << p->second.predictedMs << " Doppler " << m.dopplerHz);
        in.set.entries[in.set.count++] = {0,
                                          static_cast<uint8_t>(m.prn),
                                          0,
                                          static_cast<float>(m.codePhaseChips),
                                          static_cast<float>(m.dopplerHz),
                                          10.0f,
                                          0,
                                          0,
                                          0};
        SNvNcFixSatEntry& e = in.list.entries[in.list.count++];
        e.satellite = static_cast<uint8_t>(m.prn);
        e.usable = 1;
        e.observation = {t0.seconds,
                         t0.nanoseconds,
                         static_cast<float>(m.bitPhaseMs),
                         static_cast<float>(m.dopplerHz),
                         static_cast<float>(m.codePhaseChips),
                         static_cast<float>(p->second.predictedMs)};
        in.referenceBitPhases[m.prn - 1] = static_cast<float>(p->second.referenceBitPhaseMs);
        in.dataTimes[m.prn - 1] = t0;
    }

    const navsim::NcFixRun run = navsim::RunNcFix(&predictor, &in, 5.0 * kPi / 180.0);
    const SNvNcFixSolution& solution = run.solution;
    ASSERT_EQ(run.result, 0) << "rejected mask " << run.rejected;
    EXPECT_EQ(run.rejected, 0u);
    double truth[3];
    const double geo[3] = {rec.lat * kPi / 180.0, rec.lon * kPi / 180.0, rec.height};
    NvGeodeticToEcef(geo, truth);
    const double at[3] = {solution.x, solution.y, solution.z};
    double local[3];
    NvEcefDifferenceToLocal(at, truth, local);
    EXPECT_LT(std::hypot(local[0], local[1]), 300.0)
        << "horizontal error (m): coarse satellite states, the height row, the ionosphere left in";
    RecordProperty("horizontal_m", std::to_string(std::hypot(local[0], local[1])));
    RecordProperty("vertical_m", std::to_string(local[2]));
}

INSTANTIATE_TEST_SUITE_P(
    FirstSecond, RecordingFix,
    testing::Values(Recording{"lausanne_static", "lausanne-static-46s.iq1", 46.5197, 6.6323, 500.0},
                    // First row of the recording's truth file.
                    Recording{"circle_dynamic", "circle-dynamic-1s.iq1", 35.274015965,
                              137.014864092, 99.999}),
    [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });
