// Capture set-up and reading: raw and correlator-channel modes, the start
// window check, the read size and wait limits, the block read with the
// channel status, the channel registers with their code generator states,
// and the snap buffer the driver lends.
#include <cmath>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kSlotRegister = 16;
// This register and the next two each start a bank of 16, one per channel. Channel 16 would hit
// the first register of the following bank, which is why the setters check the channel first.
constexpr uint32_t kChannelValueRegister = 21;
constexpr uint32_t kCodeGeneratorRegister = 37;
constexpr uint32_t kDopplerRegister = 53;
constexpr uint32_t kStartCountRegister = 6;
constexpr uint32_t kCaptureSizeRegister = 7;
constexpr uint32_t kCounterRegister = 8;
constexpr uint32_t kOverrunRegister = 75;
constexpr uint32_t kStrobeRegister = 76;
constexpr uint32_t kMinimumLead = 0xF000;  // 3.75 ms at 16,368,000 Hz
constexpr uint32_t kChips = 1023;
constexpr uint32_t kLastByteIndex = 130;

// One generator of the C/A code from all ones: 1,023 chips then the first 9
// again, most significant bit first. Bit k of `taps` (k = 1..10) is stage k
// in the feedback; stage 10 is the output.
constexpr std::array<uint8_t, 136> MakeSequence(uint32_t taps) {
    std::array<uint8_t, 136> bits{};
    uint32_t stages = 0x3FF;  // stage k in bit k - 1
    uint8_t chips[kChips] = {};
    for (uint32_t i = 0; i < kChips; ++i) {
        // Stage 10 is read before the shift, so chip 0 comes from the all-ones start state.
        chips[i] = static_cast<uint8_t>((stages >> 9) & 1);
        uint32_t feedback = 0;
        for (uint32_t k = 1; k <= 10; ++k) {
            if (taps & (1u << k)) feedback ^= (stages >> (k - 1)) & 1;
        }
        // Moves each stage one up and puts the feedback in stage 1; the mask drops the old stage
        // 10.
        stages = ((stages << 1) | feedback) & 0x3FF;
    }
    // The nine repeated chips let a ten-chip window start at chip 1022 without wrapping: it ends
    // at bit 1031.
    for (uint32_t i = 0; i < kChips + 9; ++i) {
        // Chip 0 is the top bit of byte 0, and the first repeated chip, number 1023, is the lowest
        // bit of byte 127.
        bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (chips[i % kChips] << (7 - i % 8)));
    }
    return bits;
}

constexpr uint32_t kG1Taps = (1u << 3) | (1u << 10);
constexpr uint32_t kG2Taps = (1u << 2) | (1u << 3) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 10);

uint32_t Max(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}

}  // namespace

// Both tables are constant expressions, so they are ready before any start-up code runs.
const std::array<uint8_t, 136> kNvAgpsHwG1Sequence = MakeSequence(kG1Taps);
const std::array<uint8_t, 136> kNvAgpsHwG2Sequence = MakeSequence(kG2Taps);
// 1,023 minus each PRN's G2 delay in chips.
const std::array<uint16_t, 33> kNvAgpsHwG2Start = {
    0,   1018, 1017, 1016, 1015, 1006, 1005, 884, 883, 882, 772, 771, 769, 768, 767, 766, 765,
    554, 553,  552,  551,  550,  549,  514,  511, 510, 509, 508, 507, 164, 163, 162, 161,
};

// Reads ten consecutive chips from a packed sequence, the earliest in bit 9. The position wraps at
// 1,023. Position 0 of G1 gives 0x3FF, as ten ones leave the register first. The sequence must
// have the layout and length MakeSequence gives it.
NvStatus NvAgpsHwCodeSequenceBits(uint32_t position, const uint8_t* sequence, uint32_t* value) {
    if (sequence == nullptr || value == nullptr) return ENvInvalidArgument;
    const uint32_t p = position % kChips;
    const uint32_t i = p / 8;
    if (i > kLastByteIndex) return ENvHwGoldCodeErr;
    // Three bytes are needed because ten chips starting at bit 7 of a byte reach into the third.
    // Index i is at most 127 here, so the last byte read is 129 of 136.
    const uint32_t window =
        (uint32_t{sequence[i]} << 16) | (uint32_t{sequence[i + 1]} << 8) | sequence[i + 2];
    *value = (window >> (14 - p % 8)) & 0x3FF;
    return ENvOk;
}

NvStatus NvAgpsHwSetChannelValue(SNvAgpsHwContext* hw, uint32_t channel, uint32_t value) {
    if (channel >= kNvAgpsHwMaxChannels) return ENvOutOfBounds;
    // Places a 24-bit value at bits 24-47 of the register pair: 0x123456 goes out as low
    // 0x56000000 and high 0x1234. Bits above the 24 are dropped.
    return NvAgpsHwRegWrite(hw, kChannelValueRegister + channel, (value & 0xFF) << 24,
                            (value >> 8) & 0xFFFF);
}

NvStatus NvAgpsHwSetCodeGenerator(SNvAgpsHwContext* hw, uint32_t channel,
                                  const SNvCaptureChannel* record) {
    if (record == nullptr) return ENvInvalidArgument;
    // PRNs past the table would program a state read from beyond it.
    if (channel >= kNvAgpsHwMaxChannels || record->prn >= kNvAgpsHwG2Start.size())
        return ENvOutOfBounds;
    // PRN 0 means no satellite: the generator word is cleared and the code phase is not looked at.
    if (record->prn == 0) return NvAgpsHwRegWrite(hw, kCodeGeneratorRegister + channel, 0, 0);
    // Rounds to the nearest chip, with halves going up: 10.4 gives 10 and 10.5 gives 11.
    const double nearest = std::floor(record->codePhase + 0.5);
    const int32_t e = static_cast<int32_t>(nearest);
    // The generator has to start as many chips back as the code phase says. For PRN 1 at phase 10,
    // G1 starts at 1013 and G2 at (1018 - 10 + 1023) % 1023 = 1008. The rounded phase must not
    // exceed 1023, or the cast to 16 bits wraps to an unrelated position.
    const uint32_t g1Position = static_cast<uint16_t>(1023 - e) % kChips;
    const uint32_t g2Position =
        static_cast<uint16_t>(kNvAgpsHwG2Start[record->prn] - e + 1023) % kChips;
    uint32_t g1 = 0;
    uint32_t g2 = 0;
    NvStatus st = NvAgpsHwCodeSequenceBits(g1Position, kNvAgpsHwG1Sequence.data(), &g1);
    if (st >= 0) st = NvAgpsHwCodeSequenceBits(g2Position, kNvAgpsHwG2Sequence.data(), &g2);
    if (st < 0) return st;
    // G2 state in bits 0-9, G1 state in bits 10-19.
    uint32_t word = g2 | (g1 << 10);
    // Bit 20 marks a phase exactly half a chip below the rounded one, as 10.5 is below 11. The
    // equality test is exact for such values, since a half has an exact binary form; other
    // fractions are just rounded.
    if (nearest - record->codePhase == 0.5) word |= 1u << 20;
    return NvAgpsHwRegWrite(hw, kCodeGeneratorRegister + channel, word, 0);
}

NvStatus NvAgpsHwSetDoppler(SNvAgpsHwContext* hw, uint32_t channel, int16_t dopplerWord) {
    if (channel >= kNvAgpsHwMaxChannels) return ENvOutOfBounds;
    // Widened first so that -32768 can be negated without overflow; it gives 0x7FFF.
    const int32_t v = dopplerWord;
    uint32_t word = 0;
    // Sign in bit 31, magnitude less one in the low 15 bits: 5 becomes 0x80000004 and -5 becomes
    // 0x00000004. Zero keeps the word 0.
    if (v > 0) word = (static_cast<uint32_t>(v - 1) & 0x7FFF) | 0x80000000u;
    if (v < 0) word = static_cast<uint32_t>(-v - 1) & 0x7FFF;
    return NvAgpsHwRegWrite(hw, kDopplerRegister + channel, word, 0);
}

NvStatus NvAgpsHwSetSlotField(uint32_t channel, uint32_t slot, uint32_t* low, uint32_t* high) {
    if (low == nullptr || high == nullptr) return ENvInvalidArgument;
    if (channel >= kNvAgpsHwMaxChannels) return ENvOutOfBounds;
    // Field 10 straddles the two words.
    uint64_t image = (uint64_t{*high} << 32) | *low;
    // Replaces three bits and keeps the other fields, so the caller can build the image channel by
    // channel. Channel 10 takes bits 30-32, two in the low word and one in the high.
    image = (image & ~(uint64_t{7} << (3 * channel))) | (uint64_t{slot & 7} << (3 * channel));
    *low = static_cast<uint32_t>(image);
    *high = static_cast<uint32_t>(image >> 32);
    return ENvOk;
}

// A channel out of range reads as 0, which looks the same as a field holding 0.
uint32_t NvAgpsHwGetSlotField(uint32_t channel, uint32_t low, uint32_t high) {
    if (channel >= kNvAgpsHwMaxChannels) return 0;
    const uint64_t image = (uint64_t{high} << 32) | low;
    return static_cast<uint32_t>(image >> (3 * channel)) & 7;
}

NvStatus NvAgpsHwConfigRaw(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                           uint32_t* firstLength, uint32_t* secondLength, uint32_t* unit) {
    if (hw == nullptr || request == nullptr || firstLength == nullptr || secondLength == nullptr ||
        unit == nullptr) {
        return ENvInvalidArgument;
    }
    // With 16,368 samples per millisecond and format code 1, 10 ms make 10 * 16368 / 4 = 40,920
    // bytes.
    const uint32_t perMs = request->samplesPerMs;
    *firstLength = request->lengthMs * perMs * request->formatCode / 4;
    const NvStatus st = NvAgpsHwSetRawMode(hw, request->formatCode, perMs, request->mode);
    // The second length is left alone without a continuation, so callers must start it at 0 as
    // NvAgpsHwStartCapture does.
    if (st >= 0 && request->continuationMs != 0) {
        *secondLength = request->continuationMs * perMs * request->formatCode / 4;
    }
    *unit = 2;
    // Kept for NvAgpsHwSetReadSize, which turns milliseconds into bytes with it.
    hw->rawSamplesPerMs = request->samplesPerMs;
    return st;
}

NvStatus NvAgpsHwConfigChannels(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                                uint32_t* firstLength, uint32_t* secondLength, uint32_t* unit) {
    if (hw == nullptr || request == nullptr || firstLength == nullptr || secondLength == nullptr ||
        unit == nullptr) {
        return ENvInvalidArgument;
    }
    // Channels past 16 would land in the neighbouring registers, and a rate
    // factor of 0 divides by zero.
    if (request->channelCount > kNvAgpsHwMaxChannels || request->rateFactor == 0)
        return ENvOutOfBounds;
    // With 12 channels, 4 slots and rate factor 4, a unit is 12 * 4 * 2 = 96 bytes and 100 ms give
    // 25 * 96 = 2,400 bytes. Dividing first keeps whole units: 102 ms give the same 2,400.
    const uint32_t rate = request->rateFactor;
    *unit = uint32_t{request->channelCount} * request->slotsPerChannel * 2;
    *firstLength = (request->lengthMs / rate) * *unit;
    if (request->continuationMs != 0) {
        *secondLength = (request->continuationMs / rate) * *unit;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwConfigChannels", "a1wF,%ld",
                   static_cast<long>(*secondLength));
    }
    // The slot fields of all channels are gathered here and written to register 16 once, after the
    // loop. Channels beyond the count go out with field 0.
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = ENvOk;
    for (uint32_t c = 0; c < request->channelCount && st >= 0; ++c) {
        const SNvCaptureChannel& channel = request->channels[c];
        st = NvAgpsHwSetChannelValue(hw, c, channel.ncoWord);
        if (st >= 0) st = NvAgpsHwSetCodeGenerator(hw, c, &channel);
        if (st >= 0) st = NvAgpsHwSetDoppler(hw, c, channel.halfChipDriftMs);
        if (st >= 0) st = NvAgpsHwSetSlotField(c, channel.depthClass, &low, &high);
    }
    if (st >= 0) st = NvAgpsHwRegWrite(hw, kSlotRegister, low, high);
    if (st >= 0) {
        st = NvAgpsHwSetChannelMode(hw, request->slotsPerChannel, rate, request->channelCount,
                                    request->mode, request->channelStatusFlag);
    }
    // NvAgpsHwSetReadSize works out its sizes from these, so they must describe the capture last
    // configured. They are stored whatever the status.
    hw->channelCount = request->channelCount;
    hw->slotsPerChannel = request->slotsPerChannel;
    hw->rateFactor = request->rateFactor;
    hw->captureMs = request->lengthMs;
    return st;
}

// Compares the requested start with the running counter and arms the capture if there is enough
// lead. A start already past and one too close both give ENvTimeout, so the caller has to choose a
// later start and try again.
NvStatus NvAgpsHwCheckTimeWindow(SNvAgpsHwContext* hw, uint32_t startLow, uint32_t startHigh) {
    if (hw == nullptr) return ENvInvalidArgument;
    uint32_t low = 0;
    uint32_t high = 0;
    NvStatus st = NvAgpsHwRegWrite(hw, kCounterRegister, 0, 0);
    if (st >= 0) st = NvAgpsHwRegRead(hw, kCounterRegister, &low, &high);
    if (st >= 0) {
        // A 64-bit comparison made on halves; a start equal to the counter already counts as
        // missed. The lead test that follows subtracts the low words unsigned, so a carry between
        // them is handled: counter low 0xFFFFFF00 and start low 0x100 are 0x200 apart, which is
        // too close.
        if (startHigh < high || (startHigh == high && startLow <= low)) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwCheckTimeWindow", "a1xb,%08X,%08X",
                       startHigh, startLow);
            st = ENvTimeout;
        } else if (startLow - low < kMinimumLead) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SYS, "NvAgpsHwCheckTimeWindow", "a1xa,%08X,%08X",
                       startHigh, startLow);
            st = ENvTimeout;
        } else {
            // The start count goes in before the arming bits are set, so the armed capture finds
            // its own start and not an earlier one.
            st = NvAgpsHwRegWrite(hw, kStartCountRegister, startLow, startHigh);
            uint32_t r0Low = 0;
            uint32_t r0High = 0;
            if (st >= 0) st = NvAgpsHwRegRead(hw, 0, &r0Low, &r0High);
            // Writes back the value just read, so the rest of register 0 keeps the mode set during
            // configuration.
            if (st >= 0) st = NvAgpsHwRegWrite(hw, 0, r0Low, r0High | 0x70);  // bits 36-38: arm
        }
    }
    if (st < 0) {
        const uint64_t now = (uint64_t{high} << 32) | low;
        const uint64_t start = (uint64_t{startHigh} << 32) | startLow;
        // For a start in the past this wraps, and the log shows the distance as a two's complement
        // number.
        const uint64_t difference = start - now;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwCheckTimeWindow", "a1x9,%08X,%08X",
                   high, low);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwCheckTimeWindow", "a1x8,%08X,%08X",
                   startHigh, startLow);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwCheckTimeWindow", "a1x7,%08X,%08X",
                   static_cast<uint32_t>(difference >> 32), static_cast<uint32_t>(difference));
    }
    return st;
}

NvStatus NvAgpsHwSetCaptureSize(SNvAgpsHwContext* hw, uint32_t firstLength, uint32_t blockSize) {
    if (blockSize == 0) return ENvOutOfBounds;
    // Bits 0-23 hold the number of whole blocks, and the block size less one starts at bit 24 and
    // runs on into the high word. 65,536 bytes in blocks of 512 give low 0xFF000080 and high 1.
    const uint32_t low = ((firstLength / blockSize) & 0xFFFFFF) | ((blockSize - 1) << 24);
    return NvAgpsHwRegWrite(hw, kCaptureSizeRegister, low, (blockSize - 1) >> 8);
}

// Configures the mode, rounds and writes the size, resets the strobe and overrun registers, checks
// the start time and last of all hands the buffer to the driver. The first failure skips the
// remaining steps. The start time must leave room for this set-up, because it is checked near the
// end.
NvStatus NvAgpsHwStartCapture(SNvAgpsHwContext* hw, SNvAgpsHwCaptureRequest* request, void* buffer,
                              uint32_t physicalAddress) {
    if (hw == nullptr || request == nullptr || buffer == nullptr) return ENvInvalidArgument;
    hw->captureMode = request->mode;
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t unit = 0;
    // Stays in place when the mode is neither raw nor channels, so no register is written.
    NvStatus st = ENvNotSupported;
    if (request->mode == ENvAgpsHwCaptureRaw)
        st = NvAgpsHwConfigRaw(hw, request, &first, &second, &unit);
    if (request->mode == ENvAgpsHwCaptureChannels)
        st = NvAgpsHwConfigChannels(hw, request, &first, &second, &unit);
    if (st >= 0) {
        if (hw->board == nullptr) {
            st = ENvNullPointer;
        } else if (hw->board->sizeRounding == nullptr) {
            st = ENvNotSupported;
        } else {
            st = hw->board->sizeRounding(hw, &first, unit);
        }
    }
    // Rounds to the nearest 1,024 bytes: 1,500 becomes 1,024, 1,536 becomes 2,048, and less than
    // 512 becomes 0.
    const uint32_t second2 = (second + 512) & ~1023u;
    if (st >= 0) st = NvAgpsHwSetCaptureSize(hw, first, hw->blockSize);
    if (st >= 0 && gNvAgpsHwOverrunInterruptOff.load() != 0)
        st = NvAgpsHwRegWrite(hw, kOverrunRegister, 0, 0);
    if (st >= 0) st = NvAgpsHwRegWrite(hw, kStrobeRegister, 0, 0);
    if (st >= 0) st = NvAgpsHwRegWrite(hw, kOverrunRegister, 0, 0);
    // Has to follow the size and strobe writes, because a successful check arms the capture.
    if (st >= 0) {
        st = NvAgpsHwCheckTimeWindow(hw, static_cast<uint32_t>(request->startCount),
                                     static_cast<uint32_t>(request->startCount >> 32));
    }
    if (st >= 0) {
        // The request words carry bus addresses: a buffer the driver lent
        // has none of its own in the caller's hands, so it is found here.
        uint32_t bus = physicalAddress;
        auto* bytes = static_cast<uint8_t*>(buffer);
        // An address given by the caller takes precedence. Otherwise a pointer inside the lent
        // buffer keeps its offset: 0x100 bytes into the mapping becomes mappedBus + 0x100. A
        // pointer outside it leaves the address 0.
        if (bus == 0 && hw->mappedBuffer != nullptr && bytes >= hw->mappedBuffer &&
            bytes < hw->mappedBuffer + hw->mappedSize) {
            bus = hw->mappedBus + static_cast<uint32_t>(bytes - hw->mappedBuffer);
        }
        st = NvAgpsHwIoctlStart(hw, first, second2, bus, bus);
    }
    if (st >= 0) {
        // A capture with a continuation reports the rounded second length as its length, one
        // without reports the first.
        hw->continuous = request->continuationMs != 0 ? 1 : 0;
        hw->captureLength = hw->continuous ? second2 : first;
        hw->captureMode = request->mode;
        return st;
    }
    const uint64_t last = gNvAgpsHwLastCounter.load();
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SYS, "NvAgpsHwStartCapture", "a1wA,%08X,%08X",
               static_cast<uint32_t>(last >> 32), static_cast<uint32_t>(last));
    return st;
}

// Tells the driver how much to return per read and gives the caller a matching wait limit. It goes
// by the mode and sizes the last capture start left in the context, so it has to be called after
// NvAgpsHwStartCapture.
NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext* hw, uint32_t lengthMs, uint32_t* waitMs) {
    if (hw == nullptr || waitMs == nullptr) return ENvInvalidArgument;
    if (hw->captureMode == ENvAgpsHwCaptureRaw) {
        *waitMs = Max(lengthMs + 32, 80);
        return NvAgpsHwIoctlSetSize(hw, lengthMs * hw->rawSamplesPerMs / 4);
    }
    if (hw->captureMode == ENvAgpsHwCaptureChannels) {
        if (hw->rateFactor == 0) return ENvOutOfBounds;
        const uint32_t unit = uint32_t{hw->channelCount} * hw->slotsPerChannel * 2;
        // A rate below one byte a millisecond would divide by zero: it
        // waits as long as one byte a millisecond would.
        if (lengthMs != 0) {
            // With a 96-byte unit, rate factor 4 and 100 ms the size is 2,400 bytes, or 24 a
            // millisecond, and the wait is 8192 / 24 + 10 = 351 ms. A length below the rate factor
            // gives size 0.
            const uint32_t size = unit * (lengthMs / hw->rateFactor);
            *waitMs = Max(8192 / Max(size / lengthMs, 1) + 10, 80);
            return NvAgpsHwIoctlSetSize(hw, size);
        }
        *waitMs = Max(12288 / Max(unit / hw->rateFactor, 1) + 10, 200);
        // For length 0 the wait comes from the unit rate instead: 96 / 4 = 24 bytes a millisecond
        // give 12288 / 24 + 10 = 522 ms, and never less than 200.
        return NvAgpsHwIoctlSetSize(hw, 0);
    }
    // In any other mode waitMs is not written, so the caller's own value stands.
    return NvAgpsHwIoctlSetSize(hw, 0);
}

NvStatus NvAgpsHwReadBlock(SNvAgpsHwContext* hw, SNvAgpsHwCaptureRequest* request, uint32_t waitMs,
                           uint8_t** block, uint32_t blockNumber) {
    if (hw == nullptr || request == nullptr) return ENvInvalidArgument;
    uint32_t address = 0;
    uint32_t length = 0;
    NvStatus st = NvAgpsHwIoctlRead(hw, &address, &length, waitMs,
                                    request->continuationMs != 0 ? 1 : 0, blockNumber);
    uint8_t* data = nullptr;
    // A length of 0 is raised to 1, so the resolve is never asked for an empty range.
    if (address != 0) data = static_cast<uint8_t*>(NvOsPhysicalResolve(address, Max(length, 1)));
    // Set whether or not the read succeeded, and null when the driver gave no address, so the
    // caller must look at both status and pointer.
    if (block != nullptr) *block = data;
    if (st >= 0 && hw->captureMode == ENvAgpsHwCaptureChannels && request->channelStatusFlag != 0 &&
        hw->suspended == 0) {
        const NvStatus status = NvAgpsHwReadChannelStatus(hw, request, data);
        // A failed status read turns a good block read into an error, although the block pointer
        // has already been handed out.
        if (status < 0) st = status;
    }
    return st;
}

// Reads back the slot fields NvAgpsHwConfigChannels wrote to register 16 and stores them as each
// channel's depthClass, so the caller's request changes with each read.
NvStatus NvAgpsHwReadChannelStatus(SNvAgpsHwContext* hw, SNvAgpsHwCaptureRequest* request,
                                   const uint8_t*) {
    if (hw == nullptr || request == nullptr) return ENvInvalidArgument;
    uint32_t low = 0;
    uint32_t high = 0;
    const NvStatus st = NvAgpsHwRegRead(hw, kSlotRegister, &low, &high);
    if (st < 0) return st;
    const uint32_t count = request->channelCount & 0xFF;
    // The second limit keeps a count above the maximum from running past the channels the register
    // has fields for.
    for (uint32_t c = 0; c < count && c < kNvAgpsHwMaxChannels; ++c) {
        request->channels[c].depthClass = NvAgpsHwGetSlotField(c, low, high);
    }
    return ENvOk;
}

NvStatus NvAgpsHwGetMaxChannels(SNvAgpsHwContext* hw, const SNvAgpsHwCaptureRequest* request,
                                uint16_t* count) {
    if (hw == nullptr || request == nullptr || count == nullptr) return ENvInvalidArgument;
    if (request->mode == ENvAgpsHwCaptureRaw) return ENvInvalidArgument;
    if (request->mode != ENvAgpsHwCaptureChannels) return ENvNotSupported;
    // At 16,368,000 Hz a rate factor of 1 allows 15 channels and any other allows 14. A faster
    // clock is capped at kNvAgpsHwMaxChannels.
    const uint32_t per = request->rateFactor == 1 ? 1050000 : 1120000;
    const uint16_t n = static_cast<uint16_t>(hw->sampleClockHz / per);
    *count = n > kNvAgpsHwMaxChannels ? kNvAgpsHwMaxChannels : n;
    return ENvOk;
}

// Borrows a buffer from the driver and makes it reachable for this process. The status can be good
// while *address is null, when no bus address came back or it could not be resolved, so the caller
// must test both.
NvStatus NvAgpsHwMapSnapBuffer(SNvAgpsHwContext* hw, uint32_t size, void** address) {
    if (hw == nullptr || address == nullptr) return ENvInvalidArgument;
    uint32_t bus = 0;
    const NvStatus st = NvAgpsHwIoctlMapBuffer(hw, size, NvOsCurrentProcessId(), &bus);
    auto* data = bus != 0 ? static_cast<uint8_t*>(NvOsPhysicalResolve(bus, size)) : nullptr;
    *address = data;
    if (st >= 0 && data != nullptr) {
        // Recorded together so that NvAgpsHwStartCapture can turn a pointer into this buffer back
        // into a bus address. There is room for one buffer; a second mapping replaces the record
        // of the first.
        hw->mappedBuffer = data;
        hw->mappedBus = bus;
        hw->mappedSize = size;
    }
    return st;
}

// Must not be called while the buffer is still in use. The record and the caller's pointer are
// cleared even if the driver reports an error, so later captures no longer translate pointers into
// the old range.
NvStatus NvAgpsHwReleaseSnapBuffer(SNvAgpsHwContext* hw, uint32_t size, void** address) {
    if (hw == nullptr || address == nullptr) return ENvInvalidArgument;
    uint32_t bus = hw->mappedBus;
    const NvStatus st = NvAgpsHwIoctlReleaseBuffer(hw, size, &bus);
    *address = nullptr;
    hw->mappedBuffer = nullptr;
    hw->mappedBus = 0;
    hw->mappedSize = 0;
    return st;
}
