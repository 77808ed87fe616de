// Snapshot position fix: the entry point, the screening of the measurement
// set, the age check and the prediction of the satellites' states.
#include "NvNcFix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvSatStateService.h"

namespace {

// Runs the steps of a snapshot fix in a fixed order over one zeroed work pad: screen the
// measurements, prepare pseudoranges, silence stale satellites, predict satellite states, find a
// coarse position, solve, validate and compute DOP. Later steps read what earlier ones left in the
// pad and the measurement set, so the order matters. A failure before validation returns at once,
// while the validation result is held until the DOP step has run. Satellite numbers index the
// state table directly; masks and data times use the number minus one.
constexpr uint32_t kPredictFlags = kNvSourceEphemeris | kNvSourceLtEphemeris;  // never almanac
constexpr float kMaxDataAge = 900.0f;                                          // s

#define FIX_TRACE(level, ...) NvLogTrace((level), NVLOG_MODULE_SP, __func__, __VA_ARGS__)

// The range test comes first because shifting a 32-bit value by 32 or more is undefined, and
// satellite 0 would wrap to such a shift. Satellite 5 tests mask bit 0x10.
bool Allowed(uint8_t satellite, uint32_t mask) {
    return satellite >= 1 && satellite <= 32 && (mask & (1u << (satellite - 1))) != 0;
}

// Zeroes the quality of measurements whose satellite data are more than
// 900 s away from the measurement time.
void CheckDataAge(SNvMeasurementSet* set, const SNvGpsTime* measurementTime,
                  const SNvGpsTime* dataTimes) {
    int32_t zeroed = 0;
    for (uint16_t m = 0; m < set->count; ++m) {
        SNvSvMeasurement& e = set->entries[m];
        float dt = 0.0f;
        // Indexing by prn - 1 relies on the screening having left only satellites 1..32 in the
        // set. An age of exactly 900 s passes.
        NvTimeDiffSeconds(measurementTime, &dataTimes[e.prn - 1], &dt);
        if (dt < -kMaxDataAge) {
            // The entry stays in the set with level 0, which makes the prediction skip it; its
            // state then stays zeroed and unusable, so it gets no row in the measurement table.
            e.level = 0.0f;
            FIX_TRACE(NVLOG_WARNING, "a11f,%i,%f", e.prn, static_cast<double>(dt));
            ++zeroed;
        } else if (dt > kMaxDataAge) {
            e.level = 0.0f;
            FIX_TRACE(NVLOG_WARNING, "a11e,%i,%f", e.prn, static_cast<double>(dt));
            ++zeroed;
        }
    }
    if (zeroed > 2) FIX_TRACE(NVLOG_WARNING, "a11d,%i", zeroed);
}

}  // namespace

void NvNcFixScreenMeasurements(SNvMeasurementSet* set, uint32_t allowedMask) {
    if (set->count > kNvMaxMeasurements) set->count = kNvMaxMeasurements;
    bool removed = true;
    while (removed) {
        removed = false;
        for (uint16_t m = 0; m < set->count; ++m) {
            const SNvSvMeasurement& e = set->entries[m];
            // Written as a keep condition so that a NaN level fails the comparison and is removed
            // too.
            if (e.level >= 1.0f && Allowed(e.prn, allowedMask)) continue;
            FIX_TRACE(NVLOG_DEBUG1, "a10R,%i,%f,%f,%f", e.prn, static_cast<double>(e.codePhase),
                      static_cast<double>(e.doppler), static_cast<double>(e.level));
            // The last entry fills the gap, so the set's order is not kept: A, B, C, D without B
            // becomes A, D, C. The moved entry has not been checked yet, hence the new scan from
            // the start; each removal shortens the set, so the loop ends.
            set->entries[m] = set->entries[set->count - 1];
            --set->count;
            removed = true;
            break;
        }
    }
}

NvStatus NvNcFixPredictSatellites(void* predictionContext, SNvNcFixWorkPad* pad,
                                  const SNvMeasurementSet* set, const double rxEcef[3],
                                  const SNvGpsTime* referenceTime) {
    double geodetic[3] = {0.0, 0.0, 0.0};
    NvEcefToGeodetic(rxEcef, geodetic);
    int32_t counted = 0;
    for (uint16_t m = 0; m < set->count; ++m) {
        const SNvSvMeasurement& e = set->entries[m];
        const SNvNcFixPrepared* prepared = nullptr;
        for (int16_t f = 0; f < pad->preparedCount; ++f) {
            if (pad->prepared[f].satellite == e.prn) {
                prepared = &pad->prepared[f];
                break;
            }
        }
        // A skipped satellite keeps whatever its state slot held: zeros in the first prediction,
        // the earlier state in the second.
        if (e.level < 1e-9f || prepared == nullptr || prepared->accepted == 0 || e.prn < 1 ||
            e.prn > 32) {
            FIX_TRACE(NVLOG_INFO, "a11F,%d,%d", e.prn,
                      prepared != nullptr ? prepared->accepted : 0);
            continue;
        }
        SNvSatState* state = &pad->states[e.prn];
        state->time = *referenceTime;
        uint32_t source = 0;
        const NvStatus status =
            NvSatStateServiceGet()->satellite(predictionContext, e.prn, state, rxEcef, geodetic,
                                              &state->time, kPredictFlags, &source, 1, 1);
        // An unexpected source is only logged; whether the satellite counts depends on the status
        // alone.
        if (source != kNvSourceUsedEphemeris && source != kNvSourceUsedLtEphemeris)
            FIX_TRACE(NVLOG_WARNING, "a11E,%d", e.prn);
        if (status >= 0) ++counted;
    }
    if (counted < 4) FIX_TRACE(NVLOG_WARNING, "a11D");
    // Three predicted satellites log the warning above but still succeed; two or fewer fail.
    return counted < 3 ? kNvNcFixFailed : ENvOk;
}

NvStatus NvNcFixComputePosition(void* workPad, uint32_t workPadSize, void* predictionContext,
                                const float referenceBitPhases[kNvNcFixSatellites],
                                const SNvGpsTime satelliteDataTimes[kNvNcFixSatellites],
                                SNvMeasurementSet* set, const SNvGpsTime* measurementTime,
                                SNvNcFixSatList* list, SNvNcFixSolution* solution,
                                uint32_t allowedMask, uint32_t* rejectedMask, uint32_t* errorFlags,
                                double pdop[2], double hdop[2], double vdop[2],
                                double elevationMask, int32_t* satelliteCount,
                                uint32_t* aboveMaskBits) {
    // A pad smaller than the layout, or misaligned for it, is refused like a
    // missing one: the tables would run past its end.
    if (workPad == nullptr || workPadSize < sizeof(SNvNcFixWorkPad) ||
        reinterpret_cast<uintptr_t>(workPad) % alignof(SNvNcFixWorkPad) != 0 ||
        NvMemoryZero(workPad, workPadSize) < 0) {
        FIX_TRACE(NVLOG_ERROR, "a11i");
        return kNvNcFixFailed;
    }
    auto* pad = static_cast<SNvNcFixWorkPad*>(workPad);
    // A NaN or infinite height would spread through the solution by way of the height row, so it
    // becomes 0.
    pad->heightM = std::isfinite(list->heightM) ? list->heightM : 0.0;
    *errorFlags = 0;
    *satelliteCount = 0;
    *aboveMaskBits = 0;
    // The week and seconds of the measurement time are the frame in which
    // the observations' seconds of week are read; the preparation moves the
    // reference to the latest observation.
    SNvGpsTime reference = *measurementTime;

    NvNcFixScreenMeasurements(set, allowedMask);
    NvNcFixPreparePseudoranges(list, pad, referenceBitPhases, &reference, set, rejectedMask);
    CheckDataAge(set, measurementTime, satelliteDataTimes);

    // No receiver position is known yet, so the first prediction takes the Earth's centre as the
    // receiver.
    const double origin[3] = {0.0, 0.0, 0.0};
    if (NvNcFixPredictSatellites(predictionContext, pad, set, origin, &reference) < 0) {
        *errorFlags |= kNvNcFixTooFewPredicted;
        FIX_TRACE(NVLOG_WARNING, "a11b");
        FIX_TRACE(NVLOG_FATAL, "a11a");
        return kNvNcFixFailed;
    }
    NvStatus status = NvNcFixCoarsePosition(pad, set, solution);
    if (status != ENvOk) {
        FIX_TRACE(NVLOG_FATAL, "a11a");
        return status;
    }
    int32_t tableCount = 0;
    status = NvNcFixSolve(pad, set, measurementTime, solution, errorFlags, &tableCount);
    if (status != ENvOk) {
        FIX_TRACE(NVLOG_FATAL, "a119,%i", tableCount);
        return status;
    }
    const double position[3] = {solution->x, solution->y, solution->z};
    NvNcFixResidualStatistics(pad, position, solution->residualSpread);
    // A rejection does not return here: DOP and satellite counts are still produced, and this
    // result is returned at the end.
    const NvStatus result = NvNcFixValidate(pad, solution);

    // Becomes 1 only when the fix was accepted and the states were predicted again from the solved
    // position. If that second prediction fails, an error flag is set but the fix stays accepted.
    int32_t screening = 0;
    if (result == ENvOk) {
        const double at[3] = {solution->x, solution->y, solution->z};
        if (NvNcFixPredictSatellites(predictionContext, pad, set, at, &reference) < 0)
            *errorFlags |= kNvNcFixSecondPredictionFailed;
        else
            screening = 1;
    }
    // Preset so that a DOP value the next call leaves unwritten reads as 100. The status of that
    // call is not used.
    pdop[0] = pdop[1] = hdop[0] = hdop[1] = vdop[0] = vdop[1] = 100.0;
    const double at[3] = {solution->x, solution->y, solution->z};
    NvNcFixComputeDop(pad, set, pad->tableCount, at, pdop, hdop, vdop, elevationMask, screening,
                      satelliteCount, aboveMaskBits);
    return result;
}
