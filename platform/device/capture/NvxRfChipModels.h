// Models of the two RF chips on their serial-bus pins. Each sees the levels
// of its four pins after every change and logs the words it received.
#pragma once

#include <cstdint>
#include <vector>

#include "NvxDriverStandIn.h"

struct SNvxPins {
    uint32_t cs, clk, data, reset;  // 0 or 1
};

class NvxRfChipModel {
public:
    virtual ~NvxRfChipModel() = default;
    // The master's levels on the pins after a change.
    virtual void OnPins(const SNvxPins& pins) = 0;
    // Level the chip drives on DATA: 0 while it acknowledges, else released (1).
    virtual uint32_t DataOut() const { return 1; }
    const std::vector<SNvxChipWord>& Words() const { return words_; }
    void ClearWords() { words_.clear(); }

protected:
    std::vector<SNvxChipWord> words_;
};

// 18-bit words: a frame runs while CS is low; DATA is taken on each rising
// clock, least significant bit first; bits 16-17 address one of four registers.
class NvxThreeWireChip : public NvxRfChipModel {
public:
    void OnPins(const SNvxPins& pins) override;
    uint32_t RegisterValue(uint32_t address) const { return registers_[address & 3]; }

private:
    SNvxPins last_{1, 1, 1, 1};
    bool framing_ = false;
    uint32_t bits_ = 0;
    uint32_t value_ = 0;
    uint32_t frames_ = 0;
    uint32_t registers_[4] = {};
};

// Bytes between a start condition (DATA falls while CLK is high) and a stop
// condition (DATA rises while CLK is high), most significant bit first on the
// rising clock; after the eighth bit the chip pulls DATA low for the ninth
// clock to acknowledge.
class NvxTwoWireChip : public NvxRfChipModel {
public:
    void OnPins(const SNvxPins& pins) override;
    uint32_t DataOut() const override { return acknowledging_ ? 0 : 1; }
    // Refuse byte k (counted from the last refusal) of the next n lists.
    void Nack(uint32_t byteIndex, uint32_t lists);

private:
    SNvxPins last_{1, 1, 1, 1};
    bool receiving_ = false;
    bool ackClock_ = false;  // between the eighth falling and the ninth falling clock
    bool acknowledging_ = false;
    uint32_t bits_ = 0;
    uint32_t value_ = 0;
    uint32_t transactions_ = 0;
    uint32_t nackByte_ = 0;
    uint32_t nackLists_ = 0;
    uint32_t bytesSinceRefusal_ = 0;
};
