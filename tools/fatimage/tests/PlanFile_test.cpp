#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AreaImage.h"
#include "PlanFile.h"

namespace fatimage {
namespace {

using brovimage::BuildPlan;
using brovimage::PartitionMode;

TEST(PlanFile, ParsesDiskAndPartitions)
{
    const std::string text = R"(
# a comment
[Disk]
name = USERDATA
size_kb = 0x8010
image = out/disk.fai

[partition 1]
size_kb = 16384
label = DATA
source = files

[PARTITION 2]
mode = image
image = /abs/boot.img
type = 0x83
)";
    BuildPlan plan;
    std::string error;
    ASSERT_TRUE(ParsePlan(text, "plan.ini", "/base", &plan, &error)) << error;
    EXPECT_EQ(plan.diskName, "USERDATA");
    EXPECT_EQ(plan.diskSectors, 0x8010u * 2);
    EXPECT_EQ(plan.imagePath, "/base/out/disk.fai");
    EXPECT_EQ(plan.partitionCount, 2);
    EXPECT_EQ(plan.partitions[0].sectors, 32768);
    EXPECT_EQ(plan.partitions[0].mode, PartitionMode::Fat);
    EXPECT_EQ(plan.partitions[0].label, "DATA");
    EXPECT_TRUE(plan.partitions[0].useSourceFolder);
    EXPECT_EQ(plan.partitions[0].sourceFolder, "/base/files");
    EXPECT_EQ(plan.partitions[1].mode, PartitionMode::Image);
    EXPECT_EQ(plan.partitions[1].imagePath, "/abs/boot.img");
    EXPECT_EQ(plan.partitions[1].partitionType, 0x83);
    EXPECT_EQ(plan.partitions[1].sectors, 0x8010 * 2 - 32 - 32768) << "the last partition takes the rest";
}

TEST(PlanFile, ErrorsNameFileAndLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[disk]\nsectors = 100\ncolour = red\n", "plan.ini:3: unknown key 'colour' in [disk]"},
        {"[disk]\nsectors = 1O0\n", "plan.ini:2: 'sectors' is not a number: 1O0"},
        {"[disks]\n", "plan.ini:1: unknown section [disks]"},
        {"[disk]\nsectors = 100\n[partition 5]\n", "plan.ini:3: partitions are numbered 1 to 4: [partition 5]"},
        {"sectors = 100\n", "plan.ini:1: 'sectors' outside a section"},
        {"[disk]\nsectors=100\n[partition 1]\nlabel = TWELVE CHARS\n",
         "plan.ini:4: label longer than 11 characters: TWELVE CHARS"},
        {"[disk]\nsectors=100\n[partition 1]\nmode = ntfs\n", "plan.ini:4: mode must be fat or image: ntfs"},
        {"[disk]\nsectors=100\n[partition 1]\ntype = 0x100\n", "plan.ini:4: type must be a byte: 0x100"},
        {"[disk]\nsectors=100\n", "plan.ini:0: the plan has no [partition 1]"},
        {"[partition 1]\n", "plan.ini:0: the plan needs a [disk] section with sectors or size_kb"},
        {"[disk]\nsectors=100\n[partition 2]\n", "plan.ini:0: [partition 2] follows a missing partition"},
        {"[disk]\nsectors=100\n[partition 1]\n[partition 2]\n",
         "plan.ini:0: [partition 1] needs a size (only the last may leave it out)"},
        {"[disk]\nsectors=100\n[partition 1]\nmode=image\n",
         "plan.ini:0: [partition 1] is in image mode but names no image"},
        {"[disk]\nsectors=100\n[partition 1]\n[partition 1]\n", "plan.ini:4: [partition 1] appears twice"},
        {"[disk]\nsectors=4128\n[partition 1]\nsectors=4096\n[partition 2]\n",
         "plan.ini:0: no room is left on the disk for [partition 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BuildPlan plan;
        std::string error;
        EXPECT_FALSE(ParsePlan(c.text, "plan.ini", "/base", &plan, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(FatimageCommand, BuildsFromAPlanFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(NV_BINARY_DIR) / "fatimage-test";
    fs::remove_all(dir);
    fs::create_directories(dir / "files/sub");
    std::ofstream(dir / "files/sub/hello.txt") << "hello\n";
    std::ofstream(dir / "plan.ini") << "[disk]\nname = USER\nsectors = 4128\n[partition 1]\nlabel = DATA\nsource = files\n";
    const std::string exe = std::string(NV_BINARY_DIR) + "/tools/fatimage/fatimage";
    const std::string out = (dir / "out.txt").string();
    const int status = std::system((exe + " " + (dir / "plan.ini").string() + " " + (dir / "disk.fai").string() +
                                    " > " + out + " 2>&1")
                                       .c_str());
    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find("Make Fat Image Success"), std::string::npos) << printed;
    std::vector<areaimage::Part> parts;
    EXPECT_EQ(areaimage::VerifyContainer((dir / "disk.fai").string(), "USER", 4128, nullptr, &parts),
              areaimage::VerifyStatus::Ok);
    EXPECT_EQ(parts.size(), 2u);

    EXPECT_NE(std::system((exe + " --help > " + out).c_str()), -1);
    std::ifstream help(out);
    const std::string helpText((std::istreambuf_iterator<char>(help)), {});
    EXPECT_NE(helpText.find("[partition 1]"), std::string::npos) << "the help documents the plan file";
    EXPECT_NE(std::system((exe + " " + (dir / "missing.ini").string() + " > " + out + " 2>&1").c_str()), 0);
    fs::remove_all(dir);
}

} // namespace
} // namespace fatimage
