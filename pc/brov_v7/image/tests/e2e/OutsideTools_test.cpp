// Every image built here is checked with outside tools: sfdisk reads the
// partition table, fsck.fat finds no error in any FAT partition, and mcopy
// copies each tree out equal to its source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <random>

#include "../ImageTestSupport.h"

namespace brovimage {
namespace {

using namespace testing;

void WriteRandom(const fs::path& path, size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (char& c : data) c = char(rng());
    WriteText(path, data);
}

// Many folders and files as a user's tree has them: long, accented and CJK
// names, names whose short forms collide, a chain of folders 12 deep, and
// sizes on either side of every cluster size.
void MakeGeneratedTree(const fs::path& root) {
    std::mt19937 rng(5);
    const char* stems[] = {"Long file name",   "café ñandú", "日本語のファイル",
                           "Résumé Übersicht", "abcdefgh",   "Mixed.Case.Dots",
                           "한국어 이름",      "x"};
    fs::path deep = root;
    for (int level = 1; level <= 12; ++level) {
        deep /= "level " + std::to_string(level) + " ünïcode";
        WriteText(deep / ("at depth " + std::to_string(level) + ".txt"), std::to_string(level));
    }
    int made = 0;
    for (int f = 0; f < 100; ++f) {
        const fs::path folder = root / (std::string(stems[f % 8]) + " folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 6; ++i) {
            const std::string name =
                std::string(stems[(f + i) % 8]) + " " + std::to_string(i) + ".dat";
            WriteRandom(folder / name, rng() % 3000, unsigned(++made));
        }
    }
    int edge = 0;
    for (size_t cluster = 512; cluster <= 32768; cluster *= 2)
        for (long delta : {-1L, 0L, 1L})
            WriteRandom(root / "cluster edges" /
                            ("size " + std::to_string(cluster) +
                             (delta < 0   ? " minus 1"
                              : delta > 0 ? " plus 1"
                                          : "")),
                        size_t(long(cluster) + delta), unsigned(1000 + ++edge));
}

// Nested folders, long and non-ASCII names, empty files and folders, large
// files, names that clash in their short form, and names that are skipped.
void MakeSourceTree(const fs::path& root) {
    WriteText(root / "readme.txt", "read me\n");
    WriteText(root / "README-2.TXT", "upper\n");
    WriteText(root / "empty.bin", "");
    WriteText(root / "a.b.c", "dots\n");
    WriteText(root / "exactly13char", "13\n");
    WriteText(root / "exactly14chars", "14\n");
    WriteText(root / "A fairly long file name with spaces and (parentheses) + plus.text", "long\n");
    WriteText(root / "Ünïcödé näme.txt", "latin\n");
    WriteText(root / "日本語のファイル名.txt", "cjk\n");
    WriteText(root / ".hidden", "never copied\n");
    WriteRandom(root / "big/large.dat", 3 * 1024 * 1024 + 123, 1);
    WriteRandom(root / "big/exact-cluster.dat", 16384, 2);
    // Last clusters that are all zeros, or end in zeros, like a cleared cluster.
    WriteText(root / "big/zeros.bin", std::string(5000, '\0'));
    for (size_t filled : {32768u, 32769u}) {
        std::string tail(40000, '\0');
        std::fill(tail.begin(), tail.begin() + long(filled), 'z');
        WriteText(root / "big" / ("zero tail " + std::to_string(filled) + ".bin"), tail);
    }
    WriteText(root / "big/deeper/still deeper/leaf.txt", "leaf\n");
    fs::create_directories(root / "empty folder");
    fs::create_directories(root / "big/deeper/empty");
    for (int i = 0; i < 40; ++i)
        WriteText(root / "many" / ("file number " + std::to_string(i) + ".txt"), std::to_string(i));
    WriteText(root / ".git/config", "skipped\n");
    MakeGeneratedTree(root / "generated");
}

class OutsideToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = MissingTools({"sfdisk", "fsck.fat", "mcopy", "diff"});
            !missing.empty())
            GTEST_SKIP() << missing;
        MakeSourceTree(dir_ / "src");
    }

    // Builds the plan, lays the container out, and checks the table and every
    // FAT partition with the outside tools.
    void BuildAndCheck(BuildPlan plan, const std::vector<uint8_t>& expectedTypes) {
        plan.diskName = "USERDATA";
        plan.imagePath = (dir_ / "disk.fai").string();
        RecordingSink sink;
        ASSERT_EQ(RunImageBuild(plan, sink), 1) << sink.All();
        std::vector<areaimage::Part> parts;
        ASSERT_EQ(LayOut(dir_ / "disk.fai", dir_ / "disk.img", &parts, nullptr), "");

        std::string out;
        ASSERT_EQ(
            RunCommand(FindTool("sfdisk") + " -d " + Quote((dir_ / "disk.img").string()), &out), 0)
            << out;
        uint64_t start = 32;
        int listed = 0;
        for (int i = 0; i < plan.partitionCount; ++i) {
            const PartitionPlan& p = plan.partitions[size_t(i)];
            if (p.sectors <= 0) continue;
            SCOPED_TRACE("partition " + std::to_string(i));
            const uint32_t count = uint32_t(p.sectors / 1024 * 1024);
            std::ostringstream line;
            line << "start=" << std::setw(12) << start << ", size=" << std::setw(12) << count;
            EXPECT_NE(out.find(line.str()), std::string::npos) << line.str() << "\n" << out;
            char type[32];
            std::snprintf(type, sizeof type, "type=%x", expectedTypes[size_t(listed)]);
            EXPECT_NE(out.find(type), std::string::npos) << type << "\n" << out;
            if (p.mode == PartitionMode::Fat) CheckFatPartition(start, count, p);
            start += uint64_t(p.sectors);
            ++listed;
        }
    }

    void CheckFatPartition(uint64_t start, uint32_t count, const PartitionPlan& p) {
        const fs::path part = dir_ / "part.img";
        ASSERT_EQ(CutPartition(dir_ / "disk.img", start, count, part), "");
        EXPECT_EQ(CheckFatVolume(part, p.useSourceFolder ? p.sourceFolder : "", dir_.path()), "");
    }

    TempDir dir_;
};

TEST_F(OutsideToolsTest, Fat12Fat16Fat32AndImagePartitions) {
    WriteRandom(dir_ / "raw.img", 5000, 3);
    BuildPlan plan;
    plan.partitionCount = 4;
    plan.partitions[0] = {65536, PartitionMode::Fat, "SMALL", true, (dir_ / "src").string(), "", 0};
    plan.partitions[1] = {131072, PartitionMode::Fat, "middle", true, (dir_ / "src").string(), "",
                          0};
    // A FAT32 size whose reserved area is widened to hold the backup boot sector.
    plan.partitions[2] = {
        2224128 + 500, PartitionMode::Fat, "BIG", true, (dir_ / "src").string(), "", 0};
    plan.partitions[3] = {4096, PartitionMode::Image,        "",  false,
                          "",   (dir_ / "raw.img").string(), 0x83};
    plan.diskSectors = 32 + 65536 + 131072 + 2224128 + 500 + 4096;
    BuildAndCheck(plan, {0x01, 0x06, 0x0B, 0x83});
}

TEST_F(OutsideToolsTest, EstimateAndClusterCountDisagree) {
    // 2,097,152 sectors: FAT32 by the estimate, FAT16 by its cluster count.
    BuildPlan plan;
    plan.partitionCount = 2;
    plan.partitions[0] = {2097152, PartitionMode::Fat, "EDGE", true, (dir_ / "src").string(), "",
                          0};
    plan.partitions[1] = {4194304, PartitionMode::Fat, "", false, "", "", 0};
    plan.diskSectors = 32 + 2097152 + 4194304;
    BuildAndCheck(plan, {0x06, 0x0B});
}

}  // namespace
}  // namespace brovimage
