// Download protocol version 6 checked on the bytes that cross the pipes,
// with the test playing the device.
#include "V6TestSupport.h"

#include <functional>

using namespace brovtest;
using namespace v6test;

namespace {

// Lets expected records be written in groups; the captured hex they are compared with has no
// spaces.
std::string Strip(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// Builds a device answer, with fields a test does not name left at 0. Ack 1 accepts and 0 refuses;
// in a refusal p0 carries the error code. The signature is not set here, so it comes from the
// record's defaults or from the packing.
BrovV6Record Rsp(uint16_t type, uint8_t ack, uint8_t extra = 0, uint32_t dataSize = 0,
                 uint32_t p0 = 0, uint32_t p1 = 0, uint32_t p2 = 0) {
    BROV_V6_RESPONSE_T r;
    r.CmdType = type;
    r.AckType = ack;
    r.ExtraRspSize = extra;
    r.DataSize = dataSize;
    r.Param0 = p0;
    r.Param1 = p1;
    r.Param2 = p2;
    return PackV6Response(r);
}

// Connects a CBrovUSB to a RawDevice that does nothing by itself. Host and device share one
// thread, so a test queues the answer first, runs the operation, and looks at the captured packets
// afterwards. An operation without a queued answer waits until its timeout of 300 runs out.
// Packets hands over what was captured and starts afresh, which lets the loops below count packets
// case by case.
class RawV6 : public ::testing::Test {
protected:
    RawV6() : device_(usb_.Root(), "raw") {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(brov_.Init(&window_, 1, &sink_), 1);
        EXPECT_EQ(brov_.ScanDevices(), 1);
        device_.Accept();
        brov_.SetTimeout(0, 300);
        // Load_UBS frames its header by this value; the boot ROM test sets it anew for each case.
        sink_.m_Config.m_CpuType = 4;
    }

protected:
    ~RawV6() override { brov_.Destroy(); }

public:
    // Public because lambdas call it through a RawV6 reference, and a test class derived from
    // RawV6 may not reach protected members that way. Record and extra bytes go out as two sends,
    // and an empty extra is not sent.
    void Answer(const BrovV6Record& record, const std::vector<uint8_t>& extra = {}) {
        device_.Send(record.data(), record.size());
        if (!extra.empty()) device_.Send(extra.data(), extra.size());
    }
    std::vector<std::string> PacketsHex() {
        std::vector<std::string> out;
        for (const auto& p : device_.Packets()) out.push_back(Hex(p.data(), p.size()));
        return out;
    }

    ScratchUsb usb_;
    RawDevice device_;
    NullWindow window_;
    RecordingDownloadSink sink_;
    CBrovUSB brov_;
};

// One command with the bytes it must put on the pipe. The run function has to return 1.
struct Golden {
    const char* name;
    // Null for commands that return without waiting for an answer, such as DeviceReset and
    // FirmwareWriteCmd. An answer queued for them would stay in the pipe and be read by the next
    // case.
    std::function<void(RawV6&)> answer;
    std::function<int(CBrovUSB&)> run;
    // Hex of the 24-byte record, with spaces only between fields: signature, command type, extra
    // size, data size, three parameters. Numbers are little-endian, so type 0x0105 reads 0501.
    // Where a length goes depends on the command: disk reads and writes use the data size,
    // firmware and hidden writes the first parameter.
    const char* record;
    std::string extra;  // hex of the extra command bytes, empty when none
};

// Two bytes per character, low byte first, then a two-byte zero. It is right for ASCII only, as
// the high byte is fixed at 00. "MUSIC" gives 5 * 2 + 2 = 12 bytes, the 0c in its record.
std::string Utf16Hex(const std::string& ascii) {
    std::string hex;
    for (char ch : ascii) hex += Hex(reinterpret_cast<const uint8_t*>(&ch), 1) + "00";
    return hex + "0000";
}

TEST_F(RawV6, EveryCommandHasItsGoldenBytes) {
    // Answers filled with zeros are enough here, since only their lengths have to match what each
    // operation expects.
    const std::vector<uint8_t> info(40, 0), dump(136, 0), nand(12, 0), hidden(88, 0);
    BROV_V6_HIDDEN_LAYOUT_T layout;
    layout.HiddenAreaPageSize = 0x100;
    layout.MultiHiddenArea = 1;
    layout.MultiHiddenAreaPageSize[0] = 0x20;
    layout.ROArea = 7;
    // The expected extra bytes of the format and partition cases come from the same packing
    // functions that feed the calls. Those cases therefore pin the record and the transfer, while
    // the inner layout of the packed structures goes unchecked.
    const auto layoutBytes = PackV6HiddenLayout(layout);
    BROV_V6_PARTITION_TABLE_T table;
    table.Count = 2;
    table.Entries[0] = {1024, 1, {'D', 'A', 'T', 'A'}};
    table.Entries[1] = {0, 0, {'R', 'A', 'W'}};
    const auto tableBytes = PackV6PartitionTable(table);
    // 11 characters and 42 zero digits, which are 21 bytes, make the fixed 32-byte field announced
    // as 20 in the record.
    std::string serialHex =
        Hex(reinterpret_cast<const uint8_t*>("SERIAL-0001"), 11) + std::string(42, '0');

    const Golden cases[] = {
        {"ping", [](RawV6& t) { t.Answer(Rsp(0x0100, 1, 0, 0, 0x03000005)); },
         [](CBrovUSB& b) {
             uint32_t v = 0;
             return b.Ping(0, 300, &v);
         },
         "42525643 0001 0000 00000000 00000000 00000000 00000000", ""},
        {"ubs ping", [](RawV6& t) { t.Answer(Rsp(0x0001, 1)); },
         [](CBrovUSB& b) { return b.UBS_Ping(0, 300); },
         "42525643 0100 0000 00000000 00000000 00000000 00000000", ""},
        {"device reset", nullptr, [](CBrovUSB& b) { return b.DeviceReset(0); },
         "42525643 0101 0000 00000000 00000000 00000000 00000000", ""},
        {"device info", [&](RawV6& t) { t.Answer(Rsp(0x0103, 1, 40), info); },
         [](CBrovUSB& b) {
             BROV_V6_DEVICE_INFO_T i;
             return b.DeviceInfoRead(0, &i);
         },
         "42525643 0301 0000 00000000 00000000 00000000 00000000", ""},
        {"serial number", [](RawV6& t) { t.Answer(Rsp(0x0104, 1)); },
         [](CBrovUSB& b) { return b.SerialNumberWrite(0, "SERIAL-0001", 1); },
         "42525643 0401 2000 00000000 01000000 00000000 00000000", serialHex},
        {"firmware", nullptr, [](CBrovUSB& b) { return b.FirmwareWriteCmd(0, 0x12345, 3); },
         "42525643 0501 0000 00000000 45230100 03000000 00000000", ""},
        {"session start", [](RawV6& t) { t.Answer(Rsp(0x0106, 1)); },
         [](CBrovUSB& b) { return b.SessionStart(0); },
         "42525643 0601 0000 00000000 00000000 00000000 00000000", ""},
        {"session end", [](RawV6& t) { t.Answer(Rsp(0x0107, 1)); },
         [](CBrovUSB& b) { return b.SessionEnd(0, 1); },
         "42525643 0701 0000 00000000 01000000 00000000 00000000", ""},
        {"disk select", [](RawV6& t) { t.Answer(Rsp(0x0200, 1)); },
         [](CBrovUSB& b) { return b.Disk_Select(0, 0); },
         "42525643 0002 0000 00000000 00000000 00000000 00000000", ""},
        {"disk init connect", [](RawV6& t) { t.Answer(Rsp(0x0201, 1)); },
         [](CBrovUSB& b) { return b.Disk_Init(0, 0, nullptr, 0); },
         "42525643 0102 0000 00000000 00000000 00000000 00000000", ""},
        {"disk init format", [](RawV6& t) { t.Answer(Rsp(0x0201, 1)); },
         [&](CBrovUSB& b) {
             return b.Disk_Init(0, 1, layoutBytes.data(), uint16_t(layoutBytes.size()));
         },
         "42525643 0102 2c00 00000000 01000000 00000000 00000000",
         Hex(layoutBytes.data(), layoutBytes.size())},
        {"disk info", [&](RawV6& t) { t.Answer(Rsp(0x0202, 1, 12), nand); },
         [](CBrovUSB& b) {
             uint8_t out[12];
             return b.Disk_InfoRead(0, out, 12);
         },
         "42525643 0202 0000 00000000 00000000 00000000 00000000", ""},
        {"hidden info", [&](RawV6& t) { t.Answer(Rsp(0x0210, 1, 88), hidden); },
         [](CBrovUSB& b) {
             uint8_t out[88];
             return b.Hidden_InfoRead(0, out, 88);
         },
         "42525643 1002 0000 00000000 00000000 00000000 00000000", ""},
        {"hidden write", nullptr, [](CBrovUSB& b) { return b.Hidden_WriteCmd(0, 0x400, 3, 1); },
         "42525643 1202 0000 00000000 00040000 03000000 01000000", ""},
        {"read-only area", nullptr, [](CBrovUSB& b) { return b.Hidden_ROArea_WriteCmd(0, 0x800); },
         "42525643 1402 0000 00080000 00000000 00000000 00000000", ""},
        {"partition", [](RawV6& t) { t.Answer(Rsp(0x0220, 1)); },
         [&](CBrovUSB& b) { return b.DATA_Partition(0, table); },
         "42525643 2002 5400 00000000 00000000 00000000 00000000",
         Hex(tableBytes.data(), tableBytes.size())},
        {"disk read", nullptr, [](CBrovUSB& b) { return b.Disk_ReadCmd(0, 5, 1024); },
         "42525643 2102 0000 00040000 05000000 00000000 00000000", ""},
        {"disk write", nullptr, [](CBrovUSB& b) { return b.Disk_WriteCmd(0, 6, 512); },
         "42525643 2202 0000 00020000 06000000 00000000 00000000", ""},
        {"fs mount", [](RawV6& t) { t.Answer(Rsp(0x0230, 1)); },
         [](CBrovUSB& b) { return b.FS_Mount(0, 2); },
         "42525643 3002 0000 00000000 02000000 00000000 00000000", ""},
        {"fs make dir of five characters", [](RawV6& t) { t.Answer(Rsp(0x0232, 1)); },
         [](CBrovUSB& b) { return b.FS_MakeDir(0, "MUSIC"); },
         "42525643 3202 0c00 00000000 00000000 00000000 00000000", Utf16Hex("MUSIC")},
        {"fs change dir up", [](RawV6& t) { t.Answer(Rsp(0x0233, 1)); },
         [](CBrovUSB& b) { return b.FS_ChangeDir(0, ".."); },
         "42525643 3302 0600 00000000 00000000 00000000 00000000", Utf16Hex("..")},
        {"fs file write", nullptr, [](CBrovUSB& b) { return b.FS_FileWriteCmd(0, 77, "a.txt"); },
         "42525643 3402 0c00 00000000 4d000000 00000000 00000000", Utf16Hex("a.txt")},
        {"dump info", [&](RawV6& t) { t.Answer(Rsp(0x0240, 1, 136), dump); },
         [](CBrovUSB& b) {
             uint8_t out[136];
             return b.DUMP_InfoRead(0, out);
         },
         "42525643 4002 0000 00000000 00000000 00000000 00000000", ""},
        {"dump block", nullptr, [](CBrovUSB& b) { return b.DUMP_BlockReadCmd(0, 2112, 9, 1, 2); },
         "42525643 4102 0000 40080000 09000000 01000000 02000000", ""},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the run, because the operation blocks this thread while it waits for its
        // response.
        if (c.answer) c.answer(*this);
        EXPECT_EQ(c.run(brov_), 1) << sink_.m_SystemLog.Text();
        const auto packets = PacketsHex();
        // A command with extra bytes is two writes: the record, then exactly the extra bytes.
        ASSERT_EQ(packets.size(), c.extra.empty() ? 1u : 2u);
        EXPECT_EQ(packets[0], Strip(c.record));
        if (!c.extra.empty()) {
            EXPECT_EQ(packets[1], c.extra);
        }
    }
}

// An operation that passes no buffer must reject extra bytes, and one that expects a record must
// reject none or a wrong length. The last two cases carry no extra bytes: they cover a refusal
// with an unnamed code and an answer to another command.
TEST_F(RawV6, ExtraResponseBytesAreTakenOnlyWhereAnOperationExpectsThem) {
    struct Case {
        const char* name;
        BrovV6Record record;
        // Number of bytes sent after the record. It matches the size the record announces, so the
        // cases test the operation's expectation and not a short transfer.
        size_t extra;
        std::function<int(CBrovUSB&)> run;
        // Compared with the end of a log line, so a prefix before it does not matter.
        const char* error;  // empty when accepted
    };
    const Case cases[] = {
        {"device info with 40", Rsp(0x0103, 1, 40), 40,
         [](CBrovUSB& b) {
             BROV_V6_DEVICE_INFO_T i;
             return b.DeviceInfoRead(0, &i);
         },
         ""},
        {"session start with 40", Rsp(0x0106, 1, 40), 40,
         [](CBrovUSB& b) { return b.SessionStart(0); },
         "Extra Brov Response Failure! ExtraRspSize is not zero but pBrovExtraRsp is null "
         "pointer."},
        {"device info with none", Rsp(0x0103, 1, 0), 0,
         [](CBrovUSB& b) {
             BROV_V6_DEVICE_INFO_T i;
             return b.DeviceInfoRead(0, &i);
         },
         "Extra Brov Response Failure! ExtraRspSize is zero but pBrovExtraRsp is not null "
         "pointer."},
        {"hidden info 4 for 88", Rsp(0x0210, 1, 4), 4,
         [](CBrovUSB& b) {
             uint8_t out[88];
             return b.Hidden_InfoRead(0, out, 88);
         },
         "Hidden_InfoRead : Wrong Parameter!"},
        {"hidden info 4 for 4", Rsp(0x0210, 1, 4), 4,
         [](CBrovUSB& b) {
             uint8_t out[4];
             return b.Hidden_InfoRead(0, out, 4);
         },
         ""},
        {"disk info 32 for 12", Rsp(0x0202, 1, 32), 32,
         [](CBrovUSB& b) {
             uint8_t out[12];
             return b.Disk_InfoRead(0, out, 12);
         },
         "Wrong Parameter!"},
        {"dump info 135", Rsp(0x0240, 1, 135), 135,
         [](CBrovUSB& b) {
             uint8_t out[136];
             return b.DUMP_InfoRead(0, out);
         },
         "ExtraRspSize is wrong."},
        {"dump info 136", Rsp(0x0240, 1, 136), 136,
         [](CBrovUSB& b) {
             uint8_t out[136];
             return b.DUMP_InfoRead(0, out);
         },
         ""},
        {"refused with a driver code", Rsp(0x0106, 0, 0, 0, 0x10000005), 0,
         [](CBrovUSB& b) { return b.SessionStart(0); }, "[ERR]  0x10000005"},
        {"stale echo", Rsp(0x0100, 1), 0, [](CBrovUSB& b) { return b.SessionStart(0); },
         "Brov Command CmdType = 0x0106, Brov Response CmdType = 0x0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.ClearAll();
        Answer(c.record, std::vector<uint8_t>(c.extra, 0x5A));
        const int ok = c.run(brov_);
        // Takes away the commands the host sent, which this test does not look at.
        device_.Packets(20);
        if (std::string(c.error).empty()) {
            EXPECT_EQ(ok, 1) << sink_.m_SystemLog.Text();
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_TRUE(sink_.HasLineEnding(c.error)) << sink_.m_SystemLog.Text();
            // Whatever the failed exchange left in the pipe is drained.
            brov_.SetTimeout(0, 50);
            uint8_t junk[256];
            uint32_t n = 0;
            // A rejected answer can leave its extra bytes unread, such as the 40 after
            // SessionStart, and the next case would take them for its response. The result is
            // ignored because the pipe may already be empty. 256 bytes hold the largest extra used
            // here, 136.
            UsbDrv_Read(0, junk, sizeof junk, &n);
            brov_.SetTimeout(0, 300);
        }
    }
}

// Ping works with the timeout passed to it and has to restore the one set before, whether or not
// an answer comes.
TEST_F(RawV6, PingPutsThePreviousTimeoutBackWhenNothingAnswers) {
    // Differs from the timeouts passed to the pings and from the fixture's 300, so finding it
    // again proves that it was restored.
    brov_.SetTimeout(0, 1234);
    uint32_t version = 0;
    EXPECT_EQ(brov_.Ping(0, 50, &version), 0);
    EXPECT_EQ(UsbDrv_GetTimeout(0), 1234u);
    // An unanswered ping is logged at debug level only.
    EXPECT_TRUE(sink_.HasLineEnding("Ping : BROV Response Failure"));
    // Searching from position 0 backwards makes rfind a test for a prefix: a line that merely
    // contains the tag further on would pass.
    for (const std::string& line : sink_.Lines())
        EXPECT_EQ(line.rfind("[ERR]", 0), std::string::npos) << line;

    Answer(Rsp(0x0100, 1, 0, 0, 0x03000005));
    EXPECT_EQ(brov_.Ping(0, 300, &version), 1);
    EXPECT_EQ(version, 0x03000005u);
    // The version is also kept by the object, not just returned through the pointer.
    EXPECT_EQ(brov_.ProtocolVersion(), 0x03000005u);
    EXPECT_EQ(UsbDrv_GetTimeout(0), 1234u);
    EXPECT_EQ(brov_.UBS_Ping(0, 50), 0);
    EXPECT_EQ(UsbDrv_GetTimeout(0), 1234u);
}

// No answer is queued because the load succeeds without one. It sends a header block and then the
// image in 64-byte blocks.
TEST_F(RawV6, BootRomFramingDependsOnTheCpuType) {
    // Deliberately not a multiple of 64: 3488 bytes are 54 full blocks and 32 bytes more.
    const auto image = Pattern(3488, 3);
    struct Case {
        int cpuType;
        // The first 16 bytes of the header packet. The second word is the block count, 0x37 = 55,
        // and the third is the load address 0x1000. The fourth stays zero for CPU type 3 and
        // repeats the address for types 4 and 5.
        const char* header;
    };
    const Case cases[] = {
        {3, "000000f0 37000000 00100000 00000000"},
        {4, "000000f0 37000000 00100000 00100000"},
        {5, "000000f0 37000000 00100000 00100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpuType);
        sink_.m_Config.m_CpuType = c.cpuType;
        EXPECT_EQ(brov_.Load_UBS(0, image.data(), uint32_t(image.size()), 0x1000), 1);
        const auto packets = device_.Packets();
        // One header and 55 image blocks.
        ASSERT_EQ(packets.size(), 56u);
        for (const auto& p : packets) EXPECT_EQ(p.size(), 64u);
        EXPECT_EQ(Hex(packets[0].data(), 16), Strip(c.header));
        EXPECT_EQ(Hex(packets[1].data(), 64), Hex(image.data(), 64));
        // The last block is padded with zero bytes.
        EXPECT_EQ(Hex(packets[55].data(), 32), Hex(image.data() + 3456, 32));
        // 64 hex digits stand for the 32 padding bytes.
        EXPECT_EQ(Hex(packets[55].data() + 32, 32), std::string(64, '0'));
    }
}

TEST_F(RawV6, NamesThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    // The limit counts UTF-16 units: 127 and the closing zero fill 256 bytes, and one more is too
    // many.
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    // Only one answer is queued, because the calls with names that are too long must fail without
    // talking to the device.
    Answer(Rsp(0x0232, 1));
    EXPECT_EQ(brov_.FS_MakeDir(0, longest), 1);
    auto packets = device_.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].size(), 256u);

    EXPECT_EQ(brov_.FS_MakeDir(0, tooLong), 0);
    EXPECT_EQ(brov_.FS_FileWriteCmd(0, 1, tooLong), 0);
    EXPECT_TRUE(device_.Packets(50).empty());
    EXPECT_TRUE(sink_.HasLineEnding("Length of name is too long! (128) " + tooLong));
    // Characters beyond the basic plane take two UTF-16 units each.
    std::string wide;
    // 64 characters of two units each make 128 units, one over the limit, although the character
    // count alone would fit.
    for (int k = 0; k < 64; ++k) wide += "\xF0\x9F\x98\x80";
    EXPECT_EQ(brov_.FS_ChangeDir(0, wide), 0);
    EXPECT_TRUE(device_.Packets(50).empty());
}

// The ROM file holds two addresses at 0x60 and 0x64, the start and end of the init code.
// Subtracting the base 0x20000000 turns them into file offsets, and both have to lie inside the
// file before anything is sent.
TEST_F(RawV6, InitCodeWordsMustLieInsideTheRomFile) {
    const std::string rom = usb_.Base() + "/rom.bin";
    struct Case {
        const char* name;
        size_t romSize;
        // In the case past the end, 0x20001100 is offset 4352 in a 4096-byte file. A start below
        // the base would wrap to a huge offset in unsigned arithmetic.
        uint32_t start, end;
        bool sends;
        // Separate from sends because equal start and end addresses mean there is nothing to load,
        // which counts as success without a packet.
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"too short for the words", 100, 0, 0, false, 0,
         "At least, one of InitCode Information is too big."},
        {"no init code", 4096, 0x20000100, 0x20000100, false, 1, "There is no Init Code for UBS."},
        {"end past the file", 4096, 0x20000100, 0x20001100, false, 0,
         "At least, one of InitCode Information is too big."},
        {"start below the base", 4096, 0x1FFFFF00, 0x20000100, false, 0,
         "At least, one of InitCode Information is too big."},
        {"inside", 4096, 0x20000200, 0x20000300, true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.ClearAll();
        auto bytes = Pattern(c.romSize, 9);
        // The 100-byte file ends exactly where the second word would begin, so neither word is
        // written into it.
        if (c.romSize >= 0x68) {
            NvPutLe32(&bytes[0x60], c.start);
            NvPutLe32(&bytes[0x64], c.end);
        }
        WriteFile(rom, bytes);
        // An answer queued for a case that sends nothing would stay in the pipe for the next one.
        if (c.sends) Answer(Rsp(0x0002, 1));
        EXPECT_EQ(brov_.UBS_InitCodeLoad(0, rom, 0x60, 0x20000000), c.result);
        const auto packets = device_.Packets(50);
        if (!c.sends) {
            EXPECT_TRUE(packets.empty());
            EXPECT_TRUE(sink_.HasLineEnding(c.line)) << sink_.m_SystemLog.Text();
            continue;
        }
        ASSERT_EQ(packets.size(), 2u);
        // Compares the signature, type 0x0002, the extra size and the data size 0x100, which is
        // 0x300 - 0x200. The parameters that follow are not checked.
        EXPECT_EQ(Hex(packets[0].data(), 12), Strip("42525643 0200 0000 00010000"));
        EXPECT_EQ(Hex(packets[1].data(), packets[1].size()), Hex(bytes.data() + 0x200, 0x100));
    }
}

// Codes in the driver range without a name, such as 0x10000005, must come back as hex text.
TEST(BrovV6Names, ErrorAndMemoryNames) {
    const std::pair<uint32_t, const char*> errors[] = {
        {0x10000000, "ERR_BROV_DRV_WRONG_PARAMETER"},
        {0x10000001, "ERR_BROV_DRV_DISK_IOCTRL_DEV_INITIALIZE"},
        {0x10000002, "ERR_BROV_DRV_DISK_COMPARE"},
        {0x10000003, "ERR_BROV_DRV_DISK_WRITE"},
        {0x10000004, "ERR_BROV_DRV_DISK_READ"},
        {0x10000005, "0x10000005"},
        {0x10000006, "0x10000006"},
        {0x12345678, "0x12345678"},
    };
    for (const auto& [code, name] : errors) EXPECT_EQ(CBrovUSB::GetErrorName(code), name);
    // Codes outside the driver range keep the names of version 7.
    EXPECT_EQ(CBrovUSB::GetErrorName(0xF0000000), GetErrorName(0xF0000000));
    // Shows that the code has a real name. Without this the comparison above would also hold if
    // both functions fell back to hex.
    EXPECT_NE(CBrovUSB::GetErrorName(0xF0000000).rfind("0x", 0), 0u);
    // Indexed by memory type; 0 and 7 lie just outside the named ones on either side.
    const char* const memories[] = {"Unknown", "NAND",   "NOR", "OMNIDISK",
                                    "EEPROM",  "SFLASH", "HDD", "Unknown"};
    for (uint32_t type = 0; type < 8; ++type)
        EXPECT_EQ(CBrovUSB::GetMemoryName(type), memories[type]);
}

// The two directions differ on bad input: a name that is not valid UTF-8 is refused as a whole,
// while a bad unit from the device is replaced so that the rest stays readable.
TEST(BrovV6Names, FileNamesCrossAsUtf16) {
    const struct {
        const char* name;
        std::string utf8;
        bool sent;
        // UTF-16 units without the closing zero, or 0 when the name is refused.
        size_t chars;
    } cases[] = {
        {"ASCII", "a.txt", true, 5},
        {"accents and CJK", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", true, 5},
        {"beyond the basic plane: two units", "\xF0\x9F\x98\x80", true, 2},
        {"Latin-1, not UTF-8", "\xE9t\xE9", false, 0},
        {"cut sequence", "a\xE6\x97", false, 0},
        {"encoded surrogate", "\xED\xA0\x80", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        // A value no case expects, so a refused name must really set the count to 0.
        size_t chars = 99;
        EXPECT_EQ(BrovV6Utf16Name(c.utf8, &bytes, &chars), c.sent);
        EXPECT_EQ(chars, c.chars);
        if (c.sent) {
            // Two bytes for each unit and two for the closing zero. The size is asserted before
            // the bytes are turned back into a name.
            ASSERT_EQ(bytes.size(), 2 * c.chars + 2);
            EXPECT_EQ(BrovV6NameFromUtf16(bytes.data(), bytes.size()), c.utf8);
        }
    }
    // From the device: stops at the zero; a lone surrogate still gives valid UTF-8.
    const uint8_t named[] = {'a', 0, 0x3D, 0xD8, 'b', 0, 0, 0, 'c', 0};
    // EF BF BD is the replacement character U+FFFD in UTF-8. The literal is split because 'b' is a
    // hex digit and would otherwise become part of the escape before it.
    EXPECT_EQ(BrovV6NameFromUtf16(named, sizeof named),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
