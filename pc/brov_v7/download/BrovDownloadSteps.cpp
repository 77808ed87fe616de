// The verification and write steps of each file of the list.
#include "BrovDownload.h"

#include "AreaImage.h"
#include "BrovFail.h"
#include "romcrc32.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using File = BrovFile;

// A file of the list, open for reading. Throws.
File OpenSource(const CBROV_FILELIST_ITEM& item) {
    std::string why;
    File file = BrovOpenInput(item.path, &why);
    if (!file)
        Fail(BrovFormat("Couldn't open source file %s", item.path.c_str()) + "\n\n(" + why + ")");
    return file;
}

}  // namespace

// Runs in a fixed order: check the file, write a serial number if one is needed, announce the
// ROM's length, then let WriteBootPull serve the device's requests. A Fail at one stage keeps the
// later ones from running.
int CBrovDownload::Write_BOOT(const std::string& path) {
    const char* const kFunction = "CBrovDownload::Write_BOOT";
    Log(BrovLog::Line, "Write BOOT - Start!");
    startMs_ = NowMs();
    FILE* raw = nullptr;
    if (!Check_BOOT_File(path, &raw)) return 0;
    // Check_BOOT_File hands back a raw open file; wrapping it at once closes it on each way out, a
    // Fail inside the step included.
    File file(raw);
    return RunStep(kFunction, [&] {
        // The ROM stores its own length as a little-endian 32-bit word at offset 28. Requiring
        // equality rejects cut or padded files, and a length above 0xFFFFFFFF cannot match, so the
        // cast to uint32_t in the write command loses nothing.
        const int64_t length = BrovFileLength(file.get());
        uint8_t sizeWord[4] = {};
        if (length < 0 || fseeko(file.get(), 28, SEEK_SET) != 0 ||
            std::fread(sizeWord, 1, 4, file.get()) != 4 || NvGetLe32(sizeWord) != uint64_t(length))
            Fail("ROM file's filesize is wrong!");
        uint32_t overwrite = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(params_->Lock());
            overwrite = params_->overwriteSerialNumber;
        }
        // A device whose status is one of the two valid ones keeps its number unless
        // overwriteSerialNumber is exactly 1.
        if ((info_.SerialStatus != BROV_SN_VALID_16 && info_.SerialStatus != BROV_SN_VALID_32) ||
            overwrite == 1) {
            char serial[kSerialTextSize] = {};
            params_->NextSerialNumber(serial, sizeof serial);
            Log(BrovLog::Line, BrovFormat("Write Serial Number : %s", serial));
            if (!port_->DEVICE_SerialNumberWrite(slot_, serial, 1))
                Fail("SerialNumber Write Failure!\n");
        }
        if (!port_->DEVICE_FirmwareWriteCmd(slot_, uint32_t(length), 0))
            Fail(BrovFormat("ROM Write Command Failure! (device=%d)\n", slot_));
        if (!RunStep(kFunction, [&] { WriteBootPull(file.get(), length); }))
            FailLine("ROM Write Failure!");
        file.reset();
        if (sink_) sink_->SetProgress(0);
        Log(BrovLog::Line, "Write ROM - Complete! - (" + GetElapsedTime() + ")");
    });
}

// The device drives the transfer: a continue response asks for dataSize bytes at file offset
// param1, and the loop goes on until BROV_ACK_DONE. The parameters change meaning with ack: param0
// is the progress on a continue and the error code on a refusal, param1 the file offset or the
// memory the refusal is about.
void CBrovDownload::WriteBootPull(FILE* file, uint64_t length) {
    std::vector<uint8_t> buffer;
    for (;;) {
        uint32_t dataSize = 0;
        uint8_t ack = 0;
        uint32_t param0 = 0;
        uint32_t param1 = 0;
        if (!port_->DEVICE_FirmwareWriteRsp(slot_, &dataSize, &ack, &param0, &param1))
            Fail("ROM Write Response Failure!");
        if (ack == BROV_ACK_DONE) {
            if (sink_) sink_->SetProgress(100);
            return;
        }
        if (ack == BROV_ACK_REFUSED) {
            LogFunc(BrovLog::Error, "CBrovDownload::Write_BOOT",
                    BrovFormat("Target Memory = %s", GetMemoryName(param1)));
            Fail(CBrovPort::GetErrorName(param0));
        }
        if (ack != BROV_ACK_CONTINUE) Fail(BrovFormat("Unknown AckType = %d", int(ack)));
        if (sink_) sink_->SetProgress(int(param0));
        // A response can carry progress without asking for data; the pause keeps the loop from
        // polling the device without a break.
        if (dataSize == 0) {
            SleepMs(100);
            continue;
        }
        // A request past the file's end would send bytes that are not the ROM.
        if (uint64_t(param1) + dataSize > length) {
            // The sum tested above is made in 64 bits: offset 0xFFFFFF00 with size 0x200 gives
            // 0x100000100, where 32 bits would wrap to 0x100 and pass.
            LogFunc(BrovLog::Error, "CBrovDownload::Write_BOOT", "ROM Write Response Failure!");
            Fail(BrovFormat("Request outside the file: offset=0x%X size=0x%X file=0x%llX", param1,
                            dataSize, static_cast<unsigned long long>(length)));
        }
        if (fseeko(file, off_t(param1), SEEK_SET) != 0) Fail("ROM Write Response Failure!");
        if (buffer.empty()) buffer = BrovAllocate(BROV_MAX_PIECE, "Memory allocation failure!");
        // A request may exceed the buffer, so it goes out in pieces of at most BROV_MAX_PIECE:
        // twice that plus 5 bytes takes three sends, the last of 5. Reads carry on from the seek
        // above, so a short read has to end the step rather than shift the bytes that follow.
        for (uint32_t left = dataSize; left != 0;) {
            const uint32_t piece = std::min(left, BROV_MAX_PIECE);
            if (std::fread(buffer.data(), 1, piece, file) != piece ||
                !port_->BROV_SendData(slot_, buffer.data(), piece))
                Fail("BROV_SendData Failure!");
            left -= piece;
        }
    }
}

// Returns a copy of the disk's entry, or does not return at all: when the lookup fails it logs
// that under the caller's function name and fails with the caller's own wording.
BrovDiskEntry CBrovDownload::TargetDisk(const char* function, const std::string& target,
                                        const std::string& missing) {
    BrovDiskEntry disk;
    if (!params_->FindDisk(target.c_str(), &disk)) {
        LogFunc(BrovLog::Error, function, "Getting Disk Info. from BrovParams is failed.");
        Fail(missing);
    }
    return disk;
}

// Sends nothing to the device: it compares the image's length, plus extraSectors left free in
// front of it, with the size of the target disk. An image that fills the disk exactly passes.
int CBrovDownload::Verify_RawImage(const CBROV_FILELIST_ITEM& item, uint32_t extraSectors) {
    const char* const kFunction = "CBrovDownload::Verify_RawImage";
    return RunStep(kFunction, [&] {
        File file = OpenSource(item);
        const BrovDiskEntry disk = TargetDisk(
            kFunction, item.target,
            BrovFormat(" - Disk \"%s\" is not exist at the Target", item.target.c_str()));
        const int64_t length = BrovFileLength(file.get());
        if (length < 0)
            Fail(BrovFormat("Couldn't open source file %s", item.path.c_str()) + BrovErrnoReason());
        const uint64_t required = uint64_t(length) + uint64_t(extraSectors) * BROV_SECTOR_SIZE;
        const uint64_t available = uint64_t(disk.sectors) * BROV_SECTOR_SIZE;
        if (available < required)
            Fail(BrovFormat("%s's space is not enough! - required=0x%llX / disk=0x%llX(bytes)",
                            item.target.c_str(), static_cast<unsigned long long>(required),
                            static_cast<unsigned long long>(available)));
    });
}

// Compares no sizes itself. Verify_RawImage does that, and has to be given the same sector offset
// for its answer to hold here.
int CBrovDownload::AREA_Write_RawImage(const CBROV_FILELIST_ITEM& item, uint32_t firstSector) {
    const std::string name =
        item.type == kFileKernelBinary ? "Ramdisk" : BrovFormat("\"%s\" AREA", item.target.c_str());
    Log(BrovLog::Line, name + " Write - Start!");
    startMs_ = NowMs();
    return RunStep("CBrovDownload::AREA_Write_RawImage", [&] {
        File file = OpenSource(item);
        if (!port_->AREA_Write(slot_, item.target, firstSector, file.get()))
            FailLine(BrovFormat("%s Write Failure!(%s)", name.c_str(), item.path.c_str()));
        Log(BrovLog::Replace,
            BrovFormat("%s Write - Complete! - (%s)", name.c_str(), GetElapsedTime().c_str()));
    });
}

// The ramdisk starts behind the kernel, taken from the first kFileKernelRom entry of the list;
// later entries of that type are ignored. It fails by exception, so both callers wrap it in
// RunStep.
uint32_t CBrovDownload::RamdiskSector() {
    std::string kernel;
    for (const CBROV_FILELIST_ITEM& item : params_->FileList().Items())
        if (item.type == kFileKernelRom) {
            kernel = item.path;
            break;
        }
    if (kernel.empty()) Fail("No Kernel File Error!");
    File file = BrovOpenInput(kernel);
    const int64_t length = file ? BrovFileLength(file.get()) : -1;
    if (length < 0) Fail("Kernel File Open Error!");
    // Rounds the kernel up to whole 512-byte sectors and adds 8: 1000 bytes give 2 + 8 = 10, 1025
    // bytes give 3 + 8 = 11.
    return uint32_t((uint64_t(length) + 511) / 512 + 8);
}

int CBrovDownload::Verify_Ramdisk(const CBROV_FILELIST_ITEM& item) {
    uint32_t k = 0;
    // The && keeps the space check from running with k still 0 when the sector could not be worked
    // out.
    return RunStep("CBrovDownload::Verify_Ramdisk", [&] { k = RamdiskSector(); }) &&
           Verify_RawImage(item, k);
}

// Works the sector out again rather than taking it from Verify_Ramdisk, so the kernel file must
// keep its length between the two calls.
int CBrovDownload::AREA_Write_Ramdisk(const CBROV_FILELIST_ITEM& item) {
    uint32_t k = 0;
    return RunStep("CBrovDownload::AREA_Write_Ramdisk", [&] { k = RamdiskSector(); }) &&
           AREA_Write_RawImage(item, k);
}

// VerifyContainer gives the verdict; the header bytes read here serve only the log lines and
// failure messages.
int CBrovDownload::Verify_ImageFile(const CBROV_FILELIST_ITEM& item) {
    const char* const kFunction = "CBrovDownload::Verify_ImageFile";
    return RunStep(kFunction, [&] {
        File file = OpenSource(item);
        const BrovDiskEntry disk = TargetDisk(
            kFunction, item.target,
            BrovFormat(" - \"%s\" Disk is not exist at the Target", item.target.c_str()));
        const int64_t length = BrovFileLength(file.get());
        uint8_t head[areaimage::kFileSystemHeaderSize] = {};
        const size_t got = std::fread(head, 1, sizeof head, file.get());
        file.reset();

        areaimage::Header h;
        const areaimage::VerifyStatus status =
            areaimage::VerifyContainer(item.path, item.target, disk.sectors, &h, nullptr);
        // The type text fills bytes 16 to 31, hence the 32.
        const std::string type = got >= 32 ? areaimage::GetText(head + 16, 16) : std::string();
        const bool fileSystem = type == areaimage::kFileSystemType;
        // The disk name sits at 48 in a file system header and at 32 otherwise; 64 bytes cover
        // either.
        const std::string diskName =
            got >= 64 ? areaimage::GetText(head + (fileSystem ? 48 : 32), 16) : std::string();
        if (got >= 16 && status != areaimage::VerifyStatus::BadMagic)
            LogFunc(BrovLog::Debug, kFunction,
                    BrovFormat("%s : Size=%d CRC=0x%.8X", item.path.c_str(),
                               int(NvGetLe32(head + 8)), NvGetLe32(head + 12)));
        if (fileSystem && got >= 96 && status != areaimage::VerifyStatus::BadMagic &&
            status != areaimage::VerifyStatus::ShortFile) {
            LogFunc(BrovLog::Debug, kFunction,
                    "Image Version : " + areaimage::GetText(head + 32, 16));
            LogFunc(BrovLog::Debug, kFunction,
                    BrovFormat("%s = 0x%llX", "DISKSIZE",
                               static_cast<unsigned long long>(NvGetLe64(head + 72))));
        }
        using S = areaimage::VerifyStatus;
        // The failing cases need no break: Fail throws, so none of them runs on into the next.
        switch (status) {
            case S::Ok:
                return;
            case S::OpenFailed:
                Fail(BrovFormat("Couldn't open source file %s", item.path.c_str()) +
                     BrovErrnoReason());
            case S::BadMagic:
                Fail(BrovFormat("Wrong Header -> %s", item.path.c_str()));
            case S::ShortFile:
                Fail(BrovFormat("Wrong Header Size = %X (file size=%lld)",
                                got >= 12 ? NvGetLe32(head + 8) : 0u,
                                static_cast<long long>(length)));
            case S::BadType:
                Fail("Unknown image type - " + type);
            case S::DiskNameMismatch:
                Fail(
                    BrovFormat("Disk Name is not matched. Current File->\"%s\" / File List->\"%s\"",
                               diskName.c_str(), item.target.c_str()));
            case S::BadSizeTag:
                Fail(BrovFormat("\"%s\" tag is not exist", "DISKSIZE"));
            case S::DiskSizeMismatch:
                LogFunc(BrovLog::Error, kFunction,
                        BrovFormat("\"%s\" Disk Size is not matched.", item.target.c_str()));
                // The image gives its disk size in bytes, the target in sectors: 1048576 bytes are
                // shown as 2048 sectors.
                Fail(BrovFormat(" - Image's Disk=%dsectors / Target's Disk=%dsectors",
                                int(NvGetLe64(head + 72) / 512), int(disk.sectors)));
            default:
                // The body is checked too: a cut or corrupted file is not written.
                Fail(BrovFormat("Wrong Image File -> %s (%s)", item.path.c_str(),
                                areaimage::VerifyStatusText(status)));
        }
    });
}

// Verification comes before anything is sent, so a file it rejects leaves the target area
// untouched.
int CBrovDownload::AREA_Write_ImageFile(const CBROV_FILELIST_ITEM& item) {
    const char* disk = item.target.c_str();
    Log(BrovLog::Line, BrovFormat("\"%s\" AREA Write - Start!", disk));
    if (!Verify_ImageFile(item)) return 0;
    return RunStep("CBrovDownload::AREA_Write_ImageFile", [&] {
        const std::string writeFailure =
            BrovFormat("\"%s\" AREA Write Failure!(%s)", disk, item.path.c_str());
        const std::string crcFailure =
            BrovFormat("\"%s\" AREA CalcCRC Failure!(%s)", disk, item.path.c_str());
        File file = BrovOpenInput(item.path);
        if (!file) FailLine(writeFailure);
        uint8_t head[16] = {};
        if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) FailLine(writeFailure);
        const uint32_t headerSize = NvGetLe32(head + 8);
        const uint32_t headerCrc = NvGetLe32(head + 12);
        startMs_ = NowMs();
        // A length taken from anything but the file's end (its read position,
        // say) would send the wrong body.
        const int64_t length = BrovFileLength(file.get());
        // Also catches a negative length from a failed query. Without this test a 100-byte file
        // with a header size of 512 would make the unsigned body length wrap to a huge count.
        if (length < int64_t(headerSize)) FailLine(writeFailure);
        const uint64_t body = uint64_t(length) - headerSize;
        fseeko(file.get(), off_t(headerSize), SEEK_SET);
        if (!port_->AREA_Write_DiskImage(slot_, item.target, file.get(), body))
            FailLine(writeFailure);
        // A header CRC of 0 skips the check of the written data. Any other value only switches the
        // check on; the comparison below is with item.crc.
        if (headerCrc != 0) {
            std::vector<uint8_t> header(headerSize);
            fseeko(file.get(), 0, SEEK_SET);
            if (std::fread(header.data(), 1, header.size(), file.get()) != header.size())
                FailLine(crcFailure);
            // The CRC field cannot cover itself, so it counts as zero in the sum.
            std::memset(&header[12], 0, 4);
            uint32_t crc = UpdateCrc32(header.data(), headerSize, 0);
            Log(BrovLog::Replace, BrovFormat("\"%s\" AREA Write - Check CRC...", disk));
            fseeko(file.get(), off_t(headerSize), SEEK_SET);
            // crc goes in holding the header's checksum and is carried on over the body, so the
            // result stands for header and body together.
            if (!port_->AREA_CalcCRC_DiskImage(slot_, item.target, file.get(), body, &crc))
                FailLine(crcFailure);
            if (crc != item.crc)
                FailLine(BrovFormat(
                    "\"%s\" AREA Write - CRC ERROR - Target CRC = 0x%.8X / File CRC = 0x%.8X", disk,
                    crc, item.crc));
        }
        Log(BrovLog::Replace,
            BrovFormat("\"%s\" AREA Write - Complete! - (%s)", disk, GetElapsedTime().c_str()));
    });
}
