// kvnhid-cat: attaches KVNHID to a HID device (a hidraw node, or a fake one),
// opens "KVH1:", prints the driver's identification text, then copies what
// the device sends to standard output and standard input to the device.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/hidraw.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "CatCopy.h"
#include "CommandLine.h"
#include "InputFile.h"
#include "DeviceRegistry.h"
#include "DeviceWindowMessages.h"
#include "FakeHidClassDriver.h"
#include "HidrawClassDriver.h"
#include "KvnHid.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kUsage =
    "usage: kvnhid-cat [--device-root DIR] (--hidraw NODE | --match VID:PID | --fake)\n"
    "                  [--hex] [--log-reports] [--msg-id MSG]\n"
    "\n"
    "Runs the HID client driver KVNHID on one device: writes the driver's\n"
    "registry key, attaches the device, opens KVH1: and prints the driver's\n"
    "identification text on standard error. Then copies what the device sends\n"
    "(its input reports without id and control bytes) to standard output, and\n"
    "standard input to the device as feature reports. At the end of the input\n"
    "it goes on printing until the device has been quiet for half a second,\n"
    "then detaches; SIGINT, SIGTERM, SIGHUP or the device's removal detach at once.\n"
    "\n"
    "devices:\n"
    "  --hidraw NODE      a hidraw node (/dev/hidraw0)\n"
    "  --match VID:PID    the first hidraw node of that vendor and product (hex)\n"
    "  --fake             a fake device with reports 1 (64 bytes) and 2 (8 bytes)\n"
    "options:\n"
    "  --device-root DIR  the device's root folder (default: the per-user one)\n"
    "  --hex              print the device's bytes as hex, 16 a line\n"
    "  --log-reports      print each report sent on standard error\n"
    "  --msg-id MSG       broadcast attach and detach with MSG (a number, or a\n"
    "                     name registered as devmsg does); without it, none\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 detached, 1 the driver failed, standard input could not be\n"
    "read or standard output written, 2 bad arguments or device\n";

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "kvnhid-cat: %s\n", message.c_str());
    return status;
}

std::string Hex(const uint8_t* data, size_t n) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    return text;
}

void LogReport(const uint8_t* bytes, size_t n) {
    std::fprintf(stderr, "kvnhid-cat: report %u (%zu bytes) control 0x%02X: %s\n",
                 n ? bytes[0] : 0u, n, n > 1 ? bytes[1] : 0u, Hex(bytes, n).c_str());
}

// A node whose feature reports are printed as they go out.
class LoggingSystem : public HidrawSystem {
public:
    int Ioctl(int fd, unsigned long request, void* arg) override {
        if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == _IOC_NR(HIDIOCSFEATURE(0))) {
            LogReport(static_cast<const uint8_t*>(arg), _IOC_SIZE(request));
        }
        return HidrawSystem::Ioctl(fd, request, arg);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string root, node, match, msg, why;
    bool fake = false, hex = false, log = false;
    int devices = 0;
    toolfiles::Arguments args(argc, argv);
    for (std::string a; args.Next(&a);) {
        if (!args.IsOption()) {
            return Fail(2, "unknown argument " + toolfiles::Shown(a) + " (see --help)");
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return toolfiles::FinishOutput("kvnhid-cat", 0);
        } else if (a == "--device-root") {
            if (!args.Value(&root, &why)) return Fail(2, why);
        } else if (a == "--hidraw") {
            if (!args.Value(&node, &why)) return Fail(2, why);
            ++devices;
        } else if (a == "--match") {
            if (!args.Value(&match, &why)) return Fail(2, why + " (VID:PID in hex, 1234:0002)");
            ++devices;
        } else if (a == "--fake") {
            fake = true;
            ++devices;
        } else if (a == "--msg-id") {
            if (!args.Value(&msg, &why)) return Fail(2, why);
        } else if (a == "--hex") {
            hex = true;
        } else if (a == "--log-reports") {
            log = true;
        } else {
            return Fail(2, "unknown argument " + a + " (see --help)");
        }
    }
    if (devices != 1)
        return Fail(2, "name one device: --hidraw NODE, --match VID:PID or --fake (see --help)");
    // Without HOME there is no default root: never a folder every user shares.
    if (!NvOsDeviceRootChoose(root, &why)) return Fail(2, why);
    if (!match.empty()) {
        const size_t colon = match.find(':');
        int64_t vid = 0, pid = 0;
        if (colon == std::string::npos || match.find(':', colon + 1) != std::string::npos)
            return Fail(2,
                        "--match " + toolfiles::Shown(match) + ": not VID:PID in hex (1234:0002)");
        if (!toolfiles::ParseInteger("--match VID", match.substr(0, colon), 0, 0xFFFF, &vid, &why,
                                     toolfiles::Digits::Hex) ||
            !toolfiles::ParseInteger("--match PID", match.substr(colon + 1), 0, 0xFFFF, &pid, &why,
                                     toolfiles::Digits::Hex))
            return Fail(2, why);
        node = HidrawFindNode(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
        if (node.empty()) return Fail(2, "no hidraw node of " + match);
    }

    std::optional<uint32_t> message;
    if (!msg.empty()) {
        int64_t n = 0;
        if (toolfiles::ParseInteger("--msg-id", msg, 1, UINT32_MAX, &n, &why,
                                    toolfiles::Digits::DecimalOrHex)) {
            message = static_cast<uint32_t>(n);
        } else if (msg[0] >= '0' && msg[0] <= '9') {
            // A name starts with no digit, as a mistyped number would.
            return Fail(2, "--msg-id " + toolfiles::Shown(msg) +
                               ": neither a number from 1 (decimal, or hex after 0x) nor a "
                               "message name (which starts with no digit)");
        } else if (!DeviceMessageNameValid(msg)) {
            return Fail(2, "--msg-id " + toolfiles::Shown(msg) +
                               ": a message name is one line, without a NUL");
        } else {
            message = DeviceRegisterWindowMessage(msg);
            if (*message == 0)
                return Fail(1,
                            "--msg-id " + toolfiles::Shown(msg) +
                                ": the device root's message table cannot be written, or is full");
        }
    }
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, kKvnHidDriverKey);
    if (!key || !key->SetString("Prefix", "KVH") || !key->SetString("Dll", kKvnHidDll) ||
        !(message ? key->SetDword("ConnectionEventMsgID", *message)
                  : (key->DeleteValue("ConnectionEventMsgID"), true))) {
        return Fail(1, std::string("cannot write the registry key ") + kKvnHidDriverKey +
                           " below the device root");
    }

    toolfiles::StopSignals stop;  // before the device's threads, which inherit it
    LoggingSystem logging;
    std::unique_ptr<HidClassDevice> device;
    FakeHidClassDriver* fake_device = nullptr;
    if (fake) {
        HidCaps caps;
        caps.input_report_length = 64;
        caps.output_report_length = 64;
        HidDriverSettings settings;
        settings.vendor_id = 0x1234;
        settings.product_id = 0x0002;
        settings.instance = 1;
        auto f = std::make_unique<FakeHidClassDriver>(
            caps, std::vector<HidReportEntry>{{1, 64}, {2, 8}}, settings);
        fake_device = f.get();
        device = std::move(f);
    } else {
        std::string error;
        device = HidrawClassDriver::Open(node, &error, log ? &logging : nullptr);
        if (!device) return Fail(2, error);
    }

    if (!device->Attach(kKvnHidClient)) {
        uint32_t error = 0;
        NvOsLastError(&error);
        return Fail(1, "KVNHID refused the device (error " + std::to_string(error) + ")");
    }
    NvOsHandle stream = 0;
    if (NvOsDeviceOpen("KVH1:", &stream) != ENvOk) {
        device->Close();
        return Fail(1, "cannot open KVH1:");
    }
    char id[kKvnHidIdLength + 1] = {};
    uint32_t actual = 0;
    NvOsIoControl(stream, IOCTL_KVH_GET_ID, nullptr, 0, id, kKvnHidIdLength, &actual);
    std::fprintf(stderr, "kvnhid-cat: KVH1: %.*s\n", static_cast<int>(actual), id);

    size_t logged = 0;
    Output out(stdout, hex);
    const CatEnd end = CatCopy(
        stream, 0, out, [&] { return stop.Take() != 0; },
        [&] {
            if (!log || !fake_device) return;
            const auto sent = fake_device->sent();
            for (; logged < sent.size(); ++logged)
                LogReport(sent[logged].bytes.data(), sent[logged].bytes.size());
        });
    out.End();
    NvOsDeviceClose(&stream);
    if (end.removed) {
        std::fprintf(stderr, "kvnhid-cat: the device was removed\n");
    } else {
        if (end.read_error != 0)
            std::fprintf(stderr, "kvnhid-cat: reading KVH1: failed (error %u%s)\n", end.read_error,
                         end.read_error == kHidErrorInsufficientBuffer
                             ? ": a report longer than the device's input report length"
                             : "");
        device->Close();
    }
    if (end.write_failed)
        std::fprintf(stderr,
                     "kvnhid-cat: writing %zu bytes to KVH1: failed (error %u); the rest of "
                     "standard input was not sent\n",
                     end.unsent, end.write_error);
    if (end.input_error != 0)
        std::fprintf(stderr, "kvnhid-cat: standard input cannot be read: %s\n",
                     std::strerror(end.input_error));
    std::fprintf(stderr, "kvnhid-cat: detached\n");
    return toolfiles::FinishOutput("kvnhid-cat", end.Failed() ? 1 : 0);
}
