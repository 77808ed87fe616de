#include "SkyRecording.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <random>

#include "CommandLine.h"
#include "GpsSim.h"
#include "Iq1Conv.h"
#include "Lnav.h"
#include "InputFile.h"
#include "NavSim.h"
#include "OutputFile.h"
#include "RinexNav.h"

namespace gpssim {

namespace {

using navsim::Real;

constexpr uint32_t kSamplesPerMs = 1024;
constexpr uint32_t kGridMs = 10;  // travel times are computed every 10 ms and interpolated between
constexpr Real kPi = 3.14159265358979323846264338327950288L;
constexpr Real kChipsPerSecond = 1023000.0L;

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// A filtered chip spreads over its neighbours: kPulseReach chips each side.
// The pulse is kept per step of kPulseSteps a chip, for every chip it
// reaches, so a sample costs one row of weights.
constexpr int kPulseReach = 8;
constexpr int kPulseTaps = 2 * kPulseReach + 1;
constexpr int kPulseSteps = 1024;

// One square chip (from 0 to 1) through a brick-wall low-pass of `cycles`
// cycles a chip, one-sided (the sine integrals' difference, summed here),
// scaled to a code of unit power: row s holds, for a sample s / kPulseSteps
// of a chip into chip n, the weights of chips n - kPulseReach .. n + kPulseReach.
std::vector<float> FilteredChip(double cycles) {
    auto pulse = [cycles](double u) {
        constexpr int kSlices = 400;
        double sum = 0;
        for (int j = 0; j < kSlices; ++j) {
            const double x = 2 * cycles * (u - (j + 0.5) / kSlices);
            sum += x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        }
        return 2 * cycles * sum / kSlices;
    };
    std::vector<float> rows(static_cast<size_t>(kPulseSteps * kPulseTaps));
    double power = 0;
    for (int step = 0; step < kPulseSteps; ++step) {
        for (int m = -kPulseReach; m <= kPulseReach; ++m) {
            const double p = pulse((step + 0.5) / kPulseSteps - m);
            rows[static_cast<size_t>(step * kPulseTaps + m + kPulseReach)] = static_cast<float>(p);
            power += p * p / kPulseSteps;
        }
    }
    // The C/N0 asked for is what the sampler gets: the power the filter
    // takes off (about 1.1 dB at half the chip rate) is given back.
    for (float& p : rows) p = static_cast<float>(p / std::sqrt(power));
    return rows;
}

// AddSignal with every chip shaped by the rows of FilteredChip.
void AddFilteredSignal(const std::vector<int8_t>& code, const std::vector<float>& rows,
                       double amplitude, double t0, double codeStart, double chipRate,
                       double phase0, double phaseStep, std::complex<float>* out, size_t count) {
    // The code with kPulseReach chips of its neighbouring periods each side.
    float padded[1023 + 2 * kPulseReach];
    for (int i = 0; i < 1023 + 2 * kPulseReach; ++i)
        padded[i] = code[static_cast<size_t>((i - kPulseReach + 1023) % 1023)];
    std::complex<double> rot(std::cos(phase0), std::sin(phase0));
    const std::complex<double> turn(std::cos(phaseStep), std::sin(phaseStep));
    for (size_t k = 0; k < count; ++k) {
        const double t = t0 + static_cast<double>(k) / kSampleRateSps;
        double chip = std::fmod((t - codeStart) * chipRate, 1023.0);
        if (chip < 0) chip += 1023.0;
        const auto whole = std::min(static_cast<int>(chip), 1022);
        const auto step = std::min(static_cast<int>((chip - whole) * kPulseSteps), kPulseSteps - 1);
        const float* w = &rows[static_cast<size_t>(step * kPulseTaps)];
        const float* c = &padded[whole];  // chip whole - kPulseReach
        float value = 0;
        for (int m = 0; m < kPulseTaps; ++m) value += w[m] * c[m];
        const double a = amplitude * value;
        out[k] += std::complex<float>(static_cast<float>(a * rot.real()),
                                      static_cast<float>(a * rot.imag()));
        rot *= turn;
    }
}

// The broadcast record nearest the time for prn, which the message carries.
bool NearestRecord(const RinexNavFile& file, Real t, int prn, RinexNavRecord* out) {
    for (const RinexNavRecord& r : RinexNavNearest(file, static_cast<double>(t), 7200.0)) {
        if (r.prn != prn) continue;
        *out = r;
        return true;
    }
    return false;
}

}  // namespace

struct SkySignal::Emitter {
    std::vector<int8_t> code;
    std::vector<int8_t> bits;  // +-1 from the start of the first subframe
    Real firstSubframe = 0;    // GPS seconds since the epoch: satellite time of its first bit
    std::vector<Real> travel;  // pseudo travel time at every grid point, s
    double amplitude = 0;
};

Trajectory StraightAndTurn(double speedMs, double headingDeg) {
    Trajectory t;
    t.speedMs = speedMs;
    t.headingDeg = headingDeg;
    t.legs = {{20.0, 0.0}, {15.0, 12.0}};
    return t;
}

void ReceiverAt(const SkyOptions& o, double t, Real ecef[3]) {
    const Real lat = o.latitudeDeg * kPi / 180, lon = o.longitudeDeg * kPi / 180;
    navsim::GeodeticToEcef(lat, lon, o.heightM, ecef);
    if (o.motion.speedMs == 0) return;
    // East and north on the start's tangent plane, each leg in closed form.
    const Real v = o.motion.speedMs;
    Real east = 0, north = 0, heading = o.motion.headingDeg * kPi / 180, left = t;
    auto go = [&](Real seconds, Real turnRad) {
        if (turnRad == 0) {
            east += v * seconds * std::sin(heading);
            north += v * seconds * std::cos(heading);
            return;
        }
        const Real end = heading + turnRad * seconds;
        east += v / turnRad * (std::cos(heading) - std::cos(end));
        north += v / turnRad * (std::sin(end) - std::sin(heading));
        heading = end;
    };
    for (const Leg& leg : o.motion.legs) {
        if (left <= 0) break;
        const Real seconds = std::min<Real>(left, leg.seconds);
        go(seconds, leg.turnDegPerS * kPi / 180);
        left -= seconds;
    }
    if (left > 0) go(left, 0);
    const Real e[3] = {-std::sin(lon), std::cos(lon), 0};
    const Real n[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                       std::cos(lat)};
    for (int i = 0; i < 3; ++i) ecef[i] += east * e[i] + north * n[i];
}

SkySignal::SkySignal() = default;
SkySignal::~SkySignal() = default;

bool SkySignal::Make(const SkyOptions& o, std::string* error) {
    options_ = o;
    satellites_.clear();
    emitters_.clear();
    RinexNavFile file;
    std::string why;
    if (!ReadRinexNav(o.rinexPath, &file, &why)) return Fail(error, why);
    navsim::Sky sky;
    if (!sky.LoadRinex(o.rinexPath, &why)) return Fail(error, why);
    Real rx[3];
    ReceiverAt(o, 0, rx);
    t0_ = navsim::GpsSeconds(static_cast<int>(o.week), o.tow);
    // Else every satellite would seem below the mask.
    if (const std::string none = RinexNavCoverage(file, static_cast<double>(t0_), 7200.0);
        !none.empty())
        return Fail(error, o.rinexPath + ": " + none);
    const uint64_t totalMs = static_cast<uint64_t>(o.seconds) * 1000;

    std::vector<SkySatellite> found;
    for (int prn : sky.Satellites()) {
        Real travel = 0, elevation = 0;
        if (!navsim::PseudoTravelTime(sky, prn, t0_, rx, &travel, &elevation)) continue;
        const double degrees = static_cast<double>(elevation * 180 / kPi);
        if (degrees < o.elevationMaskDeg) continue;
        SkySatellite s;
        s.prn = prn;
        s.elevationDeg = degrees;
        found.push_back(s);
    }
    std::sort(found.begin(), found.end(), [](const SkySatellite& a, const SkySatellite& b) {
        return a.elevationDeg > b.elevationDeg;
    });
    if (found.size() > o.maxSatellites) found.resize(o.maxSatellites);
    if (found.empty())
        return Fail(error, o.rinexPath + ": no satellite above the mask at that time");

    // A fast crystal's recording spans less GPS time, a slow one's more: the
    // grid reaches past the last sample either way.
    const double span = static_cast<double>(totalMs) / (1.0 + std::min(o.driftPpm, 0.0) * 1e-6);
    const size_t points = static_cast<size_t>(span) / kGridMs + 2;
    std::vector<Real> where(3 * points);
    for (size_t g = 0; g < points; ++g)
        ReceiverAt(o, static_cast<double>(g * kGridMs) * 1e-3, &where[3 * g]);
    for (SkySatellite& s : found) {
        Emitter e;
        s.cn0DbHz = o.cn0ZenithDbHz - 10.0 * (1.0 - std::sin(s.elevationDeg * M_PI / 180.0));
        e.amplitude = AmplitudeFor(s.cn0DbHz);
        e.code = CaCode(static_cast<uint8_t>(s.prn));
        e.travel.resize(points);
        for (size_t g = 0; g < points; ++g) {
            Real elevation = 0;
            if (!navsim::PseudoTravelTime(sky, s.prn, t0_ + static_cast<Real>(g * kGridMs) * 1e-3L,
                                          &where[3 * g], &e.travel[g], &elevation))
                return Fail(error, o.rinexPath + ": no orbit of PRN " + std::to_string(s.prn) +
                                       " through the recording");
            // Code and carrier alike: the troposphere does not disperse.
            const double delay =
                navsim::TroposphereDelayM(o.heightM, static_cast<double>(elevation));
            e.travel[g] += static_cast<Real>(delay) / navsim::kC;
            if (g == 0) s.troposphereM = delay;
        }
        // The message of the record nearest the time, from the subframe the
        // first sample's signal left in.
        lnav::Message message;
        RinexNavRecord record;
        if (!lnav::MessageFromRinex(file, static_cast<uint8_t>(s.prn), &message) ||
            !NearestRecord(file, t0_, s.prn, &record))
            return Fail(error, o.rinexPath + ": no record of PRN " + std::to_string(s.prn));
        message.ephemeris = lnav::EphemerisFromRinex(record);
        if (file.haveLeapSeconds)
            message.utc.deltaTls = message.utc.deltaTlsf = static_cast<int8_t>(file.leapSeconds);
        const Real weekStart = navsim::GpsSeconds(static_cast<int>(o.week), 0);
        const Real sentOfWeek = t0_ - e.travel[0] - weekStart;
        const auto subframe = static_cast<uint32_t>(std::floor(sentOfWeek / 6)) * 6;
        e.firstSubframe = weekStart + subframe;
        e.bits = lnav::Signs(lnav::Bits(message, subframe, o.seconds / 6 + 3));
        emitters_.push_back(std::move(e));
    }
    satellites_ = std::move(found);
    if (o.frontEndHz > 0)
        pulse_ = FilteredChip(o.frontEndHz / static_cast<double>(kChipsPerSecond));
    return true;
}

void SkySignal::AddMillisecond(size_t i, uint64_t ms, std::complex<float>* out) const {
    const Emitter& e = emitters_[i];
    // The recording's millisecond ms starts `offset` of GPS time after the
    // first sample; a crystal off by ppm takes its samples that much faster.
    const Real scale = 1 + static_cast<Real>(options_.driftPpm) * 1e-6L;
    const Real offset = static_cast<Real>(ms) * 1e-3L / scale;
    const uint64_t g =
        scale == 1 ? ms / kGridMs : static_cast<uint64_t>(offset / (kGridMs * 1e-3L));
    const Real a = e.travel[g], b = e.travel[g + 1];
    const Real rate = (b - a) / (kGridMs * 1e-3L);  // d(travel)/dt
    const Real travel = scale == 1 ? a + rate * static_cast<Real>(ms % kGridMs) * 1e-3L
                                   : a + rate * (offset - static_cast<Real>(g * kGridMs) * 1e-3L);
    const Real received = t0_ + offset;
    const Real sent = received - travel - e.firstSubframe;  // satellite time since the first bit
    // The code period starts on the satellite's whole milliseconds; chips
    // and turns below are per second of the recording's sample clock.
    const double chip0 = static_cast<double>(std::fmod(sent * kChipsPerSecond, 1023.0L));
    const double chipRate = static_cast<double>(kChipsPerSecond * (1 - rate) / scale);
    // Baseband carrier exp(-j 2 pi L1 travel): its Doppler is -L1 d(travel)/dt;
    // the crystal's local oscillator takes ppm x L1 more off it.
    const Real drift = static_cast<Real>(options_.driftPpm) * 1e-6L;
    Real cycles = -navsim::kL1 * travel;
    if (drift != 0) cycles -= navsim::kL1 * drift * offset;
    cycles -= std::floor(cycles);
    const double phaseStep = static_cast<double>(-2 * kPi * navsim::kL1 * (rate + drift) / scale) /
                             (kSamplesPerMs * 1000.0);
    // A data bit starts with a code period, which need not start with the
    // receiver's millisecond: the samples after the next code period's start
    // carry that period's bit.
    auto bitAt = [&e](Real satelliteS) {
        const auto index = static_cast<size_t>(satelliteS * 50);
        return index < e.bits.size() ? e.bits[index] : 1;
    };
    const double toNextPeriod = (1023.0 - chip0) / chipRate;  // s
    const auto split = std::min<size_t>(
        kSamplesPerMs, static_cast<size_t>(std::ceil(toNextPeriod * kSamplesPerMs * 1000.0)));
    const double phase0 = static_cast<double>(2 * kPi * cycles);
    auto add = [&](double amplitude, double t0, double phase, std::complex<float>* to,
                   size_t count) {
        if (pulse_.empty())
            AddSignal(e.code, amplitude, t0, -chip0 / chipRate, chipRate, phase, phaseStep, to,
                      count);
        else
            AddFilteredSignal(e.code, pulse_, amplitude, t0, -chip0 / chipRate, chipRate, phase,
                              phaseStep, to, count);
    };
    add(e.amplitude * bitAt(sent), 0.0, phase0, out, split);
    if (split < kSamplesPerMs) {
        // Half a chip into the next period, clear of rounding at its start.
        const Real next = sent + static_cast<Real>(toNextPeriod) + 0.5L / kChipsPerSecond;
        add(e.amplitude * bitAt(next), static_cast<double>(split) / (kSamplesPerMs * 1000.0),
            phase0 + static_cast<double>(split) * phaseStep, out + split, kSamplesPerMs - split);
    }
}

std::string TruthText(const SkyOptions& o) {
    char row[128];
    if (o.motion.speedMs == 0) {
        std::snprintf(row, sizeof row, "  0.0, %.7f, %.7f, %.3f\n", o.latitudeDeg, o.longitudeDeg,
                      o.heightM);
        return row;
    }
    // Tenths of a second of GPS time from the first sample, where the
    // receiver is as the signal reaches it.
    std::string rows;
    for (uint32_t tenth = 0; tenth < o.seconds * 10; ++tenth) {
        Real ecef[3], lat = 0, lon = 0, height = 0;
        ReceiverAt(o, tenth / 10.0, ecef);
        navsim::EcefToGeodetic(ecef, &lat, &lon, &height);
        std::snprintf(row, sizeof row, "%5.1f, %.9f, %.9f, %.3f\n", tenth / 10.0,
                      static_cast<double>(lat * 180 / kPi), static_cast<double>(lon * 180 / kPi),
                      static_cast<double>(height));
        rows += row;
    }
    return rows;
}

bool ParseSkyPosition(const std::string& option, const std::string& text, SkyOptions* o,
                      std::string* why) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 3) {
        *why = option + ": \"" + text + "\" is not LAT,LON,H";
        return false;
    }
    return toolfiles::ParseReal(option + " latitude", parts[0], -90, 90, &o->latitudeDeg, why) &&
           toolfiles::ParseReal(option + " longitude", parts[1], -180, 180, &o->longitudeDeg,
                                why) &&
           toolfiles::ParseReal(option + " height", parts[2], -10000, 100000, &o->heightM, why);
}

bool ParseSkyTow(const std::string& option, const std::string& text, uint32_t* tow,
                 std::string* why) {
    int64_t n = 0;
    if (!toolfiles::ParseInteger(option, text, 0, 604799, &n, why)) return false;
    *tow = static_cast<uint32_t>(n);
    return true;
}

bool ParseSkyCn0(const std::string& option, const std::string& text, double* cn0,
                 std::string* why) {
    return toolfiles::ParseReal(option, text, 0, 100, cn0, why);
}

bool WriteSkyRecording(const SkyOptions& o, const std::string& path,
                       std::vector<SkySatellite>* satellites, std::string* error) {
    SkySignal signal;
    if (!signal.Make(o, error)) return false;
    if (satellites)
        satellites->insert(satellites->end(), signal.Satellites().begin(),
                           signal.Satellites().end());

    // All three outputs are checked before the long work, written beside their
    // names and put in place together at the end.
    toolfiles::NoteInput(o.rinexPath);
    const std::string stem =
        path.size() > 4 && path.ends_with(".iq1") ? path.substr(0, path.size() - 4) : path;
    toolfiles::OutputGroup out({path, iq1conv::SidecarPath(path), stem + ".truth.csv"});
    if (!out.ok()) return Fail(error, out.error());
    std::mt19937_64 random(o.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<std::complex<float>> samples(1000 * kSamplesPerMs);
    for (uint64_t second = 0; second < o.seconds; ++second) {
        for (auto& v : samples) {
            const float re = normal(random);
            v = {re, normal(random)};
        }
        for (size_t i = 0; i < signal.Satellites().size(); ++i)
            for (uint64_t ms = 0; ms < 1000; ++ms)
                signal.AddMillisecond(i, second * 1000 + ms, &samples[ms * kSamplesPerMs]);
        const std::vector<uint8_t> bytes = PackSignsIq1(samples.data(), samples.size());
        if (!out.Write(0, bytes.data(), bytes.size())) return Fail(error, out.error());
    }

    iq1conv::TimeSidecar sidecar;
    sidecar.format = iq1conv::Format::Iq1;
    sidecar.firstSample = {o.week, o.tow, 0};
    const std::string sidecarText = iq1conv::TimeSidecarText(sidecar);
    const std::string rows = TruthText(o);
    if (!out.Write(1, sidecarText.data(), sidecarText.size()) ||
        !out.Write(2, rows.data(), rows.size()) || !out.Commit())
        return Fail(error, out.error());
    return true;
}

}  // namespace gpssim
