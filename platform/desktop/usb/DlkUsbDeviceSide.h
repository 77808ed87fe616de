// The device side of the USB stand-in: what a device (the simulator) does to
// appear under the runtime directory and to leave it.
#pragma once

#include <string>

namespace dlkusb {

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
