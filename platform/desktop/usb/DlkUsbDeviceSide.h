// The device side of the USB stand-in: what a device (the simulator) does to
// appear under the runtime directory and to leave it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dlkusb {

// The right to serve one device name under a root, for as long as its owner
// lives: a lock (flock) on ROOT/.NAME.lock, which the system drops however
// the owner ends, kill -9 included. The file holds the owner's process id.
// Taking the claim clears what a dead owner left: its device folder (only
// the two pipe files in it) and its half-made hidden folders of that name.
class PortClaim {
public:
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Null and *error when a live owner holds the name (naming its process)
    // or the lock or a leftover cannot be dealt with.
    static std::unique_ptr<PortClaim> Take(const std::string& root, const std::string& name,
                                           std::string* error);
    // Leftovers that Take removed: "ROOT/NAME", "ROOT/.NAME.123.0".
    const std::vector<std::string>& Cleared() const { return cleared_; }

private:
    PortClaim(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
    std::vector<std::string> cleared_;
};

// A published device folder with a listening socket on each pipe file.
class DeviceFolder {
public:
    DeviceFolder() = default;
    ~DeviceFolder();
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    // Builds the folder under a temporary hidden name, binds both pipes and
    // renames it to root/name, so that a watcher never sees a half-made
    // device. Fails when a folder of that name is already there.
    bool Publish(const std::string& root, const std::string& name, std::string* error);
    // Renames the folder away (the removal notice) and deletes it; the
    // listening sockets close. Connections already accepted are the caller's.
    void Withdraw();

    bool IsPublished() const { return readListenFd_ >= 0; }
    const std::string& Path() const { return path_; }
    // Listening sockets: PIPE00 (the device writes, the PC reads) and
    // PIPE01 (the PC writes, the device reads).
    int ReadPipeListener() const { return readListenFd_; }
    int WritePipeListener() const { return writeListenFd_; }

private:
    std::string root_;
    std::string path_;
    int readListenFd_ = -1;
    int writeListenFd_ = -1;
};

}  // namespace dlkusb
