// The V6 dialog's device operations: disk initialisation, hidden-area pages,
// kernel, ramdisk, logo, MTD, partition table and images, sample files.
#include "BROVDlg.h"

#include "BrovPort.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace brov6 {

namespace {

using File = BrovFile;

// A step's failure carries its text to the step's end.
struct OpFailure {
    std::string text;
};

constexpr uint32_t kPage = 512;

// Entries of a folder, files and folders, in name order.
std::vector<fs::directory_entry> Entries(const std::string& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path() < b.path();
              });
    return entries;
}

}  // namespace

int CBROVDlg::DiskInit(int device, int32_t stage, const void* layout, uint16_t length) {
    StartStep();
    int worked = 0;
    if (!usb_.Disk_Init(device, uint32_t(stage), layout, length, &worked)) {
        LogFunc(3, "CBROVDlg::DiskInit", __LINE__,
                BrovFormat("Disk Init (stage%d) Failure!", int(stage)));
        return 0;
    }
    if (worked) {
        Log(1, BrovFormat("Disk Init (stage%d) Complete! - (%s)", int(stage),
                          GetElapsedTime().c_str()));
        Log(1, "");
    }
    return 1;
}

int CBROVDlg::WriteHiddenPageUsingBuffer(uint32_t area, uint32_t firstPage, uint32_t pages,
                                         const void* buffer) {
    if (!usb_.Hidden_Write(0, area, firstPage, buffer, pages * kPage)) {
        LogFunc(3, "CBROVDlg::WriteHiddenPageUsingBuffer", __LINE__, "Hidden_Write Failed");
        return 0;
    }
    return 1;
}

int CBROVDlg::WriteKernelImage() {
    const Config& c = sink_.m_Config;
    const std::string& path = c.m_WorkingMode == 1 ? c.m_LinuxKernelPath : c.m_WinceKernelPath;
    if (!usb_.Hidden_WriteFile(0, 0, 8, path)) {
        LogFunc(3, "CBROVDlg::WriteKernelImage", __LINE__, "Kernel Image Write Failure!");
        return 0;
    }
    return 1;
}

int CBROVDlg::WriteRamdiskFile() {
    const Config& c = sink_.m_Config;
    // The ramdisk follows the room kept for the kernel: a kernel file that
    // does not fit that room would lose its tail to the ramdisk.
    const std::string& kernel = c.m_WorkingMode == 1 ? c.m_LinuxKernelPath : c.m_WinceKernelPath;
    int64_t kernelBytes = -1;
    if (File file = BrovOpenInput(kernel)) kernelBytes = BrovFileLength(file.get());
    const int64_t kernelKB = (kernelBytes + 1023) / 1024;
    if (kernelBytes > 0 && kernelKB > int64_t(uint32_t(c.m_KernelSizeKB))) {
        LogFunc(3, "CBROVDlg::WriteRamdiskFile", __LINE__,
                BrovFormat("Kernel Image (%d KB) is larger than Kerel File Size(KB) (%d KB)",
                           int(kernelKB), c.m_KernelSizeKB));
        return 0;
    }
    if (!usb_.Hidden_WriteFile(0, 0, 8 + 2 * uint32_t(c.m_KernelSizeKB), c.m_RamdiskPath)) {
        LogFunc(3, "CBROVDlg::WriteRamdiskFile", __LINE__, "Ramdisk File Failure!");
        return 0;
    }
    return 1;
}

int CBROVDlg::WriteRamdiskFileToFS() {
    const char* const kFunction = "CBROVDlg::WriteRamdiskFileToFS";
    File file = BrovOpenInput(sink_.m_Config.m_RamdiskPath);
    if (!file) {
        LogFunc(3, kFunction, __LINE__, "File Open Error!\n");
        return 0;
    }
    const int64_t length = BrovFileLength(file.get());
    try {
        if (length < 0 || length > int64_t(0xFFFFFFFFu)) throw OpFailure{"File Read Error!"};
        uint8_t mbr[kPage] = {};
        if (!usb_.Disk_ReadCmd(0, 0, kPage)) throw OpFailure{"Disk_ReadCmd"};
        if (!usb_.BROV_ReceiveData(0, mbr, kPage)) throw OpFailure{"Disk_Read..."};
        if (!usb_.Disk_ReadRsp(0)) throw OpFailure{"Disk_ReadRsp"};
        const uint32_t start = NvGetLe32(mbr + 454);
        const uint32_t sectors = NvGetLe32(mbr + 458);
        if (uint64_t(sectors) < (uint64_t(length) + kPage - 1) / kPage)
            throw OpFailure{"RamDisk is too big!"};
        if (!usb_.Disk_WriteCmd(0, start, uint32_t(length))) throw OpFailure{"Disk_WriteCmd"};
        std::vector<uint8_t> piece;
        const uint64_t unit = std::max<uint64_t>((uint64_t(length) + 99) / 100, 1);
        for (uint64_t sent = 0; sent < uint64_t(length);) {
            const uint32_t n =
                uint32_t(std::min<uint64_t>(BROV_V6_MAX_PIECE, uint64_t(length) - sent));
            piece.resize(n);
            if (std::fread(piece.data(), 1, n, file.get()) != n ||
                !usb_.BROV_SendData(0, piece.data(), n))
                throw OpFailure{"Send Data Failure!"};
            sent += n;
            progress = int(sent / unit);
            progressText =
                BrovFormat("%.1f / %.1f MB", double(sent) / 1048576.0, double(length) / 1048576.0);
            sink_.SetProgress(progress, progressText.c_str());
        }
        if (!usb_.Disk_WriteRsp(0)) throw OpFailure{"Disk_WriteRsp"};
    } catch (const OpFailure& failure) {
        LogFunc(3, kFunction, __LINE__,
                BrovFormat("WriteRamdiskFileToFS : %s\n", failure.text.c_str()));
        return 0;
    }
    return 1;
}

std::string CBROVDlg::LogoProblem() const {
    const Config& c = sink_.m_Config;
    const std::string& path = c.m_LogoImagePath;
    int64_t length = -1;
    if (File file = BrovOpenInput(path)) length = BrovFileLength(file.get());
    if (length < 0) return BrovFormat("File Open Error! - (%s)", path.c_str());
    // A logo made for another screen would be shown garbled.
    const LogoGeometryT g = c.LogoGeometry();
    if (length != int64_t(g.width) * g.height * (g.color32 ? 4 : 2))
        return "The BIN file size is wrong!";
    const uint32_t pages = uint32_t((uint64_t(length) + kPage - 1) / kPage);
    const uint32_t required = 2 * pages + 1;
    const uint32_t room =
        c.m_MultiHiddenAreaNum >= 1 ? 2 * uint32_t(c.m_MultiHiddenAreaSizeKB[0]) : 0;
    if (c.m_MultiHiddenAreaNum < 1 || room < required)
        return BrovFormat(
            "There is no space at \"Hidden Area 2\" for Logo Image. (HiddenNum=%d,HA2=%dpages, "
            "Required=%dpages)",
            c.m_MultiHiddenAreaNum, int(room), int(required));
    return "";
}

int CBROVDlg::WriteLogoImage() {
    const char* const kFunction = "CBROVDlg::WriteLogoImage";
    const Config& c = sink_.m_Config;
    const std::string& path = c.m_LogoImagePath;
    if (const std::string problem = LogoProblem(); !problem.empty()) {
        LogFunc(3, kFunction, __LINE__, problem);
        return 0;
    }
    int64_t length = -1;
    {
        if (File file = BrovOpenInput(path)) length = BrovFileLength(file.get());
    }
    const uint32_t pages = uint32_t((uint64_t(length) + kPage - 1) / kPage);
    try {
        std::vector<uint8_t> flag(kPage, 0xFF);
        if (!WriteHiddenPageUsingBuffer(1, 0, 1, flag.data()))
            throw OpFailure{"Logo Image Write : Logo Flag Cleaning Failure!"};
        if (!usb_.Hidden_WriteFile(0, 1, 1, path)) throw OpFailure{"Logo Image Write Fail"};
        flag[0] = 0xF0;
        NvPutLe32(&flag[4], pages);
        if (!WriteHiddenPageUsingBuffer(1, 0, 1, flag.data()))
            throw OpFailure{"Logo Image Write : Logo Flag Cleaning Failure!"};
    } catch (const OpFailure& failure) {
        LogFunc(3, kFunction, __LINE__, failure.text);
        return 0;
    }
    return 1;
}

int CBROVDlg::WriteMTD() {
    if (!usb_.Hidden_ROArea_WriteFile(0, sink_.m_Config.m_MtdPath)) {
        LogFunc(3, "CBROVDlg::WriteMTD", __LINE__, "MTD Write Failure!");
        return 0;
    }
    return 1;
}

int CBROVDlg::DATA_Partition() {
    const Config& c = sink_.m_Config;
    const int count = c.m_PartitionNum;
    if (count < 1 || count > 4) {
        LogFunc(3, "CBROVDlg::DATA_Partition", __LINE__,
                BrovFormat("PartitionNumber(=%d) is invalid.", count));
        return 0;
    }
    BROV_V6_PARTITION_TABLE_T table;
    table.Count = uint32_t(count);
    for (int i = 0; i < count; ++i) {
        BROV_V6_PARTITION_ENTRY_T& entry = table.Entries[size_t(i)];
        entry.SizeKB = uint32_t(c.m_PartitionSize[size_t(i)]);
        if (c.m_PartitionType[size_t(i)] == 1) {
            entry.Format = 1;
            const std::string& label = c.m_PartitionLabel[size_t(i)];
            std::copy_n(label.begin(), std::min(label.size(), entry.Label.size()),
                        entry.Label.begin());
        }
    }
    // The last partition takes the rest of the disk.
    table.Entries[size_t(count - 1)].SizeKB = 0;
    return usb_.DATA_Partition(0, table);
}

int CBROVDlg::DATA_Image_Write(uint32_t partition, const std::string& path) {
    const char* const kFunction = "CBROVDlg::DATA_Image_Write";
    LogFunc(0, kFunction, __LINE__, BrovFormat("file : %s", path.c_str()));
    File file = BrovOpenInput(path);
    if (!file) {
        LogFunc(3, kFunction, __LINE__, BrovFormat("Couldn't open %s\n", path.c_str()));
        return 0;
    }
    if (BrovFileLength(file.get()) >= int64_t(1) << 32) {
        LogFunc(3, kFunction, __LINE__, "File Size is too large (larger then 4GB)");
        return 0;
    }
    std::fseek(file.get(), 0, SEEK_SET);
    if (!usb_.DATA_Image_Write(0, partition, 0, file.get())) {
        LogFunc(3, kFunction, __LINE__, "Partition_WriteImage Failure!");
        return 0;
    }
    return 1;
}

int CBROVDlg::CountFiles(const std::string& folder) {
    int count = 0;
    for (const fs::directory_entry& entry : Entries(folder))
        count += entry.is_directory() ? CountFiles(entry.path().string()) : 1;
    return count;
}

int CBROVDlg::PartitionSampleWrite(uint32_t partition) {
    if (!usb_.FS_Mount(0, partition)) return 0;
    const std::string& folder = sink_.m_Config.m_PartitionSamplePath[partition];
    if (folder.empty()) {
        Log(2, "Warning: Sample File Path is Empty");
        return 1;
    }
    sampleTotal_ = CountFiles(folder);
    sampleDone_ = 0;
    return FS_CopyDirectory(partition, folder);
}

int CBROVDlg::FS_CopyDirectory(uint32_t partition, const std::string& folder) {
    const char* const kFunction = "CBROVDlg::FS_CopyDirectory";
    LogFunc(0, kFunction, __LINE__, "Entering Directory " + folder);
    LogFunc(0, kFunction, __LINE__, "Start writing sample files");
    try {
        for (const fs::directory_entry& entry : Entries(folder)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_directory()) {
                ++sampleDone_;
                processText = BrovFormat("Partition%d Sample Write (%d/%d)", int(partition + 1),
                                         sampleDone_, sampleTotal_);
                if (!usb_.FS_FileWrite(0, entry.path().string()))
                    throw OpFailure{"FS_FileWrite() error!"};
                totalProgress = stepBase + sampleDone_ * 100 / std::max(sampleTotal_, 1) /
                                               std::max(stepCount, 1);
                continue;
            }
            LogFunc(0, kFunction, __LINE__, BrovFormat("Directory Name : %s", name.c_str()));
            if (!usb_.FS_MakeDir(0, name)) throw OpFailure{"FS_MakeDir() error!"};
            if (!usb_.FS_ChangeDir(0, name)) throw OpFailure{"FS_ChangeDir() error!"};
            if (!FS_CopyDirectory(partition, entry.path().string()))
                throw OpFailure{"FS_CopyDirectory() error!"};
            if (!usb_.FS_ChangeDir(0, "..")) throw OpFailure{"FS_ChangeDir() error!"};
        }
    } catch (const OpFailure& failure) {
        LogFunc(3, kFunction, __LINE__, failure.text);
        return 0;
    }
    LogFunc(0, kFunction, __LINE__, "Download sample files.... Done!");
    return 1;
}

}  // namespace brov6
