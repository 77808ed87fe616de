// Snapshot position fix: whole pseudoranges from code phases, bit phases and
// predicted propagation times, all carried to one reference time.
#include <cmath>

#include "NvLog.h"
#include "NvNcFix.h"
#include "NvOsSystemServices.h"

namespace {

constexpr float kInvChipsPerMs = 0.0009775171f;  // 1 / 1023
constexpr double kChipsPerMs = 1023.0;
constexpr double kCyclesPerChip = 1540.0;
constexpr double kCyclesPerMs = 1575420.0;
constexpr double kMetresPerMs = 299792.458;
constexpr double kWeek = 604800.0;

#define FIX_TRACE(level, ...) NvLogTrace((level), NVLOG_MODULE_SP, __func__, __VA_ARGS__)

int CountMeasurements(const SNvMeasurementSet* set, uint8_t satellite) {
    int n = 0;
    for (uint16_t m = 0; m < set->count; ++m) n += set->entries[m].prn == satellite;
    return n;
}

// Wraps a difference of two bit phases across the 20-ms bit edge.
float AcrossBitEdge(float c) {
    // 18.5 is 20 less the 1.5 ms that NvNcFixCheckBitPhase tolerates, so only differences near a
    // full bit wrap: 19.2 - 0.3 = 18.9 becomes -1.1 and passes, while 10 stays 10 and fails.
    if (c > 18.5f) return c - 20.0f;
    if (c < -18.5f) return c + 20.0f;
    return c;
}

}  // namespace

// Fills the prepared table from usable entries that have exactly one measurement; none and several
// both disqualify. preparedEntry keeps each row's list index, because skipped entries make the two
// orders differ.
void NvNcFixCopyObservations(SNvNcFixSatList* list, SNvNcFixWorkPad* pad,
                             const SNvMeasurementSet* set, const SNvGpsTime* measurementTime) {
    pad->preparedCount = 0;
    const int count = list->count < kNvNcFixMaxListEntries ? list->count : kNvNcFixMaxListEntries;
    const double measured = measurementTime->seconds + measurementTime->nanoseconds * 1e-9;
    for (int i = 0; i < count; ++i) {
        SNvNcFixSatEntry& entry = list->entries[i];
        if (entry.usable == 0) continue;
        if (CountMeasurements(set, entry.satellite) != 1) {
            FIX_TRACE(NVLOG_WARNING, "a10o,%i,%i", i, entry.satellite);
            entry.usable = 0;
            continue;
        }
        if (pad->preparedCount >= kNvNcFixMaxPrepared) {
            // The table is full; the entry stays usable for a later call.
            FIX_TRACE(NVLOG_WARNING, "a10n,%i,%i", i, entry.satellite);
            continue;
        }
        const SNvNcFixObservation& o = entry.observation;
        // Seconds of week in the measurement time's week: an observation on the
        // far side of the week's end is moved by a week.
        double t = o.seconds + o.nanoseconds * 1e-9;
        // With a measurement at 604,799.9 s, an observation at 0.1 s becomes 604,800.1 s. Times
        // may therefore lie outside 0..604,800, which keeps their differences small.
        if (t - measured > kWeek / 2) t -= kWeek;
        if (t - measured < -kWeek / 2) t += kWeek;
        SNvNcFixPrepared& p = pad->prepared[pad->preparedCount];
        p = SNvNcFixPrepared{};
        p.observationTime = t;
        p.codePhase = o.codePhase;
        p.doppler = o.doppler;
        p.bitPhase = o.bitPhase;
        p.propagationTime = o.propagationTime;
        pad->preparedEntry[pad->preparedCount] = static_cast<int8_t>(i);
        ++pad->preparedCount;
    }
}

// Takes the latest observation as the common time. The returned seconds stay on the scale of
// observationTime, since dt is formed from them; referenceTime gets the same instant normalised.
// For 604,800.1 s it returns that value but writes the next week, 0 s and about 100,000,000 ns.
// With nothing prepared, the given time stands.
double NvNcFixFindReferenceTime(int32_t /*listCount*/, const SNvNcFixWorkPad* pad,
                                SNvGpsTime* referenceTime) {
    if (pad->preparedCount == 0) return referenceTime->seconds + referenceTime->nanoseconds * 1e-9;
    double latest = pad->prepared[0].observationTime;
    for (int16_t f = 1; f < pad->preparedCount; ++f)
        if (pad->prepared[f].observationTime > latest) latest = pad->prepared[f].observationTime;
    double inWeek = latest;
    if (inWeek >= kWeek) {
        inWeek -= kWeek;
        referenceTime->week = static_cast<uint16_t>(referenceTime->week + 1);
    } else if (inWeek < 0.0) {
        inWeek += kWeek;
        referenceTime->week = static_cast<uint16_t>(referenceTime->week - 1);
    }
    referenceTime->seconds = static_cast<uint32_t>(inWeek);
    referenceTime->nanoseconds = static_cast<uint32_t>((inWeek - referenceTime->seconds) * 1e9);
    return latest;
}

// Doppler times dt is the carrier cycles between observation and reference. The reference is the
// latest observation, so dt is zero or negative: 3000 Hz over -0.5 s is -1500 cycles, or about
// -0.97 chips.
void NvNcFixPropagateObservation(SNvNcFixPrepared* p) {
    const double d = static_cast<double>(p->doppler) * p->dt;
    p->codePhaseAtReference = p->codePhase + static_cast<float>(d / kCyclesPerChip);
    p->bitPhaseAtReference = p->bitPhase + static_cast<float>(d / kCyclesPerMs);
    p->propagationTimeAtReference = p->propagationTime + static_cast<float>(d / kCyclesPerMs);
}

// Builds the travel time in two steps: code phase b refines the fraction of the millisecond
// counted by bit phase a, then the prediction supplies the whole 20 ms. It only clears accepted,
// so the caller must set it first; a row not accepted gets range 0.
void NvNcFixResolveMilliseconds(SNvNcFixPrepared* p, float a, float b, float predicted,
                                int32_t tight, double* pseudorange) {
    const double T = tight ? 150.0 : 255.0;  // chips
    const float M = tight ? 1.0f : 1.5f;     // ms
    const int16_t k = static_cast<int16_t>(a);
    const float g = static_cast<float>(k);
    const double h = static_cast<double>((a - g) * 1023.0f);
    const double w = h - b;
    float A = a;
    if (std::fabs(w) < T) {
        A = b * kInvChipsPerMs + g;
    } else if (w > kChipsPerMs - T) {
        // The bit phase is just below a millisecond boundary and the code phase just past it: a =
        // 7.98 gives h = 1002.5, b = 5 gives w = 997.5, so A is about 8.005. The next branch is
        // the mirror case.
        A = b * kInvChipsPerMs + g + 1.0f;
    } else if (w < -(kChipsPerMs - T)) {
        A = b * kInvChipsPerMs + g - 1.0f;
    } else {
        p->accepted = 0;
        FIX_TRACE(NVLOG_ERROR, "a10f,%i,%4.4f,%4.4f,%4.4f", p->satellite, h,
                  (k * kChipsPerMs + b - h) / kChipsPerMs, w);
    }
    const float v = static_cast<float>(NvOsFmod(predicted, 20.0));
    const float W = v - A;
    double E = 0.0;
    if (predicted < 0.0f) {
        // No signal arrives before it is sent: the remainder of a negative
        // time would place it at a negative range.
        p->accepted = 0;
    } else if (std::fabs(W) < M) {
        E = static_cast<double>(predicted) - v + A;
    } else if (W > 20.0f - M && W <= 20.0f) {
        // Prediction and measurement straddle a bit edge: 79.8 ms predicted has v = 19.8, and A =
        // 0.4 belongs to the following bit, giving 60 + 0.4 + 20 = 80.4 ms.
        E = static_cast<double>(predicted) - v + A + 20.0;
    } else if (W < -(20.0f - M) && W >= -20.0f) {
        E = static_cast<double>(predicted) - v + A - 20.0;
    } else {
        p->accepted = 0;
    }
    *pseudorange = p->accepted ? E * kMetresPerMs : 0.0;
}

void NvNcFixCheckBitPhase(SNvNcFixPrepared* p, float bitPhase, float referenceBitPhase,
                          double* /*pseudorange*/) {
    // The whole 20 ms are the prediction's (the 20-ms decision placed them);
    // a reference on the other side of the bit edge only agrees across it.
    // Moving the range by a bit here would count the same edge twice.
    const float c = AcrossBitEdge(referenceBitPhase - bitPhase);
    if (std::fabs(c) > 1.5f) p->accepted = 0;
}

// Sets accepted afresh for each row, so it can run again with other limits, but adds to
// rejectedCount and rejectedMask without clearing them. referenceTime must be the unnormalised
// value from NvNcFixFindReferenceTime, or dt would be a week off around a week change.
void NvNcFixResolveSatellites(SNvNcFixSatList* list, SNvNcFixWorkPad* pad,
                              const float* referenceBitPhases, uint32_t* rejectedMask,
                              int32_t tight, int32_t* rejectedCount, double referenceTime) {
    for (int16_t f = 0; f < pad->preparedCount; ++f) {
        const SNvNcFixSatEntry& entry = list->entries[pad->preparedEntry[f]];
        SNvNcFixPrepared* p = &pad->prepared[f];
        p->accepted = 1;
        p->satellite = entry.satellite;
        p->dt = p->observationTime - referenceTime;
        NvNcFixPropagateObservation(p);
        NvNcFixResolveMilliseconds(p, p->bitPhaseAtReference, p->codePhaseAtReference,
                                   p->propagationTimeAtReference, tight, &pad->pseudoranges[f]);
        const int n = entry.satellite;
        // A satellite number outside 1..32 has no reference and is compared with itself, so the
        // bit-phase test cannot reject it.
        const float reference =
            n >= 1 && n <= 32 ? referenceBitPhases[n - 1] : p->bitPhaseAtReference;
        NvNcFixCheckBitPhase(p, p->bitPhaseAtReference, reference, &pad->pseudoranges[f]);
        if (p->accepted == 0) {
            ++*rejectedCount;
            if (n >= 1 && n <= 32) *rejectedMask |= 1u << (n - 1);
        }
    }
}

NvStatus NvNcFixPreparePseudoranges(SNvNcFixSatList* list, SNvNcFixWorkPad* pad,
                                    const float* referenceBitPhases, SNvGpsTime* referenceTime,
                                    const SNvMeasurementSet* set, uint32_t* rejectedMask) {
    const SNvGpsTime measured = *referenceTime;
    NvNcFixCopyObservations(list, pad, set, &measured);
    const int32_t listCount = list->count;
    const double reference = NvNcFixFindReferenceTime(listCount, pad, referenceTime);
    int32_t rejected = 0;
    NvNcFixResolveSatellites(list, pad, referenceBitPhases, rejectedMask, listCount < 4, &rejected,
                             reference);
    // A longer list left with fewer than four satellites is judged again by the limits a short
    // list gets. The tight limits lie inside the loose ones, so this pass can drop satellites but
    // not restore any, and earlier mask bits stay true.
    if (listCount >= 4 && pad->preparedCount - rejected < 4) {
        FIX_TRACE(NVLOG_WARNING, "a106,%i,%i,%i", listCount, rejected, 1);
        NvNcFixResolveSatellites(list, pad, referenceBitPhases, rejectedMask, 1, &rejected,
                                 reference);
    }
    return ENvOk;
}
