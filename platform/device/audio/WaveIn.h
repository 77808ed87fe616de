// The device's default wave input (the platform's waveIn calls) as an
// in-process stand-in. Its source is a WAV file of 2 channels, 44,100 Hz,
// 16 bits (read anew at each open; silence after its end) or a 1-kHz tone,
// captured at 176,400 bytes a second of the OS layer's clock, so that a
// virtual clock decides how much has been recorded. Open, each returned
// buffer and close are reported through the opener's dispatcher (the
// page's UI thread); nothing is waited for there.
//
//   WaveInDevice in;                       // the tone
//   in.Open(WaveFormat{}, notify, [&](auto f) { bridge.PostTask(f); });
//   in.Prepare(&h); in.AddBuffer(&h); in.Start();
//   ... notify(kWimData, &h) with h.bytesRecorded == h.bufferLength ...
//   in.Reset(); in.Close();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Results (the platform's MMRESULT values).
inline constexpr uint32_t MMSYSERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_ALLOCATED = 4;
inline constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
inline constexpr uint32_t MMSYSERR_NODRIVER = 6;
inline constexpr uint32_t MMSYSERR_INVALPARAM = 11;
inline constexpr uint32_t WAVERR_BADFORMAT = 32;
inline constexpr uint32_t WAVERR_STILLPLAYING = 33;
inline constexpr uint32_t WAVERR_UNPREPARED = 34;

// Notifications.
inline constexpr uint32_t kWimOpen = 0x3BE;
inline constexpr uint32_t kWimClose = 0x3BF;
inline constexpr uint32_t kWimData = 0x3C0;

// Header flags.
inline constexpr uint32_t kWhdrDone = 0x01;
inline constexpr uint32_t kWhdrPrepared = 0x02;
inline constexpr uint32_t kWhdrInQueue = 0x10;

inline constexpr uint32_t kWaveFormatPcm = 1;

struct WaveFormat {
    uint16_t formatTag = kWaveFormatPcm;
    uint16_t channels = 2;
    uint32_t samplesPerSec = 44100;
    uint32_t avgBytesPerSec = 176400;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
};

struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uint32_t flags = 0;
    uint32_t loops = 0;
};

using WaveInNotify = std::function<void(uint32_t message, WaveHeader* header)>;
using WaveInDispatcher = std::function<void(std::function<void()>)>;

// What the input records: `bytes` (whole frames) at a time.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void Fill(uint8_t* out, uint32_t bytes) = 0;
};

// 1 kHz at half of full scale on both channels, phase continuous.
class ToneSource : public AudioSource {
public:
    void Fill(uint8_t* out, uint32_t bytes) override;

private:
    uint64_t frame_ = 0;
};

// The samples of a WAV file, then silence. Open refuses a file that is not
// 2 channels, 44,100 Hz, 16-bit PCM, with the reason.
class WavFileSource : public AudioSource {
public:
    ~WavFileSource() override;
    bool Open(const std::string& path, std::string* error);
    void Fill(uint8_t* out, uint32_t bytes) override;

private:
    int fd_ = -1;
    uint64_t next_ = 0;  // file offset of the next sample byte
    uint64_t end_ = 0;
};

class WaveInDevice {
public:
    WaveInDevice() = default;
    ~WaveInDevice();
    WaveInDevice(const WaveInDevice&) = delete;
    WaveInDevice& operator=(const WaveInDevice&) = delete;

    // A WAV file (a Linux path) as the source; empty: the tone.
    void SetSourceFile(const std::string& path);
    // Why the last open failed to take its source; empty otherwise.
    std::string SourceError() const;

    uint32_t Open(const WaveFormat& format, WaveInNotify notify, WaveInDispatcher dispatcher);
    uint32_t Prepare(WaveHeader* header);
    uint32_t Unprepare(WaveHeader* header);
    uint32_t AddBuffer(WaveHeader* header);
    uint32_t Start();
    // Stops recording and returns every queued buffer (the one being filled
    // with what it holds); the position goes back to 0.
    uint32_t Reset();
    // WAVERR_STILLPLAYING while buffers are queued.
    uint32_t Close();
    // Bytes recorded since Start, by the clock.
    uint32_t Position(uint32_t* bytes);

    // A device without a wave input: every open fails with MMSYSERR_NODRIVER.
    void SetAbsent(bool absent);
    // Fault hook: the next open fails with this result.
    void FailNextOpen(uint32_t result);
    // Every call and its result ("open 0", "add 0", "close 33", ...).
    std::vector<std::string> Calls() const;
    bool IsOpen() const;

private:
    void Worker();
    // With the lock held: fills the head buffer with what the clock has
    // recorded so far; returns its usable length (whole frames).
    uint32_t CatchUp(WaveHeader* h);
    uint32_t Log(const char* call, uint32_t result);
    uint64_t FramesSinceStart() const;
    void Post(uint32_t message, WaveHeader* header);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string sourcePath_;
    std::string sourceError_;
    std::unique_ptr<AudioSource> source_;
    bool open_ = false;
    bool closing_ = false;
    bool started_ = false;
    uint64_t generation_ = 0;  // moves on at every start and reset
    uint64_t startNs_ = 0;
    uint64_t capturedFrames_ = 0;
    uint32_t failNextOpen_ = 0;
    bool absent_ = false;
    std::deque<WaveHeader*> queue_;
    WaveInNotify notify_;
    WaveInDispatcher dispatcher_;
    std::thread worker_;
    std::vector<std::string> calls_;
};
