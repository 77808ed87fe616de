// The time synchronisation's tracking capture and download list.
#include "AutonomousTimeSync.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "FlowChannels.h"
#include "FmContext.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint8_t kTaps = 15;
constexpr uint8_t kSubBlockMs = 2;
constexpr uint32_t kNoiseClass = 5;
constexpr double kHalfChip = 0.5;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

SNvCaptureChannel NoiseRecord(uint8_t prn) {
    SNvCaptureChannel r{};
    r.prn = prn;
    r.halfChipDriftMs = kNvNoStepInterval;
    r.depthClass = kNoiseClass;
    return r;
}

}  // namespace

// The status bytes pass through a local word and are stored back before the result is looked at,
// so a failed power-up still leaves its flags in the flow state. After a failure the restart's
// result replaces the first one, and the caller sees ENvOk if the restart succeeded.
NvStatus NvFmFlowPowerUp(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvFlowState& f = *c->flow;
    uint32_t flagWord = 0;
    std::memcpy(&flagWord, f.hwStatus, sizeof flagWord);
    NvStatus result = NvFmFlowServices().hw.hwPowerUp(c->hw, c->snapRequest.snapDrift, &flagWord);
    std::memcpy(f.hwStatus, &flagWord, sizeof flagWord);
    if (result != ENvOk) {
        FM_TRACE(NVLOG_WARNING, "aT6,%d", result);
        result = NvFmFlowServices().core.hardwareRestart(c);
    }
    return result;
}

void NvFmNavigationAttachOnce(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    if (c->flow->common.navigationAttached) return;
    // The navigation keeps its velocity epochs in the result history, not in
    // the flows' measurement history (whose entries are smaller).
    NvFmFlowServices().nav.navAttach(c->navRecord, c->fmWorkPad.pointer, c->fmWorkPad.size,
                                     c->predictedSatInfo, c->resultHistory, &c->timeReference);
    c->flow->common.navigationAttached = 1;
}

void NvFmNavigationRestartWithoutDrift(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    const uint32_t keepDrift = c->driftResetRequest;
    // The request is raised only for the length of the restart and then put back, so a request
    // that was already pending stays pending.
    c->driftResetRequest = 1;
    NvFmFlowServices().core.navigationRestart(c);
    c->driftResetRequest = keepDrift;
}

SNvGpsTime NvFmSetTime(const SNvMeasurementSet& set) {
    return SNvGpsTime{static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
}

void NvFmSetTimeTo(SNvMeasurementSet* set, const SNvGpsTime& time) {
    set->week = static_cast<int16_t>(time.week);
    set->seconds = time.seconds;
    set->nanoseconds = time.nanoseconds;
}

uint32_t NvFmFoundCount(SNvExtraSats& table) {
    // The count is read under the table's lock and may be out of date as soon as it is returned.
    std::lock_guard<std::mutex> hold(table.lock);
    return table.count;
}

// The sign of the Doppler carries over into the interval. At 1000 Hz the rate is 0.0012987, its
// inverse is 770, and the result is one half-chip step every 770 ms. Below roughly 23.5 Hz the
// interval no longer fits 16 bits and the no-step value is returned.
int16_t NvFmTrackBitStepInterval(float doppler, uint32_t lengthMs) {
    if (lengthMs < 513) return kNvNoStepInterval;
    const float rate = doppler * 1.2987012e-06f;
    const double step = 1.0 / static_cast<double>(rate) + 0.5;
    // A Doppler of 0 (or one too small for 16 bits) does not step.
    if (!std::isfinite(step) || std::fabs(step) >= 32767.0) return kNvNoStepInterval;
    return static_cast<int16_t>(step);
}

// Expects timeTag and snapLengthMs to be set in the request already. Each satellite gets two
// adjoining 15-tap records, and noise records fill the rest.
NvStatus NvFmTrackBitSnapPrepare(void* context) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr) return ENvInvalidArgument;
    SNvSnapRequest& r = c->snapRequest;
    SNvMeasurementSet& set = c->flow->measurements;
    r.tapsPerChannel = kTaps;
    r.subBlockMs = kSubBlockMs;
    // This shortens the flow's own measurement set, not a copy, so later readers of it also see
    // four satellites at most.
    if (set.count > kNvTrackBitSats) set.count = kNvTrackBitSats;
    const uint32_t n = set.count;

    const SNvGpsTime setTime = NvFmSetTime(set);
    const SNvGpsTime captureTime = NvFmTagTime(r.timeTag);
    float dt = 0.0f;
    // A failure here does not stop the fill: the records are still written and the status goes
    // back at the end.
    NvStatus status = NvTimeDiffSeconds(&captureTime, &setTime, &dt);

    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        if (m.prn >= 1 && m.prn <= 32) used |= 1u << (m.prn - 1);
        double code = m.codePhase - m.doppler * 0.19029367279836487 * dt * 0.0034123606939875047;
        if (code < 0.0) code += 1023.0;
        code = std::fmod(code, 1023.0);
        // The phase is rounded to the nearest half chip and the window is placed around it. A
        // carried phase of 100.3 gives x = 100.5 and top = 107.5; the first record starts at 107.5
        // and the second 15 half chips lower, at 100.0, so the two join without overlap.
        const float x = static_cast<float>(std::floor(2.0 * code + 0.5) * kHalfChip);
        const double top = static_cast<double>(x) + (kTaps - 1) * kHalfChip;
        SNvCaptureChannel window{};
        window.prn = m.prn;
        window.doppler = m.doppler;
        window.halfChipDriftMs = NvFmTrackBitStepInterval(m.doppler, r.snapLengthMs);
        window.depthClass = NvFmIntegrationClass(true, m.level, kSubBlockMs);
        window.ncoWord = NvFmCarrierWord(m.doppler);
        window.codePhase = std::fmod(top, 1023.0);
        r.channels[2 * i] = window;
        window.codePhase = std::fmod(top - kTaps * kHalfChip, 1023.0);
        r.channels[2 * i + 1] = window;
    }
    // The noise reference needs a PRN that is not among the measured ones. With four satellites at
    // most, the search ends at 5 or lower.
    uint8_t noise = 1;
    while (noise <= 32 && ((used >> (noise - 1)) & 1u)) ++noise;
    r.noisePrn = noise;
    // The total comes to 10 for any n from 0 to 4: four satellites give 8 records, one noise
    // record and one more as padding.
    uint32_t records = 2 * n;
    r.channels[records++] = NoiseRecord(noise);
    while (records < kNvTrackBitRecords) r.channels[records++] = NoiseRecord(noise);
    r.channelCount = static_cast<uint16_t>(records);
    r.slotCount = static_cast<uint16_t>(records);
    FM_TRACE(NVLOG_DEBUG1, "aT1,%d,%d,%d", static_cast<int>(n), static_cast<int>(noise),
             static_cast<int>(records));
    return status;
}

// An abort returns before anything is cleared, so the previous lists survive it. Otherwise both
// lists are rebuilt from the current set, while times and ages of satellites without a new
// measurement keep their old values.
NvStatus UpdateDownloadList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvDownloadList& list = f.downloadList;
    SNvSatPredictionList& requested = c->snapRequest.predictedList;
    list.set = SNvMeasurementSet{};
    requested = SNvSatPredictionList{};
    const SNvMeasurementSet& set = f.measurements;
    const SNvGpsTime time = NvFmSetTime(set);
    const uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        // Written as a negation so that a level that is not a number is dropped along with zero
        // and negative ones.
        if (!(m.level > 0.0f)) continue;
        list.set.entries[list.set.count++] = m;
        // The tables are indexed by PRN - 1, so a PRN outside them stays in the list but gets no
        // time or age.
        if (m.prn >= 1 && m.prn <= kNvExtraSatRecords) {
            list.times[m.prn - 1] = time;
            list.ages[m.prn - 1] = 0;
        }
        if (requested.count < kNvPredMaxEntries) {
            SNvSatPrediction& p = requested.entries[requested.count++];
            p.prn = m.prn;
            p.doppler = m.doppler;
        }
    }
    NvFmFlowServices().core.navInfoPublish(c, &f.measurements, &c->navSolution, &requested);
    return ENvOk;
}
