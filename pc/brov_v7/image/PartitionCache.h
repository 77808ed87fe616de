// The partition being built, held in memory in chunks and written to the
// image file in large runs. The FAT library reads and writes its FAT and
// folder sectors one at a time; here they stay in memory and reach the file
// once. File data that the builder can name by its source (a range of a
// source file) is not copied through the volume's sectors: it is recorded as
// an extent and copied by helper threads while the volume is laid out; the
// same helpers write the chunks that leave memory.
// The CRC of every run is taken as it is written, so the container's CRC
// needs no second read of the image.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brovimage {

class PartitionCache {
public:
    static constexpr uint32_t kChunkBytes = 1u << 16;
    static constexpr uint32_t kSector = 512;

    // At most budgetBytes of chunks are held; the least recently used chunk
    // goes to the file when a new one needs room. copyThreads copy the extents.
    explicit PartitionCache(size_t budgetBytes = size_t(4) << 20, unsigned copyThreads = 0);
    ~PartitionCache();
    PartitionCache(const PartitionCache&) = delete;
    PartitionCache& operator=(const PartitionCache&) = delete;

    // A new partition whose byte 0 lies at file offset base of fd. Bytes of
    // the file that were never written must read as zeros (a new file).
    void Start(int fd, uint64_t base);
    // Byte offsets inside the partition. A read or write past the extent
    // grows it: bytes never written read as zeros. False on a file error.
    bool Read(uint64_t offset, void* data, size_t length);
    bool Write(uint64_t offset, const void* data, size_t length);
    void Extend(uint64_t end);
    uint64_t Extent() const { return extent_; }

    // A source file whose ranges extents name; returns its number.
    size_t AddSource(const std::string& path);
    // Only the thread that adds sources may ask.
    const std::string& SourcePath(size_t source) const { return sources_[source]; }
    // Sectors [offset, offset + length) hold bytes [sourceOffset, ...) of the
    // source, dataLength of them (all when 0) followed by zeros: a file's
    // last cluster. False (nothing recorded) when some of those sectors
    // already hold data: the caller writes the bytes instead.
    bool AddExtent(uint64_t offset, uint64_t length, size_t source, uint64_t sourceOffset,
                   uint64_t dataLength = 0);
    // The extents added so far are final: the helpers may copy them. With
    // atLeast, only once that many bytes wait unsealed: waking the helpers
    // for every small file costs more than their copy.
    void SealExtents(uint64_t atLeast = 0);

    // Stops the helpers, copying nothing more: before the file is closed
    // after a failure.
    void Abandon();
    // Writes what is held, copies the extents, sizes the file to base +
    // extent and gives the CRC (from 0) of the partition's extent.
    bool Finish(uint32_t* crc);
    // errno of the first failed file operation, 0 when none failed, and the
    // file it concerned (empty: the image file).
    int Error() const { return error_; }
    const std::string& ErrorPath() const { return errorPath_; }

private:
    static constexpr uint32_t kSectorsPerChunk = kChunkBytes / kSector;
    struct Piece {
        uint64_t offset;
        uint64_t length;
        uint32_t crc;
    };
    struct Chunk {
        std::unique_ptr<uint8_t[]> data;  // null when not held
        bool dirty = false;
        std::array<uint64_t, kSectorsPerChunk / 64> written{};  // sectors with content
        std::vector<Piece> pieces;                              // what the file holds of this chunk
        uint64_t lastUse = 0;
        bool Has(uint32_t s) const { return (written[s / 64] >> (s % 64)) & 1; }
        void Mark(uint32_t s) { written[s / 64] |= uint64_t(1) << (s % 64); }
    };
    struct SourceRun {
        uint64_t offset, length;
        std::string path;  // a copy: the helpers never read sources_
        uint64_t sourceOffset;
        uint64_t dataLength;  // bytes from the source; zeros up to length
        uint32_t crc = 0;
    };

    // A chunk on its way to the file, written by a helper.
    struct ChunkWrite {
        std::unique_ptr<uint8_t[]> data;
        std::vector<Piece> runs;  // their CRCs once written
        bool done = false;
        int error = 0;
    };
    static constexpr uint64_t kNoChunk = UINT64_MAX;
    static constexpr size_t kMaxChunkWrites = 16;  // buffers in flight before the builder waits

    Chunk* Hold(uint64_t index);
    bool Evict(uint64_t index);
    std::vector<Piece> Runs(uint64_t index) const;
    bool WriteRuns(const uint8_t* data, uint64_t index, std::vector<Piece>& runs, int* error) const;
    bool WriteChunk(uint64_t index);
    bool CollectWrites(uint64_t index, bool waitForOne, std::unique_ptr<uint8_t[]>* mine);
    void StartCopiers();
    bool OverlapsExtent(uint64_t offset, uint64_t length) const;
    void CopyLoop();
    void StartWriteback(uint64_t from, uint64_t to) const;
    void StopCopiers();
    bool Fail(int error, const std::string& path = {});

    size_t budgetChunks_;
    unsigned copyThreads_;
    int fd_ = -1;
    uint64_t base_ = 0;
    uint64_t extent_ = 0;
    uint64_t tick_ = 0;
    int error_ = 0;
    std::string errorPath_;
    std::vector<Chunk> chunks_;
    std::vector<uint64_t> held_;  // indexes of the chunks in memory
    // Buffers of chunks that went to the file, kept for the next chunks:
    // fresh memory costs a page fault per page.
    std::vector<std::unique_ptr<uint8_t[]>> spare_;
    std::vector<std::string> sources_;
    std::map<uint64_t, uint64_t> extentAt_;  // offset -> end of every extent, sealed or not
    std::vector<SourceRun> pending_;         // not sealed yet; the builder's thread only
    // Shared with the helpers: extents_ grows (under copyLock_, one batch at a
    // time) while they copy the sealed ones; a sealed extent changes only in
    // its crc, which its helper writes.
    std::mutex copyLock_;
    std::condition_variable copyWake_;
    std::deque<SourceRun> extents_;  // sealed, in the order they were added
    // Chunk writes by index; the builder adds and removes entries, a helper
    // fills in runs, error and done.
    std::map<uint64_t, ChunkWrite> writes_;
    std::deque<uint64_t> writeQueue_;  // indexes not yet taken by a helper
    std::condition_variable writeDone_;
    size_t sealed_ = 0, taken_ = 0;
    uint64_t unsealedBytes_ = 0;  // added since the last seal; the builder's thread only
    bool stopping_ = false;
    int copyError_ = 0;
    std::string copyErrorPath_;
    std::vector<std::thread> copiers_;
};

}  // namespace brovimage
