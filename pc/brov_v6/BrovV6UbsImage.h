// The three USB boot supporter images of the V6 downloader, one per CPU
// class. The real device programs lie outside the system; these are our own
// placeholders of the same lengths and load addresses, which the device
// simulator recognises: a class tag at the start and a check word at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BrovV6UbsImageT {
    const std::vector<uint8_t>& image;  // empty for a class without one
    uint32_t loadAddress;
};

// Class 3: 3488 bytes at 0x30000000; 4: 6568 at 0x10002000; 5: 6568 at 0x10000000.
BrovV6UbsImageT BrovV6UbsImage(int cpuClass);

// The CPU class whose placeholder the image is, or 0.
int BrovV6UbsImageClass(const uint8_t* image, size_t length);
