/*
 * Simulates a wave input whose recording is paced by a clock. Callers queue buffers, and one
 * worker thread fills the head buffer from a tone or a file up to the frame the clock has reached,
 * then hands it back through the dispatcher. The device's state is shared under mutex_, and
 * changed_ wakes the worker when that state moves. The order is Open, Prepare, AddBuffer, Start,
 * then Reset to get queued buffers back, and Close once the queue is empty.
 */
#include "WaveIn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "NvBaseLog.h"
#include "NvOsClock.h"
#include "WavFile.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrameBytes = 4;
// The data chunk's header must begin within this first 1 MiB; a file with longer chunks before it
// is refused by the parser.
constexpr size_t kHeaderRead = 1u << 20;

}  // namespace

void ToneSource::Fill(uint8_t* out, uint32_t bytes) {
    const double step = 2.0 * M_PI * 1000.0 / kRate;
    // Bytes after the last whole frame are left untouched.
    for (uint32_t i = 0; i + kFrameBytes <= bytes; i += kFrameBytes) {
        // The phase from the frame number modulo one period of the pair
        // (441 frames are 10 cycles), so that it never loses precision.
        const int16_t v = int16_t(std::lround(16384.0 * std::sin(step * double(frame_ % 441))));
        ++frame_;
        // Samples are little-endian. Frame 11 is near the peak: v is 16384, 0x4000, so each
        // channel gets 00 40.
        out[i] = out[i + 2] = uint8_t(v);
        out[i + 1] = out[i + 3] = uint8_t(uint16_t(v) >> 8);
    }
}

WavFileSource::~WavFileSource() {
    // The failing paths of Open leave the descriptor to this destructor.
    if (fd_ >= 0) close(fd_);
}

bool WavFileSource::Open(const std::string& path, std::string* error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "not a file";
        return false;
    }
    // A file smaller than the limit is read whole, and an empty one gives an empty vector that the
    // parser refuses.
    std::vector<uint8_t> head(std::min<size_t>(size_t(st.st_size), kHeaderRead));
    size_t got = 0;
    // pread may return fewer bytes than asked, so the read goes on until the vector is full; 0
    // means that the file shrank after fstat.
    while (got < head.size()) {
        const ssize_t n = pread(fd_, head.data() + got, head.size() - got, off_t(got));
        if (n <= 0) {
            *error = n < 0 ? std::strerror(errno) : "shorter than its size";
            return false;
        }
        got += size_t(n);
    }
    WavInfo info;
    if (!WavParseHeader(head.data(), head.size(), uint64_t(st.st_size), &info, error)) return false;
    // An extensible header with the PCM sub-format passes, since the parser has already put the
    // sub-format's tag in formatTag.
    if (info.formatTag != kWaveFormatPcm || info.channels != 2 || info.samplesPerSec != kRate ||
        info.bitsPerSample != 16 || info.blockAlign != kFrameBytes) {
        *error = "format " + std::to_string(info.formatTag) + ", " + std::to_string(info.channels) +
                 " channels, " + std::to_string(info.samplesPerSec) + " Hz, " +
                 std::to_string(info.bitsPerSample) +
                 " bits; the input records PCM, 2 channels, 44100 Hz, 16 bits";
        return false;
    }
    next_ = info.dataOffset;
    end_ = info.dataOffset + info.dataBytes;
    return true;
}

// Copies sample bytes until the request or the file's range is used up, then zeroes the rest. With
// 476 bytes left, a request for 1024 gets those and 548 zeros; later requests are all zeros.
void WavFileSource::Fill(uint8_t* out, uint32_t bytes) {
    uint32_t done = 0;
    while (done < bytes && next_ < end_) {
        // The minimum is taken in 64 bits, so a long remainder isn't cut before the comparison.
        const size_t want = size_t(std::min<uint64_t>(bytes - done, end_ - next_));
        const ssize_t n = pread(fd_, out + done, want, off_t(next_));
        if (n <= 0) {
            // Moving the end here also keeps later calls from trying the read again.
            end_ = next_;  // a file cut short goes silent
            break;
        }
        done += uint32_t(n);
        next_ += uint64_t(n);
    }
    std::memset(out + done, 0, bytes - done);
}

// Drops queued buffers without posting kWimData for them and posts no kWimClose, unlike Reset and
// Close.
WaveInDevice::~WaveInDevice() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) return;
    queue_.clear();
    closing_ = true;
    changed_.notify_all();
    // The worker needs mutex_ to see closing_ and leave, so joining with it held would never
    // finish.
    lock.unlock();
    worker_.join();
}

void WaveInDevice::SetSourceFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    sourcePath_ = path;
}

std::string WaveInDevice::SourceError() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sourceError_;
}

void WaveInDevice::FailNextOpen(uint32_t result) {
    std::lock_guard<std::mutex> guard(mutex_);
    failNextOpen_ = result;
}

std::vector<std::string> WaveInDevice::Calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

void WaveInDevice::SetAbsent(bool absent) {
    std::lock_guard<std::mutex> guard(mutex_);
    absent_ = absent;
}

bool WaveInDevice::IsOpen() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_;
}

// Called with mutex_ held. Returning the result lets each call record and return it in one
// statement.
uint32_t WaveInDevice::Log(const char* call, uint32_t result) {
    calls_.push_back(std::string(call) + " " + std::to_string(result));
    return result;
}

// The task carries its own copy of notify_ and no pointer to the device, so it may run after
// Close; the header must still exist then. The dispatcher is called with mutex_ held and should
// queue the task: a notify run on the spot that called the device would deadlock.
void WaveInDevice::Post(uint32_t message, WaveHeader* header) {
    if (dispatcher_) dispatcher_([notify = notify_, message, header] { notify(message, header); });
}

uint64_t WaveInDevice::FramesSinceStart() const {
    const uint64_t now = NvOsClockCurrent().MonotonicNanos();
    // The product needs 128 bits, as 64 would overflow after about 4.8 days at 44100 Hz. Division
    // rounds down, so a frame counts once it is complete.
    return now <= startNs_ ? 0
                           : uint64_t((unsigned __int128)(now - startNs_) * kRate / 1000000000u);
}

uint32_t WaveInDevice::Open(const WaveFormat& format, WaveInNotify notify,
                            WaveInDispatcher dispatcher) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (open_) return Log("open", MMSYSERR_ALLOCATED);
    if (absent_) return Log("open", MMSYSERR_NODRIVER);
    // The fault is used up by one open. An absent device returns before this point and leaves it
    // armed.
    if (failNextOpen_) {
        const uint32_t result = failNextOpen_;
        failNextOpen_ = 0;
        return Log("open", result);
    }
    if (format.formatTag != kWaveFormatPcm || format.channels != 2 ||
        format.samplesPerSec != kRate || format.bitsPerSample != 16 ||
        format.blockAlign != kFrameBytes || format.avgBytesPerSec != kRate * kFrameBytes)
        return Log("open", WAVERR_BADFORMAT);
    sourceError_.clear();
    if (sourcePath_.empty()) {
        // Each open makes a new source, so the tone starts at frame 0 and a file at its first
        // sample. Reset and Start keep the source, which goes on from where it was.
        source_ = std::make_unique<ToneSource>();
    } else {
        auto file = std::make_unique<WavFileSource>();
        std::string error;
        if (!file->Open(sourcePath_, &error)) {
            sourceError_ = sourcePath_ + ": " + error;
            NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, "WaveInDevice", "audio input %s",
                           sourceError_.c_str());
            return Log("open", MMSYSERR_NODRIVER);
        }
        source_ = std::move(file);
    }
    open_ = true;
    // A previous Close leaves closing_ true, and the new worker would quit at once.
    closing_ = false;
    started_ = false;
    notify_ = std::move(notify);
    dispatcher_ = std::move(dispatcher);
    // The worker can't pass its first lock until Open returns, so kWimOpen is posted ahead of any
    // kWimData.
    worker_ = std::thread(&WaveInDevice::Worker, this);
    Post(kWimOpen, nullptr);
    return Log("open", MMSYSERR_NOERROR);
}

uint32_t WaveInDevice::Prepare(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return Log("prepare", MMSYSERR_INVALHANDLE);
    if (!header || !header->data) return Log("prepare", MMSYSERR_INVALPARAM);
    header->flags |= kWhdrPrepared;
    return Log("prepare", MMSYSERR_NOERROR);
}

uint32_t WaveInDevice::Unprepare(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return Log("unprepare", MMSYSERR_INVALHANDLE);
    if (!header) return Log("unprepare", MMSYSERR_INVALPARAM);
    // The worker still writes into a queued buffer, so it can't be released yet.
    if (header->flags & kWhdrInQueue) return Log("unprepare", WAVERR_STILLPLAYING);
    header->flags &= ~kWhdrPrepared;
    return Log("unprepare", MMSYSERR_NOERROR);
}

// Queues the pointer itself, so the header and its data must stay in place until kWimData returns
// them. The flags go from 0x03 (done, prepared) to 0x12 (prepared, queued), and back to 0x03 when
// the buffer is returned.
uint32_t WaveInDevice::AddBuffer(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return Log("add", MMSYSERR_INVALHANDLE);
    if (!header || !header->data) return Log("add", MMSYSERR_INVALPARAM);
    if (!(header->flags & kWhdrPrepared)) return Log("add", WAVERR_UNPREPARED);
    if (header->flags & kWhdrInQueue) return Log("add", WAVERR_STILLPLAYING);
    header->bytesRecorded = 0;
    header->flags = (header->flags & ~kWhdrDone) | kWhdrInQueue;
    queue_.push_back(header);
    changed_.notify_all();
    return Log("add", MMSYSERR_NOERROR);
}

uint32_t WaveInDevice::Start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return Log("start", MMSYSERR_INVALHANDLE);
    // A repeated Start succeeds but keeps the first start time, so the position doesn't jump back.
    if (!started_) {
        started_ = true;
        ++generation_;
        startNs_ = NvOsClockCurrent().MonotonicNanos();
        capturedFrames_ = 0;
        changed_.notify_all();
    }
    return Log("start", MMSYSERR_NOERROR);
}

uint32_t WaveInDevice::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return Log("reset", MMSYSERR_INVALHANDLE);
    // The buffer being filled comes back with what the clock has given it.
    if (started_ && !queue_.empty()) CatchUp(queue_.front());
    started_ = false;
    // If Start follows at once, started_ is true again before the worker looks; the changed
    // generation still ends its wait on the old deadline.
    ++generation_;
    capturedFrames_ = 0;
    for (WaveHeader* h : queue_) {
        h->flags = (h->flags & ~kWhdrInQueue) | kWhdrDone;
        Post(kWimData, h);
    }
    queue_.clear();
    changed_.notify_all();
    return Log("reset", MMSYSERR_NOERROR);
}

uint32_t WaveInDevice::Close() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) return Log("close", MMSYSERR_INVALHANDLE);
    if (!queue_.empty()) return Log("close", WAVERR_STILLPLAYING);
    closing_ = true;
    changed_.notify_all();
    // While the lock is released for the join, open_ stays true, so an Open from another thread
    // gets MMSYSERR_ALLOCATED.
    lock.unlock();
    worker_.join();
    lock.lock();
    open_ = false;
    started_ = false;
    // The worker calls source_->Fill, so the source can go only after the join.
    source_.reset();
    Post(kWimClose, nullptr);
    return Log("close", MMSYSERR_NOERROR);
}

uint32_t WaveInDevice::Position(uint32_t* bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!open_) return Log("position", MMSYSERR_INVALHANDLE);
    if (!bytes) return Log("position", MMSYSERR_INVALPARAM);
    *bytes = started_ ? uint32_t(FramesSinceStart() * kFrameBytes) : 0;
    return MMSYSERR_NOERROR;  // polled by a timer: not logged
}

// Fills from the frames that the clock has passed and capturedFrames_ has not. Time spent with an
// empty queue stays as backlog: after one second there are 44100 frames waiting, and a newly added
// buffer of 256 frames is filled at once.
uint32_t WaveInDevice::CatchUp(WaveHeader* h) {
    // A length of 1026 gives 1024; under 4 gives 0, and the worker returns such a buffer empty.
    const uint32_t usable = h->bufferLength / kFrameBytes * kFrameBytes;
    const uint64_t now = FramesSinceStart();
    if (now > capturedFrames_ && h->bytesRecorded < usable) {
        const uint32_t n = uint32_t(
            std::min<uint64_t>(usable - h->bytesRecorded, (now - capturedFrames_) * kFrameBytes));
        source_->Fill(h->data + h->bytesRecorded, n);
        h->bytesRecorded += n;
        capturedFrames_ += n / kFrameBytes;
    }
    return usable;
}

// Holds mutex_ except while waiting, and looks at the state and the queue head afresh after each
// wait, since Reset may have returned the buffer it was filling.
void WaveInDevice::Worker() {
    // The reference is kept for the thread's life, so a clock must be installed before Open and
    // outlast the worker.
    NvOsClock& clock = NvOsClockCurrent();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
        if (!started_ || queue_.empty()) {
            clock.WaitUntil(lock, changed_, kNvOsNoDeadline,
                            [&] { return closing_ || (started_ && !queue_.empty()); });
            continue;
        }
        WaveHeader* h = queue_.front();
        const uint32_t usable = CatchUp(h);
        if (h->bytesRecorded >= usable) {
            queue_.pop_front();
            h->flags = (h->flags & ~kWhdrInQueue) | kWhdrDone;
            Post(kWimData, h);
            // Going round without a wait lets one large clock step fill several buffers in turn.
            continue;
        }
        // Sleeps until the clock has the frames that fill the buffer.
        const uint64_t frames = capturedFrames_ + (usable - h->bytesRecorded) / kFrameBytes;
        // Rounded up to match the rounding down in FramesSinceStart: 256 frames need 5,804,989 ns,
        // and one less gives 255. A deadline rounded down would already have passed with the frame
        // still missing, and the loop would spin.
        const uint64_t deadline = startNs_ + (frames * 1000000000ull + kRate - 1) / kRate;
        const uint64_t generation = generation_;
        clock.WaitUntil(lock, changed_, deadline,
                        [&] { return closing_ || generation_ != generation || !started_; });
    }
}
