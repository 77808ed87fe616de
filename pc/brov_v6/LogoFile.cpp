#include "LogoFile.h"

#include "LogoImage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

int BmpToLogoFile(const std::string& bmpPath, const std::string& logoPath, int width, int height, int bits32)
{
    FILE* bmp = std::fopen(bmpPath.c_str(), "rb");
    if (!bmp) {
        std::printf("ERROR: %s fopen fail\n", bmpPath.c_str());
        std::fflush(stdout);
        return -1;
    }
    const std::filesystem::path logo(logoPath);
    std::string temp = (logo.has_parent_path() ? logo.parent_path() : std::filesystem::path("."))
                           .append("." + logo.filename().string() + ".XXXXXX")
                           .string();
    const int fd = mkstemp(temp.data());
    if (fd >= 0)
        fchmod(fd, 0644);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        std::fclose(bmp);
        std::printf("ERROR: %s fopen fail\r\n", logoPath.c_str());
        std::fflush(stdout);
        return -1;
    }
    const int converted = ConvertBmpToLogo(bmp, out, width, height, bits32);
    std::fclose(bmp);
    const bool closed = std::fclose(out) == 0;
    const long expected = long(width) * height * (bits32 ? 4 : 2);
    if (converted != expected || !closed || rename(temp.c_str(), logoPath.c_str()) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}
