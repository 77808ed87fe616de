#include "NandDll.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>

#include "../../image/tests/ImageTestSupport.h"
#include "AreaImage.h"
#include "NandTestSupport.h"

namespace {

using brovimage::testing::ReadBytes;
using brovimage::testing::TempDir;
using brovimage::testing::WriteText;
namespace fs = std::filesystem;

const std::string kOurs = NAND_LIBRARY_DIR;
const std::string kTestLibs = NAND_TESTLIB_DIR;

class FailOn {
public:
    explicit FailOn(const char* names) { setenv("FAKE_NAND_FAIL", names, 1); }
    ~FailOn() { unsetenv("FAKE_NAND_FAIL"); }
};

NandDllRequest SmallRequest(uint32_t chip = 1) {
    NandDllRequest r = nandtest::TwoHiddenCfg().Request();
    r.chipIndex = chip;
    return r;
}

TEST(NandDllLoad, AcceptsOnlyVersion7_0) {
    struct Case {
        std::string folder;
        int result;
        std::string error;
        std::string version;
    } cases[] = {
        {kOurs, 1, "", "7.0.1.0"},
        {kTestLibs + "/v71", 0, "NAND DLL version (7.1.0.0) mismatch error! - 7.0.X.X required",
         "7.1.0.0"},
        {kTestLibs + "/nover", 0, "NAND DLL no version information error!", "<unknown>"},
        {kTestLibs + "/missing", 0, "There is no " + kTestLibs + "/missing/KvnNandDll_V7.so",
         "<unknown>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        NandDll dll;
        EXPECT_EQ(dll.Load(c.folder), c.result);
        EXPECT_EQ(dll.LastError(), c.error);
        std::string text;
        uint16_t numbers[4] = {};
        dll.GetVersion(&text, numbers, 4);
        EXPECT_EQ(text, c.version);
    }
}

TEST(NandDllConfig, FillsTheRecord) {
    NandDll dll;
    NandDllRequest r = SmallRequest(5);
    r.hiddenNames[1] = "ABCDEFGHIJKLMNOPQRS";  // cut at 16
    r.hiddenNames[2] = "UNUSED";               // beyond the count
    dll.SetConfig(r);
    EXPECT_EQ(r.chipIndex, 0u) << "an index outside 0 to 2 becomes 0 in the request too";
    const auto& c = dll.Config();
    std::vector<uint8_t> expected(nandimage::kConfigSize, 0);
    uint16_t ids[6] = {0xEC, 0xD5, 0x14, 0xB6, 0x74, 0x00};
    for (int i = 0; i < 6; ++i) NvPutLe16(&expected[2 * i], ids[i]);
    NvPutLe16(&expected[12], 1);
    NvPutLe32(&expected[16], 1048576);
    NvPutLe32(&expected[20], 2);
    NvPutLe32(&expected[24], 4096);
    NvPutLe32(&expected[28], 2048);
    NvPutLe32(&expected[72], 3);
    NvPutLe32(&expected[76], 4);
    std::memcpy(&expected[124], "USERDATA", 8);
    std::memcpy(&expected[140], "MAIN", 4);
    std::memcpy(&expected[156], "ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.end()), expected);

    std::string name;
    uint16_t words[6];
    EXPECT_EQ(NandDll::GetChipCount(), 3);
    EXPECT_EQ(NandDll::GetChipName(1, &name), 1);
    EXPECT_EQ(name, "TH58NYG2S8E");
    EXPECT_EQ(NandDll::GetChipIds(2, words), 1);
    EXPECT_EQ(words[1], 0xBC);
    EXPECT_EQ(NandDll::GetChipName(3, &name), 0);
    EXPECT_EQ(NandDll::GetChipIds(3, words), 0);
}

TEST(NandDllImage, RawFilesDiskImagesAndTheBootRomEndUpInTheImage) {
    TempDir dir;
    NandDll dll;
    ASSERT_EQ(dll.Load(kOurs), 1);
    NandDllRequest r = SmallRequest();
    dll.SetConfig(r);
    uint32_t normal = 0;
    ASSERT_EQ(dll.SimpleInit(&normal), 1) << dll.LastError();
    // 4096 blocks of 128 KiB, 8 of them kept back, 8 for two boot copies,
    // 16 + 8 for the hidden disks.
    EXPECT_EQ(normal, (4096u - 8 - 8 - 16 - 8) * 256);

    fs::path work = dir / "work.bin";
    WriteText(work, "stale bytes of an earlier run");
    ASSERT_EQ(dll.Init(work.string()), 1) << dll.LastError();

    std::string rom(3000, '\0');
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = char(i * 13);
    WriteText(dir / "boot.rom", rom);
    ASSERT_EQ(dll.WriteFirmware((dir / "boot.rom").string()), 1) << dll.LastError();

    // 1000 bytes: two sectors, the second padded with 0xFF.
    std::string raw(1000, 'M');
    WriteText(dir / "main.bin", raw);
    ASSERT_EQ(dll.WriteRawFile(1, (dir / "main.bin").string()), 1) << dll.LastError();

    // A container of two parts for the normal disk.
    std::string image;
    auto head = areaimage::BuildFileSystemHeader("USERDATA", uint64_t(normal) * 512, 1);
    image.append(head.begin(), head.end());
    auto part1 = areaimage::BuildPartRecord(0, 512);
    image.append(part1.begin(), part1.end());
    image.append(512, 'A');
    auto part2 = areaimage::BuildPartRecord(300 * 512, 1024);
    image.append(part2.begin(), part2.end());
    image.append(1024, 'B');
    WriteText(dir / "fs.img", image);
    ASSERT_EQ(dll.WriteDiskImage(0, (dir / "fs.img").string(), normal), 1) << dll.LastError();

    fs::path total = dir / "total.bin";
    ASSERT_EQ(dll.MakeTotalImage(total.string()), 1) << dll.LastError();
    auto read = nandtest::ReadImage(total.string());
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.pagesPerBlock, 64u);
    EXPECT_EQ(read.mainBytes, 2048u);
    EXPECT_EQ(read.spareBytes, 64u);
    ASSERT_EQ(read.entries.size(), 13u);
    EXPECT_EQ(read.entries[0].name, "1st BOOT");
    EXPECT_EQ(read.entries[1].name, "2nd BOOT");
    for (int copy = 0; copy < 2; ++copy)
        EXPECT_EQ(
            std::string(read.entries[copy].main.begin(), read.entries[copy].main.begin() + 3000),
            rom);
    EXPECT_EQ(read.entries[2].name, "USERDATA");
    EXPECT_EQ(read.entries[2].sectors, normal);
    ASSERT_EQ(read.entries[2].count, 2u) << "up to the last written block";
    EXPECT_EQ(std::string(read.entries[2].main.begin(), read.entries[2].main.begin() + 512),
              std::string(512, 'A'));
    EXPECT_EQ(std::string(read.entries[2].main.begin() + 300 * 512,
                          read.entries[2].main.begin() + 302 * 512),
              std::string(1024, 'B'));
    EXPECT_EQ(read.entries[3].name, "MAIN");
    EXPECT_EQ(read.entries[3].cache, 3u);
    EXPECT_EQ(std::string(read.entries[3].main.begin(), read.entries[3].main.begin() + 1024),
              raw + std::string(24, '\xFF'));
    EXPECT_EQ(read.entries[4].name, "LOGO");
    EXPECT_EQ(read.entries[4].count, 0u) << "nothing written";
    for (const auto& entry : read.entries) EXPECT_TRUE(entry.spareErased) << entry.name;
    EXPECT_EQ(read.entries[2].first, read.entries[4].last + 1);

    // The boot ROM comes back out of the complete image.
    uint32_t size = 0;
    ASSERT_EQ(dll.GetRomSize(total.string(), &size), 1);
    EXPECT_EQ(size, 3000u);
    std::vector<uint8_t> back(3000);
    EXPECT_EQ(dll.ReadBootRom(total.string(), back.data(), 2999), 0);
    EXPECT_EQ(dll.LastError(), "Rom Size is not matched. buffer_size=2999/rom_size=3000");
    ASSERT_EQ(dll.ReadBootRom(total.string(), back.data(), 3000), 1);
    EXPECT_EQ(std::string(back.begin(), back.end()), rom);
    EXPECT_EQ(dll.GetRomSize((dir / "none").string(), &size), 0);
    EXPECT_EQ(dll.LastError(), "File Open Failure - \"" + (dir / "none").string() + "\"");
}

TEST(NandDllImage, DiskImageChecksComeBeforeAnyWrite) {
    TempDir dir;
    NandDll dll;
    ASSERT_EQ(dll.Load(kOurs), 1);
    NandDllRequest r = SmallRequest();
    dll.SetConfig(r);
    ASSERT_EQ(dll.Init((dir / "work").string()), 1);
    auto head = areaimage::BuildFileSystemHeader("MAIN", 2048 * 512, 1);
    std::string wrongSize(head.begin(), head.end());
    WriteText(dir / "wrong.img", wrongSize);
    std::string cut(head.begin(), head.end());
    auto part = areaimage::BuildPartRecord(0, 1024);
    cut.append(part.begin(), part.end());
    cut.append(1000, 'x');
    WriteText(dir / "cut.img", cut);
    std::string odd(head.begin(), head.end());
    auto oddPart = areaimage::BuildPartRecord(0, 100);
    odd.append(oddPart.begin(), oddPart.end());
    odd.append(100, 'x');
    WriteText(dir / "odd.img", odd);
    std::string recordCut(head.begin(), head.end());
    recordCut.append(10, '\0');
    WriteText(dir / "record.img", recordCut);

    struct Case {
        std::string file;
        uint32_t sectors;
        std::string error;
    } cases[] = {
        {"wrong.img", 4096, "Disk Size is mismatched! (Target=4096/Image=2048)"},
        {"cut.img", 2048, "partSize is wrong!"},
        {"odd.img", 2048, "partSize is wrong!"},
        {"record.img", 2048, "partSize Read Error!"},
        {"none.img", 2048, "File Open Failure - \"" + (dir / "none.img").string() + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(dll.WriteDiskImage(1, (dir / c.file).string(), c.sectors), 0);
        EXPECT_EQ(dll.LastError(), c.error);
    }
    // Past the end of a disk: the library refuses the sectors.
    WriteText(dir / "big.bin", std::string(2049 * 512, 'z'));
    EXPECT_EQ(dll.WriteRawFile(2, (dir / "big.bin").string()), 0) << "LOGO has 2048 sectors";
    EXPECT_EQ(dll.LastError(), "Write Fail!");
}

TEST(NandDllFailures, EachCallReportsItsText) {
    TempDir dir;
    WriteText(dir / "f.bin", "data");
    // A FIFO where an image is named once held the window, waiting for a writer.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    const auto named = [&](const char* name, const char* what) {
        return "File Open Failure - \"" + (dir / name).string() + "\" (" + what + ")";
    };
    struct Case {
        const char* library;
        const char* fail;
        std::function<int(NandDll&)> call;
        std::string error;
    } cases[] = {
        {"fake", "simpleinit",
         [](NandDll& d) {
             uint32_t s;
             return d.SimpleInit(&s);
         },
         "KVN_NAND_DLL_SimpleInit Fail"},
        {"fake", "init", [&](NandDll& d) { return d.Init((dir / "w").string()); },
         "KvnNandDll_Init Fail"},
        {"fake", "firmware", [&](NandDll& d) { return d.WriteFirmware((dir / "f.bin").string()); },
         "KVN_NAND_WriteFirmware Fail"},
        {"fake", "sector", [&](NandDll& d) { return d.WriteRawFile(0, (dir / "f.bin").string()); },
         "Write Fail!"},
        {"fake", "total", [&](NandDll& d) { return d.MakeTotalImage((dir / "t").string()); },
         "KVN_NAND_MakeTotalImage Fail"},
        {"bare", "",
         [](NandDll& d) {
             uint32_t s;
             return d.SimpleInit(&s);
         },
         "There is no KVN_NAND_DLL_SimpleInit Function"},
        {"bare", "", [&](NandDll& d) { return d.Init((dir / "w").string()); },
         "There is no KvnNandDll_Init Function"},
        {"bare", "", [&](NandDll& d) { return d.WriteFirmware((dir / "f.bin").string()); },
         "There is no KVN_NAND_WriteFirmware Function"},
        {"bare", "", [&](NandDll& d) { return d.MakeTotalImage((dir / "t").string()); },
         "There is no KVN_NAND_MakeTotalImage Function"},
        {"bare", "",
         [&](NandDll& d) {
             uint32_t s;
             return d.GetRomSize((dir / "f.bin").string(), &s);
         },
         "There is no KVN_NAND_DLL_BootRomParserGetRomSize Function"},
        {"fake", "", [&](NandDll& d) { return d.WriteFirmware((dir / "none").string()); },
         "File Open Failure - \"" + (dir / "none").string() + "\""},
        {"fake", "", [&](NandDll& d) { return d.WriteFirmware((dir / "fifo").string()); },
         named("fifo", "a FIFO, not a file")},
        {"fake", "", [&](NandDll& d) { return d.WriteRawFile(0, (dir / "folder").string()); },
         named("folder", "a folder, not a file")},
        {"fake", "",
         [&](NandDll& d) {
             uint32_t s;
             return d.GetRomSize((dir / "fifo").string(), &s);
         },
         named("fifo", "a FIFO, not a file")},
        {"fake", "",
         [&](NandDll& d) {
             uint8_t rom[4];
             return d.ReadBootRom((dir / "fifo").string(), rom, 4);
         },
         named("fifo", "a FIFO, not a file")},
        {"fake", "", [&](NandDll& d) { return d.Init((dir / "no" / "w").string()); },
         "Failed to open handle (" + (dir / "no" / "w").string() + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FailOn fail(c.fail);
        NandDll dll;
        ASSERT_EQ(dll.Load(kTestLibs + "/" + c.library), 1) << dll.LastError();
        EXPECT_EQ(c.call(dll), 0);
        EXPECT_EQ(dll.LastError(), c.error);
    }
}

TEST(NandDllLifecycle, TheWorkFileGoesWithTheWrapper) {
    TempDir dir;
    fs::path work = dir / "work.bin";
    {
        NandDll dll;
        ASSERT_EQ(dll.Load(kOurs), 1);
        NandDllRequest r = SmallRequest();
        dll.SetConfig(r);
        ASSERT_EQ(dll.Init(work.string()), 1);
        EXPECT_TRUE(fs::exists(work));
    }
    EXPECT_FALSE(fs::exists(work));
}

}  // namespace
