// Tracking streams for navigation tests: measurement sets at 1 Hz of the
// synthetic sky of tools/navsim along a truth trajectory (or at rest), with
// seeded pseudorange and Doppler noise and faults the test injects, run
// through one navigation cycle each in the machine's order (initialisation;
// from the second cycle the velocity filter, speed smoothing, motion level,
// height hold and combined filter). After each filtered cycle the harness
// moves the reference to the combined position as the fusion does. Include it after
// support/NvFixScenario.h, in one source per test program.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NavSimRun.h"
#include "NvDspServices.h"
#include "NvVelocityEpoch.h"
#include "trnCombinedFilter.h"
#include "trnInit.h"
#include "trnMotion.h"
#include "trnRun.h"
#include "trnVelocityFilter.h"

namespace navstream {

using navfix::Meas;

// Where the receiver is at one second: ECEF (m) and local velocity (north,
// east, up; m/s), and a truth file of tools/navsim.
using TruthState = navsim::Truth;
using Trajectory = navsim::Trajectory;

// The streams' truths: the 100-m circle of the engine's end-to-end data
// (from TOW 523,800), a straight run at 8 m/s east from its start (the same
// sky, no turn), and rest at Lausanne.
constexpr double kCircleTow = 523800.0;

inline const Trajectory& Circle() {
    static const std::string path = std::string(NV_GPS_DATA_DIR) + "/circle-dynamic-60s.truth.csv";
    static Trajectory t = [] {
        Trajectory c;
        EXPECT_TRUE(c.Load(path)) << path;
        return c;
    }();
    return t;
}

inline TruthState CircleAt(int second) {
    return Circle().At(second);
}

inline TruthState Lausanne(int) {
    const navfix::Place& p = navfix::kWorld[0];
    const double geo[3] = {p.lat * navfix::kDeg, p.lon * navfix::kDeg, p.height};
    TruthState s;
    NvGeodeticToEcef(geo, s.ecef);
    return s;
}

// A receiver at rest in the mountains, 2,850 m above the ellipsoid.
inline TruthState Alpine(int) {
    const double geo[3] = {46.02 * navfix::kDeg, 7.75 * navfix::kDeg, 2850.0};
    TruthState s;
    NvGeodeticToEcef(geo, s.ecef);
    return s;
}

inline TruthState Straight(int second) {
    const TruthState start = CircleAt(0);
    const double local[3] = {0.0, 8.0 * second, 0.0};
    TruthState s;
    SNvLocalScratch scratch;
    NvLocalToEcef(local, start.ecef, s.ecef, &scratch);
    s.velocity[1] = 8.0;
    return s;
}

struct Options {
    double codeNoise = 3.0;     // m, one sigma
    double dopplerNoise = 0.1;  // m/s, one sigma
    double clockBias = 2.5e-4;  // s at the first cycle
    double drift = 40.0;        // m/s
    int maxSatellites = 33;
    double elevationMaskDeg = 5.0;
    uint32_t seed = 11;
    bool heightKnown = true;  // the reset is given the truth's height, else no height
    double aprioriNorth = 3000.0,
           aprioriEast = 1500.0;  // first a-priori position off the truth (m)
};

// One cycle's measurements before they are loaded; a fault edits them.
using Fault = std::function<void(int cycle, std::vector<Meas>& meas)>;

// Moves a code phase (m within the millisecond) by a range error.
inline float ShiftCodePhase(float codePhase, double metres) {
    const double ms = static_cast<double>(navfix::kLightMs);
    double v = std::fmod(static_cast<double>(codePhase) + metres, ms);
    if (v < 0.0) v += ms;
    return static_cast<float>(v);
}

struct CycleResult {
    NvStatus init = 0, velocity = 0, combined = 0;
    int satellites = 0;
    double velocityError = 0.0;  // |velocity solution - truth| (m/s)
    double positionError = 0.0;  // |reference after the move - truth| (m)
    double drift = 0.0;          // velocity solution (m/s)
    double speed = 0.0;          // horizontal, velocity solution (m/s)
    bool heightRow = false;      // the combined filter's design held the height row
    int combinedUsed = 0;        // satellites the combined filter kept
    double rangeBias = 0.0;      // the combined filter's common range correction (m)
};

class Stream {
public:
    // truth(second) gives the receiver at that second of the stream.
    Stream(std::function<TruthState(int)> truth, double tow, const Options& options = {})
        : truth_(std::move(truth)), tow_(tow), options_(options) {
        SNvNavRecord* nav = cycle_.nav.get();
        NvHistoryCreate(&history_, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries);
        nav->meas_history = history_;
        nav->work_pad = pad_.data();
        nav->work_pad_size = static_cast<uint32_t>(pad_.size());
        nav->cycle_disabled = 1;
        const TruthState first = truth_(0);
        double geo[3];
        NvEcefToGeodetic(first.ecef, geo);
        nav->aiding_height = static_cast<float>(geo[2]);
        nav->height_known = 1;
        const double off[3] = {options.aprioriNorth, options.aprioriEast, 0.0};
        SNvLocalScratch scratch;
        NvLocalToEcef(off, first.ecef, nav->reference_ecef, &scratch);
        if (!gFakeSatService.orbitMode()) gFakeSatService.LoadRinex(navfix::kNav);
    }
    ~Stream() { NvHistoryDestroy(&history_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    SNvNavRecord* nav() { return cycle_.nav.get(); }
    Fault fault;

    // Runs cycle k (second k of the stream).
    CycleResult Step(int k) {
        SNvNavRecord* nav = cycle_.nav.get();
        const TruthState truth = truth_(k);
        const double tow = tow_ + k;
        Measure(k, truth, tow);
        if (fault) fault(k, cycle_.meas);
        Load(tow);

        CycleResult out;
        out.satellites = static_cast<int>(cycle_.meas.size());
        // The machine's order: the first cycle, and cycles after a reset
        // request, publish the initialisation without running the filters.
        if (nav->cycle_count == 0)
            nav->cycle_disabled = 1;
        else if (nav->comb_reset_flag == 0)
            nav->cycle_disabled = 0;
        out.init = TrackingNavSolutionInit(0, nav, 0, 0);
        if (out.init < 0) return out;
        if (nav->cycle_disabled == 0) {
            out.velocity = NvKalmanVelocityFilter(nav);
            if (nav->vel_trust > 9.0) {
                SNvKalmanCov& cov = nav->kalman.cov;
                for (int i = 1; i <= kNvKalmanStates; ++i)
                    for (int j = 1; j <= kNvKalmanStates; ++j)
                        cov.p_vel[i][j] = i == j ? 100.0 : 0.0;
            }
            if (out.velocity < 0) {
                NvNavDopplerNoiseAfterFailure(nav);
            } else {
                NvNavSmoothSpeed(nav);
                NvNavMotionAndDopplerNoise(nav);
            }
            NvNavHeightHold(nav, &nav->height_ref, &nav->height_sigma, nav->smoothed_speed,
                            nav->vel_trust);
            out.combined = NvKalmanCombinedFilter(nav);
            out.heightRow = HeightRowBuilt();
            out.combinedUsed = nav->comb_used_sats;
            out.rangeBias = nav->comb_range_bias;
            MoveReference();
        }

        const SNvNavSolution& v = nav->velocity_solution;
        const double dv[3] = {v.value[3] - truth.velocity[0], v.value[4] - truth.velocity[1],
                              v.value[5] - truth.velocity[2]};
        out.velocityError = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
        out.positionError = Distance(nav->reference_ecef, truth.ecef);
        out.drift = v.value[11];
        out.speed = std::hypot(v.value[3], v.value[4]);
        return out;
    }

private:
    static double Distance(const double a[3], const double b[3]) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
    }

    void Measure(int k, const TruthState& truth, double tow) {
        SNvNavRecord* nav = cycle_.nav.get();
        double geo[3];
        NvEcefToGeodetic(truth.ecef, geo);
        navsim::Receiver rx;
        rx.latitudeDeg = geo[0] / navfix::kDeg;
        rx.longitudeDeg = geo[1] / navfix::kDeg;
        rx.height = geo[2];
        rx.clockBias = options_.clockBias + options_.drift / 299792458.0 * k;
        navsim::SnapshotOptions so =
            navsim::Noisy(options_.codeNoise, 0.0, 0.0, options_.seed + 977u * k);
        so.observationSpacingS = 0.0;
        so.maxSatellites = options_.maxSatellites;
        so.elevationMaskDeg = options_.elevationMaskDeg;
        const navsim::Snapshot snap =
            navsim::MakeSnapshot(navfix::TheSky(), rx, navfix::kWeek, tow, so);
        double moved[3];
        SNvLocalScratch scratch;
        NvLocalToEcef(truth.velocity, truth.ecef, moved, &scratch);
        std::mt19937 random(options_.seed * 31u + k);
        std::normal_distribution<double> noise(0.0, options_.dopplerNoise);
        cycle_.meas.clear();
        for (const navsim::Observation& o : snap.observations) {
            SNvSatState s{};
            // States as the preparation predicts them: at the reference.
            if (!gFakeSatService.Compute(o.prn, tow, nav->reference_ecef, &s)) continue;
            Meas m{};
            m.prn = o.prn;
            m.codePhase = static_cast<float>(o.codePhaseChips *
                                             static_cast<double>(navfix::kLightMs) / 1023.0);
            m.level =
                static_cast<float>(38.0 + o.elevationDeg / 10.0);  // strong signals, by elevation
            for (int i = 0; i < 3; ++i) m.sat[i] = s.position[i];
            for (int i = 0; i < 3; ++i) m.vel[i] = s.velocity[i];
            m.clock = s.clockCorrection;
            double norm = 0.0;
            for (int i = 0; i < 3; ++i)
                norm += (m.sat[i] - truth.ecef[i]) * (m.sat[i] - truth.ecef[i]);
            norm = std::sqrt(norm);
            double rate = options_.drift + noise(random);
            for (int i = 0; i < 3; ++i)
                rate += (m.vel[i] - (moved[i] - truth.ecef[i])) * (m.sat[i] - truth.ecef[i]) / norm;
            m.rangeRate = rate;
            cycle_.meas.push_back(m);
            states_[o.prn] = s;
        }
    }

    void Load(double tow) {
        SNvNavRecord* nav = cycle_.nav.get();
        cycle_.Load();
        for (int prn = 0; prn < kNvNavPrnSlots && prn <= 32; ++prn)
            nav->sat_state[prn] = SNvSatState{};
        for (size_t j = 0; j < cycle_.meas.size(); ++j) {
            const int prn = cycle_.meas[j].prn;
            nav->sat_state[prn] = states_[prn];
            NvNavSatelliteToLocal(nav->sat_pos[j], nav->sat_vel[j], nav->reference_ecef,
                                  nav->meas_corr[j + 1], nav->meas_los[j]);
        }
        set_ = SNvMeasurementSet{};
        set_.week = navfix::kWeek;
        set_.seconds = static_cast<uint32_t>(tow);
        set_.count = static_cast<uint16_t>(cycle_.meas.size());
        for (size_t j = 0; j < cycle_.meas.size(); ++j)
            set_.entries[j].prn = static_cast<uint8_t>(cycle_.meas[j].prn);
        NvHistoryAdd(history_, &set_, sizeof set_);
        nav->meas_set = &set_;
    }

    // The height row is the pseudorange block's last row plus one: only the
    // up column set.
    bool HeightRowBuilt() {
        SNvKalman& k = cycle_.nav->kalman;
        for (int r = 1; r <= 2 * k.n_meas + 1 && r < kNvKalmanMaxRows; ++r) {
            bool only = k.design[r][7] == 1.0;
            for (int c = 1; c <= kNvKalmanStates && only; ++c)
                only = c == 7 || k.design[r][c] == 0.0;
            if (only) return true;
        }
        return false;
    }

    // The fusion's step: the reference moves to the cycle's position and
    // the track restarts there.
    void MoveReference() {
        SNvNavRecord* nav = cycle_.nav.get();
        const SNvNavSolution& c = nav->combined_solution;
        const double local[3] = {c.value[0], c.value[1], c.value[2]};
        double moved[3];
        SNvLocalScratch scratch;
        if (NvLocalToEcef(local, nav->reference_ecef, moved, &scratch) < 0) return;
        std::memcpy(nav->reference_ecef, moved, sizeof moved);
        std::memcpy(nav->ecef_position, moved, sizeof moved);
        NvEcefToGeodetic(moved, nav->fix_geodetic);
    }

    navfix::Cycle cycle_;
    std::function<TruthState(int)> truth_;
    double tow_;
    Options options_;
    SNvHistory* history_ = nullptr;
    std::vector<uint8_t> pad_ = std::vector<uint8_t>(NvLsqGetWorkPadSize());
    SNvMeasurementSet set_{};
    SNvSatState states_[33] = {};
};

// One published cycle of a whole run against the truth of its second.
struct Published {
    NvStatus status = 0;
    SNvNavResult result{};
    TruthState truth;
    int satellites = 0;  // in the cycle's measurement set
    uint32_t statusWord = 0;
    double horizontalError = 0.0;  // m, published ECEF against the truth
    double verticalError = 0.0;    // m, up
    double speedError = 0.0;       // m/s, horizontal
    double courseError = 0.0;      // degrees, 0..180
};

// A fault edits the set of a cycle before the run gets it.
using SetFault = std::function<void(int cycle, SNvMeasurementSet& set)>;

// The whole navigation run of tools/navsim over a stream: a clearing reset
// from an a-priori position off the truth, then one NvNavRunTrackingSolution
// (option 0x10) per measurement set of the sky seen at the truth.
class RunStream {
public:
    RunStream(std::function<TruthState(int)> truth, double tow, const Options& options = {},
              double offNorth = 50000.0, uint32_t padSize = kNvNavWorkPadMinimum)
        : truth_(std::move(truth)), tow_(tow) {
        if (!gFakeSatService.orbitMode()) gFakeSatService.LoadRinex(navfix::kNav);
        stream_.codeNoiseM = options.codeNoise;
        stream_.dopplerNoiseMps = options.dopplerNoise;
        stream_.clockBiasS = options.clockBias;
        stream_.driftMps = options.drift;
        stream_.elevationMaskDeg = options.elevationMaskDeg;
        stream_.maxSatellites = options.maxSatellites;
        stream_.seed = options.seed;
        const TruthState first = truth_(0);
        double geo[3];
        NvEcefToGeodetic(first.ecef, geo);
        const double off[3] = {offNorth, 0.0, 0.0};
        SNvLocalScratch scratch;
        NvLocalToEcef(off, first.ecef, apriori_, &scratch);
        run_ = std::make_unique<navsim::NavRun>(
            nullptr, apriori_, options.heightKnown ? geo[2] : kNvNavHeightUnknown, padSize);
    }

    SNvNavRecord* nav() { return static_cast<SNvNavRecord*>(run_->record()); }
    navsim::NavRun& run() { return *run_; }
    const double* apriori() const { return apriori_; }
    bool GuardIntact() const { return run_->GuardIntact(); }
    SetFault fault;
    SNvMeasurementSet lastSet{};  // the set of the last cycle as handed to the run

    Published Step(int k) {
        Published out;
        out.truth = truth_(k);
        lastSet = navsim::ToMeasurementSet(
            navsim::MeasureStream(navfix::TheSky(), out.truth, navfix::kWeek, tow_ + k, k, stream_),
            navfix::kWeek, tow_ + k);
        if (fault) fault(k, lastSet);
        out.satellites = lastSet.count;
        const navsim::NavCycle c = run_->Run(lastSet);
        out.status = c.status;
        out.result = c.result;
        out.statusWord = c.statusWord;
        double local[3];
        NvEcefDifferenceToLocal(c.result.ecef, out.truth.ecef, local);
        out.horizontalError = std::hypot(local[0], local[1]);
        out.verticalError = local[2];
        out.speedError = std::hypot(c.result.velocity[0] - out.truth.velocity[0],
                                    c.result.velocity[1] - out.truth.velocity[1]);
        const double truthCourse =
            std::atan2(out.truth.velocity[1], out.truth.velocity[0]) * 180.0 / 3.141592653589793;
        const double d = std::fmod(std::fabs(c.result.course - truthCourse), 360.0);
        out.courseError = d > 180.0 ? 360.0 - d : d;
        return out;
    }

private:
    std::function<TruthState(int)> truth_;
    double tow_;
    navsim::StreamOptions stream_;
    double apriori_[3] = {};
    std::unique_ptr<navsim::NavRun> run_;
};

}  // namespace navstream
