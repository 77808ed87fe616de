// A device in boot-ROM mode is brought up in two loads and then written in
// full by one session, on the device simulator; what the device holds is
// checked byte for byte and with the outside FAT tools.
#include "../DownloadTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace brovtest;
using brovimage::testing::Quote;

namespace {

// The device's disk, copied out from a sector for a number of sectors.
void CopyOut(usbdevsim::SimDevice& device, const std::string& disk, uint64_t first, uint64_t count,
             const fs::path& to) {
    std::vector<uint8_t> bytes(count * 512);
    ASSERT_TRUE(device.Store().Read(device.Store().DiskPath(disk), first * 512, bytes.data(),
                                    bytes.size()));
    WriteFile(to.string(), bytes);
}

}  // namespace

TEST(BrovDownloadE2e, BootRomDeviceIsBroughtUpAndWritten) {
    if (const std::string missing =
            brovimage::testing::MissingTools({"sfdisk", "fsck.fat", "mcopy", "diff"});
        !missing.empty())
        GTEST_SKIP() << missing;
    SessionBench bench;
    usbdevsim::SimDeviceConfig config;
    config.port = "chip";
    config.personality = "bootrom";
    config.cpuClass = 2;
    auto& device = bench.usb.Add(config);
    ASSERT_EQ(bench.slots.Refresh(), 1);

    // The files: boot ROM (init code with its top bits set), kernel, ramdisk
    // and a file-system image of the USERDATA disk.
    const fs::path boot = bench.dir / "boot.rom";
    MakeBootRom(boot, 8192, "55xx", 0x30000000, 0x80000000u, 0x80001000u);
    const fs::path kernel = bench.dir / "kernel.rom";
    MakeRom(kernel, "_K__", 5000);
    const fs::path ramdisk = bench.dir / "ramdisk.gz";
    WriteText(ramdisk, std::string("\x1f\x8b", 2) + std::string(3000, 'r'));
    const fs::path tree = bench.dir / "files";
    fs::create_directories(tree / "sub");
    WriteText(tree / "hello.txt", "hello\n");
    WriteFile((tree / "sub/big.bin").string(), Pattern(70000, 5));
    std::ofstream(bench.dir / "plan.ini")
        << "[disk]\nname = USERDATA\nsize_kb = 65552\n\n"
           "[partition 1]\nsize_kb = 32768\nlabel = DATA\nsource = files\n";
    const fs::path image = bench.dir / "userdata.fai";
    ASSERT_EQ(Shell(std::string(FATIMAGE_EXE) + " " + Quote((bench.dir / "plan.ini").string()) +
                    " " + Quote(image.string())),
              "");
    for (const fs::path& file : {boot, kernel, ramdisk, image}) bench.Add(file);
    ASSERT_EQ(bench.params.FileList().GetCount(), 4u);
    const auto bootBytes = ReadBytes(boot);

    // Boot-ROM mode: the second boot supporter, for the lower-case signature.
    EXPECT_EQ(bench.session.DeviceArrivalEvent(), BROV_RESULT_COMES_BACK);
    ASSERT_TRUE(device.WaitPresent("ubs", usbdevsim::kFarNetMs));
    EXPECT_EQ(
        bench.slots.Sink(0).Lines().back().rfind("I UBS(USB Boot Supporter) Load Complete! - (", 0),
        0u);
    bench.Rebind();

    // The boot supporter: init code from file offset 0, then the ROM with '?' at 11.
    EXPECT_EQ(bench.session.DeviceArrivalEvent(), BROV_RESULT_COMES_BACK)
        << bench.slots.Sink(0).Lines().back();
    ASSERT_TRUE(device.WaitPresent("v7", usbdevsim::kFarNetMs));
    auto loaded = bootBytes;
    loaded[11] = '?';
    EXPECT_EQ(ReadBytes(device.Store().BootPath()), loaded);
    EXPECT_EQ(ReadBytes(boot), bootBytes) << "the file itself is unchanged";
    bench.Rebind();

    // The boot image: the whole download.
    ASSERT_EQ(bench.session.DeviceArrivalEvent(), BROV_RESULT_SUCCESS);
    EXPECT_TRUE(bench.slots.Sink(0).Errors().empty());
    const auto events = device.Events();
    const std::vector<std::string> expected = {"bootrom loaded class 2", "init code 4096",
                                               "boot image 8192", "session-start",
                                               "init 0x00000000"};
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5), expected);
    EXPECT_EQ(events.back(), "session-end 1");
    EXPECT_FALSE(device.Store().Serial().empty());

    EXPECT_EQ(ReadBytes(device.Store().FirmwarePath()), bootBytes);
    const auto kernelBytes = ReadBytes(kernel);
    std::vector<uint8_t> stored(kernelBytes.size());
    device.Store().Read(device.Store().DiskPath("KERNEL"), 8 * 512, stored.data(), stored.size());
    EXPECT_EQ(stored, kernelBytes) << "the kernel from sector 8";
    const auto ramdiskBytes = ReadBytes(ramdisk);
    stored.assign(ramdiskBytes.size(), 0);
    device.Store().Read(device.Store().DiskPath("KERNEL"), (10 + 8) * 512, stored.data(),
                        stored.size());
    EXPECT_EQ(stored, ramdiskBytes) << "the ramdisk after the kernel";

    // The USERDATA disk equals the container laid out.
    const fs::path laid = bench.dir / "laid.img";
    ASSERT_EQ(brovimage::testing::LayOut(image, laid, nullptr, nullptr), "");
    const fs::path written = bench.dir / "written.img";
    CopyOut(device, "USERDATA", 0, 131104, written);
    EXPECT_TRUE(ReadBytes(laid) == ReadBytes(written)) << "the disk equals the image";

    ASSERT_EQ(Shell("sfdisk -d " + Quote(written.string())), "");
    const auto disk = ReadBytes(written);
    const uint32_t first = NvGetLe32(&disk[446 + 8]);
    const uint32_t count = NvGetLe32(&disk[446 + 12]);
    ASSERT_GT(count, 0u);
    const fs::path part = bench.dir / "part.img";
    CopyOut(device, "USERDATA", first, count, part);
    EXPECT_EQ(brovimage::testing::CheckFatVolume(part, tree.string(), bench.dir.path()), "");
}
