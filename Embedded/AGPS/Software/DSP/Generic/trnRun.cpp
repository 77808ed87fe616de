// The tracking navigation cycle: one run of TrackingNavSolutionSM over a
// private copy of the caller's measurement set.
#include "trnRun.h"

#include <cstring>

#include "NvLog.h"
#include "NvMemory.h"
#include "trnCombinedFilter.h"
#include "trnFusion.h"
#include "trnInit.h"
#include "trnMotion.h"
#include "trnPrepare.h"
#include "trnPublish.h"
#include "trnVelocityCheck.h"
#include "trnVelocityFilter.h"

namespace {

// Runs one navigation cycle as table-driven state machines and hands the results back to the
// caller. NvNavRunTrackingSolution checks its arguments, loads inputs and options into the
// navigation record and starts TrackingNavSolutionSM, which lists preparation, the cycle_disabled
// gate, then the velocity filter, the combined filter and the fusion. The handlers here meet in
// that record: comb_status at -1 makes the three filter handlers fail, and cycle_disabled at 1
// makes them skip filtering. Velocity is listed first because its hold and covariance changes must
// be in the record for the later steps. Outputs are copied out after the machine returns, whatever
// its status.
constexpr int32_t kAnyNegative = -39;
constexpr double kMaxLatencyMs = 1000.0;

SNvNavRecord* Rec(void* record) {
    return static_cast<SNvNavRecord*>(record);
}

// Counted from zero, entry 4 of kSolutionStates is TrackingNavSolutionManagerTerminate. Inserting
// or moving a state there means changing this number as well.
const SNvStateTransition kToTerminate[] = {{kAnyNegative, 4}};

const SNvState kPrepareStates[] = {
    {ENvStateAction,
     {.handler = PrepareForNavSolutionCalculation},
     0,
     nullptr,
     0,
     nullptr,
     0,
     "PrepareForNavSolutionCalculation"},
};

const SNvState kSolutionStates[] = {
    {ENvStateActionTransitions,
     {.handler = TrackingNavSolutionInit},
     0,
     nullptr,
     1,
     kToTerminate,
     0,
     "TrackingNavSolutionInit"},
    {ENvStateActionTransitions,
     {.handler = RunKalmanVelocity},
     0,
     nullptr,
     1,
     kToTerminate,
     0,
     "RunKalmanVelocity"},
    {ENvStateActionTransitions,
     {.handler = RunKalmanCombinedRangeVelocity},
     0,
     nullptr,
     1,
     kToTerminate,
     0,
     "RunKalmanCombinedRangeVelocity"},
    {ENvStateAction,
     {.handler = FusionKalmanFilters},
     0,
     nullptr,
     0,
     nullptr,
     0,
     "FusionKalmanFilters"},
    {ENvStateAction,
     {.handler = TrackingNavSolutionManagerTerminate},
     0,
     nullptr,
     0,
     nullptr,
     0,
     "TrackingNavSolutionManagerTerminate"},
};

const SNvState kTopStates[] = {
    {ENvStateNested, {.machine = &PrepareForNavSolutionSM}, 0, nullptr, 0, nullptr, 0, ""},
    {ENvStateAction,
     {.handler = TrackingNavSolutionKalInit},
     0,
     nullptr,
     0,
     nullptr,
     0,
     "TrackingNavSolutionKalInit"},
    {ENvStateNested, {.machine = &TrackingNavSolution}, 0, nullptr, 0, nullptr, 0, ""},
};

void TraceNoMeasurement(SNvNavRecord* nav, const char* format) {
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", format, -1,
               static_cast<int>(nav->fix_time.seconds));
}

}  // namespace

// The last number of each machine is written by hand and has to match the length of its state
// array: 1, 5 and 3.
const SNvStateMachine PrepareForNavSolutionSM = {"PrepareForNavSolutionSM", kPrepareStates, 1};
const SNvStateMachine TrackingNavSolution = {"TrackingNavSolution", kSolutionStates, 5};
const SNvStateMachine TrackingNavSolutionSM = {"TrackingNavSolutionSM", kTopStates, 3};

// Both checks come before the first write, so a refused copy leaves the target as it was. Entries
// from count upwards are not written.
NvStatus NvNavCopyMeasurementSet(const SNvMeasurementSet* source, SNvMeasurementSet* target) {
    if (source == nullptr || target == nullptr) return ENvInvalidArgument;
    if (source->count > kNvMaxMeasurements) return ENvGeneralError;
    target->kind = source->kind;
    target->week = source->week;
    target->seconds = source->seconds;
    target->nanoseconds = source->nanoseconds;
    target->driftCorrection = source->driftCorrection;
    target->count = source->count;
    for (int i = 0; i < source->count; ++i) target->entries[i] = source->entries[i];
    target->lengthMs = source->lengthMs;
    target->detectionPass = source->detectionPass;
    return ENvOk;
}

// The first cycle sets cycle_disabled. Later cycles clear it only while opt_bit4 and
// comb_reset_flag are both 0; otherwise the flag keeps its last value. The previous result is
// passed through, so this step does not hide the outcome of the preparation.
NvStatus TrackingNavSolutionKalInit(uintptr_t, void* record, NvStatus previousResult, uintptr_t) {
    SNvNavRecord* nav = Rec(record);
    if (nav->cycle_count == 0)
        nav->cycle_disabled = 1;
    else if (nav->opt_bit4 == 0 && nav->comb_reset_flag == 0)
        nav->cycle_disabled = 0;
    return previousResult;
}

namespace {

// East, north and up velocity and the clock drift.
void TakeVelocity(SNvNavSolution* to, const SNvNavSolution& from) {
    for (int i : {3, 4, 5, 11}) to->value[i] = from.value[i];
}

}  // namespace

// vel_hold says whether a held velocity may be applied next time, and vel_hold_count how far the
// hold has run. A trusted cycle with trust 0.8 and count 0 sets both to 1. Three untrusted cycles
// then apply saved_sol_b, taking the count to 2, 3 and 4, and the last of them ends the hold.
void NvNavHoldVelocitySolution(SNvNavRecord* nav) {
    if (nav->vel_filter_used > 0 && nav->vel_trust < 1.2 &&
        nav->nav_meas.used_satellite_count > 3) {
        nav->saved_sol_b = nav->saved_sol_a;
        if (nav->vel_from_lsq == 1) nav->vel_hold_count = 0;
        // Below 0.6 no hold is armed. Between 0.6 and 1.2 it is armed only from count 0, so a run
        // of such cycles arms it once and the next one disarms it.
        if (nav->vel_trust < 0.6 || nav->vel_hold_count != 0) {
            nav->vel_hold = 0;
        } else {
            nav->vel_hold = 1;
            nav->vel_hold_count = 1;
        }
    } else if (nav->vel_hold == 1 || nav->vel_from_lsq == 1) {
        // The least-squares velocity this cycle started from is newer than
        // any filter velocity kept before it. Holding the older one undoes
        // it: after a turn at speed the receiver is held on its old course,
        // the filter then screens out every Doppler as too far off and never
        // comes back.
        if (nav->vel_from_lsq == 1) TakeVelocity(&nav->saved_sol_b, nav->saved_sol_c);
        // saved_sol_a is overwritten too, because RunKalmanVelocity takes its working copy for the
        // velocity check from there right after this call.
        nav->velocity_solution = nav->saved_sol_b;
        nav->saved_sol_a = nav->saved_sol_b;
        ++nav->vel_hold_count;
        nav->vel_hold = 1;
        if (nav->vel_hold_count > 3) {
            nav->vel_hold = 0;
            nav->vel_hold_count = 0;
        }
    } else {
        nav->vel_hold = 0;
        nav->vel_hold_count = 0;
    }
}

// Indices run from 1 to n_states. The whole block is zeroed before the diagonal is set, which
// drops the old correlations between states along with their variances.
void NvNavResetUntrustedVelocity(SNvNavRecord* nav) {
    if (nav->vel_trust > 9.0) {
        SNvKalmanCov& cov = nav->kalman.cov;
        const int n = cov.n_states;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) cov.p_vel[i][j] = 0.0;
        for (int i = 1; i <= n; ++i) cov.p_vel[i][i] = 100.0;
    }
}

// The filter's status only steers the steps in between. The handler returns the status of
// NvNavHeightHold, so a failed velocity filter does not by itself end the cycle.
NvStatus RunKalmanVelocity(uintptr_t, void* record, NvStatus, uintptr_t) {
    SNvNavRecord* nav = Rec(record);
    if (nav->comb_status == -1) {
        TraceNoMeasurement(nav, "a1cW,%i,%i");
        return ENvGeneralError;
    }
    if (nav->cycle_disabled == 1) return ENvOk;
    // With a least-squares velocity the filter starts from saved_sol_c. Otherwise the current
    // solution is kept in saved_sol_a before the filter runs.
    if (nav->vel_from_lsq == 1)
        nav->velocity_solution = nav->saved_sol_c;
    else
        nav->saved_sol_a = nav->velocity_solution;

    const NvStatus f = NvKalmanVelocityFilter(nav);
    // A count of 0 keeps NvNavHoldVelocitySolution out of its trusted branch, whatever vel_trust
    // still holds.
    if (f < 0) nav->vel_filter_used = 0;

    NvNavHoldVelocitySolution(nav);

    // The check gets a copy, so saved_sol_c and clock_drift_d change only when it returns a
    // non-negative status.
    SNvNavSolution work = nav->saved_sol_a;
    if (NvNavVelocityCheck(nav, &nav->velocity_solution, &work, nav->vel_filter_used) >= 0) {
        nav->saved_sol_c = work;
        nav->clock_drift_d = work.value[11];
    }

    NvNavResetUntrustedVelocity(nav);

    if (f < 0) {
        NvNavDopplerNoiseAfterFailure(nav);
    } else {
        NvNavSmoothSpeed(nav);
        NvNavMotionAndDopplerNoise(nav);
    }
    return NvNavHeightHold(nav, &nav->height_ref, &nav->height_sigma, nav->smoothed_speed,
                           nav->vel_trust);
}

// The combined filter needs measurements in both counts, cov.n_meas and kalman.n_meas. If either
// is 0, both are traced and the handler fails.
NvStatus RunKalmanCombinedRangeVelocity(uintptr_t, void* record, NvStatus, uintptr_t) {
    SNvNavRecord* nav = Rec(record);
    if (nav->comb_status == -1) {
        TraceNoMeasurement(nav, "a1cU,%i,%i");
        return ENvGeneralError;
    }
    if (nav->cycle_disabled == 1) return ENvOk;
    if (nav->kalman.cov.n_meas > 0 && nav->kalman.n_meas > 0) return NvKalmanCombinedFilter(nav);
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1cT,%i,%i", nav->kalman.cov.n_meas,
               nav->kalman.n_meas);
    return ENvGeneralError;
}

NvStatus FusionKalmanFilters(uintptr_t, void* record, NvStatus, uintptr_t) {
    SNvNavRecord* nav = Rec(record);
    if (nav->comb_status == -1) {
        TraceNoMeasurement(nav, "a1cS,%i,%i");
        return ENvGeneralError;
    }
    // With filtering disabled, the reference position is converted for both the fix and the
    // output, so neither keeps an older position.
    if (nav->cycle_disabled != 1) return NvKalmanFuseSolutions(nav);
    NvEcefToGeodetic(nav->reference_ecef, nav->fix_geodetic);
    NvEcefToGeodetic(nav->reference_ecef, nav->output_geodetic);
    return ENvOk;
}

NvStatus NvNavRunTrackingSolution(void* navRecord, uintptr_t runArg,
                                  const SNvMeasurementSet* measurementSet, SNvNavResult* result,
                                  int32_t* accuracyOut, SNvNavExternalSolution externalSolution,
                                  int32_t runWord, int16_t holdRequest, uint32_t options,
                                  uint16_t latencyMs, int32_t* ioWord, uint16_t* heightOut,
                                  uint32_t* status) {
    const char* fn = "NvNavRunTrackingSolution";
    if (navRecord == nullptr || measurementSet == nullptr || result == nullptr ||
        accuracyOut == nullptr || ioWord == nullptr || heightOut == nullptr || status == nullptr) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1dD");
        return ENvInvalidArgument;
    }
    // A count beyond the set's entries would copy past them: refused before
    // anything changes.
    if (measurementSet->count > kNvMaxMeasurements) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1dB,%i",
                   static_cast<int>(measurementSet->count));
        return ENvGeneralError;
    }
    SNvNavRecord* nav = Rec(navRecord);

    SNvMeasurementSet set;
    // NvNavCopyMeasurementSet fills only count entries; zeroing first gives the rest a defined
    // content. Its status needs no test, since null and an excessive count were refused above.
    std::memset(&set, 0, sizeof set);
    NvNavCopyMeasurementSet(measurementSet, &set);
    // The record points at a local variable from here on. The pointer is cleared before returning,
    // because the set ends with this call.
    nav->meas_set = &set;
    nav->result = result;

    nav->ext_solution = externalSolution;
    nav->height_aid_mode = runWord;
    nav->height_check_state = *ioWord;
    // Milliseconds become seconds, and anything above 1000 counts as no latency: 250 gives 0.25,
    // 1500 gives 0.
    nav->latency = latencyMs <= kMaxLatencyMs ? static_cast<double>(latencyMs) * 0.001 : 0.0;

    const bool zeroed =
        nav->work_pad != nullptr && NvMemoryZero(nav->work_pad, nav->work_pad_size) >= 0;
    if (!zeroed || nav->work_pad_size < kNvNavWorkPadMinimum)
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, fn, "a1dC,%i,%i",
                   static_cast<int>(kNvNavWorkPadMinimum), static_cast<int>(nav->work_pad_size));

    if (nav->cycle_count == 0)
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, fn, "a1dA,%6.6f,%6.6f,%6.6f",
                   nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]);

    nav->hold_request = holdRequest;
    // The filter handlers test comb_status for -1, so a value left from the previous cycle has to
    // be removed before the machine starts.
    nav->comb_status = 0;
    nav->comb_disagrees = 0;
    nav->comb_moved = 0;
    nav->vel_status = 0;
    nav->clock_to_result = (options & kNvNavOptClockToResult) ? 1u : 0u;
    nav->opt_bit2 = (options & kNvNavOptDopplerNoise) ? 1u : 0u;
    nav->opt_external_solution = (options & kNvNavOptExternalSolution) ? 1u : 0u;
    nav->opt_bit4 = (options & kNvNavOptDisableOnFailure) ? 1u : 0u;
    nav->opt_bit7 = (options & kNvNavOptGate7) ? 1 : 0;
    nav->opt_bit8 = (options & kNvNavOptGate8) ? 1 : 0;
    nav->wide_screen = (options & kNvNavOptWideScreen) ? 1 : 0;
    nav->option_flags = options;

    // The filter object's matrices live in the record: their row pointers
    // follow the record wherever the engine placed it.
    NvKalmanLayout(&nav->kalman);
    NvKalmanCovLayout(&nav->kalman.cov, &nav->kalman_cov_arena, nav->kalman.cov.n_meas);

    const NvStatus machine = NvStateMachineRun(&TrackingNavSolutionSM, nav, 0, runArg);

    // The bytes are copied without conversion: the caller's integer holds a float's bit pattern
    // and must be read back the same way.
    std::memcpy(accuracyOut, &nav->accuracy_estimate, sizeof(float));
    *heightOut = static_cast<uint16_t>(static_cast<int32_t>(nav->height_check_result));
    *ioWord = nav->height_check_state;
    // This bit is only ever set here, once per report, and clearing it is left to the caller. The
    // filter reset bit below is instead rewritten in each completed cycle.
    if (nav->divergence_reported == 1) {
        *status |= kNvNavStatusResetNavigation;
        nav->divergence_reported = 0;
    }
    if (nav->clock_adjust_request == 1)
        *status |= kNvNavStatusResetFilter;
    else
        *status &= ~kNvNavStatusResetFilter;
    nav->meas_set = nullptr;
    return machine;
}
