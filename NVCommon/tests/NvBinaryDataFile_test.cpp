/*
 * Checks the 16-byte header that starts a binary container and the reads and writes that follow
 * it, in files and in memory buffers. Opening a container parses the header into a record, and
 * later reads take the record's littleEndian flag by pointer to pick the byte order. Expected
 * bytes are laid out separately from the code under test, so a writer and a reader that share the
 * same mistake cannot hide it. File tests work in a scratch folder held by the fixture, while the
 * header and buffer tests need no file.
 */
#include "NvBinaryDataFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "NvFile.h"
#include "support/AidingFileTestSupport.h"
#include "support/NvLogSinkCapture.h"

namespace {

// Gives 2 + 2 + 4 + 3 + 4 + 1 = 16 bytes: NV, the byte-order mark, the kind, three version digits,
// four zeros and 0x1A. Mark and version go in as given, so tests can pass bad ones such as XX or
// 0A1.
Bytes Header(const char* mark, const char* kind = "EPHE", const char* version = "001") {
    ByteBuilder b;
    b.Text("NV").Text(mark).Text(kind).Text(version).Zeros(4).U8(0x1A);
    return b.bytes();
}

TEST(NvBinaryHeader, BuildLaysOutVersionOneLittleEndian) {
    SNvBinaryDataFile record{};
    record.littleEndian = 1;
    std::memcpy(record.kind, "GPOS", 4);
    record.version = 1;
    uint8_t header[16];
    ASSERT_EQ(NvBinaryHeaderBuild(header, &record), 16);
    EXPECT_EQ(Bytes(header, header + 16), Header("LE", "GPOS"));
    // Only the flag changes. Index 2 comes right after NV, so it holds the first letter of the
    // mark, which turns from L to B.
    record.littleEndian = 0;
    NvBinaryHeaderBuild(header, &record);
    EXPECT_EQ(header[2], 'B');
}

// The flag is preset to -1 for each case. A refused mark returns 0 and must leave that -1 in
// place; an accepted one returns 16, sets 1 for LE or 0 for BE, and reads the version as hundreds,
// tens and units. For 0A1 that is 0 * 100 + 17 * 10 + 1 = 171.
TEST(NvBinaryHeader, ParseTakesMarkKindAndUncheckedDigits) {
    struct Case {
        const char* mark;
        const char* version;
        int32_t result;
        int32_t littleEndian;
        uint16_t parsedVersion;
    };
    const Case cases[] = {
        {"LE", "001", 16, 1, 1},   {"BE", "123", 16, 0, 123},
        {"LE", "0A1", 16, 1, 171},  // no digit check: 'A' counts as 17 tens
        {"le", "001", 0, -1, 0},   {"XX", "001", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mark) + " " + c.version);
        SNvBinaryDataFile record{};
        record.littleEndian = -1;
        const Bytes h = Header(c.mark, "ALMN", c.version);
        ASSERT_EQ(NvBinaryHeaderParse(h.data(), &record), c.result);
        EXPECT_EQ(record.littleEndian, c.littleEndian);
        if (c.result != 0) {
            EXPECT_EQ(std::memcmp(record.kind, "ALMN", 4), 0);
            EXPECT_EQ(record.version, c.parsedVersion);
        }
    }
}

// GoogleTest makes a new fixture, and with it a new ScratchFolder object, for each test.
class NvBinaryDataFileTest : public ::testing::Test {
protected:
    ScratchFolder folder{"container"};
};

TEST_F(NvBinaryDataFileTest, OpenForReadingRefusesBadHeadersWithMinus20) {
    struct Case {
        const char* name;
        Bytes content;
    };
    // Covers two ways to fail: a file with fewer than 16 bytes (six here), and a full header whose
    // first bytes do not match. Marks are case-sensitive, so le is refused as well.
    const Case cases[] = {
        {"short", Bytes{'N', 'V', 'L', 'E', 'E', 'P'}},
        {"lower-case mark", Header("le")},
        {"unknown mark", Header("XX")},
        {"no magic",
         [] {
             Bytes b = Header("LE");
             b[0] = 'X';
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File("bad.nv");
        WriteAll(path, c.content);
        SNvBinaryDataFile record{};
        // Preset to a nonzero value, so the zero checked below proves that a failed open resets
        // the field and is not just left from the initialisation.
        record.open = 7;
        EXPECT_EQ(NvBinaryDataFileOpen(&record, path.c_str(), "EPHE", NV_BINARY_MODE_READ),
                  ENvBadConfiguration);
        EXPECT_EQ(record.open, 0u);
        EXPECT_EQ(record.file, 0u) << "the file is closed again";
    }
}

TEST_F(NvBinaryDataFileTest, OpenReportsArgumentsModeAndMissingFile) {
    SNvBinaryDataFile record{};
    EXPECT_EQ(NvBinaryDataFileOpen(nullptr, "x", "EPHE", 0), ENvInvalidArgument);
    EXPECT_EQ(NvBinaryDataFileOpen(&record, nullptr, "EPHE", 0), ENvInvalidArgument);
    // An empty path counts as a bad argument, not as a missing file.
    EXPECT_EQ(NvBinaryDataFileOpen(&record, "", "EPHE", 0), ENvInvalidArgument);
    EXPECT_EQ(NvBinaryDataFileOpen(&record, folder.File("missing.nv").c_str(), "EPHE", 0),
              ENvFileNotFound);
    EXPECT_EQ(record.open, 0u);

    // Installed only now, so the message found below comes from the bad mode and not from the
    // failures above.
    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvBinaryDataFileOpen(&record, folder.File("x.nv").c_str(), "EPHE", 2),
              ENvBadConfiguration);
    EXPECT_TRUE(log.Contains("Invalid mode"));
}

TEST_F(NvBinaryDataFileTest, WriterMakesVersionOneLittleEndianAndAnyKindOpensForReading) {
    const std::string path = folder.File("almanac.nv");
    SNvBinaryDataFile writer{};
    // The writer takes its byte order from the record, so the flag must be set before the open.
    // The kind comes from the argument, and version 1 is filled in by the opener.
    writer.littleEndian = 1;
    ASSERT_EQ(NvBinaryDataFileOpen(&writer, path.c_str(), "ALMN", NV_BINARY_MODE_WRITE), ENvOk);
    EXPECT_EQ(writer.open, 1u);
    const uint8_t byte = 0x5A;
    EXPECT_EQ(NvBinaryDataFileWriteByte(&writer, &byte), ENvOk);
    EXPECT_EQ(NvBinaryDataFileClose(&writer), ENvOk);
    // 16 header bytes plus one payload byte make 17 in the file.
    Bytes expected = Header("LE", "ALMN");
    expected.push_back(0x5A);
    EXPECT_EQ(ReadAll(path), expected);

    // The opener takes whatever kind it finds; the kind loaders compare it.
    SNvBinaryDataFile reader{};
    ASSERT_EQ(NvBinaryDataFileOpen(&reader, path.c_str(), "EPHE", NV_BINARY_MODE_READ), ENvOk);
    EXPECT_EQ(std::memcmp(reader.kind, "ALMN", 4), 0);
    EXPECT_EQ(reader.version, 1);
    uint8_t out = 0;
    EXPECT_EQ(NvBinaryDataFileReadByte(&reader, &out), ENvOk);
    EXPECT_EQ(out, 0x5A);
    EXPECT_EQ(NvBinaryDataFileReadByte(&reader, &out), ENvEndOfFile) << "past the end";
    NvBinaryDataFileClose(&reader);

    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvBinaryDataFileReadByte(&reader, &out), ENvInvalidArgument) << "closed record";
    EXPECT_TRUE(log.Contains("Invalid pointer (NULL)"));
    EXPECT_EQ(NvBinaryDataFileClose(nullptr), ENvInvalidArgument);
}

TEST_F(NvBinaryDataFileTest, FilePrimitivesFollowTheContainerOrder) {
    const std::string path = folder.File("be.nv");
    Bytes content = Header("BE");
    // Nine payload bytes, used up as 2 + 4 + 2, which leaves 0x0A alone for the short read. The
    // pair 01 02 occurs again so that it can be read as 0x0102 in the record's order and as 0x0201
    // by the fixed little-endian reader.
    for (uint8_t b : {0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x0A}) content.push_back(b);
    WriteAll(path, content);
    SNvBinaryDataFile record{};
    ASSERT_EQ(NvBinaryDataFileOpen(&record, path.c_str(), "EPHE", NV_BINARY_MODE_READ), ENvOk);
    EXPECT_EQ(record.littleEndian, 0);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    // No target: nothing is read, so the next reads still see the first bytes.
    EXPECT_EQ(NvBinaryFileReadU16(record.file, nullptr, &record.littleEndian), 0);
    EXPECT_EQ(NvBinaryFileReadU32(record.file, nullptr, &record.littleEndian), 0);
    EXPECT_EQ(NvBinaryFileReadU16(record.file, &u16, &record.littleEndian), 2);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(NvBinaryFileReadU32(record.file, &u32, &record.littleEndian), 4);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(NvBinaryFileReadU16LE(record.file, &u16), 2);
    EXPECT_EQ(u16, 0x0201);
    // A marker value: the short read must leave it alone and return 1, the count of bytes it got,
    // while the null-handle read further down must replace it with 0. The two failures therefore
    // treat the target differently.
    u16 = 0xBEEF;
    EXPECT_EQ(NvBinaryFileReadU16(record.file, &u16, &record.littleEndian), 1) << "one byte left";
    EXPECT_EQ(u16, 0xBEEF) << "a short read stores nothing";
    EXPECT_EQ(NvBinaryFileReadU16(record.file, &u16, nullptr), 0);
    EXPECT_EQ(NvBinaryFileReadU16BE(0, &u16), 0);
    EXPECT_EQ(u16, 0) << "a null handle stores 0";
    NvBinaryDataFileClose(&record);
}

TEST_F(NvBinaryDataFileTest, GpsTimesReadInTheContainerOrder) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "BE" : "LE");
        const std::string path = folder.File("time.nv");
        ByteBuilder b(bigEndian);
        // A time takes 2 + 4 + 4 = 10 bytes. The extra U16 leaves two bytes for a second read,
        // which must not touch t, even though two bytes would be enough for the week.
        b.Header("TLM_").U16(2190).U32(518400).U32(999999999).U16(7);
        WriteAll(path, b.bytes());
        SNvBinaryDataFile record{};
        ASSERT_EQ(NvBinaryDataFileOpen(&record, path.c_str(), "TLM_", NV_BINARY_MODE_READ), ENvOk);
        SNvGpsTime t{};
        EXPECT_EQ(NvTimeReadBinary(&record, &t, nullptr), 10);
        EXPECT_EQ(t.week, 2190);
        EXPECT_EQ(t.seconds, 518400u);
        EXPECT_EQ(t.nanoseconds, 999999999u);
        EXPECT_EQ(NvTimeReadBinary(&record, &t, nullptr), 2) << "only two bytes left";
        EXPECT_EQ(t.week, 2190) << "a short read stores nothing";
        NvBinaryDataFileClose(&record);
    }
}

TEST_F(NvBinaryDataFileTest, FileWritersLayOutEachOrder) {
    const std::string path = folder.File("w.bin");
    NvFile file = 0;
    ASSERT_EQ(NvFileOpen(path.c_str(), &file, 0, 1), ENvOk);
    const int32_t le = 1, be = 0;
    const uint16_t v16 = 0x1234;
    const uint32_t v32 = 0x89ABCDEF;
    const uint8_t v8 = 0x77;
    EXPECT_EQ(NvBinaryFileWriteU8(file, &v8), 1);
    EXPECT_EQ(NvBinaryFileWriteU16(file, &v16, &le), 2);
    EXPECT_EQ(NvBinaryFileWriteU16(file, &v16, &be), 2);
    EXPECT_EQ(NvBinaryFileWriteU32(file, &v32, &le), 4);
    EXPECT_EQ(NvBinaryFileWriteU32(file, &v32, &be), 4);
    EXPECT_EQ(NvBinaryFileWriteU16BE(file, nullptr), 2) << "a null value writes 0";
    EXPECT_EQ(NvBinaryFileWriteU32BE(file, &v32), 4);
    // Without an order flag nothing is written, so the expected bytes below hold no trace of this
    // call.
    EXPECT_EQ(NvBinaryFileWriteU16(file, &v16, nullptr), 0);
    NvFileClose(&file);
    // The result is 19 bytes long. A default ByteBuilder writes little-endian, so U16(0x1234)
    // gives 34 12, and the big-endian parts are spelled out as raw bytes. The last literal
    // contains zero bytes, which would end a C string early, so its length is passed explicitly.
    const Bytes expected = ByteBuilder()
                               .U8(0x77)
                               .U16(0x1234)
                               .Raw((const uint8_t*)"\x12\x34", 2)
                               .U32(0x89ABCDEF)
                               .Raw((const uint8_t*)"\x89\xAB\xCD\xEF\x00\x00\x89\xAB\xCD\xEF", 10)
                               .bytes();
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(NvBinaryBuf, GettersAndPuttersAdvanceTheCursorInTheirOrder) {
    uint8_t buffer[40] = {};
    int32_t cursor = 0;
    const int32_t le = 1, be = 0;
    const SNvGpsTime time{2190, 518400, 123456789};
    EXPECT_EQ(NvBinaryBufPutU8(buffer, &cursor, 0xAB), 1);
    EXPECT_EQ(NvBinaryBufPutU16(buffer, &cursor, 0x0102, &be), 2);
    EXPECT_EQ(NvBinaryBufPutU32(buffer, &cursor, 0x01020304, &le), 4);
    EXPECT_EQ(NvBinaryBufPutU16BE(buffer, &cursor, 0xA1B2), 2);
    EXPECT_EQ(NvBinaryBufPutU32LE(buffer, &cursor, 0xCAFEF00D), 4);
    EXPECT_EQ(NvBinaryBufPutGpsTime(buffer, &cursor, &time), 10);
    EXPECT_EQ(NvBinaryBufPutU16(buffer, &cursor, 1, nullptr), 0) << "no flag, nothing written";
    // 1 + 2 + 4 + 2 + 4 + 10 = 23; the put without a flag does not move the cursor.
    EXPECT_EQ(cursor, 23);
    const Bytes expected = ByteBuilder()
                               .U8(0xAB)
                               .Raw((const uint8_t*)"\x01\x02", 2)
                               .U32(0x01020304)
                               .Raw((const uint8_t*)"\xA1\xB2", 2)
                               .U32(0xCAFEF00D)
                               .U16(2190)
                               .U32(518400)
                               .U32(123456789)
                               .bytes();
    EXPECT_EQ(Bytes(buffer, buffer + 23), expected);

    // Reading restarts at 0 and must follow the order of the puts, because the buffer has nothing
    // that marks where a field begins. A get without a flag falls back to little-endian, whereas
    // the put without one refuses.
    cursor = 0;
    EXPECT_EQ(NvBinaryBufGetU8(buffer, &cursor), 0xAB);
    EXPECT_EQ(NvBinaryBufGetU16(buffer, &cursor, &be), 0x0102);
    EXPECT_EQ(NvBinaryBufGetU32(buffer, &cursor, nullptr), 0x01020304u) << "no flag: little-endian";
    EXPECT_EQ(NvBinaryBufGetU16BE(buffer, &cursor), 0xA1B2);
    EXPECT_EQ(NvBinaryBufGetU32(buffer, &cursor, &le), 0xCAFEF00Du);
    SNvGpsTime back{};
    NvBinaryBufGetGpsTime(buffer, &cursor, &le, &back);
    EXPECT_EQ(back.week, 2190);
    EXPECT_EQ(back.seconds, 518400u);
    EXPECT_EQ(back.nanoseconds, 123456789u);
    // The little-endian 0x01020304 starts at offset 3, after the one-byte and two-byte puts, and
    // is stored as 04 03 02 01. Read big-endian, it gives 0x04030201.
    EXPECT_EQ(NvBinaryGetU32BE(buffer + 3), 0x04030201u);
    EXPECT_EQ(NvBinaryGetU16BE(nullptr), 0);
}

TEST(NvBinaryBuf, OpenParsesAMemoryContainer) {
    Bytes container = Header("BE");
    SNvBinaryDataFile record{};
    int32_t length = -1;
    ASSERT_EQ(NvBinaryDataBufOpen(&record, container.data(), &length), ENvOk);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(record.open, 1u);
    EXPECT_EQ(record.littleEndian, 0);
    // Turns the mark BE into XE. The record and length still hold the results of the successful
    // open, so the next checks show that a failed open clears both.
    container[2] = 'X';
    EXPECT_EQ(NvBinaryDataBufOpen(&record, container.data(), &length), ENvBadConfiguration);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(record.open, 0u);
    EXPECT_EQ(NvBinaryDataBufOpen(&record, nullptr, &length), ENvInvalidArgument);
}

}  // namespace
