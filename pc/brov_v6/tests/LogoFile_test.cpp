// The bare logo pixel file made from a 24-bit BMP.
#include "LogoFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rgb {
    uint8_t r, g, b;
};

void Put32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + size_t(k)] = char(v >> (8 * k));
}

// A bottom-up BMP with a 40-byte information header.
std::string Bmp(int width, int height, int bits, const std::function<Rgb(int, int)>& color) {
    const size_t row = size_t(width) * 3;
    std::string s(54 + row * size_t(height), '\0');
    s[0] = 'B';
    s[1] = 'M';
    Put32(s, 2, uint32_t(s.size()));
    Put32(s, 10, 54);
    Put32(s, 14, 40);
    Put32(s, 18, uint32_t(width));
    Put32(s, 22, uint32_t(height));
    s[26] = 1;
    s[28] = char(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = color(x, y);
            char* p = &s[54 + size_t(height - 1 - y) * row + size_t(x) * 3];
            p[0] = char(c.b), p[1] = char(c.g), p[2] = char(c.r);
        }
    return s;
}

Rgb LogoPattern(int x, int y) {
    return {uint8_t(x * 255 / 800), uint8_t(y), uint8_t(x ^ y)};
}

class LogoFileTest : public ::testing::Test {
protected:
    LogoFileTest() {
        std::string pattern = (fs::temp_directory_path() / "v6logo-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
    }
    ~LogoFileTest() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

TEST_F(LogoFileTest, SizesAndPixelOrder) {
    Write("big.bmp", Bmp(800, 480, 24, LogoPattern));
    ASSERT_EQ(BmpToLogoFile(Path("big.bmp"), Path("t2.raw"), 800, 480, 0), 0);
    ASSERT_EQ(BmpToLogoFile(Path("big.bmp"), Path("t3.raw"), 800, 480, 1), 0);
    const std::string t2 = Read("t2.raw"), t3 = Read("t3.raw");
    ASSERT_EQ(t2.size(), 768000u);
    ASSERT_EQ(t3.size(), 1536000u);
    for (size_t k = 3; k < t3.size(); k += 4) ASSERT_EQ(t3[k], 0) << k;
    // The top row comes first, left to right.
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{0, 0}, {799, 0}, {5, 479}, {400, 200}}) {
        const Rgb c = LogoPattern(x, y);
        const size_t at = (size_t(y) * 800 + size_t(x)) * 4;
        EXPECT_EQ(uint8_t(t3[at]), c.b);
        EXPECT_EQ(uint8_t(t3[at + 1]), c.g);
        EXPECT_EQ(uint8_t(t3[at + 2]), c.r);
    }
}

TEST_F(LogoFileTest, OrangePixelInBothForms) {
    Write("orange.bmp", Bmp(480, 272, 24, [](int, int) { return Rgb{255, 128, 0}; }));
    ASSERT_EQ(BmpToLogoFile(Path("orange.bmp"), Path("16.raw"), 480, 272, 0), 0);
    ASSERT_EQ(BmpToLogoFile(Path("orange.bmp"), Path("32.raw"), 480, 272, 1), 0);
    EXPECT_EQ(Read("16.raw").substr(0, 2), std::string("\x00\xFC", 2));
    EXPECT_EQ(Read("32.raw").substr(0, 4), std::string("\x00\x80\xFF\x00", 4));
}

TEST_F(LogoFileTest, ABadBmpKeepsAnEarlierLogo) {
    const std::string earlier = "earlier logo";
    struct Case {
        const char* name;
        std::string bmp;
    };
    const Case cases[] = {
        {"wrong height", Bmp(480, 271, 24, LogoPattern)},
        {"wrong width", Bmp(479, 272, 24, LogoPattern)},
        {"not 24-bit", Bmp(480, 272, 32, LogoPattern)},
        {"not a BMP", std::string(100, 'x')},
        {"cut short", Bmp(480, 272, 24, LogoPattern).substr(0, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("in.bmp", c.bmp);
        Write("logo.raw", earlier);
        EXPECT_EQ(BmpToLogoFile(Path("in.bmp"), Path("logo.raw"), 480, 272, 0), -1);
        EXPECT_EQ(Read("logo.raw"), earlier);
        // And none is created where there was none.
        EXPECT_EQ(BmpToLogoFile(Path("in.bmp"), Path("new.raw"), 480, 272, 0), -1);
        EXPECT_FALSE(fs::exists(Path("new.raw")));
    }
    EXPECT_EQ(BmpToLogoFile(Path("missing.bmp"), Path("logo.raw"), 480, 272, 0), -1);
    EXPECT_EQ(BmpToLogoFile(Path("in.bmp"), Path("no/such/folder/logo.raw"), 480, 272, 0), -1);
    // Only our own files are left in the folder: no temporary leftovers.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
        files += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u);
}

TEST_F(LogoFileTest, FfmpegDecodesThePixelsAsTheBmp) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    Write("in.bmp", Bmp(800, 480, 24, LogoPattern));
    ASSERT_EQ(std::system(("ffmpeg -y -v error -i " + Path("in.bmp") +
                           " -f rawvideo -pix_fmt rgb24 " + Path("ref.rgb"))
                              .c_str()),
              0);
    const std::string reference = Read("ref.rgb");
    ASSERT_EQ(reference.size(), 800u * 480 * 3);
    struct Case {
        int bits32;
        const char* format;
        int shift[3];
    };
    const Case cases[] = {{0, "rgb565le", {3, 2, 3}}, {1, "bgr0", {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(BmpToLogoFile(Path("in.bmp"), Path("logo.raw"), 800, 480, c.bits32), 0);
        ASSERT_EQ(std::system((std::string("ffmpeg -y -v error -f rawvideo -pix_fmt ") + c.format +
                               " -s 800x480 -i " + Path("logo.raw") +
                               " -f rawvideo -pix_fmt rgb24 " + Path("ours.rgb"))
                                  .c_str()),
                  0);
        const std::string ours = Read("ours.rgb");
        ASSERT_EQ(ours.size(), reference.size());
        size_t differ = 0;
        for (size_t k = 0; k < ours.size(); ++k)
            differ +=
                (uint8_t(ours[k]) >> c.shift[k % 3]) != (uint8_t(reference[k]) >> c.shift[k % 3]);
        EXPECT_EQ(differ, 0u) << "after truncation to the stored bits";
    }
}

}  // namespace
