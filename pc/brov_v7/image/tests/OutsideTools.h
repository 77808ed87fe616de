// The outside tools that check what the builder writes: a FAT partition of a
// laid-out disk cut into a file of its own, fsck.fat -n on it, and its tree
// copied out with mcopy and compared with the source.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace brovimage::testing {

namespace fs = std::filesystem;

// The tool's path, looked for on PATH and in the system folders; empty when
// it is not installed.
inline std::string FindTool(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command, returns its exit status and output (stdout and stderr).
inline int RunCommand(const std::string& command, std::string* output)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buffer[4096];
    output->clear();
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sectors [start, start + count) of a sparse disk file as a sparse file of
// their own, copying only the disk's data extents.
inline void CutPartition(const fs::path& disk, uint64_t start, uint32_t count, const fs::path& part)
{
    const int in = open(disk.c_str(), O_RDONLY);
    const int out = open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_EQ(ftruncate(out, off_t(count) * 512), 0);
    std::vector<uint8_t> buffer(1 << 20);
    const off_t begin = off_t(start * 512), end = begin + off_t(count) * 512;
    for (off_t at = begin; at < end;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end)
            break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        hole = std::min(hole < 0 ? end : hole, end);
        for (off_t pos = data; pos < hole;) {
            const size_t n = size_t(std::min<off_t>(off_t(buffer.size()), hole - pos));
            ASSERT_EQ(pread(in, buffer.data(), n, pos), ssize_t(n));
            ASSERT_EQ(pwrite(out, buffer.data(), n, pos - begin), ssize_t(n));
            pos += off_t(n);
        }
        at = hole;
    }
    close(in);
    close(out);
}

// fsck.fat -n finds no fault in the volume; with a source folder, mcopy -s
// copies out a tree equal to it (names beginning with '.' left aside).
inline void CheckFatVolume(const fs::path& part, const std::string& source, const fs::path& scratch)
{
    for (const char* tool : {"fsck.fat", "mcopy", "diff"})
        ASSERT_FALSE(FindTool(tool).empty()) << tool << " is not installed (dosfstools, mtools, diffutils)";
    std::string out;
    EXPECT_EQ(RunCommand(FindTool("fsck.fat") + " -n " + Quote(part.string()), &out), 0) << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
    EXPECT_EQ(out.find("differences"), std::string::npos) << out;
    EXPECT_EQ(out.find("not valid"), std::string::npos) << out;
    if (source.empty())
        return;
    const fs::path copy = scratch / "copy";
    fs::remove_all(copy);
    fs::create_directories(copy);
    const std::string env = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(RunCommand(env + FindTool("mcopy") + " -s -n -i " + Quote(part.string()) + " '::*' " +
                             Quote(copy.string()),
                         &out),
              0)
        << out;
    EXPECT_EQ(RunCommand(FindTool("diff") + " -r -x '.*' " + Quote(source) + " " + Quote(copy.string()), &out), 0)
        << out;
    fs::remove_all(copy);
}

} // namespace brovimage::testing
