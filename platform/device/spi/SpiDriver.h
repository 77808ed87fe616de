// "SPI0:" and "SPI1:", the SPI controllers. In loopback mode a read clocks
// the caller's buffer out and reads the same bytes back into it, so the
// buffer comes back unchanged; before LOOPBACK and SETUP a read fails.
// One open at a time; each open starts unset.
#pragma once

#include <cstdint>
#include <vector>

#include "StandInDriver.h"

inline constexpr uint32_t IOCTL_SPI_SETUP = 0x222B24;
inline constexpr uint32_t IOCTL_SPI_LOOPBACK = 0x222B28;
inline constexpr uint32_t kSpiSetupSize = 20;
// Platform error of a read before the controller is set up.
inline constexpr uint32_t kSpiErrorNotReady = 21;

class SpiDriver : public StandInDriver {
public:
    explicit SpiDriver(uint32_t index);
    // Fault hook: the byte at this offset of the stream read since the
    // open comes back with that bit flipped, as over a noisy line.
    void FlipBit(uint64_t offset, uint32_t bit);
    // The set-up words of the open's last SETUP.
    std::vector<uint32_t> SetupWords() const;

protected:
    // LOOPBACK takes a u32 (1 on, 0 off); SETUP takes five u32 words.
    uint32_t Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                   uint32_t outSize, uint32_t* returned) override;
    uint32_t ServeRead(uint8_t* buffer, uint32_t size, uint32_t* done) override;
    void LastClosed() override;

private:
    struct Flip {
        uint64_t offset;
        uint8_t mask;
    };
    bool loopback_ = false;
    bool setUp_ = false;
    std::vector<uint32_t> setup_;
    uint64_t streamed_ = 0;
    std::vector<Flip> flips_;
};
