/*
 * Checks the device file layer from two sides: a test acts through device paths and compares the
 * result with what std::filesystem, plain streams, statvfs or /proc report for the same files.
 * Tests that touch the disk construct a ScratchDeviceRoot first and build their Linux paths from
 * its path(). The tables name each case through SCOPED_TRACE, so a failed check inside a loop can
 * be placed. The fault hook and the medium capacities live outside any object and outlast a test,
 * so the tests that change them put them back.
 */
#include <fcntl.h>
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "DeviceFiles.h"
#include "support/DeviceTestSupport.h"

namespace {

namespace fs = std::filesystem;

// An ofstream does not create folders, so the parents are made first. The stream is a temporary:
// it is flushed and closed when the statement ends, so the file has its full size once this
// returns.
void WriteBytes(const fs::path& path, size_t size, char fill = 'x') {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// Reads raw bytes, line ends included. A missing file gives an empty string just as an empty file
// does, so a test that needs the difference asks fs::exists.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only meaningful straight after a call that failed; the tests compare it in no other case.
uint32_t LastError() {
    uint32_t error = 0;
    NvOsLastError(&error);
    return error;
}

// Each row starts from a missing file or one holding "old" and checks the open, the error and what
// is left on disk. The failures expected are 183 for a file that exists, 2 for a missing one, and
// 87 for an unknown disposition or a truncation without write access.
TEST(DeviceFile, DispositionsOnMissingAndExistingFiles) {
    ScratchDeviceRoot root;
    const struct {
        const char* name;
        bool exists;
        uint32_t access;
        uint32_t creation;
        bool opens;
        uint32_t error;
        const char* content;  // after the open; null: no file
    } cases[] = {
        {"create new, missing", false, kDeviceGenericWrite, kDeviceCreateNew, true, 0, ""},
        {"create new, existing", true, kDeviceGenericWrite, kDeviceCreateNew, false, 183, "old"},
        {"create always truncates", true, kDeviceGenericWrite, kDeviceCreateAlways, true, 0, ""},
        {"open existing, missing", false, kDeviceGenericRead, kDeviceOpenExisting, false, 2,
         nullptr},
        {"open existing keeps", true, kDeviceGenericRead, kDeviceOpenExisting, true, 0, "old"},
        {"open always creates, even to read", false, kDeviceGenericRead, kDeviceOpenAlways, true, 0,
         ""},
        {"open always keeps", true, kDeviceGenericWrite, kDeviceOpenAlways, true, 0, "old"},
        {"truncate existing", true, kDeviceGenericWrite, kDeviceTruncateExisting, true, 0, ""},
        {"truncate existing, missing", false, kDeviceGenericWrite, kDeviceTruncateExisting, false,
         2, nullptr},
        {"truncate needs write access", true, kDeviceGenericRead, kDeviceTruncateExisting, false,
         87, "old"},
        {"unknown disposition", true, kDeviceGenericRead, 9, false, 87, "old"},
    };
    const fs::path file = root.path() / "NAND" / "f.bin";
    fs::create_directories(file.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; removing a file that is not there is no error.
        fs::remove(file);
        if (c.exists) std::ofstream(file) << "old";
        // The folder on disk is "NAND", so opening it as "\nand" also checks that lookup ignores
        // case.
        DeviceFile f = DeviceFile::Create("\\nand\\f.bin", c.access, c.creation);
        EXPECT_EQ(f.IsOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(LastError(), c.error);
        }
        if (c.content) {
            EXPECT_EQ(ReadAll(file), c.content);
        } else {
            // A refused open must not leave an empty file behind.
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

TEST(DeviceFile, ReadsWritesSeeksAndCutsAtThePosition) {
    ScratchDeviceRoot root;
    fs::create_directories(root.path() / "NAND");
    // Both flags are on, yet the test moves 10 bytes and reads from offset 6: no-buffering here
    // demands no sector-sized or aligned transfers.
    DeviceFile f =
        DeviceFile::Create("\\NAND\\data.bin", kDeviceGenericRead | kDeviceGenericWrite,
                           kDeviceCreateAlways, kDeviceFlagWriteThrough | kDeviceFlagNoBuffering);
    ASSERT_TRUE(f.IsOpen());
    uint32_t done = 0;
    ASSERT_TRUE(f.Write("0123456789", 10, &done));
    EXPECT_EQ(done, 10u);
    uint64_t at = 0;
    // Ten bytes were written, so 4 back from the end is position 6.
    ASSERT_TRUE(f.Seek(-4, kDeviceSeekEnd, &at));
    EXPECT_EQ(at, 6u);
    char buffer[8] = {};
    // Asks for 8 bytes at position 6 of 10: the call still succeeds and only the count of 4 tells
    // of the end.
    ASSERT_TRUE(f.Read(buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 4u) << "a short read is the end of the file";
    EXPECT_EQ(std::string(buffer, done), "6789");
    // The read left the position at 10, where a cut would change nothing. Moving to 3 first makes
    // SetEnd keep just "012".
    ASSERT_TRUE(f.Seek(3, kDeviceSeekBegin));
    ASSERT_TRUE(f.SetEnd());
    uint64_t size = 0;
    ASSERT_TRUE(f.Size(&size));
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(f.Seek(-1, kDeviceSeekBegin)) << "before the start";
    EXPECT_EQ(LastError(), 87u);
    EXPECT_TRUE(f.Close());
    // A closed object fails its reads with error 6 instead of touching a descriptor number that
    // may since belong to another file.
    EXPECT_FALSE(f.Read(buffer, 1, &done));
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(ReadAll(root.path() / "NAND" / "data.bin"), "012");
}

// Looks at the flags the kernel holds for the open descriptor, since the effect of O_DSYNC cannot
// be seen in the file's content. The run with flags 0 shows that the bit is not simply always set.
TEST(DeviceFile, WriteThroughOpensForSynchronousData) {
    ScratchDeviceRoot root;
    for (uint32_t flags : {0u, kDeviceFlagWriteThrough}) {
        SCOPED_TRACE(flags);
        DeviceFile f =
            DeviceFile::Create("\\x.bin", kDeviceGenericWrite, kDeviceCreateAlways, flags);
        ASSERT_TRUE(f.IsOpen());
        std::string fd;
        // Finds the descriptor by its link target. The kernel reports resolved paths, so the
        // scratch root must not contain symbolic links. With the error_code overload, an entry
        // that cannot be read gives an empty path and no match instead of an exception.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) == root.path() / "x.bin")
                fd = entry.path().filename().string();
        }
        ASSERT_FALSE(fd.empty());
        std::ifstream info("/proc/self/fdinfo/" + fd);
        std::string line;
        unsigned long openFlags = 0;
        // The "flags:" line of fdinfo is octal, hence base 8; stoul skips the blank space after
        // the colon.
        while (std::getline(info, line))
            if (line.rfind("flags:", 0) == 0) openFlags = std::stoul(line.substr(6), nullptr, 8);
        EXPECT_EQ((openFlags & O_DSYNC) != 0, flags != 0);
    }
}

TEST(DeviceFile, FoldersAndClimbingPathsAreRefused) {
    ScratchDeviceRoot root;
    fs::create_directories(root.path() / "NAND" / "sub");
    EXPECT_FALSE(
        DeviceFile::Create("\\NAND\\sub", kDeviceGenericRead, kDeviceOpenExisting).IsOpen());
    EXPECT_EQ(LastError(), 5u);
    // Create-always would make the file if ".." were followed out of the root, so the disk is
    // checked as well as the result.
    EXPECT_FALSE(
        DeviceFile::Create("\\..\\outside.bin", kDeviceGenericWrite, kDeviceCreateAlways).IsOpen());
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "outside.bin"));
}

// One operation fails per row and the others must go on working. When the open fails, read and
// write fail too, though the hook does not pick them, because there is no open file.
TEST(DeviceFile, FaultHookFailsTheChosenOperation) {
    ScratchDeviceRoot root;
    WriteBytes(root.path() / "NAND" / "a.bin", 100);
    const struct {
        DeviceFileOp op;
        bool opens, reads, writes;
    } cases[] = {
        {DeviceFileOp::Open, false, false, false},
        {DeviceFileOp::Read, true, false, true},
        {DeviceFileOp::Write, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.op));
        // The hook holds a reference to this row, so it must be removed before the loop moves on.
        DeviceFilesSetFaultHook([&](DeviceFileOp op, const std::string& path) {
            return op == c.op && path == "\\NAND\\a.bin";
        });
        DeviceFile f = DeviceFile::Create("\\NAND\\a.bin", kDeviceGenericRead | kDeviceGenericWrite,
                                          kDeviceOpenExisting);
        EXPECT_EQ(f.IsOpen(), c.opens);
        char b[4];
        uint32_t done = 0;
        EXPECT_EQ(f.Read(b, 4, &done), c.reads);
        // Error 31 belongs to the hook. Without an open file the read fails for another reason, so
        // the code is compared only when the open worked.
        if (c.opens && !c.reads) {
            EXPECT_EQ(LastError(), 31u);
        }
        EXPECT_EQ(f.Write(b, 4, &done), c.writes);
        if (c.opens && !c.writes) {
            EXPECT_EQ(LastError(), 31u);
        }
        // With the hook gone the same file must open again: a fault leaves nothing behind.
        DeviceFilesSetFaultHook(nullptr);
        EXPECT_TRUE(
            DeviceFile::Create("\\NAND\\a.bin", kDeviceGenericRead, kDeviceOpenExisting).IsOpen());
    }
}

// The edge cases are the dot and the wildcards' lengths. "x.*" matches "x" but not "xy", and '?'
// takes exactly one character: in "File.bin" it would use up the dot, leaving "bin" to match
// ".bin".
TEST(DeviceFindFile, MatchesLikeThePlatform) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "File[0].MST", true},
        {"*.*", "MST_ROOT", true},
        {"*.MST", "file[1].mst", true},
        {"*.MST", "File.MSTX", false},
        {"File?.bin", "FileA.bin", true},
        {"File?.bin", "File.bin", false},
        {"a*b*c", "aXXbYc", true},
        {"a*b*c", "aXXbY", false},
        {"x.*", "x", true},
        {"x.*", "xy", false},
        {"*", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(DeviceNameMatches(c.pattern, c.name), c.matches);
    }
}

// The files are written in the order b, a, so the listing has to sort them. "Folder" comes before
// "a.bin" because 'F' (0x46) is below 'a' (0x61): the order heeds case although matching does not.
TEST(DeviceFindFile, ListsNamesFoldersAndSizesInNameOrder) {
    ScratchDeviceRoot root;
    WriteBytes(root.path() / "Storage Card" / "b.txt", 1000);
    WriteBytes(root.path() / "Storage Card" / "a.bin", 7);
    fs::create_directories(root.path() / "Storage Card" / "Folder");
    DeviceFindFile find;
    DeviceFindData d;
    std::ostringstream seen;
    for (bool more = find.First("\\storage card\\*.*", &d); more; more = find.Next(&d))
        seen << d.name << (d.folder ? "/" : "") << ":" << d.size << " ";
    EXPECT_EQ(seen.str(), "Folder/:0 a.bin:7 b.txt:1000 ");
    // Three codes tell the ways to get no entry apart: 18 when a listing runs out, 2 when nothing
    // matches, 3 when the folder is missing.
    EXPECT_EQ(LastError(), 18u);

    // First starts a new listing on the same object, without a Close between.
    EXPECT_TRUE(find.First("\\Storage Card\\*.TXT", &d));
    EXPECT_EQ(d.name, "b.txt");
    EXPECT_FALSE(find.First("\\Storage Card\\*.none", &d));
    EXPECT_EQ(LastError(), 2u);
    EXPECT_FALSE(find.First("\\Missing\\*.*", &d));
    EXPECT_EQ(LastError(), 3u);
}

TEST(DeviceDiskFreeSpace, MediumCapacityCapsTheFreeSpace) {
    ScratchDeviceRoot root;
    // The "Storage Card" row relies on the default capacity, so settings from elsewhere are
    // dropped first.
    DeviceMediumResetCapacities();
    struct statvfs sv {};
    ASSERT_EQ(statvfs(root.path().c_str(), &sv), 0);
    // Other programs write to the same file system: its free space moves,
    // so the capacities here stay far below it.
    ASSERT_GT(uint64_t(sv.f_bavail) * sv.f_frsize, 1ull << 30) << "the test needs 1 GiB free";
    // This file lies two folders down, so the 6 MiB (5 + 1) are found only if the files are summed
    // through all subfolders: 24 - 6 = 18 MiB free.
    WriteBytes(root.path() / "NAND" / "MST_ROOT" / "MST_SUB[0]" / "File[0].MST", 5 << 20);
    WriteBytes(root.path() / "NAND" / "top.bin", 1 << 20);
    fs::create_directories(root.path() / "Storage Card");
    fs::create_directories(root.path() / "HDD");

    // Set as "nand" but queried as "\NAND": the capacity's name ignores case.
    DeviceMediumSetCapacity("nand", 24 << 20);
    DeviceMediumSetCapacity("HDD", 4 << 20);
    const struct {
        const char* name;
        const char* path;
        uint64_t freeToCaller;
        uint64_t total;
    } cases[] = {
        {"24 MiB less the 6 MiB below it", "\\NAND", 18 << 20, 24 << 20},
        {"any folder of the medium", "\\NAND\\MST_ROOT\\", 18 << 20, 24 << 20},
        {"default capacity", "\\Storage Card", kDeviceDefaultMediumBytes,
         kDeviceDefaultMediumBytes},
        {"a medium without files", "\\HDD", 4 << 20, 4 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSpace space;
        ASSERT_TRUE(DeviceDiskFreeSpace(c.path, &space));
        EXPECT_EQ(space.freeToCaller, c.freeToCaller);
        EXPECT_EQ(space.total, c.total);
    }
    // 5 MiB on a 4 MiB medium: an unsigned 4 - 5 would wrap to a huge figure, so the result has to
    // stop at 0.
    WriteBytes(root.path() / "HDD" / "big.bin", 5 << 20);
    DeviceSpace space;
    ASSERT_TRUE(DeviceDiskFreeSpace("\\HDD", &space));
    EXPECT_EQ(space.freeToCaller, 0u) << "no wrap below zero";

    // A capacity of 0 means none. The check above for 1 GiB free makes more than 4 MiB a sure
    // result.
    DeviceMediumSetCapacity("HDD", 0);
    ASSERT_TRUE(DeviceDiskFreeSpace("\\HDD", &space));
    EXPECT_GT(space.freeToCaller, 4u << 20) << "without a capacity: the file system's figure";
    EXPECT_FALSE(DeviceDiskFreeSpace("\\Hard Disk", &space));
    EXPECT_EQ(LastError(), 2u);
    // With 2^60 bytes of capacity the file system's own free space is the smaller figure and must
    // win.
    DeviceMediumSetCapacity("NAND", uint64_t(1) << 60);
    ASSERT_TRUE(DeviceDiskFreeSpace("\\NAND", &space));
    EXPECT_LT(space.freeToCaller, 1ull << 59) << "never above the file system";
    DeviceMediumResetCapacities();
}

TEST(DeviceMediumParse, FolderAndSize) {
    const struct {
        const char* spec;
        bool ok;
        const char* folder;
        uint64_t bytes;
    } cases[] = {
        {"NAND=256M", true, "NAND", 256ull << 20},
        {"Storage Card=24m", true, "Storage Card", 24ull << 20},
        {"HDD=1G", true, "HDD", 1ull << 30},
        {"X=4096", true, "X", 4096},
        {"X=8K", true, "X", 8192},
        {"NAND", false, "", 0},
        {"=1M", false, "", 0},
        {"NAND=", false, "", 0},
        {"NAND=0M", false, "", 0},
        {"NAND=-1M", false, "", 0},
        {"NAND=1T", false, "", 0},
        {"NAND=99999999999G", false, "", 0},
        {"\\NAND=1M", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::string folder, error;
        uint64_t bytes = 0;
        EXPECT_EQ(DeviceMediumParse(c.spec, &folder, &bytes, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(folder, c.folder);
            EXPECT_EQ(bytes, c.bytes);
        } else {
            // The reason has to quote the whole text that was refused.
            EXPECT_NE(error.find(c.spec), std::string::npos) << error;
        }
    }
}

// The conversion works on the path alone: most of these files do not exist. ".." is resolved
// first, and "<root>-other" is outside although its text begins with the root's, so a plain prefix
// comparison would not do.
TEST(DevicePathFromLinux, PathsBelowTheRootOnly) {
    ScratchDeviceRoot root;
    fs::create_directories(root.path() / "NAND");
    const struct {
        std::string linux;
        bool ok;
        const char* device;
    } cases[] = {
        {(root.path() / "NAND" / "nk.rom").string(), true, "\\NAND\\nk.rom"},
        {(root.path() / "Storage Card" / "a b.bin").string(), true, "\\Storage Card\\a b.bin"},
        {(root.path() / "NAND" / ".." / "NAND" / "x").string(), true, "\\NAND\\x"},
        {root.path().string(), true, "\\"},
        {(root.path().parent_path() / "elsewhere.rom").string(), false, ""},
        {root.path().string() + "-other/x.rom", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linux);
        std::string device;
        EXPECT_EQ(DevicePathFromLinux(c.linux, &device), c.ok);
        if (c.ok) {
            EXPECT_EQ(device, c.device);
        }
    }
}

TEST(DeviceFolders, CreateRemoveAndDelete) {
    ScratchDeviceRoot root;
    EXPECT_TRUE(DeviceCreateDirectory("\\NAND"));
    EXPECT_FALSE(DeviceCreateDirectory("\\nand"));
    EXPECT_EQ(LastError(), 183u);
    WriteBytes(root.path() / "NAND" / "d" / "f", 1);
    // The folder still holds "f"; it can be removed only after the file is deleted below.
    EXPECT_FALSE(DeviceRemoveDirectory("\\NAND\\d")) << "not empty";
    EXPECT_FALSE(DeviceDeleteFile("\\NAND\\d")) << "a folder is no file";
    // "\NAND\D\F" must reach "d/f": case is ignored in each part of the path.
    EXPECT_TRUE(DeviceDeleteFile("\\NAND\\D\\F"));
    EXPECT_TRUE(DeviceRemoveDirectory("\\NAND\\d"));
    EXPECT_FALSE(DeviceDeleteFile("\\NAND\\gone"));
    EXPECT_EQ(LastError(), 2u);
}

}  // namespace
