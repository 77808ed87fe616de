#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ImageTestSupport.h"

namespace brovimage {
namespace {

using namespace testing;

class BuilderTest : public ::testing::Test {
protected:
    BuildPlan Plan(uint32_t diskSectors, std::initializer_list<int64_t> sizes) {
        BuildPlan plan;
        plan.diskName = "USER";
        plan.imagePath = (dir_ / "disk.fai").string();
        plan.diskSectors = diskSectors;
        plan.partitionCount = int(sizes.size());
        int i = 0;
        for (int64_t s : sizes) plan.partitions[size_t(i++)].sectors = s;
        return plan;
    }
    int Build(const BuildPlan& plan) { return RunImageBuild(plan, sink_, {}, TickingClock()); }

    // Lays the container out and returns the four MBR entries.
    std::vector<PartitionEntry> Entries() {
        std::string error = LayOut(dir_ / "disk.fai", dir_ / "disk.img", &parts_, &header_);
        EXPECT_EQ(error, "");
        const auto disk = ReadBytes(dir_ / "disk.img");
        std::vector<PartitionEntry> out;
        for (int i = 0; i < 4; ++i) out.push_back(DecodeEntry(&disk[446 + 16 * size_t(i)]));
        EXPECT_EQ(disk[510], 0x55);
        EXPECT_EQ(disk[511], 0xAA);
        return out;
    }

    // Entries of a folder of a built partition, read back through the FAT library.
    std::vector<fatfs::DirEntryInfo> ListVolume(uint32_t first, uint32_t count,
                                                const std::vector<std::u16string>& path) {
        FileDisk disk(dir_ / "disk.img", first, count);
        fatfs::FatFs fat(disk);
        std::vector<fatfs::DirEntryInfo> out;
        EXPECT_EQ(fat.MountAll(), 0);
        for (const auto& p : path) EXPECT_EQ(fat.ChangeDirectory(p, 1), 0);
        fatfs::DirEntryInfo e;
        while (fat.ReadDirectoryEntry(1, &e) == 1) out.push_back(e);
        return out;
    }

    TempDir dir_;
    RecordingSink sink_;
    std::vector<areaimage::Part> parts_;
    areaimage::Header header_;
};

TEST_F(BuilderTest, OnePartitionEntryAndPart) {
    ASSERT_EQ(Build(Plan(20512, {20480})), 1) << sink_.All();
    EXPECT_TRUE(sink_.Has("Make Fat Image Success"));
    const auto e = Entries();
    EXPECT_EQ(header_.partitionCount, 1u);
    EXPECT_EQ(header_.diskSize, 20512ull * 512);
    ASSERT_EQ(parts_.size(), 2u);
    EXPECT_EQ(parts_[1].destination, 16384u);
    EXPECT_EQ(e[0].boot, 0x80);
    EXPECT_EQ(e[0].type, 0x01);
    EXPECT_EQ(e[0].first, 32u);
    EXPECT_EQ(e[0].cylinders, 20);
    EXPECT_EQ(e[0].count, 20480u);
    EXPECT_EQ(e[1].type, 0) << "unused entries stay zero";
}

TEST_F(BuilderTest, PartitionRoundedDownToCylinders) {
    ASSERT_EQ(Build(Plan(20032, {20000})), 1) << sink_.All();
    const auto e = Entries();
    EXPECT_EQ(e[0].cylinders, 19);
    EXPECT_EQ(e[0].count, 19456u);
}

TEST_F(BuilderTest, FourPartitionsAndAnEmptyOne) {
    BuildPlan plan = Plan(32 + 4096 + 2048 + 3072, {4096, 0, 2048, 3072});
    ASSERT_EQ(Build(plan), 1) << sink_.All();
    const auto e = Entries();
    EXPECT_EQ(header_.partitionCount, 4u);
    ASSERT_EQ(parts_.size(), 4u) << "MBR and three partitions";
    EXPECT_EQ(e[0].first, 32u);
    EXPECT_EQ(e[1].first, 0u) << "size 0: no entry";
    EXPECT_EQ(e[1].type, 0);
    EXPECT_EQ(e[2].first, 32u + 4096) << "the empty partition takes no room";
    EXPECT_EQ(e[3].first, 32u + 4096 + 2048);
    EXPECT_EQ(e[2].boot, 0);
    EXPECT_EQ(parts_[2].destination, (32u + 4096) * 512ull);
    EXPECT_EQ(parts_[3].destination, (32u + 4096 + 2048) * 512ull);
}

TEST_F(BuilderTest, ImageModeCopiesAndPads) {
    std::string content(1000, 'z');
    WriteText(dir_ / "raw.bin", content);
    BuildPlan plan = Plan(32 + 2048 + 4096, {2048, 4096});
    plan.partitions[1].mode = PartitionMode::Image;
    plan.partitions[1].imagePath = (dir_ / "raw.bin").string();
    plan.partitions[1].partitionType = 0x83;
    ASSERT_EQ(Build(plan), 1) << sink_.All();
    const auto e = Entries();
    EXPECT_EQ(e[1].type, 0x83);
    EXPECT_EQ(e[1].count, 4096u);
    ASSERT_EQ(parts_.size(), 3u);
    EXPECT_EQ(parts_[2].size, 1024u) << "1,000 bytes take two sectors";
    const auto disk = ReadBytes(dir_ / "disk.img");
    const size_t at = size_t(parts_[2].destination);
    EXPECT_EQ(std::string(disk.begin() + long(at), disk.begin() + long(at) + 1000), content);
    EXPECT_EQ(disk[at + 1000], 0);
    EXPECT_EQ(disk[at + 1023], 0);
}

TEST_F(BuilderTest, CopiesTreeBreadthFirstWithStamps) {
    WriteText(dir_ / "src/a.txt", "A");
    WriteText(dir_ / "src/sub/b.txt", "BB");
    fs::create_directories(dir_ / "src/sub/empty");
    WriteText(dir_ / "src/.hidden", "h");
    WriteText(dir_ / "src/sub/.git/config", "c");
    WriteText(dir_ / "src/zero", "");
    BuildPlan plan = Plan(32 + 65536, {65536});
    plan.partitions[0].useSourceFolder = true;
    plan.partitions[0].sourceFolder = (dir_ / "src").string();
    const fs::path before = fs::current_path();
    ASSERT_EQ(Build(plan), 1) << sink_.All();
    EXPECT_EQ(fs::current_path(), before) << "the build never changes the current folder";
    EXPECT_TRUE(sink_.Has("Partition 1: 2 names beginning with '.' were skipped.")) << sink_.All();
    Entries();
    const auto root = ListVolume(32, 65536, {});
    ASSERT_EQ(root.size(), 3u) << "the label entry is not listed";
    EXPECT_EQ(root[0].longName, u"a.txt");
    EXPECT_EQ(root[0].size(), 1u);
    EXPECT_EQ(root[1].longName, u"zero");
    EXPECT_EQ(root[1].size(), 0u) << "empty file recorded";
    EXPECT_EQ(root[1].cluster(), 0u);
    EXPECT_EQ(root[2].longName, u"sub");
    const auto sub = ListVolume(32, 65536, {u"sub"});
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_EQ(sub[0].longName, u"b.txt");
    EXPECT_EQ(sub[1].longName, u"empty") << "an empty folder is created too";
    auto created = [](const fatfs::DirEntryInfo& e) { return NvGetLe16(&e.entry[14]); };
    EXPECT_LT(created(root[0]), created(root[2])) << "a.txt before sub";
    EXPECT_LT(created(root[2]), created(sub[0])) << "sub before b.txt";
    EXPECT_EQ(NvGetLe16(&root[0].entry[16]), (2024 - 1980) * 512 + 5 * 32 + 17);
    EXPECT_EQ(root[0].attribute(), 0);
    EXPECT_EQ(root[2].attribute(), 0x10);
}

struct FailureCase {
    const char* what;
    std::function<void(BuildPlan&, const fs::path&)> setup;
    std::vector<std::string> words;  // the messages hold each of these
    bool prepared;                   // the build started before the failure
    bool needsNonRoot = false;       // permissions do not stop root
};

TEST_F(BuilderTest, FailuresAreReportedAndLeaveTheOlderImage) {
    auto tree = [](BuildPlan& p, const fs::path& folder) {
        p.partitions[0].useSourceFolder = true;
        p.partitions[0].sourceFolder = folder.string();
    };
    const FailureCase cases[] = {
        {"case clash",
         [&](BuildPlan& p, const fs::path& d) {
             WriteText(d / "clash/README.TXT", "1");
             WriteText(d / "clash/readme.txt", "2");
             tree(p, d / "clash");
         },
         {"File Create Fail[\\readme.txt][-17]", "exists", "letter case"},
         true},
        {"folder and file differ only in case",
         [&](BuildPlan& p, const fs::path& d) {
             WriteText(d / "foldclash/foo", "file");
             fs::create_directories(d / "foldclash/Foo");
             tree(p, d / "foldclash");
         },
         {"Folder Create Fail[\\Foo][-17]", "exists"},
         true},
        {"two folders differ only in case",
         [&](BuildPlan& p, const fs::path& d) {
             WriteText(d / "dirclash/Foo/a.txt", "a");
             WriteText(d / "dirclash/foo/b.txt", "b");
             tree(p, d / "dirclash");
         },
         {"Folder Create Fail[\\foo][-17]", "exists"},
         true},
        {"name a long name cannot hold",
         [&](BuildPlan& p, const fs::path& d) {
             WriteText(d / "colon/a:b", "x");
             tree(p, d / "colon");
         },
         {"File Create Fail[\\a:b][-18]", "cannot hold this name"},
         true},
        {"a FIFO in the tree",
         [&](BuildPlan& p, const fs::path& d) {
             fs::create_directories(d / "fifo");
             ASSERT_EQ(mkfifo((d / "fifo/pipe").c_str(), 0600), 0);
             tree(p, d / "fifo");
         },
         {"File Open Fail[", "fifo/pipe]", "not a regular file"},
         true},
        {"a link to nowhere in the tree",
         [&](BuildPlan& p, const fs::path& d) {
             fs::create_directories(d / "dangling");
             fs::create_symlink(d / "gone.txt", d / "dangling/link.txt");
             tree(p, d / "dangling");
         },
         {"File Open Fail[", "dangling/link.txt]", "No such file or directory"},
         true},
        {"an unreadable file",
         [&](BuildPlan& p, const fs::path& d) {
             WriteText(d / "locked/secret.txt", "s");
             fs::permissions(d / "locked/secret.txt", fs::perms::none);
             tree(p, d / "locked");
         },
         {"File Open Fail[", "secret.txt]", "Permission denied"},
         true,
         true},
        {"an unreadable folder",
         [&](BuildPlan& p, const fs::path& d) {
             fs::create_directories(d / "shut/inner");
             fs::permissions(d / "shut/inner", fs::perms::none);
             tree(p, d / "shut");
         },
         {"FILE SEEK FAIL!", "shut/inner]", "Permission denied"},
         true,
         true},
        {"a folder link that points up",
         [&](BuildPlan& p, const fs::path& d) {
             fs::create_directories(d / "looped/a");
             fs::create_directory_symlink("..", d / "looped/a/up");
             tree(p, d / "looped");
         },
         {"FILE SEEK FAIL!", "looped/a/up]", "folder loop", "looped]"},
         true},
        {"second partition's image is missing",
         [](BuildPlan& p, const fs::path& d) {
             p.partitionCount = 2;
             p.partitions[0].sectors = 4096;
             p.partitions[1].sectors = 4096;
             p.partitions[1].mode = PartitionMode::Image;
             p.partitions[1].imagePath = (d / "missing.img").string();
         },
         {"File Open Error (", "missing.img", "No such file or directory"},
         true},
        {"image that is a FIFO",
         [](BuildPlan& p, const fs::path& d) {
             ASSERT_EQ(mkfifo((d / "image.fifo").c_str(), 0600), 0);
             p.partitions[0].mode = PartitionMode::Image;
             p.partitions[0].imagePath = (d / "image.fifo").string();
         },
         {"File Open Error (", "image.fifo", "not a regular file"},
         true},
        {"image larger than its partition",
         [](BuildPlan& p, const fs::path& d) {
             WriteText(d / "big.img", std::string(4096 * 512 + 1, 'b'));
             p.partitionCount = 2;
             p.partitions[0].sectors = 4096;
             p.partitions[1].sectors = 4096;
             p.partitions[1].mode = PartitionMode::Image;
             p.partitions[1].imagePath = (d / "big.img").string();
         },
         {"Image file is larger than its partition[Partition 2]"},
         true},
        {"first partition below 100 sectors",
         [](BuildPlan& p, const fs::path&) {
             p.partitionCount = 2;
             p.partitions[0].sectors = 64;
             p.partitions[1].sectors = 4096;
         },
         {"Invalid Disk Size!"},
         true},
        {"partition too small to format",
         [](BuildPlan& p, const fs::path&) {
             p.partitionCount = 2;
             p.partitions[0].sectors = 4096;
             p.partitions[1].sectors = 1000;
         },
         {"Partition 2 is too small to format"},
         true},
        {"image partition below 1024 sectors",
         [](BuildPlan& p, const fs::path& d) {
             WriteText(d / "small.img", "s");
             p.partitionCount = 2;
             p.partitions[0].sectors = 4096;
             p.partitions[1].sectors = 512;
             p.partitions[1].mode = PartitionMode::Image;
             p.partitions[1].imagePath = (d / "small.img").string();
         },
         {"Partition 2 is too small", "1024"},
         false},
        {"no partition has a size",
         [](BuildPlan& p, const fs::path&) { p.partitions[0].sectors = 0; },
         {"No partition has a size"},
         false},
        {"empty source path",
         [](BuildPlan& p, const fs::path&) { p.partitions[0].useSourceFolder = true; },
         {"Source folder path is empty[Partition 1]"},
         false},
        {"missing source folder",
         [](BuildPlan& p, const fs::path& d) {
             p.partitions[0].useSourceFolder = true;
             p.partitions[0].sourceFolder = (d / "nowhere").string();
         },
         {"Can't find source folder[Partition 1][", "nowhere"},
         false},
        {"disk of 4 GiB",
         [](BuildPlan& p, const fs::path&) { p.diskSectors = 8388608; },
         {"Disk size 4294967296 bytes is 4 GiB or more"},
         false},
        {"partition beyond the disk",
         [](BuildPlan& p, const fs::path&) { p.partitions[0].sectors = 70000; },
         {"Partition 1 ends at sector 70032, beyond the disk"},
         false},
        {"image path of two characters",
         [](BuildPlan& p, const fs::path&) { p.imagePath = "ab"; },
         {"Disk Image File Create Fail!", "[ab]"},
         false},
        {"output folder missing",
         [](BuildPlan& p, const fs::path& d) {
             p.imagePath = (d / "no-such-folder/disk.fai").string();
         },
         {"Disk Image File Create Fail!", "no-such-folder/disk.fai]", "No such file or directory"},
         false},
        {"output is a folder",
         [](BuildPlan& p, const fs::path& d) {
             fs::create_directories(d / "a-folder.fai");
             p.imagePath = (d / "a-folder.fai").string();
         },
         {"Disk Image File Create Fail!", "a-folder.fai]", "folder"},
         false},
    };
    const bool root = geteuid() == 0;
    for (const FailureCase& c : cases) {
        if (c.needsNonRoot && root) continue;  // root reads whatever the permissions say
        SCOPED_TRACE(c.what);
        sink_.messages.clear();
        BuildPlan plan = Plan(32 + 65536, {65536});
        c.setup(plan, dir_.path());
        // An older image at the path survives every failure.
        WriteText(dir_ / "disk.fai", "old");
        EXPECT_EQ(Build(plan), 0);
        const std::string all = sink_.All();
        for (const std::string& word : c.words)
            EXPECT_NE(all.find(word), std::string::npos) << "missing \"" << word << "\" in:\n"
                                                         << all;
        if (c.prepared)
            EXPECT_TRUE(sink_.Has("Make Fat Image Fail")) << all;
        else
            EXPECT_TRUE(sink_.HasPrefix("Disk Image File Create Fail!")) << all;
        EXPECT_EQ(ReadBytes(dir_ / "disk.fai"), std::vector<uint8_t>({'o', 'l', 'd'}));
        EXPECT_EQ(PartialFiles(dir_.path()), std::vector<std::string>{})
            << "no temporary file is left";
        std::error_code ec;
        fs::permissions(dir_ / "shut/inner", fs::perms::owner_all, ec);
    }
}

// A write of the image file that fails (here the process's file size limit,
// as a full disk would) is named as the output's fault, not the volume's.
TEST_F(BuilderTest, FailedOutputWriteNamesTheOutput) {
    WriteText(dir_ / "src/big.bin", std::string(3 << 20, 'x'));
    BuildPlan plan = Plan(32 + 65536, {65536});
    plan.partitions[0].useSourceFolder = true;
    plan.partitions[0].sourceFolder = (dir_ / "src").string();
    WriteText(dir_ / "disk.fai", "old");
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = Build(plan);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    const std::string all = sink_.All();
    EXPECT_NE(all.find("the output cannot be written[" + plan.imagePath + "]"), std::string::npos)
        << all;
    EXPECT_NE(all.find("File too large"), std::string::npos) << all;
    EXPECT_EQ(all.find("Cluster wirte"), std::string::npos) << "the volume is not to blame:\n"
                                                            << all;
    EXPECT_EQ(ReadBytes(dir_ / "disk.fai"), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(PartialFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(BuilderTest, ImagePartitionEntryCoversTheWholePartition) {
    // 1,400 sectors of image in a partition of 1,536: none of it may lie
    // outside the partition's entry.
    WriteText(dir_ / "raw.bin", std::string(1400 * 512, 'r'));
    BuildPlan plan = Plan(32 + 4096 + 1536, {4096, 1536});
    plan.partitions[1].mode = PartitionMode::Image;
    plan.partitions[1].imagePath = (dir_ / "raw.bin").string();
    ASSERT_EQ(Build(plan), 1) << sink_.All();
    const auto e = Entries();
    EXPECT_EQ(e[1].first, 32u + 4096);
    EXPECT_EQ(e[1].count, 1536u);
    EXPECT_EQ(parts_[2].size, 1400u * 512);
    EXPECT_EQ(e[0].count, 4096u) << "a FAT partition keeps its whole cylinders";
}

TEST_F(BuilderTest, RefusesMoreFoldersThanTheListHolds) {
    // The fixed root holds 512 entries: the folders go one level down.
    for (size_t i = 0; i + 1 < kMaxFolders; ++i)
        fs::create_directories(dir_ / "many/top" / ("d" + std::to_string(i)));
    BuildPlan plan = Plan(32 + 262144, {262144});  // a cluster for every folder
    plan.partitions[0].useSourceFolder = true;
    plan.partitions[0].sourceFolder = (dir_ / "many").string();
    EXPECT_EQ(Build(plan), 0) << "the root, top and 2999 folders make 3001";
    EXPECT_TRUE(sink_.HasPrefix("Too many folders[Partition 1]")) << sink_.All();
    fs::remove_all(dir_ / "many/top/d0");
    sink_.messages.clear();
    EXPECT_EQ(Build(plan), 1) << sink_.All();
}

TEST_F(BuilderTest, RelativePathsResolveAgainstTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::create_directories(dir_ / "work/out");
    fs::current_path(dir_ / "work");
    WriteText(dir_ / "work/src/f.txt", "f");
    BuildPlan plan = Plan(32 + 4096, {4096});
    plan.imagePath = "out/disk.fai";
    plan.partitions[0].useSourceFolder = true;
    plan.partitions[0].sourceFolder = "./src";
    const int first = Build(plan);
    plan.imagePath = "../disk.fai";
    const int second = Build(plan);
    fs::current_path(before);
    EXPECT_EQ(first, 1) << sink_.All();
    EXPECT_EQ(second, 1) << sink_.All();
    EXPECT_TRUE(fs::exists(dir_ / "work/out/disk.fai"));
    EXPECT_TRUE(fs::exists(dir_ / "disk.fai"));
}

}  // namespace
}  // namespace brovimage

namespace brovimage {
namespace {

TEST(BuilderState, BuildWithoutPreparedFileFailsAndKeepsOtherFiles) {
    testing::TempDir dir;
    testing::RecordingSink sink;
    testing::WriteText(dir / "keep.fai", "someone else's");
    DiskImageBuilder builder(sink);
    BuildPlan plan;
    plan.imagePath = (dir / "keep.fai").string();
    plan.diskSectors = 4128;
    plan.partitions[0].sectors = 4096;
    builder.SetPlan(plan);
    builder.MakeFatImage();
    EXPECT_EQ(builder.Result(), 0);
    EXPECT_TRUE(sink.Has("Make Fat Image Fail"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.fai"))
        << "never prepared: not this build's file";
}

}  // namespace
}  // namespace brovimage
