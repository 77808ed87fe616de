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
bool MoveAll(Call call, int fd, Byte* p, uint64_t length, uint64_t at, int nothingMoved, int* error)
{
    for (uint64_t done = 0; done < length;) {
        const ssize_t n = call(fd, p + done, size_t(length - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : nothingMoved;
            return false;
        }
        done += uint64_t(n);
    }
    return true;
}

bool PwriteAll(int fd, const uint8_t* p, uint64_t length, uint64_t at, int* error)
{
    return MoveAll(pwrite, fd, p, length, at, ENOSPC, error);
}

// A source that became shorter gives ENODATA.
bool PreadAll(int fd, uint8_t* p, uint64_t length, uint64_t at, int* error)
{
    return MoveAll(pread, fd, p, length, at, ENODATA, error);
}

} // namespace

PartitionCache::PartitionCache(size_t budgetBytes, unsigned copyThreads)
    : budgetChunks_(std::max<size_t>(2, budgetBytes / kChunkBytes)),
      copyThreads_(copyThreads != 0 ? copyThreads : std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1)
{
}

PartitionCache::~PartitionCache()
{
    StopCopiers();
}

void PartitionCache::Abandon()
{
    {
        std::lock_guard<std::mutex> lock(copyLock_);
        if (copyError_ == 0)
            copyError_ = ECANCELED;
    }
    StopCopiers();
}

void PartitionCache::StopCopiers()
{
    {
        std::lock_guard<std::mutex> lock(copyLock_);
        stopping_ = true;
    }
    copyWake_.notify_all();
    for (std::thread& t : copiers_)
        t.join();
    copiers_.clear();
    stopping_ = false;
}

void PartitionCache::Start(int fd, uint64_t base)
{
    StopCopiers();
    fd_ = fd;
    base_ = base;
    extent_ = 0;
    error_ = 0;
    errorPath_.clear();
    for (Chunk& c : chunks_)
        if (c.data)
            spare_.push_back(std::move(c.data));
    chunks_.clear();
    held_.clear();
    sources_.clear();
    extents_.clear();
    extentAt_.clear();
    sealed_ = taken_ = 0;
    copyError_ = 0;
    copyErrorPath_.clear();
}

bool PartitionCache::Fail(int error, const std::string& path)
{
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
        errorPath_ = path;
    }
    return false;
}

// Each run of sectors with content goes to the file with its CRC.
bool PartitionCache::WriteChunk(uint64_t index)
{
    Chunk& c = chunks_[index];
    c.pieces.clear();
    const uint64_t start = index * kChunkBytes;
    const uint32_t sectors = uint32_t(std::min<uint64_t>(kSectorsPerChunk, (extent_ - start + kSector - 1) / kSector));
    for (uint32_t s = 0; s < sectors;) {
        if (!c.Has(s)) {
            ++s;
            continue;
        }
        uint32_t e = s;
        while (e < sectors && c.Has(e))
            ++e;
        const uint8_t* p = c.data.get() + uint64_t(s) * kSector;
        const uint64_t length = std::min<uint64_t>(uint64_t(e) * kSector, extent_ - start) - uint64_t(s) * kSector;
        int error = 0;
        if (!PwriteAll(fd_, p, length, base_ + start + uint64_t(s) * kSector, &error))
            return Fail(error);
        c.pieces.push_back({start + uint64_t(s) * kSector, length, UpdateCrc32(p, size_t(length), 0)});
        s = e;
    }
    c.dirty = false;
    return true;
}

bool PartitionCache::Evict(uint64_t index)
{
    Chunk& c = chunks_[index];
    if (c.dirty && !WriteChunk(index))
        return false;
    spare_.push_back(std::move(c.data));
    held_.erase(std::find(held_.begin(), held_.end(), index));
    return true;
}

PartitionCache::Chunk* PartitionCache::Hold(uint64_t index)
{
    if (fd_ < 0) {
        Fail(EBADF);
        return nullptr;
    }
    if (index >= chunks_.size())
        chunks_.resize(index + 1);
    Chunk* c = &chunks_[index];
    c->lastUse = ++tick_;
    if (c->data)
        return c;
    while (held_.size() >= budgetChunks_) {
        const auto oldest = std::min_element(held_.begin(), held_.end(), [this](uint64_t a, uint64_t b) {
            return chunks_[a].lastUse < chunks_[b].lastUse;
        });
        if (!Evict(*oldest))
            return nullptr;
    }
    c = &chunks_[index];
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
        if (!PreadAll(fd_, c->data.get() + (p.offset - index * kChunkBytes), p.length, base_ + p.offset, &error)) {
            spare_.push_back(std::move(c->data));
            Fail(error);
            return nullptr;
        }
    }
    held_.push_back(index);
    return c;
}

void PartitionCache::Extend(uint64_t end)
{
    extent_ = std::max(extent_, end);
}

bool PartitionCache::OverlapsExtent(uint64_t offset, uint64_t length) const
{
    auto it = extentAt_.upper_bound(offset);
    if (it != extentAt_.begin()) {
        const SourceRun& before = extents_[std::prev(it)->second];
        if (before.offset + before.length > offset)
            return true;
    }
    return it != extentAt_.end() && it->first < offset + length;
}

bool PartitionCache::Read(uint64_t offset, void* data, size_t length)
{
    Extend(offset + length);
    // Extent bytes live in their source until the end: a read of them would
    // see zeros, so it is refused rather than answered wrongly.
    if (OverlapsExtent(offset, length))
        return Fail(EINVAL);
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
            std::memset(out, 0, n); // never written
        } else {
            Chunk* c = Hold(index);
            if (!c)
                return false;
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

bool PartitionCache::Write(uint64_t offset, const void* data, size_t length)
{
    if (OverlapsExtent(offset, length))
        return Fail(EINVAL);
    Extend(offset + length);
    const auto* in = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint64_t index = offset / kChunkBytes;
        const uint32_t at = uint32_t(offset % kChunkBytes);
        const size_t n = std::min<size_t>(length, kChunkBytes - at);
        Chunk* c = Hold(index);
        if (!c)
            return false;
        // A sector written in part for the first time starts as zeros.
        const uint32_t first = at / kSector, last = uint32_t((at + n - 1) / kSector);
        for (uint32_t s : {first, last})
            if (!c->Has(s))
                std::memset(c->data.get() + uint64_t(s) * kSector, 0, kSector);
        std::memcpy(c->data.get() + at, in, n);
        for (uint32_t s = first; s <= last; ++s)
            c->Mark(s);
        c->dirty = true;
        in += n;
        offset += n;
        length -= n;
    }
    return true;
}

size_t PartitionCache::AddSource(const std::string& path)
{
    std::lock_guard<std::mutex> lock(copyLock_); // the helpers read the list
    sources_.push_back(path);
    return sources_.size() - 1;
}

bool PartitionCache::AddExtent(uint64_t offset, uint64_t length, size_t source, uint64_t sourceOffset)
{
    if (length == 0 || offset % kSector != 0 || length % kSector != 0 || source >= sources_.size() ||
        OverlapsExtent(offset, length))
        return false;
    for (uint64_t at = offset; at < offset + length; at += kSector) {
        const uint64_t index = at / kChunkBytes;
        if (index < chunks_.size() && chunks_[index].Has(uint32_t(at % kChunkBytes / kSector)))
            return false;
    }
    Extend(offset + length);
    std::lock_guard<std::mutex> lock(copyLock_);
    if (extents_.size() > sealed_) {
        SourceRun& last = extents_.back();
        if (last.source == source && last.offset + last.length == offset &&
            last.sourceOffset + last.length == sourceOffset) {
            last.length += length;
            return true;
        }
    }
    extents_.push_back({offset, length, source, sourceOffset});
    extentAt_[offset] = extents_.size() - 1;
    return true;
}

void PartitionCache::SealExtents()
{
    {
        std::lock_guard<std::mutex> lock(copyLock_);
        if (sealed_ == extents_.size())
            return;
        sealed_ = extents_.size();
    }
    while (copiers_.size() < copyThreads_)
        copiers_.emplace_back([this] { CopyLoop(); });
    copyWake_.notify_all();
}

// Each helper takes the next sealed extent, reads it from its source, takes
// its CRC and writes it to the image.
void PartitionCache::CopyLoop()
{
    std::vector<uint8_t> buffer(size_t(1) << 20);
    for (;;) {
        SourceRun* e = nullptr;
        std::string path;
        {
            std::unique_lock<std::mutex> lock(copyLock_);
            copyWake_.wait(lock, [this] { return stopping_ || taken_ < sealed_; });
            if (taken_ >= sealed_)
                return;
            e = &extents_[taken_++];
            if (copyError_ != 0)
                continue; // the build has failed: the rest need no copy
            path = sources_[e->source];
        }
        int error = 0;
        bool imageFault = false;
        const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        bool ok = in >= 0;
        if (!ok)
            error = errno;
        uint32_t crc = 0;
        for (uint64_t done = 0; ok && done < e->length;) {
            const uint64_t n = std::min<uint64_t>(buffer.size(), e->length - done);
            ok = PreadAll(in, buffer.data(), n, e->sourceOffset + done, &error);
            if (!ok)
                break;
            crc = UpdateCrc32(buffer.data(), size_t(n), crc);
            ok = PwriteAll(fd_, buffer.data(), n, base_ + e->offset + done, &error);
            imageFault = !ok;
            // The disk starts on it now rather than at the final flush.
            if (ok)
                sync_file_range(fd_, off_t(base_ + e->offset + done), off_t(n), SYNC_FILE_RANGE_WRITE);
            done += n;
        }
        if (in >= 0)
            close(in);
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

bool PartitionCache::Finish(uint32_t* crc)
{
    if (fd_ < 0)
        return Fail(EBADF);
    if (error_ != 0)
        return false;
    std::vector<Piece> pieces;
    for (uint64_t i = 0; i < chunks_.size(); ++i) {
        Chunk& c = chunks_[i];
        if (c.data) {
            if (c.dirty && !WriteChunk(i))
                return false;
            spare_.push_back(std::move(c.data));
        }
        pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
    }
    held_.clear();
    spare_.clear();
    SealExtents();
    StopCopiers();
    if (copyError_ != 0)
        return Fail(copyError_, copyErrorPath_);
    for (const SourceRun& e : extents_)
        pieces.push_back({e.offset, e.length, e.crc});
    if (ftruncate(fd_, off_t(base_ + extent_)) != 0)
        return Fail(errno);
    // Pieces never overlap; the bytes between them are zeros.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    uint32_t value = 0;
    uint64_t at = 0;
    for (const Piece& p : pieces) {
        value = areaimage::CombineCrc(areaimage::CrcAfterZeros(value, p.offset - at), p.crc, p.length);
        at = p.offset + p.length;
    }
    *crc = areaimage::CrcAfterZeros(value, extent_ - at);
    return true;
}

} // namespace brovimage
