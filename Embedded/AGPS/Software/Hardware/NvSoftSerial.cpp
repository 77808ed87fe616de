// The RF chip's serial bus: four tables of line operations (three-wire and
// two-wire, over driver lines or register 82) and the word and list writers.
#include "NvSoftSerial.h"

#include <new>

#include "NvAgpsHwInternal.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsClock.h"
#include "NvTime.h"

namespace {

// One line step of the original is a counted busy loop; here it is a wait on
// the OS layer's clock, so that tests can run it in virtual time.
constexpr uint64_t kThreeWireStepNs = 100000;
// An 8-bit word over two-wire driver lines waits 3 steps per bit, one more at the eighth bit and 2
// at its end: 27 steps, or at least 54 microseconds. The register-82 operations take no such
// waits.
constexpr uint64_t kTwoWireStepNs = 2000;

constexpr uint32_t kReg73 = 73;
constexpr uint32_t kReg75 = 75;
constexpr uint32_t kReg76 = 76;
constexpr uint32_t kReg82 = 82;
constexpr uint32_t kAckStrobe = 256;
constexpr uint32_t kAckBit = 0x100;
constexpr uint32_t kReg75SerialBits = (1u << 8) | (1u << 22) | (1u << 23);

// Roles rather than line numbers, so that one set of operations serves whatever wiring the bus was
// created with; LineId translates them.
enum ELine : uint32_t { kCs, kClk, kData, kReset };

uint32_t LineId(const SNvSoftSerial* bus, ELine line) {
    switch (line) {
        case kCs:
            return bus->csLine;
        case kClk:
            return bus->clkLine;
        case kData:
            return bus->dataLine;
        default:
            return bus->resetLine;
    }
}

void Wait0() {
    NvSoftSerialWait(ENvSoftSerialThreeWire);
}
void Wait1() {
    NvSoftSerialWait(ENvSoftSerialTwoWire);
}

// ---- driver lines ----
NvStatus Drive(SNvSoftSerial* bus, ELine line, uint32_t level) {
    return NvAgpsHwSetLine(bus->owner, LineId(bus, line), level);
}

// Refreshes the bus's own image of register 82. Set82 changes that image and writes it back whole,
// so the register-82 lists read it before their first line change.
NvStatus Read82(SNvSoftSerial* bus) {
    return NvAgpsHwRegRead(bus->owner, kReg82, &bus->reg82Low, &bus->reg82High);
}

// Runs steps in order and stops at the first failure.
template <typename... Steps>
NvStatus Sequence(Steps... steps) {
    // A negative status skips the steps that remain, including the waits inside them. That is why
    // each wait stands at the head of the step after the line change it follows.
    NvStatus st = ENvOk;
    ((st >= 0 ? (st = steps(), 0) : 0), ...);
    return st;
}

// Pulses reset low for one step before the first group.
NvStatus D0BeginList(SNvSoftSerial* b) {
    return Sequence([&] { return Drive(b, kReset, 0); },
                    [&] {
                        Wait0();
                        return Drive(b, kReset, 1);
                    });
}
// Fills the table slots a bus has no work for, so the writers can call each slot without a null
// test.
NvStatus Nothing(SNvSoftSerial*) {
    return ENvOk;
}
NvStatus D0Deselect(SNvSoftSerial* b) {
    return Sequence([&] { return Drive(b, kCs, 0); },
                    [&] {
                        Wait0();
                        return Drive(b, kClk, 0);
                    },
                    [&] {
                        Wait0();
                        return Drive(b, kData, 0);
                    },
                    [&] {
                        Wait0();
                        return ENvOk;
                    });
}
// A group starts from the same state D0Deselect leaves at its end: select, clock and data low. If
// the read of register 82 fails, no line is moved.
NvStatus D0Select(SNvSoftSerial* b) {
    const NvStatus st = Read82(b);
    return st < 0 ? st : D0Deselect(b);
}
// Select stays low while the bits go out and rises in D0EndWord. Unlike the steps in a Sequence,
// the wait here is taken even when the line call failed.
NvStatus D0BeginWord(SNvSoftSerial* b) {
    const NvStatus st = Drive(b, kCs, 0);
    Wait0();
    return st;
}
NvStatus D0EndWord(SNvSoftSerial* b) {
    const NvStatus st = Drive(b, kCs, 1);
    Wait0();
    return st;
}
// Data changes only while the clock is low and is held for a step before the rising edge, so
// swapping the steps would move data under a high clock.
NvStatus D0WriteBit(SNvSoftSerial* b, uint32_t level, uint32_t) {
    return Sequence([&] { return Drive(b, kClk, 0); },
                    [&] {
                        Wait0();
                        return Drive(b, kData, level);
                    },
                    [&] {
                        Wait0();
                        return Drive(b, kClk, 1);
                    },
                    [&] {
                        Wait0();
                        return ENvOk;
                    });
}

// Brings the lines high and then pulses reset low for one step. Clock and data must be high here
// because D1Select begins by pulling data down under a high clock.
NvStatus D1BeginList(SNvSoftSerial* b) {
    return Sequence([&] { return Drive(b, kData, 1); },
                    [&] { return b->csLine != 0 ? Drive(b, kCs, 1) : ENvOk; },
                    [&] { return Drive(b, kClk, 1); }, [&] { return Drive(b, kReset, 1); },
                    [&] {
                        Wait1();
                        return Drive(b, kReset, 0);
                    },
                    [&] {
                        Wait1();
                        return Drive(b, kReset, 1);
                    },
                    [&] {
                        Wait1();
                        return ENvOk;
                    });
}
NvStatus D1EndList(SNvSoftSerial* b) {
    return Sequence([&] { return Drive(b, kClk, 1); }, [&] { return Drive(b, kData, 1); },
                    [&] {
                        Wait1();
                        return ENvOk;
                    });
}
// Data falls while the clock is still high, which is the start condition of an I2C-style bus; the
// clock then goes low, ready for D1WriteBit.
NvStatus D1Select(SNvSoftSerial* b) {
    return Sequence([&] { return Drive(b, kData, 0); },
                    [&] {
                        Wait1();
                        return Drive(b, kClk, 0);
                    },
                    [&] {
                        Wait1();
                        return ENvOk;
                    });
}
// Raises the clock before data, undoing D1Select in reverse, and leaves both high for the next
// group.
NvStatus D1Deselect(SNvSoftSerial* b) {
    return Sequence([&] { return Drive(b, kClk, 1); },
                    [&] {
                        Wait1();
                        return Drive(b, kData, 1);
                    },
                    [&] {
                        Wait1();
                        return ENvOk;
                    });
}
// Gives the extra clock after a word and samples data while the clock is high; a low level is the
// acknowledge. The clock is lowered again before the level is judged, so a refused word leaves the
// bus in the same state as an accepted one.
NvStatus D1EndWord(SNvSoftSerial* b) {
    uint32_t level = 0;
    const NvStatus st = Sequence([&] { return Drive(b, kClk, 1); },
                                 [&] {
                                     Wait1();
                                     return NvAgpsHwGetLine(b->owner, b->dataLine, &level);
                                 },
                                 [&] { return Drive(b, kClk, 0); },
                                 [&] {
                                     Wait1();
                                     return ENvOk;
                                 });
    // A failed line call is reported as itself, not as a missing acknowledge, so it does not set
    // off the re-sends in NvAgpsHwRfInit.
    if (st < 0) return st;
    if (level != 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, "NvSoftSerial", "a1vF");
        return ENvHwNoAck;
    }
    return ENvOk;
}
NvStatus D1WriteBit(SNvSoftSerial* b, uint32_t level, uint32_t index) {
    uint32_t ignored = 0;
    return Sequence(
        [&] {
            Wait1();
            return Drive(b, kData, level);
        },
        [&] {
            Wait1();
            return Drive(b, kClk, 1);
        },
        [&] {
            Wait1();
            return Drive(b, kClk, 0);
        },
        [&] {
            // After the eighth bit the data line is read once and the level dropped; D1EndWord
            // reads it again under a high clock for the acknowledge. The cast gives both returns
            // of the lambda the same type.
            if (index != 7) return static_cast<NvStatus>(ENvOk);
            Wait1();
            return NvAgpsHwGetLine(b->owner, b->dataLine, &ignored);
        });
}

// ---- register-82 lines ----
// Sets lines in the bus's image through the owner board, then writes register 82.
NvStatus Set82(SNvSoftSerial* b, std::initializer_list<std::pair<ELine, uint32_t>> levels) {
    const SNvBoard* board = b->owner != nullptr ? b->owner->board : nullptr;
    for (const auto& [line, level] : levels) {
        if (board != nullptr && board->setLine != nullptr) {
            // The board's setLine works on a two-word array, so the image is copied out and back
            // for each line.
            uint32_t image[2] = {b->reg82Low, b->reg82High};
            board->setLine(b->owner, image, LineId(b, line), 1, level);
            b->reg82Low = image[0];
            b->reg82High = image[1];
        }
    }
    // One write covers the whole set, so lines passed together change together. Where order
    // matters, the callers use separate Set82 calls.
    return NvAgpsHwRegWrite(b->owner, kReg82, b->reg82Low, b->reg82High);
}

// The read comes first so that the writes keep the register's other bits. Reset goes low in one
// write and rises together with select in the next.
NvStatus R0BeginList(SNvSoftSerial* b) {
    return Sequence([&] { return Read82(b); },
                    [&] {
                        return Set82(b, {{kReset, 0}});
                    },
                    [&] {
                        return Set82(b, {{kReset, 1}, {kCs, 1}});
                    });
}
// Stands in the table for both select and deselect, so a group begins and ends with select and
// clock high and data low.
NvStatus R0Select(SNvSoftSerial* b) {
    return Set82(b, {{kCs, 1}, {kClk, 1}, {kData, 0}});
}
NvStatus R0BeginWord(SNvSoftSerial* b) {
    return Set82(b, {{kCs, 0}});
}
NvStatus R0EndWord(SNvSoftSerial* b) {
    return Set82(b, {{kCs, 1}});
}
NvStatus R0WriteBit(SNvSoftSerial* b, uint32_t level, uint32_t) {
    return Sequence(
        [&] {
            return Set82(b, {{kClk, 0}});
        },
        [&] {
            return Set82(b, {{kData, level}});
        },
        [&] {
            return Set82(b, {{kClk, 1}});
        });
}

// Clears three bits of register 75 by read, mask and write, keeping the rest, before the lines are
// touched. Unlike D1BeginList it does not pulse reset.
NvStatus R1BeginList(SNvSoftSerial* b) {
    uint32_t low = 0;
    uint32_t high = 0;
    return Sequence(
        [&] { return NvAgpsHwRegRead(b->owner, kReg75, &low, &high); },
        [&] { return NvAgpsHwRegWrite(b->owner, kReg75, low & ~kReg75SerialBits, high); },
        [&] { return Read82(b); },
        [&] {
            return Set82(b, {{kClk, 1}, {kData, 1}});
        });
}
NvStatus R1EndList(SNvSoftSerial* b) {
    return Set82(b, {{kClk, 1}, {kData, 1}});
}
// Two writes, not one: data has to fall while the clock is still high.
NvStatus R1Select(SNvSoftSerial* b) {
    return Sequence([&] { return Set82(b, {{kData, 0}}); }, [&] { return Set82(b, {{kClk, 0}}); });
}
NvStatus R1Deselect(SNvSoftSerial* b) {
    return Sequence([&] { return Set82(b, {{kClk, 1}}); }, [&] { return Set82(b, {{kData, 1}}); });
}
// Here the acknowledge comes from a status register instead of the data line. With the clock high,
// register 76 is strobed and register 73 read, and the order matters because the read follows the
// strobe. A set bit 0x100 means acknowledged, the opposite sense to the level in D1EndWord.
NvStatus R1EndWord(SNvSoftSerial* b) {
    uint32_t status = 0;
    uint32_t high = 0;
    const NvStatus st = Sequence(
        [&] {
            return Set82(b, {{kClk, 1}});
        },
        [&] { return NvAgpsHwRegWrite(b->owner, kReg76, kAckStrobe, 0); },
        [&] { return NvAgpsHwRegRead(b->owner, kReg73, &status, &high); },
        [&] {
            return Set82(b, {{kClk, 0}});
        });
    if (st < 0) return st;
    if ((status & kAckBit) == 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, "NvSoftSerial", "a1vC");
        return ENvHwNoAck;
    }
    return ENvOk;
}
NvStatus R1WriteBit(SNvSoftSerial* b, uint32_t level, uint32_t) {
    return Sequence(
        [&] {
            return Set82(b, {{kData, level}});
        },
        [&] {
            return Set82(b, {{kClk, 1}});
        },
        [&] {
            return Set82(b, {{kClk, 0}});
        });
}

// The slots run beginList, endList, select, deselect, beginWord, endWord, writeBit; the signatures
// of the first six are alike, so the compiler does not catch a swap.
const SNvSoftSerialOps kThreeWireDriverLines = {D0BeginList, Nothing,   D0Select,  D0Deselect,
                                                D0BeginWord, D0EndWord, D0WriteBit};
const SNvSoftSerialOps kThreeWireReg82 = {R0BeginList, Nothing,   R0Select,  R0Select,
                                          R0BeginWord, R0EndWord, R0WriteBit};
const SNvSoftSerialOps kTwoWireDriverLines = {D1BeginList, D1EndList, D1Select,  D1Deselect,
                                              Nothing,     D1EndWord, D1WriteBit};
const SNvSoftSerialOps kTwoWireReg82 = {R1BeginList, R1EndList, R1Select,  R1Deselect,
                                        Nothing,     R1EndWord, R1WriteBit};

}  // namespace

void NvSoftSerialWait(uint32_t variant) {
    NvOsClock& clock = NvOsClockCurrent();
    clock.SleepUntil(clock.MonotonicNanos() +
                     (variant == ENvSoftSerialThreeWire ? kThreeWireStepNs : kTwoWireStepNs));
}

NvStatus NvSoftSerialCreate(SNvSoftSerial** bus, SNvAgpsHwContext* owner, uint32_t variant,
                            uint32_t cs, uint32_t clk, uint32_t data, uint32_t reset) {
    if (bus == nullptr) return ENvInvalidArgument;
    void* block = nullptr;
    const NvStatus st =
        NvMemoryAllocate(&block, sizeof(SNvSoftSerial), "Global", "softserial", __FILE__, __LINE__);
    if (st < 0) return st;
    // The memory is raw, so the object is constructed in place. NvSoftSerialDestroy frees the
    // block without running a destructor, so the struct must not gain members that need one.
    auto* b = new (block) SNvSoftSerial{};
    b->csLine = cs & ~kNvReg82LineFlag;
    b->clkLine = clk & ~kNvReg82LineFlag;
    b->dataLine = data & ~kNvReg82LineFlag;
    b->resetLine = reset & ~kNvReg82LineFlag;
    // The flag on the select line alone decides between register 82 and driver lines for the whole
    // bus; on the other three it is only stripped.
    const bool reg82 = (cs & kNvReg82LineFlag) != 0;
    // A variant that is neither of the two still yields a bus, with ops as initialised; the
    // writers refuse one whose ops is null.
    if (variant == ENvSoftSerialThreeWire)
        b->ops = reg82 ? &kThreeWireReg82 : &kThreeWireDriverLines;
    if (variant == ENvSoftSerialTwoWire) b->ops = reg82 ? &kTwoWireReg82 : &kTwoWireDriverLines;
    b->owner = owner;
    *bus = b;
    return ENvOk;
}

// The caller's pointer is cleared before the free, so it does not dangle even if the free reports
// an error.
NvStatus NvSoftSerialDestroy(SNvSoftSerial** bus) {
    if (bus == nullptr || *bus == nullptr) return ENvNullPointer;
    void* block = *bus;
    *bus = nullptr;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

NvStatus NvSoftSerialWriteWord(SNvSoftSerial* bus, uint32_t word, uint32_t bits,
                               uint32_t bitOrder) {
    if (bus == nullptr || bus->ops == nullptr) return ENvInvalidArgument;
    NvStatus st = bus->ops->beginWord(bus);
    for (uint32_t i = 0; i < bits && st >= 0; ++i) {
        // Order 0 sends the highest bit first: 0x88 in 8 bits goes out as 1,0,0,0,1,0,0,0. Another
        // value sends bit 0 first.
        const uint32_t bit = bitOrder == 0 ? bits - 1 - i : i;
        // Positions past 31 go out as 0, since shifting a 32-bit word that far is undefined. The
        // index passed on counts bits sent, not bit positions, which is what D1WriteBit tests for
        // the eighth.
        st = bus->ops->writeBit(bus, bit < 32 ? (word >> bit) & 1u : 0u, i);
    }
    // The word ends in every case; a failure before it is not hidden by its success.
    const NvStatus end = bus->ops->endWord(bus);
    return st < 0 ? st : end;
}

// list[0] is the number of groups; a group is a length, length - 1 words and a pause. For {1, 5,
// a, b, c, d, 0} the words are list[2] to list[5], the pause is list[6] and at ends at 7. The list
// carries no total size, so its counts must be right or the reads run past its end.
NvStatus NvSoftSerialWriteList(SNvSoftSerial* bus, const uint32_t* list, uint32_t bits,
                               uint32_t bitOrder) {
    if (bus == nullptr || bus->ops == nullptr || list == nullptr) return ENvInvalidArgument;
    NvStatus st = bus->ops->beginList(bus);
    uint32_t at = 1;
    for (uint32_t group = 0; group < list[0] && st >= 0; ++group) {
        const uint32_t length = list[at];
        st = bus->ops->select(bus);
        for (uint32_t w = 1; w < length && st >= 0; ++w) {
            st = NvSoftSerialWriteWord(bus, list[at + w], bits, bitOrder);
        }
        // Runs even when select or a word failed, so the lines are released; the first error is
        // the one kept.
        const NvStatus deselected = bus->ops->deselect(bus);
        if (st >= 0) st = deselected;
        NvSleep(list[at + length] * 1000);
        at += length + 1;
    }
    // The list is closed after a failure too, including one in beginList, so a re-send starts from
    // the idle state.
    const NvStatus ended = bus->ops->endList(bus);
    return st < 0 ? st : ended;
}
