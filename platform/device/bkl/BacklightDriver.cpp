#include "BacklightDriver.h"

BacklightDriver::BacklightDriver(uint32_t level)
    : StandInDriver("BacklightDriver", "BKL", 1, false), level_(level) {}

uint32_t BacklightDriver::Level() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return level_;
}

uint32_t BacklightDriver::Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                uint32_t outSize, uint32_t* returned) {
    switch (code) {
        case IOCTL_BKL_SET_VALUE: {
            if (!in || inSize < 4) return kDriverErrorInvalidParameter;
            const uint32_t level = NvGetLe32(in);
            if (level < kBacklightMin || level > kBacklightMax) return kDriverErrorInvalidParameter;
            level_ = level;
            return 0;
        }
        case IOCTL_BKL_GET_VALUE:
            if (!out || outSize < 4) return kDriverErrorInvalidParameter;
            NvPutLe32(out, level_);
            *returned = 4;
            return 0;
        default:
            return kDriverErrorInvalidFunction;
    }
}
