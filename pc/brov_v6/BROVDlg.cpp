// The V6 dialog's ROM check, boot loads and firmware write.
#include "BROVDlg.h"

#include "TargetPage.h"

#include "BrovPort.h"
#include "BrovV6UbsImage.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace brov6 {

namespace {

using File = BrovFile;

constexpr char kNoBoot[] =
    "Wrong ROM File\n\n Couldn't find BOOT Signature\n\n Select Again Rom File!!";
constexpr char kNoCpu[] =
    "Wrong ROM File\n\n Couldn't find CPU Type Signature\n\n Select Again Rom File!!";
constexpr char kIllegal[] =
    "Illegal ROM File Format (It is not single image nor multiple image at all)";

// A step's failure carries its text to the step's end.
struct StepFailure {
    std::string text;
};

}  // namespace

int RomCpuClass(const char signature[4]) {
    static const struct {
        const char* text;
        int cpuClass;
    } kSignatures[] = {{"50XX", 3}, {"52XX", 4}, {"54XX", 4}, {"55XX", 4},
                       {"52xx", 5}, {"54xx", 5}, {"55xx", 5}};
    for (const auto& s : kSignatures)
        if (std::memcmp(signature, s.text, 4) == 0) return s.cpuClass;
    return 0;
}

RomImageList BuildRomImageList(uint64_t length,
                               const std::function<bool(uint64_t, uint32_t*)>& sizeAt) {
    RomImageList list;
    uint32_t first = 0;
    if (length < 32 || !sizeAt(28, &first)) {
        list.refusal = kIllegal;
        return list;
    }
    if (first == length) {
        list.lengths.push_back(first);
        return list;
    }
    if (uint64_t(first) + 32 >= length) {
        list.refusal = kIllegal;
        return list;
    }
    // The chain is the file's own word: every step is checked before it is
    // believed, so a broken file is refused before anything is sent.
    list.startOffset = first;
    for (uint64_t end = first; end + 32 < length;) {
        uint32_t size = 0;
        if (!sizeAt(end + 28, &size)) {
            list.refusal = kIllegal;
            break;
        }
        if (size == 0) {
            list.refusal =
                BrovFormat("Illegal ROM File Format (an image of 0 bytes at offset %llu)",
                           static_cast<unsigned long long>(end));
            break;
        }
        if (end + size > length) {
            list.refusal = BrovFormat(
                "Illegal ROM File Format (the image at offset %llu has %u bytes, the file "
                "ends at %llu)",
                static_cast<unsigned long long>(end), size,
                static_cast<unsigned long long>(length));
            break;
        }
        if (list.lengths.size() == kMaxRomImages) {
            list.refusal =
                BrovFormat("Illegal ROM File Format (more than %zu images)", kMaxRomImages);
            break;
        }
        list.lengths.push_back(size);
        end += size;
    }
    if (!list.refusal.empty()) list.lengths.clear();
    return list;
}

CBROVDlg::CBROVDlg(CBrovUSB& usb, CDownloadSink& sink, BrovNotice* notice)
    : usb_(usb), sink_(sink), notice_(notice ? notice : &BrovStderrNotice::Instance()) {}

uint64_t CBROVDlg::NowMs() const {
    NvOsClock& clock = clock_ ? *clock_ : NvOsClockCurrent();
    return clock.MonotonicNanos() / 1000000u;
}

std::string CBROVDlg::GetElapsedTime() const {
    return BrovElapsedText(NowMs() - stepStartMs_);
}

void CBROVDlg::Log(int level, const std::string& text) {
    sink_.m_SystemLog.Log(level, text);
}

void CBROVDlg::LogFunc(int level, const char* function, int line, const std::string& text) {
    sink_.m_SystemLog.LogFunc(level, function, line, text);
}

std::string CBROVDlg::RomPath() const {
    const Config& c = sink_.m_Config;
    return c.m_WorkingMode == 1 ? c.m_LinuxRomFile : c.m_WinceRomFile;
}

void CBROVDlg::ShowRomFailure(const std::string& text) {
    LogFunc(3, "CBROVDlg::Check_ROM_File", __LINE__, text);
    notice_->ShowNotice(BrovNoticeKind::Error, text, "ERROR");
}

void CBROVDlg::ShowReconnectAdvice() {
    notice_->ShowNotice(BrovNoticeKind::Warning,
                        std::string("Please do followings ... ...\n\n") +
                            "[1] Remove USB Cable\n\n" + "[2] Select proper Rom File\n\n" +
                            "[3] Reconnect USB Cable",
                        "");
}

int CBROVDlg::Check_ROM_File(const std::string& path, FILE** file) {
    if (path.empty()) {
        ShowRomFailure("Couldn't open source file: no ROM file is chosen");
        return 0;
    }
    std::string why;
    File local = BrovOpenInput(path, &why);
    if (!local) {
        ShowRomFailure("Couldn't open source file " + path + "\n\n(" + why + ")");
        return 0;
    }
    Config& c = sink_.m_Config;
    uint8_t header[16] = {};
    // A file shorter than its header has no signature to find.
    if (std::fseek(local.get(), long(RomHeaderOffset(c.m_WorkingMode)), SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, local.get()) != sizeof header ||
        std::memcmp(header + 8, "BOOT", 4) != 0) {
        ShowRomFailure(kNoBoot);
        return 0;
    }
    c.m_BaseAddress = NvGetLe32(header);
    const int cpuClass = RomCpuClass(reinterpret_cast<const char*>(header + 12));
    if (cpuClass == 0) {
        ShowRomFailure(kNoCpu);
        return 0;
    }
    c.m_CpuType = cpuClass;
    if (file) *file = local.release();
    return 1;
}

int CBROVDlg::Load_UBS(int device) {
    const char* const kFunction = "CBROVDlg::Load_UBS";
    StartStep();
    Log(1, "");
    if (!Check_ROM_File(RomPath(), nullptr)) {
        ShowReconnectAdvice();
        return 0;
    }
    const BrovV6UbsImageT ubs = BrovV6UbsImage(sink_.m_Config.m_CpuType);
    if (ubs.image.empty() ||
        !usb_.Load_UBS(device, ubs.image.data(), uint32_t(ubs.image.size()), ubs.loadAddress)) {
        LogFunc(3, kFunction, __LINE__, BrovFormat("Failure! (device=%d)", device));
        return 0;
    }
    Log(1, "UBS(USB Boot Supporter) Load Complete! - (" + GetElapsedTime() + ")");
    return 1;
}

int CBROVDlg::Load_BOOT(int device) {
    const char* const kFunction = "CBROVDlg::Load_BOOT";
    StartStep();
    Log(1, "");
    const std::string path = RomPath();
    if (!Check_ROM_File(path, nullptr)) {
        ShowReconnectAdvice();
        return 0;
    }
    const Config& c = sink_.m_Config;
    processText = "Load BOOT";
    progressText.clear();
    const uint32_t base = c.BootBaseAddress();
    LogFunc(0, kFunction, __LINE__, BrovFormat("Starts (device=%d)", device));
    LogFunc(0, kFunction, __LINE__, BrovFormat("Base Address=0x%x", base));
    if (!usb_.UBS_InitCodeLoad(device, path, RomInitInfoOffset(c.m_WorkingMode), base)) {
        LogFunc(3, kFunction, __LINE__, "UBS InitCodeLoad Failure!");
        return 0;
    }
    const uint64_t romStart = NowMs();
    if (!usb_.UBS_RomLoad(device, base, path, RomMarkerOffset(c.m_WorkingMode))) return 0;
    LogFunc(0, kFunction, __LINE__,
            BrovFormat("BOOT Load Complete - %d sec (device=%d)\n",
                       int((NowMs() - romStart) / 1000), device));
    Log(1, "BOOT Load Complete! - (" + GetElapsedTime() + ")");
    return 1;
}

RomImageList CBROVDlg::RomImagesOf(FILE* file, int64_t length) {
    return BuildRomImageList(
        uint64_t(std::max<int64_t>(length, 0)), [&](uint64_t at, uint32_t* word) {
            uint8_t bytes[4];
            if (std::fseek(file, long(at), SEEK_SET) != 0 || std::fread(bytes, 1, 4, file) != 4)
                return false;
            *word = NvGetLe32(bytes);
            return true;
        });
}

int CBROVDlg::CheckWriteFiles() {
    const char* const kFunction = "CBROVDlg::CheckWriteFiles";
    const Config& c = sink_.m_Config;
    const bool linux = c.m_WorkingMode == 1;
    auto fail = [&](const std::string& text) {
        LogFunc(3, kFunction, __LINE__, text);
        return 0;
    };
    // A file the step opens for reading, as a regular file.
    auto readable = [&](const char* what, const std::string& path) {
        if (path.empty()) return fail(std::string(what) + ": no file is chosen");
        std::string why;
        if (!BrovOpenInput(path, &why)) return fail(std::string(what) + ": " + path + ": " + why);
        return 1;
    };
    if (c.m_WriteBootLoader) {
        FILE* opened = nullptr;
        if (!Check_ROM_File(RomPath(), &opened)) return 0;
        File file(opened);
        const RomImageList list = RomImagesOf(file.get(), BrovFileLength(file.get()));
        if (!list.refusal.empty()) return fail(RomPath() + ": " + list.refusal);
    }
    const std::string& kernel = linux ? c.m_LinuxKernelPath : c.m_WinceKernelPath;
    if (c.m_WriteKernel && !readable("Kernel Image", kernel)) return 0;
    if (linux && c.m_WriteRamdisk) {
        if (!readable("Ramdisk File", c.m_RamdiskPath)) return 0;
        std::error_code ec;
        if (c.m_UseNandRootfs == 1 && std::filesystem::file_size(c.m_RamdiskPath, ec) > 0xFFFFFFFFu)
            return fail(c.m_RamdiskPath + ": File Read Error! (larger than 4GB)");
        if (c.m_UseNandRootfs != 1) {
            const auto bytes = std::filesystem::file_size(kernel, ec);
            const int64_t kernelKB = ec ? -1 : int64_t((bytes + 1023) / 1024);
            if (kernelKB > int64_t(uint32_t(c.m_KernelSizeKB)))
                return fail(
                    BrovFormat("Kernel Image (%d KB) is larger than Kerel File Size(KB) (%d KB)",
                               int(kernelKB), c.m_KernelSizeKB));
        }
    }
    if (!linux && c.m_LogoEnable == 1) {
        if (const std::string problem = LogoProblem(); !problem.empty()) return fail(problem);
    }
    if (c.m_EnablePartition == 1) {
        if (c.m_PartitionNum < 1 || c.m_PartitionNum > 4)
            return fail(BrovFormat("PartitionNumber(=%d) is invalid.", c.m_PartitionNum));
        for (int i = 0; i < c.m_PartitionNum; ++i) {
            const size_t k = size_t(i);
            if (c.m_PartitionType[k] == 2) {
                const std::string what = BrovFormat("Partition%d Image", i + 1);
                if (!readable(what.c_str(), c.m_PartitionImagePath[k])) return 0;
                std::error_code ec;
                if (std::filesystem::file_size(c.m_PartitionImagePath[k], ec) >= uint64_t(1) << 32)
                    return fail(c.m_PartitionImagePath[k] +
                                ": File Size is too large (larger then 4GB)");
            } else if (c.m_PartitionType[k] == 1 && c.m_PartitionSampleWrite[k] &&
                       !c.m_PartitionSamplePath[k].empty()) {
                std::error_code ec;
                if (!std::filesystem::is_directory(c.m_PartitionSamplePath[k], ec))
                    return fail(BrovFormat("Partition%d Sample Folder: ", i + 1) +
                                c.m_PartitionSamplePath[k] + ": not a folder");
            }
        }
    }
    if (linux && c.m_WriteMtd && !readable("MTD", c.m_MtdPath)) return 0;
    return 1;
}

std::string CBROVDlg::SerialText() {
    const BrovSerialOptions o = SerialOptionsOf(sink_.m_Config);
    char text[BROV_V6_SERIAL_SIZE + 1] = {};
    serialSource_.MakeSerialNumber(text, sizeof text, &o);
    return std::string(text, BROV_V6_SERIAL_SIZE);
}

int CBROVDlg::WriteFirmware() {
    const char* const kFunction = "CBROVDlg::WriteFirmware";
    const int device = 0;
    Config& c = sink_.m_Config;
    LogFunc(0, kFunction, __LINE__, "Starts");
    const std::string serial = SerialText();
    FILE* opened = nullptr;
    if (!Check_ROM_File(RomPath(), &opened)) return 0;
    File file(opened);
    const int64_t fileLength = BrovFileLength(file.get());
    RomImageList list = RomImagesOf(file.get(), fileLength);
    if (!list.refusal.empty()) {
        Log(1, list.refusal);
        return 0;
    }
    std::vector<uint32_t> targets;
    if (c.m_UseTargetSequence != 0)
        for (int k = 0; k < c.m_TargetCount && k < BROV_V6_MAX_TARGETS; ++k)
            targets.push_back(uint32_t(c.m_TargetMemories[size_t(k)]));
    if (targets.empty()) targets.push_back(0);
    if (list.lengths.size() > targets.size()) list.lengths.resize(targets.size());
    const size_t count = list.lengths.size();
    const uint32_t overwrite = uint32_t(c.m_OverwriteSerial);
    // The device took this serial number: the next device gets the next one,
    // whatever happens to the rest of this write.
    if (usb_.SerialNumberWrite(device, serial.c_str(),
                               count > 1 && overwrite ? targets[0] : overwrite)) {
        const uint32_t status = usb_.DeviceInfo().SerialStatus;
        if (overwrite || (status != 1 && status != 3)) c.AdvanceSerial();
    }
    if (count > 1) {
        Log(1, BrovFormat("\r\n[INFO] Rom file consists of %ld number of images", long(count)));
        for (size_t n = 0; n < count; ++n)
            Log(1, targets[n] == 0 ? BrovFormat("[INFO] Image No.%d : %ld bytes, Default Target",
                                                int(n + 1), long(list.lengths[n]))
                                   : BrovFormat("[INFO] Image No.%d : %ld bytes, Target (%s)",
                                                int(n + 1), long(list.lengths[n]),
                                                CBrovUSB::GetMemoryName(targets[n]).c_str()));
    }
    uint64_t offset = list.startOffset;
    std::vector<uint8_t> piece;
    for (size_t n = 0; n < count; ++n) {
        const uint32_t length = list.lengths[n];
        if (!usb_.FirmwareWriteCmd(device, length, targets[n])) {
            LogFunc(3, kFunction, __LINE__,
                    BrovFormat("Firmware Write Command Failure! (device=%d)\n", device));
            return 0;
        }
        processText = BrovFormat("Firmware Writing (%d/%d)", int(n + 1), int(count));
        if (count > 1) Log(1, BrovFormat("\r\n[INFO] START of Writing Image No. %ld", long(n + 1)));
        progress = 0;
        sink_.SetProgress(0, nullptr);
        try {
            for (;;) {
                uint8_t ack = 0;
                uint32_t size = 0, param0 = 0, param1 = 0;
                if (!usb_.FirmwareWriteRsp(device, &ack, &size, &param0, &param1))
                    throw StepFailure{"Firmware Write Response Failure!"};
                if (ack == BROV_V6_ACK_DONE) {
                    progress = 100;
                    totalProgress = 100 / stepCount + stepBase;
                    sink_.SetProgress(100, nullptr);
                    LogFunc(0, kFunction, __LINE__,
                            BrovFormat("[INFO] END of Writing Image No. %ld", long(n + 1)));
                    break;
                }
                if (ack == BROV_V6_ACK_CONTINUE) {
                    progress = int(param0);
                    totalProgress = int(param0) / stepCount + stepBase;
                    progressText = BrovFormat("%.1f / %.1f MB", double(offset + param1) / 1048576.0,
                                              double(fileLength) / 1048576.0);
                    sink_.SetProgress(progress, progressText.c_str());
                    // The device names what it wants; nothing outside this
                    // image goes out.
                    if (uint64_t(param1) + size > length) {
                        LogFunc(
                            3, kFunction, __LINE__,
                            BrovFormat(
                                "Request outside the image: offset %u, size %u, image length %u",
                                param1, size, length));
                        throw StepFailure{"Firmware Write Response Failure!"};
                    }
                    if (std::fseek(file.get(), long(offset + param1), SEEK_SET) != 0)
                        throw StepFailure{"BROV_SendData Failure!"};
                    if (size == 0) {
                        NvOsClock& clock = clock_ ? *clock_ : NvOsClockCurrent();
                        clock.SleepUntil(clock.MonotonicNanos() + 100000000u);
                    }
                    for (uint32_t done = 0; done < size;) {
                        const uint32_t part = std::min(size - done, BROV_V6_MAX_PIECE);
                        piece.resize(part);
                        if (std::fread(piece.data(), 1, part, file.get()) != part ||
                            !usb_.BROV_SendData(device, piece.data(), part))
                            throw StepFailure{"BROV_SendData Failure!"};
                        done += part;
                    }
                    continue;
                }
                if (ack == BROV_V6_ACK_REFUSED) {
                    LogFunc(
                        3, kFunction, __LINE__,
                        BrovFormat("Target Memory = %s", CBrovUSB::GetMemoryName(param1).c_str()));
                    LogFunc(3, kFunction, __LINE__, CBrovUSB::GetErrorName(param0));
                    throw StepFailure{"Firmware Write Failure!"};
                }
                throw StepFailure{BrovFormat("Unknown AckType = %d", int(ack))};
            }
        } catch (const StepFailure& failure) {
            LogFunc(3, kFunction, __LINE__, failure.text);
            return 0;
        }
        if (count > 1) Log(1, BrovFormat("\r\n[INFO] END of Writing Image No. %ld", long(n + 1)));
        offset += length;
    }
    file.reset();
    progress = 100;
    sink_.SetProgress(100, nullptr);
    Log(0, "");
    return 1;
}

}  // namespace brov6
