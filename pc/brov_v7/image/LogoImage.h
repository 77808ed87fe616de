// Start-up logos: a 24-bit BMP turned into the device's frame format and
// packed as a RAW_IMAGE area image, with the one-sector logo descriptor
// written after the picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class BrovParams;
class BrovNotice;

struct LogoType {
    int width;
    int height;
    bool bits32;  // B, G, R, 0 per pixel; else RGB565 little endian
    uint32_t pixelBytes;
    uint32_t sectors;  // N: the picture's sectors
};
inline constexpr int kLogoTypeCount = 4;
// Any type outside 0 to 3 is type 0.
LogoType GetLogoType(uint32_t type);
// The combo box items, in type order.
const char* LogoTypeName(int type);

// Appends the BMP's pixels to out in the frame format, rows top to bottom.
// Returns the bytes written, or -1 (with a line on standard output saying why).
int ConvertBmpToLogo(FILE* bmp, FILE* out, int width, int height, int bits32);

// The logic of the logo page, without its window.
class LogoImagePage {
public:
    LogoImagePage(BrovParams& params, BrovNotice& notice);

    // Builds the image for the area named areaName of areaSectors sectors.
    // The file appears under outputPath only once it is complete; 1 on success.
    int MakeLogoImage(const std::string& areaName, uint32_t areaSectors,
                      const std::string& outputPath);

    uint32_t logoType = 0;
    std::string bmpPath;

private:
    int Error(const std::string& text);

    BrovParams& params_;
    BrovNotice& notice_;
};
