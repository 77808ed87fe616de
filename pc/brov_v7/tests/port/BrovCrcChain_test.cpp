// The CRC chain over an image that the FAT image command built: the device
// continues the CRC over what it stored, and the result is the container's
// own CRC word.
#include "BrovTestSupport.h"
#include "romcrc32.h"

#include <cstdio>

using namespace brovtest;

namespace {

// Returns what the command prints on standard output, read in pieces of up to 255 characters, and
// an empty string when the pipe can't be opened. The exit status from pclose is dropped, so a
// failing command shows only as text that doesn't match.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST(BrovCrcChain, DeviceContinuesTheImagesCrcToItsStoredWord) {
    ScratchUsb usb;
    usbdevsim::SimDeviceConfig config;
    config.port = "P1";
    config.pullPiece = 12288;
    config.crcProgressSectors = 100;
    auto& device = usb.Add(config);
    SlotSet slots(1);
    ASSERT_EQ(slots.Refresh(), 1);
    CBrovPort& port = slots.Port();
    port.SetTimeout(0, 0);

    const std::string folder = usb.Base() + "/plan";
    std::filesystem::create_directories(folder + "/files/sub");
    WriteFile(folder + "/files/hello.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteFile(folder + "/files/sub/big.bin", Pattern(70000, 21));
    // The disk size matches the simulator's USERDATA disk: 65552 KB is 131104 sectors of 512
    // bytes.
    std::ofstream(folder + "/plan.ini")
        << "[disk]\nname = USERDATA\nsize_kb = 65552\n\n"
           "[partition 1]\nsize_kb = 32768\nlabel = DATA\nsource = files\n";
    const std::string image = folder + "/userdata.fai";
    ASSERT_EQ(std::system(
                  (std::string(FATIMAGE_EXE) + " " + folder + "/plan.ini " + image + " >/dev/null")
                      .c_str()),
              0);

    const auto bytes = ReadFile(image);
    ASSERT_GT(bytes.size(), 96u);
    const uint32_t headerSize = NvGetLe32(&bytes[8]);
    const uint32_t stored = NvGetLe32(&bytes[12]);
    ASSERT_NE(stored, 0u);
    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + headerSize);
    // The stored word was computed with its own four bytes as zero, so they are cleared here
    // before this header can start the chain.
    std::fill(header.begin() + 12, header.begin() + 16, 0);
    std::vector<uint8_t> zeroed = bytes;
    std::fill(zeroed.begin() + 12, zeroed.begin() + 16, 0);
    EXPECT_EQ(UpdateCrc32(zeroed.data(), zeroed.size(), 0), stored) << "the ROM CRC library agrees";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X\n", stored);
    EXPECT_EQ(Output("python3 " NV_TEST_DATA_DIR "/container_crc.py " + image), hex)
        << "an independent CRC agrees";

    FILE* file = std::fopen(image.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The write reads from the current position of the file, so the header is skipped and the
    // length passed is that of the body alone.
    fseeko(file, headerSize, SEEK_SET);
    ASSERT_EQ(port.AREA_Write_DiskImage(0, "USERDATA", file, bytes.size() - headerSize), 1);
    // The write has consumed the body, so the file goes back to its start before the CRC pass
    // walks the same part records again.
    fseeko(file, headerSize, SEEK_SET);
    // crc goes in as the CRC of the cleared header and comes back continued over the body, which
    // is why its starting value matters.
    uint32_t crc = UpdateCrc32(header.data(), header.size(), 0);
    ASSERT_EQ(port.AREA_CalcCRC_DiskImage(0, "USERDATA", file, bytes.size() - headerSize, &crc), 1);
    std::fclose(file);
    EXPECT_EQ(crc, stored);
    EXPECT_TRUE(slots.Sink(0).Errors().empty());
    const auto progress = slots.Sink(0).Progress();
    EXPECT_GT(progress.size(), 3u);
    EXPECT_EQ(progress.back(), 0);

    // The disk holds the master boot record where the first part put it.
    std::vector<uint8_t> mbr(512);
    ASSERT_TRUE(
        device.Store().Read(device.Store().DiskPath("USERDATA"), 0, mbr.data(), mbr.size()));
    // The 16 bytes after the header are the first part's record, so its data starts just behind
    // them.
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.end(), bytes.begin() + headerSize + 16));

    // A sector changed on the device breaks the chain.
    std::vector<uint8_t> flip{0x42};
    // Byte 3 of sector 32 is replaced. The place must be covered by a part and hold something
    // other than 0x42, or the CRC would stay the same.
    device.Store().Write(device.Store().DiskPath("USERDATA"), 16384 + 3, flip.data(), 1);
    file = std::fopen(image.c_str(), "rb");
    fseeko(file, headerSize, SEEK_SET);
    crc = UpdateCrc32(header.data(), header.size(), 0);
    // The call still returns 1 on changed data: it reports a CRC, and comparing it with the stored
    // word is left to the caller.
    ASSERT_EQ(port.AREA_CalcCRC_DiskImage(0, "USERDATA", file, bytes.size() - headerSize, &crc), 1);
    std::fclose(file);
    EXPECT_NE(crc, stored);
}

}  // namespace
