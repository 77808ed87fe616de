// The header of a RIFF WAVE file: its format chunk and where its samples
// are. Chunks before "data" are skipped; a data size past the end of the
// file (or 0xFFFFFFFF, as a stream writer leaves it) reaches to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct WavInfo {
    uint16_t formatTag = 0;  // 1 PCM; an extensible header gives its sub-format's tag
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
};

// bytes: the first `size` bytes of a file of `fileSize` bytes (size <=
// fileSize). False with the reason (naming the chunk or field) when the
// header is not there whole or is not a WAVE header.
bool WavParseHeader(const uint8_t* bytes, size_t size, uint64_t fileSize, WavInfo* info,
                    std::string* error);

// The 44-byte header of a PCM file with dataBytes of samples.
void WavWriteHeader(uint8_t header[44], uint16_t channels, uint32_t samplesPerSec,
                    uint16_t bitsPerSample, uint32_t dataBytes);
