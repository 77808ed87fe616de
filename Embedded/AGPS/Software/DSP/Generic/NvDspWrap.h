// 32-bit two's-complement arithmetic for the fixed-point kernels. The kernels
// were defined on a 32-bit machine whose sums and products wrap; signed
// overflow is undefined in C++, so every step that may wrap goes through
// these helpers (unsigned arithmetic, then the modular conversion back).
#pragma once

#include <cstdint>

namespace nvdsp {

inline int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Neg32(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
inline int32_t Shl32(int32_t a, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}
// Low 16 bits of a 32-bit value, as stored into a 16-bit place.
inline int16_t Low16(int32_t a) {
    return static_cast<int16_t>(static_cast<uint16_t>(a));
}

}  // namespace nvdsp
