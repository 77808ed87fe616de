/*
 * Answers clock requests by decoding 28 little-endian words, dispatching on the first and changing
 * or reading a table of buses, clocks and on/off flags kept in memory. Request checks the buffers,
 * takes the lock and lets Serve do the work; the reply is written back only when that succeeds.
 * The accessors at the end read the same state under the same lock, so other threads can look at
 * it while requests run.
 */
#include "ClockModel.h"

#include "StandInDriver.h"

namespace {

// Power-management switch -> the bus it follows.
int32_t SwitchBus(uint32_t pmuSwitch) {
    // -1 means that the switch follows no bus; the caller then reports it as enabled.
    switch (pmuSwitch) {
        case 8:
            return 3;  // graphics bus
        case 6:
            return 5;  // video bus
        case 0:
            return 6;  // video codec (video DAC)
        default:
            return -1;
    }
}

}  // namespace

// Frequencies count 100 Hz, so the core starts at 4860000 = 486 MHz. Bus 6 starts disabled, so
// switch 0 reads as 1 from the beginning, while switches 8 and 6 read as 0.
ClockModel::ClockModel()
    : buses_{{1, 1760000}, {3, kBusDynamic},  {4, 1560000},
             {5, 1320000}, {6, kBusDisabled}, {7, 1170000}},
      pll_{6000000, 5400000, 4320000, 5940000},
      core_(4860000),
      memory_(1650000) {
    // What a booted device leaves on: the UARTs, the SD/MMC host, the NAND
    // controller, the RTC and the DMA engines.
    for (uint32_t d : {3u, 4u, 8u, 11u, 12u, 13u, 26u, 31u}) io_[d] = true;
}

uint32_t ClockModel::Request(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                             uint32_t* returned) {
    // Larger buffers are accepted and only their first 112 and 188 bytes used. The request is
    // checked first, so with both buffers bad the result is the parameter error.
    if (!in || inSize < kClockRequestSize) return kDriverErrorInvalidParameter;
    if (!out || outSize < kClockReplySize) return kDriverErrorBufferTooSmall;
    uint32_t words[kClockRequestWords];
    for (uint32_t i = 0; i < kClockRequestWords; ++i) words[i] = NvGetLe32(in + 4 * i);
    // A sub-command answers only its own words; the others keep what the
    // caller's buffer held.
    uint32_t reply[kClockReplyWords];
    for (uint32_t i = 0; i < kClockReplyWords; ++i) reply[i] = NvGetLe32(out + 4 * i);
    uint32_t error;
    {
        // Only Serve needs the lock; the caller's buffers are read before and written after it.
        std::lock_guard<std::mutex> guard(mutex_);
        error = Serve(words, reply);
    }
    // A refused request leaves both the reply buffer and *returned untouched.
    if (error) return error;
    for (uint32_t i = 0; i < kClockReplyWords; ++i) NvPutLe32(out + 4 * i, reply[i]);
    *returned = kClockReplySize;
    return 0;
}

// Runs with mutex_ held and must not call the public accessors, which lock the same non-recursive
// mutex. Each case checks its words before it stores anything, so a refused request changes
// nothing.
uint32_t ClockModel::Serve(const uint32_t* w, uint32_t* reply) {
    const auto bus = [this](uint32_t b) { return buses_.find(b); };
    switch (w[0]) {
        case kClockReadMain:
            reply[0] = memory_;
            reply[1] = pll_[0];
            reply[2] = core_;
            reply[38] = pll_[1];
            reply[39] = pll_[2];
            reply[40] = pll_[3];
            return 0;
        case kClockReadBus: {
            auto it = bus(w[18]);
            if (it == buses_.end()) return kDriverErrorInvalidParameter;
            // A disabled bus, -1, goes out as 0xFFFFFFFF.
            reply[37] = uint32_t(it->second);
            return 0;
        }
        case kClockReadPmu: {
            if (w[16] >= 32) return kDriverErrorInvalidParameter;
            const int32_t b = SwitchBus(w[16]);
            auto it = b >= 0 ? bus(uint32_t(b)) : buses_.end();
            // Only a disabled bus gives 1. Switches below 32 without a bus, and buses that are
            // dynamic or have a frequency, give 0.
            reply[36] = it != buses_.end() && it->second == kBusDisabled ? 1 : 0;
            return 0;
        }
        case kClockSetCore:
            if (w[11] == 0) return kDriverErrorInvalidParameter;  // the core cannot stop
            core_ = w[11];
            return 0;
        case kClockSetMemory:
            if (w[12] == 0) return kDriverErrorInvalidParameter;
            memory_ = w[12];
            return 0;
        case kClockSetBus: {
            auto it = bus(w[18]);
            if (it == buses_.end() || int32_t(w[21]) < 0) return kDriverErrorInvalidParameter;
            // A request can therefore disable a bus but not make it dynamic, although 0 is the
            // stored value for dynamic; only SetBus can store that. The -1 from a read is refused
            // above when sent back.
            it->second = w[21] == 0 ? kBusDisabled : int32_t(w[21]);
            return 0;
        }
        case kClockSwitchIo:
        case kClockReadIo:
            if (w[1] >= kClockIoDevices) return kDriverErrorInvalidParameter;
            if (w[0] == kClockSwitchIo)
                io_[w[1]] = w[13] != 0;
            else
                reply[34] = io_[w[1]] ? 1 : 0;
            return 0;
        case kClockSwitchDisplay:
        case kClockReadDisplay:
            // Word 13 has the opposite sense from the I/O devices: nonzero powers the block down.
            if (w[22] >= kClockDisplayBlocks) return kDriverErrorInvalidParameter;
            if (w[0] == kClockSwitchDisplay)
                displayDown_[w[22]] = w[13] != 0;
            else
                reply[34] = displayDown_[w[22]] ? 1 : 0;
            return 0;
        case kClockEtcBlocks: {
            // Exactly one of the bits 0 to 5 has to be set; zero, two bits or a higher bit match
            // no item. The item halved picks the flag and an odd item turns it on: mask 8 is item
            // 3, which sets gpu_ to true, and mask 4 is item 2, which clears it.
            const uint32_t mask = w[23];
            uint32_t item = 0;
            while (item < kClockEtcItems && mask != 1u << item) ++item;
            if (item == kClockEtcItems) return kDriverErrorInvalidParameter;
            bool* pair[] = {&usbPhy_, &gpu_, &overlay_};
            *pair[item / 2] = item % 2 == 1;
            return 0;
        }
        default:
            return kDriverErrorInvalidParameter;
    }
}

int32_t ClockModel::Bus(uint32_t bus) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = buses_.find(bus);
    // The 0 for an unknown bus cannot be told from a dynamic one.
    return it == buses_.end() ? 0 : it->second;
}

void ClockModel::SetBus(uint32_t bus, int32_t frequency) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Stores the value unchecked, so 0 means dynamic here, and an unknown number adds a bus that
    // requests then accept.
    buses_[bus] = frequency;
}

uint32_t ClockModel::Core() const {
    // Each accessor locks for itself, so a request may run between two calls and their values need
    // not belong together.
    std::lock_guard<std::mutex> guard(mutex_);
    return core_;
}

uint32_t ClockModel::Memory() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return memory_;
}

uint32_t ClockModel::Pll(uint32_t n) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return n < pll_.size() ? pll_[n] : 0;
}

bool ClockModel::IoEnabled(uint32_t device) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The range check comes first, so a device number past the end reads as off instead of
    // indexing outside the array.
    return device < io_.size() && io_[device];
}

bool ClockModel::DisplayPoweredDown(uint32_t block) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return block < displayDown_.size() && displayDown_[block];
}

bool ClockModel::UsbPhyOn() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return usbPhy_;
}

bool ClockModel::GpuOn() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return gpu_;
}

bool ClockModel::OverlayMixerOn() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return overlay_;
}
