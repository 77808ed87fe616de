#include "BrovV6UbsImage.h"

#include "BrovProtocol.h"
#include "romcrc32.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTagSize = 32;

struct ClassInfo {
    size_t length;
    uint32_t loadAddress;
};
constexpr ClassInfo kClasses[] = {{3488, 0x30000000u}, {6568, 0x10002000u}, {6568, 0x10000000u}};

std::vector<uint8_t> MakeImage(int cpuClass) {
    const ClassInfo& info = kClasses[cpuClass - 3];
    std::vector<uint8_t> image(info.length);
    char tag[kTagSize + 1] = {};
    std::snprintf(tag, sizeof tag, "BROV V6 UBS PLACEHOLDER CLASS %d", cpuClass);
    std::memcpy(image.data(), tag, kTagSize);
    const size_t check = info.length - 4;
    for (size_t i = kTagSize; i < check; ++i) image[i] = uint8_t(i * 11 + cpuClass * 17);
    NvPutLe32(&image[check], UpdateCrc32(image.data(), check, 0));
    return image;
}

const std::vector<uint8_t>& Image(int cpuClass) {
    static const std::vector<uint8_t> images[4] = {{}, MakeImage(3), MakeImage(4), MakeImage(5)};
    return cpuClass >= 3 && cpuClass <= 5 ? images[cpuClass - 2] : images[0];
}

}  // namespace

BrovV6UbsImageT BrovV6UbsImage(int cpuClass) {
    if (cpuClass < 3 || cpuClass > 5) return {Image(0), 0};
    return {Image(cpuClass), kClasses[cpuClass - 3].loadAddress};
}

int BrovV6UbsImageClass(const uint8_t* image, size_t length) {
    for (int cpuClass = 3; cpuClass <= 5; ++cpuClass) {
        const std::vector<uint8_t>& own = Image(cpuClass);
        if (length != own.size()) continue;
        const size_t check = length - 4;
        if (std::memcmp(image, own.data(), kTagSize) == 0 &&
            NvGetLe32(image + check) == UpdateCrc32(image, check, 0))
            return cpuClass;
    }
    return 0;
}
