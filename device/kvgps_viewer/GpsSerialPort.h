// One open serial port of the viewer and its reader thread (read_nmea),
// which collects incoming text and hands it to the user-interface thread:
// the engine's NMEA on the GPS port, RINEX text on the aiding port.
//
// Each open starts a reader of its own generation with its own lock, buffer
// and device. A close made by the UI thread while it handles that reader's
// hand-over only marks the generation closed and releases the device; the
// reader ends when the hand-over returns, touching nothing of a port opened
// meanwhile, and a later close joins it. Any other close joins the reader
// before anything is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "GpsPortControl.h"
#include "UiBridge.h"

class NvOsClock;
struct SNvSerialPort;

constexpr uint32_t kWmNmeaReady = 0x401;  // WM_USER + 1
constexpr uint32_t kWmAidData = 0x402;    // WM_USER + 2

class GpsSerialPort;

// The text of one hand-over, seen by the message handler on the UI thread.
class PortText {
public:
    // Holds the generation's port lock while the handler reads and clears.
    std::unique_lock<std::mutex> Lock();
    // With the lock held: the text and its length.
    std::string_view Text() const;
    void Clear();
    // A reset of the track and fix bookkeeping that travels with this text
    // (and the tick it was asked at); taking it clears it.
    bool TakeReset(uint32_t* tick);

private:
    friend class GpsSerialPort;
    struct Generation* generation_ = nullptr;
};

// What the port needs of the application; all of it runs on the UI thread.
class GpsPortHost {
public:
    virtual ~GpsPortHost() = default;
    virtual void ResetTrackAndFix() = 0;
    // WM_NMEA_READY to the sky view dialog.
    virtual void OnNmeaReady(PortText& text) = 0;
    // WM_AID_DATA to the registered aiding dialog.
    virtual void OnAidData(PortText& text) = 0;
};

class GpsSerialPort : public SerialPortControl {
public:
    static constexpr uint32_t kBufferSize = 4096;
    static constexpr uint32_t kReadChunk = 1024;
    static constexpr uint32_t kHandOverLength = 3073;
    static constexpr int32_t kMaxMisses = 50;
    static const uint32_t kSpeeds[12];

    // Port number from the registry ("Index" under "Drivers\BuiltIn\GPS").
    // clock: ticks and the reader's sleeps (the OS layer's clock when null).
    GpsSerialPort(UiBridge& bridge, GpsPortHost& host, NvOsClock* clock = nullptr);
    ~GpsSerialPort() override;

    bool ToggleOpen() override;
    void SendCommand(const char* text) override;
    bool IsOpen() const override { return open_.load() != 0; }
    bool ReplyPending() const override { return replyPending_.load() != 0; }

    void SetPortNumber(int32_t number) override { portNumber_ = number; }
    int32_t PortNumber() const override { return portNumber_; }
    bool SetSpeedIndex(int32_t index) override;
    int32_t SpeedIndex() const override { return speedIndex_; }
    void SetMode(GpsPortMode mode) override { mode_ = mode; }
    GpsPortMode Mode() const override { return mode_; }
    std::string OpenFailure() const override { return openFailure_; }
    int32_t MissCount() const { return missCount_.load(); }
    // Readers whose thread has not been joined yet (the running one included).
    size_t ReaderThreads();

    // The registry's port number, as construction reads it.
    static int32_t RegistryPortNumber();

    // Called on the reader thread when it sees the engine (re)start: its
    // banner, or an answer to a command that is not ours. Set before opening.
    std::function<void()> onRestartSeen;

private:
    void Close();
    void Reader(std::shared_ptr<Generation> g);
    bool HandOver(const std::shared_ptr<Generation>& g, bool aiding);
    void JoinRetired(const Generation* keep);

    UiBridge& bridge_;
    GpsPortHost& host_;
    NvOsClock& clock_;
    std::atomic<int32_t> open_{0};
    GpsPortMode mode_ = GpsPortMode::Nmea;
    int32_t portNumber_ = 1;
    int32_t speedIndex_ = 5;
    std::atomic<int32_t> replyPending_{0};
    std::atomic<int32_t> missCount_{0};
    std::shared_ptr<Generation> current_;
    std::vector<std::shared_ptr<Generation>> retired_;
    uint64_t generations_ = 0;
    std::string openFailure_;
};
