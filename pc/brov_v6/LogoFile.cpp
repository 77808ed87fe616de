#include "LogoFile.h"

#include "BrovPort.h"
#include "FileBeside.h"
#include "LogoImage.h"

#include <cstdio>

int BmpToLogoFile(const std::string& bmpPath, const std::string& logoPath, int width, int height,
                  int bits32) {
    BrovFile bmp = BrovOpenInput(bmpPath);
    if (!bmp) {
        std::printf("ERROR: %s fopen fail\n", bmpPath.c_str());
        std::fflush(stdout);
        return -1;
    }
    FileBeside logo(logoPath);
    FILE* out = logo.file();
    if (!out) {
        std::printf("ERROR: %s fopen fail\r\n", logoPath.c_str());
        std::fflush(stdout);
        return -1;
    }
    const int converted = ConvertBmpToLogo(bmp.get(), out, width, height, bits32);
    bmp.reset();
    const long expected = long(width) * height * (bits32 ? 4 : 2);
    if (converted != expected || !logo.Commit()) return -1;
    return 0;
}
