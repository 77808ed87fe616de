// The V6 chips' boot ROM and the V6 USB boot supporter. The boot ROM takes
// an image in the 64-byte framing, whose header bytes 12-15 are 0 for CPU
// class 3 and the load address for classes 4 and 5, and runs it when it is
// our placeholder for the chip's class. The boot supporter answers the UBS
// ping, takes the init code and the boot ROM (checking its marker byte and
// load address) and runs it as the V6 image.
#include "BrovPort.h"
#include "BrovV6UbsImage.h"
#include "SimPersonality.h"
#include "V6SimPersonality.h"

#include <algorithm>
#include <cstring>

namespace usbdevsim {

namespace {

// Two protocol stages of a V6 device, each run by a Serve loop that ends by naming the personality
// to start next and the delay before it. The first collects fixed-size packets: a header opens a
// load, the blocks after it are gathered, and the finished image must match what BrovV6UbsImage
// gives for the configured class. The second reads commands, finds the ROM's layout, checks marker
// and load address, and writes the ROM to the store's boot path. Refused or broken transfers leave
// both loops waiting for the next attempt, so a host can start over.
class V6BootRomPersonality : public SimPersonality {
public:
    SimOutcome Serve(SimContext& context) override {
        const SimDeviceConfig& config = context.Config();
        const BrovV6UbsImageT expected = BrovV6UbsImage(config.cpuClass);
        std::vector<uint8_t> packet;
        std::vector<uint8_t> image;
        BROV_BOOTROM_HEADER_T header;
        bool inImage = false;
        for (;;) {
            if (!context.Receive(&packet)) {
                inImage = false;
                continue;
            }
            if (packet.size() != BROV_BOOTROM_FRAME) {
                context.Log("boot ROM: ignored a packet of " + std::to_string(packet.size()) +
                            " bytes");
                inImage = false;
                continue;
            }
            if (!inImage) {
                header = UnpackBootRomHeader(packet.data());
                const uint32_t second = config.cpuClass == 3 ? 0 : header.LoadAddress;
                if (header.Magic != BROV_BOOTROM_MAGIC || header.Blocks == 0 ||
                    header.LoadAddress2 != second) {
                    context.Log("boot ROM: not a load header");
                    context.Event("bootrom rejected header");
                    continue;
                }
                // What does not fit its room is refused at the header: the
                // blocks that follow are never held.
                if (uint64_t(header.Blocks) * BROV_BOOTROM_FRAME > config.bootRomRoom) {
                    context.Log("boot ROM: a load of " + std::to_string(header.Blocks) +
                                " blocks does not fit its " + std::to_string(config.bootRomRoom) +
                                " bytes");
                    context.Event("bootrom rejected header");
                    continue;
                }
                image.clear();
                inImage = true;
                continue;
            }
            image.insert(image.end(), packet.begin(), packet.end());
            if (image.size() < size_t(header.Blocks) * BROV_BOOTROM_FRAME) continue;
            inImage = false;
            const size_t length = expected.image.size();
            const bool padded = length != 0 && image.size() >= length &&
                                std::all_of(image.begin() + long(length), image.end(),
                                            [](uint8_t b) { return b == 0; });
            const int cpuClass = padded ? BrovV6UbsImageClass(image.data(), length) : 0;
            if (header.LoadAddress != expected.loadAddress || cpuClass != config.cpuClass) {
                context.Log("boot ROM: image of " + std::to_string(header.Blocks) +
                            " blocks is not the boot supporter for CPU class " +
                            std::to_string(config.cpuClass));
                context.Event("bootrom rejected");
                continue;
            }
            context.Event("bootrom loaded class " + std::to_string(cpuClass));
            return {"ubs6", config.reenumerateDelayMs};
        }
    }
};

// Where a boot ROM keeps its header: byte 96 (Linux) or 4192 (WinCE).
struct V6RomLayout {
    // Offset of the word read as the load address; the "BOOT" text sits 8 bytes further on, which
    // is what tells the two layouts apart.
    uint32_t header;
    uint32_t marker;
    uint32_t initCode;
};

bool V6RomLayoutOf(const std::vector<uint8_t>& rom, V6RomLayout* layout) {
    // Both candidates are tried in turn, the one at 96 first, so a ROM matching both is taken as
    // that layout.
    for (const V6RomLayout candidate : {V6RomLayout{96, 11, 112}, V6RomLayout{4192, 4107, 4208}}) {
        // The size test must come before the compare, which would otherwise read past a short ROM.
        // For the first layout it asks for 96 + 16 = 112 bytes. The marker lies below the header,
        // so a found layout also makes the later marker and load address reads stay inside the
        // ROM.
        if (rom.size() >= candidate.header + 16 &&
            std::memcmp(&rom[candidate.header + 8], "BOOT", 4) == 0) {
            *layout = candidate;
            return true;
        }
    }
    // The layout is left untouched here, so callers must look at the result before using it.
    return false;
}

// Answers one command at a time. It leaves the loop only after a boot image was accepted, stored
// and acknowledged.
class V6UbsPersonality : public V6SimPersonality {
public:
    SimOutcome Serve(SimContext& c) override {
        const SimDeviceConfig& config = c.Config();
        for (;;) {
            BROV_V6_COMMAND_T command;
            std::vector<uint8_t> extra;
            // Without a complete command there is nothing to answer, so the loop simply listens
            // again.
            if (!ReceiveCommand(c, &command, &extra)) continue;
            switch (command.CmdType) {
                case BROV_V6_CMD_UBS_PING:
                    Respond(c, BROV_V6_ACK_DONE);
                    break;
                // Sizes past what the device holds are refused before their data,
                // which is then dropped between commands.
                case BROV_V6_CMD_UBS_INITCODE_LOAD: {
                    if (command.DataSize > config.initCodeLimit) {
                        Respond(c, BROV_V6_ACK_REFUSED, 0,
                                0xF0000000u);  // ERR_BROV_UBS_INITCODE_SIZE_BIG
                        break;
                    }
                    std::vector<uint8_t> code(command.DataSize);
                    // When the data does not arrive in full, no answer is sent and the next
                    // command is awaited.
                    if (!c.ReceiveData(code.data(), code.size())) break;
                    c.Event("init code " + std::to_string(code.size()));
                    Respond(c, BROV_V6_ACK_DONE);
                    break;
                }
                case BROV_V6_CMD_UBS_ROM_LOAD: {
                    if (command.DataSize > config.bootImageLimit) {
                        Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                        break;
                    }
                    std::vector<uint8_t> rom(command.DataSize);
                    // An incomplete ROM is dropped before any check; the stored boot image is
                    // still the previous one at this point.
                    if (!c.ReceiveData(rom.data(), rom.size())) break;
                    V6RomLayout layout{};
                    if (!V6RomLayoutOf(rom, &layout)) {
                        c.Log("boot supporter: not a boot ROM");
                        Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                        break;
                    }
                    uint32_t expected =
                        config.loadAddress ? config.loadAddress : NvGetLe32(&rom[layout.header]);
                    // The address comes from the configuration, else from the ROM's header, else
                    // from the CPU class. With 0 in both of the first two, class 3 expects
                    // 0x20000000 and the other classes 0x40000000.
                    if (expected == 0) expected = config.cpuClass == 3 ? 0x20000000u : 0x40000000u;
                    // The host must name the same marker offset that the layout gives, and the ROM
                    // must hold '?' there. For a header at 96, Param1 has to be 11 and rom[11] has
                    // to be '?'.
                    if (command.Param1 != layout.marker || rom[layout.marker] != '?') {
                        c.Log("boot supporter: marker byte missing");
                        Respond(c, BROV_V6_ACK_REFUSED, 0,
                                0xF0000001u);  // ERR_BROV_UBS_ROM_LOAD_CRC_ERROR
                        break;
                    }
                    if (command.Param0 != expected) {
                        c.Log(BrovFormat("boot supporter: load address 0x%.8X refused",
                                         command.Param0));
                        Respond(c, BROV_V6_ACK_REFUSED, 0, kV6WrongParameter);
                        break;
                    }
                    // Emptied first, so that a ROM shorter than the previous one does not keep the
                    // old one's tail. This comes after all the checks, so a refused ROM leaves the
                    // stored image alone.
                    c.Store().Truncate(c.Store().BootPath(), 0);
                    c.Store().Write(c.Store().BootPath(), 0, rom.data(), rom.size());
                    c.Event("boot image " + std::to_string(rom.size()));
                    // The switch to the image happens only when the answer got through. Otherwise
                    // the boot supporter stays, and the host can send the ROM again.
                    if (Respond(c, BROV_V6_ACK_DONE)) return {"v6", config.reenumerateDelayMs};
                    break;
                }
                // Silence is deliberate: an unknown command is logged and gets no refusal.
                default:
                    c.Log("boot supporter: no answer to this command");
                    break;
            }
        }
    }
};

}  // namespace

std::unique_ptr<SimPersonality> MakeV6BootRomPersonality() {
    return std::make_unique<V6BootRomPersonality>();
}
std::unique_ptr<SimPersonality> MakeV6UbsPersonality() {
    return std::make_unique<V6UbsPersonality>();
}

}  // namespace usbdevsim
