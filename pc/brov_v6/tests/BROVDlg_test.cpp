// The V6 dialog's device steps: the ROM file check, the boot road through
// Load_UBS and Load_BOOT, the firmware write with its image chain and serial
// number, and the information texts; on the simulator in virtual time.
#include "BROVDlg.h"
#include "BrovV6UbsImage.h"
#include "NvOsClock.h"
#include "V6TestSupport.h"

#include <sys/stat.h>

using namespace brovtest;
using namespace v6test;
using brov6::CBROVDlg;

namespace {

// Fixture that ties the dialog to a simulated USB device, a recording sink and a recording notice
// box, with time under the test's control. A test fills in the sink's Config, calls Start for a
// device, runs one or more dialog steps and then compares the return value, the log and the
// device's own event list. Comparing host and device sides shows whether a failed step stopped
// before it reached the bus.
class V6Dlg : public ::testing::Test {
protected:
    // The virtual clock goes in before a test body runs, so elapsed times in the log depend on the
    // clock the test moves, not on how fast the machine is. Working mode 1 selects the Linux
    // header position in the ROM file; the WinCE cases switch it to 0.
    V6Dlg() {
        NvOsClockInstall(&clock_);
        FixSerialSources(dlg_.SerialSource());
        sink_.m_Config.m_WorkingMode = 1;
        sink_.m_Config.m_LinuxRomFile = Scratch("boot.rom");
        sink_.m_SystemLog.SetLevel(0);
    }
    // Tests that loop over several devices have already called Destroy, hence the check for a
    // driver still in use. The body runs before the members are destroyed, so the clock is
    // uninstalled while clock_ still exists.
    ~V6Dlg() override {
        if (UsbDrv_IsInitialized()) brov_.Destroy();
        NvOsClockInstall(nullptr);
    }
    std::string Scratch(const std::string& name) const { return usb_.Base() + "/" + name; }
    // Adds one device and opens it as device 0. ScanDevices must find exactly one, so a test that
    // calls Start in a loop has to destroy the driver, unplug the old device and wait for it to go
    // before the next call. Events from the scan are cleared so that later waits do not see them.
    usbdevsim::SimDevice& Start(usbdevsim::SimDeviceConfig config) {
        auto& device = usb_.Add(config);
        EXPECT_EQ(brov_.Init(&window_, 1, &sink_), 1);
        EXPECT_EQ(brov_.ScanDevices(), 1);
        brov_.ClearEvents(0);
        brov_.SetTimeoutAll(5000);
        return device;
    }
    // The namespace must be spelled out: inside the class the plain name finds this member, which
    // hides the helper of the same name.
    void FollowReenumeration(usbdevsim::SimDevice& device, const std::string& next) {
        v6test::FollowReenumeration(brov_, clock_, device, next);
    }
    // The whole log as one string, for searches by part of a message; HasLine is the stricter
    // check.
    std::string Log() const { return sink_.m_SystemLog.Text(); }
    // Compares complete lines, so a changed prefix, suffix or elapsed time makes it fail.
    bool HasLine(const std::string& line) const {
        for (const std::string& l : sink_.Lines())
            if (l == line) return true;
        return false;
    }

    // Members are built in the order written and destroyed in reverse. The clock comes first so
    // that it outlasts the driver and the dialog.
    NvOsVirtualClock clock_;
    ScratchUsb usb_;
    NullWindow window_;
    RecordingDownloadSink sink_;
    RecordingNotice notice_;
    CBrovUSB brov_;
    // Built from brov_, sink_ and notice_, so it must stay declared after all three.
    CBROVDlg dlg_{brov_, sink_, &notice_};
};

}  // namespace

// Runs the ROM check over good and bad headers, then over paths that are not readable files, then
// over a header that carries a base address. Each refusal must raise exactly one notice.
TEST_F(V6Dlg, RomFileCheck) {
    struct Case {
        const char* name;
        bool wince;
        std::vector<uint8_t> rom;  // empty: no file
        int cpuClass;              // 0: refused
        const char* failure;
    };
    // Byte 104 is 8 bytes into a Linux header that starts at 96. One changed letter there is
    // enough for the BOOT signature to be refused, so the match depends on case.
    auto noBoot = MakeV6Rom(false, "54xx");
    noBoot[96 + 8] = 'b';
    const auto wince = MakeV6Rom(true, "54xx");
    // Letter case also decides the CPU class: "54XX" gives 4 while "54xx" gives 5. The 111-byte
    // file is one byte short of the 96 + 16 bytes that the Linux header needs.
    const Case cases[] = {
        {"WinCE 54xx", true, MakeV6Rom(true, "54xx", 0x31000000), 5, nullptr},
        {"WinCE 54XX", true, MakeV6Rom(true, "54XX"), 4, nullptr},
        {"Linux 50XX", false, MakeV6Rom(false, "50XX"), 3, nullptr},
        {"Linux 55xx", false, MakeV6Rom(false, "55xx"), 5, nullptr},
        {"no BOOT", false, noBoot, 0, "Couldn't find BOOT Signature"},
        {"unknown CPU", false, MakeV6Rom(false, "56XX"), 0, "Couldn't find CPU Type Signature"},
        {"Linux file shorter than its header", false, std::vector<uint8_t>(111, 0), 0,
         "Couldn't find BOOT Signature"},
        {"WinCE file ending inside its header", true,
         std::vector<uint8_t>(wince.begin(), wince.begin() + 4206), 0,
         "Couldn't find BOOT Signature"},
        {"no file", false, {}, 0, "Couldn't open source file /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.ClearAll();
        notice_.shown.clear();
        Config& config = sink_.m_Config;
        config.m_WorkingMode = c.wince ? 0 : 1;
        // A value none of the accepted classes use, so that the refused cases can prove the check
        // leaves the CPU type alone.
        config.m_CpuType = -1;
        // The case's index in the table makes the path unique. The "no file" case therefore points
        // at a name that nothing has written.
        const std::string path = Scratch(std::string("rom") + std::to_string(&c - cases));
        if (!c.rom.empty()) WriteFile(path, c.rom);
        FILE* file = nullptr;
        // Accepted cases ask for the open file as well; refused ones pass null, which the check
        // must accept.
        EXPECT_EQ(dlg_.Check_ROM_File(path, c.cpuClass ? &file : nullptr), c.cpuClass ? 1 : 0);
        if (c.cpuClass) {
            EXPECT_EQ(config.m_CpuType, c.cpuClass);
            EXPECT_TRUE(notice_.shown.empty());
            ASSERT_NE(file, nullptr);
            // A caller can go on reading from here without seeking: the position is the mode's
            // header offset plus the 16 bytes of the header.
            EXPECT_EQ(std::ftell(file), long(brov6::RomHeaderOffset(c.wince ? 0 : 1) + 16))
                << "the file stays after the header";
            // On success the open file belongs to the caller, who has to close it.
            std::fclose(file);
        } else {
            EXPECT_EQ(config.m_CpuType, -1);
            ASSERT_EQ(notice_.shown.size(), 1u);
            EXPECT_NE(notice_.shown[0].find(c.failure), std::string::npos) << notice_.shown[0];
            EXPECT_NE(Log().find("[ERR]"), std::string::npos) << Log();
        }
    }
    // The first ROM in the table carries 0x31000000, yet 0 is left at the end, so a base address
    // from an earlier ROM does not linger into later checks.
    EXPECT_EQ(sink_.m_Config.m_BaseAddress, 0u);
    // A file that cannot be opened is named, and so is the lack of one; a
    // FIFO once held the window for good, waiting for a writer.
    ASSERT_EQ(mkfifo(Scratch("fifo.rom").c_str(), 0600), 0);
    // A folder needs its own case because on Linux fopen can open one for reading, and the error
    // would otherwise come only with the first read.
    ASSERT_EQ(mkdir(Scratch("folder.rom").c_str(), 0700), 0);
    struct Missing {
        std::string path, text;
    } missing[] = {
        {Scratch("gone.rom"),
         "Couldn't open source file " + Scratch("gone.rom") + "\n\n(No such file or directory)"},
        {"", "Couldn't open source file: no ROM file is chosen"},
        {Scratch("fifo.rom"),
         "Couldn't open source file " + Scratch("fifo.rom") + "\n\n(a FIFO, not a file)"},
        {Scratch("folder.rom"),
         "Couldn't open source file " + Scratch("folder.rom") + "\n\n(a folder, not a file)"},
    };
    for (const Missing& m : missing) {
        notice_.shown.clear();
        EXPECT_EQ(dlg_.Check_ROM_File(m.path, nullptr), 0);
        // Compares the full list, so both a second notice and any change in the wording fail.
        EXPECT_EQ(notice_.shown, std::vector<std::string>{m.text});
    }
    WriteFile(Scratch("based.rom"), MakeV6Rom(true, "54xx", 0x31000000));
    sink_.m_Config.m_WorkingMode = 0;
    // A null file pointer suits a caller who wants only the checks and the Config values they fill
    // in.
    EXPECT_EQ(dlg_.Check_ROM_File(Scratch("based.rom"), nullptr), 1);
    EXPECT_EQ(sink_.m_Config.m_BaseAddress, 0x31000000u) << "the header's base address is kept";
}

// Tests the image list by itself, without a device or a ROM file: BuildRomImageList gets a length
// and a function that reads one 32-bit word at an offset.
TEST(BrovV6RomImages, SingleImageChainAndRefusals) {
    struct Case {
        const char* name;
        uint64_t length;
        std::vector<std::pair<uint64_t, uint32_t>> words;  // size words by offset
        uint32_t start;
        std::vector<uint32_t> lengths;  // empty: refused
        const char* refusal;
    };
    // Each block holds its own size 28 bytes in. With a lead block of 4096 the first image's word
    // is at 4096 + 28 = 4124, the second's at 4096 + 16384 + 28 = 20508, and 4096 + 16384 + 19520
    // = 40000 ends the file. A length of 40020 leaves 20 bytes, too few for another header. The
    // image of 36000 bytes would end at 40096, 96 past the end.
    const Case cases[] = {
        {"single image", 5000, {{28, 5000}}, 0, {5000}, nullptr},
        {"lead block and two images",
         40000,
         {{28, 4096}, {4124, 16384}, {20508, 19520}},
         4096,
         {16384, 19520},
         nullptr},
        {"trailing bytes under 32 are left",
         40020,
         {{28, 4096}, {4124, 16384}, {20508, 19520}},
         4096,
         {16384, 19520},
         nullptr},
        {"lead block leaving 32 bytes",
         4128,
         {{28, 4096}},
         0,
         {},
         "It is not single image nor multiple image"},
        {"size word past the file",
         4000,
         {{28, 9000}},
         0,
         {},
         "It is not single image nor multiple image"},
        {"image of 0 bytes",
         40000,
         {{28, 4096}, {4124, 0}},
         0,
         {},
         "an image of 0 bytes at offset 4096"},
        {"image past the end",
         40000,
         {{28, 4096}, {4124, 36000}},
         0,
         {},
         "the image at offset 4096 has 36000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the file. Offsets the case does not list read as 100, so a walk that looks
        // in the wrong place meets a size the case does not expect. The read fails when its four
        // bytes would pass the end, as a real file's would.
        const auto list = brov6::BuildRomImageList(c.length, [&](uint64_t at, uint32_t* word) {
            *word = 100;
            for (const auto& [offset, value] : c.words)
                if (offset == at) *word = value;
            return at + 4 <= c.length;
        });
        // Holds for refusals too: their expected list is empty, so images found before the bad one
        // must not be handed out.
        EXPECT_EQ(list.lengths, c.lengths);
        if (c.refusal) {
            EXPECT_NE(list.refusal.find("Illegal ROM File Format ("), std::string::npos);
            EXPECT_NE(list.refusal.find(c.refusal), std::string::npos) << list.refusal;
        } else {
            EXPECT_EQ(list.refusal, "");
            EXPECT_EQ(list.startOffset, c.start);
        }
    }
    // Seventeen images of 64 bytes behind a lead block of 64.
    const auto many = brov6::BuildRomImageList(64 + 17 * 64, [](uint64_t, uint32_t* word) {
        *word = 64;
        // Each size word reads 64 wherever it is asked for, which makes the lead block and all
        // seventeen images equally long: 64 + 17 * 64 = 1152 bytes.
        return true;
    });
    // Too many images refuse the whole file; the list is not cut down to the first sixteen.
    EXPECT_TRUE(many.lengths.empty());
    EXPECT_NE(many.refusal.find("more than 16 images"), std::string::npos) << many.refusal;
}

// Takes one device per CPU class through three identities: boot ROM, then the UBS loader, then the
// V6 firmware. The order is fixed, since each load is answered by the device coming back as the
// next identity, and the host has to pick it up again before it can ping or load further.
TEST_F(V6Dlg, BootRoadFromBootRomToTheImage) {
    struct Case {
        int cpuClass;
        const char* signature;
    };
    for (const Case& c : {Case{3, "50XX"}, Case{4, "54XX"}, Case{5, "54xx"}}) {
        SCOPED_TRACE(c.signature);
        usbdevsim::SimDeviceConfig config;
        config.port = std::string("boot") + c.signature;
        config.personality = "bootrom6";
        config.cpuClass = c.cpuClass;
        config.awayUntilPlugged = true;
        auto& device = Start(config);
        // Class 3 has its memory at another base than classes 4 and 5. The two addresses put in
        // the ROM header, base + 0x200 and base + 0x600, have to follow it.
        const uint32_t base = c.cpuClass == 3 ? 0x20000000u : 0x40000000u;
        const auto rom = MakeV6Rom(false, c.signature, 0, base + 0x200, base + 0x600);
        WriteFile(Scratch("boot.rom"), rom);
        // The ROM's own base address is 0 and the custom base is off, so the address logged below
        // can come only from the CPU class.
        sink_.m_Config.m_UseCustomBase = 0;
        // The boot ROM does not answer: the time-out runs out in virtual time.
        RunAdvancingClock(clock_, usb_, [&] { EXPECT_EQ(brov_.UBS_Ping(0, 100), 0); });
        // Has to come before Load_BOOT: the boot ROM takes the loader, and it is the loader that
        // takes the boot image.
        ASSERT_EQ(dlg_.Load_UBS(0), 1) << Log();
        // The elapsed time is exactly zero because virtual time does not move during the load.
        EXPECT_TRUE(HasLine("UBS(USB Boot Supporter) Load Complete! - (0sec 00)")) << Log();
        FollowReenumeration(device, "ubs6");
        ASSERT_EQ(brov_.UBS_Ping(0, 300), 1);
        ASSERT_EQ(dlg_.Load_BOOT(0), 1) << Log();
        EXPECT_EQ(dlg_.processText, "Load BOOT");
        EXPECT_NE(Log().find(BrovFormat("Base Address=0x%x", base)), std::string::npos) << Log();
        EXPECT_TRUE(HasLine("BOOT Load Complete! - (0sec 00)")) << Log();
        // What the device received has the ROM's length but a '?' at byte 11. The change is made
        // in the copy that is sent; the file on disk must stay as it was, or the next load would
        // start from an altered ROM.
        const auto stored = ReadFile(usb_.Base() + "/store/" + config.port + "/boot.bin");
        ASSERT_EQ(stored.size(), rom.size());
        EXPECT_EQ(stored[11], '?');
        EXPECT_EQ(ReadFile(Scratch("boot.rom")), rom) << "the file keeps its marker byte";
        FollowReenumeration(device, "v6");
        // An answer to Ping with the V6 protocol version shows that the boot image is running, not
        // merely stored.
        uint32_t version = 0;
        ASSERT_EQ(brov_.Ping(0, 300, &version), 1);
        EXPECT_EQ(version, BROV_V6_PROTOCOL_VERSION);
        const auto events = device.Events();
        EXPECT_EQ(events.front(), "bootrom loaded class " + std::to_string(c.cpuClass));
        EXPECT_NE(std::find(events.begin(), events.end(), "init code 1024"), events.end());
        // Start calls Init again in the next round, so the driver is closed here first, and the
        // sink is emptied to keep this round's lines from satisfying the next one's checks.
        brov_.Destroy();
        sink_.ClearAll();
        // Off the bus: the next case's device is the only one.
        device.Unplug();
        ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    }
}

// A ROM with an unknown CPU type must stop both loads on the host side, before a byte goes to the
// device.
TEST_F(V6Dlg, BootLoadsRefuseABadRomWithAdvice) {
    usbdevsim::SimDeviceConfig config;
    config.port = "bootbad";
    config.personality = "bootrom6";
    config.cpuClass = 4;
    auto& device = Start(config);
    WriteFile(Scratch("boot.rom"), MakeV6Rom(false, "99XX"));
    EXPECT_EQ(dlg_.Load_UBS(0), 0);
    EXPECT_EQ(dlg_.Load_BOOT(0), 0);
    // Two notices for each load: the reason from the ROM check, then the advice. Index 1 is
    // therefore the advice that follows the first load's failure.
    ASSERT_EQ(notice_.shown.size(), 4u);
    EXPECT_EQ(
        notice_.shown[1],
        "Please do followings ... ...\n\n[1] Remove USB Cable\n\n[2] Select proper Rom File\n\n"
        "[3] Reconnect USB Cable");
    EXPECT_EQ(device.CommandsReceived(), 0u) << "nothing is sent";
}

// Writes a chain of two images, each to its own memory, with a serial number ahead of them. The
// device's event list is compared whole, which fixes the order as well as the content.
TEST_F(V6Dlg, FirmwareChainToTwoTargetsWithTheSerialNumber) {
    usbdevsim::SimDeviceConfig config;
    config.port = "fw";
    config.personality = "v6";
    // 7000 divides neither 16384 nor 19520, so neither image ends on a piece boundary.
    config.v6.pullPiece = 7000;
    auto& device = Start(config);
    const auto rom = MakeChain(4096, {16384, 19520});
    ASSERT_EQ(rom.size(), 40000u);
    WriteFile(Scratch("boot.rom"), rom);
    Config& c = sink_.m_Config;
    // With the sequence on, image n goes to entry n of the target list: 16384 bytes to memory 1
    // and 19520 bytes to memory 2.
    c.m_UseTargetSequence = 1;
    c.m_TargetCount = 2;
    c.m_TargetMemories = {1, 2};
    c.m_SerialCount = 7;
    c.m_ProductNumber = 0x12;
    c.m_OverwriteSerial = 1;
    ASSERT_EQ(dlg_.WriteFirmware(), 1) << Log();
    const auto events = device.Events();
    // The 32 characters begin with the product number as four hex digits (0012), go on with the
    // twelve digits of the fixed MAC and end with the count, here 7. The serial goes out before
    // the first image.
    const std::vector<std::string> expected = {
        "serial 1 " + std::string("00120211223344552612140000000007"), "firmware 16384 memory 1",
        "firmware 19520 memory 2"};
    EXPECT_EQ(events, expected);
    // The store keeps the last image: the second one, byte for byte.
    EXPECT_EQ(ReadFile(usb_.Base() + "/store/fw/firmware.bin"),
              std::vector<uint8_t>(rom.begin() + 20480, rom.end()));
    EXPECT_TRUE(HasLine("\r\n[INFO] Rom file consists of 2 number of images") ||
                Log().find("[INFO] Rom file consists of 2 number of images") != std::string::npos)
        << Log();
    EXPECT_NE(Log().find("[INFO] Image No.2 : 19520 bytes, Target (NOR)"), std::string::npos)
        << Log();
    EXPECT_EQ(dlg_.processText, "Firmware Writing (2/2)");
    EXPECT_EQ(c.m_SerialCount, 8) << "overwrite set: the count advances";
    EXPECT_EQ(sink_.Progress().back(), 100);
}

// Covers the two ways to end up with one write: a file that is a single image, and a chain with
// the target sequence off. Both go to memory 0, the default target.
TEST_F(V6Dlg, FirmwareSingleImageAndTargetSequenceOff) {
    usbdevsim::SimDeviceConfig config;
    config.port = "fw1";
    config.personality = "v6";
    auto& device = Start(config);
    Config& c = sink_.m_Config;
    c.m_OverwriteSerial = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        std::string written;
    };
    // The size word at offset 28 equals the file length, which is what marks a file as a single
    // image and not the lead block of a chain.
    auto single = MakeV6Rom(false, "54xx", 0, 0, 0, 9000);
    NvPutLe32(&single[28], 9000);
    const Case cases[] = {
        {"one image to the default target", single, "firmware 9000 memory 0"},
        {"the chain's first image only", MakeChain(4096, {16384, 19520}),
         "firmware 16384 memory 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WriteFile(Scratch("boot.rom"), k.rom);
        sink_.ClearAll();
        ASSERT_EQ(dlg_.WriteFirmware(), 1) << Log();
        // Both cases use the same device, whose events add up, so only the newest one is compared.
        EXPECT_EQ(device.Events().back(), k.written);
        EXPECT_EQ(Log().find("number of images"), std::string::npos) << "one image lists none";
    }
}

// Pins down when the serial count moves, which matters because the count goes into the next
// device's number. A write the device refuses still uses up a number; a device with serial status
// 3 and no overwrite does not; a file refused before sending does not either, even with overwrite
// set.
TEST_F(V6Dlg, FirmwareFailuresAndTheSerialCount) {
    // The second image starts at 4096 + 16384 = 20480, so its size word is at 20508. Setting it to
    // 0 breaks the chain after a good first image, and even that first image must not be sent.
    auto brokenChain = MakeChain(4096, {16384, 19520});
    NvPutLe32(&brokenChain[20480 + 28], 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        uint32_t capacity;
        uint32_t serialStatus;  // as read at connect
        int overwrite;
        bool sent;  // anything sent to the device
        std::vector<std::string> lines;
        int countAfter;
    };
    // The first case's capacity of 1000 bytes is below the 16384 of the first image, so the device
    // turns the write down. An empty list of lines stands for a write that succeeds.
    const Case cases[] = {
        {"a refused write still advances the count",
         MakeChain(4096, {16384, 19520}),
         1000,
         0,
         0,
         true,
         {"Target Memory = ", "Firmware Write Failure!"},
         8},
        {"serial status 3 without overwrite keeps the count",
         MakeChain(4096, {16384, 19520}),
         64u << 20,
         3,
         0,
         true,
         {},
         7},
        {"a broken chain sends nothing",
         brokenChain,
         64u << 20,
         0,
         1,
         false,
         {"Illegal ROM File Format (an image of 0 bytes at offset 20480)"},
         7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        usbdevsim::SimDeviceConfig config;
        config.port = std::string("fwf") + std::to_string(&k - cases);
        config.personality = "v6";
        config.v6.firmwareCapacity = k.capacity;
        config.v6.serialStatus = k.serialStatus;
        auto& device = Start(config);
        WriteFile(Scratch("boot.rom"), k.rom);
        Config& c = sink_.m_Config;
        c.m_SerialCount = 7;
        c.m_OverwriteSerial = k.overwrite;
        BROV_V6_DEVICE_INFO_T info;  // read at connect
        // Reads the device information before the write, so that the driver already holds the
        // serial status when WriteFirmware decides about the serial number.
        ASSERT_EQ(brov_.DeviceInfoRead(0, &info), 1);
        ASSERT_EQ(brov_.DeviceInfo().SerialStatus, k.serialStatus);
        // Counted after the information read, so that the read's own traffic is not taken for part
        // of the write.
        const uint32_t before = device.CommandsReceived();
        const int ok = dlg_.WriteFirmware();
        EXPECT_EQ(ok, k.lines.empty() ? 1 : 0) << Log();
        for (const std::string& line : k.lines)
            EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
        EXPECT_EQ(device.CommandsReceived() > before, k.sent);
        EXPECT_EQ(c.m_SerialCount, k.countAfter);
        brov_.Destroy();
        sink_.ClearAll();
        device.Unplug();
        ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    }
}

// Calls HostInformation three times on one box: with the PC's MAC address, with Bluetooth and WiFi
// addresses, and with a MAC address that cannot be read.
TEST_F(V6Dlg, HostInformationText) {
    Config& c = sink_.m_Config;
    c.m_CustomNumber = 0x33;
    c.m_ProductNumber = 0x12;
    c.m_SerialCount = 0x2A;
    // Sizes are set in KB and shown in MB: 34816 / 1024 = 34. The count shown is the two further
    // areas plus the first one, so 3, and the zero in the third slot is not listed.
    c.m_HiddenAreaSizeKB = 34816;
    c.m_MultiHiddenAreaNum = 2;
    c.m_MultiHiddenAreaSizeKB = {2048, 4096, 0};
    c.m_DownloadOption = 5;
    c.m_UseCustomBase = 1;
    c.m_CustomBase = 0x41000000;
    c.m_OverwriteSerial = 1;
    CEditInfo box;
    dlg_.HostInformation(box);
    const std::string text = box.Text();
    for (const char* line :
         {"Custom Number : 0x33", "Product Number : 0x12   Serial Count : 0x002A",
          "PC MAC Address : 02-11-22-33-44-55", "Number of Hidden Area : 3 ( 34MB / 2MB / 4MB )",
          "Download Option Flag : 0x05", "Base Address : 0x41000000",
          "Target Sequence : Default Target", "Overwrite Serial Number : Yes"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(text.rfind("========== HOST INFORMATION ==========\r\n[ INI File Location ]\r\n", 0),
              0u)
        << text;

    c.m_BtUseAddress = 1;
    c.m_BtNap = 0x1234;
    c.m_BtUap = 0x56;
    c.m_BtLap = 0x789ABC;
    c.m_WifiUseMac = 1;
    c.m_WifiOui = 0x0A0B0C;
    c.m_WifiNic = 0x0D0E0F;
    // The same box is filled again. The PC MAC line from the first call must be gone, so the new
    // text replaces the old and is not added to it.
    dlg_.HostInformation(box);
    const std::string both = box.Text();
    // With both addresses in use the configured 0x33 gives way to 0xF2, and the Bluetooth and WiFi
    // lines take the place of the PC's MAC address.
    EXPECT_NE(both.find("Custom Number : 0xF2"), std::string::npos) << both;
    EXPECT_EQ(both.find("PC MAC Address"), std::string::npos) << both;
    EXPECT_NE(both.find("Bluetooth Address : 1234-56-789ABC (NAP-UAP-LAP)"), std::string::npos)
        << both;
    EXPECT_NE(both.find("WiFi MAC Address : 0A0B0C-0D0E0F (OUI-NIC)"), std::string::npos) << both;

    dlg_.SerialSource().SetMacProvider([](std::array<uint8_t, 6>*) { return false; });
    // Both flags go off again, because with them on the text has no PC MAC line and the failed
    // read would not show.
    c.m_BtUseAddress = c.m_WifiUseMac = 0;
    dlg_.HostInformation(box);
    EXPECT_NE(box.Text().find("PC MAC Address Read Failure!"), std::string::npos);
}

// Checks the lines for three kinds of disk, each of which describes its hidden areas differently,
// and for three serial states.
TEST_F(V6Dlg, TargetDeviceInformationLines) {
    const std::string serial32 = "0012021122334455261214000000002A";
    struct Case {
        const char* name;
        uint32_t disk;
        uint32_t serialStatus;
        std::vector<uint32_t> areas;  // NAND further pages or OMNIDISK sectors
        uint32_t roArea;
        std::vector<std::string> lines;
    };
    // Status 1 shows the first 16 characters of the serial, status 3 all 32, and status 0 none.
    // The further NAND areas are numbered from 0, so (2) is the third, 300. The 69632 pages are
    // not set here but come from the simulator's defaults; at 512 bytes a page they make 34816 KB.
    const Case cases[] = {
        {"NAND with three further areas",
         BROV_V6_DISK_NAND,
         1,
         {100, 200, 300},
         64,
         {"Default Disk : NAND Drive", "Device Serial Number Type : SN_VALID_16",
          "Device Serial Number : [0012021122334455]", "Target NAND's Hidden Information",
          "  HiddenAreaPageSize = 69632", "  MultiHiddenArea = 3",
          "    MultiHiddenAreaPageSize(2) = 300", "  ROArea = 64"}},
        {"OMNIDISK",
         BROV_V6_DISK_OMNIDISK,
         3,
         {1000, 2000, 3000, 4000},
         0,
         {"Default Disk : OMNIDISK Drive", "Device Serial Number : [ " + serial32 + "]",
          "Target SD/MMC's Hidden Information", "  HiddenAreaNum = 4",
          "  HiddenAreaSectorSize = 4000"}},
        {"HDD",
         BROV_V6_DISK_HDD,
         0,
         {},
         0,
         {"Default Disk : HDD Drive", "Device Serial Number : NOT EXIST",
          "Device's Hidden Size : 69632 pages"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        usbdevsim::SimDeviceConfig config;
        config.port = std::string("info") + std::to_string(&k - cases);
        config.personality = "v6";
        config.v6.defaultDisk = k.disk;
        config.v6.serialStatus = k.serialStatus;
        config.v6.serial = serial32;
        config.v6.roArea = k.roArea;
        if (k.disk == BROV_V6_DISK_NAND)
            config.v6.multiHiddenPages = k.areas;
        else if (k.disk == BROV_V6_DISK_OMNIDISK)
            config.v6.hiddenSectors = k.areas;
        auto& device = Start(config);
        BROV_V6_DEVICE_INFO_T info;
        ASSERT_EQ(brov_.DeviceInfoRead(0, &info), 1);
        // Shared by all three reads below, so it has to hold the longest of them. The test does
        // not look at the bytes.
        uint8_t bytes[BROV_V6_HIDDEN_INFO_SIZE];
        // The read must match the disk and come before TargetDeviceInformation, which prints from
        // what the driver has read. An HDD gives only 4 bytes, the one hidden size.
        if (k.disk == BROV_V6_DISK_NAND) {
            ASSERT_EQ(brov_.Hidden_InfoRead(0, bytes, BROV_V6_HIDDEN_INFO_SIZE), 1);
        } else if (k.disk == BROV_V6_DISK_OMNIDISK) {
            ASSERT_EQ(brov_.Disk_InfoRead(0, bytes, BROV_V6_SDMMC_DISK_INFO_SIZE), 1);
        } else {
            ASSERT_EQ(brov_.Hidden_InfoRead(0, bytes, 4), 1);
        }
        // Leaves only the lines of the call below for the checks.
        sink_.ClearAll();
        dlg_.TargetDeviceInformation();
        for (const std::string& line : k.lines) EXPECT_TRUE(HasLine(line)) << line << "\n" << Log();
        brov_.Destroy();
        device.Unplug();
        ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    }
}

namespace {

// Looks for an exact event anywhere in the device's history, for tests where order does not
// matter. The list is fetched once so that both iterators belong to the same vector.
bool HasEvent(const usbdevsim::SimDevice& device, const std::string& event) {
    const auto events = device.Events();
    return std::find(events.begin(), events.end(), event) != events.end();
}

}  // namespace

// Runs a negative stage without a layout, then a stage with a layout the device turns down.
TEST_F(V6Dlg, DiskInitStagesAndTheirLines) {
    usbdevsim::SimDeviceConfig config;
    config.port = "init";
    config.personality = "v6";
    auto& device = Start(config);
    ASSERT_EQ(dlg_.DiskInit(0, -5, nullptr, 0), 1) << Log();
    // The stage travels as an unsigned 32-bit number, so -5 reaches the device as 4294967291,
    // while the log shows it signed.
    EXPECT_TRUE(HasEvent(device, BrovFormat("init %u", uint32_t(-5))));
    EXPECT_TRUE(HasLine("Disk Init (stage-5) Complete! - (0sec 00)")) << Log();
    EXPECT_EQ(sink_.Lines().back(), "");
    // A layout the device refuses.
    BROV_V6_HIDDEN_LAYOUT_T layout;
    layout.MultiHiddenArea = 9;
    const auto bytes = PackV6HiddenLayout(layout);
    EXPECT_EQ(dlg_.DiskInit(0, 1, bytes.data(), uint16_t(bytes.size())), 0);
    EXPECT_NE(Log().find("Disk Init (stage1) Failure!"), std::string::npos) << Log();
}

// Follows four files into their places: kernel and ramdisk share hidden area 0, the logo goes to
// area 1 and the MTD file to the read-only area. The kernel file must exist before the ramdisk is
// written, since its size is checked against the room reserved for it.
TEST_F(V6Dlg, KernelRamdiskLogoAndMtdInTheHiddenAreas) {
    usbdevsim::SimDeviceConfig config;
    config.port = "hidden";
    config.personality = "v6";
    config.v6.multiHiddenPages = {1100};
    auto& device = Start(config);
    Config& c = sink_.m_Config;
    c.m_LinuxKernelPath = Scratch("kernel.img");
    c.m_RamdiskPath = Scratch("ramdisk.img");
    c.m_LogoImagePath = Scratch("logo.bin");
    c.m_MtdPath = Scratch("mtd.bin");
    c.m_KernelSizeKB = 4096;
    c.m_MultiHiddenAreaNum = 1;
    WriteFile(c.m_LinuxKernelPath, Pattern(5000, 4));
    WriteFile(c.m_RamdiskPath, Pattern(3000, 5));
    // 480 * 272 * 2 = 261120 bytes, exactly 510 pages of 512, so the logo has no partly filled
    // last page.
    const auto logo = Pattern(480 * 272 * 2, 6);
    WriteFile(c.m_LogoImagePath, logo);
    WriteFile(c.m_MtdPath, Pattern(777, 7));

    ASSERT_EQ(dlg_.WriteKernelImage(), 1) << Log();
    // Room for 4 KB of a 5 KB kernel: the ramdisk would overwrite its tail.
    c.m_KernelSizeKB = 4;
    size_t before = device.Events().size();
    // The size is rounded up: 5000 bytes count as 5 KB against a limit of 4 KB.
    EXPECT_EQ(dlg_.WriteRamdiskFile(), 0);
    EXPECT_NE(Log().find("Kernel Image (5 KB) is larger than Kerel File Size(KB) (4 KB)"),
              std::string::npos)
        << Log();
    EXPECT_EQ(device.Events().size(), before) << "nothing sent";
    c.m_KernelSizeKB = 4096;
    ASSERT_EQ(dlg_.WriteRamdiskFile(), 1) << Log();
    EXPECT_TRUE(HasEvent(device, "hidden 0 page 8 bytes 5000"));
    // The kernel starts at page 8 and has 4096 KB reserved, which is 8192 pages, so the ramdisk
    // starts at 8 + 8192 = 8200. The reserved size decides this, not the kernel's real 5000 bytes.
    EXPECT_TRUE(HasEvent(device, "hidden 0 page 8200 bytes 3000")) << "after the kernel's 4096 KB";

    // A 480x272 16-bit logo is 261120 bytes, 510 pages: 2 x 510 + 1 = 1021 pages of room.
    c.m_MultiHiddenAreaSizeKB[0] = 510;
    // 510 KB make 1020 pages, one short of the 1021 required. The 511 KB set afterwards make 1022
    // and pass.
    EXPECT_EQ(dlg_.WriteLogoImage(), 0);
    EXPECT_NE(
        Log().find(
            "There is no space at \"Hidden Area 2\" for Logo Image. (HiddenNum=1,HA2=1020pages, "
            "Required=1021pages)"),
        std::string::npos)
        << Log();
    c.m_MultiHiddenAreaSizeKB[0] = 511;
    // A logo for the 800x480 screen is refused before any page is written.
    c.m_LogoImageType = 3;
    before = device.Events().size();
    EXPECT_EQ(dlg_.WriteLogoImage(), 0);
    EXPECT_NE(Log().find("The BIN file size is wrong!"), std::string::npos) << Log();
    EXPECT_EQ(device.Events().size(), before);
    // Type 0 accepts the 480x272 file that type 3 has just refused.
    c.m_LogoImageType = 0;
    before = device.Events().size();
    ASSERT_EQ(dlg_.WriteLogoImage(), 1) << Log();
    const auto events = device.Events();
    // Cuts off the events from before the call, leaving the three writes of the logo: page 0, the
    // picture from page 1 on, and page 0 once more.
    const std::vector<std::string> logoEvents(events.begin() + long(before), events.end());
    EXPECT_EQ(logoEvents,
              (std::vector<std::string>{"hidden 1 page 0 bytes 512", "hidden 1 page 1 bytes 261120",
                                        "hidden 1 page 0 bytes 512"}));
    const auto area = ReadFile(usb_.Base() + "/store/hidden/v6-hidden-1.bin");
    ASSERT_GE(area.size(), 512u + logo.size());
    // Expected content of page 0 after the last write: 0xF0 in the first byte, the picture's
    // length in pages as a little-endian word at offset 4 (510 is FE 01 00 00), and 0xFF
    // elsewhere.
    std::vector<uint8_t> flag(512, 0xFF);
    flag[0] = 0xF0;
    NvPutLe32(&flag[4], 510);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 512), flag);
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 512, area.begin() + 512 + long(logo.size())),
              logo);

    ASSERT_EQ(dlg_.WriteMTD(), 1) << Log();
    EXPECT_TRUE(HasEvent(device, "ro-area 777"));
    c.m_LinuxKernelPath = Scratch("missing.img");
    EXPECT_EQ(dlg_.WriteKernelImage(), 0);
    EXPECT_NE(Log().find("Kernel Image Write Failure!"), std::string::npos);
}

// Works on the data disk from the partition table up: the later image, sample and ramdisk steps
// rely on the three partitions made near the start.
TEST_F(V6Dlg, PartitionsImagesSamplesAndTheRamdiskInTheFirstPartition) {
    usbdevsim::SimDeviceConfig config;
    config.port = "parts";
    config.personality = "v6";
    config.v6.pullPiece = 4096;
    auto& device = Start(config);
    Config& c = sink_.m_Config;
    c.m_PartitionNum = 5;
    EXPECT_EQ(dlg_.DATA_Partition(), 0);
    EXPECT_NE(Log().find("PartitionNumber(=5) is invalid."), std::string::npos);

    c.m_PartitionNum = 3;
    // Sizes are in KB, and the fourth slot is unused with three partitions. The limits tested
    // further down come from here: 4096 KB for partition index 1 and 8192 KB for index 0.
    c.m_PartitionSize = {8192, 4096, 16384, 0};
    c.m_PartitionType = {1, 2, 1, 0};
    c.m_PartitionLabel = {"DATA", "", "A LONGER LABEL", ""};
    ASSERT_EQ(dlg_.DATA_Partition(), 1) << Log();
    EXPECT_TRUE(HasEvent(device, "partitions 3"));

    // Image into the raw partition; one too big for it fails.
    WriteFile(Scratch("part.img"), Pattern(6000, 8));
    ASSERT_EQ(dlg_.DATA_Image_Write(1, Scratch("part.img")), 1) << Log();
    EXPECT_TRUE(HasEvent(device, "image partition 1 bytes 6000"));
    // One byte more than the 4096 KB of partition index 1.
    WriteFile(Scratch("huge.img"), Pattern(4096 * 1024 + 1, 9));
    EXPECT_EQ(dlg_.DATA_Image_Write(1, Scratch("huge.img")), 0);
    EXPECT_NE(Log().find("Partition_WriteImage Failure!"), std::string::npos);
    EXPECT_EQ(dlg_.DATA_Image_Write(1, Scratch("none.img")), 0);
    EXPECT_NE(Log().find("Couldn't open " + Scratch("none.img")), std::string::npos);

    // Two files and a folder of three: five files, the folder entered and left.
    const std::string tree = Scratch("samples");
    std::filesystem::create_directories(tree + "/sub");
    WriteFile(tree + "/a.txt", Pattern(10, 1));
    WriteFile(tree + "/b.txt", Pattern(20, 2));
    for (const char* name : {"c.bin", "d.bin", "e.bin"})
        WriteFile(tree + "/sub/" + name, Pattern(3000, 3));
    // Counts files in subfolders too, but not the folders themselves: 2 + 3 = 5. This is the total
    // in the progress text "(5/5)".
    EXPECT_EQ(CBROVDlg::CountFiles(tree), 5);
    c.m_PartitionSamplePath[0] = tree;
    const size_t before = device.Events().size();
    ASSERT_EQ(dlg_.PartitionSampleWrite(0), 1) << Log();
    const auto events = device.Events();
    const std::vector<std::string> copied(events.begin() + long(before), events.end());
    // The files arrive in name order, and the folder is made before its contents. Events give bare
    // names without the folder's path.
    EXPECT_EQ(copied,
              (std::vector<std::string>{"file a.txt 10", "file b.txt 20", "mkdir sub",
                                        "file c.bin 3000", "file d.bin 3000", "file e.bin 3000"}));
    // The text counts partitions from 1, while the argument counts from 0.
    EXPECT_EQ(dlg_.processText, "Partition1 Sample Write (5/5)");
    EXPECT_EQ(dlg_.SampleFilesDone(), 5);
    c.m_PartitionSamplePath[2].clear();
    // An empty path means there is nothing to copy: the step warns and still succeeds, so a run
    // over several partitions is not stopped by it.
    EXPECT_EQ(dlg_.PartitionSampleWrite(2), 1);
    EXPECT_TRUE(HasLine("Warning: Sample File Path is Empty")) << Log();

    // The ramdisk goes raw to the first partition (sector 2048 of the disk).
    c.m_RamdiskPath = Scratch("ramdisk.img");
    // 136 sectors are 69632 bytes, about 0.07 MB, which the progress text rounds to 0.1.
    const auto ramdisk = Pattern(136 * 512, 10);
    WriteFile(c.m_RamdiskPath, ramdisk);
    ASSERT_EQ(dlg_.WriteRamdiskFileToFS(), 1) << Log();
    // The simulator's image of the whole disk, so the first partition begins at byte 2048 * 512 =
    // 1048576.
    const auto disk = ReadFile(usb_.Base() + "/store/parts/v6-data.img");
    ASSERT_GE(disk.size(), 2048u * 512 + ramdisk.size());
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 2048 * 512,
                                   disk.begin() + 2048 * 512 + long(ramdisk.size())),
              ramdisk);
    EXPECT_EQ(dlg_.progressText, "0.1 / 0.1 MB");
    // One sector over the 8 MB of the first partition does not fit.
    c.m_RamdiskPath = Scratch("bigram.img");
    // 8192 * 1024 is the exact size of the first partition; the extra 512 bytes would run into
    // whatever follows it.
    WriteFile(c.m_RamdiskPath, Pattern(8192 * 1024 + 512, 11));
    EXPECT_EQ(dlg_.WriteRamdiskFileToFS(), 0);
    EXPECT_NE(Log().find("WriteRamdiskFileToFS : RamDisk is too big!"), std::string::npos) << Log();
}
