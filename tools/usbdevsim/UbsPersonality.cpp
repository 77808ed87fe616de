// The USB boot supporter: answers the UBS ping, takes the init code and the
// boot image, checks the image's marker and load address, then runs it.
#include "BrovPort.h"
#include "SimPersonality.h"

namespace usbdevsim {

namespace {

// Where a boot ROM keeps its load address and marker byte: type 3 ("W")
// carries its header 4096 bytes further in.
struct RomLayout {
    uint32_t baseOffset;
    uint32_t markerOffset;
};

bool RomLayoutOf(const std::vector<uint8_t>& rom, RomLayout* layout) {
    if (rom.size() < 112 || rom[13] != 'B' || rom[14] != '_' || rom[15] != '_') return false;
    const bool type3 = rom[12] == 'W';
    *layout = type3 ? RomLayout{4192, 4107} : RomLayout{96, 11};
    return rom.size() >= layout->baseOffset + 4;
}

class UbsPersonality : public SimPersonality {
public:
    SimOutcome Serve(SimContext& context) override {
        const SimDeviceConfig& config = context.Config();
        for (;;) {
            const BROV_COMMAND_T command = context.ReceiveCommand();
            switch (command.CmdType) {
                case BROV_CMD_UBS_PING:
                    context.Respond(BROV_ACK_DONE);
                    break;
                // Sizes past what the device holds are refused before their data,
                // which is then dropped between commands.
                case BROV_CMD_UBS_INITCODE_LOAD: {
                    if (command.DataSize > config.initCodeLimit) {
                        context.Respond(BROV_ACK_REFUSED, 0,
                                        0xF0000000u);  // ERR_BROV_UBS_INITCODE_SIZE_BIG
                        break;
                    }
                    std::vector<uint8_t> code(command.DataSize);
                    if (!context.ReceiveData(code.data(), code.size())) break;
                    context.Event("init code " + std::to_string(code.size()));
                    context.Respond(BROV_ACK_DONE);
                    break;
                }
                case BROV_CMD_UBS_ROM_LOAD: {
                    if (command.DataSize > config.bootImageLimit) {
                        context.Respond(BROV_ACK_REFUSED, 0,
                                        0x10000004u);  // ERR_BROV_DRV_INSUFFICIENT_MEMORY
                        break;
                    }
                    std::vector<uint8_t> rom(command.DataSize);
                    if (!context.ReceiveData(rom.data(), rom.size())) break;
                    RomLayout layout{};
                    if (!RomLayoutOf(rom, &layout)) {
                        context.Log("boot supporter: not a boot ROM");
                        context.Respond(BROV_ACK_REFUSED, 0,
                                        0x10000000u);  // ERR_BROV_DRV_WRONG_PARAMETER
                        break;
                    }
                    const uint32_t expected = config.loadAddress
                                                  ? config.loadAddress
                                                  : NvGetLe32(&rom[layout.baseOffset]);
                    if (command.Param1 != layout.markerOffset || rom[layout.markerOffset] != '?') {
                        context.Log("boot supporter: marker byte missing");
                        context.Respond(BROV_ACK_REFUSED, 0,
                                        0xF0000001u);  // ERR_BROV_UBS_ROM_LOAD_CRC_ERROR
                        break;
                    }
                    if (command.Param0 != expected) {
                        context.Log(BrovFormat("boot supporter: load address 0x%.8X refused",
                                               command.Param0));
                        context.Respond(BROV_ACK_REFUSED, 0,
                                        0x10000000u);  // ERR_BROV_DRV_WRONG_PARAMETER
                        break;
                    }
                    context.Store().Truncate(context.Store().BootPath(), 0);
                    context.Store().Write(context.Store().BootPath(), 0, rom.data(), rom.size());
                    context.Event("boot image " + std::to_string(rom.size()));
                    if (context.Respond(BROV_ACK_DONE)) return {"v7", config.reenumerateDelayMs};
                    break;
                }
                default:
                    // Not the boot supporter's protocol: no answer, as a device
                    // that does not speak it.
                    context.Log("boot supporter: no answer to this command");
                    break;
            }
        }
    }
};

}  // namespace

std::unique_ptr<SimPersonality> MakeUbsPersonality() {
    return std::make_unique<UbsPersonality>();
}

}  // namespace usbdevsim
