// The "NAND(ToSD)" test of the NAND page: compares the files of "\NAND"
// with those of the memory card and copies the card's files to "\NAND",
// turn after turn, on the UI thread.
#pragma once

#include <cstdint>

#include "EditInfo.h"

inline constexpr char kSkippedFileName[] = "RADidivodizud.exe";

class MemoryCardTest {
public:
    MemoryCardTest(EditInfo& first, EditInfo& second) : first_(first), second_(second) {}

    // bufferSectors: the item data of the selected buffer entry, 0 when none
    // is selected (each procedure then fails at once).
    void Run(int turns, uint32_t bufferSectors);

    // Every file of "\NAND" against the card's file of the same name, over
    // the longer of the two; 0xFF fills what a file lacks.
    bool Compare(uint32_t bufferSectors);
    // Every file of the card to "\NAND", padded with 0xFF to whole buffers.
    bool Copy(uint32_t bufferSectors);

private:
    EditInfo& first_;
    EditInfo& second_;
};
