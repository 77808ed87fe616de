// The device operations against a simulated V7 device and its store.
#include "BrovTestSupport.h"
#include "BrovUbsImage.h"
#include "romcrc32.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace brovtest;
using usbdevsim::SimDeviceConfig;
using usbdevsim::SimFault;

namespace {

// One device on slot 0 of a port set with `slots` slots.
class OneDevice {
public:
    // The configuration is taken by value because its port name is overwritten here; a test that
    // sets one has no effect.
    explicit OneDevice(SimDeviceConfig config = {}, int slots = 1, IBrovPrompt* prompt = nullptr)
        : set_(slots, prompt) {
        config.port = "P1";
        device_ = &usb_.Add(config);
        // A fatal assertion can't be used in a constructor, so a failed binding is recorded and
        // the test goes on.
        EXPECT_EQ(set_.Refresh(), 1);
        set_.Port().SetTimeout(0, 0);  // no limit, as before a session's first command
    }
    CBrovPort& Port() { return set_.Port(); }
    RecordingSink& Sink() { return set_.Sink(0); }
    usbdevsim::SimDevice& Device() { return *device_; }
    std::string Temp(const std::string& name) const { return usb_.Base() + "/" + name; }
    // The slot works: a ping and a session start go through.
    void ExpectUsable() {
        // The ping has its own limit of 2000 ms, while the session start runs under whatever limit
        // the slot has at the time. Tests that shorten the limit and expect a working slot
        // afterwards should lift it first.
        uint32_t version = 0;
        EXPECT_EQ(Port().DEVICE_Ping(0, 2000, &version, 0), 1);
        EXPECT_EQ(version, BROV_PROTOCOL_VERSION);
        EXPECT_EQ(Port().DEVICE_SessionStart(0), 1);
    }

private:
    // Declared before the slots so that the simulated bus exists when they are built and is
    // destroyed only after them.
    ScratchUsb usb_;
    SlotSet set_;
    usbdevsim::SimDevice* device_ = nullptr;
};

// Owns a stdio stream for one scope. f is null when the file could not be opened. It must not be
// copied, since both copies would close the same stream.
struct File {
    explicit File(const std::string& path, const char* mode = "rb")
        : f(std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f) std::fclose(f);
    }
    FILE* f;
};

// Copies length bytes starting at at. The range must lie inside bytes; nothing checks it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
    return std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + length));
}

// Builds the 16 bytes that precede each part in a disk image body: the destination and then the
// size of the data, both as 64-bit little-endian numbers.
std::vector<uint8_t> PartRecord(uint64_t destination, uint64_t size) {
    std::vector<uint8_t> record(16);
    NvPutLe64(record.data(), destination);
    NvPutLe64(record.data() + 8, size);
    return record;
}

TEST(BrovOps, AreaWritePadsTheLastSectorWithErasedBytes) {
    // With 20480 one request can cover the whole transfer of 1024 bytes. With 100 the tenth piece
    // ends exactly at byte 1000, so the last 24 bytes are padding alone.
    for (uint32_t piece : {20480u, 100u}) {
        SCOPED_TRACE(piece);
        SimDeviceConfig config;
        config.pullPiece = piece;
        OneDevice d(config);
        const auto data = Pattern(1000, 7);
        WriteFile(d.Temp("raw.bin"), data);
        File file(d.Temp("raw.bin"));
        ASSERT_EQ(d.Port().AREA_Write(0, "BOOT", 8, file.f), 1);
        const auto disk = ReadFile(d.Device().Store().DiskPath("BOOT"));
        EXPECT_EQ(Slice(disk, 8 * 512, 1000), data);
        EXPECT_EQ(Slice(disk, 8 * 512 + 1000, 24), std::vector<uint8_t>(24, 0xFF))
            << "24 bytes of 0xFF";
        // The write covers sectors 8 and 9, so sector 10 must still hold the zeros it had.
        EXPECT_EQ(Slice(disk, 10 * 512, 16), std::vector<uint8_t>(16, 0))
            << "nothing past the two sectors";
        const auto events = d.Device().Events();
        EXPECT_NE(std::find(events.begin(), events.end(), "area-write BOOT 8 2"), events.end());
        EXPECT_EQ(d.Sink().Progress().back(), 0);
        EXPECT_TRUE(d.Sink().Errors().empty());
    }
}

// body is the length passed to the call, which may differ from the length of file. That is how a
// row cuts a record or a part short.
struct BodyCase {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t body;
    uint32_t commands;  // area commands the device saw
    std::string error;
};

TEST(BrovOps, DiskImageBodyIsCheckedBeforeEachPartsCommand) {
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto sector = Pattern(512, 1);
    const std::string prefix = "CBrovPort::AREA_Write_DiskImage : ";
    // In the third row the file still holds a whole record, so its size is read and then refused
    // as 0x200. In the last row the body is 1056 bytes: the first part uses 528 and the second
    // record 16, which leaves 512, less than the 1024 (0x400) announced. One command has gone out
    // by then, for the first part.
    const BodyCase table[] = {
        {"size not whole sectors", join({PartRecord(0, 1000), Pattern(1000, 2)}), 1016, 0,
         prefix + "Part Size Value is wrong! 0x3E8"},
        {"record cut by the end of the file", std::vector<uint8_t>(10, 0), 10, 0,
         prefix + "Part Size Reading Error!"},
        {"record cut by the end of the body", join({PartRecord(0, 512), sector}), 10, 0,
         prefix + "Part Size Value is wrong! 0x200"},
        {"second part larger than what is left",
         join({PartRecord(0, 512), sector, PartRecord(512, 1024), sector}), 528 + 16 + 512, 1,
         prefix + "Part Size Value is wrong! 0x400"},
    };
    for (const BodyCase& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh device for each row starts the error list and the command count from nothing. No
        // ping or session start is sent, so the count holds area commands only.
        OneDevice d;
        WriteFile(d.Temp("image.bin"), row.file);
        File file(d.Temp("image.bin"));
        EXPECT_EQ(d.Port().AREA_Write_DiskImage(0, "BOOT", file.f, row.body), 0);
        EXPECT_EQ(d.Sink().Errors(), std::vector<std::string>{row.error});
        EXPECT_EQ(d.Device().CommandsReceived(), row.commands);
    }
}

TEST(BrovOps, DumpReadAndWriteRoundTripTheRawNand) {
    SimDeviceConfig config;
    config.dump = {4, 4, 512, 16, 2};
    config.dumpPiece = 1000;  // pieces that do not match pages
    OneDevice d(config);
    const auto nand = Pattern(config.dump.TotalBytes(), 11);
    WriteFile(d.Device().Store().NandPath(), nand);
    {
        // The inner scope closes the file, which flushes it before it is read back for the
        // comparison.
        File out(d.Temp("dump.bin"), "wb");
        ASSERT_EQ(d.Port().DUMP_Read(0, out.f), 1);
    }
    EXPECT_EQ(ReadFile(d.Temp("dump.bin")), nand);
    const auto progress = d.Sink().Progress();
    EXPECT_NE(std::find(progress.begin(), progress.end(), 100), progress.end());
    EXPECT_EQ(progress.back(), 0);

    // Another seed than the NAND was filled with, so the comparison can't succeed on the bytes
    // left from the read half.
    const auto other = Pattern(config.dump.TotalBytes(), 12);
    WriteFile(d.Temp("other.bin"), other);
    {
        File in(d.Temp("other.bin"));
        ASSERT_EQ(d.Port().DUMP_Write(0, in.f), 1);
    }
    EXPECT_EQ(ReadFile(d.Device().Store().NandPath()), other);
    EXPECT_TRUE(d.Sink().Errors().empty());
}

TEST(BrovOps, DumpReadRefusesMoreThanTheBlockAndAFileThatCannotBeWritten) {
    struct Case {
        const char* name;
        std::vector<SimFault> faults;
        const char* path;  // empty: a scratch file
        std::string error;
    };
    // The rows leave the dump geometry at its default, so the block size in the expected line
    // comes from a default configuration. The fault makes the device announce 5000 bytes, which is
    // more than that block holds.
    const uint32_t blockBytes = SimDeviceConfig{}.dump.BlockBytes();
    const Case table[] = {
        {"block data beyond the block",
         {{SimFault::Kind::MaskedField, BROV_CMD_DUMP_BLOCK_READ, 1, 1, 5000, 0}},
         "",
         BrovFormat("CBrovPort::DUMP_Read : Device sends 5000 bytes, %u left", blockBytes)},
        {"dump file on a full disk", {}, "/dev/full", "CBrovPort::DUMP_Read : File Write Error!"},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        SimDeviceConfig config;
        config.faults = row.faults;
        OneDevice d(config);
        // /dev/full opens normally and fails only when data is written out, so the assertion below
        // holds for that row and the error must come from DUMP_Read itself.
        File out(*row.path ? row.path : d.Temp("dump.bin").c_str(), "wb");
        ASSERT_NE(out.f, nullptr);
        EXPECT_EQ(d.Port().DUMP_Read(0, out.f), 0);
        EXPECT_EQ(d.Sink().Errors(), std::vector<std::string>{row.error});
    }
}

// The file's length is compared with the size the device reports before any block goes out, so
// even a single missing byte leaves the NAND alone.
TEST(BrovOps, DumpWriteOfAFileOneByteShortSendsNoBlock) {
    OneDevice d;
    const uint64_t size = SimDeviceConfig{}.dump.TotalBytes();
    WriteFile(d.Temp("dump.bin"), Pattern(size - 1, 3));
    File in(d.Temp("dump.bin"));
    EXPECT_EQ(d.Port().DUMP_Write(0, in.f), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "CBrovPort::DUMP_Write : Dump File Size Mismatch Failure! "
                  "(device:0x%llXbytes/file:0x%llXbytes)",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(size - 1));
    EXPECT_EQ(d.Sink().Errors(), std::vector<std::string>{expected});
    EXPECT_EQ(d.Device().CommandsReceived(), 1u) << "only the dump information was asked";
}

// A stream that reads and tells its position but cannot seek to its end,
// as some device and kernel files do.
struct EndlessStream {
    std::vector<uint8_t> bytes;
    off64_t at = 0;
    static ssize_t Read(void* self, char* out, size_t n) {
        auto* s = static_cast<EndlessStream*>(self);
        // At the end k becomes 0, which stdio takes as end of file. at must stay within bytes:
        // beyond it the difference would turn into a huge unsigned number and the copy would run
        // out of the buffer.
        const size_t k = std::min(n, size_t(off64_t(s->bytes.size()) - s->at));
        std::memcpy(out, s->bytes.data() + s->at, k);
        s->at += off64_t(k);
        return ssize_t(k);
    }
    // Refuses SEEK_END and accepts the other two origins. The new position has to be written back
    // through offset, because stdio takes it from there; that is what makes telling the position
    // work.
    static int Seek(void* self, off64_t* offset, int whence) {
        auto* s = static_cast<EndlessStream*>(self);
        if (whence == SEEK_END) return -1;
        s->at = whence == SEEK_SET ? *offset : s->at + *offset;
        *offset = s->at;
        return 0;
    }
    // The stream keeps a pointer to this object, so the object must outlive it. There is no close
    // function, so fclose leaves the bytes alone.
    FILE* Open() {
        return fopencookie(this, "rb", cookie_io_functions_t{&Read, nullptr, &Seek, nullptr});
    }
};

TEST(BrovFileLength, TellsTheEndOrNothingAndKeepsThePosition) {
    ScratchUsb scratch;
    const std::string path = scratch.Base() + "/file.bin";
    WriteFile(path, Pattern(1000, 5));
    EndlessStream endless{Pattern(1000, 5)};
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The 19 bytes fit in the pipe's buffer, so the write doesn't block although nothing reads
    // yet. After the 16 bytes read first, the next one is 'X'.
    ASSERT_EQ(write(pipeEnds[1], "0123456789abcdefXYZ", 19), 19);
    close(pipeEnds[1]);
    struct Case {
        const char* name;
        FILE* file;
        int64_t length;
        int next;  // the byte after the 16 read first
    };
    const int byte16 = Pattern(1000, 5)[16];
    const Case table[] = {
        {"regular file", std::fopen(path.c_str(), "rb"), 1000, byte16},
        // Taken without its seek check, the length here was the read position (16).
        {"end cannot be sought", endless.Open(), -1, byte16},
        {"pipe", fdopen(pipeEnds[0], "rb"), -1, 'X'},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.file, nullptr);
        uint8_t head[16];
        // Reading 16 bytes first separates the position from both the start and the end, so a
        // length taken from the position, or a position that is not restored, would show.
        ASSERT_EQ(std::fread(head, 1, sizeof head, row.file), sizeof head);
        EXPECT_EQ(BrovFileLength(row.file), row.length);
        EXPECT_EQ(std::fgetc(row.file), row.next) << "the position moved";
        std::fclose(row.file);
    }
}

TEST(BrovOps, DumpWriteOfAFileOfUnknownLengthSendsNoBlock) {
    OneDevice d;
    // The stream holds as many bytes as the device's dump, so the failure comes from the unknown
    // length and not from missing data. It is reported as a read error, not as a size mismatch.
    EndlessStream endless{Pattern(SimDeviceConfig{}.dump.TotalBytes(), 3)};
    FILE* in = endless.Open();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(d.Port().DUMP_Write(0, in), 0);
    std::fclose(in);
    EXPECT_EQ(d.Sink().Errors(),
              std::vector<std::string>{"CBrovPort::DUMP_Write : File Read Error!"});
    EXPECT_EQ(d.Device().CommandsReceived(), 1u) << "only the dump information was asked";
}

// asked is how often the prompt was shown, and inits lists the init commands the device received,
// in order.
struct QuestionCase {
    const char* name;
    int slots;
    BrovPromptAnswer answer;
    int result;
    size_t asked;
    std::vector<std::string> inits;
};

TEST(BrovOps, InitQuestionIsAskedOnlyWithASingleSlot) {
    // The question is confirmed by a second init with bit 0x4 added, 0x1 becoming 0x5. After
    // Cancel it is not sent. The four-slot row is scripted to answer Cancel and still succeeds
    // with nothing asked, which shows that the prompt was not consulted.
    const QuestionCase table[] = {
        {"one slot, OK", 1, BrovPromptAnswer::Ok, 1, 1, {"init 0x00000001", "init 0x00000005"}},
        {"one slot, Cancel", 1, BrovPromptAnswer::Cancel, 0, 1, {"init 0x00000001"}},
        {"four slots", 4, BrovPromptAnswer::Cancel, 1, 0, {"init 0x00000001", "init 0x00000005"}},
    };
    for (const QuestionCase& row : table) {
        SCOPED_TRACE(row.name);
        ScriptedPrompt prompt(row.answer);
        SimDeviceConfig config;
        config.question = "Format the device?";
        OneDevice d(config, row.slots, &prompt);
        EXPECT_EQ(d.Port().DEVICE_Init(0, BROV_INIT_LOW_FORMAT), row.result);
        EXPECT_EQ(prompt.Asked().size(), row.asked);
        // Only a prompt that was shown has a first entry to look at.
        if (row.asked) {
            EXPECT_EQ(prompt.Asked()[0], config.question);
        }
        std::vector<std::string> inits;
        for (const auto& e : d.Device().Events())
            if (e.rfind("init", 0) == 0) inits.push_back(e);
        EXPECT_EQ(inits, row.inits);
        if (row.result) {
            EXPECT_TRUE(d.Sink().Has("D CBrovPort::DEVICE_Init : Device Init(UPDATE)"));
            EXPECT_EQ(d.Sink().Progress(), (std::vector<int>{0, 50, 100, 0}));
        } else {
            EXPECT_EQ(d.Sink().Errors(),
                      std::vector<std::string>{"CBrovPort::DEVICE_Init : User cancel"});
        }
    }
}

// A device that announces a question of a gigabyte and sends a short text
// fails the init at the first short read, having taken no more memory than
// what arrived (it used to take the whole announced size first).
TEST(BrovOps, AnInitQuestionAnnouncedLargerThanSentTakesNoMemoryAhead) {
    ScriptedPrompt prompt(BrovPromptAnswer::Ok);
    SimDeviceConfig config;
    config.question = "Format the device?";
    // Only the announced size is replaced, by 1 << 30; the device still sends the short question.
    config.faults = {{SimFault::Kind::MaskedField, BROV_CMD_DEVICE_INIT, 1, 1, 1u << 30, 0}};
    OneDevice d(config, 1, &prompt);
    d.Port().SetTimeout(0, 300);  // the text the device never sends is not waited for
    rusage before{};
    // ru_maxrss is the peak resident size, in kilobytes on Linux. The bound of 64 MB leaves room
    // for ordinary growth and is far below the gigabyte announced.
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(d.Port().DEVICE_Init(0, BROV_INIT_LOW_FORMAT), 0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024) << "kB taken by the init";
    EXPECT_TRUE(prompt.Asked().empty());
    ASSERT_FALSE(d.Sink().Errors().empty());
    // Only the last line is compared, since lower layers may have logged their own lines before
    // it.
    EXPECT_EQ(d.Sink().Errors().back(),
              "CBrovPort::DEVICE_Init : BROV_ReceiveData Failure (szMessage)");
}

TEST(BrovOps, SilentSessionEndFailsAfterItsOwnTimeoutAndRestoresThePrevious) {
    SimDeviceConfig config;
    config.faults = {{SimFault::Kind::Silent, BROV_CMD_DEVICE_SESSION_END}};
    OneDevice d(config);
    // The slot has no limit at this point: a timeout of 0 reads back as kInfinite. If the session
    // end used the slot's limit instead of its own, it would wait forever on the silent device.
    const uint32_t previous = d.Port().GetPort(0)->GetTimeout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.Port().DEVICE_SessionEnd(0, 1), 0);
    // The bound is 20 ms under the wait, so a coarse timer doesn't fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(480))
        << "waited its 500 ms";
    EXPECT_EQ(d.Port().GetPort(0)->GetTimeout(), previous);
    EXPECT_EQ(previous, dlkusb::kInfinite);
    EXPECT_EQ(d.Sink().Errors(),
              (std::vector<std::string>{"CBrovPort::BROV_Response : Read_Data Failure!",
                                        "CBrovPort::DEVICE_SessionEnd : BROV Response Failure"}));
    d.ExpectUsable();
}

// Runs one session from start to end on a single device, so each step finds the state left by the
// one before: the serial number written is read back, and the firmware pull follows in the same
// session.
TEST(BrovOps, SessionInformationSerialAndFirmwareAgainstTheStore) {
    SimDeviceConfig config;
    config.serialStatus = BROV_SN_VALID_16;
    config.serial = "ABCDEFGHIJKLMNOP";
    config.pullPiece = 3000;
    config.firmwareZeroRequests = 2;
    OneDevice d(config);
    d.ExpectUsable();
    ASSERT_EQ(d.Port().DEVICE_Init(0, 0), 1);
    BROV_DEVICE_INFO_T info;
    ASSERT_EQ(d.Port().DEVICE_InfoRead(0, &info), 1);
    EXPECT_EQ(info.SerialStatus, BROV_SN_VALID_16);
    EXPECT_EQ(BrovFieldText(info.SerialNumber.data(), 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(BrovFieldText(info.Disks[2].Name.data(), 16), "USERDATA");
    EXPECT_EQ(info.Disks[2].Sectors, 131104u);

    const char serial[] = "0123456789abcdef0123456789ABCDEF";
    ASSERT_EQ(d.Port().DEVICE_SerialNumberWrite(0, serial, 1), 1);
    ASSERT_EQ(d.Port().DEVICE_InfoRead(0, &info), 1);
    EXPECT_EQ(info.SerialStatus, BROV_SN_VALID_32);
    // The 32 characters are taken by length, not up to a terminator.
    EXPECT_EQ(std::string(info.SerialNumber.data(), 32), serial);

    // The firmware pull as the write step runs it: each request names its
    // offset; a 0-byte request sends nothing.
    const auto rom = Pattern(10000, 5);
    ASSERT_EQ(d.Port().DEVICE_FirmwareWriteCmd(0, uint32_t(rom.size()), 0), 1);
    std::vector<uint32_t> offsets;
    int zeroRequests = 0;
    // The device drives the transfer: each response with BROV_ACK_CONTINUE asks for size bytes
    // from offset p1, and any other acknowledgement ends the loop.
    for (;;) {
        uint32_t size = 0, p0 = 0, p1 = 0;
        uint8_t ack = 0;
        ASSERT_EQ(d.Port().DEVICE_FirmwareWriteRsp(0, &size, &ack, &p0, &p1), 1);
        if (ack != BROV_ACK_CONTINUE) break;
        // No data may follow an empty request, so the loop goes straight to the next response.
        if (size == 0) {
            ++zeroRequests;
            continue;
        }
        offsets.push_back(p1);
        // Keeps the send below inside the ROM. The sum is formed in 64 bits so that a large offset
        // can't wrap around and pass.
        ASSERT_LE(uint64_t(p1) + size, rom.size());
        ASSERT_EQ(d.Port().BROV_SendData(0, rom.data() + p1, size), 1);
    }
    EXPECT_EQ(zeroRequests, 2);
    // 10000 bytes in pieces of 3000 give four requests, the last for the remaining 1000 bytes.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 3000, 6000, 9000}));
    EXPECT_EQ(ReadFile(d.Device().Store().FirmwarePath()), rom);
    EXPECT_EQ(d.Port().DEVICE_SessionEnd(0, 1), 1);
    const auto events = d.Device().Events();
    EXPECT_EQ(events.back(), "session-end 1");
    EXPECT_TRUE(d.Sink().Errors().empty());
}

TEST(BrovOps, PartitionWriteGoesToItsBlocksAndAShortFileFails) {
    SimDeviceConfig config;
    config.pullPiece = 2000;
    OneDevice d(config);
    const uint32_t blockBytes = config.dump.BlockBytes();
    BROV_PART_ENTRY_T entry;
    // The first and last block are both included, so 3 to 5 makes the count of 3.
    entry.Words[0] = 3;  // first block
    entry.Words[1] = 5;  // last block
    entry.Words[2] = 3;  // block count
    const auto data = Pattern(size_t(3) * blockBytes, 9);
    WriteFile(d.Temp("part.bin"), data);
    {
        File in(d.Temp("part.bin"));
        ASSERT_EQ(d.Port().PART_BIN_Write(0, entry, blockBytes, in.f), 1);
    }
    const auto nand = ReadFile(d.Device().Store().NandPath());
    // The data must start at the beginning of block 3, which is three block sizes into the NAND.
    EXPECT_EQ(Slice(nand, size_t(3) * blockBytes, data.size()), data);
    // Three blocks of 2112 bytes make 6336. After 2000, 4000 and 6000 bytes the whole-number
    // division gives 31, 63 and 94; the last 336 bytes bring it to 100, and the 0 resets the
    // progress.
    EXPECT_EQ(d.Sink().Progress(), (std::vector<int>{31, 63, 94, 100, 0}))
        << "sent x 100 / 6336 after each piece";

    // One byte is missing from the end. The error list holds only this failure, so the good write
    // before it logged nothing.
    WriteFile(d.Temp("short.bin"), Pattern(data.size() - 1, 9));
    File in(d.Temp("short.bin"));
    EXPECT_EQ(d.Port().PART_BIN_Write(0, entry, blockBytes, in.f), 0);
    EXPECT_EQ(d.Sink().Errors(),
              std::vector<std::string>{"CBrovPort::PART_BIN_Write : File Read Error!"});
}

// command is where the fault strikes, and run makes the matching port call with the opened file.
struct PullCase {
    const char* name;
    uint16_t command;
    std::vector<uint8_t> file;
    std::function<int(CBrovPort&, FILE*)> run;
    std::string error;
};

// Each pull must be checked against what is left of the unit being sent: the announced sectors, an
// image part, a dump block or a partition. The fault asks for 512 bytes more than that.
TEST(BrovOps, ARequestBeyondWhatIsLeftFailsAndTheSlotStaysUsable) {
    const SimDeviceConfig defaults;
    const uint32_t blockBytes = defaults.dump.BlockBytes();
    BROV_PART_ENTRY_T entry;
    entry.Words[0] = 1;
    entry.Words[1] = 1;
    entry.Words[2] = 1;
    std::vector<uint8_t> image = PartRecord(0, 1024);
    const auto part = Pattern(1024, 4);
    image.insert(image.end(), part.begin(), part.end());
    // In the raw area row the limit is the padded length: a file of 1000 bytes is announced as two
    // sectors, so 1024 bytes are left and the request for 1536 is refused.
    const PullCase table[] = {
        {"raw area: the announced sectors", BROV_CMD_AREA_WRITE, Pattern(1000, 4),
         [](CBrovPort& p, FILE* f) { return p.AREA_Write(0, "BOOT", 0, f); },
         "CBrovPort::AREA_Write : Device asks for 1536 bytes, 1024 left"},
        {"image part", BROV_CMD_AREA_WRITE, image,
         [](CBrovPort& p, FILE* f) { return p.AREA_Write_DiskImage(0, "BOOT", f, 16 + 1024); },
         "CBrovPort::AREA_Write_DiskImage : Device asks for 1536 bytes, 1024 left"},
        {"dump block", BROV_CMD_DUMP_BLOCK_WRITE, Pattern(defaults.dump.TotalBytes(), 4),
         [](CBrovPort& p, FILE* f) { return p.DUMP_Write(0, f); },
         BrovFormat("CBrovPort::DUMP_Write : Device asks for %u bytes, %u left", blockBytes + 512,
                    blockBytes)},
        {"partition", BROV_CMD_PART_BIN_WRITE, Pattern(blockBytes, 4),
         [&](CBrovPort& p, FILE* f) { return p.PART_BIN_Write(0, entry, blockBytes, f); },
         BrovFormat("CBrovPort::PART_BIN_Write : Device asks for %u bytes, %u left",
                    blockBytes + 512, blockBytes)},
    };
    for (const PullCase& row : table) {
        SCOPED_TRACE(row.name);
        SimDeviceConfig config;
        config.faults = {{SimFault::Kind::PullBeyond, row.command}};
        OneDevice d(config);
        WriteFile(d.Temp("data.bin"), row.file);
        File f(d.Temp("data.bin"));
        EXPECT_EQ(row.run(d.Port(), f.f), 0);
        EXPECT_EQ(d.Sink().Errors(), std::vector<std::string>{row.error});
        // The transfer was given up in the middle, yet the next ping and session start must work
        // without a replug.
        d.ExpectUsable();
    }
}

struct FaultCase {
    const char* name;
    SimFault fault;
    std::vector<std::string> errors;
    bool reopen = false;  // the device's late answer is still on its way: replug
};

TEST(BrovOps, EachFaultFailsTheCommandWithItsLinesAndTheSlotIsUsableAgain) {
    using Kind = SimFault::Kind;
    const std::string response = "CBrovPort::BROV_Response : ";
    const std::string check = "CBrovPort::BROV_Response_CheckParams : ";
    const std::string start = "CBrovPort::DEVICE_SessionStart : BROV_Normal_Response Failure";
    const std::string normal = "CBrovPort::BROV_Normal_Response : ";
    const uint16_t kStart = BROV_CMD_DEVICE_SESSION_START;
    // The lines of each row run from the innermost layer to the outermost: the response or its
    // parameter check first, then BROV_Normal_Response, then the session start. The order is
    // compared too, so a layer that logs earlier or twice fails the row.
    const FaultCase table[] = {
        {"short",
         {Kind::Short, kStart},
         {response + "Read_Data Failure!", normal + "BROV Response Failure", start}},
        {"silent",
         {Kind::Silent, kStart},
         {response + "Read_Data Failure!", normal + "BROV Response Failure", start}},
        {"refused",
         {Kind::Refused, kStart, 1, 1, 0x10000004},
         {"[ERR]  ERR_BROV_DRV_INSUFFICIENT_MEMORY", normal + "BROV Response Parameter Failure",
          start}},
        {"refused without a code",
         {Kind::Refused, kStart},
         {check + "Brov Response is Nacked!", normal + "BROV Response Parameter Failure", start}},
        {"stale echo",
         {Kind::StaleEcho, kStart},
         {response + "Brov Command CmdType = 0x0104, Brov Response CmdType = 0x0101",
          normal + "BROV Response Failure", start}},
        {"wrong signature",
         {Kind::WrongSignature, kStart, 1, 1, 0x43565242},
         {response + "Brov Response Signature = 0x43565242", normal + "BROV Response Failure",
          start}},
        {"masked field",
         {Kind::MaskedField, kStart, 1, 1, 0x77, 2},
         {check + "Param1 = 0x00000077", normal + "BROV Response Parameter Failure", start}},
        {"AckType 5",
         {Kind::BadAckType, kStart, 1, 1, 5},
         {check + "Brov Response unknown AckType = 0x05",
          normal + "BROV Response Parameter Failure", start}},
        {"oversize packet",
         {Kind::Oversize, kStart},
         {response + "Read_Data Failure!", normal + "BROV Response Failure", start}},
        {"late answer",
         {Kind::Delay, kStart, 1, 1, 1500},
         {response + "Read_Data Failure!", normal + "BROV Response Failure", start},
         true},
        {"unplug at the command",
         {Kind::UnplugAtCommand, kStart},
         {response + "Read_Data Failure!", normal + "BROV Response Failure", start},
         true},
        {"unplug after a byte",
         {Kind::UnplugAfterByte, 0, 1, 1, 40},
         {response + "Read_Data Failure!", normal + "BROV Response Failure", start},
         true},
    };
    for (const FaultCase& row : table) {
        SCOPED_TRACE(row.name);
        SimDeviceConfig config;
        config.faults = {row.fault};
        OneDevice d(config);
        uint32_t version = 0;
        // Shows that the slot worked before the fault, so the failure that follows belongs to the
        // session start. In the late answer row the delay of 1500 ms outlasts the 1000 ms set
        // next, so the wait ends before the answer comes.
        ASSERT_EQ(d.Port().DEVICE_Ping(0, 2000, &version, 0), 1);
        d.Port().SetTimeout(0,
                            1000);  // long enough for a loaded machine, short for a silent device
        EXPECT_EQ(d.Port().DEVICE_SessionStart(0), 0);
        EXPECT_EQ(d.Sink().Errors(), row.errors);
        // The short limit was for the faulty command only; the check at the end of the row runs
        // without it.
        d.Port().SetTimeout(0, 0);
        if (row.reopen) {
            // The user unplugs and plugs the device; the window binds it again.
            d.Device().Unplug();
            // The device must be seen to leave before it is plugged again, or the wait for its
            // return could be met by the old presence.
            ASSERT_TRUE(d.Device().WaitAbsent(usbdevsim::kFarNetMs));
            d.Device().Plug();
            ASSERT_TRUE(d.Device().WaitPresent("v7", usbdevsim::kFarNetMs));
            CBrovPort& port = d.Port();
            // Closing the stale port frees the slot, so the change check can bind the device
            // again. The limit is lifted once more for the port opened then.
            port.GetPort(0)->Close();
            ASSERT_EQ(port.Check_DlkUsbPortChange(), 1);
            port.SetTimeout(0, 0);
        }
        d.ExpectUsable();
    }
}

// After taking the last frame of a boot load the device leaves the bus in both rows. They differ
// in whether it comes back by itself as the boot supporter.
TEST(BrovOps, ReturnLateAndNeverAfterABootLoad) {
    struct Case {
        const char* name;
        SimFault fault;
        bool returns;
    };
    const Case table[] = {
        {"late", {SimFault::Kind::ReturnLate, 0, 1, 1, 150}, true},
        {"never", {SimFault::Kind::ReturnNever}, false},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        ScratchUsb usb;
        SimDeviceConfig config;
        config.port = "boot";
        config.personality = "bootrom";
        config.faults = {row.fault};
        auto& device = usb.Add(config);
        SlotSet slots(1);
        ASSERT_EQ(slots.Refresh(), 1);
        // The CPU class is left at its default here, and the class 1 image has to match it for the
        // load to be accepted.
        const auto& ubs = BrovUbsImage(1);
        const auto frames =
            BrovFrameBootRom(ubs.data(), uint32_t(ubs.size()), BROV_UBS_LOAD_ADDRESS);
        for (size_t at = 0; at < frames.size(); at += BROV_BOOTROM_FRAME) {
            uint32_t written = 0;
            ASSERT_EQ(
                slots.Port().WriteGuarded(0, frames.data() + at, BROV_BOOTROM_FRAME, &written), 1);
        }
        ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
        // A device that returns gets the long wait, which ends as soon as it appears. For the one
        // that doesn't, the whole wait is spent, so it is cut to 500 ms, still well above the 150
        // ms of the late row.
        EXPECT_EQ(device.WaitPresent("ubs", row.returns ? usbdevsim::kFarNetMs : 500), row.returns);
        if (!row.returns) {
            device.Plug();  // replugged by hand, it runs the boot supporter
            EXPECT_TRUE(device.WaitPresent("ubs", usbdevsim::kFarNetMs));
        }
    }
}

}  // namespace
