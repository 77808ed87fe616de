// Wire formats of download protocol version 7, checked on the bytes that
// cross the pipes.
#include "BrovTestSupport.h"

#include <functional>
#include <set>

using namespace brovtest;

namespace {

// Lets the golden strings below be spaced by field while Hex yields one unbroken run of digits.
std::string Strip(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// The signature keeps the default of the record type, and omitted fields are 0, so a case spells
// out only the fields it is about.
BROV_RESPONSE_T Response(uint16_t type, uint8_t ack, uint32_t dataSize = 0, uint32_t p0 = 0,
                         uint32_t p1 = 0, uint32_t p2 = 0) {
    BROV_RESPONSE_T r;
    r.CmdType = type;
    r.AckType = ack;
    r.DataSize = dataSize;
    r.Param0 = p0;
    r.Param1 = p1;
    r.Param2 = p2;
    return r;
}

// One slot opened on a device the test plays.
class RawSlot : public ::testing::Test {
protected:
    // The device must exist before Refresh can open the slot on it, and Accept then takes up the
    // device's end. The timeout of 300 replaces the default, so a read that gets too few bytes
    // fails soon.
    RawSlot() : device_(usb_.Root(), "raw"), slots_(1) {
        slots_.Refresh();
        device_.Accept();
        slots_.Port().SetTimeout(0, 300);
    }
    CBrovPort& Port() { return slots_.Port(); }
    RecordingSink& Sink() { return slots_.Sink(0); }

    // Declaration order matters: device_ is built from usb_.Root(), and slots_ is destroyed first,
    // while the device and its directory still exist.
    ScratchUsb usb_;
    RawDevice device_;
    SlotSet slots_;
};

// One command and the bytes it must produce. The record is 32 bytes in hex: signature, 16-bit
// type, two zero bytes, payload size, then five 32-bit parameters, all little endian. An empty
// payload means that no second packet may follow.
struct GoldenCommand {
    const char* name;
    std::function<void(RawDevice&)> answer;  // queued before the command goes
    std::function<int(CBrovPort&)> run;
    const char* record;
    const char* payload;
};

TEST_F(RawSlot, EveryCommandRecordHasItsGoldenBytes) {
    BROV_PART_ENTRY_T entry;
    // Seven different values show which word lands where. The partition record carries words 3, 0,
    // 1, 2 and 6 in that order (33, 0a, 14, 0b, 66), while 0x44 and 0x55 do not appear in it.
    const uint32_t words[7] = {10, 20, 11, 0x33, 0x44, 0x55, 0x66};
    std::copy(words, words + 7, entry.Words);
    // The answers below capture these two by reference, so they have to outlive the loop that runs
    // the table.
    const auto info = PackDeviceInfo(BROV_DEVICE_INFO_T{});
    const auto dump = PackDumpInfo(BROV_DUMP_INFO_T{1, 1, 512, 16, 1});
    const GoldenCommand table[] = {
        {"ubs ping", nullptr,
         [](CBrovPort& p) {
             return p.BROV_Command(
                 0,
                 [] {
                     BROV_COMMAND_T c;
                     c.CmdType = 0x0001;
                     return c;
                 }(),
                 nullptr);
         },
         "42525643 0100 0000 00000000 00000000 00000000 00000000 00000000 00000000", ""},
        {"device ping", [](RawDevice& d) { d.Send(Response(0x0101, 1, 0, BROV_PROTOCOL_VERSION)); },
         [](CBrovPort& p) {
             uint32_t v = 0;
             return p.DEVICE_Ping(0, 300, &v, 1);
         },
         "42525643 0101 0000 00000000 01000000 00000000 00000000 00000000 00000000", ""},
        {"session start", [](RawDevice& d) { d.Send(Response(0x0104, 1)); },
         [](CBrovPort& p) { return p.DEVICE_SessionStart(0); },
         "42525643 0401 0000 00000000 00000000 00000000 00000000 00000000 00000000", ""},
        {"session end", [](RawDevice& d) { d.Send(Response(0x0105, 1)); },
         [](CBrovPort& p) { return p.DEVICE_SessionEnd(0, 1); },
         "42525643 0501 0000 00000000 01000000 00000000 00000000 00000000 00000000", ""},
        {"init low format 2", [](RawDevice& d) { d.Send(Response(0x0102, 1)); },
         [](CBrovPort& p) { return p.DEVICE_Init(0, BROV_INIT_LOW_FORMAT2); },
         "42525643 0201 0000 00000000 08000000 00000000 00000000 00000000 00000000", ""},
        {"info read",
         [&](RawDevice& d) {
             // The reply comes in two parts, a response whose DataSize announces 436 bytes and
             // then the packed information itself.
             d.Send(Response(0x0103, 1, 436));
             d.Send(info.data(), info.size());
         },
         [](CBrovPort& p) {
             BROV_DEVICE_INFO_T i;
             return p.DEVICE_InfoRead(0, &i);
         },
         "42525643 0301 0000 00000000 00000000 00000000 00000000 00000000 00000000", ""},
        {"serial number", [](RawDevice& d) { d.Send(Response(0x0106, 1)); },
         [](CBrovPort& p) {
             // The 32 characters travel as the payload, which gives size 0x20 in the record, and
             // the last argument becomes the first parameter.
             return p.DEVICE_SerialNumberWrite(0, "0123456789ABCDEF0123456789ABCDEF", 1);
         },
         "42525643 0601 0000 20000000 01000000 00000000 00000000 00000000 00000000",
         "30313233343536373839414243444546 30313233343536373839414243444546"},
        {"firmware write", nullptr,
         [](CBrovPort& p) { return p.DEVICE_FirmwareWriteCmd(0, 0x12345, 0); },
         "42525643 0701 0000 00000000 45230100 00000000 00000000 00000000 00000000", ""},
        {"area write", nullptr, [](CBrovPort& p) { return p.AREA_WriteCmd(0, "USERDATA", 32, 2); },
         "42525643 0102 0000 10000000 20000000 02000000 00000000 00000000 00000000",
         "55534552444154410000000000000000"},
        {"area crc, name cut to 16", nullptr,
         [](CBrovPort& p) { return p.AREA_CalcCRCCmd(0, "ABCDEFGHIJKLMNOPQ", 1, 2, 0xDEADBEEF); },
         "42525643 0302 0000 10000000 01000000 02000000 efbeadde 00000000 00000000",
         "4142434445464748494a4b4c4d4e4f50"},
        {"dump info",
         [&](RawDevice& d) {
             // The announced 10 bytes are the five 16-bit fields of the dump information.
             d.Send(Response(0x0300, 1, 10));
             d.Send(dump.data(), dump.size());
         },
         [](CBrovPort& p) {
             BROV_DUMP_INFO_T g;
             return p.DUMP_InfoRead(0, &g);
         },
         "42525643 0003 0000 00000000 00000000 00000000 00000000 00000000 00000000", ""},
        {"dump block read", nullptr, [](CBrovPort& p) { return p.DUMP_BlockReadCmd(0, 5, 1, 1); },
         "42525643 0103 0000 00000000 05000000 01000000 01000000 00000000 00000000", ""},
        {"dump block write", nullptr, [](CBrovPort& p) { return p.DUMP_BlockWriteCmd(0, 7, 1, 0); },
         "42525643 0203 0000 00000000 07000000 01000000 00000000 00000000 00000000", ""},
        {"partition write", nullptr, [&](CBrovPort& p) { return p.PART_BIN_WriteCmd(0, entry); },
         "42525643 0110 0000 00000000 33000000 0a000000 14000000 0b000000 66000000", ""},
    };
    for (const GoldenCommand& row : table) {
        SCOPED_TRACE(row.name);
        // The answer has to be waiting before run is called, because the command and the read of
        // its reply happen inside that one call on this thread. Rows without an answer return 1
        // with no reply queued.
        if (row.answer) row.answer(device_);
        EXPECT_EQ(row.run(Port()), 1);
        // Taking the packets out here also empties the pipe for the next row.
        const auto packets = device_.Packets();
        ASSERT_GE(packets.size(), 1u);
        EXPECT_EQ(Hex(packets[0].data(), packets[0].size()), Strip(row.record));
        const std::string payload = Strip(row.payload);
        // Area names show the payload rule: USERDATA is filled with zeros to 16 bytes, and a
        // 17-character name loses its last letter.
        if (payload.empty()) {
            EXPECT_EQ(packets.size(), 1u);
        } else {
            ASSERT_EQ(packets.size(), 2u) << "the payload goes as a second write";
            EXPECT_EQ(Hex(packets[1].data(), packets[1].size()), payload);
        }
    }
    // The sink is not cleared between rows, so this one check covers the whole table.
    EXPECT_TRUE(Sink().Errors().empty());
}

// One reply to a command of type sent, with the verdict of both steps and the exact error lines
// they log together.
struct ResponseCase {
    const char* name;
    uint16_t sent;
    // Raw bytes rather than a record, so that a case can send a truncated reply.
    std::vector<uint8_t> bytes;
    // Bits 0 to 3 select DataSize, Param0, Param1 and Param2, and a selected field must be 0. 13
    // is binary 1101 and so lets a ping reply carry the version in Param0; 14 leaves out DataSize.
    uint32_t mask;
    int valid;    // BROV_Response
    int checked;  // BROV_Response_CheckParams, when valid
    std::vector<std::string> errors;
};

std::vector<uint8_t> Bytes(const BROV_RESPONSE_T& r) {
    const auto b = PackResponse(r);
    return {b.begin(), b.end()};
}

// BROV_Response judges length, signature and the echoed type; BROV_Response_CheckParams then
// judges AckType and the masked fields. A failure in the first step ends the case with a single
// line, or with none for a short reply to either kind of ping.
TEST_F(RawSlot, ResponsesAreJudgedByLengthSignatureEchoAckTypeAndMask) {
    const std::string kResponse = "CBrovPort::BROV_Response : ";
    const std::string kCheck = "CBrovPort::BROV_Response_CheckParams : ";
    auto wrongSignature = Response(0x0104, 1);
    // Differs from the right signature, 0x52565242, in the top byte only, which is the last of the
    // four on the wire.
    wrongSignature.Signature = 0x58565242;
    auto shortBytes = Bytes(Response(0x0104, 1));
    // A full response is 24 bytes, so 10 bytes break off inside DataSize.
    shortBytes.resize(10);
    // AckType 1 and 2 pass, 0 is a refusal and 3 is unknown. A refusal is reported before the mask
    // is applied: with Param0 = 0x00001006 and mask 15 only the error name is logged, not a Param0
    // line. When several masked fields are non-zero, each gets its own line.
    const ResponseCase table[] = {
        {"valid", 0x0104, Bytes(Response(0x0104, 1)), 15, 1, 1, {}},
        {"short", 0x0104, shortBytes, 15, 0, 0, {kResponse + "Read_Data Failure!"}},
        {"short answer to a ping is silent", 0x0101, shortBytes, 13, 0, 0, {}},
        {"short answer to a UBS ping is silent", 0x0001, shortBytes, 15, 0, 0, {}},
        {"signature",
         0x0104,
         Bytes(wrongSignature),
         15,
         0,
         0,
         {kResponse + "Brov Response Signature = 0x58565242"}},
        {"stale echo of a timed-out ping",
         0x0104,
         Bytes(Response(0x0101, 1, 0, BROV_PROTOCOL_VERSION)),
         15,
         0,
         0,
         {kResponse + "Brov Command CmdType = 0x0104, Brov Response CmdType = 0x0101"}},
        {"echo of init while info was sent",
         0x0103,
         Bytes(Response(0x0102, 1)),
         14,
         0,
         0,
         {kResponse + "Brov Command CmdType = 0x0103, Brov Response CmdType = 0x0102"}},
        {"AckType 3",
         0x0104,
         Bytes(Response(0x0104, 3)),
         15,
         1,
         0,
         {kCheck + "Brov Response unknown AckType = 0x03"}},
        {"refused with a named code",
         0x0104,
         Bytes(Response(0x0104, 0, 0, 0x00001006)),
         15,
         1,
         0,
         {"[ERR]  ERR_FWUG_FAIL_ROMFILESIZEBIG"}},
        {"refused with an unnamed code",
         0x0104,
         Bytes(Response(0x0104, 0, 0, 0x00001017)),
         15,
         1,
         0,
         {"[ERR]  0x00001017"}},
        {"refused without a code",
         0x0104,
         Bytes(Response(0x0104, 0)),
         15,
         1,
         0,
         {kCheck + "Brov Response is Nacked!"}},
        {"mask bit 0",
         0x0104,
         Bytes(Response(0x0104, 1, 5)),
         1,
         1,
         0,
         {kCheck + "DataSize = 0x00000005"}},
        {"mask bit 1",
         0x0104,
         Bytes(Response(0x0104, 2, 0, 6)),
         2,
         1,
         0,
         {kCheck + "Param0 = 0x00000006"}},
        {"mask bit 2",
         0x0104,
         Bytes(Response(0x0104, 1, 0, 0, 7)),
         4,
         1,
         0,
         {kCheck + "Param1 = 0x00000007"}},
        {"mask bit 3",
         0x0104,
         Bytes(Response(0x0104, 1, 0, 0, 0, 8)),
         8,
         1,
         0,
         {kCheck + "Param2 = 0x00000008"}},
        {"field outside the mask",
         0x0101,
         Bytes(Response(0x0101, 1, 0, BROV_PROTOCOL_VERSION)),
         13,
         1,
         1,
         {}},
        {"two fields give two lines",
         0x0104,
         Bytes(Response(0x0104, 1, 0x10, 0, 0, 0xABCDEF01)),
         15,
         1,
         0,
         {kCheck + "DataSize = 0x00000010", kCheck + "Param2 = 0xABCDEF01"}},
    };
    for (const ResponseCase& row : table) {
        SCOPED_TRACE(row.name);
        // Each row lists its errors in full, so lines from the row before must be gone.
        Sink().Clear();
        BROV_COMMAND_T command;
        command.CmdType = row.sent;
        // The echo is compared with the type of the last command sent on the slot, so a command
        // has to go out before the reply can be judged.
        ASSERT_EQ(Port().BROV_Command(0, command, nullptr), 1);
        // Discards the command just sent; only the reply matters here.
        device_.Packets();
        device_.Send(row.bytes.data(), row.bytes.size());
        BROV_RESPONSE_T response;
        ASSERT_EQ(Port().BROV_Response(0, &response), row.valid);
        // The second step is run only on a response that passed the first.
        if (row.valid) {
            EXPECT_EQ(Port().BROV_Response_CheckParams(0, response, row.mask), row.checked);
        }
        EXPECT_EQ(Sink().Errors(), row.errors);
    }
}

// 70000 bytes make two full pieces and a rest of 70000 - 65536 = 4464. Joining the packets again
// shows that nothing is lost or reordered.
TEST_F(RawSlot, SendDataGoesInPiecesOf32768) {
    const auto data = Pattern(70000, 1);
    ASSERT_EQ(Port().BROV_SendData(0, data.data(), uint32_t(data.size())), 1);
    const auto packets = device_.Packets();
    std::vector<size_t> sizes;
    std::vector<uint8_t> joined;
    for (const auto& p : packets) {
        sizes.push_back(p.size());
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{32768, 32768, 4464}));
    EXPECT_EQ(joined, data);
    // A length of 0 succeeds and writes nothing, not even an empty packet.
    EXPECT_EQ(Port().BROV_SendData(0, data.data(), 0), 1);
    EXPECT_TRUE(device_.Packets(50).empty());
}

TEST_F(RawSlot, ReceiveDataNeedsEveryPieceWhole) {
    const auto data = Pattern(40000, 2);
    // The device sends in the same pieces the receiver reads, 32768 and then 7232 bytes.
    device_.Send(data.data(), 32768);
    device_.Send(data.data() + 32768, 40000 - 32768);
    std::vector<uint8_t> got(data.size());
    ASSERT_EQ(Port().BROV_ReceiveData(0, got.data(), uint32_t(got.size())), 1);
    EXPECT_EQ(got, data);

    // Half of the 200 bytes asked for is a failure, not a short success, and the log line gives
    // both counts.
    device_.Send(data.data(), 100);
    EXPECT_EQ(Port().BROV_ReceiveData(0, got.data(), 200), 0);
    EXPECT_EQ(Sink().Errors(),
              std::vector<std::string>{
                  "CBrovPort::BROV_ReceiveData : Brov Receive Data Failure! DLK Read (100/200)"});
}

// Frames are 64 bytes, so 65 bytes of image need two blocks, the second holding a single byte,
// plus the header frame in front.
TEST_F(RawSlot, BootRomLoadOf65BytesIsAHeaderAndTwoBlocks) {
    const auto image = Pattern(65, 3);
    const auto frames = BrovFrameBootRom(image.data(), 65, 0x10002000);
    ASSERT_EQ(frames.size(), 3 * BROV_BOOTROM_FRAME);
    // Each frame gets a write of its own, which is why the device sees three packets instead of
    // one long one.
    for (size_t at = 0; at < frames.size(); at += BROV_BOOTROM_FRAME) {
        uint32_t written = 0;
        ASSERT_EQ(Port().WriteGuarded(0, frames.data() + at, BROV_BOOTROM_FRAME, &written), 1);
    }
    const auto packets = device_.Packets();
    ASSERT_EQ(packets.size(), 3u);
    // The header is four little-endian words: 0xF0000000, then 2, matching the number of blocks,
    // then the load address 0x10002000 twice. The rest of the frame is zero.
    EXPECT_EQ(Hex(packets[0].data(), 16),
              "000000f00200000000200010"
              "00200010");
    EXPECT_TRUE(
        std::all_of(packets[0].begin() + 16, packets[0].end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(packets[1].begin(), packets[1].end()),
              std::vector<uint8_t>(image.begin(), image.begin() + 64));
    // Index 64 is the last image byte; the other 63 bytes of the block must be zero fill and not
    // leftovers of the block before.
    EXPECT_EQ(packets[2][0], image[64]);
    EXPECT_TRUE(
        std::all_of(packets[2].begin() + 1, packets[2].end(), [](uint8_t b) { return b == 0; }));
}

TEST(BrovRecords, ResponseAndInformationLayouts) {
    // No byte value repeats within the four 32-bit fields, so a swapped field or a wrong byte
    // order shows up in the hex.
    const BROV_RESPONSE_T r = Response(0x0203, 2, 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00);
    const auto bytes = PackResponse(r);
    EXPECT_EQ(Hex(bytes.data(), bytes.size()),
              "42525652"
              "0302"
              "02"
              "00"
              "44332211"
              "88776655"
              "ccbbaa99"
              "00ffeedd");
    const BROV_RESPONSE_T back = UnpackResponse(bytes.data());
    EXPECT_EQ(back.CmdType, 0x0203);
    EXPECT_EQ(back.Param2, 0xDDEEFF00u);

    BROV_DEVICE_INFO_T info;
    info.SerialStatus = BROV_SN_VALID_16;
    std::memcpy(info.SerialNumber.data(), "ABCDEFGHIJKLMNOP", 16);
    info.Disks[1].Sectors = 0x01020304;
    // Sixteen characters fill the name field with no room for a terminating zero, so reading it
    // back has to stop at the field's length.
    std::memcpy(info.Disks[1].Name.data(), "SIXTEEN_CHARS_AB", 16);
    const auto packed = PackDeviceInfo(info);
    // The status comes first as a 32-bit 1, followed directly by the serial number, here ABCD.
    EXPECT_EQ(Hex(packed.data(), 8), "0100000041424344");
    // Disks[1] starts at offset 56 with its sector count in four bytes, followed by the 16 bytes
    // of its name.
    EXPECT_EQ(Hex(packed.data() + 56, 20),
              "04030201"
              "5349585445454e5f43484152535f4142");
    const BROV_DEVICE_INFO_T unpacked = UnpackDeviceInfo(packed.data());
    EXPECT_EQ(BrovFieldText(unpacked.Disks[1].Name.data(), 16), "SIXTEEN_CHARS_AB");
    // A name that was never set reads back as empty text.
    EXPECT_EQ(BrovFieldText(unpacked.Disks[0].Name.data(), 16), "");

    const BROV_DUMP_INFO_T dump{1024, 64, 2048, 64, 2};
    const auto d = PackDumpInfo(dump);
    EXPECT_EQ(Hex(d.data(), d.size()),
              "0004"
              "4000"
              "0008"
              "4000"
              "0200");
    // The total is the product of the fifth, first and second fields and the sum of the third and
    // fourth: 2 * 1024 * 64 * 2112 = 276824064. The 64-bit factor keeps the expected value from
    // being worked out in int.
    EXPECT_EQ(UnpackDumpInfo(d.data()).TotalBytes(), uint64_t(2) * 1024 * 64 * (2048 + 64));
}

// Names and codes must map one to one: insert reports false in second for a repeat, so a duplicate
// on either side fails and prints its name.
TEST(BrovErrorNames, NamedCodesAndTheHexForm) {
    size_t count = 0;
    const BrovErrorName* names = BrovErrorNames(&count);
    std::set<uint32_t> codes;
    std::set<std::string> texts;
    for (size_t k = 0; k < count; ++k) {
        EXPECT_TRUE(codes.insert(names[k].code).second) << names[k].name;
        EXPECT_TRUE(texts.insert(names[k].name).second) << names[k].name;
        EXPECT_EQ(GetErrorName(names[k].code), names[k].name);
    }
    // A code without an entry comes back as 0x and eight digits, and 0 is treated the same way
    // instead of having a name for success.
    EXPECT_EQ(GetErrorName(0x00001017), "0x00001017");
    EXPECT_EQ(GetErrorName(0xF0000001), "ERR_BROV_UBS_ROM_LOAD_CRC_ERROR");
    EXPECT_EQ(GetErrorName(0), "0x00000000");
}

}  // namespace
