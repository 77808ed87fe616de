// What the V7 downloader's session makes of a device's replies: a scripted
// device on the pipes sends the input's packets (each a 16-bit little-endian
// length and its bytes) in order while it takes whatever the PC writes, and
// leaves once the PC has read them all. The first byte picks the operation:
// a download of a boot ROM and a firmware file, a probe, a NAND dump read or
// a dump write.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BrovDownload.h"
#include "BrovTestSupport.h"
#include "DlkUsbDeviceSide.h"
#include "DlkUsbTransport.h"
#include "BrovSupport.h"
#include "FuzzSupport.h"
#include "PrivateProfile.h"

namespace {

namespace fs = std::filesystem;
using Packets = std::vector<std::vector<uint8_t>>;

class QuietSink : public CDownloadBase {
public:
    void SetProgress(int) override {}
    void LogFunc(int, const char*, const char*) override {}
    void Log(int, const char*) override {}
    void Result(int) override {}
};

class YesPrompt : public IBrovPrompt {
public:
    BrovPromptAnswer Show(const std::string&, BrovPromptIcon, BrovPromptButtons) override {
        return BrovPromptAnswer::Ok;
    }
};

// Sleeps of the session end at once.
class SkipClock : public NvOsVirtualClock {
public:
    void SleepUntil(uint64_t deadline) override {
        const uint64_t now = MonotonicNanos();
        if (deadline > now) Advance(deadline - now);
    }
};

// The parameters every input shares: the files, the dump paths, the INI folder.
BrovParams& Params() {
    static nvfuzz::QuietNotice notice;
    static BrovParams* params = [] {
        const fs::path root = nvfuzz::DeviceRoot();
        fs::create_directories(root / "windows");
        nvprofile::SetWindowsFolder((root / "windows").string());
        fs::create_directories(root / "usb");
        fs::permissions(root / "usb", fs::perms::owner_all, fs::perm_options::replace);
        dlkusb::SetRuntimeDir((root / "usb").string());
        // Base address 0x30000000 at 96, "V7  " and the CPU signature at 104.
        const std::vector<std::pair<size_t, std::string>> stamp = {
            {96, std::string("\0\0\0\x30", 4)}, {104, "V7  55xx"}};
        brovtest::MakeRom(root / "boot.rom", "_B__", 8192, stamp);
        brovtest::MakeRom(root / "main.rom", "_M__", 6000, stamp);
        auto* p = new BrovParams(&notice);
        p->programFolder = root.string();
        p->SetMacProvider([](std::array<uint8_t, 6>* mac) {
            *mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
            return true;
        });
        p->SetLocalTimeProvider([] { return std::tm{}; });
        p->AddFile((root / "boot.rom").string(), 1, 0);
        p->AddFile((root / "main.rom").string(), 1, 0);
        p->nandBinDumpFilePath = (root / "dump.bin").string();
        return p;
    }();
    return *params;
}

int Accept(int listener, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

// Sends every reply, reading and dropping what the PC writes, and leaves once
// the PC has taken the last one (or closed its port).
void ServeScript(const dlkusb::DeviceFolder& folder, const Packets& replies,
                 const std::atomic<bool>& stop) {
    const int toPc = Accept(folder.ReadPipeListener(), stop);
    const int fromPc = Accept(folder.WritePipeListener(), stop);
    size_t next = 0;
    std::vector<uint8_t> dropped(70000);
    while (toPc >= 0 && fromPc >= 0 && !stop.load()) {
        while (next < replies.size()) {
            const ssize_t n =
                send(toPc, replies[next].data(), replies[next].size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) break;
            ++next;
        }
        int queued = 0;
        if (next == replies.size() && ioctl(toPc, SIOCOUTQ, &queued) == 0 && queued == 0) break;
        pollfd fds[1] = {{fromPc, POLLIN, 0}};
        if (poll(fds, 1, 1) > 0) {
            if (recv(fromPc, dropped.data(), dropped.size(), MSG_DONTWAIT) == 0) break;
        }
    }
    for (int fd : {toPc, fromPc}) {
        if (fd < 0) continue;
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    BrovParams& params = Params();
    const uint8_t mode = data[0] % 4;
    // A reply of no bytes is no packet on the pipe.
    Packets replies = nvfuzz::SplitPackets(data + 1, size - 1);
    std::erase_if(replies, [](const std::vector<uint8_t>& reply) { return reply.empty(); });
    params.mainTab = mode >= 2 ? 1 : 0;
    params.nandBinOperation = mode == 2 ? BROV_NANDBIN_DUMP_READ : BROV_NANDBIN_DUMP_WRITE;
    params.ClearDeviceInfo();
    // What a dump write sends (the seeds' geometry), whatever a dump read left.
    std::ofstream(params.nandBinDumpFilePath, std::ios::binary | std::ios::trunc)
        << std::string(0x10800, '\x5A');

    dlkusb::DeviceFolder folder;
    std::string error;
    if (!folder.Publish(dlkusb::RuntimeDir(), "fuzz", &error)) nvfuzz::Fail(error.c_str());
    std::atomic<bool> stop{false};
    std::thread device([&] { ServeScript(folder, replies, stop); });

    QuietSink sink;
    YesPrompt prompt;
    SkipClock clock;
    {
        CBrovPort port;
        port.SetPrompt(&prompt);
        NV_FUZZ_CHECK(port.Create(1) == 1);
        port.SetDownloadBase(0, &sink);
        port.SetPortPath(0, BROV_FREE_PORT);
        port.Check_DlkUsbPortChange();
        port.GetPortEvent(0);
        port.ClearPortEvent(0);
        CBrovDownload session;
        session.Init(0, &port, &params, &sink, mode == 1);
        session.SetClock(&clock);
        const int result = session.DeviceArrivalEvent();
        NV_FUZZ_CHECK(result >= BROV_RESULT_COMES_BACK && result <= BROV_RESULT_FAILURE);
        stop.store(true);
        device.join();
        port.Destroy();
    }
    folder.Withdraw();
    return 0;
}
