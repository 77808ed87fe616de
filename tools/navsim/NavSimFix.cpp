#include "NavSimFix.h"

#include <algorithm>
#include <cmath>

namespace navsim {

namespace {

constexpr double kPi = 3.141592653589793;

// Nearest multiple of scale, noting how far the value was from it.
class Scaler {
public:
    long long operator()(double value, double scale) {
        const double q = value / scale;
        const long long n = std::llround(q);
        worst_ =
            std::max(worst_, std::fabs(q - static_cast<double>(n)) / (1e-3 + 2e-7 * std::fabs(q)));
        return n;
    }
    double Worst() const { return worst_; }

private:
    double worst_ = 0.0;
};

}  // namespace

SNvPackedEphemeris PackEphemeris(const RinexNavRecord& r, double* worstMismatch) {
    Scaler Scaled;
    SNvPackedEphemeris p{};
    p.svId = static_cast<uint8_t>(r.prn);
    p.health = static_cast<uint8_t>(r.health);
    p.iode = static_cast<uint8_t>(r.iode);
    p.toe = static_cast<uint16_t>(Scaled(r.toe, 16));
    p.week = static_cast<uint16_t>(r.week);
    p.crc = static_cast<int16_t>(Scaled(r.crc, 0x1p-5));
    p.crs = static_cast<int16_t>(Scaled(r.crs, 0x1p-5));
    p.cic = static_cast<int16_t>(Scaled(r.cic, 0x1p-29));
    p.cis = static_cast<int16_t>(Scaled(r.cis, 0x1p-29));
    p.cuc = static_cast<int16_t>(Scaled(r.cuc, 0x1p-29));
    p.cus = static_cast<int16_t>(Scaled(r.cus, 0x1p-29));
    p.e = static_cast<uint32_t>(Scaled(r.e, 0x1p-33));
    p.m0 = static_cast<int32_t>(Scaled(r.m0 / kPi, 0x1p-31));
    p.sqrtA = static_cast<uint32_t>(Scaled(r.sqrtA, 0x1p-19));
    p.deltaN = static_cast<int16_t>(Scaled(r.deltaN / kPi, 0x1p-43));
    p.omega0 = static_cast<int32_t>(Scaled(r.omega0 / kPi, 0x1p-31));
    p.omegaDot = static_cast<int32_t>(Scaled(r.omegaDot / kPi, 0x1p-43));
    p.i0 = static_cast<uint32_t>(Scaled(r.i0 / kPi, 0x1p-31));
    p.idot = static_cast<int16_t>(Scaled(r.idot / kPi, 0x1p-43));
    p.omega = static_cast<int32_t>(Scaled(r.omega / kPi, 0x1p-31));
    p.tgd = static_cast<int8_t>(Scaled(r.tgd, 0x1p-31));
    const double toc = static_cast<double>(
        std::fmod(GpsSeconds(r.year, r.month, r.day, r.hour, r.minute, r.second), kWeekSeconds));
    p.toc = static_cast<uint16_t>(Scaled(toc, 16));
    p.af0 = static_cast<int32_t>(Scaled(r.af0, 0x1p-31));
    p.af1 = static_cast<int16_t>(Scaled(r.af1, 0x1p-43));
    p.af2 = static_cast<int8_t>(Scaled(r.af2, 0x1p-55));
    if (worstMismatch != nullptr) *worstMismatch = Scaled.Worst();
    return p;
}

bool LoadPredictor(const std::string& rinexPath, Predictor* predictor, std::string* error) {
    RinexNavFile file;
    if (!ReadRinexNav(rinexPath, &file)) {
        *error = rinexPath + ": cannot be read or holds no ephemeris";
        return false;
    }
    for (const RinexNavRecord& r : file.records)
        if (r.prn >= 1 && r.prn <= 32) predictor->ephemerides.push_back(PackEphemeris(r));
    return true;
}

NcFixRun RunNcFix(void* predictionContext, NcFixInputs* in, double elevationMaskRad,
                  uint32_t allowedMask) {
    const uint32_t size = NvNcFixGetWorkPadSize();
    std::vector<uint64_t> pad(size / 8 + 1);
    NcFixRun r;
    r.rejected = in->list.rejected;
    r.result = NvNcFixComputePosition(
        pad.data(), size, predictionContext, in->referenceBitPhases, in->dataTimes, &in->set,
        &in->measurementTime, &in->list, &r.solution, allowedMask, &r.rejected, &r.errorFlags,
        r.pdop, r.hdop, r.vdop, elevationMaskRad, &r.satelliteCount, &r.aboveMask);
    return r;
}

NcFixInputs ToNcFixInputs(const Snapshot& snapshot) {
    NcFixInputs in;
    in.measurementTime = {snapshot.week, snapshot.seconds, snapshot.nanoseconds};
    in.list.mode = 1;
    for (const Observation& o : snapshot.observations) {
        if (in.set.count < kNvMaxMeasurements) {
            SNvSvMeasurement& m = in.set.entries[in.set.count++];
            m.prn = static_cast<uint8_t>(o.prn);
            m.codePhase = static_cast<float>(o.codePhaseChips);
            m.doppler = static_cast<float>(o.dopplerHz);
            m.level = 10.0f;
        }
        if (in.list.count < kNvNcFixMaxListEntries) {
            SNvNcFixSatEntry& e = in.list.entries[in.list.count++];
            e.satellite = static_cast<uint8_t>(o.prn);
            e.usable = 1;
            e.observation = {o.seconds,
                             o.nanoseconds,
                             static_cast<float>(o.bitPhaseMs),
                             static_cast<float>(o.dopplerHz),
                             static_cast<float>(o.codePhaseChips),
                             static_cast<float>(o.predictedMs)};
        }
        in.referenceBitPhases[o.prn - 1] = static_cast<float>(o.referenceBitPhaseMs);
        in.dataTimes[o.prn - 1] = in.measurementTime;
    }
    return in;
}

}  // namespace navsim
