// The session's boot-ROM check, its decision on arrival and its verification
// and write steps, against the device simulator.
#include "DownloadTestSupport.h"

#include "AreaImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

using namespace brovtest;

namespace {

// True if at least one line starts with the prefix. rfind with position 0 can match only at the
// start of a line, so text further in does not count.
bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// Puts the whole log into a failure message, one entry to a line.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(BrovElapsedText, Formats) {
    // Hundredths are cut, not rounded: 1234 ms gives 23 and 59999 ms stays at 59sec 99. From one
    // hour on the form changes to two-digit fields, where the 4 ms left over show as .00, and 25
    // hours do not wrap into a day.
    const struct {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "0sec 00"},
        {1234, "1sec 23"},
        {59999, "59sec 99"},
        {61500, "1min 1sec 50"},
        {3600000 + 2 * 60000 + 3000 + 4, "01:02:03.00"},
        {25 * 3600000ull + 59 * 60000 + 59990, "25:59:59.99"},
    };
    for (const auto& c : cases) EXPECT_EQ(BrovElapsedText(c.ms), c.text) << c.ms;
}

// Writes a small ROM for each case and compares the type and class that the check leaves in the
// parameters, or the one error it logs. In the accepted cases the first tag letter gives the type
// ('_' 1, 'N' 2, 'W' 3, 'L' 4), and the case of the signature's XX gives the class: upper 1, lower
// 2.
TEST(BrovDownloadBoot, SignatureCheck) {
    const std::string tooShort =
        "Wrong ROM File\n\n Couldn't find CPU Type Signature\n\n Select Again Rom File!!";
    const struct {
        const char* name;
        size_t size;
        const char* tag;
        const char* signature;
        int ok;
        uint32_t type;
        uint32_t cpuClass;
        std::string error;
    } cases[] = {
        {"type 1 upper case", 112, "_B__", "52XX", 1, 1, 1, ""},
        {"type 2 lower case", 4096, "NB__", "54xx", 1, 2, 2, ""},
        {"type 4", 512, "LB__", "55XX", 1, 4, 1, ""},
        {"111 bytes", 111, "_B__", "55xx", 0, 0, 0, "RomData Size is too short. (0x6F/0x70)"},
        {"lower-case b", 512, "_b__", "55xx", 0, 0, 0,
         "Wrong ROM File\n\n Couldn't find 'Firmware Type'!!."},
        {"unknown letter", 512, "XB__", "55xx", 0, 0, 0,
         "Wrong ROM File\n\n Couldn't find 'Firmware Type'!!."},
        {"signature of five", 512, "_B__", "56xx", 0, 0, 0, tooShort},
        {"mixed case", 512, "_B__", "55Xx", 0, 0, 0, tooShort},
        {"type 3 long", 8192, "WB__", "52xx", 1, 3, 2, ""},
        // 4208 bytes or less: only 112 bytes are read, which do not reach
        // the signature at 4204.
        {"type 3 of 4208 bytes", 4208, "WB__", "52xx", 0, 0, 0, tooShort},
    };
    for (const auto& c : cases) {
        // A new bench for each case, so a type or class left by an earlier ROM cannot pass for
        // this one's.
        SessionBench bench;
        const fs::path rom = bench.dir / "rom.bin";
        // Only the 8192-byte case is long enough for the ROM builder here. The others are
        // zero-filled by hand, which allows sizes and tags that a proper ROM would not have.
        if (c.size >= 4300)
            MakeBootRom(rom, c.size, c.signature, 0x31000000, 0, 0, c.tag);
        else {
            std::string bytes(c.size, '\0');
            if (c.size >= 16) bytes.replace(12, 4, c.tag);
            const size_t at = c.tag[0] == 'W' ? 4204 : 108;
            // The signature goes in only if it fits whole. At 111 bytes it does not, as 108 + 4 is
            // 112. At 4208 bytes it just fits, so that case fails because of how much is read, not
            // because the signature is absent.
            if (at + 4 <= c.size) bytes.replace(at, 4, c.signature);
            WriteText(rom, bytes);
        }
        EXPECT_EQ(bench.session.Check_BOOT_File(rom.string(), nullptr), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(bench.params.FirmwareType(), c.type) << c.name;
            EXPECT_EQ(bench.params.CpuClass(), c.cpuClass) << c.name;
            EXPECT_TRUE(bench.slots.Sink(0).Errors().empty()) << c.name;
        } else {
            // The whole error list is compared, so a second line after the refusal would fail the
            // case too.
            EXPECT_EQ(bench.slots.Sink(0).Errors(),
                      std::vector<std::string>{"CBrovDownload::Check_BOOT_Signature : " + c.error})
                << c.name;
        }
    }
    // A file that cannot be opened fails one step earlier, under Check_BOOT_File's own name and
    // with the system's reason.
    SessionBench bench;
    EXPECT_EQ(bench.session.Check_BOOT_File((bench.dir / "missing.rom").string(), nullptr), 0);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              std::vector<std::string>{"CBrovDownload::Check_BOOT_File : Couldn't open source "
                                       "file\n\n(No such file or directory)"});
}

TEST(BrovDownloadBoot, TypeThreeTakesItsBaseAddressFromFurtherIn) {
    SessionBench bench;
    const fs::path rom = bench.dir / "w.rom";
    MakeBootRom(rom, 8192, "54XX", 0x32100000, 0, 0, "WB__");
    ASSERT_EQ(bench.session.Check_BOOT_File(rom.string(), nullptr), 1);
    // The address given to the ROM builder must come back through the parameters, for a tag whose
    // first letter is 'W'.
    EXPECT_EQ(bench.params.RomBaseAddress(), 0x32100000u);
    EXPECT_EQ(bench.params.CpuClass(), 1u);
}

// The boot supporter's init-code load refuses a ROM too short to hold its
// two words before reading them, and sends nothing.
TEST(BrovDownloadBoot, InitCodeWordsOutsideTheRomSendNothing) {
    SessionBench bench;
    auto& device = bench.usb.Add("chip", "ubs");
    bench.slots.Refresh();
    CBrovPort& port = bench.slots.Port();
    // The offset is where the two 32-bit words begin, so the ROM must hold offset + 8 bytes: 112 +
    // 8 is 0x78 and 4208 + 8 is 0x1078. The 119-byte ROM is one byte short of that.
    const struct {
        size_t size;
        uint32_t offset;
        std::string error;
    } cases[] = {
        {112, 112, "CBrovPort::UBS_InitCodeLoad : RomData Size is too short. (0x70/0x78)"},
        {119, 112, "CBrovPort::UBS_InitCodeLoad : RomData Size is too short. (0x77/0x78)"},
        {4208, 4208, "CBrovPort::UBS_InitCodeLoad : RomData Size is too short. (0x1070/0x1078)"},
    };
    for (const auto& c : cases) {
        bench.slots.Sink(0).Clear();
        std::vector<uint8_t> rom(c.size, 0x11);
        // The device's command count is taken before the call and compared after it, which proves
        // that the refusal came before any transfer.
        const uint32_t before = device.CommandsReceived();
        EXPECT_EQ(port.UBS_InitCodeLoad(0, rom.data(), uint32_t(rom.size()), c.offset), 0);
        EXPECT_EQ(bench.slots.Sink(0).Errors(), std::vector<std::string>{c.error});
        EXPECT_EQ(device.CommandsReceived(), before);
    }
    // Words beyond the ROM are refused with both lines, also nothing sent.
    bench.slots.Sink(0).Clear();
    std::vector<uint8_t> rom(512, 0);
    // Start 0x100 and end 0x300 make a size of 512, which alone would fit the 512-byte ROM. The
    // end lies 256 bytes past it, so the position has to be checked as well as the size.
    NvPutLe32(&rom[112], 0x100);
    NvPutLe32(&rom[116], 0x300);
    const uint32_t before = device.CommandsReceived();
    EXPECT_EQ(port.UBS_InitCodeLoad(0, rom.data(), 512, 112), 0);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              (std::vector<std::string>{
                  "CBrovPort::UBS_InitCodeLoad : At least, one of InitCode Information is too big.",
                  "CBrovPort::UBS_InitCodeLoad : Start=0x00000100, End=0x00000300, Size=512, "
                  "RomSize=512"}));
    EXPECT_EQ(device.CommandsReceived(), before);
    // Equal words: nothing to load, and that is fine.
    bench.slots.Sink(0).Clear();
    // Only the end word changes; the start is still 0x100, so the size becomes zero and the call
    // succeeds.
    NvPutLe32(&rom[116], 0x100);
    EXPECT_EQ(port.UBS_InitCodeLoad(0, rom.data(), 512, 112), 1);
    EXPECT_TRUE(bench.slots.Sink(0).Has("I There is no Init Code for UBS."));
    EXPECT_EQ(device.CommandsReceived(), before);
}

// A device in its boot ROM needs a boot file first. The bench names none, so the arrival ends as a
// failure with this single error.
TEST(BrovDownloadBoot, BootRomDeviceWithoutBootFileFails) {
    SessionBench bench;
    bench.usb.Add("chip", "bootrom");
    bench.slots.Refresh();
    EXPECT_EQ(bench.session.DeviceArrivalEvent(), BROV_RESULT_FAILURE);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              std::vector<std::string>{"CBrovDownload::Load_UBS : No Boot File error!"});
}

namespace {

// A V7 device whose information is read, ready for single steps.
struct StepBench : SessionBench {
    // A configuration without a port gets "dev", so tests set only the fields they care about.
    explicit StepBench(usbdevsim::SimDeviceConfig config = {}) {
        if (config.port.empty()) config.port = "dev";
        device = &usb.Add(config);
        slots.Refresh();
        // The verify steps look up disks by name in the parameters, so the device's information
        // has to be read before a step is called on its own.
        EXPECT_EQ(session.ReadDeviceInfo(), 1);
        // Lines from the set-up are dropped, since the tests compare the log whole or by position.
        slots.Sink(0).Clear();
    }
    // Points at the simulator's own device, which the bench's usb member hands out by reference;
    // not to be deleted here.
    usbdevsim::SimDevice* device = nullptr;
};

// Builds a checked list entry without going through the project's file list. The CRC defaults to
// 0, which makes the image write skip its CRC check.
CBROV_FILELIST_ITEM Item(const fs::path& path, const char* target, uint32_t type,
                         uint32_t crc = 0) {
    CBROV_FILELIST_ITEM item;
    item.check = 1;
    item.path = path.string();
    item.target = target;
    item.type = type;
    item.crc = crc;
    return item;
}

}  // namespace

TEST(BrovDownloadSteps, RawImageRoom) {
    StepBench bench;  // BOOT: 2048 sectors
    // The extra room is counted in sectors: 2040 sectors of file and 8 extra fill the 2048
    // exactly. One byte more is refused, so a part sector counts as too much.
    const struct {
        size_t bytes;
        uint32_t extra;
        int ok;
    } cases[] = {
        {2048 * 512, 0, 1},
        {2048 * 512 + 1, 0, 0},
        {2040 * 512, 8, 1},
        {2040 * 512 + 1, 8, 0},
    };
    for (const auto& c : cases) {
        bench.slots.Sink(0).Clear();
        const fs::path file = bench.dir / "raw.bin";
        WriteText(file, std::string(c.bytes, 'r'));
        EXPECT_EQ(bench.session.Verify_RawImage(Item(file, "BOOT", kFileMainRom), c.extra), c.ok)
            << c.bytes;
        if (!c.ok) {
            // The required size is given in bytes and is not rounded up. Both refused cases come
            // to 0x100001 against a disk of 0x100000.
            EXPECT_EQ(bench.slots.Sink(0).Errors(),
                      std::vector<std::string>{
                          BrovFormat("CBrovDownload::Verify_RawImage : BOOT's space is not enough! "
                                     "- required=0x%zX / disk=0x100000(bytes)",
                                     c.bytes + c.extra * 512)});
        }
    }
    bench.slots.Sink(0).Clear();
    // raw.bin is still there from the loop, so the unknown disk name is what fails.
    EXPECT_EQ(bench.session.Verify_RawImage(Item(bench.dir / "raw.bin", "NODISK", kFileMainRom), 0),
              0);
    EXPECT_EQ(
        bench.slots.Sink(0).Errors(),
        (std::vector<std::string>{
            "CBrovDownload::Verify_RawImage : Getting Disk Info. from BrovParams is failed.",
            "CBrovDownload::Verify_RawImage :  - Disk \"NODISK\" is not exist at the Target"}));
}

TEST(BrovDownloadSteps, RamdiskFollowsTheKernel) {
    StepBench bench;  // KERNEL: 16384 sectors
    const fs::path ramdisk = bench.dir / "ramdisk.gz";
    // Starts with the two gzip bytes and fills exactly the 16384 - 17 sectors left behind the
    // kernel, so the first accepted size is also the largest.
    WriteText(ramdisk, std::string("\x1f\x8b", 2) + std::string((16384 - 17) * 512 - 2, 'd'));
    const CBROV_FILELIST_ITEM item = Item(ramdisk, "KERNEL", kFileKernelBinary);

    // No kernel in the list.
    EXPECT_EQ(bench.session.Verify_Ramdisk(item), 0);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              std::vector<std::string>{"CBrovDownload::Verify_Ramdisk : No Kernel File Error!"});

    // A kernel of 4097 bytes puts the ramdisk at sector 17 (9 + 8), unchecked or not.
    const fs::path kernel = bench.dir / "kernel.rom";
    // 4097 is one byte over eight sectors, so the kernel counts as nine. With 4096 bytes a missing
    // round-up would not show.
    MakeRom(kernel, "_K__", 4097);
    bench.Add(kernel, 0);
    bench.slots.Sink(0).Clear();
    EXPECT_EQ(bench.session.Verify_Ramdisk(item), 1) << Joined(bench.slots.Sink(0).Lines());
    // The item holds only the path, so rewriting the file is enough to change the case. One byte
    // more makes 17 * 512 + 16367 * 512 + 1, which is 0x800001.
    WriteText(ramdisk, std::string("\x1f\x8b", 2) + std::string((16384 - 17) * 512 - 1, 'd'));
    EXPECT_EQ(bench.session.Verify_Ramdisk(item), 0);
    EXPECT_TRUE(HasPrefix(
        bench.slots.Sink(0).Errors(),
        "CBrovDownload::Verify_RawImage : KERNEL's space is not enough! - required=0x800001"));

    // The ramdisk goes where the sectors say.
    WriteText(ramdisk, std::string("\x1f\x8b", 2) + std::string(3000, 'e'));
    bench.slots.Sink(0).Clear();
    ASSERT_EQ(bench.session.AREA_Write_Ramdisk(item), 1) << Joined(bench.slots.Sink(0).Lines());
    // The two gzip bytes and 3000 more, read back from byte 17 * 512 = 8704 of the disk.
    std::vector<uint8_t> stored(3002);
    bench.device->Store().Read(bench.device->Store().DiskPath("KERNEL"), 17 * 512, stored.data(),
                               stored.size());
    EXPECT_EQ(stored, ReadBytes(ramdisk));
    const auto lines = bench.slots.Sink(0).Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().rfind("R Ramdisk Write - Complete! - (", 0) == 0) << lines.back();

    // A kernel that cannot be opened.
    fs::remove(kernel);
    bench.slots.Sink(0).Clear();
    // The kernel is still in the list but its file is gone. The step needs the file's size to
    // place the ramdisk, so it stops with an error other than the one for a list without a kernel.
    EXPECT_EQ(bench.session.AREA_Write_Ramdisk(item), 0);
    EXPECT_EQ(
        bench.slots.Sink(0).Errors(),
        std::vector<std::string>{"CBrovDownload::AREA_Write_Ramdisk : Kernel File Open Error!"});
}

// Each image here is no more than a header, or junk in its place, so the verdict comes from the
// header's fields compared with the list entry and the device's disk.
TEST(BrovDownloadSteps, ImageFileChecks) {
    StepBench bench;  // USERDATA: 131104 sectors
    const uint64_t disk = 131104ull * 512;
    // Builds a header-only image and then puts the given tag over the eight bytes at 64. Name,
    // size and tag all go into the file name, because every case's file is made before the loop
    // starts and must not overwrite another.
    auto fsImage = [&](const char* name, uint64_t bytes, const char* tag = "DISKSIZE") {
        auto header = areaimage::BuildFileSystemHeader(name, bytes, 0);
        std::memcpy(&header[64], tag, 8);
        const fs::path path =
            bench.dir / (std::string(name) + std::to_string(bytes) + tag + ".img");
        WriteText(path, std::string(reinterpret_cast<const char*>(header.data()), header.size()));
        return path;
    };
    const std::string f = "CBrovDownload::Verify_ImageFile : ";
    // An empty error list also stands for the expected success. The sizes must match exactly: an
    // image one sector smaller than the disk is refused although it would fit.
    const struct {
        const char* name;
        fs::path path;
        std::vector<std::string> errors;
    } cases[] = {
        {"matching", fsImage("USERDATA", disk), {}},
        {"a sector short",
         fsImage("USERDATA", disk - 512),
         {f + "\"USERDATA\" Disk Size is not matched.",
          f + " - Image's Disk=131103sectors / Target's Disk=131104sectors"}},
        {"other disk name",
         fsImage("OTHER", disk),
         {f + "Disk Name is not matched. Current File->\"OTHER\" / File List->\"USERDATA\""}},
        {"no size tag",
         fsImage("USERDATA", disk, "DISKSIZZ"),
         {f + "\"DISKSIZE\" tag is not exist"}},
    };
    for (const auto& c : cases) {
        bench.slots.Sink(0).Clear();
        EXPECT_EQ(bench.session.Verify_ImageFile(Item(c.path, "USERDATA", kFileSystemImage)),
                  c.errors.empty() ? 1 : 0)
            << c.name;
        EXPECT_EQ(bench.slots.Sink(0).Errors(), c.errors) << c.name;
    }
    const fs::path plain = bench.dir / "plain.img";
    // 200 bytes without a known header are refused before any name or size is looked at.
    WriteText(plain, std::string(200, 'x'));
    bench.slots.Sink(0).Clear();
    EXPECT_EQ(bench.session.Verify_ImageFile(Item(plain, "USERDATA", kFileRawImage)), 0);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              std::vector<std::string>{f + "Wrong Header -> " + plain.string()});
    auto raw = areaimage::BuildRawHeader(areaimage::ImageKind::Raw, "USERDATA");
    // The word at byte 8 now claims a header of 4096 bytes in a file of 48. The message gives the
    // claim in hex without a prefix, so 1000 there is 4096.
    NvPutLe32(&raw[8], 4096);
    WriteText(plain, std::string(reinterpret_cast<const char*>(raw.data()), raw.size()));
    bench.slots.Sink(0).Clear();
    EXPECT_EQ(bench.session.Verify_ImageFile(Item(plain, "USERDATA", kFileRawImage)), 0);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              std::vector<std::string>{f + "Wrong Header Size = 1000 (file size=48)"});
}

TEST(BrovDownloadSteps, ImageFileWithoutCrcSkipsTheCheck) {
    StepBench bench;
    const fs::path path = bench.dir / "raw.img";
    auto header = areaimage::BuildRawHeader(areaimage::ImageKind::Raw, "BOOT");
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    // The part record sends 512 bytes to byte 1024 of the disk; the data follows the record
    // directly in the file.
    const auto part = areaimage::BuildPartRecord(1024, 512);
    bytes += std::string(reinterpret_cast<const char*>(part.data()), part.size()) +
             std::string(512, 'p');
    WriteText(path, bytes);
    // The item's CRC is left at 0, and that is what this test is about.
    ASSERT_EQ(bench.session.AREA_Write_ImageFile(Item(path, "BOOT", kFileRawImage)), 1)
        << Joined(bench.slots.Sink(0).Lines());
    const auto lines = bench.slots.Sink(0).Lines();
    // The exact count matters: a CRC check would log a line between start and completion.
    ASSERT_EQ(lines.size(), 2u) << Joined(lines);
    EXPECT_EQ(lines[0], "I \"BOOT\" AREA Write - Start!");
    EXPECT_EQ(lines[1].rfind("R \"BOOT\" AREA Write - Complete! - (", 0), 0u)
        << "no CRC line in between";
    std::vector<uint8_t> stored(512);
    // Read from 1024, not from the start of the disk, so the offset in the part record is tested
    // too.
    bench.device->Store().Read(bench.device->Store().DiskPath("BOOT"), 1024, stored.data(),
                               stored.size());
    EXPECT_EQ(stored, std::vector<uint8_t>(512, 'p'));
}

// Two ways for the boot write to fail: the device turns the ROM down for its size, or it asks for
// bytes that the file does not have. Both must return 0 and end with the same closing error.
TEST(BrovDownloadSteps, WriteBootRefusals) {
    const struct {
        const char* name;
        // The first device has room for 1000 bytes against a 4096-byte ROM. The second has 64 MiB,
        // so the size is accepted and the faulty request is reached.
        uint32_t capacity;
        std::vector<usbdevsim::SimFault> faults;
        std::vector<std::string> errors;
    } cases[] = {
        {"refused for its size",
         1000,
         {},
         {"CBrovDownload::Write_BOOT : Target Memory = NAND",
          "CBrovDownload::Write_BOOT : ERR_FWUG_FAIL_ROMFILESIZEBIG", "ROM Write Failure!"}},
        {"pull beyond the file",
         64u << 20,
         {{usbdevsim::SimFault::Kind::PullBeyond, BROV_CMD_DEVICE_FIRMWARE_WRITE, 1, 1, 512}},
         {"CBrovDownload::Write_BOOT : ROM Write Response Failure!",
          "CBrovDownload::Write_BOOT : Request outside the file: offset=0x0 size=0x1200 "
          "file=0x1000",
          "ROM Write Failure!"}},
    };
    // The faulty request asks for 0x1200 bytes from offset 0 of a 0x1000-byte file, 512 past its
    // end. The host has to refuse it and not read beyond its data.
    for (const auto& c : cases) {
        usbdevsim::SimDeviceConfig config;
        config.firmwareCapacity = c.capacity;
        config.faults = c.faults;
        StepBench bench(config);
        const fs::path rom = bench.dir / "boot.rom";
        MakeBootRom(rom, 4096);
        EXPECT_EQ(bench.session.Write_BOOT(rom.string()), 0) << c.name;
        EXPECT_EQ(bench.slots.Sink(0).Errors(), c.errors) << c.name;
    }
}

TEST(BrovDownloadSteps, WriteBootChecksTheSizeWordBeforeTheSerial) {
    StepBench bench;
    const fs::path rom = bench.dir / "boot.rom";
    MakeBootRom(rom, 4096);
    auto bytes = ReadBytes(rom);
    // The file grows to 4097 bytes while the size word inside the ROM stays as it was, so the two
    // no longer agree.
    bytes.push_back(0);
    WriteFile(rom.string(), bytes);
    EXPECT_EQ(bench.session.Write_BOOT(rom.string()), 0);
    EXPECT_EQ(
        bench.slots.Sink(0).Errors(),
        std::vector<std::string>{"CBrovDownload::Write_BOOT : ROM file's filesize is wrong!"});
    // An empty serial shows that the refusal came before the serial step; in the other order a
    // rejected ROM would already have changed the device.
    EXPECT_EQ(bench.device->Store().Serial(), "");
}

// The serial is written if the device has none, if the one it has is invalid, or if overwriting is
// switched on. A valid serial of either length is otherwise kept.
TEST(BrovDownloadSteps, SerialWrittenOnlyWhenMissingOrOverwritten) {
    const struct {
        uint32_t status;
        uint32_t overwrite;
        bool written;
    } cases[] = {
        {BROV_SN_NOT_EXIST, 0, true}, {BROV_SN_VALID_16, 0, false}, {BROV_SN_INVALID_16, 0, true},
        {BROV_SN_VALID_32, 0, false}, {BROV_SN_VALID_32, 1, true},
    };
    for (const auto& c : cases) {
        usbdevsim::SimDeviceConfig config;
        config.serialStatus = c.status;
        config.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
        StepBench bench(config);
        bench.params.overwriteSerialNumber = c.overwrite;
        const fs::path rom = bench.dir / "boot.rom";
        MakeBootRom(rom, 4096);
        ASSERT_EQ(bench.session.Write_BOOT(rom.string()), 1) << Joined(bench.slots.Sink(0).Lines());
        EXPECT_EQ(HasPrefix(bench.slots.Sink(0).Lines(), "I Write Serial Number : "), c.written)
            << c.status;
        // The firmware must arrive in every case, whether or not the serial was written.
        EXPECT_EQ(ReadBytes(bench.device->Store().FirmwarePath()), ReadBytes(rom));
    }
}

// A request for no bytes makes the step wait 100 ms of the session's clock.
TEST(BrovDownloadSteps, EmptyRequestWaitsOneHundredMilliseconds) {
    // The simulator asks once for zero bytes before it goes on with normal requests.
    usbdevsim::SimDeviceConfig config;
    config.firmwareZeroRequests = 1;
    StepBench bench(config);
    NvOsVirtualClock clock;
    // From here the session waits on this clock, so time passes only when the test moves it.
    bench.session.SetClock(&clock);
    const fs::path rom = bench.dir / "boot.rom";
    MakeBootRom(rom, 4096);
    // The write blocks on the virtual clock, so it runs on a thread of its own while this one
    // moves the time forward.
    auto done =
        std::async(std::launch::async, [&] { return bench.session.Write_BOOT(rom.string()); });
    // The step must already be waiting before the clock moves. Time added earlier would not count
    // towards its wait, and the 100 ms would end too late.
    clock.WaitForTimedWaiters(1);
    clock.AdvanceMillis(99);
    // After 99 virtual milliseconds the step must still be waiting. The 200 ms here are real time,
    // given to a step that wakes too early so that it can finish and be noticed.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    clock.AdvanceMillis(1);
    ASSERT_EQ(done.get(), 1) << Joined(bench.slots.Sink(0).Lines());
    // The elapsed time comes from the same clock, so it is exactly 100 ms, shown as ten
    // hundredths.
    EXPECT_TRUE(bench.slots.Sink(0).Has("I Write ROM - Complete! - (0sec 10)"));
}

TEST(BrovDownloadSession, ArrivalDecisions) {
    // One arrival: the device's protocol version, what the file list holds, and the result, device
    // events and last error expected from them.
    struct Case {
        const char* name;
        uint32_t version;
        bool withRamdiskOnly;
        int result;
        std::vector<std::string> events;
        // An '@' stands for the bench's folder, whose path is not known until the case runs.
        std::string error;
        // A checked file that is "gone" or "junk": the device gets nothing.
        std::string checked = "";
    };
    const Case cases[] = {
        {"version mismatch writes nothing",
         0x06000000,
         false,
         BROV_RESULT_FAILURE,
         {},
         "CBrovDownload::DeviceArrivalEvent : BROV version mismatch failure!"},
        {"empty list still runs a session",
         BROV_PROTOCOL_VERSION,
         false,
         BROV_RESULT_SUCCESS,
         {"session-start", "init 0x00000000", "session-end 1"},
         ""},
        {"ramdisk without kernel",
         BROV_PROTOCOL_VERSION,
         true,
         BROV_RESULT_FAILURE,
         {"session-start", "init 0x00000000"},
         "CBrovDownload::Verify_Ramdisk : No Kernel File Error!"},
        {"a checked image that is gone",
         BROV_PROTOCOL_VERSION,
         false,
         BROV_RESULT_FAILURE,
         {},
         "CBrovDownload::OnDownloadDefault : @USERDATA.fai: no such file",
         "gone"},
        {"a checked file of no known kind",
         BROV_PROTOCOL_VERSION,
         false,
         BROV_RESULT_FAILURE,
         {},
         "CBrovDownload::OnDownloadDefault : @USERDATA.fai: not a ROM, kernel, ramdisk, [HEADER] "
         "image or MTD file",
         "junk"},
    };
    // Each case gets a new device and session, so its event list starts empty and can be compared
    // whole.
    for (const Case& c : cases) {
        SessionBench bench;
        usbdevsim::SimDeviceConfig config;
        config.port = "dev";
        config.protocolVersion = c.version;
        auto& device = bench.usb.Add(config);
        bench.slots.Refresh();
        if (c.withRamdiskOnly) {
            const fs::path ramdisk = bench.dir / "ramdisk.gz";
            // Only the two gzip bytes make this a ramdisk. With no kernel in the list, the session
            // starts and fails after init, so no session-end event follows.
            WriteText(ramdisk, std::string("\x1f\x8b", 2) + std::string(2000, 'd'));
            bench.Add(ramdisk);
        }
        const fs::path unknown = bench.dir / "notes.txt";
        WriteText(unknown, "not an image");
        // Added unchecked in every case. An unknown file then costs a warning only, while a
        // checked one stops the session.
        bench.Add(unknown, 0);
        const fs::path image = bench.dir / "USERDATA.fai";
        if (!c.checked.empty()) {
            // Checked in the project, then gone or replaced.
            MakeBootRom(bench.dir / "boot.rom", 4096);
            // A good ROM ahead of the bad file shows that the whole list is looked at before the
            // session starts; otherwise the device would already have events.
            bench.Add(bench.dir / "boot.rom");
            WriteText(image, "[HEADER] stand-in");
            bench.Add(image);
            // The file has to exist while it is added, so it is removed only afterwards. In the
            // "junk" case it stays as written: it begins with [HEADER], but the session still
            // finds no known kind in it.
            if (c.checked == "gone") fs::remove(image);
        }
        EXPECT_EQ(bench.session.DeviceArrivalEvent(), c.result) << c.name;
        EXPECT_EQ(device.Events(), c.events) << c.name << ": the device gets nothing";
        const auto errors = bench.slots.Sink(0).Errors();
        std::string error = c.error;
        if (const size_t at = error.find('@'); at != std::string::npos)
            error.replace(at, 1, bench.dir.path().string() + "/");
        if (c.error.empty())
            EXPECT_TRUE(errors.empty()) << c.name << "\n" << Joined(errors);
        else
            EXPECT_EQ(errors.back(), error) << c.name;
        // On a version mismatch the log must also give the device's own version, and the serial
        // must be untouched.
        if (c.version != BROV_PROTOCOL_VERSION) {
            EXPECT_TRUE(bench.slots.Sink(0).Has("E Rom's BROV Protocol version = 0x06000000"));
            EXPECT_EQ(device.Store().Serial(), "");
        } else if (c.result == BROV_RESULT_SUCCESS) {
            EXPECT_TRUE(
                bench.slots.Sink(0).Has("I [Warning] " + unknown.string() + " is unknown."));
        }
    }
}

// NAND-binary mode: a dump read gives the device's raw NAND, a dump write
// puts it back.
TEST(BrovDownloadNandBin, DumpReadThenDumpWriteRestores) {
    StepBench bench;
    usbdevsim::SimStore& store = bench.device->Store();
    // This geometry has to agree with the default simulated device, because the dump is compared
    // whole with a pattern of this size.
    const uint64_t total = BROV_DUMP_INFO_T{16, 4, 512, 16, 2}.TotalBytes();
    const auto pattern = Pattern(size_t(total), 9);
    ASSERT_TRUE(store.Write(store.NandPath(), 0, pattern.data(), pattern.size()));
    // Tab 1 takes OnDownload into NAND-binary mode; the operation set below then chooses the
    // direction.
    bench.params.mainTab = 1;
    bench.params.nandBinDumpFilePath = (bench.dir / "dump.bin").string();

    bench.params.nandBinOperation = BROV_NANDBIN_DUMP_READ;
    ASSERT_EQ(bench.session.OnDownload(), 1) << Joined(bench.slots.Sink(0).Lines());
    EXPECT_TRUE(ReadBytes(bench.dir / "dump.bin") == pattern);
    EXPECT_EQ(bench.slots.Sink(0).Lines().back().rfind("R Dump Read - Complete! - (", 0), 0u);

    // The whole NAND is overwritten between the two runs, so the pattern can only come back out of
    // the dump file.
    const std::vector<uint8_t> junk(size_t(total), 0x5A);
    ASSERT_TRUE(store.Write(store.NandPath(), 0, junk.data(), junk.size()));
    // The path is unchanged, so the write takes the very file that the read has just made.
    bench.params.nandBinOperation = BROV_NANDBIN_DUMP_WRITE;
    ASSERT_EQ(bench.session.OnDownload(), 1) << Joined(bench.slots.Sink(0).Lines());
    std::vector<uint8_t> restored(static_cast<size_t>(total));
    ASSERT_TRUE(store.Read(store.NandPath(), 0, restored.data(), restored.size()));
    EXPECT_TRUE(restored == pattern);

    // A dump file that cannot be made names itself.
    bench.slots.Sink(0).Clear();
    // The folders in this path do not exist, so the file cannot be created.
    bench.params.nandBinDumpFilePath = (bench.dir / "no/such/dump.bin").string();
    bench.params.nandBinOperation = BROV_NANDBIN_DUMP_READ;
    EXPECT_EQ(bench.session.OnDownload(), 0);
    EXPECT_EQ(bench.slots.Sink(0).Errors(),
              std::vector<std::string>{"CBrovDownload::OnDumpRead : Couldn't open dump file " +
                                       bench.params.nandBinDumpFilePath +
                                       "\n\n(No such file or directory)"});
    // Nor is a FIFO waited on, or a folder written, whichever window names it.
    ASSERT_EQ(mkfifo((bench.dir / "dump.fifo").c_str(), 0600), 0);
    for (const auto& [dump, reason] : {std::pair{bench.dir / "dump.fifo", "a FIFO, not a file"},
                                       std::pair{bench.dir.path(), "a folder, not a file"}}) {
        bench.slots.Sink(0).Clear();
        bench.params.nandBinDumpFilePath = dump.string();
        // The operation is still the dump read from above. Both paths must be refused by their
        // kind, with the reason in the message.
        EXPECT_EQ(bench.session.OnDownload(), 0);
        EXPECT_EQ(bench.slots.Sink(0).Errors(),
                  std::vector<std::string>{"CBrovDownload::OnDumpRead : Couldn't open dump file " +
                                           dump.string() + "\n\n(" + reason + ")"});
    }
}
