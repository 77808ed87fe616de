// The wave input on a virtual clock: buffers fill at 176,400 bytes a second
// of that clock and come back through the opener's dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NvOsClock.h"
#include "WavFile.h"
#include "WaveIn.h"

namespace {

// The UI thread of a test: notifications queue up until the test takes them.
class Inbox {
public:
    // Runs on whichever thread posts, the worker included, and with the device's lock held, so it
    // just stores the task. It captures the inbox, which must outlive the device's use of it.
    WaveInDispatcher Dispatcher() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> guard(mutex_);
            tasks_.push_back(std::move(task));
            queued_.notify_all();
        };
    }
    WaveInNotify Notify() {
        return [this](uint32_t message, WaveHeader* header) {
            // The byte count is copied when the task runs, because a header's bytesRecorded goes
            // back to 0 if it is queued again. The list needs no lock: tasks run in RunUntil, on
            // the test's own thread.
            seen.push_back({message, header, header ? header->bytesRecorded : 0});
        };
    }
    // Runs what is queued, waiting (real time, 10 s at most) until at least n ran in all.
    void RunUntil(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.size() < n) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The real-time limit keeps a missing notification from hanging the test; the
            // assertion after the loop then reports it.
            if (!queued_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) break;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // Released before the task runs, so that the worker can post meanwhile.
            lock.unlock();
            task();
        }
        ASSERT_GE(seen.size(), n);
    }
    void RunQueued() { RunUntil(seen.size() + Queued()); }
    size_t Queued() {
        std::lock_guard<std::mutex> guard(mutex_);
        return tasks_.size();
    }
    struct Seen {
        uint32_t message;
        WaveHeader* header;
        uint32_t bytes;
    };
    std::vector<Seen> seen;

private:
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
};

// Virtual nanoseconds that record this many bytes.
uint64_t NanosFor(uint64_t bytes) {
    // Rounds up as the worker's deadline does: 1024 bytes are 256 frames, or 5,804,989 ns, the
    // first instant at which the last frame counts.
    return (bytes / 4 * 1000000000ull + 44099) / 44100;
}

class WaveInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before any open, because the worker picks up its clock when its thread starts.
        NvOsClockInstall(&clock_);
        for (int i = 0; i < 2; ++i) {
            headers_[i].data = buffers_[i].data();
            headers_[i].bufferLength = 1024;
        }
    }
    void TearDown() override {
        // The device goes first, as its worker uses the clock. Left to the members' own
        // destruction, it would also outlive the inbox and the buffers, which are declared after
        // it and so destroyed before it.
        in_.reset();
        NvOsClockInstall(nullptr);
    }
    // Both buffers are queued before Start, so headers_[0] takes the first 1024 bytes and
    // headers_[1] the next. The open leaves one kWimOpen in the inbox ahead of any data.
    void OpenAndStart() {
        ASSERT_EQ(in_->Open(WaveFormat{}, inbox_.Notify(), inbox_.Dispatcher()), MMSYSERR_NOERROR);
        for (WaveHeader& h : headers_) {
            ASSERT_EQ(in_->Prepare(&h), MMSYSERR_NOERROR);
            ASSERT_EQ(in_->AddBuffer(&h), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(in_->Start(), MMSYSERR_NOERROR);
    }
    NvOsVirtualClock clock_;
    std::unique_ptr<WaveInDevice> in_ = std::make_unique<WaveInDevice>();
    Inbox inbox_;
    std::array<std::array<uint8_t, 1024>, 2> buffers_{};
    WaveHeader headers_[2];
};

TEST_F(WaveInTest, BuffersComeBackFullAtTheRateOfTheClock) {
    OpenAndStart();
    // Taking kWimOpen out now lets the count of queued tasks below be 0 while no buffer is full.
    inbox_.RunUntil(1);
    EXPECT_EQ(inbox_.seen[0].message, kWimOpen);
    // One nanosecond short of the 256th frame, 255 are complete: 255 * 4 = 1020 bytes.
    clock_.Advance(NanosFor(1024) - 1);
    uint32_t position = 0;
    ASSERT_EQ(in_->Position(&position), MMSYSERR_NOERROR);
    EXPECT_EQ(position, 1020u);
    EXPECT_EQ(inbox_.Queued(), 0u);
    clock_.Advance(1);
    inbox_.RunUntil(2);
    EXPECT_EQ(inbox_.seen[1].message, kWimData);
    EXPECT_EQ(inbox_.seen[1].header, &headers_[0]);
    EXPECT_EQ(inbox_.seen[1].bytes, 1024u);
    EXPECT_TRUE(headers_[0].flags & kWhdrDone);
    EXPECT_FALSE(headers_[0].flags & kWhdrInQueue);
    // Both channels carry the same 1-kHz tone at half of full scale.
    for (size_t frame = 0; frame < 256; ++frame) {
        // Joins the low and high byte; the cast to int16_t brings back the sign.
        const int16_t left = int16_t(buffers_[0][4 * frame] | buffers_[0][4 * frame + 1] << 8);
        const int16_t right = int16_t(buffers_[0][4 * frame + 2] | buffers_[0][4 * frame + 3] << 8);
        EXPECT_EQ(left, right);
        EXPECT_EQ(left, int16_t(std::lround(
                            16384.0 * std::sin(2.0 * M_PI * 1000.0 * double(frame) / 44100.0))));
    }
    // The second buffer fills on: 100 frames in, a reset returns it with them.
    clock_.Advance(NanosFor(1024 + 400) - NanosFor(1024));
    // The clock stands at 356 frames, of which the first buffer took 256. Reset catches up by
    // itself, so 100 frames, 400 bytes, come back whether or not the worker has woken.
    ASSERT_EQ(in_->Reset(), MMSYSERR_NOERROR);
    inbox_.RunUntil(3);
    EXPECT_EQ(inbox_.seen[2].header, &headers_[1]);
    EXPECT_EQ(inbox_.seen[2].bytes, 400u);
    ASSERT_EQ(in_->Position(&position), MMSYSERR_NOERROR);
    EXPECT_EQ(position, 0u);
    ASSERT_EQ(in_->Close(), MMSYSERR_NOERROR);
    inbox_.RunUntil(4);
    EXPECT_EQ(inbox_.seen[3].message, kWimClose);
    // The two Position calls are missing from this list because a successful one isn't logged.
    EXPECT_EQ(in_->Calls(), (std::vector<std::string>{"open 0", "prepare 0", "add 0", "prepare 0",
                                                      "add 0", "start 0", "reset 0", "close 0"}));
}

// The clock never moves here, so the buffers stay queued and come back with 0 bytes.
TEST_F(WaveInTest, QueuedBuffersHoldTheDeviceOpenUntilAReset) {
    OpenAndStart();
    EXPECT_EQ(in_->Close(), WAVERR_STILLPLAYING);
    EXPECT_EQ(in_->Unprepare(&headers_[0]), WAVERR_STILLPLAYING);
    EXPECT_EQ(in_->AddBuffer(&headers_[0]), WAVERR_STILLPLAYING);
    EXPECT_EQ(in_->Open(WaveFormat{}, inbox_.Notify(), inbox_.Dispatcher()), MMSYSERR_ALLOCATED);
    ASSERT_EQ(in_->Reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(in_->Unprepare(&headers_[0]), MMSYSERR_NOERROR);
    // Unprepare cleared the prepared flag, so the header must be prepared again before it can be
    // queued.
    EXPECT_EQ(in_->AddBuffer(&headers_[0]), WAVERR_UNPREPARED);
    EXPECT_EQ(in_->Close(), MMSYSERR_NOERROR);
    EXPECT_EQ(in_->Close(), MMSYSERR_INVALHANDLE);
    inbox_.RunUntil(4);  // open, two returned buffers, close
    EXPECT_EQ(inbox_.seen[1].bytes, 0u);
    EXPECT_EQ(inbox_.seen[3].message, kWimClose);
}

TEST_F(WaveInTest, OpenRefusesOtherFormatsAndFaults) {
    WaveFormat mono;
    mono.channels = 1;
    mono.blockAlign = 2;
    // 44100 * 2, so the mono format is consistent in itself and is refused for not being the one
    // format the device takes.
    mono.avgBytesPerSec = 88200;
    EXPECT_EQ(in_->Open(mono, inbox_.Notify(), inbox_.Dispatcher()), WAVERR_BADFORMAT);
    in_->FailNextOpen(MMSYSERR_NODRIVER);
    EXPECT_EQ(in_->Open(WaveFormat{}, inbox_.Notify(), inbox_.Dispatcher()), MMSYSERR_NODRIVER);
    EXPECT_FALSE(in_->IsOpen());
    in_->SetAbsent(true);
    // Two tries show that absence lasts until it is lifted, unlike the fault above, which one open
    // uses up.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(in_->Open(WaveFormat{}, inbox_.Notify(), inbox_.Dispatcher()), MMSYSERR_NODRIVER);
    in_->SetAbsent(false);
    EXPECT_EQ(in_->Open(WaveFormat{}, inbox_.Notify(), inbox_.Dispatcher()), MMSYSERR_NOERROR);
    EXPECT_EQ(in_->Close(), MMSYSERR_NOERROR);
}

class WaveInFileTest : public WaveInTest {
protected:
    std::filesystem::path Write(const std::vector<uint8_t>& bytes) {
        // One file per call: a test may keep several.
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("wavein-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(paths_.size()) + ".wav");
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path is used.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The number of paths is part of the file name, so adding each path gives the next file a
        // new one.
        paths_.push_back(path);
        return path;
    }
    void TearDown() override {
        // The device lets go of its file before the files are removed.
        WaveInTest::TearDown();
        for (const auto& p : paths_) std::filesystem::remove(p);
    }
    std::vector<std::filesystem::path> paths_;
};

TEST_F(WaveInFileTest, AFileIsRecordedFromItsStartThenSilence) {
    // 1500 bytes fill the first buffer of 1024 and 476 bytes of the second, leaving 548 bytes of
    // silence.
    std::vector<uint8_t> file(44 + 1500);
    WavWriteHeader(file.data(), 2, 44100, 16, 1500);
    for (size_t i = 44; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 3);
    in_->SetSourceFile(Write(file));
    // A non-zero fill proves that the silence is written and not just left over from the zeroed
    // buffer.
    buffers_[1].fill(0xAA);
    OpenAndStart();
    // One step covers both buffers; the worker fills and returns them one after the other.
    clock_.Advance(NanosFor(2048));
    inbox_.RunUntil(3);
    EXPECT_TRUE(std::equal(buffers_[0].begin(), buffers_[0].end(), file.begin() + 44));
    EXPECT_TRUE(
        std::equal(buffers_[1].begin(), buffers_[1].begin() + 476, file.begin() + 44 + 1024));
    EXPECT_TRUE(std::all_of(buffers_[1].begin() + 476, buffers_[1].end(),
                            [](uint8_t b) { return b == 0; }));
    in_->Reset();
    EXPECT_EQ(in_->Close(), MMSYSERR_NOERROR);
}

TEST_F(WaveInFileTest, AFileThatCannotBeRecordedFailsTheOpenWithTheReason) {
    std::vector<uint8_t> mono(44 + 100);
    WavWriteHeader(mono.data(), 1, 44100, 16, 100);
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    struct Case {
        std::string path;
        const char* reason;
    };
    // The cases fail at different steps: the format check, the header parser, open itself, and the
    // test for a regular file, since a directory can be opened for reading.
    const Case cases[] = {
        {Write(mono), "1 channels, 44100 Hz, 16 bits; the input records PCM, 2 channels"},
        {Write(text), "not a RIFF file"},
        {"/nonexistent/tone.wav", "No such file"},
        {std::filesystem::temp_directory_path(), "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        in_->SetSourceFile(c.path);
        // A failed open leaves the device closed, so the same device can try the next path.
        EXPECT_EQ(in_->Open(WaveFormat{}, inbox_.Notify(), inbox_.Dispatcher()), MMSYSERR_NODRIVER);
        // rfind with position 0 matches at the very start alone, so this checks that the message
        // begins with the path.
        EXPECT_EQ(in_->SourceError().rfind(c.path + ": ", 0), 0u) << in_->SourceError();
        EXPECT_NE(in_->SourceError().find(c.reason), std::string::npos) << in_->SourceError();
    }
    EXPECT_FALSE(in_->IsOpen());
}

}  // namespace
