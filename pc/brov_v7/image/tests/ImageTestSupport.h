// Helpers for the image builder's tests: temporary folders, a message sink
// that records, laying a container out into a plain disk file, reading a
// partition of that disk back through the FAT library, and the outside tools
// that check what was written (fsck.fat -n, mcopy -s with diff -r).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AreaImage.h"
#include "NvByteOrder.h"
#include "DiskImageBuilder.h"

namespace brovimage::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brovimage-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

class RecordingSink : public MessageSink {
public:
    void ShowBuildMessage(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages.push_back(text);
    }
    bool Has(const std::string& text) const {
        for (const auto& m : messages)
            if (m == text) return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const {
        for (const auto& m : messages)
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string All() const {
        std::string out;
        for (const auto& m : messages) out += m + "\n";
        return out;
    }
    std::vector<std::string> messages;

private:
    std::mutex mutex_;
};

inline void WriteText(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Names of the temporary images (".partial") left in a folder.
inline std::vector<std::string> PartialFiles(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".partial") out.push_back(e.path().filename().string());
    return out;
}

// A fixed local time that moves one second per reading, so that each entry
// shows when it was made.
inline Clock TickingClock() {
    auto seconds = std::make_shared<int>(0);
    return [seconds] {
        std::tm t{};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 4;
        t.tm_mday = 17;
        t.tm_hour = 13;
        t.tm_min = *seconds / 60;
        t.tm_sec = *seconds % 60;
        *seconds += 2;
        return t;
    };
}

struct PartitionEntry {
    uint8_t boot = 0, type = 0;
    uint32_t first = 0, count = 0;
    uint16_t cylinders = 0;  // from the CHS end fields
};

inline PartitionEntry DecodeEntry(const uint8_t* e) {
    PartitionEntry p;
    p.boot = e[0];
    p.type = e[4];
    p.first = NvGetLe32(e + 8);
    p.count = NvGetLe32(e + 12);
    p.cylinders = uint16_t((((e[6] >> 6) & 3) << 8 | e[7]) + 1);
    return p;
}

// Writes every part of the container at its destination in a sparse disk
// file of the header's disk size. Empty string on success, else why not.
inline std::string LayOut(const fs::path& container, const fs::path& diskFile,
                          std::vector<areaimage::Part>* parts, areaimage::Header* header) {
    std::vector<uint8_t> head = ReadBytes(container);
    areaimage::Header h;
    if (!areaimage::ParseHeader(head.data(), head.size(), &h)) return "not a container";
    std::vector<areaimage::Part> list;
    const auto status =
        areaimage::VerifyContainer(container.string(), h.diskName, h.diskSize / 512, &h, &list);
    if (status != areaimage::VerifyStatus::Ok) return areaimage::VerifyStatusText(status);
    const int in = open(container.c_str(), O_RDONLY);
    const int out = open(diskFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::string error;
    if (in < 0 || out < 0 || ftruncate(out, off_t(h.diskSize)) != 0) error = "cannot open files";
    std::vector<uint8_t> buffer(1 << 20);
    for (const auto& p : list) {
        for (uint64_t done = 0; error.empty() && done < p.size;) {
            const size_t n = size_t(std::min<uint64_t>(buffer.size(), p.size - done));
            if (pread(in, buffer.data(), n, off_t(p.dataOffset + done)) != ssize_t(n) ||
                pwrite(out, buffer.data(), n, off_t(p.destination + done)) != ssize_t(n))
                error = "copy failed";
            done += n;
        }
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (parts) *parts = list;
    if (header) *header = h;
    return error;
}

// A partition of a laid-out disk file as the FAT library's disk.
class FileDisk : public fatfs::FatDisk {
public:
    FileDisk(const fs::path& disk, uint64_t firstSector, uint32_t sectors)
        : fd_(open(disk.c_str(), O_RDWR)), base_(firstSector * 512), sectors_(sectors) {}
    ~FileDisk() override {
        if (fd_ >= 0) close(fd_);
    }
    int ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
        if (uint64_t(sector) + count > sectors_) return -1;
        const size_t n = size_t(count) * 512;
        return pread(fd_, buffer, n, off_t(base_ + uint64_t(sector) * 512)) == ssize_t(n) ? 0 : -1;
    }
    int WriteSectors(uint32_t, uint32_t, const uint8_t*) override { return -1; }
    int DiskIoctl(int, int command, fatfs::DiskIoctlOut* out) override {
        if (command == fatfs::kDiskReady) return 0;
        if (command == fatfs::kDiskGetGeometry) {
            out->geometry = {32, uint16_t(sectors_ / 1024), 32, 512};
            return 0;
        }
        return -1;
    }
    int WritePartitionEntry(uint8_t, const fatfs::DiskGeometry&) override { return 0; }

private:
    int fd_;
    uint64_t base_;
    uint32_t sectors_;
};

// ---- Outside tools. Each check returns what it found wrong, empty when
// nothing, so that a test says EXPECT_EQ(Check(...), "").

// The tool's path, looked for on PATH and in the system folders; empty when
// it is not installed.
inline std::string FindTool(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// The tools of the list that are not installed, with the Debian packages
// that hold them; empty when all are there.
inline std::string MissingTools(const std::vector<std::string>& tools) {
    std::string missing;
    for (const auto& tool : tools)
        if (FindTool(tool).empty()) missing += (missing.empty() ? "" : ", ") + tool;
    return missing.empty()
               ? ""
               : missing +
                     " not installed (packages fdisk, dosfstools, mtools, diffutils, imagemagick)";
}

// The text as one shell word.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command, returns its exit status and output (stdout and stderr).
inline int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    output->clear();
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sectors [start, start + count) of a sparse disk file as a sparse file of
// their own, copying only the disk's data extents.
inline std::string CutPartition(const fs::path& disk, uint64_t start, uint32_t count,
                                const fs::path& part) {
    const int in = open(disk.c_str(), O_RDONLY);
    const int out = open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::string error;
    if (in < 0 || out < 0 || ftruncate(out, off_t(count) * 512) != 0)
        error = "cannot open " + disk.string() + " or " + part.string();
    std::vector<uint8_t> buffer(1 << 20);
    const off_t begin = off_t(start * 512), end = begin + off_t(count) * 512;
    for (off_t at = begin; error.empty() && at < end;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        hole = std::min(hole < 0 ? end : hole, end);
        for (off_t pos = data; error.empty() && pos < hole;) {
            const size_t n = size_t(std::min<off_t>(off_t(buffer.size()), hole - pos));
            if (pread(in, buffer.data(), n, pos) != ssize_t(n) ||
                pwrite(out, buffer.data(), n, pos - begin) != ssize_t(n))
                error = "copy failed at byte " + std::to_string(pos);
            pos += off_t(n);
        }
        at = hole;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return error;
}

// What fsck.fat -n finds wrong with the volume; with a source folder, also
// where the tree that mcopy -s copies out differs from it (names beginning
// with '.' left aside).
inline std::string CheckFatVolume(const fs::path& part, const std::string& source,
                                  const fs::path& scratch) {
    if (std::string missing = MissingTools({"fsck.fat", "mcopy", "diff"}); !missing.empty())
        return missing;
    std::string out, faults;
    const int fsck = RunCommand(FindTool("fsck.fat") + " -n " + Quote(part.string()), &out);
    for (const char* word : {"wrong", "differences", "not valid"})
        if (fsck != 0 || out.find(word) != std::string::npos) {
            faults +=
                "fsck.fat -n " + part.string() + " (status " + std::to_string(fsck) + "):\n" + out;
            break;
        }
    if (source.empty()) return faults;
    const fs::path copy = scratch / "copy";
    fs::remove_all(copy);
    fs::create_directories(copy);
    const std::string env = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    if (RunCommand(env + FindTool("mcopy") + " -s -n -i " + Quote(part.string()) + " '::*' " +
                       Quote(copy.string()),
                   &out) != 0)
        faults += "mcopy -s " + part.string() + ":\n" + out;
    else if (RunCommand(
                 FindTool("diff") + " -r -x '.*' " + Quote(source) + " " + Quote(copy.string()),
                 &out) != 0)
        faults += "diff -r " + source + ":\n" + out;
    fs::remove_all(copy);
    return faults;
}

}  // namespace brovimage::testing
