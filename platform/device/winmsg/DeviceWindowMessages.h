// Window messages between the device's programs: registered message ids,
// top-level windows that receive posted messages, posts to a window by its
// caption and broadcasts to all of them.
//
// Everything is per device root (and per user): the processes of one root
// see the same ids (kept in "<root>/dev/winmsg-names") and each other's
// windows. Each top-level window owns a datagram socket in a private folder
// of the runtime directory named by a hash of the root; a post is one
// datagram, so it never blocks and fails when the window's queue is full.
//
// Qt-free: a window hands each message to a dispatcher that runs it on the
// window's UI thread (a Qt window passes its UiBridge's PostTask; a plain
// thread runs a DeviceMessageQueue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr uint32_t kDeviceFirstRegisteredMessage = 0xC000;
constexpr uint32_t kDeviceLastRegisteredMessage = 0xFFFF;

// The id of a message name, from 0xC000 on, equal in every process of the
// device root; names compare without case. 0 for an empty name or one with a
// line end, or when the table cannot be used or is full.
uint32_t DeviceRegisterWindowMessage(const std::string& name);
// Whether name may be registered: not empty, no line end, no NUL.
bool DeviceMessageNameValid(const std::string& name);
// The name registered under an id; empty when there is none.
std::string DeviceRegisteredMessageName(uint32_t id);

struct DeviceMessage {
    uint32_t msg = 0;
    uint32_t wparam = 0;
    uint32_t lparam = 0;
};

// Posts to the first top-level window with this caption; false when there is
// none or its queue is full.
bool DevicePostMessage(const std::string& caption, uint32_t msg, uint32_t wparam, uint32_t lparam);
// Posts to every top-level window of the device root (the sender's own
// included); the number of windows reached.
int DeviceBroadcast(uint32_t msg, uint32_t wparam, uint32_t lparam);
// True when a top-level window has this caption.
bool DeviceFindWindow(const std::string& caption);

class DeviceWindow {
public:
    using Handler = std::function<void(const DeviceMessage&)>;
    // Gets a call to run on the window's UI thread.
    using Dispatcher = std::function<void(std::function<void()>)>;

    // A top-level window: messages posted to it reach handler through
    // dispatcher (without one, on the window's receiving thread). Null when
    // its socket cannot be made, with why naming the file or folder (the
    // runtime directory's) and the reason.
    static std::unique_ptr<DeviceWindow> Create(const std::string& caption, Handler handler,
                                                Dispatcher dispatcher = {},
                                                std::string* why = nullptr);
    // The window disappears; no handler call starts afterwards. Destroy it on
    // its UI thread, so that no handler call is running either.
    ~DeviceWindow();
    DeviceWindow(const DeviceWindow&) = delete;
    DeviceWindow& operator=(const DeviceWindow&) = delete;

    bool SetCaption(const std::string& caption);
    std::string caption() const;

    struct State;

private:
    DeviceWindow() = default;
    std::shared_ptr<State> state_;
};

// A plain thread's message loop: windows dispatch into it, the thread runs
// what arrived.
class DeviceMessageQueue {
public:
    DeviceMessageQueue();
    DeviceWindow::Dispatcher dispatcher();
    // Runs the calls queued so far, waiting up to timeout_ms for the first;
    // false when none came.
    bool Run(uint32_t timeout_ms);

    struct State;

private:
    std::shared_ptr<State> state_;
};
