/*
 * Stands in for an SPI controller in loopback. Serve records the loopback switch and the set-up
 * words, ServeRead needs both before it hands the caller's buffer back, and LastClosed resets them
 * for the next open. streamed_ counts the bytes read since the open and places the flips.
 */
#include "SpiDriver.h"

SpiDriver::SpiDriver(uint32_t index)
    : StandInDriver("SpiDriver" + std::to_string(index), "SPI", index, true) {}

void SpiDriver::FlipBit(uint64_t offset, uint32_t bit) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Bit 3 gives mask 0x08; bit numbers above 7 wrap.
    flips_.push_back({offset, uint8_t(1u << (bit & 7))});
}

std::vector<uint32_t> SpiDriver::SetupWords() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return setup_;
}

uint32_t SpiDriver::Serve(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t*, uint32_t,
                          uint32_t*) {
    switch (code) {
        case IOCTL_SPI_LOOPBACK:
            if (!in || inSize < 4 || NvGetLe32(in) > 1) return kDriverErrorInvalidParameter;
            loopback_ = NvGetLe32(in) == 1;
            return 0;
        case IOCTL_SPI_SETUP:
            if (!in || inSize < kSpiSetupSize) return kDriverErrorInvalidParameter;
            setup_.clear();
            for (uint32_t i = 0; i < kSpiSetupSize / 4; ++i)
                setup_.push_back(NvGetLe32(in + 4 * i));
            setUp_ = true;
            return 0;
        default:
            return kDriverErrorInvalidFunction;
    }
}

uint32_t SpiDriver::ServeRead(uint8_t* buffer, uint32_t size, uint32_t* done) {
    if (!loopback_ || !setUp_) return kSpiErrorNotReady;
    // A flip at 4113 hits byte 17 of a 4096-byte read that starts at 4096. The rest of the buffer
    // is left as the caller filled it.
    for (const Flip& f : flips_) {
        if (f.offset >= streamed_ && f.offset < streamed_ + size)
            buffer[f.offset - streamed_] ^= f.mask;
    }
    streamed_ += size;
    *done = size;
    return 0;
}

// flips_ is kept, so a flip set before an open applies to it and to later ones.
void SpiDriver::LastClosed() {
    loopback_ = false;
    setUp_ = false;
    streamed_ = 0;
}
