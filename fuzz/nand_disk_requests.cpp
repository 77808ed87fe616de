// Requests to the NAND disk driver from any program: control codes with
// records of any size and content, buffer addresses that do or do not lead
// to a block, boot loader paths of any text; then the serial number as the
// FWUG page takes it apart. The driver never reports more than its output
// buffer holds (a hidden read: its 512-byte sector).
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "NandDisk.h"
#include "NandFwugController.h"

namespace {

const uint32_t kCodes[] = {IOCTL_NAND_HD_WRITE_PAGE, IOCTL_NAND_BOOTLOADER_UPDATE,
                           IOCTL_NAND_GET_SERIAL,    IOCTL_NAND_HIDDEN_WRITE,
                           IOCTL_NAND_HIDDEN_READ,   0x22281C};

struct Block {
    void* data = nullptr;
    uint32_t address = 0;
    explicit Block(uint32_t size) { NvOsPhysicalAlloc(&data, size, &address); }
    ~Block() { NvOsPhysicalFree(data, address); }
};

void PutLe32(std::vector<uint8_t>& record, size_t word, uint32_t value) {
    if (record.size() >= 4 * word + 4)
        for (int k = 0; k < 4; ++k) record[4 * word + k] = uint8_t(value >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NandDisk* disk = [] {
        auto* d = new NandDisk;
        std::string error;
        NvOsHandle activation = 0;
        if (!d->OpenStore((nvfuzz::DeviceRoot() / "store").string(), &error) ||
            !NandDiskActivate(d, &activation))
            nvfuzz::Fail("the NAND disk could not start");
        return d;
    }();
    (void)disk;
    NvOsHandle device = 0;
    NV_FUZZ_CHECK(NvOsDeviceOpen("DSK1:", &device) == ENvOk);
    Block page(kNandPageSize), sector(kNandSectorSize), path(64);
    std::memcpy(path.data, "\\\0f\0u\0z\0z\0.\0r\0o\0m\0\0", 20);

    size_t at = 0;
    auto next = [&] { return at < size ? data[at++] : uint8_t(0); };
    while (at + 4 <= size) {
        const uint32_t code = kCodes[next() % 6];
        const uint8_t flags = next();
        std::vector<uint8_t> in(next() % 24), out(next() % 40);
        for (auto& b : in) b = next();
        for (auto& b : out) b = next();
        // Addresses that lead to a block, so that requests get past the checks.
        if (flags & 1) PutLe32(in, 2, page.address);
        if (flags & 2) PutLe32(code == IOCTL_NAND_HIDDEN_READ ? out : in, 3, sector.address);
        if (flags & 4) PutLe32(in, 0, path.address);
        if (flags & 8) nvfuzz::WriteDeviceFile("fuzz.rom", data + at, size - at);
        uint32_t returned = 0xFFFFFFFF;
        NvOsIoControl(device, code, in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                      out.empty() ? nullptr : out.data(), uint32_t(out.size()), &returned);
        uint32_t error = 0;
        NvOsLastError(&error);
        if (error == 0 && code != IOCTL_NAND_HIDDEN_READ) NV_FUZZ_CHECK(returned <= out.size());
        if (error == 0 && code == IOCTL_NAND_HIDDEN_READ)
            NV_FUZZ_CHECK(returned == kNandSectorSize);
        if (code == IOCTL_NAND_GET_SERIAL && error == 0) {
            const SerialFieldTexts texts = SerialFields(out.data(), out.size());
            NV_FUZZ_CHECK(texts.serial.size() <= out.size());
        }
    }
    // The serial number as a PC download may have left it.
    nvfuzz::WriteDeviceFile("store/serial.txt", data, size);
    uint8_t serial[kNandSerialSize];
    NV_FUZZ_CHECK(NvOsIoControl(device, IOCTL_NAND_GET_SERIAL, nullptr, 0, serial, sizeof serial,
                                nullptr) == ENvOk);
    const SerialFieldTexts texts = SerialFields(serial, sizeof serial);
    NV_FUZZ_CHECK(texts.serial.size() <= kNandSerialSize);
    NvOsDeviceClose(&device);
    return 0;
}
