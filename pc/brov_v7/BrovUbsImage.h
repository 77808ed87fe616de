// The two USB boot supporter images that the downloader carries, one per CPU
// class. The real device programs lie outside the system; these are our own
// placeholders of the same size and load address, which the device simulator
// recognises: a class tag at the start and a check word at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t BROV_UBS_SIZE = 6568;
inline constexpr uint32_t BROV_UBS_LOAD_ADDRESS = 0x10002000u;

// The placeholder for CPU class 1 or 2; empty for any other class.
const std::vector<uint8_t>& BrovUbsImage(int cpuClass);

// The CPU class whose placeholder image is (its tag and check word), or 0.
int BrovUbsImageClass(const uint8_t* image, size_t length);
