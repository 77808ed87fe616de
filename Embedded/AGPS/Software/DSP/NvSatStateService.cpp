/*
 * Holds the one table pointer through which navigation reaches the satellite state functions. It
 * starts at, and a null install returns it to, a table of stubs that all fail with
 * ENvInvalidArgument, so callers can call through it without a null check.
 */
#include "NvSatStateService.h"

#include <atomic>

namespace {

NvStatus NoSatellite(void*, int32_t, SNvSatState*, const double*, const double*, const SNvGpsTime*,
                     uint32_t, uint32_t*, int32_t, int32_t) {
    return ENvInvalidArgument;
}

NvStatus NoPropagation(void*, int32_t, SNvSatState*, const double*, const double*,
                       const SNvGpsTime*, uint32_t, uint32_t*, int32_t, int32_t, int32_t) {
    return ENvInvalidArgument;
}

NvStatus NoRange(void*, int32_t, SNvSatState*, const double*, const double*, const SNvGpsTime*,
                 double*, uint32_t, uint32_t*) {
    return ENvInvalidArgument;
}

NvStatus NoClearForce(void*) {
    return ENvInvalidArgument;
}

NvStatus NoIonosphere(void*, const SNvIonosphere** record) {
    // Clears the output as well, so a caller that ignores the status does not read an unset
    // pointer.
    if (record != nullptr) *record = nullptr;
    return ENvInvalidArgument;
}

constexpr SNvSatStateService kNoService = {NoSatellite, NoPropagation, NoRange, NoClearForce,
                                           NoIonosphere};

// Installed by one engine's start while another's navigation may be running.
std::atomic<const SNvSatStateService*> gService{&kNoService};

}  // namespace

void NvSatStateServiceInstall(const SNvSatStateService* service) {
    // Pairs with the acquire load below: a thread that sees the new pointer also sees the table
    // contents written before it.
    gService.store(service != nullptr ? service : &kNoService, std::memory_order_release);
}

const SNvSatStateService* NvSatStateServiceGet(void) {
    return gService.load(std::memory_order_acquire);
}
