// Test helpers for the aiding file formats: a scratch device root, whole-file
// reads and writes by device path, and an expected-bytes builder that lays
// fields out by width and byte order, independently of the production encoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "NvOsSystemServices.h"

using Bytes = std::vector<uint8_t>;

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        path_ =
            std::filesystem::temp_directory_path() /
            ("nv-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
        NvOsDeviceRootSet(path_.c_str());
    }
    ~ScratchFolder() {
        NvOsDeviceRootSet(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // The device path of a file in the folder (the folder is the device root).
    std::string File(const std::string& name) const { return "\\" + name; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// The Linux path of a device path.
inline std::string HostPath(const std::string& devicePath) {
    char buffer[kNvOsMaxPath * 2] = {};
    NvOsDevicePathMap(devicePath.c_str(), buffer, sizeof buffer);
    return buffer;
}

inline Bytes ReadAll(const std::string& devicePath) {
    std::ifstream in(HostPath(devicePath), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& devicePath, const Bytes& bytes) {
    std::ofstream out(HostPath(devicePath), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Expected bytes, field by field.
class ByteBuilder {
public:
    explicit ByteBuilder(bool bigEndian = false) : bigEndian_(bigEndian) {}
    ByteBuilder& Text(const char* text) {
        while (*text) bytes_.push_back(static_cast<uint8_t>(*text++));
        return *this;
    }
    ByteBuilder& U8(uint32_t v) { return Put(v, 1); }
    ByteBuilder& U16(uint32_t v) { return Put(v, 2); }
    ByteBuilder& U32(uint32_t v) { return Put(v, 4); }
    ByteBuilder& Raw(const uint8_t* data, size_t n) {
        bytes_.insert(bytes_.end(), data, data + n);
        return *this;
    }
    ByteBuilder& Zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    // The 16-byte container header, version 1, with this builder's order mark.
    ByteBuilder& Header(const char* kind) {
        Text("NV").Text(bigEndian_ ? "BE" : "LE").Text(kind).Text("001").Zeros(4);
        return U8(0x1A);
    }
    const Bytes& bytes() const { return bytes_; }

private:
    ByteBuilder& Put(uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
            bytes_.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    bool bigEndian_;
    Bytes bytes_;
};

#include "NvAidingIonosphere.h"

// Field by field: the record has a padding byte.
inline bool SameIonosphere(const SNvIonosphere& a, const SNvIonosphere& b) {
    if (a.week != b.week || a.timeOfData != b.timeOfData) return false;
    for (int i = 0; i < 4; ++i)
        if (a.alpha[i] != b.alpha[i] || a.beta[i] != b.beta[i]) return false;
    return true;
}
