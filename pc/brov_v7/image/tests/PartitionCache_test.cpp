// The partition cache against a plain model of the partition: whatever mix
// of writes, reads and source extents, with a budget small enough that
// chunks go to the file and come back, the file ends up holding the model's
// bytes and the CRC is the CRC of those bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "ImageTestSupport.h"
#include "PartitionCache.h"
#include "romcrc32.h"

namespace brovimage {
namespace {

using namespace testing;
constexpr uint64_t kChunk = PartitionCache::kChunkBytes;
constexpr uint64_t kBase = 624 + 16;  // where a first partition's bytes begin

class PartitionCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        fd_ = open((dir_ / "image").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(pwrite(fd_, "prefix", 6, 0), 6);
    }
    void TearDown() override { close(fd_); }

    void Put(PartitionCache& cache, uint64_t offset, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(cache.Write(offset, bytes.data(), bytes.size()));
        Model(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), model_.begin() + long(offset));
    }
    void Model(uint64_t end) {
        if (model_.size() < end) model_.resize(end, 0);
    }
    // Checks the file and the CRC after Finish.
    void CheckFinished(PartitionCache& cache) {
        uint32_t crc = 0;
        ASSERT_TRUE(cache.Finish(&crc)) << cache.Error();
        ASSERT_EQ(cache.Extent(), model_.size());
        const auto file = ReadBytes(dir_ / "image");
        ASSERT_EQ(file.size(), kBase + model_.size());
        EXPECT_TRUE(std::equal(model_.begin(), model_.end(), file.begin() + long(kBase)))
            << "the file holds the model";
        EXPECT_EQ(crc, UpdateCrc32(model_.data(), model_.size(), 0));
    }

    TempDir dir_;
    int fd_ = -1;
    std::vector<uint8_t> model_;
};

std::vector<uint8_t> Random(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

TEST_F(PartitionCacheTest, RandomWritesAndReadsThroughEvictions) {
    for (const size_t budget : {2 * kChunk, 64 * kChunk}) {
        SCOPED_TRACE(budget);
        std::mt19937 rng{unsigned(budget)};
        PartitionCache cache(budget, 2);
        model_.clear();
        ASSERT_EQ(ftruncate(fd_, 6), 0);
        cache.Start(fd_, kBase);
        for (int step = 0; step < 600; ++step) {
            const uint64_t sector = rng() % (9 * kChunk / 512);
            const size_t sectors = 1 + rng() % (step % 7 == 0 ? 300 : 3);
            if (rng() % 3 == 0) {
                std::vector<uint8_t> got(sectors * 512);
                ASSERT_TRUE(cache.Read(sector * 512, got.data(), got.size()));
                Model(sector * 512 + got.size());  // a read grows the extent too
                ASSERT_TRUE(std::equal(got.begin(), got.end(), model_.begin() + long(sector * 512)))
                    << step;
            } else {
                Put(cache, sector * 512, Random(rng, sectors * 512));
            }
        }
        CheckFinished(cache);
    }
}

TEST_F(PartitionCacheTest, ExtentsAreCopiedFromTheirSources) {
    std::mt19937 rng(3);
    const auto a = Random(rng, 3 * kChunk + 4096), b = Random(rng, 40000);
    WriteText(dir_ / "a", std::string(a.begin(), a.end()));
    WriteText(dir_ / "b", std::string(b.begin(), b.end()));
    PartitionCache cache(2 * kChunk, 3);
    cache.Start(fd_, kBase);
    Put(cache, 0, Random(rng, 8192));  // the volume's own sectors around the data
    const size_t sa = cache.AddSource((dir_ / "a").string()),
                 sb = cache.AddSource((dir_ / "b").string());
    // Two adjacent runs of a merge into one; b's run lies between others.
    ASSERT_TRUE(cache.AddExtent(8192, kChunk, sa, 0));
    ASSERT_TRUE(cache.AddExtent(8192 + kChunk, 2 * kChunk, sa, kChunk));
    cache.SealExtents();
    ASSERT_TRUE(cache.AddExtent(5 * kChunk, 32768, sb, 4096));
    Put(cache, 5 * kChunk + 32768, Random(rng, 1024));
    cache.SealExtents();
    // A file's last cluster: its last bytes, then zeros up to the cluster's
    // end; the run after it does not merge into it.
    ASSERT_TRUE(cache.AddExtent(6 * kChunk, 16384, sa, 1000, 3000));
    ASSERT_TRUE(cache.AddExtent(6 * kChunk + 16384, 512, sa, 1000 + 16384));
    Model(5 * kChunk + 32768);
    std::copy(a.begin(), a.begin() + long(3 * kChunk), model_.begin() + 8192);
    std::copy(b.begin() + 4096, b.begin() + 4096 + 32768, model_.begin() + long(5 * kChunk));
    Model(6 * kChunk + 16384 + 512);
    std::copy(a.begin() + 1000, a.begin() + 4000, model_.begin() + long(6 * kChunk));
    std::copy(a.begin() + 17384, a.begin() + 17384 + 512,
              model_.begin() + long(6 * kChunk + 16384));
    std::vector<uint8_t> sector(512);
    EXPECT_FALSE(PartitionCache(2 * kChunk).AddExtent(0, 512, 0, 0)) << "no such source";
    EXPECT_FALSE(cache.AddExtent(4096, 8192, sa, 0))
        << "sectors that hold data are not named again";
    EXPECT_FALSE(cache.AddExtent(7 * kChunk, 512, sb, 0, 513))
        << "more bytes than the sectors hold";
    CheckFinished(cache);
}

TEST_F(PartitionCacheTest, ExtentsHeldBackByABatchAreCopiedAtTheEnd) {
    std::mt19937 rng(5);
    const auto a = Random(rng, 8192);
    WriteText(dir_ / "a", std::string(a.begin(), a.end()));
    PartitionCache cache(2 * kChunk, 2);
    cache.Start(fd_, kBase);
    ASSERT_TRUE(cache.AddExtent(kChunk, 8192, cache.AddSource((dir_ / "a").string()), 0));
    cache.SealExtents(1 << 20);  // under the batch: not handed to the helpers yet
    Put(cache, 0, Random(rng, 512));
    Model(kChunk + 8192);
    std::copy(a.begin(), a.end(), model_.begin() + long(kChunk));
    CheckFinished(cache);
}

TEST_F(PartitionCacheTest, RefusalsAndFailures) {
    WriteText(dir_ / "short", std::string(1000, 's'));
    std::vector<uint8_t> sector(512);
    {
        PartitionCache cache(2 * kChunk, 2);
        cache.Start(fd_, kBase);
        ASSERT_TRUE(cache.AddExtent(0, 4096, cache.AddSource((dir_ / "short").string()), 0));
        EXPECT_FALSE(cache.Read(512, sector.data(), 512)) << "extent bytes are not in memory";
        EXPECT_FALSE(cache.Write(3584, sector.data(), 1024)) << "nor written over";
        uint32_t crc = 0;
        EXPECT_FALSE(cache.Finish(&crc)) << "a refused access fails the partition";
    }
    PartitionCache cache(2 * kChunk, 2);
    cache.Start(fd_, kBase);
    ASSERT_TRUE(cache.AddExtent(0, 4096, cache.AddSource((dir_ / "short").string()), 0));
    cache.SealExtents();
    uint32_t crc = 0;
    EXPECT_FALSE(cache.Finish(&crc)) << "the source holds fewer bytes than were named";
    EXPECT_EQ(cache.Error(), ENODATA);
    EXPECT_EQ(cache.ErrorPath(), (dir_ / "short").string());

    // Chunks leave memory through the helpers: a write of one that fails
    // still fails the partition, with the file's reason.
    {
        const int readOnly = open((dir_ / "image").c_str(), O_RDONLY);
        ASSERT_GE(readOnly, 0);
        PartitionCache cache(2 * kChunk, 2);
        cache.Start(readOnly, kBase);
        for (uint64_t at = 0; at < 8 * kChunk && cache.Write(at, sector.data(), 512);
             at += kChunk) {
        }
        EXPECT_FALSE(cache.Finish(&crc));
        EXPECT_EQ(cache.Error(), EBADF);
        EXPECT_EQ(cache.ErrorPath(), "");
        close(readOnly);
    }

    PartitionCache closed(2 * kChunk);
    closed.Start(-1, 0);
    EXPECT_FALSE(closed.Write(0, sector.data(), 512));
    EXPECT_EQ(closed.Error(), EBADF);
}

}  // namespace
}  // namespace brovimage
