// The image file, the build sequence, partition entries and sector I/O.
#include "DiskImageBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AreaImage.h"
#include "ByteOrder.h"

namespace brovimage {
namespace fs = std::filesystem;

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// Absolute form of a path, taken against the current folder without changing it.
std::string Resolve(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec)
        return path;
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

DiskImageBuilder::DiskImageBuilder(MessageSink& sink) : sink_(sink), fat_(*this), clock_(LocalNow) {}

DiskImageBuilder::~DiskImageBuilder()
{
    CloseImageFile();
}

void DiskImageBuilder::SetPlan(const BuildPlan& plan)
{
    plan_ = plan;
    if (plan_.partitionCount < 1 || plan_.partitionCount > kMaxPartitions)
        plan_.partitionCount = 1;
    for (int i = plan_.partitionCount; i < kMaxPartitions; ++i)
        plan_.partitions[size_t(i)].sectors = 0;
}

void DiskImageBuilder::ClearStatus()
{
    result_ = 0;
    progress_ = 0;
}

void DiskImageBuilder::CloseImageFile()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool DiskImageBuilder::WriteAt(uint64_t position, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(fd_, p + done, length - done, off_t(position + done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    fileLength_ = std::max(fileLength_, position + length);
    return true;
}

bool DiskImageBuilder::ReadAt(uint64_t position, void* data, size_t length)
{
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd_, p + done, length - done, off_t(position + done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Appends zeros up to length (a hole in the file reads as zeros).
bool DiskImageBuilder::GrowTo(uint64_t length)
{
    if (length <= fileLength_)
        return true;
    if (ftruncate(fd_, off_t(length)) != 0)
        return false;
    fileLength_ = length;
    return true;
}

uint16_t DiskImageBuilder::Cylinders(int index) const
{
    const int64_t sectors = plan_.partitions[size_t(index)].sectors;
    return sectors > 0 ? uint16_t(sectors / kSectorsPerCylinder) : 0;
}

uint64_t DiskImageBuilder::PartitionStart(int index) const
{
    uint64_t s = kFirstPartitionSector;
    for (int i = 0; i < index; ++i)
        if (plan_.partitions[size_t(i)].sectors > 0)
            s += uint64_t(plan_.partitions[size_t(i)].sectors);
    return s;
}

void DiskImageBuilder::SelectPartition(int index)
{
    current_ = index;
    fat_.SetVolumeLabel(plan_.partitions[size_t(index)].label);
}

int DiskImageBuilder::ImageReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer)
{
    if (fd_ < 0 || count > 65535)
        return -1;
    const uint64_t p = partitionBase_ + uint64_t(sector) * fatfs::kSectorSize;
    const uint64_t n = uint64_t(count) * fatfs::kSectorSize;
    if (!GrowTo(p + n) || !ReadAt(p, buffer, size_t(n)))
        return -1;
    return 0;
}

int DiskImageBuilder::ImageWriteSectors(uint32_t sector, uint32_t count, const uint8_t* buffer)
{
    if (fd_ < 0 || count > 65535)
        return -1;
    const uint64_t p = partitionBase_ + uint64_t(sector) * fatfs::kSectorSize;
    if (!GrowTo(p) || !WriteAt(p, buffer, size_t(count) * fatfs::kSectorSize))
        return -1;
    return 0;
}

int DiskImageBuilder::ImageDiskIoctl(int, int command, fatfs::DiskIoctlOut* out)
{
    switch (command) {
    case fatfs::kDiskReady:
        return 0;
    case fatfs::kDiskGetGeometry:
        out->geometry = {32, Cylinders(current_), 32, uint16_t(fatfs::kSectorSize)};
        return 0;
    case fatfs::kDiskGetAlignment:
        out->alignmentUnit = 64;
        return 0;
    default:
        return -1;
    }
}

int DiskImageBuilder::WritePartitionEntryFor(uint8_t type, const fatfs::DiskGeometry& g)
{
    if (current_ < 0 || current_ > 3 || fd_ < 0)
        return 0;
    uint8_t mbr[512];
    if (!ReadAt(mbrPosition_, mbr, sizeof mbr))
        return 0;
    uint8_t* e = &mbr[446 + 16 * current_];
    const uint16_t lastCylinder = uint16_t(g.cylinders - 1);
    e[0] = current_ == 0 ? 0x80 : 0x00;
    e[1] = 1;
    e[2] = 0x10;
    e[3] = 0;
    e[4] = type;
    e[5] = uint8_t(g.heads - 1);
    e[6] = uint8_t((g.sectorsPerTrack & 0x3F) | ((lastCylinder >> 8) & 0x03) << 6);
    e[7] = uint8_t(lastCylinder);
    fatfs::Put32(e + 8, uint32_t(PartitionStart(current_)));
    fatfs::Put32(e + 12, uint32_t(g.cylinders) * g.heads * g.sectorsPerTrack);
    return WriteAt(mbrPosition_, mbr, sizeof mbr) ? 1 : 0;
}

bool DiskImageBuilder::PrepareImageFile()
{
    if (plan_.imagePath.size() < 3)
        return false;
    const uint64_t diskBytes = uint64_t(plan_.diskSectors) * 512;
    if (diskBytes >= kMaxDiskBytes) {
        ShowBuildMessage(Format("Disk size %" PRIu64 " bytes is 4 GiB or more: such disks are not supported.",
                                diskBytes));
        return false;
    }
    for (int i = 0; i < plan_.partitionCount; ++i) {
        const int64_t sectors = plan_.partitions[size_t(i)].sectors;
        if (sectors <= 0)
            continue;
        const uint64_t end = PartitionStart(i) + uint64_t(sectors);
        if (end > plan_.diskSectors) {
            ShowBuildMessage(Format("Partition %d ends at sector %" PRIu64 ", beyond the disk of %u sectors.", i,
                                    end, plan_.diskSectors));
            return false;
        }
    }

    std::error_code ec;
    const std::string current = fs::current_path(ec).string();
    plan_.imagePath = Resolve(plan_.imagePath);
    for (int i = 0; i < plan_.partitionCount; ++i) {
        PartitionPlan& p = plan_.partitions[size_t(i)];
        if (p.mode == PartitionMode::Fat && p.useSourceFolder && p.sectors > 0 && p.sourceFolder.empty()) {
            // An empty path would copy whatever folder the process happens to be in.
            ShowBuildMessage(Format("Source folder path is empty[Partition %d]", i));
            return false;
        }
        if (!p.sourceFolder.empty())
            p.sourceFolder = Resolve(p.sourceFolder);
    }
    for (int i = 0; i < plan_.partitionCount; ++i) {
        const PartitionPlan& p = plan_.partitions[size_t(i)];
        if (!p.sourceFolder.empty() && !fs::is_directory(p.sourceFolder, ec)) {
            ShowBuildMessage(Format("Can't find source folder[Partition %d][%s] current folder[%s]", i,
                                    p.sourceFolder.c_str(), current.c_str()));
            return false;
        }
    }
    unlink(plan_.imagePath.c_str());
    CloseImageFile();
    fd_ = open(plan_.imagePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    fileLength_ = 0;
    created_ = fd_ >= 0;
    return created_;
}

int DiskImageBuilder::BuildPartition(int index, uint64_t startSector)
{
    const auto record = areaimage::BuildPartRecord(startSector * 512, 0);
    SelectPartition(index);
    partRecordPosition_ = fileLength_;
    if (!WriteAt(partRecordPosition_, record.data(), record.size())) {
        CloseImageFile();
        return -1;
    }
    partitionBase_ = fileLength_;
    const PartitionPlan& p = plan_.partitions[size_t(index)];
    const bool ok = p.mode == PartitionMode::Image ? FillImagePartition(index) == 1 : FillFatPartition(index) == 0;
    if (!ok) {
        CloseImageFile();
        return -1;
    }
    if (fileLength_ % 16 != 0 && !GrowTo((fileLength_ + 15) / 16 * 16)) {
        CloseImageFile();
        return -1;
    }
    const auto finished = areaimage::BuildPartRecord(startSector * 512, fileLength_ - partitionBase_);
    if (!WriteAt(partRecordPosition_, finished.data(), finished.size())) {
        CloseImageFile();
        return -1;
    }
    return 0;
}

void DiskImageBuilder::MakeFatImage()
{
    bool ok = fd_ >= 0;
    if (ok) {
        const auto header = areaimage::BuildFileSystemHeader(plan_.diskName, uint64_t(plan_.diskSectors) * 512,
                                                             uint32_t(plan_.partitionCount));
        const auto mbrRecord = areaimage::BuildPartRecord(0, 512);
        uint8_t mbr[512] = {};
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        ok = WriteAt(0, header.data(), header.size()) && WriteAt(header.size(), mbrRecord.data(), mbrRecord.size());
        mbrPosition_ = fileLength_;
        ok = ok && WriteAt(mbrPosition_, mbr, sizeof mbr);
    }
    uint64_t s = kFirstPartitionSector;
    for (int i = 0; ok && i < kMaxPartitions; ++i) {
        const int64_t sectors = plan_.partitions[size_t(i)].sectors;
        if (sectors <= 0)
            continue;
        if (BuildPartition(i, s) != 0)
            ok = false;
        else
            s += uint64_t(sectors);
    }
    if (ok) {
        uint32_t crc = 0;
        uint8_t word[4];
        ok = areaimage::MakeCrc(fd_, fileLength_, &crc, [this](int p) { progress_ = p; });
        fatfs::Put32(word, crc);
        ok = ok && WriteAt(areaimage::kCrcOffset, word, 4);
        ok = ok && fsync(fd_) == 0;
    }
    CloseImageFile();
    if (ok) {
        result_ = 1;
        ShowBuildMessage("Make Fat Image Success");
    } else {
        result_ = 0;
        ShowBuildMessage("Make Fat Image Fail");
        // Only a file this build created is removed.
        if (created_ && unlink(plan_.imagePath.c_str()) != 0 && errno != ENOENT)
            ShowBuildMessage(plan_.imagePath + " cannot be removed.");
    }
    created_ = false;
    busy_ = false;
}

void DiskImageBuilder::SetStampNow()
{
    const std::tm t = clock_();
    fat_.SetStampDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    fat_.SetStampTime(t.tm_hour, t.tm_min, t.tm_sec);
}

int RunImageBuild(const BuildPlan& plan, MessageSink& sink, const std::function<void(int)>& progress, Clock clock)
{
    DiskImageBuilder builder(sink);
    if (clock)
        builder.SetClock(std::move(clock));
    builder.SetPlan(plan);
    builder.ClearStatus();
    builder.Fat().SetClusterSize(32);
    if (!builder.PrepareImageFile()) {
        sink.ShowBuildMessage("Disk Image File Create Fail!");
        return 0;
    }
    builder.SetBusy(true);
    std::thread worker([&builder] { builder.MakeFatImage(); });
    int last = -1;
    while (builder.Busy()) {
        const int p = builder.Progress();
        if (progress && p != last)
            progress(p);
        last = p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    if (progress && builder.Progress() != last)
        progress(builder.Progress());
    return builder.Result();
}

} // namespace brovimage
