// Little-endian 16-, 32- and 64-bit words in byte buffers: the one reader and
// writer for records that travel field by field (driver requests and replies,
// download records, file formats), whatever the host's own byte order.
#pragma once

#include <bit>
#include <cstdint>

inline uint16_t NvGetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t NvGetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t NvGetLe64(const uint8_t* p) {
    return static_cast<uint64_t>(NvGetLe32(p)) | static_cast<uint64_t>(NvGetLe32(p + 4)) << 32;
}

// An IEEE 754 double stored as its 64 bits.
inline double NvGetLeF64(const uint8_t* p) {
    return std::bit_cast<double>(NvGetLe64(p));
}

inline void NvPutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void NvPutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void NvPutLe64(uint8_t* p, uint64_t v) {
    NvPutLe32(p, static_cast<uint32_t>(v));
    NvPutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void NvPutLeF64(uint8_t* p, double v) {
    NvPutLe64(p, std::bit_cast<uint64_t>(v));
}
