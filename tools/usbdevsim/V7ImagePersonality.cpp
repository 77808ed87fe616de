// The boot image answering download protocol version 7: session, init with
// its progress and optional question, device information, area writes and
// CRC continuation over its disks, serial number, firmware pull, NAND dumps
// and partition writes, all against the device's sparse store.
#include "BrovPort.h"
#include "SimPersonality.h"
#include "romcrc32.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace usbdevsim {

namespace {

constexpr uint32_t kWrongParameter = 0x10000000u;  // ERR_BROV_DRV_WRONG_PARAMETER
constexpr uint32_t kAreaWrite = 0x10000005u;       // ERR_BROV_DRV_AREA_WRITE
constexpr uint32_t kAreaRead = 0x10000006u;        // ERR_BROV_DRV_AREA_READ
constexpr uint32_t kRomFileSizeBig = 0x00001006u;  // ERR_FWUG_FAIL_ROMFILESIZEBIG

// Serve takes one command at a time and Handle runs it to its end. The class has no fields: what
// outlasts a command lies in the context's store, and the sizes, tables and progress steps come
// from its configuration. Throughout, a false result from Respond or a transfer ends the command
// at once, without a further answer, because the two sides no longer agree on what comes next.
class V7ImagePersonality : public SimPersonality {
public:
    SimOutcome Serve(SimContext& context) override {
        // The loop has no exit of its own, so control leaves it only by an exception from one of
        // the calls.
        for (;;) Handle(context, context.ReceiveCommand());
    }

private:
    void Handle(SimContext& c, const BROV_COMMAND_T& command) {
        const SimDeviceConfig& config = c.Config();
        switch (command.CmdType) {
            case BROV_CMD_DEVICE_PING:
                c.Respond(BROV_ACK_DONE, 0, config.protocolVersion);
                break;
            case BROV_CMD_DEVICE_SESSION_START:
                c.Event("session-start");
                c.Respond(BROV_ACK_DONE);
                break;
            case BROV_CMD_DEVICE_SESSION_END:
                c.Event(BrovFormat("session-end %u", command.Param0));
                // Each configured percentage goes out as its own CONTINUE response; an empty list
                // leaves just the final DONE.
                for (uint32_t percent : config.sessionEndProgress)
                    if (!c.Respond(BROV_ACK_CONTINUE, 0, percent)) return;
                c.Respond(BROV_ACK_DONE);
                break;
            case BROV_CMD_DEVICE_INIT:
                Init(c, command);
                break;
            case BROV_CMD_DEVICE_INFO_READ: {
                const auto info = PackDeviceInfo(Info(c));
                // The response announces the size first, and the data follows only if that
                // response went out as asked.
                if (c.Respond(BROV_ACK_DONE, BROV_DEVICE_INFO_SIZE))
                    c.SendData(info.data(), info.size());
                break;
            }
            case BROV_CMD_DEVICE_SERIALNUMBER_WRITE: {
                // Any other size is refused before its data: what follows is
                // dropped between commands.
                if (command.DataSize != BROV_SERIAL_SIZE) {
                    c.Respond(BROV_ACK_REFUSED, 0, kWrongParameter);
                    return;
                }
                std::vector<uint8_t> serial(BROV_SERIAL_SIZE);
                // The serial is taken whole before the store is touched, so a broken transfer
                // leaves the old one in place.
                if (!c.ReceiveData(serial.data(), serial.size())) return;
                c.Store().Truncate(c.Store().SerialPath(), 0);
                c.Store().Write(c.Store().SerialPath(), 0, serial.data(), serial.size());
                c.Event("serial " + std::string(serial.begin(), serial.end()));
                c.Respond(BROV_ACK_DONE);
                break;
            }
            case BROV_CMD_DEVICE_FIRMWARE_WRITE:
                Firmware(c, command);
                break;
            case BROV_CMD_AREA_WRITE:
                AreaWrite(c, command);
                break;
            case BROV_CMD_AREA_CALC_CRC:
                AreaCrc(c, command);
                break;
            case BROV_CMD_DUMP_INFO_READ: {
                const auto geometry = PackDumpInfo(config.dump);
                if (c.Respond(BROV_ACK_DONE, BROV_DUMP_INFO_SIZE))
                    c.SendData(geometry.data(), geometry.size());
                break;
            }
            case BROV_CMD_DUMP_BLOCK_READ:
                DumpRead(c, command);
                break;
            case BROV_CMD_DUMP_BLOCK_WRITE:
                DumpWrite(c, command);
                break;
            case BROV_CMD_PART_BIN_WRITE:
                PartWrite(c, command);
                break;
            default:
                // The boot supporter's commands and unknown ones go unanswered,
                // so that a ping of another protocol times out.
                c.Log(BrovFormat("no answer to command 0x%.4X", command.CmdType));
                break;
        }
    }

    static BROV_DEVICE_INFO_T Info(SimContext& c) {
        const SimDeviceConfig& config = c.Config();
        BROV_DEVICE_INFO_T info;
        std::string serial = c.Store().Serial();
        info.SerialStatus = config.serialStatus;
        // A stored serial of exactly BROV_SERIAL_SIZE bytes wins over the configured one and is
        // reported as valid whatever status is configured. With any other length, such as an empty
        // store, both the serial and its status come from the configuration.
        if (serial.size() == BROV_SERIAL_SIZE)
            info.SerialStatus = BROV_SN_VALID_32;
        else
            serial = config.serial;
        // The copy is bounded by the field, as the configured serial may have any length.
        std::memcpy(info.SerialNumber.data(), serial.data(),
                    std::min(serial.size(), BROV_SERIAL_SIZE));
        // Stops at the size of the device's table, so configured disks beyond BROV_DISK_COUNT are
        // not reported.
        for (size_t k = 0; k < config.disks.size() && k < BROV_DISK_COUNT; ++k) {
            info.Disks[k].Sectors = config.disks[k].sectors;
            const auto name = BrovAreaName(config.disks[k].name);
            std::memcpy(info.Disks[k].Name.data(), name.data(), name.size());
        }
        return info;
    }

    void Init(SimContext& c, const BROV_COMMAND_T& command) {
        const SimDeviceConfig& config = c.Config();
        c.Event(BrovFormat("init 0x%.8X", command.Param0));
        // The question replaces the progress and ends this init with DONE, with 1 in Param0 to
        // mark it. A PC that sends BROV_INIT_UPDATE is not asked and gets the normal init, so the
        // question cannot repeat for it.
        if (!config.question.empty() && !(command.Param0 & BROV_INIT_UPDATE)) {
            std::vector<uint8_t> text(config.question.begin(), config.question.end());
            // The terminating zero is part of the announced size: the question "Go?" is sent as 4
            // bytes.
            text.push_back(0);
            if (c.Respond(BROV_ACK_DONE, uint32_t(text.size()), 1))
                c.SendData(text.data(), text.size());
            return;
        }
        for (uint32_t percent : config.initProgress)
            if (!c.Respond(BROV_ACK_CONTINUE, 0, percent)) return;
        c.Respond(BROV_ACK_DONE);
    }

    // Pulls `total` bytes in pieces of the device's choosing and hands each to
    // `store`. False when the command was given up.
    static bool Pull(
        SimContext& c, uint64_t total, uint32_t piece,
        const std::function<bool(uint64_t offset, const uint8_t* data, size_t length)>& store,
        const std::function<bool(uint64_t offset, uint32_t size)>& request) {
        std::vector<uint8_t> buffer;
        // Offset moves only after a piece has been received and stored. With a total of 100000 and
        // a piece of 65536 the loop asks for 65536 and then 34464, unless PullSize picks other
        // sizes. A total of 0 asks for nothing and succeeds.
        for (uint64_t offset = 0; offset < total;) {
            const uint64_t left = total - offset;
            // The smaller of piece and left always fits 32 bits because piece does, even when left
            // is above 4 GiB.
            const uint32_t size = c.PullSize(uint32_t(std::min<uint64_t>(piece, left)), left);
            // The request goes out before the size check below, so that a size past the end, set
            // by a fault rule, really reaches the PC.
            if (!request(offset, size)) return false;
            if (size > left) {
                // A request past the transfer (a fault rule): a sound PC
                // refuses it and sends nothing, so the command is over.
                c.Log("asked for " + std::to_string(size) + " bytes with " + std::to_string(left) +
                      " left");
                return false;
            }
            buffer.resize(size);
            if (!c.ReceiveData(buffer.data(), size)) return false;
            // A failed store is answered here, so callers must not send a refusal of their own
            // when Pull returns false.
            if (!store(offset, buffer.data(), size)) {
                c.Respond(BROV_ACK_REFUSED, 0, kAreaWrite);
                return false;
            }
            offset += size;
        }
        return true;
    }

    // Pulls `total` bytes with plain requests into a store file at `base`.
    static bool PullInto(SimContext& c, const std::string& path, uint64_t base, uint64_t total,
                         uint32_t piece) {
        // Pull counts offsets from the start of the transfer; base is added only when writing, so
        // the requests do not depend on where the data lands.
        return Pull(
            c, total, piece,
            [&](uint64_t offset, const uint8_t* data, size_t length) {
                return c.Store().Write(path, base + offset, data, length);
            },
            [&](uint64_t, uint32_t size) { return c.Respond(BROV_ACK_CONTINUE, size); });
    }

    // Names are compared exactly, case included. The result points into the configuration's disk
    // list and is null when no disk has the name.
    static const SimDisk* FindDisk(SimContext& c, const uint8_t* field) {
        const std::string name =
            BrovFieldText(reinterpret_cast<const char*>(field), BROV_AREA_NAME_SIZE);
        for (const SimDisk& disk : c.Config().disks)
            if (disk.name == name) return &disk;
        return nullptr;
    }

    // The area command's name payload and range; refuses a bad one.
    static const SimDisk* AreaOf(SimContext& c, const BROV_COMMAND_T& command) {
        // Checked before anything is received, since the buffer below holds exactly
        // BROV_AREA_NAME_SIZE bytes.
        if (command.DataSize != BROV_AREA_NAME_SIZE) {
            c.Log("area command with a name of " + std::to_string(command.DataSize) + " bytes");
            c.Respond(BROV_ACK_REFUSED, 0, kWrongParameter);
            return nullptr;
        }
        uint8_t name[BROV_AREA_NAME_SIZE];
        if (!c.ReceiveData(name, sizeof name)) return nullptr;
        const SimDisk* disk = FindDisk(c, name);
        // The sum is made in 64 bits, so a start of 0xFFFFFFFF with a count of 1 cannot wrap to 0
        // and pass. A range may end exactly at the last sector: on a disk of 2048, start 2040
        // takes a count of 8 but not 9.
        if (!disk || uint64_t(command.Param0) + command.Param1 > disk->sectors) {
            c.Log("area command outside the device's disks");
            c.Respond(BROV_ACK_REFUSED, 0, kWrongParameter);
            return nullptr;
        }
        return disk;
    }

    void AreaWrite(SimContext& c, const BROV_COMMAND_T& command) {
        const SimDisk* disk = AreaOf(c, command);
        if (!disk) return;
        const std::string path = c.Store().DiskPath(disk->name);
        // Param0 and Param1 count sectors. Widening before the multiplication keeps byte offsets
        // right on areas past 4 GiB.
        const uint64_t base = uint64_t(command.Param0) * BROV_SECTOR_SIZE;
        const uint64_t total = uint64_t(command.Param1) * BROV_SECTOR_SIZE;
        const bool done = PullInto(c, path, base, total, c.Config().pullPiece);
        // On failure there is nothing left to say: Pull has refused the command itself, or the
        // exchange has broken off.
        if (done) {
            c.Event(BrovFormat("area-write %s %u %u", disk->name.c_str(), command.Param0,
                               command.Param1));
            c.Respond(BROV_ACK_DONE);
        }
    }

    void AreaCrc(SimContext& c, const BROV_COMMAND_T& command) {
        const SimDisk* disk = AreaOf(c, command);
        if (!disk) return;
        const std::string path = c.Store().DiskPath(disk->name);
        // At least one sector, since a step of 0 would never advance the loop below.
        const uint32_t step = std::max<uint32_t>(c.Config().crcProgressSectors, 1);
        std::vector<uint8_t> sectors(size_t(step) * BROV_SECTOR_SIZE);
        // The PC supplies the starting value, so it can carry a CRC across several commands by
        // passing each result into the next.
        uint32_t crc = command.Param2;
        // One progress response per step, counting the sectors done. Five sectors with a step of 2
        // report 2, 4 and 5, and then DONE carries the CRC. A count of 0 gives back the starting
        // value unchanged.
        for (uint32_t done = 0; done < command.Param1;) {
            const uint32_t count = std::min(step, command.Param1 - done);
            const size_t bytes = size_t(count) * BROV_SECTOR_SIZE;
            if (!c.Store().Read(path, (uint64_t(command.Param0) + done) * BROV_SECTOR_SIZE,
                                sectors.data(), bytes)) {
                c.Respond(BROV_ACK_REFUSED, 0, kAreaRead);
                return;
            }
            crc = UpdateCrc32(sectors.data(), bytes, crc);
            done += count;
            if (!c.Respond(BROV_ACK_CONTINUE, 0, done)) return;
        }
        c.Respond(BROV_ACK_DONE, 0, crc);
    }

    // Byte offset of a dump block in the raw NAND, or false when out of range.
    static bool BlockOffset(SimContext& c, const BROV_COMMAND_T& command, uint64_t* offset) {
        const BROV_DUMP_INFO_T& g = c.Config().dump;
        // Param0 is the block within a unit, Param2 the unit, and Param1 has to be 1 as one
        // command covers one block. With 1024 blocks per unit, unit 1 and block 3 give block 1027
        // of the whole NAND. A refusal is sent here, so callers just return.
        if (command.Param0 >= g.BlocksPerUnit || command.Param2 >= g.Units || command.Param1 != 1) {
            c.Respond(BROV_ACK_REFUSED, 0, kWrongParameter);
            return false;
        }
        *offset = (uint64_t(command.Param2) * g.BlocksPerUnit + command.Param0) * g.BlockBytes();
        return true;
    }

    void DumpRead(SimContext& c, const BROV_COMMAND_T& command) {
        uint64_t base = 0;
        if (!BlockOffset(c, command, &base)) return;
        const BROV_DUMP_INFO_T& g = c.Config().dump;
        const uint32_t blockBytes = g.BlockBytes();
        // Without a configured piece the transfer goes page by page, each page with its main and
        // spare bytes together.
        const uint32_t piece =
            c.Config().dumpPiece ? c.Config().dumpPiece : uint32_t(g.MainBytes) + g.SpareBytes;
        std::vector<uint8_t> block(blockBytes);
        // The whole block is read before the first response, so a read error can still be answered
        // with a plain refusal and never falls between two pieces.
        if (!c.Store().Read(c.Store().NandPath(), base, block.data(), block.size())) {
            c.Respond(BROV_ACK_REFUSED, 0, kAreaRead);
            return;
        }
        for (uint32_t offset = 0; offset < blockBytes;) {
            const uint32_t size = std::min(piece, blockBytes - offset);
            // The last piece travels under DONE itself, and no closing response follows. A block
            // of 10000 bytes in pieces of 4096 goes out as CONTINUE 4096, CONTINUE 4096 and DONE
            // 1808.
            const bool last = offset + size == blockBytes;
            if (!c.Respond(last ? BROV_ACK_DONE : BROV_ACK_CONTINUE, size)) return;
            c.SendData(block.data() + offset, size);
            offset += size;
        }
    }

    // Unlike DumpRead, every piece is requested with CONTINUE, and a DONE without data closes the
    // command once the block is stored.
    void DumpWrite(SimContext& c, const BROV_COMMAND_T& command) {
        uint64_t base = 0;
        if (!BlockOffset(c, command, &base)) return;
        const BROV_DUMP_INFO_T& g = c.Config().dump;
        const uint32_t piece =
            c.Config().dumpPiece ? c.Config().dumpPiece : uint32_t(g.MainBytes) + g.SpareBytes;
        const std::string path = c.Store().NandPath();
        const bool done = PullInto(c, path, base, g.BlockBytes(), piece);
        if (done) c.Respond(BROV_ACK_DONE);
    }

    void PartWrite(SimContext& c, const BROV_COMMAND_T& command) {
        const BROV_DUMP_INFO_T& g = c.Config().dump;
        const uint64_t blockBytes = g.BlockBytes();
        // Param1 is the first block and Param3 the number of blocks, counted over the whole NAND
        // and not within a unit as in BlockOffset.
        const uint64_t base = uint64_t(command.Param1) * blockBytes;
        const uint64_t total = uint64_t(command.Param3) * blockBytes;
        // A partition may end exactly at the end of the NAND. The check comes before the first
        // request, so a refused partition changes nothing.
        if (base + total > g.TotalBytes()) {
            c.Log("partition outside the NAND");
            c.Respond(BROV_ACK_REFUSED, 0, kWrongParameter);
            return;
        }
        const std::string path = c.Store().NandPath();
        const bool done = PullInto(c, path, base, total, c.Config().pullPiece);
        if (done) {
            c.Event(BrovFormat("part-write %u %u", command.Param1, command.Param3));
            c.Respond(BROV_ACK_DONE);
        }
    }

    void Firmware(SimContext& c, const BROV_COMMAND_T& command) {
        const SimDeviceConfig& config = c.Config();
        const uint32_t length = command.Param0;
        // Refused before the truncation below, so a file that is too big leaves the stored
        // firmware as it was.
        if (length > config.firmwareCapacity) {
            c.Respond(BROV_ACK_REFUSED, 0, kRomFileSizeBig, BROV_MEMORY_NAND);
            return;
        }
        const std::string path = c.Store().FirmwarePath();
        c.Store().Truncate(path, 0);
        // The device first makes room, asking for nothing meanwhile.
        for (uint32_t k = 0; k < config.firmwareZeroRequests; ++k)
            if (!c.Respond(BROV_ACK_CONTINUE, 0, 0, 0)) return;
        // Requests carry the progress as well: Param0 is the percentage and Param1 the offset,
        // both for what was stored before this piece. With a length of 200000 and an offset of
        // 131072 the percentage is 65, rounded down. The 100 therefore comes only with the final
        // DONE.
        const bool done = Pull(
            c, length, config.pullPiece,
            [&](uint64_t offset, const uint8_t* data, size_t size) {
                return c.Store().Write(path, offset, data, size);
            },
            [&](uint64_t offset, uint32_t size) {
                return c.Respond(BROV_ACK_CONTINUE, size,
                                 uint32_t(offset * 100 / std::max<uint32_t>(length, 1)),
                                 uint32_t(offset));
            });
        if (done) {
            c.Event(BrovFormat("firmware %u", length));
            c.Respond(BROV_ACK_DONE, 0, 100);
        }
    }
};

}  // namespace

// The class is local to this source, so other code gets it through this function and sees only the
// SimPersonality interface.
std::unique_ptr<SimPersonality> MakeV7ImagePersonality() {
    return std::make_unique<V7ImagePersonality>();
}

}  // namespace usbdevsim
