// The RF chip's bit-banged serial bus: four lines (CS, CLK, DATA, RESET) that
// are either driver lines or bits of front-end register 82, in a three-wire
// variant (chip select, no acknowledge) or a two-wire variant (start and stop
// conditions, an acknowledge after every word).
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvAgpsHwContext;
struct SNvSoftSerial;

enum ENvSoftSerialVariant : uint32_t {
    ENvSoftSerialThreeWire = 0,
    ENvSoftSerialTwoWire = 1,
};

constexpr uint32_t kNvReg82LineFlag = 0x08000000;  // bit 27 of a line id: a register-82 line

// The seven line operations of a variant over one kind of line.
struct SNvSoftSerialOps {
    NvStatus (*beginList)(SNvSoftSerial* bus);
    NvStatus (*endList)(SNvSoftSerial* bus);
    NvStatus (*select)(SNvSoftSerial* bus);
    NvStatus (*deselect)(SNvSoftSerial* bus);
    NvStatus (*beginWord)(SNvSoftSerial* bus);
    NvStatus (*endWord)(SNvSoftSerial* bus);
    NvStatus (*writeBit)(SNvSoftSerial* bus, uint32_t level, uint32_t index);
};

struct SNvSoftSerial {
    const SNvSoftSerialOps* ops;  // null for an unknown variant
    SNvAgpsHwContext* owner;
    uint32_t csLine, clkLine, dataLine, resetLine;  // bit 27 cleared
    uint32_t reg82Low, reg82High;                   // the bus's own image of register 82
};

NvStatus NvSoftSerialCreate(SNvSoftSerial** bus, SNvAgpsHwContext* owner, uint32_t variant,
                            uint32_t cs, uint32_t clk, uint32_t data, uint32_t reset);
// -11 when *bus is null.
NvStatus NvSoftSerialDestroy(SNvSoftSerial** bus);
// bitOrder 0: most significant bit first; 1: least significant first.
NvStatus NvSoftSerialWriteWord(SNvSoftSerial* bus, uint32_t word, uint32_t bits, uint32_t bitOrder);
// list[0] groups; each group: L, L - 1 words, then a delay in ms.
NvStatus NvSoftSerialWriteList(SNvSoftSerial* bus, const uint32_t* list, uint32_t bits,
                               uint32_t bitOrder);
// The wait between two line steps: a wait on the OS layer's clock.
void NvSoftSerialWait(uint32_t variant);
