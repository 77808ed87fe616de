// A record's little-endian fields listed once for both directions. The list is
// a function of an accessor and the record, calling `io(offset, field)` for
// each field; the packer writes each field at its offset, the unpacker reads
// it back. A field's own type gives its width: 8-, 16-, 32- or 64-bit words,
// byte arrays copied as they stand, word arrays word after word.
#pragma once

#include "NvByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct NvLePacker {
    static constexpr bool kPacks = true;
    uint8_t* bytes;

    void operator()(size_t at, uint8_t v) const { bytes[at] = v; }
    void operator()(size_t at, uint16_t v) const { NvPutLe16(bytes + at, v); }
    void operator()(size_t at, uint32_t v) const { NvPutLe32(bytes + at, v); }
    void operator()(size_t at, uint64_t v) const { NvPutLe64(bytes + at, v); }
    template <typename T, size_t N>
    void operator()(size_t at, const std::array<T, N>& v) const {
        if constexpr (sizeof(T) == 1)
            std::memcpy(bytes + at, v.data(), N);
        else
            for (size_t k = 0; k < N; ++k) (*this)(at + sizeof(T) * k, v[k]);
    }
};

struct NvLeUnpacker {
    static constexpr bool kPacks = false;
    const uint8_t* bytes;

    void operator()(size_t at, uint8_t& v) const { v = bytes[at]; }
    void operator()(size_t at, uint16_t& v) const { v = NvGetLe16(bytes + at); }
    void operator()(size_t at, uint32_t& v) const { v = NvGetLe32(bytes + at); }
    void operator()(size_t at, uint64_t& v) const { v = NvGetLe64(bytes + at); }
    template <typename T, size_t N>
    void operator()(size_t at, std::array<T, N>& v) const {
        if constexpr (sizeof(T) == 1)
            std::memcpy(v.data(), bytes + at, N);
        else
            for (size_t k = 0; k < N; ++k) (*this)(at + sizeof(T) * k, v[k]);
    }
};

// The record as N bytes; bytes no field names stay 0.
template <size_t N, typename Record, typename Fields>
std::array<uint8_t, N> NvPackFields(const Record& record, Fields fields) {
    std::array<uint8_t, N> bytes{};
    fields(NvLePacker{bytes.data()}, record);
    return bytes;
}

// The record read from its bytes; fields not listed keep their defaults.
template <typename Record, typename Fields>
Record NvUnpackFields(const uint8_t* bytes, Fields fields) {
    Record record{};
    fields(NvLeUnpacker{bytes}, record);
    return record;
}
