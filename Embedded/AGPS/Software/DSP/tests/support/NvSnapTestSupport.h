// Requests, thresholds, work areas and scenarios for the tests of the
// snapshot pass and the trackers, over gpssim signals; shared with the sweep
// report program and the benchmarks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "GpsSim.h"
#include "NvSnapProcess.h"
#include "NvTrack.h"

namespace nvsnaptest {

// The engine's default NCFIX values.
inline SNvSnapThresholds DefaultThresholds() {
    return SNvSnapThresholds{22.0f, 4.0f, 3.0f, 7.0f, 4.0f, 0.9f, 8.0f};
}

inline bool SameThresholds(const SNvSnapThresholds& a, const SNvSnapThresholds& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::unique_ptr<SNvTrackWork> NewWork() {
    auto work = std::make_unique<SNvTrackWork>();
    std::memset(static_cast<void*>(work.get()), 0, sizeof(SNvTrackWork));
    NvSnapBinPhasorTables(work.get());
    return work;
}

inline void AddPrediction(SNvSnapRequest* r, uint8_t prn, float dopplerHz) {
    SNvSatPrediction& e = r->predictedList.entries[r->predictedList.count++];
    e = SNvSatPrediction{};
    e.prn = prn;
    e.doppler = dopplerHz;
}

// Batch tracking of the request's listed satellites with the default
// thresholds and no hypothesis search; NvTrackInBatches's status.
inline int TrackListed(SNvSnapRequest* r, const uint8_t* raw, uint16_t* count,
                       SNvSnapResult* results) {
    auto work = NewWork();
    const SNvSnapThresholds thresholds = DefaultThresholds();
    SNvSatPredictionList scratch{};
    SNvCandidateList candidates{};
    uint8_t aux[16]{};
    float offset = 0.0f;
    uint8_t wanted = 0;
    std::atomic<int32_t> cancel{0};
    return NvTrackInBatches(r, raw, work.get(), NvTrackGetMinWorkSize(), &thresholds, 0.0f, count,
                            results, aux, &offset, &wanted, &scratch, &candidates, &cancel, 0, 0);
}

// A raw-sample request for the scenario's satellites with their true Dopplers.
inline SNvSnapRequest RequestFor(const gpssim::Scenario& s, uint16_t lengthMs,
                                 float driftPpm = 0.0f, uint32_t searchWindow = 1000) {
    SNvSnapRequest r{};
    r.snapTracking = 0;
    r.snapLengthMs = lengthMs;
    r.processLengthMs = lengthMs;
    r.searchWindow = searchWindow;
    r.driftCorrection = driftPpm;
    for (const gpssim::Satellite& sat : s.satellites)
        AddPrediction(&r, sat.prn, static_cast<float>(sat.dopplerHz));
    return r;
}

// Distance of two code phases on the 1024-sample circle.
inline double CodeError(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 1024.0);
    return std::min(d, 1024.0 - d);
}

// PRNs of the simulated satellites, then PRNs that are never simulated.
constexpr uint8_t kPresentPrns[] = {3, 7, 11, 14, 18, 21, 25, 28, 30, 32,
                                    1, 2, 4,  5,  6,  8,  9,  10, 12, 13};
constexpr uint8_t kAbsentPrns[] = {15, 16, 17, 19, 20, 22, 23, 24, 26, 27};

// Satellites with spread code phases and Dopplers (-4.2 .. +4.2 kHz), all at
// one C/N0; at most 20.
inline gpssim::Scenario Spread(int count, double cn0, uint32_t lengthMs, uint32_t seed,
                               double ppm = 0.0) {
    count = std::min<int>(count, static_cast<int>(std::size(kPresentPrns)));
    gpssim::Scenario s;
    s.lengthMs = lengthMs;
    s.seed = seed;
    s.oscillatorPpm = ppm;
    for (int i = 0; i < count; ++i) {
        gpssim::Satellite sat;
        sat.prn = kPresentPrns[i];
        sat.codePhaseChips = std::fmod(97.3 * (i + 1) + 13.1 * seed, 1023.0);
        sat.dopplerHz = -4200.0 + (8400.0 / std::max(count - 1, 1)) * i + 17.0 * (seed % 7);
        sat.cn0DbHz = cn0;
        sat.carrierPhaseRad = 0.7 * i + seed;
        // Bits change every 20 ms in a fixed pattern.
        sat.bits = {1, -1, -1, 1, -1, 1, 1, 1, -1, -1, 1, -1};
        sat.firstEdgeMs = (3 * i + seed) % 20;
        s.satellites.push_back(sat);
    }
    return s;
}

// Outcome of one pass against the scenario's truth.
struct PassOutcome {
    int found = 0;           // simulated satellites reported
    int absentReported = 0;  // listed PRNs that were not simulated yet reported
    double worstCodeSamples = 0.0;
    double worstDopplerHz = 0.0;
};

inline PassOutcome Judge(const gpssim::Scenario& s, uint16_t count, const SNvSnapResult* results) {
    PassOutcome o;
    for (uint16_t i = 0; i < count; ++i) {
        bool present = false;
        for (const gpssim::Satellite& sat : s.satellites) {
            if (sat.prn != results[i].prn) continue;
            present = true;
            ++o.found;
            o.worstCodeSamples = std::max(
                o.worstCodeSamples,
                CodeError(results[i].codePhase, gpssim::PassCodePhaseSamples(sat.codePhaseChips)));
            o.worstDopplerHz =
                std::max(o.worstDopplerHz,
                         std::fabs(results[i].doppler -
                                   gpssim::ApparentDopplerHz(sat.dopplerHz, s.oscillatorPpm)));
        }
        if (!present) ++o.absentReported;
    }
    return o;
}

// One detection case of the sweeps: satellites, length, kind, C/N0, offset.
struct SweepCase {
    int satellites;
    uint16_t lengthMs;
    int32_t kind;
    double cn0DbHz;
    double ppm;
};

// Runs a case on one seed: the simulated satellites; then as many PRNs that
// are not in the signal, listed at the satellites' Dopplers over the same
// samples (where C/A cross-correlation with the strong signals shows), and
// over a snapshot of noise alone.
inline void RunCase(const SweepCase& c, uint32_t seed, SNvTrackWork* work, PassOutcome* present,
                    PassOutcome* crossCorrelation, PassOutcome* noiseOnly) {
    const gpssim::Scenario s = Spread(c.satellites, c.cn0DbHz, c.lengthMs, seed, c.ppm);
    gpssim::Scenario quiet = s;
    quiet.satellites.clear();
    SNvSnapRequest r = RequestFor(s, c.lengthMs, static_cast<float>(c.ppm));
    SNvSnapRequest none = r;
    none.predictedList.count = 0;
    for (int i = 0; i < c.satellites && i < static_cast<int>(std::size(kAbsentPrns)); ++i) {
        AddPrediction(&none, kAbsentPrns[i], static_cast<float>(s.satellites[i].dopplerHz));
    }
    SNvSnapThresholds t = DefaultThresholds();
    t.nSlices = 10000.0f;  // every pass runs to its end
    SNvSnapResult results[kNvMaxMeasurements]{};
    const float offset = 1.0f;
    auto pass = [&](const SNvSnapRequest& request, const std::vector<uint8_t>& raw, int32_t kind) {
        uint16_t count = 0;
        NvSnapProcess(&request, raw.data(), work, &offset, kind, &t, 16, &count, results,
                      work->codeCache[0], 0);
        return count;
    };
    const int32_t absentKind = c.kind == ENvSnapByGroup ? ENvSnapByGroup : ENvSnapReuseRows;
    const std::vector<uint8_t> raw = gpssim::RawStream(s);
    if (c.kind == ENvSnapReuseRows) {
        // The rows come from a whole pass over the same samples for another PRN.
        SNvSnapRequest other = r;
        other.predictedList.count = 0;
        AddPrediction(&other, kAbsentPrns[9], 0.0f);
        pass(other, raw, ENvSnapWhole);
    }
    uint16_t count = pass(r, raw, c.kind);
    *present = Judge(s, count, results);
    count = pass(none, raw, absentKind);
    *crossCorrelation = Judge(s, count, results);
    const std::vector<uint8_t> noise = gpssim::RawStream(quiet);
    count = pass(none, noise, c.kind == ENvSnapByGroup ? ENvSnapByGroup : ENvSnapWhole);
    *noiseOnly = Judge(quiet, count, results);
}

}  // namespace nvsnaptest
