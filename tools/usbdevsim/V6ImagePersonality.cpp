// The boot image answering download protocol version 6: ping, reset (it
// re-enumerates), device, disk and hidden information of a NAND, OMNIDISK or
// other default disk, hidden-area and read-only-area writes, the data disk's
// partition table with sector reads and writes, partition images, FAT
// partitions formatted and filled with the project's FAT library, serial
// number, firmware and NAND dumps, all against the device's store.
#include "BrovPort.h"
#include "BrovV6Protocol.h"
#include "FatFs.h"
#include "SimPersonality.h"
#include "V6SimPersonality.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace usbdevsim {

namespace {

// Plays the device side of the download protocol over files in the store's folder. Serve first
// rebuilds its state from the configuration and those files, then receives commands in a loop and
// hands them to Handle, until a reset ends it. Large writes go through PullInto, which requests
// the data piece by piece and sends the final answer itself, while stored data goes out through
// SendStored. The partition list mirrors the MBR in the data file and has to be refreshed whenever
// that sector may have changed. File commands need a mount first, and they find the current folder
// again from the root each time.
constexpr uint32_t kDiskWrite = 0x10000003u;  // ERR_BROV_DRV_DISK_WRITE
constexpr uint32_t kDiskRead = 0x10000004u;   // ERR_BROV_DRV_DISK_READ
// The unit of the protocol's disk and hidden-area offsets as well as of the partition table; store
// offsets are in bytes, so they are multiplied by this.
constexpr uint32_t kSector = 512;

// Both values count sectors, with firstSector measured from the start of the data disk.
struct Partition {
    uint64_t firstSector = 0;
    uint64_t sectors = 0;
};

// One partition of the data disk as the FAT library sees it.
class PartitionDisk : public fatfs::FatDisk {
public:
    // The store is held by reference and must outlive this object. The partition is a copy, so a
    // later change of the partition list does not move a disk that is already open.
    PartitionDisk(SimStore& store, std::string path, Partition partition, int index)
        : store_(store), path_(std::move(path)), partition_(partition), index_(index) {}
    int ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
        // The sum is formed in 64 bits, because sector 0xFFFFFFFF plus a count of 1 would wrap to
        // 0 in 32 bits and pass the test. The library's sector 0 is the partition's first sector,
        // not the disk's.
        if (uint64_t(sector) + count > partition_.sectors) return -1;
        return store_.Read(path_, (partition_.firstSector + sector) * kSector, buffer,
                           size_t(count) * kSector)
                   ? 0
                   : -1;
    }
    int WriteSectors(uint32_t sector, uint32_t count, const uint8_t* buffer) override {
        // The same bound as for reading; it keeps a write from running into the next partition.
        if (uint64_t(sector) + count > partition_.sectors) return -1;
        return store_.Write(path_, (partition_.firstSector + sector) * kSector, buffer,
                            size_t(count) * kSector)
                   ? 0
                   : -1;
    }
    int DiskIoctl(int, int command, fatfs::DiskIoctlOut* out) override {
        switch (command) {
            case fatfs::kDiskReady:
                return 0;
            case fatfs::kDiskGetGeometry:
                // 32 times 32 gives 1024 sectors per step, hence the division: 204800 sectors give
                // 200. The cap keeps larger disks within the 16-bit field, where the cast alone
                // would wrap.
                out->geometry = {32, uint16_t(std::min<uint64_t>(partition_.sectors / 1024, 65535)),
                                 32, uint16_t(kSector)};
                return 0;
            case fatfs::kDiskGetAlignment:
                out->alignmentUnit = 64;
                return 0;
            default:
                return -1;
        }
    }
    // The formatter's file-system type goes into the partition's MBR entry.
    int WritePartitionEntry(uint8_t type, const fatfs::DiskGeometry&) override {
        uint8_t mbr[kSector];
        // The whole sector is read, changed in one byte and written back, which keeps the other
        // entries. Sector 0 here is that of the data disk, so the partition's offset is not added.
        // Success is 1 and failure 0, unlike the sector methods with 0 and -1.
        if (!store_.Read(path_, 0, mbr, sizeof mbr)) return 0;
        // Entries are 16 bytes long from byte 446, with the type at byte 4 of each: index 1 gives
        // 446 + 16 + 4 = 466.
        mbr[446 + 16 * index_ + 4] = type;
        return store_.Write(path_, 0, mbr, sizeof mbr) ? 1 : 0;
    }

private:
    SimStore& store_;
    std::string path_;
    Partition partition_;
    int index_;
};

// Joins byte pairs, low byte first, up to the first zero unit: 41 00 42 00 00 00 becomes "AB". A
// single byte left at the end is ignored, and empty input gives an empty string.
std::u16string Utf16Units(const std::vector<uint8_t>& bytes) {
    std::u16string text;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
        const char16_t unit = char16_t(bytes[k] | (bytes[k + 1] << 8));
        if (unit == 0) break;
        text += unit;
    }
    return text;
}

// Holds the disk layout, the partition list and the mounted volume between commands; the contents
// themselves live in the store's files.
class V6ImagePersonality : public V6SimPersonality {
public:
    SimOutcome Serve(SimContext& context) override {
        Setup(context);
        for (;;) {
            BROV_V6_COMMAND_T command;
            std::vector<uint8_t> extra;
            if (!ReceiveCommand(context, &command, &extra)) continue;
            // Handled here and not in Handle because it ends Serve. No answer is sent; the device
            // just goes away and comes back after the delay.
            if (command.CmdType == BROV_V6_CMD_DEVICE_RESET) {
                context.Event("reset");
                return {"v6", context.Config().reenumerateDelayMs};
            }
            Handle(context, command, extra);
        }
    }

private:
    // Takes the configured layout first and then lets stored data replace it, so the order of the
    // steps matters.
    void Setup(SimContext& c) {
        const SimV6Config& v6 = c.Config().v6;
        layout_ = {};
        layout_.HiddenAreaPageSize = v6.hiddenPages;
        // The count is capped before the loop uses it, so the count and the filled entries agree.
        // Ten configured areas would be cut to eight.
        layout_.MultiHiddenArea = uint32_t(std::min<size_t>(v6.multiHiddenPages.size(), 8));
        for (size_t k = 0; k < layout_.MultiHiddenArea; ++k)
            layout_.MultiHiddenAreaPageSize[k] = v6.multiHiddenPages[k];
        layout_.ROArea = v6.roArea;
        sdmmc_ = {};
        sdmmc_.TotalSectors = v6.totalSectors;
        sdmmc_.BootSectors = v6.bootSectors;
        // Capped at four in the same way, which is also the largest count that DiskInit accepts.
        sdmmc_.HiddenAreaNum = uint32_t(std::min<size_t>(v6.hiddenSectors.size(), 4));
        for (size_t k = 0; k < sdmmc_.HiddenAreaNum; ++k)
            sdmmc_.HiddenAreaSectorSize[k] = v6.hiddenSectors[k];
        // A layout that an earlier format left in the store wins.
        std::vector<uint8_t> saved(BROV_V6_HIDDEN_LAYOUT_SIZE);
        if (std::filesystem::exists(LayoutPath(c)) &&
            c.Store().Read(LayoutPath(c), 0, saved.data(), saved.size()))
            layout_ = UnpackV6HiddenLayout(saved.data());
        // The partition list is rebuilt from the data file, so partitions written in an earlier
        // run can be used without sending the table again.
        LoadPartitions(c);
    }

    static std::string LayoutPath(SimContext& c) { return c.Store().Folder() + "/v6-layout.bin"; }
    // One file per area, numbered as in the command's Param2; area 0 is the main one.
    static std::string HiddenPath(SimContext& c, uint32_t area) {
        return c.Store().Folder() + "/v6-hidden-" + std::to_string(area) + ".bin";
    }
    static std::string ROAreaPath(SimContext& c) { return c.Store().Folder() + "/v6-roarea.bin"; }
    static std::string DataPath(SimContext& c) { return c.Store().Folder() + "/v6-data.img"; }

    // Asks the PC for `length` bytes in requests of the configured size.
    // `finished` runs before the final answer: what it records is there once
    // the PC has the answer.
    bool PullInto(SimContext& c, uint64_t length,
                  const std::function<bool(uint64_t, const uint8_t*, size_t)>& sink,
                  const std::function<void()>& finished = {}, bool namesOffset = false) {
        // A configured size of 0 is raised to 1, since requests for no bytes would never move the
        // loop forward.
        const uint32_t piece = std::max<uint32_t>(c.Config().v6.pullPiece, 1);
        std::vector<uint8_t> data;
        for (uint64_t done = 0; done < length;) {
            const uint32_t wanted = uint32_t(std::min<uint64_t>(piece, length - done));
            // The size returned here is used for the request, the buffer and the progress alike,
            // so these three agree. With namesOffset the answer also carries a percentage: 500 of
            // 2000 bytes done gives 25.
            const uint32_t asked = c.PullSize(wanted, length - done);
            // The firmware write's requests name the progress and the offset.
            const bool ok =
                namesOffset
                    ? Respond(c, BROV_V6_ACK_CONTINUE, asked,
                              uint32_t(done * 100 / std::max<uint64_t>(length, 1)), uint32_t(done))
                    : Respond(c, BROV_V6_ACK_CONTINUE, asked);
            // Both early exits here skip `finished`, so a broken transfer records nothing. Callers
            // with something to release must do it themselves afterwards.
            if (!ok) return false;
            data.resize(asked);
            if (!c.ReceiveData(data.data(), data.size())) return false;
            // The sink gets the offset within the transfer, not within the file. When it fails,
            // the refusal is sent from here, so callers must not answer a second time.
            if (!sink(done, data.data(), data.size())) {
                Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskWrite);
                return false;
            }
            done += asked;
        }
        // A length of 0 skips the loop, asks for nothing and still arrives here, so an empty
        // transfer is recorded and acknowledged.
        if (finished) finished();
        return Respond(c, BROV_V6_ACK_DONE);
    }

    // Sends each configured percentage as a CONTINUE with a size of 0, so that it asks for no
    // data, and then the final answer. With an empty list only the final answer goes out.
    bool Progress(SimContext& c) {
        for (uint32_t percent : c.Config().v6.initProgress)
            if (!Respond(c, BROV_V6_ACK_CONTINUE, 0, percent)) return false;
        return Respond(c, BROV_V6_ACK_DONE);
    }

    // Area 0 is always there and is not part of MultiHiddenArea, hence the 1.
    uint32_t HiddenAreaCount() const { return 1 + layout_.MultiHiddenArea; }
    // Gives an area's room in bytes by the kind of default disk. An area that does not exist has 0
    // bytes, which makes the caller refuse any write with data to it.
    uint64_t HiddenAreaBytes(SimContext& c, uint32_t area) const {
        if (c.Config().v6.defaultDisk == BROV_V6_DISK_OMNIDISK)
            return area < sdmmc_.HiddenAreaNum
                       ? uint64_t(sdmmc_.HiddenAreaSectorSize[area]) * kSector
                       : 0;
        if (c.Config().v6.defaultDisk != BROV_V6_DISK_NAND)
            return area == 0 ? uint64_t(c.Config().v6.hiddenSize) * kSector : 0;
        if (area == 0) return uint64_t(layout_.HiddenAreaPageSize) * kSector;
        // The further areas start at number 1 but at index 0 in the array: area 2 uses entry 1,
        // and a size of 4 there gives 4 * 512 = 2048 bytes.
        return area < HiddenAreaCount()
                   ? uint64_t(layout_.MultiHiddenAreaPageSize[area - 1]) * kSector
                   : 0;
    }

    // Carries out one command. `extra` is the data that came with the command itself; larger data
    // is requested or received inside the single cases. Cases that use PullInto, Progress or one
    // of the helper methods leave the final answer to them.
    void Handle(SimContext& c, const BROV_V6_COMMAND_T& command,
                const std::vector<uint8_t>& extra) {
        const SimV6Config& v6 = c.Config().v6;
        switch (command.CmdType) {
            case BROV_V6_CMD_PING:
                Respond(c, BROV_V6_ACK_DONE, 0, v6.protocolVersion);
                break;
            case BROV_V6_CMD_SESSION_START:
                c.Event("session-start");
                Respond(c, BROV_V6_ACK_DONE);
                break;
            case BROV_V6_CMD_SESSION_END:
                c.Event(BrovFormat("session-end %u", command.Param0));
                Respond(c, BROV_V6_ACK_DONE);
                break;
            case BROV_V6_CMD_DEVICE_INFO_READ: {
                BROV_V6_DEVICE_INFO_T info;
                info.DefaultDisk = v6.defaultDisk;
                info.SerialStatus = v6.serialStatus;
                std::string serial = c.Store().Serial();
                // A stored serial number counts only at its exact full length, and then the status
                // is replaced too. In any other case both status and number come from the
                // configuration.
                if (serial.size() == BROV_V6_SERIAL_SIZE)
                    info.SerialStatus = 3;  // SN_VALID_32
                else
                    serial = v6.serial;
                // The smaller of the two lengths bounds the copy, as a configured serial number
                // may be longer or shorter than the field.
                std::memcpy(info.SerialNumber.data(), serial.data(),
                            std::min(serial.size(), BROV_V6_SERIAL_SIZE));
                const auto bytes = PackV6DeviceInfo(info);
                Respond(c, BROV_V6_ACK_DONE, 0, 0, 0, 0, bytes.data(), bytes.size());
                break;
            }
            case BROV_V6_CMD_SERIALNUMBER_WRITE:
                // Only the exact length is accepted, because the device information later
                // recognises a stored number by that length.
                if (extra.size() != BROV_V6_SERIAL_SIZE) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    break;
                }
                c.Store().Truncate(c.Store().SerialPath(), 0);
                c.Store().Write(c.Store().SerialPath(), 0, extra.data(), extra.size());
                c.Event(BrovFormat("serial %u ", command.Param0) +
                        std::string(extra.begin(), extra.end()));
                Respond(c, BROV_V6_ACK_DONE);
                break;
            case BROV_V6_CMD_FIRMWARE_WRITE:
                // Param0 is the length of the firmware. Checking it first means that nothing is
                // requested and the stored firmware is not emptied for an image that is too big.
                if (command.Param0 > v6.firmwareCapacity) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, 0x00001006u,
                            command.Param1);  // ERR_FWUG_FAIL_ROMFILESIZEBIG
                    break;
                }
                // The old content goes before the first request, so a shorter firmware leaves no
                // old bytes behind it.
                c.Store().Truncate(c.Store().FirmwarePath(), 0);
                PullInto(
                    c, command.Param0,
                    [&](uint64_t at, const uint8_t* d, size_t n) {
                        return c.Store().Write(c.Store().FirmwarePath(), at, d, n);
                    },
                    [&] {
                        // Recorded only after the last piece was written, and before the PC learns
                        // of the success.
                        c.Event(
                            BrovFormat("firmware %u memory %u", command.Param0, command.Param1));
                    },
                    true);
                break;
            case BROV_V6_CMD_DISK_SELECT:
                c.Event(BrovFormat("disk-select %u", command.Param0));
                Respond(c, BROV_V6_ACK_DONE);
                break;
            case BROV_V6_CMD_DISK_INIT:
                DiskInit(c, command, extra);
                break;
            case BROV_V6_CMD_DISK_INFO_READ:
                // Each disk kind has its own record format, so the PC must know the default disk
                // from the device information to read this one.
                if (v6.defaultDisk == BROV_V6_DISK_NAND) {
                    const auto bytes =
                        PackV6NandDiskInfo({v6.bootMB, v6.nandMB, v6.hiddenSystemMB});
                    Respond(c, BROV_V6_ACK_DONE, 0, 0, 0, 0, bytes.data(), bytes.size());
                } else if (v6.defaultDisk == BROV_V6_DISK_OMNIDISK) {
                    const auto bytes = PackV6SdmmcDiskInfo(sdmmc_);
                    Respond(c, BROV_V6_ACK_DONE, 0, 0, 0, 0, bytes.data(), bytes.size());
                } else {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                }
                break;
            case BROV_V6_CMD_HIDDEN_INFO_READ:
                if (v6.defaultDisk == BROV_V6_DISK_NAND) {
                    // The record starts zeroed and only the layout is filled in, from byte 44 on;
                    // the bytes before it stay 0.
                    std::array<uint8_t, BROV_V6_HIDDEN_INFO_SIZE> bytes{};
                    const auto l = PackV6HiddenLayout(layout_);
                    std::memcpy(bytes.data() + 44, l.data(), l.size());
                    Respond(c, BROV_V6_ACK_DONE, 0, 0, 0, 0, bytes.data(), bytes.size());
                } else {
                    // Disks other than NAND answer with just four bytes: the size of the first
                    // hidden area in sectors.
                    uint8_t size[4];
                    NvPutLe32(size, v6.defaultDisk == BROV_V6_DISK_OMNIDISK
                                        ? sdmmc_.HiddenAreaSectorSize[0]
                                        : v6.hiddenSize);
                    Respond(c, BROV_V6_ACK_DONE, 0, 0, 0, 0, size, sizeof size);
                }
                break;
            case BROV_V6_CMD_HIDDEN_WRITE: {
                // Param1 counts sectors while Param0 counts bytes. In an area of 4096 bytes,
                // Param1 = 6 starts at 3072 and leaves room for 1024 bytes; 1025 would be refused.
                // The 64-bit offset keeps large values from wrapping past the test.
                const uint64_t offset = uint64_t(command.Param1) * kSector;
                if (offset + command.Param0 > HiddenAreaBytes(c, command.Param2)) {
                    c.Log("hidden write outside the area");
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    break;
                }
                // Built once here because the sink uses it for each piece; it has to live until
                // PullInto returns.
                const std::string path = HiddenPath(c, command.Param2);
                PullInto(
                    c, command.Param0,
                    [&](uint64_t at, const uint8_t* d, size_t n) {
                        return c.Store().Write(path, offset + at, d, n);
                    },
                    [&] {
                        c.Event(BrovFormat("hidden %u page %u bytes %u", command.Param2,
                                           command.Param1, command.Param0));
                    });
                break;
            }
            case BROV_V6_CMD_HIDDEN_ROAREA_WRITE: {
                // Refused before its data, which is then dropped between commands.
                if (command.DataSize > ROAreaBytes(c)) {
                    c.Log("read-only area write larger than the area");
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    break;
                }
                // Emptied only after the size was accepted, so a refused write keeps the old area,
                // and a smaller one leaves no old tail.
                c.Store().Truncate(ROAreaPath(c), 0);
                const bool received = c.ReceiveDataInPieces(
                    command.DataSize, [&](uint64_t at, const uint8_t* d, size_t n) {
                        return c.Store().Write(ROAreaPath(c), at, d, n);
                    });
                if (!received) break;
                c.Event(BrovFormat("ro-area %u", command.DataSize));
                Respond(c, BROV_V6_ACK_DONE);
                break;
            }
            case BROV_V6_CMD_DATA_PARTITION:
                DataPartition(c, extra);
                break;
            case BROV_V6_CMD_DISK_READ: {
                const uint64_t offset = uint64_t(command.Param0) * kSector;
                // Reads cover whole sectors inside the data disk. A length of 700 is refused, and
                // so are two sectors starting at the disk's last one.
                if (command.DataSize % kSector != 0 ||
                    offset + command.DataSize > uint64_t(v6.dataSectors) * kSector) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskRead);
                    break;
                }
                // The final answer follows the data, and it is left out when sending broke off.
                if (SendStored(c, DataPath(c), offset, command.DataSize))
                    Respond(c, BROV_V6_ACK_DONE);
                break;
            }
            case BROV_V6_CMD_DISK_WRITE: {
                // Refused before its data, which is then dropped between commands.
                const uint64_t offset = uint64_t(command.Param0) * kSector;
                if (command.DataSize % kSector != 0 ||
                    offset + command.DataSize > uint64_t(v6.dataSectors) * kSector) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskWrite);
                    break;
                }
                // Remembers a failed store write while the sink goes on returning true. That way
                // the rest of the data is still taken in, and the refusal follows when the PC
                // expects an answer.
                bool written = true;
                const bool received = c.ReceiveDataInPieces(
                    command.DataSize, [&](uint64_t at, const uint8_t* d, size_t n) {
                        // After the first failure the store is no longer written, but the pieces
                        // keep being received.
                        written = written && c.Store().Write(DataPath(c), offset + at, d, n);
                        return true;
                    });
                if (!received) break;
                // The write may have covered sector 0, so the list is read again before the
                // answer; the PC's next command then sees the new partitions.
                LoadPartitions(c);
                Respond(c, written ? BROV_V6_ACK_DONE : BROV_V6_ACK_REFUSED, 0,
                        written ? 0 : kDiskWrite);
                break;
            }
            case BROV_V6_CMD_DATA_IMAGE_WRITE: {
                // The index is tested before it is used to look up the partition. Param0 is in
                // bytes, so the partition's size is converted from sectors for the comparison.
                if (command.Param1 >= partitions_.size() ||
                    uint64_t(command.Param0) > partitions_[command.Param1].sectors * kSector) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    break;
                }
                // The image's first byte goes to the partition's start: first sector 2048 gives
                // byte 1048576 of the data file.
                const uint64_t base = partitions_[command.Param1].firstSector * kSector;
                PullInto(
                    c, command.Param0,
                    [&](uint64_t at, const uint8_t* d, size_t n) {
                        return c.Store().Write(DataPath(c), base + at, d, n);
                    },
                    [&] {
                        c.Event(BrovFormat("image partition %u bytes %u", command.Param1,
                                           command.Param0));
                    });
                break;
            }
            case BROV_V6_CMD_FS_MOUNT: {
                // The old volume is given up before the new one is checked, so after a refused
                // mount nothing is mounted. fat_ goes first because it was built on the disk
                // object.
                fat_.reset();
                disk_.reset();
                mounted_ = -1;
                cwd_.clear();
                if (command.Param0 >= partitions_.size()) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    break;
                }
                // Kept in local variables until all checks pass; a failure then discards both, the
                // volume before the disk it uses.
                auto disk = std::make_unique<PartitionDisk>(
                    c.Store(), DataPath(c), partitions_[command.Param0], int(command.Param0));
                auto fat = std::make_unique<fatfs::FatFs>(*disk);
                uint8_t boot[kSector] = {};
                // A partition without a FAT boot sector is not mounted (the
                // library would format it).
                if (disk->ReadSectors(0, 1, boot) != 0 || boot[510] != 0x55 || boot[511] != 0xAA ||
                    NvGetLe16(boot + 11) != kSector || fat->MountAll() != 0) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskRead);
                    break;
                }
                // Moving the pointers leaves the disk object at its address, so the volume built
                // on it can go on using it.
                disk_ = std::move(disk);
                fat_ = std::move(fat);
                mounted_ = int(command.Param0);
                Respond(c, BROV_V6_ACK_DONE);
                break;
            }
            case BROV_V6_CMD_FS_MAKEDIR:
            case BROV_V6_CMD_FS_CHANGEDIR:
            case BROV_V6_CMD_FS_FILEWRITE:
                FileSystem(c, command, extra);
                break;
            case BROV_V6_CMD_DUMP_INFO_READ: {
                BROV_V6_DUMP_GEOMETRY_T g;
                g.Media = v6.dumpMedia;
                g.BlocksPerMedium = v6.dumpBlocks;
                g.PagesPerBlock = v6.dumpPages;
                g.DataBytes = v6.dumpData;
                g.SpareBytes = v6.dumpSpare;
                const auto bytes = PackV6DumpInfo(g);
                Respond(c, BROV_V6_ACK_DONE, 0, 0, 0, 0, bytes.data(), bytes.size());
                break;
            }
            case BROV_V6_CMD_DUMP_BLOCK_READ: {
                // A dumped block holds the spare bytes as well as the data: 64 pages of 2048 + 64
                // bytes make 135168.
                const uint32_t blockBytes =
                    uint32_t(v6.dumpPages) * (uint32_t(v6.dumpData) + v6.dumpSpare);
                // The medium and the block range must exist, and the requested size must be
                // exactly that of Param1 blocks, so the reply always ends on a block boundary.
                if (command.Param2 >= v6.dumpMedia ||
                    uint64_t(command.Param0) + command.Param1 > v6.dumpBlocks ||
                    uint64_t(command.DataSize) != uint64_t(blockBytes) * command.Param1) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskRead);
                    break;
                }
                // The media lie one after another in the file. With 1024 blocks each, block 5 of
                // medium 1 is block 1029 of the file.
                const uint64_t offset =
                    (uint64_t(command.Param2) * v6.dumpBlocks + command.Param0) *
                    uint64_t(blockBytes);
                if (SendStored(c, c.Store().NandPath(), offset, command.DataSize))
                    Respond(c, BROV_V6_ACK_DONE);
                break;
            }
            default:
                // The boot supporter's commands and unknown ones go unanswered.
                c.Log(BrovFormat("no answer to command 0x%.4X", command.CmdType));
                break;
        }
    }

    // Sends `length` bytes of a store file from `offset` in the PC's pieces,
    // reading one piece at a time.
    bool SendStored(SimContext& c, const std::string& path, uint64_t offset, uint64_t length) {
        // The buffer never exceeds one piece, however long the range is. A length of 0 gives an
        // empty buffer, but then the loop does not run and the result is true.
        std::vector<uint8_t> piece(size_t(std::min<uint64_t>(length, BROV_V6_MAX_PIECE)));
        for (uint64_t done = 0; done < length;) {
            const size_t size = size_t(std::min<uint64_t>(length - done, piece.size()));
            c.Store().Read(path, offset + done, piece.data(), size);
            if (!SendData(c, piece.data(), size)) return false;
            done += size;
        }
        return true;
    }

    // The read-only area's room: its size in the layout (MB), else the NAND.
    uint64_t ROAreaBytes(SimContext& c) const {
        // Widened to 64 bits before the shift, as 4096 MB or more would not fit into 32 bits. A
        // size of 3 gives 3145728 bytes.
        return uint64_t(layout_.ROArea != 0 ? layout_.ROArea : c.Config().v6.nandMB) << 20;
    }

    void DiskInit(SimContext& c, const BROV_V6_COMMAND_T& command,
                  const std::vector<uint8_t>& extra) {
        const SimV6Config& v6 = c.Config().v6;
        // With 1 the command brings a new layout, in the format of the default disk. Any other
        // value must come without data and keeps the layout and the stored areas.
        if (command.Param0 == 1) {
            if (v6.defaultDisk == BROV_V6_DISK_NAND && extra.size() == BROV_V6_HIDDEN_LAYOUT_SIZE) {
                const BROV_V6_HIDDEN_LAYOUT_T layout = UnpackV6HiddenLayout(extra.data());
                // Checked before anything is changed, because the area count later limits the
                // index into an array of sizes.
                if (layout.MultiHiddenArea > 8) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    return;
                }
                // Changed in memory for the commands that follow and in the store for the next
                // Setup; the two must stay the same.
                layout_ = layout;
                c.Store().Truncate(LayoutPath(c), 0);
                c.Store().Write(LayoutPath(c), 0, extra.data(), extra.size());
            } else if (v6.defaultDisk == BROV_V6_DISK_OMNIDISK &&
                       extra.size() == BROV_V6_SDMMC_DISK_INFO_SIZE) {
                const BROV_V6_SDMMC_DISK_INFO_T info = UnpackV6SdmmcDiskInfo(extra.data());
                if (info.HiddenAreaNum < 1 || info.HiddenAreaNum > 4) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    return;
                }
                // This one is held in memory only; the next Setup builds it from the configuration
                // again.
                sdmmc_ = info;
            } else {
                Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                return;
            }
            // Laid out anew: the hidden areas start empty.
            for (uint32_t area = 0; area < 9; ++area) std::filesystem::remove(HiddenPath(c, area));
            // Nine hidden names were covered above: the main area and up to eight more. Removing a
            // file that does not exist is not an error, so areas never written need no test.
            std::filesystem::remove(ROAreaPath(c));
        } else if (!extra.empty()) {
            Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
            return;
        }
        c.Event(BrovFormat("init %u", command.Param0));
        // Sends the progress and also the final answer, so nothing may be sent after it.
        Progress(c);
    }

    // The partition table as an MBR in sector 0 of the data disk. Sizes in
    // kilobytes; a zero size in the last used entry takes the rest.
    void DataPartition(SimContext& c, const std::vector<uint8_t>& extra) {
        const SimV6Config& v6 = c.Config().v6;
        if (extra.size() != BROV_V6_PARTITION_TABLE_SIZE) {
            Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
            return;
        }
        const BROV_V6_PARTITION_TABLE_T table = UnpackV6PartitionTable(extra.data());
        // An MBR has room for four entries, and the code below writes one per partition.
        if (table.Count < 1 || table.Count > 4) {
            Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
            return;
        }
        std::vector<Partition> parts;
        uint64_t next = 2048;  // first partition aligned to 1 MB
        for (uint32_t k = 0; k < table.Count; ++k) {
            const bool last = k + 1 == table.Count;
            // One kilobyte is two sectors: 10240 KB become 20480 sectors, so a first partition at
            // 2048 puts the second at 22528.
            uint64_t sectors = uint64_t(table.Entries[k].SizeKB) * 2;
            // On a disk of 100000 sectors a single entry of size 0 gets 100000 - 2048 = 97952. If
            // no room is left the size stays 0 and the next test refuses it.
            if (last && sectors == 0) sectors = next < v6.dataSectors ? v6.dataSectors - next : 0;
            // Also refuses a zero size in an entry that is not the last. The whole table is
            // checked in this loop before the disk is touched, so a refused table leaves the old
            // partitions in place.
            if (sectors == 0 || next + sectors > v6.dataSectors) {
                c.Log("partition table does not fit the data disk");
                Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                return;
            }
            parts.push_back({next, sectors});
            next += sectors;
        }
        std::vector<uint8_t> mbr(kSector, 0);
        for (size_t k = 0; k < parts.size(); ++k) {
            // Only the type, the first sector and the sector count are filled in; the other bytes
            // of the entry stay 0. These are the same fields LoadPartitions reads.
            uint8_t* e = &mbr[446 + 16 * k];
            e[4] = 0xDA;  // plain data until a format writes its file-system type
            NvPutLe32(e + 8, uint32_t(parts[k].firstSector));
            NvPutLe32(e + 12, uint32_t(parts[k].sectors));
        }
        // Without this signature LoadPartitions would ignore the table and report no partitions.
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        c.Store().Write(DataPath(c), 0, mbr.data(), mbr.size());
        partitions_ = parts;
        mounted_ = -1;
        // A mounted volume belongs to the old table and must not be used with the new one. The
        // volume goes before its disk here too.
        fat_.reset();
        disk_.reset();
        // Formatting has to follow the MBR write, since WritePartitionEntry reads that sector back
        // and changes one byte of it.
        for (size_t k = 0; k < parts.size(); ++k) {
            // Other partitions keep the type 0xDA and whatever bytes the data file already holds
            // there.
            if (table.Entries[k].Format != 1) continue;
            PartitionDisk disk(c.Store(), DataPath(c), parts[k], int(k));
            fatfs::FatFs fat(disk);
            // The length is bounded by the field, because a label that fills it has no terminating
            // zero.
            const std::string label(
                table.Entries[k].Label.data(),
                strnlen(table.Entries[k].Label.data(), table.Entries[k].Label.size()));
            fat.SetVolumeLabel(label);
            Stamp(fat);
            // Success is 1. On a failure the new table is already in force and partitions
            // formatted before this one stay formatted; the remaining ones are not touched.
            if (fat.FormatVolume(fatfs::kImageDrive, 1) != 1) {
                c.Log("partition " + std::to_string(k) + ": " + fat.FormatError());
                Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskWrite);
                return;
            }
        }
        c.Event(BrovFormat("partitions %u", table.Count));
        Progress(c);
    }

    void LoadPartitions(SimContext& c) {
        uint8_t mbr[kSector] = {};
        // Cleared first, so a missing file, a failed read or a wrong signature all end with no
        // partitions.
        partitions_.clear();
        if (!std::filesystem::exists(DataPath(c)) ||
            !c.Store().Read(DataPath(c), 0, mbr, sizeof mbr) || mbr[510] != 0x55 ||
            mbr[511] != 0xAA)
            return;
        for (int k = 0; k < 4; ++k) {
            const uint8_t* e = &mbr[446 + 16 * k];
            const uint32_t first = NvGetLe32(e + 8), sectors = NvGetLe32(e + 12);
            // Stops at the first empty entry and does not skip it. That keeps the list index equal
            // to the MBR entry number, which PartitionDisk uses to find its type byte.
            if (e[4] == 0 || sectors == 0) break;
            partitions_.push_back({first, sectors});
        }
    }

    // Gives the library the current local date and time for what it writes next. The C library
    // counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    static void Stamp(fatfs::FatFs& fat) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        fat.SetStampDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        fat.SetStampTime(local.tm_hour, local.tm_min, local.tm_sec);
    }

    // Opens descriptor 1 on the current folder.
    bool Walk() {
        // Starts from the root each time, because commands move descriptor 1 and may leave it
        // elsewhere. The two library calls differ in their success value: 1 for opening, 0 for
        // changing folder.
        if (fat_->OpenDirectory(1, fatfs::kRootDirectory, 1) != 1) return false;
        // If a remembered folder can no longer be entered, the walk fails and the caller refuses
        // the command.
        for (const std::u16string& name : cwd_)
            if (fat_->ChangeDirectory(name, 1) != 0) return false;
        return true;
    }

    // Common part of the three name commands: checks the volume and the name, goes to the current
    // folder, then carries out the command there through descriptor 1.
    void FileSystem(SimContext& c, const BROV_V6_COMMAND_T& command,
                    const std::vector<uint8_t>& extra) {
        // The name must be whole UTF-16 units with a zero unit at the end. The length is tested
        // before the last two bytes are read, so the shortest accepted input is the terminator
        // alone, which gives an empty name.
        if (!fat_ || extra.size() < 2 || extra.size() % 2 != 0 || extra[extra.size() - 1] != 0 ||
            extra[extra.size() - 2] != 0) {
            Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
            return;
        }
        const std::u16string name = Utf16Units(extra);
        const std::string shown = BrovV6NameFromUtf16(extra.data(), extra.size());
        // Done for each command, so that new entries carry the present time and not that of the
        // mount.
        Stamp(*fat_);
        if (command.CmdType == BROV_V6_CMD_FS_CHANGEDIR && name == u"..") {
            // Going up only shortens the remembered path; the next Walk follows it. At the root
            // nothing changes, and the answer is still DONE.
            if (!cwd_.empty()) cwd_.pop_back();
            Respond(c, BROV_V6_ACK_DONE);
            return;
        }
        // Walk comes last, so the volume is not read for an unusable name. When it succeeds,
        // descriptor 1 stands on the current folder, which the calls below rely on.
        if (name.empty() || name == u"." || name == u".." || !Walk()) {
            Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
            return;
        }
        switch (command.CmdType) {
            case BROV_V6_CMD_FS_MAKEDIR: {
                const int created = fat_->CreateEntry(name, fatfs::kAttrDirectory, 1);
                // Writes the allocation table out before the answer, so the folder is on the
                // volume when the PC goes on.
                fat_->FlushFat();
                c.Event("mkdir " + shown);
                Respond(c, created < 0 ? BROV_V6_ACK_REFUSED : BROV_V6_ACK_DONE, 0,
                        created < 0 ? kDiskWrite : 0);
                break;
            }
            case BROV_V6_CMD_FS_CHANGEDIR:
                if (fat_->ChangeDirectory(name, 1) != 0) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                    break;
                }
                // Remembered only after the library entered the folder, since Walk has to be able
                // to repeat each step.
                cwd_.push_back(name);
                Respond(c, BROV_V6_ACK_DONE);
                break;
            // Handle passes on three commands, so what remains here is the file write.
            default: {
                const int file = fat_->CreateEntry(name, 0, 1);
                if (file < 0) {
                    Respond(c, BROV_V6_ACK_REFUSED, 0, kDiskWrite);
                    break;
                }
                // The file is on the volume before the PC has the answer.
                bool closed = false;
                // Shared by the success and the failure path. The file is closed before the table
                // is flushed, and `closed` is set at once so that it is not closed twice.
                auto close = [&] {
                    closed = true;
                    const bool ok = fat_->CloseFile(file) == 0;
                    fat_->FlushFat();
                    return ok;
                };
                PullInto(
                    c, command.Param0,
                    [&](uint64_t, const uint8_t* d, size_t n) {
                        // The offset is not needed, because the pieces arrive in order and each is
                        // appended. A short write counts as a failure and makes PullInto refuse.
                        return fat_->WriteFile(file, d, uint32_t(n)) == int(n);
                    },
                    [&] {
                        if (close())
                            c.Event("file " + shown + " " + std::to_string(command.Param0));
                    });
                // Reached with the file still open when the transfer broke off, as PullInto then
                // skips its last callback. Closing it here frees the descriptor for the next file.
                if (!closed) close();
                break;
            }
        }
    }

    BROV_V6_HIDDEN_LAYOUT_T layout_{};
    BROV_V6_SDMMC_DISK_INFO_T sdmmc_{};
    // In the order of the MBR entries, so an index from a command is also the entry's number.
    std::vector<Partition> partitions_;
    int mounted_ = -1;
    // Declared before fat_, so that it is destroyed after the volume that uses it.
    std::unique_ptr<PartitionDisk> disk_;
    std::unique_ptr<fatfs::FatFs> fat_;
    // The folder names from the root down to the current one; empty means the root.
    std::vector<std::u16string> cwd_;
};

}  // namespace

std::unique_ptr<SimPersonality> MakeV6ImagePersonality() {
    return std::make_unique<V6ImagePersonality>();
}

}  // namespace usbdevsim
