/*
 * Reads and writes WAVE headers in memory, with no file access of its own. The parser walks the
 * chunks from offset 12, keeps the fields of a fmt chunk and ends with success at the data chunk;
 * the caller's info is written just there, so a refusal leaves it as it was. The writer lays out
 * the fixed form with one 16-byte fmt chunk, which the parser accepts.
 */
#include "WavFile.h"

#include <cstring>

#include "NvByteOrder.h"

namespace {

std::string ChunkName(const uint8_t* id) {
    std::string name;
    for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?';
    return "chunk \"" + name + "\"";
}

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

}  // namespace

bool WavParseHeader(const uint8_t* bytes, size_t size, uint64_t fileSize, WavInfo* info,
                    std::string* error) {
    // With size held to fileSize, a chunk header inside the bytes also lies inside the file, so
    // fileSize - body below can't wrap.
    if (size > fileSize) size = size_t(fileSize);
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0) {
        *error = "not a RIFF file";
        return false;
    }
    if (std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        *error = "a RIFF file without the WAVE form";
        return false;
    }
    WavInfo out;
    bool format = false;
    size_t at = 12;
    for (;;) {
        if (at + 8 > size) {
            *error = format ? "no data chunk" : "no fmt chunk";
            return false;
        }
        const uint8_t* chunk = bytes + at;
        const uint32_t length = NvGetLe32(chunk + 4);
        const uint64_t body = at + 8;
        // This test comes before the bounds check because the samples need not be among the bytes
        // read; other chunks must be there whole.
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format) {
                *error = "the data chunk comes before the fmt chunk";
                return false;
            }
            out.dataOffset = body;
            // A length of 0xFFFFFFFF with body 44 in a file of 52 bytes gives 8.
            out.dataBytes = length > fileSize - body ? fileSize - body : length;
            *info = out;
            return true;
        }
        // The sum is 64-bit, so a huge length can't wrap past this check.
        if (body + length > size) {
            *error = ChunkName(chunk) + " of " + std::to_string(length) +
                     " bytes runs past the header read";
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16) {
                *error = "fmt chunk of " + std::to_string(length) + " bytes (16 at least)";
                return false;
            }
            const uint8_t* f = chunk + 8;
            out.formatTag = NvGetLe16(f);
            out.channels = NvGetLe16(f + 2);
            out.samplesPerSec = NvGetLe32(f + 4);
            out.avgBytesPerSec = NvGetLe32(f + 8);
            out.blockAlign = NvGetLe16(f + 12);
            out.bitsPerSample = NvGetLe16(f + 14);
            // The extensible header's sub-format GUID starts with the tag.
            if (out.formatTag == kWaveFormatExtensible) {
                if (length < 40) {
                    *error = "extensible fmt chunk of " + std::to_string(length) +
                             " bytes (40 at least)";
                    return false;
                }
                // The GUID follows the 16 common bytes, a 2-byte extension size, 2 bytes of valid
                // bits and a 4-byte channel mask: 16 + 2 + 2 + 4 = 24.
                out.formatTag = NvGetLe16(f + 24);
            }
            format = true;
        }
        // Chunks are padded to an even length.
        at = size_t(body + length + (length & 1));
    }
}

void WavWriteHeader(uint8_t header[44], uint16_t channels, uint32_t samplesPerSec,
                    uint16_t bitsPerSample, uint32_t dataBytes) {
    const uint16_t blockAlign = uint16_t(channels * bitsPerSample / 8);
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 more than the samples.
    NvPutLe32(header + 4, dataBytes + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    NvPutLe32(header + 16, 16);
    NvPutLe16(header + 20, 1);
    NvPutLe16(header + 22, channels);
    NvPutLe32(header + 24, samplesPerSec);
    NvPutLe32(header + 28, samplesPerSec * blockAlign);
    NvPutLe16(header + 32, blockAlign);
    NvPutLe16(header + 34, bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    NvPutLe32(header + 40, dataBytes);
}
