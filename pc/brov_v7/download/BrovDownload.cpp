// The session's decision on each arrival, the download session proper, the
// NAND-binary operations and the boot bring-up.
#include "BrovDownload.h"

#include "BrovUbsImage.h"
#include "NandDll.h"
#include "InputFile.h"
#include "NandImageFormat.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// The fewest bytes Check_BOOT_Signature accepts, and the amount Check_BOOT_File reads from a ROM
// file of 4208 bytes or less.
constexpr size_t kRomShortCheck = 112;
// 4096 + 112: the short check moved up by kType3Shift, so that a read of this length also covers a
// type-3 ROM's shifted header.
constexpr size_t kRomLongCheck = 4208;
// Load_BOOT adds this to two offsets when the firmware type is 3: 112 becomes 4208 and 11 becomes
// 4107.
constexpr size_t kType3Shift = 4096;

using File = BrovFile;

}  // namespace

// Keeps borrowed pointers and owns none of them. port and params are used without a null test, so
// they must be set and must outlive the session; sink may be null, and then logs and results are
// dropped.
void CBrovDownload::Init(int slot, CBrovPort* port, BrovParams* params, CDownloadBase* sink,
                         int probe) {
    slot_ = slot;
    port_ = port;
    params_ = params;
    sink_ = sink;
    probe_ = probe;
}

// The clock is monotonic, so the difference of two readings is a duration that a change of the
// wall clock cannot disturb. Fractions are cut off: 1,999,999 ns reads as 1 ms.
uint64_t CBrovDownload::NowMs() const {
    NvOsClock& clock = clock_ ? *clock_ : NvOsClockCurrent();
    return clock.MonotonicNanos() / 1000000u;
}

// Waits for an absolute deadline on the same clock NowMs reads. ms is widened before the
// multiplication because 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
void CBrovDownload::SleepMs(uint32_t ms) const {
    NvOsClock& clock = clock_ ? *clock_ : NvOsClockCurrent();
    clock.SleepUntil(clock.MonotonicNanos() + uint64_t(ms) * 1000000u);
}

// Counts from the last write to startMs_. DeviceInit restarts it, so the time shown for a finished
// dump includes the device setup.
std::string CBrovDownload::GetElapsedTime() const {
    return BrovElapsedText(NowMs() - startMs_);
}

void CBrovDownload::Log(BrovLog level, const std::string& text) const {
    if (sink_) sink_->Log(int(level), text.c_str());
}

void CBrovDownload::LogFunc(BrovLog level, const char* function, const std::string& text) const {
    if (sink_) sink_->LogFunc(int(level), function, text.c_str());
}

// Bridges the two failure styles: the body throws BrovFail, the caller gets 0 or 1. Bodies may
// therefore nest steps and leave early, while BrovFile and the vectors clean up as the exception
// passes.
int CBrovDownload::RunStep(const char* function, const std::function<void()>& body) const {
    return BrovRunStep(body, [&](const BrovFail& f) {
        // A failure already reported further in is not logged a second time on its way out.
        if (f.logged) return;
        if (f.underFunction)
            LogFunc(f.level, function, f.text);
        else
            Log(f.level, f.text);
    });
}

// Runs on the slot's worker thread. The controller's sink only queues the result, so the window
// state changes on the thread that handles the queue and not here.
void CBrovDownload::DownloadThreadProc() {
    const int result = DeviceArrivalEvent();
    if (sink_) sink_->Result(result);
}

// Finds out what the device is running and takes one step. A device that answers nothing gets the
// UBS, one that answers UBS_Ping gets the boot image, and one that answers DEVICE_Ping gets the
// download. A blank device thus passes through three arrivals, the first two ending in
// BROV_RESULT_COMES_BACK.
int CBrovDownload::DeviceArrivalEvent() {
    const char* const kFunction = "CBrovDownload::DeviceArrivalEvent";
    if (sink_) sink_->SetProgress(0);
    // Clears whatever limit an earlier arrival left on the port. The pings below bring their own
    // 300 ms.
    port_->SetTimeout(slot_, BROV_NO_TIMEOUT);
    CBROV_FILELIST_ITEM first;
    // 1 only if the list starts with a boot ROM that is checked, the same condition
    // OnDownloadDefault sets for a low format.
    const uint32_t flag =
        params_->FileList().GetAt(0, &first) && first.type == kFileBootRom && first.check == 1 ? 1
                                                                                               : 0;
    uint32_t version = 0;
    if (!port_->DEVICE_Ping(slot_, BROV_PING_TIMEOUT_MS, &version, flag)) {
        const int loaded = port_->UBS_Ping(slot_, BROV_PING_TIMEOUT_MS) ? Load_BOOT() : Load_UBS();
        return loaded ? BROV_RESULT_COMES_BACK : BROV_RESULT_FAILURE;
    }
    version_ = version;
    // The versions must be equal: an older and a newer ROM are both refused before DEVICE_Init or
    // a session start is sent.
    if (version != BROV_PROTOCOL_VERSION) {
        Log(BrovLog::Error, "BROV version mismatch is found!");
        Log(BrovLog::Error, BrovFormat("Rom's BROV Protocol version = 0x%.8X", version));
        Log(BrovLog::Error,
            BrovFormat("BROV_V7's BROV Protocol version = 0x%.8X", BROV_PROTOCOL_VERSION));
        LogFunc(BrovLog::Error, kFunction, "BROV version mismatch failure!");
        return BROV_RESULT_FAILURE;
    }
    // A probe reads the device information and writes no files. BROV_RESULT_CLOSE must reach the
    // sink before this function returns: the controller only notes it, and closes when the
    // returned result follows. That result is BROV_RESULT_FAILURE even when the read went well.
    if (probe_) {
        if (!DeviceInit(0))
            LogFunc(BrovLog::Error, kFunction, "BROV Device Init Failure!");
        else if (!ReadDeviceInfo())
            LogFunc(BrovLog::Error, kFunction, "BROV Device Information Read Failure!");
        if (sink_) sink_->Result(BROV_RESULT_CLOSE);
        return BROV_RESULT_FAILURE;
    }
    return OnDownload() ? BROV_RESULT_SUCCESS : BROV_RESULT_FAILURE;
}

// Tab 0 downloads the file list; other tabs run the chosen NAND-binary operation. Both settings
// are copied under one lock, which is released before the transfers so that they don't block other
// users of the parameters.
int CBrovDownload::OnDownload() {
    uint32_t tab = 0;
    uint32_t operation = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        tab = params_->mainTab;
        operation = params_->nandBinOperation;
    }
    if (tab == 0) return OnDownloadDefault();
    switch (operation) {
        case BROV_NANDBIN_WRITE:
            return OnDownloadTotalBin();
        case BROV_NANDBIN_DUMP_READ:
            return OnDumpRead();
        case BROV_NANDBIN_DUMP_WRITE:
            return OnDumpWrite();
        default:
            Log(BrovLog::Error, BrovFormat("Unknown NAND binary operation = %u", operation));
            return 0;
    }
}

// The low-format bits choose the name in the log; flags itself goes to the device unchanged. The
// dump flag has no name of its own and shows as "Device Init".
int CBrovDownload::DeviceInit(uint32_t flags) {
    const char* name = (flags & BROV_INIT_LOW_FORMAT)    ? "Low Format"
                       : (flags & BROV_INIT_LOW_FORMAT2) ? "Low Format(2)"
                                                         : "Device Init";
    Log(BrovLog::Line, BrovFormat("%s - Start!", name));
    startMs_ = NowMs();
    // The init runs without a limit, and the earlier one is put back before the result is looked
    // at, so a failed init doesn't leave the port unlimited.
    const uint32_t previous = port_->SetTimeout(slot_, BROV_NO_TIMEOUT);
    const int ok = port_->DEVICE_Init(slot_, flags);
    port_->SetTimeout(slot_, previous);
    if (ok)
        Log(BrovLog::Replace, std::string(name) + " Complete! - (" + GetElapsedTime() + ")");
    else
        Log(BrovLog::Replace, BrovFormat("%s - Failure", name));
    return ok;
}

// Keeps the answer twice: info_ for this session, and a packed record in the shared parameters.
// When the read fails, the shared record stays as it was.
int CBrovDownload::ReadDeviceInfo() {
    if (!port_->DEVICE_InfoRead(slot_, &info_)) return 0;
    const auto record = PackDeviceInfo(info_);
    params_->SetDeviceInfo(record.data());
    return 1;
}

// Reads info_, so ReadDeviceInfo must have succeeded first. The number's bytes are printed only
// for the two valid states, 16 or 32 of them.
void CBrovDownload::LogSerialNumber() {
    std::string text;
    switch (info_.SerialStatus) {
        case BROV_SN_NOT_EXIST:
            text = "SN_NOT_EXIST";
            break;
        case BROV_SN_VALID_16:
            text = BrovFieldText(info_.SerialNumber.data(), 16);
            break;
        case BROV_SN_INVALID_16:
            text = "SN_INVALID_16";
            break;
        case BROV_SN_VALID_32:
            text = BrovFieldText(info_.SerialNumber.data(), 32);
            break;
        case BROV_SN_INVALID_32:
            text = "SN_INVALID_32";
            break;
        default:
            text = "unknown value";
            break;
    }
    Log(BrovLog::Line, "Device's SerialNumber : " + text);
}

// Verifies the checked files in one pass and writes them in a second, so a file that fails
// verification stops the session before any file is written. DeviceInit, with its format flags,
// has already run by then.
int CBrovDownload::OnDownloadDefault() {
    const char* const kFunction = "CBrovDownload::OnDownloadDefault";
    // Every checked file is looked at before the device is touched: one that
    // cannot be read, or is of no kind the downloader writes, fails the
    // device instead of being skipped.
    params_->RefreshFileList();
    if (const std::string problem = params_->FileList().CheckedProblem(); !problem.empty()) {
        LogFunc(BrovLog::Error, kFunction, problem);
        return 0;
    }
    Log(BrovLog::Line, "Download Session - Start!");
    if (!port_->DEVICE_SessionStart(slot_)) return 0;
    int ok = 1;
    // Gives 1 for success, 0 for a failure that is still reported through DEVICE_SessionEnd, and
    // -1 for one that is not. A new early return has to pick between the last two.
    auto session = [&]() -> int {
        uint32_t format = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(params_->Lock());
            format = params_->formatMode;
        }
        uint32_t flags = 0;
        // Modes 1 and 2 need a checked boot ROM at the head of the list, and are refused before
        // DeviceInit otherwise. Any other mode leaves flags at 0, a plain init.
        if (format == 1 || format == 2) {
            CBROV_FILELIST_ITEM first;
            if (!params_->FileList().GetAt(0, &first) || first.type != kFileBootRom ||
                first.check != 1) {
                Log(BrovLog::Error, format == 1 ? "Low Format : Boot code is not exist."
                                                : "Low Format(2) : Boot code is not exist.");
                return 0;
            }
            flags = format == 1 ? BROV_INIT_LOW_FORMAT : BROV_INIT_LOW_FORMAT2;
        }
        if (!DeviceInit(flags)) return 0;
        if (!ReadDeviceInfo()) {
            Log(BrovLog::Error, "DEVICE_InfoRead Failure!");
            return 0;
        }
        LogSerialNumber();
        // The init may have taken a while; looking at the files again lets the default case below
        // catch one that changed meanwhile.
        params_->RefreshFileList();

        for (size_t k = 0;; ++k) {
            CBROV_FILELIST_ITEM item;
            if (!params_->FileList().GetAt(k, &item)) break;
            LogFunc(BrovLog::Debug, kFunction,
                    BrovFormat("check=%u filepath=%s filesize=%s type=%u", item.check,
                               item.path.c_str(), item.sizeText.c_str(), item.type));
            // Unchecked entries are passed over, with a warning only if their type is unknown.
            if (item.check == 0) {
                if (item.type == kFileUnknown)
                    Log(BrovLog::Line, BrovFormat("[Warning] %s is unknown.", item.path.c_str()));
                continue;
            }
            switch (item.type) {
                case kFileBootRom:
                    if (!Check_BOOT_File(item.path, nullptr)) return 0;
                    break;
                case kFileKernelRom:
                    // The 8 here is extraSectors; the write pass gives the same 8 to
                    // AREA_Write_RawImage as firstSector. Change both together, or the size
                    // verified is no longer the size written.
                    if (!Verify_RawImage(item, 8)) return -1;
                    break;
                case kFileKernelBinary:
                    if (!Verify_Ramdisk(item)) return -1;
                    break;
                case kFileRawImage:
                case kFileSystemImage:
                    if (!Verify_ImageFile(item)) return 0;
                    break;
                case kFileMainRom:
                case kFileMtdImage:
                    if (!Verify_RawImage(item, 0)) return -1;
                    break;
                default:
                    // Checked, and gone or changed since the first look.
                    LogFunc(BrovLog::Error, kFunction,
                            item.path + ": not a file the downloader can write now");
                    return 0;
            }
        }

        // The list is refreshed on each turn, so a write works from the file's present state and
        // not from what the first pass saw. The index k relies on the refresh keeping the order of
        // the entries.
        for (size_t k = 0;; ++k) {
            params_->RefreshFileList();
            CBROV_FILELIST_ITEM item;
            if (!params_->FileList().GetAt(k, &item)) break;
            if (item.check == 0 || item.type > kFileMtdImage) continue;
            switch (item.type) {
                case kFileBootRom:
                    if (!Write_BOOT(item.path)) return 0;
                    break;
                case kFileKernelRom:
                    if (!AREA_Write_RawImage(item, 8)) return -1;
                    break;
                case kFileKernelBinary:
                    if (!AREA_Write_Ramdisk(item)) return -1;
                    break;
                case kFileRawImage:
                case kFileSystemImage:
                    if (!AREA_Write_ImageFile(item)) return 0;
                    break;
                default:
                    // Takes the main ROM and MTD images, which start at sector 0 and were verified
                    // with no extra sectors.
                    if (!AREA_Write_RawImage(item, 0)) return -1;
                    break;
            }
        }
        return 1;
    };
    const int outcome = session();
    // Raw and ramdisk failures end here, without the session end.
    if (outcome < 0) return 0;
    ok = outcome;
    Log(BrovLog::Line, "Download Session - Ending now...");
    // The device is told the outcome. If this call fails, the session counts as failed even though
    // the files were written.
    if (!port_->DEVICE_SessionEnd(slot_, ok ? 1 : 0)) {
        Log(BrovLog::Error, "DEVICE_SessionEnd Failure!");
        return 0;
    }
    Log(BrovLog::Replace, "Download Session Complete!");
    return ok;
}

// The file is opened last because mode "wb" empties it: if the init or the information read fails,
// an earlier dump at that path is still whole. The path is handed back for the caller's own
// messages.
BrovFile CBrovDownload::StartDump(const char* title, const char* mode, std::string* path) {
    Log(BrovLog::Line, std::string(title) + " - Start!");
    startMs_ = NowMs();
    if (!DeviceInit(BROV_INIT_DUMP)) FailLine("Device_Init Failure!");
    if (!ReadDeviceInfo()) FailLine("DEVICE_InfoRead Failure!");
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        *path = params_->nandBinDumpFilePath;
    }
    // What is there already must be a file this run may replace: a FIFO is
    // never waited on, and a device, a folder or an input never written.
    std::string why;
    if (mode[0] == 'w' &&
        std::filesystem::symlink_status(*path).type() != std::filesystem::file_type::not_found &&
        !toolfiles::WritableTarget(*path, &why)) {
        // The message already names the path, so a leading "path: " is cut from the reason. With
        // the 10-character path /tmp/a.bin the text is taken from position 12.
        const std::string reason =
            why.rfind(*path + ": ", 0) == 0 ? why.substr(path->size() + 2) : why;
        Fail(BrovFormat("Couldn't open dump file %s", path->c_str()) + "\n\n(" + reason + ")");
    }
    BrovFile file(std::fopen(path->c_str(), mode));
    if (!file) Fail(BrovFormat("Couldn't open dump file %s", path->c_str()) + BrovErrnoReason());
    return file;
}

int CBrovDownload::OnDumpRead() {
    return RunStep("CBrovDownload::OnDumpRead", [&] {
        std::string path;
        File file = StartDump("Dump Read", "wb", &path);
        if (!port_->DUMP_Read(slot_, file.get())) Fail("DUMP_Read Failure!");
        // Closed by hand because buffered data may reach the disk only now, so a full disk can
        // first show here. release() keeps BrovFile from closing the file again.
        if (std::fclose(file.release()) != 0)
            Fail(BrovFormat("Couldn't open dump file %s", path.c_str()) + BrovErrnoReason());
        Log(BrovLog::Replace, "Dump Read - Complete! - (" + GetElapsedTime() + ")");
    });
}

int CBrovDownload::OnDumpWrite() {
    return RunStep("CBrovDownload::OnDumpWrite", [&] {
        std::string path;
        File file = StartDump("Dump Write", "rb", &path);
        if (!port_->DUMP_Write(slot_, file.get())) Fail("DUMP_Write Failure!");
        Log(BrovLog::Replace, "Dump Write - Complete! - (" + GetElapsedTime() + ")");
    });
}

// Walks the partition table of a NAND binary and writes the selected partitions. Path and
// selection are copied together under the lock, so a change made during the run does not mix with
// them.
int CBrovDownload::OnDownloadTotalBin() {
    std::string path;
    std::array<uint32_t, kNandBinParts> parts{};
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        path = params_->nandBinFilePath;
        parts = params_->nandBinParts;
    }
    return RunStep("CBrovDownload::OnDownloadTotalBin", [&] {
        // A low format is asked for only when every part is selected. One flag that is not 1 gives
        // a plain init.
        bool all = true;
        for (uint32_t flag : parts) all = all && flag == 1;
        if (!DeviceInit(all ? uint32_t(BROV_INIT_LOW_FORMAT) : 0u))
            Fail("BROV Device Init Failure!");
        if (!ReadDeviceInfo()) Fail("BROV Device Information Read Failure!");
        std::string why;
        File file = BrovOpenInput(path, &why);
        if (!file)
            FailLine(BrovFormat("Couldn't open source file - %s", path.c_str()) + "\n\n(" + why +
                     ")");
        std::vector<uint8_t> header(nandimage::kHeaderSize);
        std::vector<uint8_t> table(nandimage::kTableSize);
        if (std::fread(header.data(), 1, header.size(), file.get()) != header.size() ||
            fseeko(file.get(), off_t(NvGetLe32(&header[nandimage::kHeaderTablePosition])),
                   SEEK_SET) != 0 ||
            std::fread(table.data(), 1, table.size(), file.get()) != table.size())
            Fail(BrovFormat("Wrong NAND binary file - %s", path.c_str()));
        // Pages per block times main plus spare bytes, since the file holds both areas. 64 pages
        // of 2048 + 64 bytes make 135168.
        const uint32_t blockBytes = uint32_t(NvGetLe16(&header[nandimage::kHeaderPagesPerBlock])) *
                                    (uint32_t(NvGetLe16(&header[nandimage::kHeaderMainBytes])) +
                                     NvGetLe16(&header[nandimage::kHeaderSpareBytes]));
        // The file offset of the current entry's data. It is summed up entry by entry, so it must
        // also advance past partitions that are not selected.
        uint64_t position = NvGetLe32(&header[nandimage::kHeaderFirstPartition]);
        for (uint32_t j = 0; j < nandimage::kTableEntries; ++j) {
            const BROV_PART_ENTRY_T entry = UnpackPartEntry(
                &table[nandimage::kTableFirstEntry + j * nandimage::kTableEntrySize]);
            // An empty entry has no data in the file, so position stays where it is.
            if (entry.BlockCount() == 0) continue;
            // Entries 0 and 1, the two boot stages, share parts[0]; entry 2 has parts[11]; later
            // ones are shifted down by two, so entry 3 uses parts[1] and entry 4 parts[2].
            const uint32_t flag = j < 2 ? parts[0] : j == 2 ? parts[11] : parts[j - 2];
            if (flag == 1) {
                if (j == 0)
                    Log(BrovLog::Line, "Write \"1st BOOT\"");
                else if (j == 1)
                    Log(BrovLog::Line, "Write \"2nd BOOT\"");
                else
                    Log(BrovLog::Line,
                        BrovFormat("Write \"%s\" disk",
                                   BrovFieldText(entry.Name, sizeof entry.Name).c_str()));
                Require(fseeko(file.get(), off_t(position), SEEK_SET) == 0 &&
                        port_->PART_BIN_Write(slot_, entry, blockBytes, file.get()));
            }
            // For the two boot entries the file holds the whole range from first to last block,
            // which may be more than BlockCount: blocks 0 to 3 advance by 4. The 64-bit product
            // matters, as 40000 blocks of 135168 bytes pass 4 GiB.
            const uint64_t blocks =
                j < 2 ? uint64_t(entry.LastBlock()) - entry.FirstBlock() + 1 : entry.BlockCount();
            position += blocks * blockBytes;
            fseeko(file.get(), off_t(position), SEEK_SET);
        }
    });
}

// The length is tested first because RomFirmwareType gets a bare pointer and cannot test it. The
// type then gives the place of the CPU signature, which is read only if its 4 bytes lie inside the
// data.
int CBrovDownload::Check_BOOT_Signature(const uint8_t* data, size_t length) {
    return RunStep("CBrovDownload::Check_BOOT_Signature", [&] {
        if (length < kRomShortCheck)
            Fail(BrovFormat("RomData Size is too short. (0x%zX/0x70)", length));
        const uint32_t type = BrovParams::RomFirmwareType(data);
        if (type == 0) Fail("Wrong ROM File\n\n Couldn't find 'Firmware Type'!!.");
        const size_t signature = BrovParams::RomSignatureOffset(type);
        // A type-3 ROM read only to its short check does not reach its signature.
        const bool known =
            signature + 4 <= length && BrovParams::RomCpuClass(data + signature) != 0;
        if (!known)
            Fail("Wrong ROM File\n\n Couldn't find CPU Type Signature\n\n Select Again Rom File!!");
        Require(params_->Check_ROM_Signature(data, length));
    });
}

int CBrovDownload::Check_BOOT_File(const std::string& path, FILE** out) {
    return RunStep("CBrovDownload::Check_BOOT_File", [&] {
        std::string why;
        File file = BrovOpenInput(path, &why);
        if (!file) Fail("Couldn't open source file\n\n(" + why + ")");
        // The comparison is strict: 4209 bytes give a 4208-byte read, 4208 bytes a 112-byte one.
        // If fstat fails, the short read is used.
        struct stat st {};
        const bool longFile =
            fstat(fileno(file.get()), &st) == 0 && uint64_t(st.st_size) > kRomLongCheck;
        std::vector<uint8_t> head(longFile ? kRomLongCheck : kRomShortCheck);
        const size_t got = std::fread(head.data(), 1, head.size(), file.get());
        // Passes the count really read, so a 100-byte file fails on its length and the zeros
        // behind it in the buffer are not judged.
        Require(Check_BOOT_Signature(head.data(), got));
        // Ownership moves to the caller only at this point; on a failure before it, BrovFile
        // closes the file.
        if (out) *out = file.release();
    });
}

int CBrovDownload::Load_UBS() {
    startMs_ = NowMs();
    return RunStep("CBrovDownload::Load_UBS", [&] {
        CBROV_FILELIST_ITEM first;
        if (!params_->FileList().GetAt(0, &first) || first.type != kFileBootRom)
            Fail("No Boot File error!");
        // Must come before CpuClass() is read below, so that the UBS image is chosen for a ROM
        // that has just been checked.
        if (!Check_BOOT_File(first.path, nullptr)) Fail("Check_BOOT_File error!");
        const std::vector<uint8_t>& image = BrovUbsImage(int(params_->CpuClass()));
        // A CPU class without an image ends in the same failure as a load the port refuses.
        if (image.empty() ||
            !port_->Load_UBS(slot_, image.data(), uint32_t(image.size()), BROV_UBS_LOAD_ADDRESS))
            Fail(BrovFormat("Failure! (device=%d)", slot_));
        Log(BrovLog::Line, "UBS(USB Boot Supporter) Load Complete! - (" + GetElapsedTime() + ")");
    });
}

// Both sources go through Check_BOOT_Signature before the ROM is returned: the NAND binary's copy
// once it has been extracted, the list's file inside Check_BOOT_File before it is read in full.
std::vector<uint8_t> CBrovDownload::ReadBootRom() {
    uint32_t tab = 0;
    std::string folder;
    std::string image;
    {
        std::lock_guard<std::recursive_mutex> lock(params_->Lock());
        tab = params_->mainTab;
        folder = params_->programFolder;
        image = params_->nandBinFilePath;
    }
    if (tab != 0) {
        NandDll nand;
        uint32_t size = 0;
        if (!nand.Load(folder) || !nand.GetRomSize(image, &size)) Fail(nand.LastError());
        std::vector<uint8_t> rom = BrovAllocate(size, "Memory Allocation Error!");
        if (!nand.ReadBootRom(image, rom.data(), size)) Fail(nand.LastError());
        Require(Check_BOOT_Signature(rom.data(), rom.size()));
        return rom;
    }
    CBROV_FILELIST_ITEM first;
    if (!params_->FileList().GetAt(0, &first) || first.type != kFileBootRom)
        Fail("No Boot File error!");
    FILE* raw = nullptr;
    if (!Check_BOOT_File(first.path, &raw)) Fail("Check_BOOT_File error!");
    File file(raw);
    const int64_t length = BrovFileLength(file.get());
    // The port takes 32-bit lengths, so 4 GiB and above is refused. A negative length, meaning it
    // could not be found, gets the same message.
    if (length < 0 || uint64_t(length) >= (uint64_t(1) << 32))
        Fail(BrovFormat("BOOT File Size is too big. (0x%llX)",
                        static_cast<unsigned long long>(length)));
    std::vector<uint8_t> rom = BrovAllocate(size_t(length), "BOOT File Buffer Allocation Error!");
    // Check_BOOT_File left the position behind the bytes it checked; without the rewind the ROM
    // would lose its start.
    fseeko(file.get(), 0, SEEK_SET);
    if (std::fread(rom.data(), 1, rom.size(), file.get()) != rom.size())
        Fail("BOOT File Read Error!");
    return rom;
}

// Sends the init code first and then the whole ROM to the base address. FirmwareType and
// GetBaseAddress are asked only after ReadBootRom has checked the ROM. Returning 1 makes the
// arrival end in BROV_RESULT_COMES_BACK.
int CBrovDownload::Load_BOOT() {
    const char* const kFunction = "CBrovDownload::Load_BOOT";
    startMs_ = NowMs();
    return RunStep(kFunction, [&] {
        std::vector<uint8_t> rom = ReadBootRom();
        LogFunc(BrovLog::Debug, kFunction, BrovFormat("Starts (device=%d)", slot_));
        const bool type3 = params_->FirmwareType() == 3;
        const uint32_t length = uint32_t(rom.size());
        if (!port_->UBS_InitCodeLoad(slot_, rom.data(), length, type3 ? 112 + kType3Shift : 112))
            Fail("UBS_InitCodeLoad Failure!");
        const uint32_t address = params_->GetBaseAddress();
        LogFunc(BrovLog::Debug, kFunction, BrovFormat("Base Address=0x%x", address));
        Require(
            port_->UBS_RomLoad(slot_, address, rom.data(), length, type3 ? 11 + kType3Shift : 11));
        LogFunc(BrovLog::Debug, kFunction,
                BrovFormat("BOOT Load Complete - %d sec (device=%d)\n",
                           int((NowMs() - startMs_) / 1000), slot_));
        Log(BrovLog::Line, "BOOT Load Complete! - (" + GetElapsedTime() + ")");
    });
}
