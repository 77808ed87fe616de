// The USB device simulator's handling of what a PC sends, for each of its
// personalities: the first byte picks the personality, the rest is the PC's
// packets, each a 16-bit little-endian length and its bytes (length 0: the
// PC opens the pipes anew). Each input starts from an empty store.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BrovProtocol.h"
#include "BrovV6Protocol.h"
#include "FuzzSupport.h"
#include "SimDevice.h"

namespace {

const char* const kPersonalities[] = {"v7", "ubs", "bootrom", "v6", "ubs6", "bootrom6"};

// Small disks and memories keep a whole-disk command quick.
usbdevsim::SimDeviceConfig SmallDevice() {
    usbdevsim::SimDeviceConfig config;
    config.port = "fuzz";
    config.disks = {{"BOOT", 64}, {"KERNEL", 256}, {"USERDATA", 1024}};
    config.firmwareCapacity = 1u << 20;
    config.bootImageLimit = 1u << 20;
    config.v6.dataSectors = 2048 + 4096;
    config.v6.hiddenPages = 256;
    config.v6.hiddenSize = 256;
    config.v6.hiddenSectors = {256};
    config.v6.nandMB = 1;
    config.v6.firmwareCapacity = 1u << 20;
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string personality = kPersonalities[data[0] % std::size(kPersonalities)];
    const std::vector<std::vector<uint8_t>> packets = nvfuzz::SplitPackets(data + 1, size - 1);
    const std::filesystem::path store = nvfuzz::DeviceRoot() / "store";
    std::filesystem::remove_all(store);
    usbdevsim::SimDevice device((nvfuzz::DeviceRoot() / "usb").string(), store.string(),
                                SmallDevice());
    std::vector<std::vector<uint8_t>> sent;
    std::string error;
    NV_FUZZ_CHECK(device.Replay(personality, packets, &sent, &error));
    // A device sends responses and data in the PC's pieces, never more.
    const size_t largest = personality.back() == '6' ? BROV_V6_MAX_PIECE : BROV_MAX_PIECE;
    for (const auto& packet : sent) NV_FUZZ_CHECK(packet.size() <= largest);
    return 0;
}
