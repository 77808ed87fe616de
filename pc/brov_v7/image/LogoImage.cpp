/*
 * Turns a 24-bit BMP into frame pixels and wraps them in an area image. MakeLogoImage opens the
 * BMP, starts the output beside its final name and writes the header and the leading records;
 * ConvertBmpToLogo then appends the picture at the current end of that stream. The descriptor
 * follows, and Commit gives the result its name. The order of the writes is the layout of the
 * image, so no step may move. The page's type and path go back to the shared parameters only after
 * every check has passed.
 */
#include "LogoImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "AreaImage.h"
#include "BrovParams.h"
#include "NvByteOrder.h"
#include "FileBeside.h"
#include "InputFile.h"

namespace {

constexpr uint32_t kSector = 512;

// Each pixelBytes is width * height * 2 or 4, and sectors is that divided by 512: 480 * 272 * 2 =
// 261120 = 510 * 512.
constexpr LogoType kLogoTypes[kLogoTypeCount] = {
    {480, 272, false, 261120, 510},
    {480, 272, true, 522240, 1020},
    {800, 480, false, 768000, 1500},
    {800, 480, true, 1536000, 3000},
};
constexpr const char* kLogoTypeNames[kLogoTypeCount] = {"480x272x16bit", "480x272x24bit",
                                                        "800x480x16bit", "800x480x24bit"};

// The -1 lets a failed check print its line and leave the converter in one statement.
int Refuse(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
    return -1;
}

bool Put(FILE* out, const void* data, size_t length) {
    return std::fwrite(data, 1, length, out) == length;
}

}  // namespace

LogoType GetLogoType(uint32_t type) {
    return kLogoTypes[type < kLogoTypeCount ? type : 0];
}

const char* LogoTypeName(int type) {
    return type >= 0 && type < kLogoTypeCount ? kLogoTypeNames[type] : "";
}

int ConvertBmpToLogo(FILE* bmp, FILE* out, int width, int height, int bits32) {
    uint8_t head[30];
    // The first 30 bytes reach just past the bits-per-pixel field at offset 28, the last one
    // checked here.
    if (std::fseek(bmp, 0, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, bmp) != sizeof head ||
        head[0] != 'B' || head[1] != 'M')
        return Refuse("ERROR: Not BMP file\r\n");
    if (static_cast<int32_t>(NvGetLe32(head + 18)) != width)
        return Refuse("ERROR: Width is not 480\r\n");
    // Compared as signed: a BMP stored top row first carries a negative height and is refused
    // here, so the row flip below holds for every picture accepted.
    if (static_cast<int32_t>(NvGetLe32(head + 22)) != height)
        return Refuse("ERROR: Height is not 272\r\n");
    if (NvGetLe16(head + 28) != 24) return Refuse("ERROR: Not RGB888 file\r\n");
    // BMP rows are padded to a multiple of 4 bytes. The widths in the table need no padding (480 *
    // 3 = 1440, 800 * 3 = 2400); another width could need it added here.
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> pixels(row * size_t(height));
    // The pixels start where the header's offset at byte 10 says, which need not be right after
    // the headers.
    if (std::fseek(bmp, long(NvGetLe32(head + 10)), SEEK_SET) != 0 ||
        std::fread(pixels.data(), 1, pixels.size(), bmp) != pixels.size())
        return -1;
    const size_t outPixel = bits32 ? 4 : 2;
    std::vector<uint8_t> line(size_t(width) * outPixel);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src =
            pixels.data() + size_t(height - 1 - y) * row;  // the BMP stores the bottom row first
        for (int x = 0; x < width; ++x) {
            uint8_t b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
            uint8_t* dst = line.data() + size_t(x) * outPixel;
            if (bits32) {
                dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = 0;
            } else {
                // Keeps the top 5, 6 and 5 bits: r=255, g=128, b=8 gives 31, 32 and 1, so 0xFC01,
                // stored as 01 FC.
                NvPutLe16(dst, uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)));
            }
        }
        if (!Put(out, line.data(), line.size())) return -1;
    }
    std::fputs("Done.\r\n", stdout);
    std::fflush(stdout);
    // The total is what the caller compares with the type's pixelBytes.
    return int(line.size() * size_t(height));
}

LogoImagePage::LogoImagePage(BrovParams& params, BrovNotice& notice)
    : params_(params), notice_(notice) {
    logoType = params.logoImageType;
    bmpPath = params.logoImageFilePath;
}

// Returns 0, MakeLogoImage's failure value, so that a caller can show the box and leave in one
// statement.
int LogoImagePage::Error(const std::string& text) {
    notice_.ShowNotice(BrovNoticeKind::Error, text, "ERROR");
    return 0;
}

int LogoImagePage::MakeLogoImage(const std::string& areaName, uint32_t areaSectors,
                                 const std::string& outputPath) {
    std::string why;
    FILE* bmp = toolfiles::OpenInputStream(bmpPath, &why, false);
    if (!bmp) return Error("Logo BMP File Open Error!");
    // Built beside the output and renamed when complete, so that a failed
    // conversion never leaves a half image under the output's name.
    FileBeside output(outputPath);
    FILE* out = output.file();
    if (!out) {
        std::fclose(bmp);
        return Error("Image File Create Error!");
    }
    const LogoType type = GetLogoType(logoType);
    std::vector<uint8_t> erased(kSector, 0xFF);
    auto header = areaimage::BuildRawHeader(areaimage::ImageKind::Raw, areaName);
    // Offset 0 is covered twice: first by an erased sector, then, after the picture at offset 512,
    // by the descriptor.
    auto first = areaimage::BuildPartRecord(0, kSector);
    auto picture = areaimage::BuildPartRecord(kSector, uint64_t(type.sectors) * kSector);
    bool written = Put(out, header.data(), header.size()) && Put(out, first.data(), first.size()) &&
                   Put(out, erased.data(), erased.size()) &&
                   Put(out, picture.data(), picture.size());
    // A failed header write skips the conversion and gives -1, so the comparison below catches
    // both cases.
    int converted = written ? ConvertBmpToLogo(bmp, out, type.width, type.height, type.bits32) : -1;
    std::fclose(bmp);
    if (converted != int(type.pixelBytes)) return Error("This BMP file is wrong!");
    // Bytes not set below stay 0xFF. The picture's sector count goes into bytes 4 to 7, little
    // endian.
    std::vector<uint8_t> descriptor(kSector, 0xFF);
    descriptor[0] = 0xF0;
    NvPutLe32(&descriptor[4], type.sectors);
    auto last = areaimage::BuildPartRecord(0, kSector);
    // Fills the last picture sector, as its record promises whole sectors. The outer remainder
    // turns 512 into 0 when the pixels already end on a boundary, as they do for each type in the
    // table.
    uint32_t pad = (kSector - type.pixelBytes % kSector) % kSector;
    written = Put(out, erased.data(), pad) && Put(out, last.data(), last.size()) &&
              Put(out, descriptor.data(), descriptor.size());
    if (!written || !output.Commit()) return Error("Image File Create Error!");
    // The extra sector is the descriptor's: type 0 needs 510 + 1 = 511 sectors.
    if (areaSectors < type.sectors + 1) {
        char text[128];
        std::snprintf(text, sizeof text, "Area space is insufficient! image=%d/disk=%d(sectors)",
                      int(type.sectors + 1), int(areaSectors));
        return Error(text);
    }
    std::lock_guard<std::recursive_mutex> lock(params_.Lock());
    params_.logoImageType = logoType;
    params_.logoImageFilePath = bmpPath;
    return 1;
}
