/*
 * Builds BMP files in memory, runs them through LogoImagePage and checks the resulting image at
 * fixed byte offsets, along with the notices given and the parameters stored. Make writes the BMP
 * to in.bmp in a temporary folder, sets up a fresh page and returns its result, 1 for success and
 * 0 for failure; the tests then read logo.img back. The pages work on the fixture's params and
 * notice, so within a test a later run sees what an earlier one left there. The last test has
 * ffmpeg decode the same picture and compares the pixels.
 */
#include "LogoImage.h"

#include <gtest/gtest.h>

#include <functional>

#include "BrovParams.h"
#include "BrovTestSupport.h"
#include "NvByteOrder.h"

namespace {

using namespace brovtest;

struct Rgb {
    uint8_t r, g, b;
};

// A BMP with rows stored bottom first (or top first for a negative height).
std::string MakeBmp(int width, int height, int bitCount,
                    const std::function<Rgb(int x, int y)>& color) {
    int rows = std::abs(height);
    int pixel = bitCount / 8;
    // 54 is the 14-byte file header plus the 40-byte info header. Rows get no padding, so width *
    // pixel must already be a multiple of 4, as BMP rows are: 480 * 3 = 1440 and 800 * 3 = 2400
    // both fit.
    std::string bytes(54 + size_t(width) * rows * pixel, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    p[0] = 'B', p[1] = 'M';
    NvPutLe32(p + 2, uint32_t(bytes.size()));
    NvPutLe32(p + 10, 54);
    NvPutLe32(p + 14, 40);
    NvPutLe32(p + 18, uint32_t(width));
    NvPutLe32(p + 22, uint32_t(height));
    NvPutLe16(p + 26, 1);
    NvPutLe16(p + 28, uint16_t(bitCount));
    for (int row = 0; row < rows; ++row) {
        // With a positive height the file's first row is the picture's bottom one: for 272 rows,
        // row 0 is y 271. The color function sees y counted from the top in both orders.
        int y = height > 0 ? rows - 1 - row : row;
        for (int x = 0; x < width; ++x) {
            Rgb c = color(x, y);
            uint8_t* d = p + 54 + (size_t(row) * width + x) * pixel;
            d[0] = c.b, d[1] = c.g, d[2] = c.r;
        }
    }
    return bytes;
}

Rgb Pattern(int x, int y) {
    // The casts wrap and do not clamp: in an 800-wide picture x = 799 gives 424, stored as 168. Up
    // to a width of 480, red stays at or below 254.
    return {uint8_t(x * 255 / 480), uint8_t(y), uint8_t(x ^ y)};
}

class LogoTest : public ::testing::Test {
protected:
    int Make(uint32_t type, const std::string& bmp, uint32_t areaSectors,
             const std::string& output = "logo.img") {
        WriteText(dir / "in.bmp", bmp);
        LogoImagePage page(params, notice);
        page.logoType = type;
        page.bmpPath = (dir / "in.bmp").string();
        return page.MakeLogoImage("LOGO", areaSectors, (dir / output).string());
    }
    size_t FilesIn(const fs::path& folder) {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file();
        return n;
    }
    TempDir dir;
    RecordingNotice notice;
    BrovParams params;
};

TEST_F(LogoTest, ImageLayoutForEachType) {
    for (uint32_t type : {0u, 1u, 2u, 3u, 9u}) {
        SCOPED_TRACE(type);
        LogoType t = GetLogoType(type);
        ASSERT_EQ(Make(type, MakeBmp(t.width, t.height, 24, Pattern), 4000), 1)
            << notice.texts.back();
        auto bytes = ReadBytes(dir / "logo.img");
        // A 48-byte header is followed by three records, each made of an 8-byte offset, an 8-byte
        // length and the data. The second record's data, the pixels, therefore starts at 48 + 16 +
        // 512 + 16 = 592.
        ASSERT_EQ(bytes.size(), 48 + 16 + 512 + 16 + t.sectors * 512 + 16 + 512u);
        const uint8_t* p = bytes.data();
        EXPECT_EQ(std::string(p, p + 8), "[HEADER]");
        EXPECT_EQ(NvGetLe32(p + 8), 48u);
        EXPECT_EQ(NvGetLe32(p + 12), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 16)), "RAW_IMAGE");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 32)), "LOGO");
        EXPECT_EQ(NvGetLe64(p + 48), 0u);
        EXPECT_EQ(NvGetLe64(p + 56), 512u);
        EXPECT_TRUE(std::all_of(p + 64, p + 576, [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(NvGetLe64(p + 576), 512u);
        EXPECT_EQ(NvGetLe64(p + 584), uint64_t(t.sectors) * 512);
        // The last record names offset 0 again, as the first one did with a sector full of 0xFF.
        // This time the sector holds F0 FF FF FF, the sector count in its next four bytes and 0xFF
        // to the end: 4 + 4 + 504 = 512.
        const uint8_t* last = p + 592 + t.sectors * 512;
        EXPECT_EQ(NvGetLe64(last), 0u);
        EXPECT_EQ(NvGetLe64(last + 8), 512u);
        EXPECT_EQ(last[16], 0xF0);
        EXPECT_EQ(std::vector<uint8_t>(last + 17, last + 20), std::vector<uint8_t>(3, 0xFF));
        EXPECT_EQ(NvGetLe32(last + 20), t.sectors);
        EXPECT_TRUE(std::all_of(last + 24, last + 528, [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(params.logoImageType, type);
        EXPECT_EQ(params.logoImageFilePath, (dir / "in.bmp").string());
    }
    // The two are in.bmp and logo.img, which each pass writes anew.
    EXPECT_EQ(FilesIn(dir.path()), 2u) << "no temporary file is left";
}

TEST_F(LogoTest, OrangeBecomes00FC) {
    auto orange = [](int x, int y) { return x == 0 && y == 0 ? Rgb{255, 128, 0} : Rgb{0, 0, 0}; };
    // 480 * 272 * 2 / 512 is 510 sectors of pixels; one sector more makes the 511 given as the
    // area.
    ASSERT_EQ(Make(0, MakeBmp(480, 272, 24, orange), 511), 1);
    auto bytes = ReadBytes(dir / "logo.img");
    // 255 >> 3 = 31 and 128 >> 2 = 32 pack to 31 << 11 | 32 << 5 = 0xFC00, stored low byte first.
    // The orange pixel is the top left one, which the BMP keeps in its last row, so finding it
    // first also proves that the rows are turned over.
    EXPECT_EQ(bytes[592], 0x00);
    EXPECT_EQ(bytes[593], 0xFC);
    EXPECT_EQ(bytes[594], 0x00);
    ASSERT_EQ(Make(1, MakeBmp(480, 272, 24, orange), 1021), 1);
    bytes = ReadBytes(dir / "logo.img");
    // Type 1 spends four bytes on a pixel: blue, green, red and a zero.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 592, bytes.begin() + 596),
              (std::vector<uint8_t>{0, 128, 255, 0}));
}

TEST_F(LogoTest, FailuresKeepAnOlderImage) {
    // The message goes to the notice, the printed text to stdout. The 800x480 picture differs in
    // width and height but prints only the width line, so the checks end at the first mismatch.
    // The cut file has whole headers and fails without a printed line.
    struct Case {
        const char* name;
        uint32_t type;
        std::string bmp;
        std::string message;
        std::string printed;
    } cases[] = {
        {"480x272 as type 2", 2, MakeBmp(480, 272, 24, Pattern), "This BMP file is wrong!",
         "ERROR: Width is not 480\r\n"},
        {"800x480 as type 0", 0, MakeBmp(800, 480, 24, Pattern), "This BMP file is wrong!",
         "ERROR: Width is not 480\r\n"},
        {"32-bit", 0, MakeBmp(480, 272, 32, Pattern), "This BMP file is wrong!",
         "ERROR: Not RGB888 file\r\n"},
        {"top-down", 0, MakeBmp(480, -272, 24, Pattern), "This BMP file is wrong!",
         "ERROR: Height is not 272\r\n"},
        {"not a BMP", 0, "PK" + std::string(100, 'x'), "This BMP file is wrong!",
         "ERROR: Not BMP file\r\n"},
        {"cut pixels", 0, MakeBmp(480, 272, 24, Pattern).substr(0, 1000), "This BMP file is wrong!",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, so that a case cannot pass on what the one before it left.
        WriteText(dir / "logo.img", "older image");
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Make(c.type, c.bmp, 4000), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        ASSERT_FALSE(notice.texts.empty());
        EXPECT_EQ(notice.texts.back(), c.message);
        EXPECT_EQ(notice.captions.back(), "ERROR");
        EXPECT_EQ(notice.kinds.back(), BrovNoticeKind::Error);
        auto kept = ReadBytes(dir / "logo.img");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "older image");
        EXPECT_EQ(FilesIn(dir.path()), 2u);
        EXPECT_EQ(params.logoImageFilePath, "") << "parameters unchanged";
    }

    LogoImagePage page(params, notice);
    page.bmpPath = (dir / "none.bmp").string();
    EXPECT_EQ(page.MakeLogoImage("LOGO", 4000, (dir / "x.img").string()), 0);
    EXPECT_EQ(notice.texts.back(), "Logo BMP File Open Error!");
    // in.bmp still holds the last case's file, whose pixels are cut off at 1000 bytes. The missing
    // folder is what gets reported, so that failure comes before the one for the cut pixels.
    page.bmpPath = (dir / "in.bmp").string();
    EXPECT_EQ(page.MakeLogoImage("LOGO", 4000, (dir / "no" / "x.img").string()), 0);
    EXPECT_EQ(notice.texts.back(), "Image File Create Error!");
}

TEST_F(LogoTest, AreaTooSmallKeepsTheCompleteImage) {
    // 480 * 272 * 4 / 512 = 1020 sectors of pixels and one more need 1021, so this area is one
    // sector short. Unlike the failures above, this one leaves a new image of full size behind.
    EXPECT_EQ(Make(1, MakeBmp(480, 272, 24, Pattern), 1020), 0);
    EXPECT_EQ(notice.texts.back(), "Area space is insufficient! image=1021/disk=1020(sectors)");
    EXPECT_EQ(ReadBytes(dir / "logo.img").size(), 48 + 16 + 512 + 16 + 1020 * 512 + 16 + 512u);
    EXPECT_EQ(params.logoImageFilePath, "");
    EXPECT_EQ(Make(1, MakeBmp(480, 272, 24, Pattern), 1021), 1);
}

TEST_F(LogoTest, FfmpegAgreesWithOurPixels) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string bmp = (dir / "testsrc.bmp").string();
    ASSERT_EQ(Shell("ffmpeg -y -v error -f lavfi -i testsrc=size=480x272:rate=1 -frames:v 1 "
                    "-pix_fmt bgr24 " +
                    bmp),
              "");
    ASSERT_EQ(Shell("ffmpeg -y -v error -i " + bmp + " -f rawvideo -pix_fmt rgb24 " +
                    (dir / "bmp.rgb").string()),
              "");
    auto reference = ReadBytes(dir / "bmp.rgb");
    ASSERT_EQ(reference.size(), 480u * 272 * 3);

    struct Case {
        uint32_t type;
        const char* format;
    } cases[] = {{0, "rgb565le"}, {1, "bgr0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        LogoImagePage page(params, notice);
        page.logoType = c.type;
        page.bmpPath = bmp;
        ASSERT_EQ(page.MakeLogoImage("LOGO", 2000, (dir / "logo.img").string()), 1);
        auto image = ReadBytes(dir / "logo.img");
        LogoType t = GetLogoType(c.type);
        WriteText(dir / "pixels.raw",
                  std::string(image.begin() + 592, image.begin() + 592 + t.pixelBytes));
        ASSERT_EQ(Shell(std::string("ffmpeg -y -v error -f rawvideo -pix_fmt ") + c.format +
                        " -s 480x272 -i " + (dir / "pixels.raw").string() +
                        " -f rawvideo -pix_fmt rgb24 " + (dir / "ours.rgb").string()),
                  "");
        auto ours = ReadBytes(dir / "ours.rgb");
        ASSERT_EQ(ours.size(), reference.size());
        // RGB565 keeps 5, 6 and 5 bits, so the low 3, 2 and 3 bits are dropped on both sides: red
        // values 200 and 206 both become 25. Type 1 shifts by 0 and must match exactly.
        const int shift[3] = {c.type == 0 ? 3 : 0, c.type == 0 ? 2 : 0, c.type == 0 ? 3 : 0};
        size_t differ = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differ += (ours[i] >> shift[i % 3]) != (reference[i] >> shift[i % 3]);
        EXPECT_EQ(differ, 0u) << "after 5/6/5 truncation";
    }
}

}  // namespace
