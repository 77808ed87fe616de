#include "DlkUsbPort.h"

#include <cstdio>

void EnumerateUsbDevices(std::vector<DLK_USB_INFO_T>& list) {
    list.clear();
    for (const std::string& path : dlkusb::ListDevices(dlkusb::RuntimeDir())) {
        if (path.size() >= DLK_MAX_DEVICE_PATH) {
            dlkusb::LogLine("device path of " + std::to_string(path.size()) +
                            " characters left out (the limit is 255): " + path);
            continue;
        }
        list.push_back({path});
    }
}

int IsUsbDevicePresent() {
    std::vector<DLK_USB_INFO_T> list;
    EnumerateUsbDevices(list);
    return list.empty() ? 0 : 1;
}

CDlkUsbPort::CDlkUsbPort() = default;

CDlkUsbPort::~CDlkUsbPort() {
    Close();
}

int CDlkUsbPort::Open(const char* path) {
    std::lock_guard<std::mutex> lock(lock_);
    if (open_.load()) return -7;
    if (path) path_ = path;
    int error = 0;
    auto read = dlkusb::Pipe::Open(path_, dlkusb::kReadPipeName, &error);
    if (!read) return -6;
    auto write = dlkusb::Pipe::Open(path_, dlkusb::kWritePipeName, &error);
    if (!write) return -6;
    pipes_ = {std::move(read), std::move(write)};
    timeout_.store(DLK_OPEN_TIMEOUT);
    event_.store(DLK_EVENT_OPENED);
    open_.store(true);
    return 0;
}

int CDlkUsbPort::Close() {
    Pipes pipes;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!open_.load()) return 0;
        pipes = std::move(pipes_);
        pipes_ = {};
        open_.store(false);
        event_.store(DLK_EVENT_CLOSED);
        timeout_.store(0);
    }
    pipes.read->Shutdown();
    pipes.write->Shutdown();
    return 0;
}

int CDlkUsbPort::IsStillThere() const {
    const Pipes pipes = TakePipes();
    if (!pipes.read || !pipes.write) return 0;
    if (!pipes.read->PeerGone() && !pipes.write->PeerGone()) return 1;
    return pipes.read->StillAt(GetPath()) ? 1 : 0;
}

uint32_t CDlkUsbPort::SetTimeout(uint32_t ms) {
    return timeout_.exchange(ms == 0 ? dlkusb::kInfinite : ms);
}

std::string CDlkUsbPort::GetPath() const {
    std::lock_guard<std::mutex> lock(lock_);
    return path_;
}

void CDlkUsbPort::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(lock_);
    path_ = path;
}

int CDlkUsbPort::IsPath(const std::string& path) const {
    std::lock_guard<std::mutex> lock(lock_);
    return path_ == path ? 1 : 0;
}

CDlkUsbPort::Pipes CDlkUsbPort::TakePipes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pipes_;
}

int CDlkUsbPort::Send_Data(const void* buffer, uint32_t length, uint32_t* written) {
    lastWait_.store(DLK_WAIT_NONE);
    uint32_t local = 0;
    uint32_t& count = written ? *written : local;
    count = 0;
    const Pipes pipes = TakePipes();
    if (!pipes.write) return 0;
    size_t sent = 0;
    const dlkusb::WaitResult result = pipes.write->Write(buffer, length, timeout_.load(), &sent);
    if (result == dlkusb::WaitResult::Timeout) lastWait_.store(DLK_WAIT_TIMEOUT);
    count = uint32_t(sent);
    return result == dlkusb::WaitResult::Done && count == length ? 1 : 0;
}

int CDlkUsbPort::Read_Data(void* buffer, uint32_t length, uint32_t* read) {
    lastWait_.store(DLK_WAIT_NONE);
    uint32_t local = 0;
    uint32_t& count = read ? *read : local;
    count = 0;
    const Pipes pipes = TakePipes();
    if (!pipes.read) return 1;
    size_t received = 0;
    const dlkusb::WaitResult result = pipes.read->Read(buffer, length, timeout_.load(), &received);
    if (result == dlkusb::WaitResult::Timeout) lastWait_.store(DLK_WAIT_TIMEOUT);
    count = uint32_t(received);
    return 1;
}

namespace {

std::mutex g_notifyLock;
dlkusb::DeviceNotifySink* g_notifyWindow = nullptr;
std::unique_ptr<dlkusb::DeviceWatch> g_notifyWatch;

}  // namespace

int CDlkUsbPort::DeviceNotification(dlkusb::DeviceNotifySink* window) {
    std::unique_ptr<dlkusb::DeviceWatch> old;
    {
        std::lock_guard<std::mutex> lock(g_notifyLock);
        if (window) {
            if (g_notifyWindow) return 1;
            std::string error;
            auto watch = dlkusb::DeviceWatch::Start(dlkusb::RuntimeDir(), window, &error);
            if (!watch) {
                dlkusb::LogLine("device notification: " + error);
                return 0;
            }
            g_notifyWatch = std::move(watch);
            g_notifyWindow = window;
            return 1;
        }
        old = std::move(g_notifyWatch);
        g_notifyWindow = nullptr;
    }
    old.reset();  // joins the watch thread outside the lock
    return 1;
}

int CDlkUsbPort::DeviceNotificationWithMessage(dlkusb::DeviceNotifySink* window,
                                               IBrovPrompt* prompt) {
    if (DeviceNotification(window)) return 1;
    if (prompt) {
        char text[80];
        std::snprintf(text, sizeof text, "CDlkUsbPort::DeviceNotification Failure! (hWin=%08X)",
                      unsigned(reinterpret_cast<uintptr_t>(window)));
        prompt->Show(text, BrovPromptIcon::Error, BrovPromptButtons::Ok);
    }
    return 0;
}
