#include "CommonPageController.h"

#include <cstring>
#include <memory>
#include <string>

#include "BacklightDriver.h"
#include "DeviceDebug.h"
#include "DeviceKernel.h"
#include "DiagnosticShell.h"
#include "InputFile.h"
#include "NvOsSystemServices.h"
#include "NvUtf.h"
#include "RemoteControlDriver.h"
#include "WavFile.h"

namespace {

constexpr uint32_t kBytesPerSecond = 176400;
constexpr uint32_t kCpuIdQuery = 0xFFF4;
constexpr uint32_t kCpuIdBuffer = 256;

bool ReadClient(NvOsHandle ufn, uint32_t code, UsbFunctionClient* client) {
    std::vector<uint8_t> record(kUfnRecordSize, 0);
    uint32_t returned = 0;
    if (NvOsDeviceIoControl(ufn, code, nullptr, 0, record.data(), kUfnRecordSize, &returned) !=
        ENvOk)
        return false;
    client->name = UsbFunctionField(record.data() + kUfnNameOffset, kUfnNameUnits);
    client->description =
        UsbFunctionField(record.data() + kUfnDescriptionOffset, kUfnDescriptionUnits);
    return true;
}

void DumpClient(const UsbFunctionClient& client) {
    DeviceDebugPrintf(" ClientName=%s\n\r", NvUtf16ToUtf8(client.name).c_str());
    DeviceDebugPrintf(" Descritpion=%s\n\r", NvUtf16ToUtf8(client.description).c_str());
}

// Opens a device of the page; 0 when it is not there.
NvOsHandle OpenDevice(const char* name) {
    NvOsHandle device = 0;
    return NvOsDeviceOpen(name, &device) == ENvOk ? device : 0;
}

}  // namespace

// ---- WaveRecorder ------------------------------------------------------------

WaveRecorder::WaveRecorder(WaveInDevice& device, CommonPageView& view, WaveInDispatcher dispatcher)
    : device_(device),
      view_(view),
      dispatcher_(std::move(dispatcher)),
      alive_(std::make_shared<bool>(true)) {}

WaveRecorder::~WaveRecorder() {
    Shutdown();
    *alive_ = false;
}

void WaveRecorder::Start() {
    DeviceDebugOutput("OnRecStart\n");
    if (deviceOpen_) return;
    for (auto& b : buffers_) b.assign(kRecordBufferBytes, 0);
    // The input opens before the file is replaced, so that a failed start
    // keeps the earlier recording.
    auto alive = alive_;
    const uint32_t opened = device_.Open(
        WaveFormat{},
        [this, alive](uint32_t message, WaveHeader* header) {
            if (*alive) OnNotify(message, header);
        },
        dispatcher_);
    if (opened != MMSYSERR_NOERROR) {
        view_.ShowMessage("Can not open audio device!", true);
        DeviceDebugOutput("Can not open audio device! \n");
        return;
    }
    deviceOpen_ = true;
    char path[kNvOsMaxPath * 4];
    // A FIFO in the file's place is never waited on.
    std::string why;
    if (NvOsDevicePathMap(kRecordingFile, path, sizeof path) != ENvOk ||
        !(file_ = toolfiles::OpenInPlaceOutput(path, false, &why))) {
        view_.ShowMessage("create file error!", false);
        DeviceDebugOutput("create file error! \n");
        device_.Close();
        deviceOpen_ = false;
        return;
    }
    uint8_t header[44];
    WavWriteHeader(header, 2, 44100, 16, 0);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header || std::fflush(file_) != 0) {
        view_.ShowMessage("create file error!", false);
        CloseFile();
        DeviceDebugOutput("write file error! \n");
        device_.Close();
        deviceOpen_ = false;
        return;
    }
    for (size_t i = 0; i < headers_.size(); ++i) {
        headers_[i] = WaveHeader{};
        headers_[i].data = buffers_[i].data();
        headers_[i].bufferLength = kRecordBufferBytes;
        headers_[i].loops = 1;
        device_.Prepare(&headers_[i]);
    }
    for (auto& h : headers_) device_.AddBuffer(&h);
    stopRequested_ = false;
    total_ = 0;
    device_.Start();
}

void WaveRecorder::Stop() {
    stopRequested_ = true;
    DeviceDebugOutput("OnRecStop\n");
    if (deviceOpen_) device_.Reset();
}

void WaveRecorder::OnTimer() {
    uint32_t bytes = 0;
    if (device_.Position(&bytes) == MMSYSERR_NOERROR) {
        char text[32];
        std::snprintf(text, sizeof text, "Time : %u", bytes / kBytesPerSecond);
        view_.SetText(kCommonTime, text);
    }
}

void WaveRecorder::OnNotify(uint32_t message, WaveHeader* header) {
    if (message == kWimOpen) {
        view_.Enable(kCommonStart, false);
        view_.Enable(kCommonStop, true);
        view_.StartTimer(kRecordTimer, kRecordTimerMs);
        recording_ = true;
    } else if (message == kWimData) {
        OnData(header);
    } else if (message == kWimClose) {
        OnClose();
    }
}

bool WaveRecorder::Append(const WaveHeader& header) {
    if (!file_) return false;
    const size_t n = std::fwrite(header.data, 1, header.bytesRecorded, file_);
    total_ += uint32_t(n);
    return n == header.bytesRecorded;
}

void WaveRecorder::OnData(WaveHeader* header) {
    const bool written = Append(*header);
    header->bytesRecorded = 0;
    if (!deviceOpen_) return;
    if (!stopRequested_ && written) {
        device_.AddBuffer(header);
        return;
    }
    if (!stopRequested_) {
        // A failed write ends the recording: the other buffer comes back first.
        stopRequested_ = true;
        device_.Reset();
    }
    if (device_.Close() == MMSYSERR_NOERROR) deviceOpen_ = false;
}

void WaveRecorder::OnClose() {
    view_.StopTimer(kRecordTimer);
    if (file_) {
        uint8_t header[44];
        WavWriteHeader(header, 2, 44100, 16, total_);
        if (std::fseek(file_, 0, SEEK_SET) != 0 ||
            std::fwrite(header, 1, sizeof header, file_) != sizeof header)
            view_.ShowMessage("create file error!", false);
        CloseFile();
    }
    for (auto& h : headers_) h = WaveHeader{};
    for (auto& b : buffers_) std::vector<uint8_t>().swap(b);
    view_.Enable(kCommonStart, true);
    view_.Enable(kCommonStop, false);
    recording_ = false;
}

void WaveRecorder::CloseFile() {
    if (file_ && std::fclose(file_) != 0) view_.ShowMessage("create file error!", false);
    file_ = nullptr;
}

void WaveRecorder::Shutdown() {
    if (!deviceOpen_) return;
    // The page ends before the device's notifications could reach it: the
    // buffers' bytes are taken here, and those notifications find it gone.
    stopRequested_ = true;
    device_.Reset();
    device_.Close();
    deviceOpen_ = false;
    *alive_ = false;
    for (auto& h : headers_)
        if (h.data && h.bytesRecorded) Append(h);
    OnClose();
}

// ---- CommonPageController ----------------------------------------------------

CommonPageController::CommonPageController(CommonPageView& view, WaveInDevice& wave,
                                           WaveInDispatcher dispatcher,
                                           std::function<void(const std::string&)> out)
    : view_(view), out_(std::move(out)), recorder_(wave, view, std::move(dispatcher)) {}

CommonPageController::~CommonPageController() {
    if (bkl_) NvOsDeviceClose(&bkl_);
}

void CommonPageController::Start() {
    InitUsbSetup();
    ReadRemoconPower();
    bkl_ = OpenDevice("BKL1:");
    if (!bkl_) {
        view_.SetText(kCommonBacklightText, "BKL1 Open Fail!!");
        view_.Enable(kCommonDown, false);
        view_.Enable(kCommonUp, false);
        view_.Enable(kCommonSlider, false);
        return;
    }
    ReadBacklight();
}

void CommonPageController::ReadBacklight() {
    uint32_t value = 0;
    const uint32_t current = backlight_;
    if (NvOsDeviceIoControl(bkl_, IOCTL_BKL_GET_VALUE, &current, sizeof current, &value,
                            sizeof value, nullptr) != ENvOk) {
        view_.SetText(kCommonBacklightText, "BKL1 GetPower Fail!!");
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "GetValue [%u]", value);
    view_.SetText(kCommonBacklightText, text);
    view_.SetSlider(int(value / 10));
    backlight_ = value;
}

void CommonPageController::SetBacklight(uint32_t value) {
    if (!bkl_) return;
    uint32_t ignored = 0;
    if (NvOsDeviceIoControl(bkl_, IOCTL_BKL_SET_VALUE, &value, sizeof value, &ignored,
                            sizeof ignored, nullptr) != ENvOk) {
        // A refused level is not shown as set.
        view_.SetText(kCommonBacklightText, "BKL1 SetValue Fail!!");
        return;
    }
    backlight_ = value;
    char text[32];
    std::snprintf(text, sizeof text, "SetValue [%u]", value);
    view_.SetText(kCommonBacklightText, text);
    view_.SetSlider(int(value / 10));
}

void CommonPageController::BacklightDown() {
    SetBacklight(backlight_ >= kBacklightMin + 10 ? backlight_ - 10 : kBacklightMin);
}

void CommonPageController::BacklightUp() {
    SetBacklight(backlight_ + 10 <= kBacklightMax ? backlight_ + 10 : kBacklightMax);
}

void CommonPageController::InitUsbSetup() {
    NvOsHandle ufn = OpenDevice("UFN1:");
    if (!ufn) {
        DeviceDebugOutput("\r\nUFN1: Not Exist !!!");
        return;
    }
    NvOsDeviceIoControl(ufn, IOCTL_UFN_ENUMERATE_RESTART, nullptr, 0, nullptr, 0, nullptr);
    uint32_t count = 0;
    UsbFunctionClient client;
    while (ReadClient(ufn, IOCTL_UFN_ENUMERATE_NEXT, &client)) ++count;
    DeviceDebugPrintf("Total Class Mode is %u\n\r", count);
    NvOsDeviceIoControl(ufn, IOCTL_UFN_ENUMERATE_RESTART, nullptr, 0, nullptr, 0, nullptr);
    clients_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadClient(ufn, IOCTL_UFN_ENUMERATE_NEXT, &client)) {
            DeviceDebugPrintf("[%u]Error..!!\n\r", i);
            break;
        }
        clients_.push_back(client);
    }
    DeviceDebugOutput("InitUSBSetup Dump\n\r");
    for (const auto& c : clients_) DumpClient(c);
    NvOsDeviceClose(&ufn);
}

void CommonPageController::SwitchUsb(uint32_t index) {
    if (index >= clients_.size()) return;
    const UsbFunctionClient& chosen = clients_[index];
    NvOsHandle ufn = OpenDevice("UFN1:");
    if (!ufn) {
        DeviceDebugOutput("\r\nUFN1: Not Exist !!!");
        view_.SetText(kCommonUsbText, "Error..!");
        return;
    }
    UsbFunctionClient current;
    bool known = ReadClient(ufn, IOCTL_UFN_GET_CURRENT, &current);
    if (known) {
        DeviceDebugOutput("ModeChange Current Mode..!\n\r");
        DumpClient(current);
    }
    if (!known || current.name != chosen.name) {
        std::vector<uint8_t> name = UsbFunctionRecord(chosen);
        name.resize(2 * kUfnNameUnits);
        const bool set = NvOsDeviceIoControl(ufn, IOCTL_UFN_CHANGE_CURRENT, name.data(),
                                             uint32_t(name.size()), nullptr, 0, nullptr) == ENvOk;
        DeviceDebugPrintf(set ? "Setting to %s Mode..!!\n\r" : "False Setting to %s Mode..!!\n\r",
                          NvUtf16ToUtf8(chosen.name).c_str());
        // The text says what is current now, not what was asked for.
        known = ReadClient(ufn, IOCTL_UFN_GET_CURRENT, &current);
    }
    NvOsDeviceClose(&ufn);
    if (!known)
        view_.SetText(kCommonUsbText, "Error..!");
    else if (current.name == chosen.name)
        view_.SetText(kCommonUsbText,
                      index == kUsbClientActiveSync ? "Active Sync MODE" : "UMS MODE");
    else
        view_.SetText(kCommonUsbText, NvUtf16ToUtf8(current.name));
}

void CommonPageController::DumpCpuId() {
    uint8_t id[kCpuIdBuffer] = {};
    uint32_t units = 0;
    const uint32_t query = kCpuIdQuery;
    if (!DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, &query, sizeof query, id, sizeof id, &units)) {
        uint32_t error = 0;
        NvOsLastError(&error);
        if (error == kDriverErrorBufferTooSmall) out_("Size over 256Byte\n");
    }
    std::string text;
    const uint32_t bytes = units < kCpuIdBuffer / 4 ? 4 * units : kCpuIdBuffer;
    char hex[8];
    for (uint32_t i = 0; i < bytes; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", id[i]);
        text += hex;
    }
    text += "\n";
    char chip[64];
    std::snprintf(chip, sizeof chip, "chip ID: %02X %02X %02X %02X %02X %02X \n", id[5], id[4],
                  id[3], id[2], id[1], id[0]);
    out_(text + chip);
}

void CommonPageController::RemoconClicked(bool checked) {
    NvOsHandle rmt = OpenDevice("RMT1:");
    if (!rmt) return;
    const uint32_t state = checked ? 1 : 0;
    NvOsDeviceIoControl(rmt, IOCTL_RMT_POWER, &state, sizeof state, nullptr, 0, nullptr);
    NvOsDeviceClose(&rmt);
}

void CommonPageController::ReadRemoconPower() {
    bool on = false;
    if (::ReadRemoconPower(&on)) view_.SetCheck(kCommonRemoconPower, on);
}
