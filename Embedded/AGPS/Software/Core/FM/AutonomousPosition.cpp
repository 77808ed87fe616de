// The autonomous start's first-position decisions.
#include "AutonomousPosition.h"

#include <algorithm>
#include <cmath>

#include "NvFmMeasurement.h"

namespace {

constexpr uint32_t kMinSatellites = 3;
constexpr uint32_t kStatusAlsoAccepted = 5;
constexpr double kL1Hz = 1575420000.0;
constexpr double kHzToPpm = 6.347513678891978e-10 * 1e6;  // 1 / 1575.42 MHz, in ppm
constexpr double kSpeedOfLight = 299792458.0;
constexpr float kChipsPerMetre = 0.0034123608f;

}  // namespace

bool NvFmFirstFixEpochUsable(NvStatus result, double altitude, uint32_t satellitesUsed) {
    if (result < 0) return false;
    if (altitude > kNvFirstFixMaxAltitude || altitude < kNvFirstFixMinAltitude) return false;
    return satellitesUsed >= kMinSatellites;
}

bool NvFmFixStatusAccepted(uint32_t fixStatus) { return fixStatus == 0 || fixStatus == kStatusAlsoAccepted; }

uint32_t NvFmFirstFixGrade(uint32_t validEpochs, uint32_t richEpochs, double weightSum) {
    if (richEpochs == 0 || validEpochs / richEpochs > 2) return 2;
    const double w = 1.0 / std::max(weightSum, 1e-9);
    if (w < 1.0) return 1;
    return w > 3.0 ? 2 : 1;
}

void NvFmMeasurementsDriftCorrect(SNvMeasurementSet* set, double ppm) {
    if (set == nullptr) return;
    const double hz = ppm * kL1Hz * 1e-6;
    for (uint32_t i = 0; i < set->count && i < kNvMaxMeasurements; ++i)
        set->entries[i].doppler = static_cast<float>(set->entries[i].doppler - hz);
}

void NvFmMeasurementsCodePhaseShift(SNvMeasurementSet* set, double ppm, float dtS) {
    if (set == nullptr) return;
    const float chips = static_cast<float>(ppm * kSpeedOfLight * 1e-6 * dtS * kChipsPerMetre);
    for (uint32_t i = 0; i < set->count && i < kNvMaxMeasurements; ++i) {
        float c = set->entries[i].codePhase + chips;
        if (c < 0.0f) c += 1023.0f;
        set->entries[i].codePhase = std::fmod(c, 1023.0f);
    }
}

NvStatus NvFmFixSatellitesCheck(uint32_t satellitesUsed) {
    return satellitesUsed < kMinSatellites ? ENvGeneralFailure : ENvOk;
}

uint32_t NvFmFixHdopQuality(double hdop) { return hdop > 5.0 || (hdop > 0.9 && hdop < 1.1) ? 2 : 0; }

double NvFmFixDriftPpm(double frequencyOffsetHz) { return -(frequencyOffsetHz * kHzToPpm); }

void NvFmFixTimeBiasSplit(double biasS, int32_t* milliseconds, int32_t* nanoseconds) {
    const double ms = biasS * 1000.0;
    const int32_t whole = static_cast<int32_t>(ms);
    *milliseconds = whole;
    *nanoseconds = static_cast<int32_t>((ms - whole) * 1e6);
}

bool NvFmFixGivesUp(uint32_t attempts) { return attempts > kNvFixAttemptsMax; }
