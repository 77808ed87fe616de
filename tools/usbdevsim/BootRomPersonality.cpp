// The chip's boot ROM: takes an image in the 64-byte framing and runs it when
// it is our boot supporter placeholder for the chip's CPU class. It answers
// no protocol command.
#include "BrovUbsImage.h"
#include "SimPersonality.h"

#include <algorithm>

namespace usbdevsim {

namespace {

class BootRomPersonality : public SimPersonality {
public:
    // Loops until an image is accepted; the other way out is the SimGone that Receive throws. The
    // load in progress lives in these locals, so nothing of it survives into the next time the
    // device is plugged in.
    SimOutcome Serve(SimContext& context) override {
        const SimDeviceConfig& config = context.Config();
        std::vector<uint8_t> packet;
        std::vector<uint8_t> image;
        BROV_BOOTROM_HEADER_T header;
        bool inImage = false;
        for (;;) {
            // The PC closed or reopened its port, so a half-received load is dropped and the next
            // frame must be a header.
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
                // With zero blocks the first frame after the header would already count as a
                // complete image. The two copies of the load address must agree.
                if (header.Magic != BROV_BOOTROM_MAGIC || header.Blocks == 0 ||
                    header.LoadAddress != header.LoadAddress2) {
                    context.Log("boot ROM: not a load header");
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
            // Blocks counts the frames after the header, which is itself not stored in the image.
            if (image.size() < size_t(header.Blocks) * BROV_BOOTROM_FRAME) continue;
            // Cleared before the checks, so that after a refusal the next frame is read as a new
            // header.
            inImage = false;
            // The image comes in whole frames, so what follows the supporter's own bytes must be
            // zero fill. The size test comes first because the iterator would otherwise point past
            // the end. Class 0 marks bad fill and fails the comparison below for the classes 1 to
            // 5 a device can have.
            const bool padded = image.size() >= BROV_UBS_SIZE &&
                                std::all_of(image.begin() + BROV_UBS_SIZE, image.end(),
                                            [](uint8_t b) { return b == 0; });
            const int cpuClass = padded ? BrovUbsImageClass(image.data(), BROV_UBS_SIZE) : 0;
            if (header.LoadAddress != BROV_UBS_LOAD_ADDRESS ||
                header.Blocks != BrovBootRomBlocks(BROV_UBS_SIZE) || cpuClass != config.cpuClass) {
                context.Log("boot ROM: image of " + std::to_string(header.Blocks) +
                            " blocks is not the boot supporter for CPU class " +
                            std::to_string(config.cpuClass));
                context.Event("bootrom rejected");
                continue;
            }
            context.Event("bootrom loaded class " + std::to_string(cpuClass));
            context.Log("boot ROM: boot supporter loaded, restarting");
            // Ends this stay on the bus; the device comes back as the boot supporter after the
            // delay.
            return {"ubs", config.reenumerateDelayMs};
        }
    }
};

}  // namespace

std::unique_ptr<SimPersonality> MakeBootRomPersonality() {
    return std::make_unique<BootRomPersonality>();
}

}  // namespace usbdevsim
