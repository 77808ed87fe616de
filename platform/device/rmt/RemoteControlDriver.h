// "RMT1:", the remote control's receiver: one power state word.
#pragma once

#include "StandInDriver.h"

inline constexpr uint32_t IOCTL_RMT_POWER = 0x2233B8;

class RemoteControlDriver : public StandInDriver {
public:
    explicit RemoteControlDriver(uint32_t power = 0);
    uint32_t Power() const;
    // As the receiver itself would change it.
    void SetPower(uint32_t power);

protected:
    // IOCTL_RMT_POWER with a u32 input sets the state; without one, a u32
    // output gets it.
    uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* returned) override;

private:
    uint32_t power_;
};
