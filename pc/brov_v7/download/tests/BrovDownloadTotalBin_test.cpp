// NAND-binary mode with a complete NAND image made by the generator: the boot
// supporter gets the boot ROM out of the image, and each selected partition
// goes to the device's NAND with the partition write.
#include "DownloadTestSupport.h"

#include "NandDll.h"
#include "NandTestSupport.h"
#include "TotalBinGenerator.h"

#include <gtest/gtest.h>

using namespace brovtest;

namespace {

// Bench whose constructor runs the generator, so a finished total.bin lies in the test's folder
// and the parameters ask for a NAND-binary write. The checks are EXPECT, since a fatal assertion
// cannot return from a constructor; a failed step is reported and the test still goes on.
struct TotalBinBench : SessionBench {
    TotalBinBench() {
        NandCfg cfg = nandtest::TwoHiddenCfg();
        NandDll dll;
        EXPECT_EQ(dll.Load(NAND_LIBRARY_DIR), 1);
        NandDllRequest request = cfg.Request();
        dll.SetConfig(request);
        EXPECT_EQ(dll.SimpleInit(&cfg.normalDiskSize), 1);
        // SimpleInit is given the address of cfg.normalDiskSize, so the configuration is saved
        // only after that call and nand.cfg holds the field as it stands then.
        EXPECT_TRUE(cfg.Save((dir / "nand.cfg").string()));
        MakeBootRom(dir / "boot.rom", 5000, "52XX", 0x30000000, 0, 0);
        MakeRom(dir / "main.rom", "_M__", 3000);
        params.programFolder = NAND_LIBRARY_DIR;
        params.nandConfigPath = (dir / "nand.cfg").string();
        params.temporaryBinaryPath = (dir / "brov_temporary_binary_20090929.bin").string();
        params.nandBinFilePath = (dir / "total.bin").string();
        Add(dir / "boot.rom");
        Add(dir / "main.rom");
        // The generator wants a log sink. This one drops its lines, so the run is judged by its
        // result alone.
        class Quiet : public TotalBinLogSink {
            void LogLine(const std::string&) override {}
        } quiet;
        TotalBinGenerator generator(params, quiet);
        EXPECT_EQ(generator.Run(), 1);
        // Set after the generator has run on the same parameters; from here on they steer the
        // session.
        params.mainTab = 1;
        params.nandBinOperation = BROV_NANDBIN_WRITE;
    }
};

}  // namespace

TEST(BrovDownloadTotalBin, BootRomComesOutOfTheImage) {
    TotalBinBench bench;
    auto& device = bench.usb.Add("chip", "ubs");
    bench.slots.Refresh();
    ASSERT_EQ(bench.session.Load_BOOT(), 1) << bench.slots.Sink(0).Lines().back();
    ASSERT_TRUE(device.WaitPresent("v7", usbdevsim::kFarNetMs));
    auto rom = ReadBytes(bench.dir / "boot.rom");
    // The ROM that reaches the device has '?' in byte 11. The other bytes and the length must
    // equal boot.rom.
    rom[11] = '?';
    EXPECT_EQ(ReadBytes(device.Store().BootPath()), rom);
}

TEST(BrovDownloadTotalBin, SelectedPartitionsGoToTheNand) {
    TotalBinBench bench;
    const auto image = ReadBytes(bench.dir / "total.bin");
    ASSERT_GT(image.size(), size_t(nandimage::kHeaderSize));
    // The simulated NAND takes its page and block sizes from the image's own header, so one block
    // size serves for offsets in both.
    const uint32_t pages = NvGetLe16(&image[nandimage::kHeaderPagesPerBlock]);
    const uint32_t mainBytes = NvGetLe16(&image[nandimage::kHeaderMainBytes]);
    const uint32_t spareBytes = NvGetLe16(&image[nandimage::kHeaderSpareBytes]);
    usbdevsim::SimDeviceConfig config;
    config.port = "dev";
    config.dump = {4096, uint16_t(pages), uint16_t(mainBytes), uint16_t(spareBytes), 1};
    auto& device = bench.usb.Add(config);
    bench.slots.Refresh();

    for (const bool all : {true, false}) {
        SCOPED_TRACE(all);
        // The same device serves both rounds. Without emptying its NAND, the boot copies of the
        // first round would still match the image in the second.
        device.Store().Truncate(device.Store().NandPath(), 0);
        bench.params.nandBinParts.fill(1);
        if (!all) bench.params.nandBinParts[0] = 0;  // the two boot copies stay out
        // Events pile up over the device's life, so those from before this round are cut off.
        const size_t before = device.Events().size();
        ASSERT_EQ(bench.session.OnDownload(), 1) << bench.slots.Sink(0).Lines().back();
        auto events = device.Events();
        events.erase(events.begin(), events.begin() + long(before));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), all ? "init 0x00000001" : "init 0x00000000");

        // Each entry's blocks, where the table puts them in the device's NAND.
        const uint64_t blockBytes = uint64_t(pages) * (mainBytes + spareBytes);
        const uint64_t table = NvGetLe32(&image[nandimage::kHeaderTablePosition]);
        uint64_t position = NvGetLe32(&image[nandimage::kHeaderFirstPartition]);
        int written = 0;
        for (uint32_t j = 0; j < nandimage::kTableEntries; ++j) {
            const BROV_PART_ENTRY_T entry = UnpackPartEntry(
                &image[table + nandimage::kTableFirstEntry + j * nandimage::kTableEntrySize]);
            // An empty entry takes no room in the image, so position stays put.
            if (entry.BlockCount() == 0) continue;
            // The first two entries take up their whole block range in the image, even if fewer
            // blocks hold data. A range of blocks 0 to 3 with a count of 1 is compared for one
            // block, but position moves on by four.
            const uint64_t blocks =
                j < 2 ? entry.LastBlock() - entry.FirstBlock() + 1 : entry.BlockCount();
            std::vector<uint8_t> stored(entry.BlockCount() * blockBytes);
            device.Store().Read(device.Store().NandPath(), entry.FirstBlock() * blockBytes,
                                stored.data(), stored.size());
            const std::vector<uint8_t> expected(
                image.begin() + long(position),
                image.begin() + long(position + entry.BlockCount() * blockBytes));
            // In the second round entries 0 and 1 must differ from the image, which shows that
            // they were really left out.
            const bool selected = all || j >= 2;
            EXPECT_EQ(stored == expected, selected) << "entry " << j;
            written += selected;
            position += blocks * blockBytes;
        }
        // One partition write is expected for each selected entry that has blocks.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("part-write", 0) == 0; }),
                  written);
        EXPECT_TRUE(
            bench.slots.Sink(0).Has(all ? "I Write \"1st BOOT\"" : "I Write \"MAIN\" disk"));
    }
}
