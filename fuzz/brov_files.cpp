// The V7 downloader's readers of outside files: the file-list detection
// tests on any image file, and the BMP logo conversion on any bitmap.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "BrovFileList.h"
#include "FuzzSupport.h"
#include "LogoImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = (nvfuzz::DeviceRoot() / "input.bin").string();
    nvfuzz::WriteDeviceFile("input.bin", data + 1, size - 1);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) nvfuzz::Fail("open input");
    using Detect = int (*)(int, CBROV_FILELIST_ITEM&);
    for (Detect detect : {ReadImageHeaderType, ReadRomHeader, IsKernelFile, IsMtdImage}) {
        CBROV_FILELIST_ITEM entry{};
        detect(fd, entry);
    }
    ::close(fd);

    // The logo: 8 sizes chosen by the first byte, both pixel formats.
    FILE* bmp = std::fopen(path.c_str(), "rb");
    FILE* out = std::tmpfile();
    if (bmp == nullptr || out == nullptr) nvfuzz::Fail("open logo files");
    const int width = 1 + (data[0] & 0x7) * 37, height = 1 + ((data[0] >> 3) & 0x7) * 29;
    const int written = ConvertBmpToLogo(bmp, out, width, height, data[0] >> 7);
    const long bytes = std::ftell(out);
    NV_FUZZ_CHECK(written < 0 || written == bytes);
    std::fclose(bmp);
    std::fclose(out);
    return 0;
}
