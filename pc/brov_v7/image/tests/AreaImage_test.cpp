#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ImageTestSupport.h"
#include "romcrc32.h"

namespace brovimage {
namespace {

using namespace testing;
using areaimage::VerifyStatus;

std::string Text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(AreaImageHeader, FileSystemHeaderFields) {
    const auto h = areaimage::BuildFileSystemHeader("NAND_USER_AREA16", 20512ull * 512, 2);
    EXPECT_EQ(Text(&h[0], 8), "[HEADER]");
    EXPECT_EQ(NvGetLe32(&h[8]), 96u);
    EXPECT_EQ(NvGetLe32(&h[12]), 0u);
    EXPECT_EQ(Text(&h[16], 16), "FILESYSTEM_IMAGE");
    EXPECT_EQ(Text(&h[32], 16), "KVN FAT IMG V0.1");
    EXPECT_EQ(Text(&h[48], 16), "NAND_USER_AREA16") << "16 characters fill the field, no NUL";
    EXPECT_EQ(Text(&h[64], 8), "DISKSIZE");
    EXPECT_EQ(NvGetLe64(&h[72]), 20512ull * 512);
    EXPECT_EQ(Text(&h[80], 8), "PART_CNT");
    EXPECT_EQ(NvGetLe32(&h[88]), 2u);
    EXPECT_EQ(NvGetLe32(&h[92]), 0u);

    areaimage::Header parsed;
    ASSERT_TRUE(areaimage::ParseHeader(h.data(), h.size(), &parsed));
    EXPECT_EQ(parsed.kind, areaimage::ImageKind::FileSystem);
    EXPECT_EQ(parsed.diskName, "NAND_USER_AREA16");

    const auto longer = areaimage::BuildFileSystemHeader("A_NAME_LONGER_THAN_16", 0, 1);
    EXPECT_EQ(Text(&longer[48], 16), "A_NAME_LONGER_TH") << "cut to the field";
    const auto shorter = areaimage::BuildFileSystemHeader("LOGO", 0, 1);
    EXPECT_EQ(Text(&shorter[48], 16), std::string("LOGO") + std::string(12, '\0'));
}

TEST(AreaImageHeader, RecognisesKinds) {
    const auto raw = areaimage::BuildRawHeader(areaimage::ImageKind::Raw, "LOGO");
    const auto kernel = areaimage::BuildRawHeader(areaimage::ImageKind::Kernel, "KERNEL");
    areaimage::Header h;
    ASSERT_TRUE(areaimage::ParseHeader(raw.data(), raw.size(), &h));
    EXPECT_EQ(h.kind, areaimage::ImageKind::Raw);
    EXPECT_EQ(h.headerSize, 48u);
    EXPECT_EQ(h.diskName, "LOGO");
    ASSERT_TRUE(areaimage::ParseHeader(kernel.data(), kernel.size(), &h));
    EXPECT_EQ(h.kind, areaimage::ImageKind::Kernel);
    auto other = raw;
    std::memcpy(&other[16], "BOOT_IMAGE\0\0\0\0\0\0", 16);
    EXPECT_FALSE(areaimage::ParseHeader(other.data(), other.size(), &h));
    EXPECT_FALSE(areaimage::ParseHeader(raw.data(), 20, &h)) << "short file";
    auto magic = raw;
    magic[0] = '{';
    EXPECT_FALSE(areaimage::ParseHeader(magic.data(), magic.size(), &h));
}

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildPlan plan;
        plan.diskName = "USER";
        plan.imagePath = (dir_ / "disk.fai").string();
        plan.diskSectors = 20512;
        plan.partitionCount = 1;
        plan.partitions[0].sectors = 20480;
        plan.partitions[0].label = "DATA";
        ASSERT_EQ(RunImageBuild(plan, sink_), 1) << sink_.All();
        path_ = plan.imagePath;
        bytes_ = ReadBytes(path_);
    }
    void Rewrite(const std::vector<uint8_t>& bytes) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    VerifyStatus Verify(const char* name = "USER", uint64_t sectors = 20512) {
        return areaimage::VerifyContainer(path_.string(), name, sectors, nullptr, &parts_);
    }

    TempDir dir_;
    RecordingSink sink_;
    fs::path path_;
    std::vector<uint8_t> bytes_;
    std::vector<areaimage::Part> parts_;
};

TEST_F(ContainerTest, OnePartitionHoldsTwoPartsAndACrc) {
    ASSERT_EQ(Verify(), VerifyStatus::Ok);
    ASSERT_EQ(parts_.size(), 2u);
    EXPECT_EQ(parts_[0].destination, 0u);
    EXPECT_EQ(parts_[0].size, 512u);
    EXPECT_EQ(parts_[0].dataOffset, 112u);
    EXPECT_EQ(parts_[1].destination, 16384u);
    EXPECT_EQ(parts_[1].dataOffset + parts_[1].size, bytes_.size())
        << "parts fill the file exactly";
    EXPECT_EQ(parts_[1].size % 512, 0u);

    const uint32_t stored = NvGetLe32(&bytes_[12]);
    EXPECT_NE(stored, 0u);
    auto zeroed = bytes_;
    std::memset(&zeroed[12], 0, 4);
    EXPECT_EQ(UpdateCrc32(zeroed.data(), zeroed.size(), 0), stored)
        << "CRC over the file with its word zero";
    EXPECT_EQ(UpdateCrc32Reference(zeroed.data(), zeroed.size(), 0), stored);
}

TEST_F(ContainerTest, ReadersRefuseDamagedContainers) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        VerifyStatus expected;
    };
    const Case cases[] = {
        {"data byte changed", [](auto& b) { b[b.size() - 1] ^= 1; }, VerifyStatus::CrcMismatch},
        {"magic", [](auto& b) { b[1] = 'h'; }, VerifyStatus::BadMagic},
        {"type", [](auto& b) { b[16] = 'X'; }, VerifyStatus::BadType},
        {"size tag", [](auto& b) { b[64] = 'd'; }, VerifyStatus::BadSizeTag},
        {"ends inside a part record", [](auto& b) { b.resize(112 + 512 + 8); },
         VerifyStatus::PartCut},
        {"last part claims too much", [](auto& b) { b.resize(b.size() - 512); },
         VerifyStatus::PartBadSize},
        {"part size not whole sectors", [](auto& b) { NvPutLe64(&b[104], 511); },
         VerifyStatus::PartBadSize},
        {"shorter than the header", [](auto& b) { b.resize(40); }, VerifyStatus::ShortFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = bytes_;
        c.damage(b);
        Rewrite(b);
        EXPECT_EQ(Verify(), c.expected);
    }
    Rewrite(bytes_);
    EXPECT_EQ(Verify("OTHER"), VerifyStatus::DiskNameMismatch);
    EXPECT_EQ(Verify("USER", 20480), VerifyStatus::DiskSizeMismatch);
}

TEST_F(ContainerTest, ZeroCrcWordIsNotCompared) {
    auto b = bytes_;
    std::memset(&b[12], 0, 4);
    b[b.size() - 1] ^= 1;
    Rewrite(b);
    EXPECT_EQ(Verify(), VerifyStatus::Ok);
}

// The CRC of a whole file from the CRCs of its pieces equals the CRC run
// over its bytes, whatever the lengths (zeros between pieces cost nothing).
TEST(ContainerCrc, CombinedPiecesEqualOneRun) {
    std::mt19937 rng(7);
    const size_t lengths[] = {0, 1, 3, 8, 511, 512, 4097, 65536 + 3, 1 << 20};
    for (size_t a : lengths)
        for (size_t b : lengths) {
            SCOPED_TRACE(std::to_string(a) + " + " + std::to_string(b));
            std::vector<uint8_t> bytes(a + b);
            for (auto& x : bytes) x = uint8_t(rng());
            const uint32_t whole = UpdateCrc32Reference(bytes.data(), bytes.size(), 0);
            const uint32_t first = UpdateCrc32(bytes.data(), a, 0);
            const uint32_t second = UpdateCrc32(bytes.data() + a, b, 0);
            EXPECT_EQ(areaimage::CombineCrc(first, second, b), whole);
            std::vector<uint8_t> zeros(b, 0);
            EXPECT_EQ(areaimage::CrcAfterZeros(first, b),
                      UpdateCrc32Reference(zeros.data(), b, first));
        }
    // Counts beyond what can be run byte by byte: n zeros then n zeros are
    // 2n zeros, up to the largest count a file offset can take.
    uint32_t crc = 0xDEADBEEF;
    for (int k = 20; k < 63; ++k) {
        SCOPED_TRACE(k);
        const uint64_t n = uint64_t(1) << k;
        EXPECT_EQ(areaimage::CrcAfterZeros(crc, 2 * n),
                  areaimage::CrcAfterZeros(areaimage::CrcAfterZeros(crc, n), n));
        EXPECT_EQ(areaimage::CrcAfterZeros(crc, n + 7),
                  areaimage::CrcAfterZeros(areaimage::CrcAfterZeros(crc, 7), n));
    }
    EXPECT_EQ(areaimage::CrcAfterZeros(0, 12345), 0u) << "zeros after zeros stay zero";
}

}  // namespace
}  // namespace brovimage
