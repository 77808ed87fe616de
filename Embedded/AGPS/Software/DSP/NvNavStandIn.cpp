// Stand-in for the navigation's tracking run and Kalman extrapolation and for
// signal processing's batch tracking: the run gives a scripted solution, the
// extrapolation moves the position at constant velocity, and batch tracking
// is not available (-2). Replace this unit with the navigation filters and
// the trackers.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "NvDspServices.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvNavStandIn.h"
#include "NvNavTracking.h"

namespace {

constexpr double kExtrapolatedPdop = 8.8;

// Guards gScript alone, since a test may set the script while a run on another thread copies it;
// gRuns is atomic and is read without the lock.
std::mutex gScriptLock;
SNvNavStandInScript gScript{};
std::atomic<uint32_t> gRuns{0};

}  // namespace

void NvNavStandInScriptSet(const SNvNavStandInScript& script) {
    std::lock_guard<std::mutex> lock(gScriptLock);
    gScript = script;
}

uint32_t NvNavStandInRuns(void) { return gRuns.load(); }

// Plays back the script last set through NvNavStandInScriptSet; the external solution and the
// height output are not used. A call refused for a missing measurement set or result is not
// counted in gRuns. The script stays in force after a run, so repeated runs give the same answer
// until it is replaced.
NvStatus NvNavRunTrackingSolution(void*, uintptr_t, const SNvMeasurementSet* measurementSet, SNvNavResult* result,
                                  int32_t* accuracyOut, SNvNavExternalSolution, int32_t, int16_t, uint32_t,
                                  uint16_t, int32_t*, uint16_t*, uint32_t* status) {
    if (measurementSet == nullptr || result == nullptr) return ENvInvalidArgument;
    gRuns.fetch_add(1);
    std::lock_guard<std::mutex> lock(gScriptLock);
    *result = gScript.result;
    // The int32 output carries the float's bit pattern, so the bytes are copied; a plain
    // assignment would turn 2.5 into 2.
    if (accuracyOut != nullptr) std::memcpy(accuracyOut, &gScript.accuracy, sizeof(float));
    if (status != nullptr) *status |= gScript.statusBits;
    return gScript.returnValue;
}

NvStatus NvKalmanExtrapolateSolution(uint8_t* workArea, uint32_t workAreaSize, const double* ecef, double dt,
                                     SNvNavResult* result, uint32_t mode, const SNvGpsTime*,
                                     uint16_t satellitesUsed) {
    const char* fn = "NvKalmanExtrapolateSolution";
    if (workArea == nullptr || workAreaSize < NvKalmanGetObjectSize()) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_NAV, fn, "a1gt");
        return ENvGeneralError;
    }
    if (ecef == nullptr || result == nullptr || mode == 1) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_NAV, fn, "a1gs");
        return ENvGeneralError;
    }
    // Written as a negated comparison so that a NaN interval is refused as well.
    if (!(dt > 0.0)) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_NAV, fn, "a1gr,%5.5f", dt);
        return ENvGeneralError;
    }
    std::memset(workArea, 0, workAreaSize);
    // Constant velocity: the stored north-east-up velocity, turned into ECEF
    // at the starting point.
    double geodetic[3];
    NvEcefToGeodetic(ecef, geodetic);
    const double sLat = std::sin(geodetic[0]), cLat = std::cos(geodetic[0]);
    const double sLon = std::sin(geodetic[1]), cLon = std::cos(geodetic[1]);
    const double n = result->velocity[0], e = result->velocity[1], u = result->velocity[2];
    // Rotation from the local axes to ECEF. At latitude 0 and longitude 0 it reduces to (u, e, n):
    // up lies along x, east along y and north along z.
    const double v[3] = {-sLat * cLon * n - sLon * e + cLat * cLon * u,
                         -sLat * sLon * n + cLon * e + cLat * sLon * u, cLat * n + sLat * u};
    double predicted[3];
    // The prediction is built in a local array, so the result still holds its old position when
    // the origin check below refuses it.
    for (int i = 0; i < 3; ++i) predicted[i] = ecef[i] + v[i] * dt;
    if (std::fabs(predicted[0]) < 1e-9 && std::fabs(predicted[1]) < 1e-9 && std::fabs(predicted[2]) < 1e-9) {
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_NAV, fn, "a1gp,%f,%f,%f", predicted[0], predicted[1], predicted[2]);
        result->fixState = kNvFixStateNoFix;
        return ENvGeneralError;
    }
    double out[3];
    NvEcefToGeodetic(predicted, out);
    result->latitude = out[0];
    result->longitude = out[1];
    for (int i = 0; i < 3; ++i) result->ecef[i] = predicted[i];
    result->fixState = kNvFixStateFix;
    result->pdop = kExtrapolatedPdop;
    result->satellitesUsed = satellitesUsed;
    return ENvOk;
}


