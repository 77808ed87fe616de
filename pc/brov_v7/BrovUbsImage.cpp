#include "BrovUbsImage.h"

#include "BrovProtocol.h"
#include "romcrc32.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTagSize = 32;
constexpr size_t kCheckOffset = BROV_UBS_SIZE - 4;

std::vector<uint8_t> MakeImage(int cpuClass) {
    std::vector<uint8_t> image(BROV_UBS_SIZE);
    char tag[kTagSize + 1] = {};
    std::snprintf(tag, sizeof tag, "BROV UBS PLACEHOLDER CLASS %d", cpuClass);
    std::memcpy(image.data(), tag, kTagSize);
    for (size_t i = kTagSize; i < kCheckOffset; ++i) image[i] = uint8_t(i * 7 + cpuClass * 13);
    NvPutLe32(&image[kCheckOffset], UpdateCrc32(image.data(), kCheckOffset, 0));
    return image;
}

}  // namespace

const std::vector<uint8_t>& BrovUbsImage(int cpuClass) {
    static const std::vector<uint8_t> images[3] = {{}, MakeImage(1), MakeImage(2)};
    return cpuClass == 1 || cpuClass == 2 ? images[cpuClass] : images[0];
}

int BrovUbsImageClass(const uint8_t* image, size_t length) {
    if (length != BROV_UBS_SIZE) return 0;
    if (NvGetLe32(image + kCheckOffset) != UpdateCrc32(image, kCheckOffset, 0)) return 0;
    for (int cpuClass = 1; cpuClass <= 2; ++cpuClass)
        if (std::memcmp(image, BrovUbsImage(cpuClass).data(), kTagSize) == 0) return cpuClass;
    return 0;
}
