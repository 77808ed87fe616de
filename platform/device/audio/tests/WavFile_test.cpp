/*
 * Checks the WAVE header writer byte for byte and the parser against a table of small files built
 * in memory. Helpers assemble chunks into a RIFF image, and some cases then patch single bytes to
 * bend a size or a name. Each table row gives either the place and size of the samples or a piece
 * of the expected error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WavFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Least significant byte first, as RIFF stores it: 44100 becomes 44 AC 00 00.
void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The size field holds the body's length without the pad byte, so a 5-byte body makes a chunk of
// 14 bytes: 8 + 5 + 1.
Bytes Chunk(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    Append32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
    return b;
}

// Takes the 16-byte fmt body out of a written header, at bytes 20 to 35, and overwrites the tag,
// since the writer can give only tag 1. The extra bytes are zeros after the common fields.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
    uint8_t h[44];
    WavWriteHeader(h, channels, rate, bits, 0);
    Bytes body(h + 20, h + 36);
    body[0] = uint8_t(tag);
    body[1] = uint8_t(tag >> 8);
    body.resize(16 + extra, 0);
    return body;
}

Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes b;
    Append(b, "RIFF");
    // The parser doesn't read the RIFF size, so 0 will do here.
    Append32(b, 0);
    Append(b, "WAVE");
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

TEST(WavFile, WrittenHeaderHasTheFieldsOfPcm) {
    uint8_t h[44];
    WavWriteHeader(h, 2, 44100, 16, 2048);
    const Bytes expected = [] {
        Bytes b;
        Append(b, "RIFF");
        // 2048 + 36.
        Append32(b, 2084);
        Append(b, "WAVEfmt ");
        Append32(b, 16);
        b.insert(b.end(), {1, 0, 2, 0});
        Append32(b, 44100);
        Append32(b, 176400);
        b.insert(b.end(), {4, 0, 16, 0});
        Append(b, "data");
        Append32(b, 2048);
        return b;
    }();
    EXPECT_EQ(Bytes(h, h + 44), expected);
    WavInfo info;
    std::string error;
    // Just the header is passed, while the file size counts the samples too, as when a caller
    // reads only the start of a file.
    ASSERT_TRUE(WavParseHeader(h, 44, 44 + 2048, &info, &error)) << error;
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.avgBytesPerSec, 176400u);
    EXPECT_EQ(info.dataOffset, 44u);
    EXPECT_EQ(info.dataBytes, 2048u);
}

TEST(WavFile, HeadersAcceptedAndRefused) {
    const Bytes pcm = Fmt(1, 2, 44100, 16);
    // 16 + 24 makes the 40 bytes that the parser asks of an extensible chunk.
    Bytes extensible = Fmt(0xFFFE, 2, 44100, 16, 24);
    extensible[24] = 1;  // sub-format PCM
    const Bytes data = Chunk("data", Bytes(8, 7));
    struct Case {
        const char* what;
        Bytes file;
        uint64_t extraFileBytes;  // beyond the bytes given
        bool ok;
        uint64_t dataOffset, dataBytes;
        const char* error;
    };
    // A plain file has its samples at 12 + 8 + 16 + 8 = 44. The odd LIST chunk adds 14 with its
    // pad byte, giving 58, and the extensible chunk adds 24, giving 68.
    const Case cases[] = {
        {"plain", Riff({Chunk("fmt ", pcm), data}), 0, true, 44, 8, ""},
        {"odd LIST chunk first", Riff({Chunk("LIST", Bytes(5, 1)), Chunk("fmt ", pcm), data}), 0,
         true, 58, 8, ""},
        {"extensible", Riff({Chunk("fmt ", extensible), data}), 0, true, 68, 8, ""},
        {"data size past the file",
         [&] {
             Bytes b = Riff({Chunk("fmt ", pcm), data});
             // The data chunk starts at 36, so its size field is bytes 40 to 43.
             b[40] = 0xFF, b[41] = 0xFF, b[42] = 0xFF, b[43] = 0xFF;
             return b;
         }(),
         0, true, 44, 8, ""},
        {"streamed size, samples beyond the bytes read",
         [&] {
             Bytes b = Riff({Chunk("fmt ", pcm), data});
             // The image is 52 bytes and the file 1000 longer, so the samples run from 44 to 1052:
             // 1008 bytes.
             b[40] = 0xFF, b[41] = 0xFF, b[42] = 0xFF, b[43] = 0xFF;
             return b;
         }(),
         1000, true, 44, 1008, ""},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0, false, 0, 0,
         "not a RIFF file"},
        {"not WAVE",
         [] {
             Bytes b = Riff({});
             b[8] = 'A';
             return b;
         }(),
         0, false, 0, 0, "without the WAVE form"},
        {"no chunks", Riff({}), 0, false, 0, 0, "no fmt chunk"},
        {"data first", Riff({data, Chunk("fmt ", pcm)}), 0, false, 0, 0, "before the fmt chunk"},
        {"short fmt", Riff({Chunk("fmt ", Bytes(14, 0)), data}), 0, false, 0, 0,
         "fmt chunk of 14 bytes"},
        {"short extensible", Riff({Chunk("fmt ", Fmt(0xFFFE, 2, 44100, 16, 2)), data}), 0, false, 0,
         0, "extensible fmt chunk of 18 bytes"},
        {"no data", Riff({Chunk("fmt ", pcm)}), 0, false, 0, 0, "no data chunk"},
        {"chunk past the end",
         [&] {
             Bytes b = Riff({Chunk("fmt ", pcm), Chunk("junk", Bytes(4, 0))});
             // The last chunk takes 12 bytes, which puts the low byte of its size 8 from the end.
             // Its body starts at 44 of 48 bytes, so 200 runs past.
             b[b.size() - 8] = 200;
             return b;
         }(),
         0, false, 0, 0, "chunk \"junk\" of 200 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WavInfo info;
        std::string error;
        const bool ok = WavParseHeader(c.file.data(), c.file.size(),
                                       c.file.size() + c.extraFileBytes, &info, &error);
        EXPECT_EQ(ok, c.ok) << error;
        if (ok) {
            EXPECT_EQ(info.formatTag, 1);
            EXPECT_EQ(info.samplesPerSec, 44100u);
            EXPECT_EQ(info.dataOffset, c.dataOffset);
            EXPECT_EQ(info.dataBytes, c.dataBytes);
        } else {
            // A part of the message is enough, so the table needn't repeat the full text.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

}  // namespace
