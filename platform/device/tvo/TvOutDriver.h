// "TVO1:", the TV-out driver: a TV standard's type code and on/off.
#pragma once

#include "StandInDriver.h"

inline constexpr uint32_t IOCTL_TVO_SET_TYPE = 0x223AC0;
inline constexpr uint32_t IOCTL_TVO_ON = 0x223AC4;
inline constexpr uint32_t IOCTL_TVO_OFF = 0x223AC8;

class TvOutDriver : public StandInDriver {
public:
    TvOutDriver();
    uint32_t Type() const;
    bool On() const;

protected:
    // SET_TYPE takes a u32 type code; ON and OFF take nothing.
    uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* returned) override;

private:
    uint32_t type_ = 0;
    bool on_ = false;
};
