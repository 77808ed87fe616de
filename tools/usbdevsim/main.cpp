// usbdevsim: simulated USB download devices under the runtime directory,
// until SIGINT, SIGTERM or SIGHUP. Prints what each device receives.
#include "CommandLine.h"
#include "DlkUsbTransport.h"
#include "SimDevice.h"
#include "SimPersonality.h"
#include "SimStore.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Prints the help in three parts: the fixed text, the list of personalities and the exit statuses.
// The first and last are printf formats, so a literal percent sign added to them has to be
// doubled.
void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: usbdevsim [--root DIR] [--store DIR] --port NAME --personality P [DEVICE OPTIONS]\n"
        "                 [--port NAME --personality P [DEVICE OPTIONS]]...\n"
        "\n"
        "Plays the device side of the download protocol over the USB stand-in: each\n"
        "device is a folder ROOT/NAME with the pipe files PIPE00 and PIPE01. Runs\n"
        "until SIGINT, SIGTERM or SIGHUP and prints what each device receives.\n"
        "\n"
        "  --root DIR          runtime directory of the devices (default: $%s,\n"
        "                      else $XDG_RUNTIME_DIR/brov-usb)\n"
        "  --store DIR         folder of the devices' stores, one subfolder per port\n"
        "                      (default: ROOT.store)\n"
        "  --port NAME         starts a device; the options below apply to it\n"
        "  --personality P     what the device runs first (default v7)\n"
        "  --cpu-class N       CPU class of a boot ROM device: 1 or 2 for bootrom,\n"
        "                      3 to 5 for bootrom6 (default 1)\n"
        "  --delay MS          time a device takes to come back after a load (default 20)\n"
        "  --question TEXT     a v7 device asks TEXT at its init; a single-slot download\n"
        "                      window shows it with OK and Cancel, more slots answer OK\n"
        "  --disk NAME:SECTORS an area of a v7 device, in 512-byte sectors; repeat it for\n"
        "                      each area, in table order (replaces the default table\n"
        "                      BOOT:2048 KERNEL:16384 USERDATA:131104; at most 20)\n"
        "  --help              this text\n"
        "\n"
        "Personalities:\n",
        dlkusb::kRuntimeDirVariable);
    // Taken from the table at run time, so a personality added there appears in the help without a
    // change here.
    for (const auto& info : usbdevsim::Personalities())
        std::fprintf(out, "  %-10s %s\n", info.name, info.description);
    std::fprintf(out,
                 "\nexit status: 0 stopped by a signal, 1 a device could not be started (or\n"
                 "standard output could not be written), 2 bad arguments\n");
}

// Returns the exit status for bad arguments, so that main can report and leave in one statement.
int UsageError(const std::string& text) {
    std::fprintf(stderr, "usbdevsim: %s\n", text.c_str());
    std::fprintf(stderr, "Try 'usbdevsim --help'.\n");
    return 2;
}

// Adds NAME:SECTORS to the device's table; the first one replaces the
// default table. Empty, or why the value is refused.
std::string AddDisk(const std::string& value, usbdevsim::SimDeviceConfig& config, bool& ownDisks) {
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos) return "NAME:SECTORS";
    const std::string name = value.substr(0, colon);
    if (!usbdevsim::IsSimDiskName(name))
        return "the name takes letters, digits, '_' and '-', at most 16";
    int64_t sectors = 0;
    std::string why;
    // The upper bound is what makes the cast to uint32_t below lossless, and the lower one rules
    // out an empty area.
    if (!toolfiles::ParseInteger("SECTORS", value.substr(colon + 1), 1, 0xFFFFFFFFLL, &sectors,
                                 &why))
        return why;
    // Cleared only for the first accepted value. After BOOT:4096 the table holds that one area,
    // and a following DATA:100 is added to it.
    if (!ownDisks) config.disks.clear();
    ownDisks = true;
    if (config.disks.size() >= BROV_DISK_COUNT) return "a device has at most 20 areas";
    // Names must be unique because a device looks an area up by name and would never reach a
    // second one.
    for (const auto& disk : config.disks)
        if (disk.name == name) return "area " + name + " given twice";
    config.disks.push_back({name, uint32_t(sectors)});
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string storeRoot;
    std::vector<usbdevsim::SimDeviceConfig> configs;
    bool ownDisks = false;         // the current device's table came from --disk
    // Grows together with configs, so an index means the same device in both.
    std::vector<bool> classGiven;  // per device: --cpu-class, checked against its personality
    toolfiles::Arguments args(argc, argv);
    // Options are handled in order, and a device option changes the device of the latest --port.
    // Whatever needs the complete description of a device waits until after the loop.
    for (std::string option; args.Next(&option);) {
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return toolfiles::FinishOutput("usbdevsim", 0);
        }
        const bool known = option == "--root" || option == "--store" || option == "--port" ||
                           option == "--personality" || option == "--cpu-class" ||
                           option == "--delay" || option == "--question" || option == "--disk";
        if (!args.IsOption() || !known)
            return UsageError("unknown option " + toolfiles::Shown(option));
        // The device options below use configs.back(), which needs at least one device.
        if (configs.empty() && option != "--root" && option != "--store" && option != "--port")
            return UsageError(option + ": comes after the --port it applies to");
        std::string value, why;
        int64_t n = 0;
        if (option == "--cpu-class" || option == "--delay") {
            // The delay may be up to one hour. The class is held only to the range of all boot
            // ROMs here; the narrower range depends on the personality, which may still follow.
            if (!args.Integer(option == "--delay" ? 0 : 1, option == "--delay" ? 3600000 : 5, &n,
                              &why))
                return UsageError(why + (option == "--delay" ? " (milliseconds)" : ""));
        } else if (!args.Value(&value, &why)) {
            return UsageError(why);
        }
        if (option == "--root") {
            root = value;
        } else if (option == "--store") {
            storeRoot = value;
        } else if (option == "--port") {
            if (!dlkusb::IsDeviceName(value))
                return UsageError("--port " + toolfiles::Shown(value) + ": not a folder name");
            // The port names both the device's folder and its store, so two devices cannot share
            // one.
            for (const auto& c : configs)
                if (c.port == value) return UsageError("--port '" + value + "': given twice");
            usbdevsim::SimDeviceConfig config;
            config.port = value;
            configs.push_back(config);
            classGiven.push_back(false);
            // The new device starts with the default table again, and its own first --disk has to
            // replace it.
            ownDisks = false;
        } else if (option == "--personality") {
            // Creates a personality just to learn whether the name is known; the object is dropped
            // at once.
            if (!usbdevsim::MakePersonality(value))
                return UsageError("--personality " + toolfiles::Shown(value) +
                                  ": unknown (see --help)");
            configs.back().personality = value;
        } else if (option == "--cpu-class") {
            configs.back().cpuClass = int(n);
            classGiven.back() = true;
        } else if (option == "--delay") {
            configs.back().reenumerateDelayMs = uint32_t(n);
        } else if (option == "--question") {
            configs.back().question = value;
        } else if (option == "--disk") {
            const std::string refused = AddDisk(value, configs.back(), ownDisks);
            if (!refused.empty()) return UsageError("--disk '" + value + "': " + refused);
        }
    }
    // A class the device's boot ROM never has would be taken and fail later.
    for (size_t i = 0; i < configs.size(); ++i) {
        if (!classGiven[i]) continue;
        const auto& c = configs[i];
        // Class 3 fits bootrom6 (3 to 5) but not bootrom (1 to 2), although both passed the wider
        // check in the loop.
        const int lo = c.personality == "bootrom6" ? 3 : 1,
                  hi = c.personality == "bootrom6" ? 5 : 2;
        if (c.personality != "bootrom" && c.personality != "bootrom6")
            return UsageError("--port " + c.port +
                              ": --cpu-class is for bootrom and bootrom6 "
                              "devices, not " +
                              c.personality);
        if (c.cpuClass < lo || c.cpuClass > hi)
            return UsageError("--port " + c.port + ": --cpu-class " + std::to_string(c.cpuClass) +
                              " lies outside " + std::to_string(lo) + " to " + std::to_string(hi) +
                              " for " + c.personality);
    }
    if (configs.empty()) return UsageError("no device: give at least one --port NAME");
    const bool rootGiven = !root.empty();
    std::string error;
    // An empty result means no default could be found, and error then holds the text shown to the
    // user.
    if (!rootGiven) root = dlkusb::DefaultRuntimeDir(&error);
    if (root.empty()) return UsageError(error);
    // Placed beside the root and not in it, since folders in the root stand for devices: /tmp/usb
    // gets /tmp/usb.store.
    if (storeRoot.empty()) storeRoot = root + ".store";
    if (!dlkusb::EnsureRuntimeDir(root, &error)) {
        // The option is named only if the user gave it; a default folder is reported by the error
        // text alone.
        std::fprintf(stderr, "usbdevsim: %s%s\n", rootGiven ? "--root " : "", error.c_str());
        return 1;
    }

    // Signals are taken by sigwait below, never by the device threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // a closed terminal
    // Has to come before the first device starts, because new threads inherit the mask of the
    // thread that creates them. A signal during startup stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Declared before devices, so that on each return the devices are destroyed first, while the
    // lock and print still exist.
    std::mutex printLock;
    auto print = [&printLock](const std::string& port, const std::string& text) {
        std::lock_guard<std::mutex> lock(printLock);
        std::printf("[%s] %s\n", port.c_str(), text.c_str());
        // Flushed line by line, so the output appears at once even when it goes to a pipe or a
        // file.
        std::fflush(stdout);
    };
    std::vector<std::unique_ptr<usbdevsim::SimDevice>> devices;
    for (const auto& config : configs) {
        auto device = std::make_unique<usbdevsim::SimDevice>(root, storeRoot + "/" + config.port,
                                                             config, print);
        if (!device->Start(&error)) {
            std::fprintf(stderr, "usbdevsim: %s\n", error.c_str());
            return 1;
        }
        // Devices come up one after another, and the next starts only when this one is present. If
        // one fails, the program ends, and those already running are destroyed with the vector.
        if (!device->WaitPresent({}, usbdevsim::kFarNetMs)) {
            // An empty error means the wait simply ran out, so a text of its own is used.
            const std::string why = device->Error();
            std::fprintf(stderr, "usbdevsim: --port %s: %s\n", config.port.c_str(),
                         why.empty() ? "did not appear" : why.c_str());
            return 1;
        }
        devices.push_back(std::move(device));
    }
    {
        // The devices are already running and may print at the same moment.
        std::lock_guard<std::mutex> lock(printLock);
        std::printf("usbdevsim: %zu device(s) under %s, stores under %s; Ctrl-C stops\n",
                    devices.size(), root.c_str(), storeRoot.c_str());
        std::fflush(stdout);
    }
    int signal = 0;
    // Main sleeps here while the devices work. The signals are blocked, so they are collected by
    // this call and do not end the process.
    sigwait(&signals, &signal);
    // Destroys the devices before the closing line is printed, not at the end of main.
    devices.clear();
    std::printf("usbdevsim: stopped\n");
    return toolfiles::FinishOutput("usbdevsim", 0);
}
