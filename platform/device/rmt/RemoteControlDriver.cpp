/*
 * Holds one u32 power state that requests reach through Serve and the host program through Power
 * and SetPower. Those two lock mutex_ themselves, while Serve is called with it already held and
 * must not lock again.
 */
#include "RemoteControlDriver.h"

RemoteControlDriver::RemoteControlDriver(uint32_t power)
    : StandInDriver("RemoteControlDriver", "RMT", 1, false), power_(power) {}

uint32_t RemoteControlDriver::Power() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return power_;
}

void RemoteControlDriver::SetPower(uint32_t power) {
    std::lock_guard<std::mutex> guard(mutex_);
    power_ = power;
}

uint32_t RemoteControlDriver::Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                    uint32_t outSize, uint32_t* returned) {
    if (code != IOCTL_RMT_POWER) return kDriverErrorInvalidFunction;
    // A usable input wins over any output buffer; a shorter one counts as none.
    if (in && inSize >= 4) {
        power_ = NvGetLe32(in);
        return 0;
    }
    if (!out || outSize < 4) return kDriverErrorInvalidParameter;
    NvPutLe32(out, power_);
    *returned = 4;
    return 0;
}
