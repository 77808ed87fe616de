// The kernel's clock service (KernelIoControl IOCTL_HAL_CLOCK_REQUEST): a
// model of the SoC's clocks and power switches. A request is 28 u32 words
// (112 bytes) with the sub-command in word 0; a reply is 47 words (188
// bytes), of which each sub-command writes only its own words. Frequencies
// are in units of 100 Hz.
//
//   sub-command  request words            reply words
//   0x2229BC     -                        0 memory, 1 PLL0, 2 CPU, 38..40 PLL1..3
//   0x2229C4     18 bus                   37 frequency (-1 disabled, 0 dynamic)
//   0x2229CC     16 switch                36 1 disabled, 0 enabled
//   0x2229E0     11 frequency             -   core clock
//   0x2229E4     12 frequency             -   memory bus clock
//   0x2229E8     18 bus, 21 frequency     -   bus clock; 0 disables the bus
//   0x22299C     1 device, 13 on          -   I/O device 0..34
//   0x2229A0     1 device                 34 1 enabled
//   0x2229F0     22 block, 13 down        -   display block 0..8 power-down
//   0x2229F4     22 block                 34 1 powered down
//   0x222A08     23 one bit of 0..5       -   other blocks (off/on pairs)
//
// Buses 1, 3, 4, 5, 6, 7; power-management switches 8, 6 and 0 follow the
// graphics bus (3), the video bus (5) and the video codec bus (6): a
// disabled bus leaves its switch disabled. Anything else is refused with
// error 87 (122 for a short reply).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

inline constexpr uint32_t kClockRequestWords = 28;
inline constexpr uint32_t kClockReplyWords = 47;
inline constexpr uint32_t kClockRequestSize = 4 * kClockRequestWords;
inline constexpr uint32_t kClockReplySize = 4 * kClockReplyWords;

inline constexpr uint32_t kClockReadMain = 0x2229BC;
inline constexpr uint32_t kClockReadBus = 0x2229C4;
inline constexpr uint32_t kClockReadPmu = 0x2229CC;
inline constexpr uint32_t kClockSetCore = 0x2229E0;
inline constexpr uint32_t kClockSetMemory = 0x2229E4;
inline constexpr uint32_t kClockSetBus = 0x2229E8;
inline constexpr uint32_t kClockSwitchIo = 0x22299C;
inline constexpr uint32_t kClockReadIo = 0x2229A0;
inline constexpr uint32_t kClockSwitchDisplay = 0x2229F0;
inline constexpr uint32_t kClockReadDisplay = 0x2229F4;
inline constexpr uint32_t kClockEtcBlocks = 0x222A08;

inline constexpr uint32_t kClockIoDevices = 35;
inline constexpr uint32_t kClockDisplayBlocks = 9;
inline constexpr uint32_t kClockEtcItems = 6;
inline constexpr int32_t kBusDisabled = -1;
inline constexpr int32_t kBusDynamic = 0;

class ClockModel {
public:
    ClockModel();
    // One request as the kernel serves it; the platform error (0 success).
    uint32_t Request(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                     uint32_t* returned);

    // -1 disabled, 0 dynamic, else the frequency; 0 for a bus it lacks.
    int32_t Bus(uint32_t bus) const;
    void SetBus(uint32_t bus, int32_t frequency);
    uint32_t Core() const;
    uint32_t Memory() const;
    uint32_t Pll(uint32_t n) const;
    bool IoEnabled(uint32_t device) const;
    bool DisplayPoweredDown(uint32_t block) const;
    // The last item sent of each off/on pair: USB PHY, 3D GPU, overlay mixer.
    bool UsbPhyOn() const;
    bool GpuOn() const;
    bool OverlayMixerOn() const;

private:
    uint32_t Serve(const uint32_t* words, uint32_t* reply);

    mutable std::mutex mutex_;
    std::map<uint32_t, int32_t> buses_;
    std::array<uint32_t, 4> pll_;
    uint32_t core_;
    uint32_t memory_;
    std::array<bool, kClockIoDevices> io_{};
    std::array<bool, kClockDisplayBlocks> displayDown_{};
    bool usbPhy_ = true, gpu_ = true, overlay_ = true;
};
