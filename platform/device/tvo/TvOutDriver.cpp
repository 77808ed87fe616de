/*
 * Keeps a type code and an on/off flag, which control calls set and the locking getters read back.
 * The two are independent: switching off leaves the type code as it was.
 */
#include "TvOutDriver.h"

TvOutDriver::TvOutDriver() : StandInDriver("TvOutDriver", "TVO", 1, false) {}

uint32_t TvOutDriver::Type() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return type_;
}

bool TvOutDriver::On() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return on_;
}

uint32_t TvOutDriver::Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t*, uint32_t,
                            uint32_t*) {
    switch (code) {
        case IOCTL_TVO_SET_TYPE:
            // A longer input passes, but only its first four bytes count.
            if (!in || inSize < 4) return kDriverErrorInvalidParameter;
            type_ = NvGetLe32(in);
            return 0;
        case IOCTL_TVO_ON:
            on_ = true;
            return 0;
        case IOCTL_TVO_OFF:
            on_ = false;
            return 0;
        default:
            return kDriverErrorInvalidFunction;
    }
}
