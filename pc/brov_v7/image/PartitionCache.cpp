#include "PartitionCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "AreaImage.h"
#include "romcrc32.h"

namespace brovimage {
namespace {

// Moves length bytes with pread or pwrite; a call that moves nothing is the
// end of the source (pread) or a full disk (pwrite).
template <typename Call, typename Byte>
bool MoveAll(Call call, int fd, Byte* p, uint64_t length, uint64_t at, int nothingMoved,
             int* error) {
    for (uint64_t done = 0; done < length;) {
        const ssize_t n = call(fd, p + done, size_t(length - done), off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : nothingMoved;
            return false;
        }
        done += uint64_t(n);
    }
    return true;
}

bool PwriteAll(int fd, const uint8_t* p, uint64_t length, uint64_t at, int* error) {
    return MoveAll(pwrite, fd, p, length, at, ENOSPC, error);
}

// A source that became shorter gives ENODATA.
bool PreadAll(int fd, uint8_t* p, uint64_t length, uint64_t at, int* error) {
    return MoveAll(pread, fd, p, length, at, ENODATA, error);
}

}  // namespace

PartitionCache::PartitionCache(size_t budgetBytes, unsigned copyThreads)
    : budgetChunks_(std::max<size_t>(2, budgetBytes / kChunkBytes)),
      copyThreads_(copyThreads != 0 ? copyThreads
                                    : std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1) {
}

PartitionCache::~PartitionCache() {
    StopCopiers();
}

void PartitionCache::Abandon() {
    {
        std::lock_guard<std::mutex> lock(copyLock_);
        if (copyError_ == 0) copyError_ = ECANCELED;
    }
    StopCopiers();
}

void PartitionCache::StopCopiers() {
    {
        std::lock_guard<std::mutex> lock(copyLock_);
        stopping_ = true;
    }
    copyWake_.notify_all();
    for (std::thread& t : copiers_) t.join();
    copiers_.clear();
    stopping_ = false;
}

void PartitionCache::Start(int fd, uint64_t base) {
    StopCopiers();
    fd_ = fd;
    base_ = base;
    extent_ = 0;
    error_ = 0;
    errorPath_.clear();
    for (Chunk& c : chunks_)
        if (c.data) spare_.push_back(std::move(c.data));
    for (auto& w : writes_) spare_.push_back(std::move(w.second.data));
    writes_.clear();
    writeQueue_.clear();
    chunks_.clear();
    held_.clear();
    sources_.clear();
    extents_.clear();
    extentAt_.clear();
    pending_.clear();
    sealed_ = taken_ = 0;
    unsealedBytes_ = 0;
    copyError_ = 0;
    copyErrorPath_.clear();
}

bool PartitionCache::Fail(int error, const std::string& path) {
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
        errorPath_ = path;
    }
    return false;
}

// The runs of sectors with content, clipped to the extent.
std::vector<PartitionCache::Piece> PartitionCache::Runs(uint64_t index) const {
    const Chunk& c = chunks_[index];
    std::vector<Piece> runs;
    const uint64_t start = index * kChunkBytes;
    const uint32_t sectors =
        uint32_t(std::min<uint64_t>(kSectorsPerChunk, (extent_ - start + kSector - 1) / kSector));
    for (uint32_t s = 0; s < sectors;) {
        if (!c.Has(s)) {
            ++s;
            continue;
        }
        uint32_t e = s;
        while (e < sectors && c.Has(e)) ++e;
        const uint64_t length =
            std::min<uint64_t>(uint64_t(e) * kSector, extent_ - start) - uint64_t(s) * kSector;
        runs.push_back({start + uint64_t(s) * kSector, length, 0});
        s = e;
    }
    return runs;
}

// Each run goes to the file with its CRC.
bool PartitionCache::WriteRuns(const uint8_t* data, uint64_t index, std::vector<Piece>& runs,
                               int* error) const {
    for (Piece& r : runs) {
        const uint8_t* p = data + (r.offset - index * kChunkBytes);
        if (!PwriteAll(fd_, p, r.length, base_ + r.offset, error)) return false;
        r.crc = UpdateCrc32(p, size_t(r.length), 0);
    }
    return true;
}

bool PartitionCache::WriteChunk(uint64_t index) {
    Chunk& c = chunks_[index];
    c.pieces = Runs(index);
    int error = 0;
    if (!WriteRuns(c.data.get(), index, c.pieces, &error)) return Fail(error);
    c.dirty = false;
    return true;
}

// A dirty chunk goes to a helper, which writes it while the volume is laid
// out: the write is most of the cost of a chunk.
bool PartitionCache::Evict(uint64_t index) {
    Chunk& c = chunks_[index];
    if (c.dirty) {
        c.pieces.clear();
        c.dirty = false;
        {
            std::lock_guard<std::mutex> lock(copyLock_);
            ChunkWrite& w = writes_[index];
            w.data = std::move(c.data);
            w.runs = Runs(index);
            writeQueue_.push_back(index);
        }
        StartCopiers();
        copyWake_.notify_one();
    } else {
        spare_.push_back(std::move(c.data));
    }
    held_.erase(std::find(held_.begin(), held_.end(), index));
    return true;
}

// Takes back the chunk writes that are done: their pieces into their chunks
// and their buffers as spares. With index, waits for that chunk's write and
// gives its buffer, whose bytes are still the chunk's.
bool PartitionCache::CollectWrites(uint64_t index, bool waitForOne,
                                   std::unique_ptr<uint8_t[]>* mine) {
    std::unique_lock<std::mutex> lock(copyLock_);
    if (index != kNoChunk && writes_.count(index) != 0)
        writeDone_.wait(lock, [&] { return writes_.at(index).done; });
    else if (waitForOne && !writes_.empty())
        writeDone_.wait(lock, [&] {
            return std::any_of(writes_.begin(), writes_.end(),
                               [](const auto& w) { return w.second.done; });
        });
    int error = 0;
    for (auto it = writes_.begin(); it != writes_.end();) {
        ChunkWrite& w = it->second;
        if (!w.done) {
            ++it;
            continue;
        }
        if (w.error != 0 && error == 0) error = w.error;
        chunks_[it->first].pieces = std::move(w.runs);
        if (it->first == index && mine)
            *mine = std::move(w.data);
        else
            spare_.push_back(std::move(w.data));
        it = writes_.erase(it);
    }
    lock.unlock();
    return error == 0 || Fail(error);
}

PartitionCache::Chunk* PartitionCache::Hold(uint64_t index) {
    if (fd_ < 0) {
        Fail(EBADF);
        return nullptr;
    }
    if (index >= chunks_.size()) chunks_.resize(index + 1);
    Chunk* c = &chunks_[index];
    c->lastUse = ++tick_;
    if (c->data) return c;
    while (held_.size() >= budgetChunks_) {
        const auto oldest = std::min_element(
            held_.begin(), held_.end(),
            [this](uint64_t a, uint64_t b) { return chunks_[a].lastUse < chunks_[b].lastUse; });
        if (!Evict(*oldest)) return nullptr;
    }
    std::unique_ptr<uint8_t[]> back;
    if (!CollectWrites(index, false, &back)) return nullptr;
    c = &chunks_[index];
    if (back) {
        c->data = std::move(back);
        held_.push_back(index);
        return c;
    }
    if (spare_.empty() && !CollectWrites(kNoChunk, writes_.size() >= kMaxChunkWrites, nullptr))
        return nullptr;
    if (!spare_.empty()) {
        c->data = std::move(spare_.back());
        spare_.pop_back();
    } else {
        c->data.reset(new (std::nothrow) uint8_t[kChunkBytes]);
    }
    if (!c->data) {
        Fail(ENOMEM);
        return nullptr;
    }
    // Only sectors with content are ever read from the buffer: no clearing.
    for (const Piece& p : c->pieces) {
        int error = 0;
        if (!PreadAll(fd_, c->data.get() + (p.offset - index * kChunkBytes), p.length,
                      base_ + p.offset, &error)) {
            spare_.push_back(std::move(c->data));
            Fail(error);
            return nullptr;
        }
    }
    held_.push_back(index);
    return c;
}

void PartitionCache::Extend(uint64_t end) {
    extent_ = std::max(extent_, end);
}

bool PartitionCache::OverlapsExtent(uint64_t offset, uint64_t length) const {
    auto it = extentAt_.upper_bound(offset);
    if (it != extentAt_.begin() && std::prev(it)->second > offset) return true;
    return it != extentAt_.end() && it->first < offset + length;
}

bool PartitionCache::Read(uint64_t offset, void* data, size_t length) {
    Extend(offset + length);
    // Extent bytes live in their source until the end: a read of them would
    // see zeros, so it is refused rather than answered wrongly.
    if (OverlapsExtent(offset, length)) return Fail(EINVAL);
    auto* out = static_cast<uint8_t*>(data);
    while (length > 0) {
        const uint64_t index = offset / kChunkBytes;
        const uint32_t at = uint32_t(offset % kChunkBytes);
        const size_t n = std::min<size_t>(length, kChunkBytes - at);
        bool any = false;
        if (index < chunks_.size())
            for (uint32_t s = at / kSector; s <= (at + n - 1) / kSector && !any; ++s)
                any = chunks_[index].Has(s);
        if (!any) {
            std::memset(out, 0, n);  // never written
        } else {
            Chunk* c = Hold(index);
            if (!c) return false;
            for (size_t i = 0; i < n;) {
                const uint32_t s = uint32_t((at + i) / kSector);
                const size_t piece = std::min<size_t>(n - i, (s + 1) * size_t(kSector) - (at + i));
                if (c->Has(s))
                    std::memcpy(out + i, c->data.get() + at + i, piece);
                else
                    std::memset(out + i, 0, piece);
                i += piece;
            }
        }
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool PartitionCache::Write(uint64_t offset, const void* data, size_t length) {
    if (OverlapsExtent(offset, length)) return Fail(EINVAL);
    Extend(offset + length);
    const auto* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint64_t index = offset / kChunkBytes;
        const uint32_t at = uint32_t(offset % kChunkBytes);
        const size_t n = std::min<size_t>(length, kChunkBytes - at);
        Chunk* c = Hold(index);
        if (!c) return false;
        // A sector written in part for the first time starts as zeros.
        const uint32_t first = at / kSector, last = uint32_t((at + n - 1) / kSector);
        for (uint32_t s : {first, last})
            if (!c->Has(s)) std::memset(c->data.get() + uint64_t(s) * kSector, 0, kSector);
        std::memcpy(c->data.get() + at, in, n);
        for (uint32_t s = first; s <= last; ++s) c->Mark(s);
        c->dirty = true;
        in += n;
        offset += n;
        length -= n;
    }
    return true;
}

size_t PartitionCache::AddSource(const std::string& path) {
    sources_.push_back(path);
    return sources_.size() - 1;
}

bool PartitionCache::AddExtent(uint64_t offset, uint64_t length, size_t source,
                               uint64_t sourceOffset, uint64_t dataLength) {
    if (dataLength == 0) dataLength = length;
    if (length == 0 || offset % kSector != 0 || length % kSector != 0 || dataLength > length ||
        source >= sources_.size() || OverlapsExtent(offset, length))
        return false;
    for (uint64_t at = offset; at < offset + length; at += kSector) {
        const uint64_t index = at / kChunkBytes;
        if (index < chunks_.size() && chunks_[index].Has(uint32_t(at % kChunkBytes / kSector)))
            return false;
    }
    Extend(offset + length);
    unsealedBytes_ += length;
    // Unsealed runs are the builder's alone: no lock until they are handed over.
    if (!pending_.empty()) {
        SourceRun& last = pending_.back();
        if (last.path == sources_[source] && last.dataLength == last.length &&
            last.offset + last.length == offset &&
            last.sourceOffset + last.length == sourceOffset) {
            last.length += length;
            last.dataLength += dataLength;
            extentAt_[last.offset] = last.offset + last.length;
            return true;
        }
    }
    pending_.push_back({offset, length, sources_[source], sourceOffset, dataLength});
    extentAt_[offset] = offset + length;
    return true;
}

void PartitionCache::SealExtents(uint64_t atLeast) {
    if (unsealedBytes_ < atLeast) return;
    unsealedBytes_ = 0;
    if (pending_.empty()) return;
    {
        std::lock_guard<std::mutex> lock(copyLock_);
        for (SourceRun& run : pending_) extents_.push_back(std::move(run));
        sealed_ = extents_.size();
    }
    pending_.clear();
    StartCopiers();
    copyWake_.notify_all();
}

void PartitionCache::StartCopiers() {
    while (copiers_.size() < copyThreads_) copiers_.emplace_back([this] { CopyLoop(); });
}

// The disk starts on the image while it is built rather than at the final
// flush, in large runs: a range is handed over once the copies have gone a
// whole window past it (extents are taken in order and are small next to the
// window, so it is written by then; if not, the flush takes the rest).
void PartitionCache::StartWriteback(uint64_t from, uint64_t to) const {
    constexpr uint64_t kWindow = uint64_t(8) << 20;
    for (uint64_t b = (from / kWindow + 1) * kWindow; b <= to; b += kWindow)
        if (b >= 2 * kWindow)
            sync_file_range(fd_, off_t(b - 2 * kWindow), off_t(kWindow), SYNC_FILE_RANGE_WRITE);
}

// Each helper takes the next sealed extent, reads it from its source, takes
// its CRC and writes it to the image.
void PartitionCache::CopyLoop() {
    std::vector<uint8_t> buffer(size_t(1) << 20);
    for (;;) {
        SourceRun* e = nullptr;
        std::string path;
        {
            std::unique_lock<std::mutex> lock(copyLock_);
            copyWake_.wait(
                lock, [this] { return stopping_ || taken_ < sealed_ || !writeQueue_.empty(); });
            // Chunk writes first: the builder may wait for their buffers.
            if (!writeQueue_.empty()) {
                const uint64_t index = writeQueue_.front();
                writeQueue_.pop_front();
                ChunkWrite& w = writes_.at(index);
                int error = copyError_ != 0 ? ECANCELED : 0;
                if (error == 0) {
                    lock.unlock();
                    WriteRuns(w.data.get(), index, w.runs, &error);
                    lock.lock();
                    if (error != 0 && copyError_ == 0) copyError_ = error;
                }
                w.error = error;
                w.done = true;
                writeDone_.notify_all();
                continue;
            }
            if (taken_ >= sealed_) return;
            e = &extents_[taken_++];
            if (copyError_ != 0) continue;  // the build has failed: the rest need no copy
            path = e->path;
        }
        int error = 0;
        bool imageFault = false;
        const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        bool ok = in >= 0;
        if (!ok) error = errno;
        uint32_t crc = 0;
        for (uint64_t done = 0; ok && done < e->length;) {
            const uint64_t n = std::min<uint64_t>(buffer.size(), e->length - done);
            const uint64_t data = e->dataLength > done ? std::min(n, e->dataLength - done) : 0;
            ok = PreadAll(in, buffer.data(), data, e->sourceOffset + done, &error);
            if (!ok) break;
            std::memset(buffer.data() + data, 0, size_t(n - data));
            crc = UpdateCrc32(buffer.data(), size_t(n), crc);
            // The zeros after a file's last byte are written too: a hole
            // there would leave the image in thousands of pieces, each of
            // which its deletion pays for.
            const uint64_t at = base_ + e->offset + done;
            ok = PwriteAll(fd_, buffer.data(), n, at, &error);
            imageFault = !ok;
            if (ok) StartWriteback(at, at + n);
            done += n;
        }
        if (in >= 0) close(in);
        e->crc = crc;
        if (!ok) {
            std::lock_guard<std::mutex> lock(copyLock_);
            if (copyError_ == 0) {
                copyError_ = error != 0 ? error : EIO;
                copyErrorPath_ = imageFault ? std::string() : path;
            }
        }
    }
}

bool PartitionCache::Finish(uint32_t* crc) {
    if (fd_ < 0) return Fail(EBADF);
    if (error_ != 0) return false;
    for (uint64_t i = 0; i < chunks_.size(); ++i) {
        Chunk& c = chunks_[i];
        if (c.data) {
            if (c.dirty && !WriteChunk(i)) return false;
            spare_.push_back(std::move(c.data));
        }
    }
    held_.clear();
    SealExtents();
    StopCopiers();
    if (copyError_ != 0) return Fail(copyError_, copyErrorPath_);
    if (!CollectWrites(kNoChunk, false, nullptr)) return false;
    spare_.clear();
    std::vector<Piece> pieces;
    for (const Chunk& c : chunks_) pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
    for (const SourceRun& e : extents_) pieces.push_back({e.offset, e.length, e.crc});
    if (ftruncate(fd_, off_t(base_ + extent_)) != 0) return Fail(errno);
    // Pieces never overlap; the bytes between them are zeros.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    uint32_t value = 0;
    uint64_t at = 0;
    for (const Piece& p : pieces) {
        value =
            areaimage::CombineCrc(areaimage::CrcAfterZeros(value, p.offset - at), p.crc, p.length);
        at = p.offset + p.length;
    }
    *crc = areaimage::CrcAfterZeros(value, extent_ - at);
    return true;
}

}  // namespace brovimage
