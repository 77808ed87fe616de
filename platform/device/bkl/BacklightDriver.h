// "BKL1:", the display backlight driver: one level from 10 to 100.
#pragma once

#include "StandInDriver.h"

inline constexpr uint32_t IOCTL_BKL_SET_VALUE = 0x222A30;
inline constexpr uint32_t IOCTL_BKL_GET_VALUE = 0x222A34;
inline constexpr uint32_t kBacklightMin = 10;
inline constexpr uint32_t kBacklightMax = 100;

class BacklightDriver : public StandInDriver {
public:
    explicit BacklightDriver(uint32_t level = 50);
    uint32_t Level() const;

protected:
    // SET takes a u32 level (anything outside 10..100: error 87); GET
    // answers the level in a u32 (its input, the caller's current value, is
    // only logged).
    uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* returned) override;

private:
    uint32_t level_;
};
