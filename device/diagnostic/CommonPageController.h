// The Common page without its window: the backlight on "BKL1:", the USB
// function client on "UFN1:", the CPU's unique id from the kernel, the
// remote control's power on "RMT1:" and the stereo recording into
// "\Test.wav" from the wave input.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NvOsTypes.h"
#include "UsbFunctionDriver.h"
#include "WaveIn.h"

// Controls of the page that the controller changes.
enum CommonControl : int {
    kCommonStart = 1000,
    kCommonSlider = 1001,
    kCommonStop = 1002,
    kCommonTime = 1003,
    kCommonDown = 1004,
    kCommonUp = 1005,
    kCommonBacklightText = 1007,
    kCommonUsbText = 1010,
    kCommonRemoconPower = 1046,
};

inline constexpr char kRecordingFile[] = "\\Test.wav";
inline constexpr uint32_t kRecordBufferBytes = 1024;
inline constexpr int kRecordTimer = 1;
inline constexpr int kRecordTimerMs = 100;
// Client table indexes of the two USB buttons.
inline constexpr uint32_t kUsbClientUms = 0;
inline constexpr uint32_t kUsbClientActiveSync = 1;

class CommonPageView {
public:
    virtual ~CommonPageView() = default;
    virtual void SetText(int control, const std::string& text) = 0;
    virtual void SetSlider(int position) = 0;
    virtual void Enable(int control, bool enable) = 0;
    virtual void SetCheck(int control, bool checked) = 0;
    // A message box; the recording's failures also sound a beep first.
    virtual void ShowMessage(const std::string& text, bool beep) = 0;
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void StopTimer(int id) = 0;
};

// The recording: two 1024-byte buffers cycling through the input device,
// their bytes appended to "\Test.wav" and the header's sizes rewritten at
// the end. Notifications arrive on the page's thread through Dispatch.
class WaveRecorder {
public:
    // dispatcher: how the device's notifications reach the page's thread.
    WaveRecorder(WaveInDevice& device, CommonPageView& view, WaveInDispatcher dispatcher);
    ~WaveRecorder();
    WaveRecorder(const WaveRecorder&) = delete;
    WaveRecorder& operator=(const WaveRecorder&) = delete;

    void Start();  // "Start"
    void Stop();   // "Stop"
    void OnTimer();
    bool Recording() const { return recording_; }
    uint32_t TotalBytes() const { return total_; }
    // For the page's end: stops a recording and waits for the device to
    // have returned its buffers.
    void Shutdown();

private:
    void OnNotify(uint32_t message, WaveHeader* header);
    // Appends a returned buffer to the file; false when not all of it went.
    bool Append(const WaveHeader& header);
    void OnData(WaveHeader* header);
    void OnClose();
    void CloseFile();

    WaveInDevice& device_;
    CommonPageView& view_;
    WaveInDispatcher dispatcher_;
    std::FILE* file_ = nullptr;
    std::array<std::vector<uint8_t>, 2> buffers_;
    std::array<WaveHeader, 2> headers_{};
    uint32_t total_ = 0;
    bool recording_ = false;
    bool stopRequested_ = false;
    bool deviceOpen_ = false;
    // False once the recorder is gone: notifications still on their way
    // then touch nothing.
    std::shared_ptr<bool> alive_;
};

class CommonPageController {
public:
    // out: the page's standard output (the CPU id dump).
    CommonPageController(CommonPageView& view, WaveInDevice& wave, WaveInDispatcher dispatcher,
                         std::function<void(const std::string&)> out);
    ~CommonPageController();
    CommonPageController(const CommonPageController&) = delete;
    CommonPageController& operator=(const CommonPageController&) = delete;

    // Page start: the client table, the remote control, the backlight.
    void Start();

    void BacklightDown();
    void BacklightUp();
    uint32_t Backlight() const { return backlight_; }

    void UmsMode() { SwitchUsb(kUsbClientUms); }
    void ActiveSyncMode() { SwitchUsb(kUsbClientActiveSync); }
    const std::vector<UsbFunctionClient>& UsbClients() const { return clients_; }

    void DumpCpuId();  // "Get CPU unique ID"

    // "Remocon Power" clicked, with the button's new check state.
    void RemoconClicked(bool checked);
    // Reads the state into "Remocon Power" (also the key hook's code 1).
    void ReadRemoconPower();

    WaveRecorder& Recorder() { return recorder_; }

private:
    void InitUsbSetup();
    void SwitchUsb(uint32_t index);
    void ReadBacklight();
    void SetBacklight(uint32_t value);

    CommonPageView& view_;
    std::function<void(const std::string&)> out_;
    NvOsHandle bkl_ = 0;
    uint32_t backlight_ = 10;
    std::vector<UsbFunctionClient> clients_;
    WaveRecorder recorder_;
};
