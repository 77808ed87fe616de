// Linux stand-in for the PC USB driver of the downloaders.
//
// Each attached device is a folder under one runtime directory, named after
// its port and published by a rename, so that its path stays the same across
// re-plugging. The folder holds two AF_UNIX SOCK_SEQPACKET sockets: PIPE00
// (device to PC) and PIPE01 (PC to device). One write is one packet and a
// read gets at most one device packet. Arrival and removal of the folders are
// reported from an inotify watch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dlkusb {

inline constexpr char kReadPipeName[] = "PIPE00";   // device to PC
inline constexpr char kWritePipeName[] = "PIPE01";  // PC to device
// Environment variable that overrides the default runtime directory.
inline constexpr char kRuntimeDirVariable[] = "BROV_USB_DIR";
// Wait without a limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// $BROV_USB_DIR, else $XDG_RUNTIME_DIR/brov-usb, else /tmp/brov-usb-<uid>.
// Empty, with why, when BROV_USB_DIR is relative: EnsureRuntimeDir and
// DeviceWatch::Start then fail with that reason.
std::string DefaultRuntimeDir(std::string* why = nullptr);
// The directory in use: the one set by SetRuntimeDir, else the default.
std::string RuntimeDir();
// Process-wide override; an empty text goes back to the default.
void SetRuntimeDir(const std::string& path);
// Creates the directory (mode 0700) when missing. A directory that exists
// must be ours and closed to other users: devices in it are trusted.
bool EnsureRuntimeDir(const std::string& path, std::string* error);

// Folder names that are device names: no '/', not empty, not starting with
// '.' (the temporary and hidden names used while publishing), at most 200
// characters.
bool IsDeviceName(const std::string& name);

// Device paths of the folders in root that hold both pipe files, sorted by
// name. A missing root gives an empty list.
std::vector<std::string> ListDevices(const std::string& root);

// Where the stand-in's own notes go (stderr unless set); thread-safe.
void SetLogHook(std::function<void(const std::string&)> hook);
void LogLine(const std::string& line);

enum class WaitResult {
    Done,     // the transfer finished (its count may still be short)
    Timeout,  // nothing happened within the time-out
    Failed,   // the pipe is shut down, the peer is gone, or the packet did not fit
};

// One opened pipe file. Shared ownership lets a transfer keep the descriptor
// alive while another thread shuts the pipe down: Shutdown wakes the transfer
// at once, and the descriptor is closed by the last owner.
class Pipe {
public:
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Connects to devicePath/name. Returns null and sets *error (errno) on
    // failure.
    static std::shared_ptr<Pipe> Open(const std::string& devicePath, const char* name, int* error);

    // Sends one packet of length bytes (none for 0). timeoutMs 0 or kInfinite waits
    // without a limit.
    WaitResult Write(const void* data, size_t length, uint32_t timeoutMs, size_t* written);
    // Receives one packet into data. A packet larger than length fails the
    // read (count 0) and is dropped, as a USB overflow would.
    WaitResult Read(void* data, size_t length, uint32_t timeoutMs, size_t* received);
    // Ends both directions; waiting and later transfers fail at once.
    void Shutdown();
    // True once the device side has closed its end (it left, or was plugged
    // again under the same name) or the pipe was shut down. Never waits.
    bool PeerGone() const;
    // True while devicePath still names the device folder this pipe was
    // opened through (not one published again under the same name).
    bool StillAt(const std::string& devicePath) const;

private:
    struct FolderId {
        uint64_t dev = 0;
        uint64_t ino = 0;
        int64_t ctimeNs = 0;
        bool operator==(const FolderId& o) const {
            return dev == o.dev && ino == o.ino && ctimeNs == o.ctimeNs;
        }
    };
    static bool Identify(int dirfd, FolderId* id);
    Pipe(int fd, FolderId folder);
    int fd_;
    FolderId folder_;
};

// Opens a directory for connecting or binding below it: sun_path holds only
// 108 bytes, so socket addresses go through /proc/self/fd/<dirfd>/<name>.
// Returns -1 with errno on failure.
int OpenDirectoryHandle(const std::string& path);
std::string SocketAddressBelow(int dirfd, const char* name);

// Receiver of arrival and removal notices; called on the watch's own thread.
class DeviceNotifySink {
public:
    virtual ~DeviceNotifySink() = default;
    virtual void OnDeviceArrival(const std::string& devicePath) = 0;
    virtual void OnDeviceRemoval(const std::string& devicePath) = 0;
};

// Watches root for device folders appearing and disappearing.
class DeviceWatch {
public:
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Creates root when missing. Null and *error on failure.
    static std::unique_ptr<DeviceWatch> Start(const std::string& root, DeviceNotifySink* sink,
                                              std::string* error);

private:
    DeviceWatch(std::string root, DeviceNotifySink* sink, int inotifyFd, int stopFd);
    void Run();

    std::string root_;
    DeviceNotifySink* sink_;
    int inotifyFd_;
    int stopFd_;
    std::thread thread_;
};

}  // namespace dlkusb
