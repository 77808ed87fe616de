// Every V6 operation against the simulated device's V6 image.
#include "V6TestSupport.h"

#include <filesystem>

using namespace brovtest;
using namespace v6test;

namespace {

// Pairs a host-side CBrovUSB with a simulated v6 device under a scratch USB root. A test fills a
// config, calls Start, runs operations on brov_, and then judges them by their return values, by
// the log and progress kept in sink_, and by what the device left in its store and event list.
// Start has to run before Events or HasEvent, because device_ is null until then. Members are
// destroyed in reverse order, so brov_ goes before the sink and window whose addresses it was
// given, and usb_ goes last.
class SimV6 : public ::testing::Test {
protected:
    // Port and personality are overwritten here, so a test sets just the other fields. A failing
    // ASSERT returns from Start alone: the failure is recorded, but the calling test carries on.
    void Start(usbdevsim::SimDeviceConfig config = {}) {
        config.port = "v6dev";
        config.personality = "v6";
        device_ = &usb_.Add(config);
        ASSERT_EQ(brov_.Init(&window_, 1, &sink_), 1);
        ASSERT_EQ(brov_.ScanDevices(), 1);
        ASSERT_EQ(brov_.GetEvents(0), USBDRV_EVENT_ARRIVAL);
        // The arrival is cleared so that a test does not begin with it pending.
        brov_.ClearEvents(0);
        brov_.SetTimeoutAll(5000);
    }
    ~SimV6() override {
        // InformationRecordsFollowTheDefaultDisk never calls Start and destroys its own CBrovUSB,
        // and a skipped test ends before Start, so the driver may not be running here.
        if (UsbDrv_IsInitialized()) brov_.Destroy();
    }
    // The v6dev folder is the port name set in Start; the two have to change together.
    std::string Store(const std::string& name) const {
        return usb_.Base() + "/store/v6dev/" + name;
    }
    std::string Scratch(const std::string& name) const { return usb_.Base() + "/" + name; }
    std::vector<std::string> Events() const { return device_->Events(); }
    bool HasEvent(const std::string& event) const {
        // Events returns a fresh vector on each call. The local copy makes begin and end belong to
        // the same one.
        const auto events = Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    ScratchUsb usb_;
    usbdevsim::SimDevice* device_ = nullptr;
    NullWindow window_;
    RecordingDownloadSink sink_;
    CBrovUSB brov_;
};

// The device sets the pace: each CONTINUE answer names how many bytes it wants next, and another
// ack ends the loop. The result is 1 for DONE alone; a failed command, response or send gives 0.
// The number of bytes sent is not compared with the image at the end, so the caller checks the
// stored file.
int WriteFirmware(CBrovUSB& b, const std::vector<uint8_t>& image, uint32_t memory) {
    if (!b.FirmwareWriteCmd(0, uint32_t(image.size()), memory)) return 0;
    size_t sent = 0;
    for (;;) {
        uint8_t ack = 0;
        uint32_t size = 0, p0 = 0, p1 = 0;
        if (!b.FirmwareWriteRsp(0, &ack, &size, &p0, &p1)) return 0;
        if (ack != BROV_V6_ACK_CONTINUE) return ack == BROV_V6_ACK_DONE ? 1 : 0;
        // The range is tested first, so a request past the end never reaches the send. With a
        // 100000-byte image and 98304 bytes sent, a request for 4096 would end at 102400 and gives
        // 0.
        if (sent + size > image.size() || !b.BROV_SendData(0, image.data() + sent, size)) return 0;
        sent += size;
    }
}

// The steps build on each other: connect, open a session, format, fill the areas, write serial and
// firmware, close the session. The writes into the hidden areas depend on the layout given at
// formatting.
TEST_F(SimV6, ConnectAndWriteANandDevice) {
    usbdevsim::SimDeviceConfig config;
    // Comes back below as one multi hidden area of 64 pages.
    config.v6.multiHiddenPages = {64};
    Start(config);
    uint32_t version = 0;
    ASSERT_EQ(brov_.Ping(0, 300, &version), 1);
    EXPECT_EQ(version, BROV_V6_PROTOCOL_VERSION);
    EXPECT_EQ(brov_.Disk_Select(0, 0), 1);
    int worked = 0;
    // With 0 as the second argument and no layout this only connects; the call with 1 further down
    // formats.
    EXPECT_EQ(brov_.Disk_Init(0, 0, nullptr, 0, &worked), 1);
    EXPECT_EQ(worked, 1);
    EXPECT_EQ(sink_.Progress(), (std::vector<int>{0, 50, 100}));

    BROV_V6_DEVICE_INFO_T info;
    ASSERT_EQ(brov_.DeviceInfoRead(0, &info), 1);
    EXPECT_EQ(info.DefaultDisk, BROV_V6_DISK_NAND);
    EXPECT_EQ(info.SerialStatus, 0u);
    uint8_t disk[12];
    ASSERT_EQ(brov_.Disk_InfoRead(0, disk, sizeof disk), 1);
    const auto nand = UnpackV6NandDiskInfo(disk);
    EXPECT_EQ(nand.BootMB, 6u);
    EXPECT_EQ(nand.NandMB, 256u);
    uint8_t hidden[88];
    ASSERT_EQ(brov_.Hidden_InfoRead(0, hidden, sizeof hidden), 1);
    // The layout takes up the last 44 of the 88 bytes.
    auto layout = UnpackV6HiddenLayout(hidden + 44);
    EXPECT_EQ(layout.HiddenAreaPageSize, 69632u);
    EXPECT_EQ(layout.MultiHiddenArea, 1u);
    EXPECT_EQ(layout.MultiHiddenAreaPageSize[0], 64u);

    ASSERT_EQ(brov_.SessionStart(0), 1);
    // Formatting lays the hidden areas out anew.
    BROV_V6_HIDDEN_LAYOUT_T fresh;
    fresh.HiddenAreaPageSize = 4096;
    fresh.MultiHiddenArea = 2;
    // Area 0 is the one sized by HiddenAreaPageSize, so these two are areas 1 and 2 in the writes
    // below. Area 1 spans 128 * 512 = 65536 bytes, enough for the 60000-byte file. Area 2 has 16
    // pages: 3000 bytes need 6 pages, and from page 15 they would reach page 21.
    fresh.MultiHiddenAreaPageSize[0] = 128;
    fresh.MultiHiddenAreaPageSize[1] = 16;
    fresh.ROArea = 8;
    const auto freshBytes = PackV6HiddenLayout(fresh);
    ASSERT_EQ(brov_.Disk_Init(0, 1, freshBytes.data(), uint16_t(freshBytes.size())), 1);
    ASSERT_EQ(brov_.Hidden_InfoRead(0, hidden, sizeof hidden), 1);
    EXPECT_EQ(Hex(hidden + 44, 44), Hex(freshBytes.data(), 44));

    const auto buffer = Pattern(3000, 1);
    ASSERT_EQ(brov_.Hidden_Write(0, 0, 2, buffer.data(), uint32_t(buffer.size())), 1);
    auto stored = ReadFile(Store("v6-hidden-0.bin"));
    // The write began at page 2, so the data sits behind 2 * 512 = 1024 bytes.
    ASSERT_EQ(stored.size(), 1024 + buffer.size());
    EXPECT_EQ(Hex(stored.data() + 1024, buffer.size()), Hex(buffer.data(), buffer.size()));

    const auto file = Pattern(60000, 2);
    WriteFile(Scratch("logo.bin"), file);
    // Drops the progress recorded so far, so the last entries checked below come from this file
    // write.
    sink_.ClearAll();
    ASSERT_EQ(brov_.Hidden_WriteFile(0, 1, 0, Scratch("logo.bin")), 1) << sink_.m_SystemLog.Text();
    EXPECT_EQ(ReadFile(Store("v6-hidden-1.bin")), file);
    EXPECT_EQ(sink_.Progress().back(), 100);
    // 60000 bytes are about 0.06 MB, which one decimal rounds up to 0.1 on both sides.
    EXPECT_EQ(sink_.ProgressTexts().back(), "0.1 / 0.1 MB");
    // A write beyond its area is refused by the device.
    EXPECT_EQ(brov_.Hidden_Write(0, 2, 15, buffer.data(), uint32_t(buffer.size())), 0);

    const auto mtd = Pattern(150000, 3);
    WriteFile(Scratch("mtd.bin"), mtd);
    ASSERT_EQ(brov_.Hidden_ROArea_WriteFile(0, Scratch("mtd.bin")), 1) << sink_.m_SystemLog.Text();
    EXPECT_EQ(ReadFile(Store("v6-roarea.bin")), mtd);

    const std::string serial = "0123456789ABCDEF0123456789ABCDEF";
    ASSERT_EQ(brov_.SerialNumberWrite(0, serial.c_str(), 1), 1);
    ASSERT_EQ(brov_.DeviceInfoRead(0, &info), 1);
    EXPECT_EQ(info.SerialStatus, 3u);
    // The serial number has 32 characters, so the length is given explicitly instead of relying on
    // a closing zero.
    EXPECT_EQ(std::string(info.SerialNumber.data(), 32), serial);

    const auto firmware = Pattern(100000, 4);
    ASSERT_EQ(WriteFirmware(brov_, firmware, 1), 1) << sink_.m_SystemLog.Text();
    EXPECT_EQ(ReadFile(Store("firmware.bin")), firmware);
    EXPECT_TRUE(HasEvent("firmware 100000 memory 1"));
    ASSERT_EQ(brov_.SessionEnd(0, 1), 1);
    EXPECT_TRUE(HasEvent("session-end 1"));
}

// Partitioning comes first because the later steps rely on its result: the image goes to raw
// partition 1 and the files go to partition 0.
TEST_F(SimV6, PartitionsSectorsImagesAndFiles) {
    Start();
    BROV_V6_PARTITION_TABLE_T table;
    table.Count = 2;
    // Sizes are in kilobytes: 1024 shows up in the partition table as 2048 sectors of 512 bytes.
    // The size 0 in the next entry takes the rest of the disk.
    table.Entries[0] = {1024, 1, {'U', 'S', 'E', 'R', 'D', 'A', 'T', 'A'}};
    table.Entries[1] = {0, 0, {}};
    ASSERT_EQ(brov_.DATA_Partition(0, table), 1) << sink_.m_SystemLog.Text();
    EXPECT_EQ(sink_.Progress().back(), 100);

    std::vector<uint8_t> mbr(512);
    // Sector access is three calls in a fixed order: the command, the data, then the closing
    // response. The data has to be taken completely before the response can be read.
    ASSERT_EQ(brov_.Disk_ReadCmd(0, 0, 512), 1);
    ASSERT_EQ(brov_.BROV_ReceiveData(0, mbr.data(), 512), 1);
    ASSERT_EQ(brov_.Disk_ReadRsp(0), 1);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // Table entries start at byte 446 and are 16 bytes long, with the first sector at +8 and the
    // sector count at +12. Partition 0 covers sectors 2048 to 4095, so partition 1 starts at 4096
    // and runs to the end of the 131072-sector disk.
    EXPECT_EQ(NvGetLe32(&mbr[446 + 8]), 2048u);
    EXPECT_EQ(NvGetLe32(&mbr[446 + 12]), 2048u);
    EXPECT_EQ(NvGetLe32(&mbr[462 + 8]), 4096u);
    EXPECT_EQ(NvGetLe32(&mbr[462 + 12]), 131072u - 4096u);

    // Rounds down to whole sectors: 136 * 512 = 69632 bytes. Written from sector 10, they end
    // before sector 146 and stay clear of partition 0 at 2048.
    const auto sectors = Pattern(70000 / 512 * 512, 5);
    ASSERT_EQ(brov_.Disk_WriteCmd(0, 10, uint32_t(sectors.size())), 1);
    ASSERT_EQ(brov_.BROV_SendData(0, sectors.data(), uint32_t(sectors.size())), 1);
    ASSERT_EQ(brov_.Disk_WriteRsp(0), 1);
    std::vector<uint8_t> back(sectors.size());
    ASSERT_EQ(brov_.Disk_ReadCmd(0, 10, uint32_t(back.size())), 1);
    ASSERT_EQ(brov_.BROV_ReceiveData(0, back.data(), uint32_t(back.size())), 1);
    ASSERT_EQ(brov_.Disk_ReadRsp(0), 1);
    EXPECT_EQ(back, sectors);

    const auto image = Pattern(50000, 6);
    WriteFile(Scratch("part.img"), image);
    FILE* f = std::fopen(Scratch("part.img").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The caller opens and closes the file; the write only borrows the handle.
    EXPECT_EQ(brov_.DATA_Image_Write(0, 1, 0, f), 1) << sink_.m_SystemLog.Text();
    std::fclose(f);
    auto data = ReadFile(Store("v6-data.img"));
    // Guards the comparison below, which reads image.size() bytes from the start of partition 1.
    ASSERT_GE(data.size(), 4096u * 512 + image.size());
    EXPECT_EQ(Hex(data.data() + 4096u * 512, image.size()), Hex(image.data(), image.size()));

    // The order matters: mounting selects the partition, and FS_ChangeDir then selects the folder
    // that receives the file.
    ASSERT_EQ(brov_.FS_Mount(0, 0), 1);
    ASSERT_EQ(brov_.FS_MakeDir(0, "MUSIC"), 1);
    ASSERT_EQ(brov_.FS_ChangeDir(0, "MUSIC"), 1);
    const auto song = Pattern(30000, 7);
    // The two bytes C3 B6 are one character in UTF-8. The event checked below must show the same
    // bytes after the name has crossed as UTF-16.
    WriteFile(Scratch("s\xC3\xB6ng.mp3"), song);
    ASSERT_EQ(brov_.FS_FileWrite(0, Scratch("s\xC3\xB6ng.mp3")), 1) << sink_.m_SystemLog.Text();
    ASSERT_EQ(brov_.FS_ChangeDir(0, ".."), 1);
    EXPECT_TRUE(HasEvent("file s\xC3\xB6ng.mp3 30000"));
    // A missing folder is refused by the device.
    EXPECT_EQ(brov_.FS_ChangeDir(0, "VIDEO"), 0);
    EXPECT_TRUE(sink_.HasLineEnding("[ERR]  ERR_BROV_DRV_WRONG_PARAMETER"));
    // Partition 1 is raw and there is no partition 2: neither mounts.
    EXPECT_EQ(brov_.FS_Mount(0, 1), 0);
    EXPECT_EQ(brov_.FS_Mount(0, 2), 0);
}

// The partition's bytes, cut out of the device's data disk.
std::string CutPartition(const std::vector<uint8_t>& disk, int index, const std::string& path) {
    const uint8_t* e = &disk[446 + 16 * size_t(index)];
    // 64-bit, because the byte offset first * 512 no longer fits 32 bits from sector 8388608 on.
    const uint64_t first = NvGetLe32(e + 8), sectors = NvGetLe32(e + 12);
    // The disk file may end inside the partition or even before it. What is not there stays zero,
    // and the image still gets the full partition size.
    std::vector<uint8_t> part(size_t(sectors) * 512, 0);
    if (disk.size() > first * 512)
        std::copy(disk.begin() + long(first * 512),
                  disk.begin() + long(std::min<uint64_t>(disk.size(), (first + sectors) * 512)),
                  part.begin());
    WriteFile(path, part);
    return path;
}

// Returns an empty string on success and drops the output, so callers compare with "". On failure
// the text carries the output, which then appears in the test's message.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "cannot run " + command;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // This is the raw wait status, not the plain exit code: on Linux an exit code of 1 shows as
    // 256.
    const int status = pclose(pipe);
    return status == 0 ? std::string() : "exit " + std::to_string(status) + ": " + out;
}

// Host tools judge the volumes here, so the check does not depend on the project's own idea of
// FAT.
TEST_F(SimV6, FatPartitionsWrittenThroughTheFileCommandsAreRealVolumes) {
    for (const char* tool : {"fsck.fat", "mcopy", "mlabel"})
        if (Shell(std::string("command -v ") + tool) != "")
            GTEST_SKIP() << tool << " is not installed (Debian packages dosfstools, mtools)";
    Start();
    BROV_V6_PARTITION_TABLE_T table;
    table.Count = 3;
    table.Entries[0] = {4096, 1, {'P', 'I', 'C', 'T', 'U', 'R', 'E', 'S'}};
    // A raw partition between the two FAT ones makes the second volume start behind a gap that is
    // never mounted.
    table.Entries[1] = {2048, 0, {}};
    table.Entries[2] = {0, 1, {'S', 'T', 'O', 'R', 'E'}};
    ASSERT_EQ(brov_.DATA_Partition(0, table), 1) << sink_.m_SystemLog.Text();

    // A tree with nested folders, an empty file and one of several pieces.
    const std::string tree = Scratch("tree");
    std::filesystem::create_directories(tree + "/Album 2026/Deep");
    WriteFile(tree + "/readme.txt", Pattern(100, 1));
    WriteFile(tree + "/Album 2026/big.bin", Pattern(200000, 2));
    WriteFile(tree + "/Album 2026/Deep/empty.dat", {});
    WriteFile(tree + "/Album 2026/Deep/Long File Name.jpeg", Pattern(4097, 3));

    // The same tree goes into both FAT partitions, folder by folder, since FS_FileWrite puts a
    // file into the current folder under its own name.
    for (uint32_t partition : {0u, 2u}) {
        SCOPED_TRACE(partition);
        ASSERT_EQ(brov_.FS_Mount(0, partition), 1);
        ASSERT_EQ(brov_.FS_FileWrite(0, tree + "/readme.txt"), 1) << sink_.m_SystemLog.Text();
        ASSERT_EQ(brov_.FS_MakeDir(0, "Album 2026"), 1);
        ASSERT_EQ(brov_.FS_ChangeDir(0, "Album 2026"), 1);
        ASSERT_EQ(brov_.FS_FileWrite(0, tree + "/Album 2026/big.bin"), 1)
            << sink_.m_SystemLog.Text();
        ASSERT_EQ(brov_.FS_MakeDir(0, "Deep"), 1);
        ASSERT_EQ(brov_.FS_ChangeDir(0, "Deep"), 1);
        ASSERT_EQ(brov_.FS_FileWrite(0, tree + "/Album 2026/Deep/empty.dat"), 1);
        ASSERT_EQ(brov_.FS_FileWrite(0, tree + "/Album 2026/Deep/Long File Name.jpeg"), 1);
        // Deep lies two levels down, so two steps lead back to the root.
        ASSERT_EQ(brov_.FS_ChangeDir(0, ".."), 1);
        ASSERT_EQ(brov_.FS_ChangeDir(0, ".."), 1);
    }

    const auto disk = ReadFile(Store("v6-data.img"));
    const std::pair<int, const char*> volumes[] = {{0, "PICTURES"}, {2, "STORE"}};
    for (const auto& [index, label] : volumes) {
        SCOPED_TRACE(index);
        const std::string image =
            CutPartition(disk, index, Scratch("part" + std::to_string(index) + ".img"));
        // With -n fsck.fat only checks and changes nothing, so the image copied below is the one
        // the device wrote.
        EXPECT_EQ(Shell("fsck.fat -n " + image), "");
        EXPECT_EQ(
            Shell("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + image + " :: | grep -q '" + label + "'"),
            "");
        const std::string out = Scratch("out" + std::to_string(index));
        std::filesystem::create_directory(out);
        // The quotes keep the shell from expanding the star, which mcopy has to match inside the
        // image.
        ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + image + " '::*' " + out), "");
        // Compares in both directions: a file that is missing, extra or different makes diff fail.
        EXPECT_EQ(Shell("diff -r " + tree + " " + out), "");
    }
}

// Each case needs a device with another default disk, so each builds its own scratch root, sink
// and CBrovUSB and leaves Start unused. Only window_ comes from the fixture.
TEST_F(SimV6, InformationRecordsFollowTheDefaultDisk) {
    struct Case {
        uint32_t disk;
        uint32_t diskInfo;  // 0: the device has none
        uint32_t hiddenInfo;
        uint32_t hiddenSize;  // pages the 4-byte answer gives
    };
    // hiddenSize is set to 4000 in each case, but only the HDD case expects it back; the OMNIDISK
    // case expects 69632 regardless.
    const Case cases[] = {
        {BROV_V6_DISK_NAND, 12, 88, 0},
        {BROV_V6_DISK_OMNIDISK, 32, 4, 69632},
        {BROV_V6_DISK_HDD, 0, 4, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        ScratchUsb usb;
        usbdevsim::SimDeviceConfig config;
        config.port = "disk";
        config.personality = "v6";
        config.v6.defaultDisk = c.disk;
        config.v6.hiddenSize = 4000;
        usb.Add(config);
        RecordingDownloadSink sink;
        CBrovUSB brov;
        ASSERT_EQ(brov.Init(&window_, 1, &sink), 1);
        brov.ScanDevices();
        brov.SetTimeout(0, 2000);
        BROV_V6_DEVICE_INFO_T info;
        ASSERT_EQ(brov.DeviceInfoRead(0, &info), 1);
        EXPECT_EQ(info.DefaultDisk, c.disk);
        uint8_t out[255];
        // Where the device has no disk record, the call still asks for 12 bytes and has to fail.
        EXPECT_EQ(brov.Disk_InfoRead(0, out, c.diskInfo ? c.diskInfo : 12), c.diskInfo ? 1 : 0);
        if (c.disk == BROV_V6_DISK_OMNIDISK) {
            const auto sd = UnpackV6SdmmcDiskInfo(out);
            EXPECT_EQ(sd.TotalSectors, 262144u);
            EXPECT_EQ(sd.HiddenAreaNum, 1u);
            EXPECT_EQ(sd.SectorSize, 512u);
        }
        EXPECT_EQ(brov.Hidden_InfoRead(0, out, c.hiddenInfo), 1);
        if (c.hiddenInfo == 4) {
            // The 4-byte answer is also kept by the object, and HiddenSize returns it.
            EXPECT_EQ(brov.HiddenSize(), c.hiddenSize);
        }
        // Shuts the driver down before the next round calls Init again.
        brov.Destroy();
    }
}

TEST_F(SimV6, DumpRecordsAndBlocks) {
    usbdevsim::SimDeviceConfig config;
    config.v6.dumpMedia = 2;
    Start(config);
    // Four pages of 512 bytes with 16 extra bytes each: 2112. The file below holds 32 such blocks,
    // 16 for each of the two media.
    const uint32_t blockBytes = 4 * (512 + 16);
    const auto nand = Pattern(size_t(blockBytes) * 32, 8);
    WriteFile(Store("nand.bin"), nand);
    uint8_t record[136];
    ASSERT_EQ(brov_.DUMP_InfoRead(0, record), 1);
    const auto g = V6DumpGeometry(record);
    EXPECT_EQ(g.Media, 2u);
    EXPECT_EQ(g.BlocksPerMedium, 16u);
    EXPECT_EQ(g.BlockBytes(), blockBytes);
    std::vector<uint8_t> block(blockBytes);
    // Asks for block 3 of the second medium, which lies 16 + 3 = 19 blocks into the file, at byte
    // 40128.
    ASSERT_EQ(brov_.DUMP_BlockReadCmd(0, blockBytes, 3, 1, 1), 1);
    ASSERT_EQ(brov_.BROV_ReceiveData(0, block.data(), blockBytes), 1);
    ASSERT_EQ(brov_.BROV_Normal_Response(0), 1);
    EXPECT_EQ(Hex(block.data(), blockBytes),
              Hex(nand.data() + size_t(16 + 3) * blockBytes, blockBytes));
}

TEST_F(SimV6, PingVersionIsConfigurableAndResetReenumerates) {
    usbdevsim::SimDeviceConfig config;
    config.v6.protocolVersion = 0x03000004;
    // Held away until plugged: the scan is sure to see it gone.
    config.awayUntilPlugged = true;
    Start(config);
    uint32_t version = 0;
    ASSERT_EQ(brov_.Ping(0, 300, &version), 1);
    EXPECT_EQ(version, 0x03000004u);
    ASSERT_EQ(brov_.DeviceReset(0), 1);
    // Scanning before the device is really gone could miss the removal, so the test waits first.
    ASSERT_TRUE(device_->WaitAbsent(usbdevsim::kFarNetMs));
    // The result is 1 although the device is away, so it does not count the devices present.
    EXPECT_EQ(brov_.ScanDevices(), 1);
    EXPECT_EQ(brov_.GetEvents(0), USBDRV_EVENT_REMOVAL);
    EXPECT_FALSE(device_->Present()) << "back before it was plugged in";
    device_->Plug();
    ASSERT_TRUE(device_->WaitPresent("v6", usbdevsim::kFarNetMs));
    EXPECT_EQ(brov_.ScanDevices(), 1);
    EXPECT_EQ(brov_.GetEvents(0), USBDRV_EVENT_ARRIVAL);
    EXPECT_EQ(brov_.Ping(0, 300, &version), 1);
    EXPECT_TRUE(HasEvent("reset"));
}

// Each case spoils the answer to SessionStart in one way, checks the log line it causes, and then
// expects a second SessionStart to succeed.
TEST_F(SimV6, TheFaultScriptAppliesToV6Responses) {
    using Kind = usbdevsim::SimFault::Kind;
    struct Case {
        const char* name;
        usbdevsim::SimFault fault;
        const char* line;
    };
    const Case cases[] = {
        {"refused",
         {Kind::Refused, BROV_V6_CMD_SESSION_START, 1, 1, 0x10000003},
         "[ERR]  ERR_BROV_DRV_DISK_WRITE"},
        {"silent",
         {Kind::Silent, BROV_V6_CMD_SESSION_START, 1, 1, 0},
         "SessionStart : BROV Response Failure"},
        {"signature",
         {Kind::WrongSignature, BROV_V6_CMD_SESSION_START, 1, 1, 0},
         "Brov Response Signature = 0x52565243"},
        {"param",
         {Kind::MaskedField, BROV_V6_CMD_SESSION_START, 1, 1, 7, 2},
         "Param1 = 0x00000007"},
        {"extra bytes",
         {Kind::Oversize, BROV_V6_CMD_SESSION_START, 1, 1, 40},
         "ExtraRspSize is not zero but pBrovExtraRsp is null pointer."},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a line logged by an earlier case could satisfy the check.
        sink_.ClearAll();
        device_->SetFaults({c.fault});
        // The silent case waits out this timeout in full, so it is kept short.
        brov_.SetTimeout(0, 300);
        EXPECT_EQ(brov_.SessionStart(0), 0);
        EXPECT_TRUE(sink_.HasLineEnding(c.line)) << sink_.m_SystemLog.Text();
        // Drain what the fault left behind, then the device serves again.
        uint8_t junk[256];
        uint32_t n = 0;
        // Some cases leave nothing behind, and then the read just times out, so its result is
        // ignored. The buffer is larger than the 40 extra bytes of the oversize case.
        brov_.SetTimeout(0, 50);
        UsbDrv_Read(0, junk, sizeof junk, &n);
        brov_.SetTimeout(0, 2000);
        EXPECT_EQ(brov_.SessionStart(0), 1);
    }
}

}  // namespace
