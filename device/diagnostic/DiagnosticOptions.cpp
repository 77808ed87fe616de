/*
 * Turns the command line into a DiagnosticOptions and then sets up the device from it. Parsing
 * hands driver names, display modes and medium sizes to their own parsers and puts the option's
 * name before their reasons. Preparation runs in a fixed order (root, module path, capacities,
 * \NAND, store, driver) and stops at the first step that fails, without undoing those before it.
 */
#include "DiagnosticOptions.h"

#include "DeviceFiles.h"
#include "NvOsSystemServices.h"

const char kDiagnosticUsage[] =
    "usage: KVNDIAGNOSTIC [--device-root DIR] [--nand-store DIR] [--medium FOLDER=SIZE]...\n"
    "                     [--no-driver NAME]... [--audio-in FILE] [--display-modes SPEC] "
    "[--launch]\n"
    "\n"
    "The device's diagnostic program: seven test pages; the FWUG page writes the\n"
    "kernel, the boot loader and the hidden areas through the NAND driver DSK1:,\n"
    "the NAND page tests the media \\NAND and \\Storage Card.\n"
    "\n"
    "  --device-root DIR     the device's folders (default $XDG_DATA_HOME/skyvane/device)\n"
    "  --nand-store DIR      the NAND driver's store: kernel.bin, bootloader.bin,\n"
    "                        hidden-0..2.bin, serial.txt (default DIR/dev/DSK1.store)\n"
    "  --medium FOLDER=SIZE  capacity of a medium folder, as NAND=256M or\n"
    "                        \"Storage Card=24M\" (K, M, G; default 256M for both)\n"
    "  --no-driver NAME      leaves a driver of the hardware pages out: BKL1, UFN1,\n"
    "                        RMT1, SPI0, SPI1, TVO1, kernel or audio\n"
    "  --audio-in FILE       what the microphone records: a WAV file of 2 channels,\n"
    "                        44100 Hz, 16 bits (default a 1-kHz tone)\n"
    "  --display-modes SPEC  the display's modes: a count (1-64) or a list such as\n"
    "                        800x480x16,480x272x16 (default 5 modes)\n"
    "  --launch              start the programs the pages run, without a shell:\n"
    "                        \\NAND\\dispcheck.exe at once, \\NAND\\KVNDIAGNOSTIC.exe at\n"
    "                        the alarm's time; without it they are only logged and\n"
    "                        the alarm is refused\n"
    "  --help                this text\n"
    "\n"
    "exit status: 0 when the window is closed, 1 when this text cannot be written,\n"
    "2 for bad arguments, no display, or a device root it cannot use\n";

// Walks the arguments once and stores each accepted option at once, so after a false return the
// options before the bad argument are already set. Repeating --device-root, --nand-store or
// --audio-in keeps the last value, while --no-driver and --medium add up.
bool ParseDiagnosticOptions(const std::vector<std::string>& arguments, DiagnosticOptions* options,
                            std::string* error) {
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& option = arguments[k];
        if (option == "--help" || option == "-h") {
            options->help = true;
            // Parsing goes on after --help, so a bad argument later on still returns false.
            continue;
        }
        if (option == "--launch") {
            options->launch = true;
            continue;
        }
        // Checked before the value, so an unknown option in last place is called unknown, not
        // short of a value. It also leaves --medium as the one case the final else can meet.
        if (option != "--device-root" && option != "--nand-store" && option != "--medium" &&
            option != "--no-driver" && option != "--audio-in" && option != "--display-modes") {
            *error =
                (option.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + option;
            return false;
        }
        // An empty value counts as missing. A value that starts with a dash is taken as it is:
        // "--audio-in --launch" names a file "--launch".
        if (k + 1 >= arguments.size() || arguments[k + 1].empty()) {
            *error = option + ": value missing";
            return false;
        }
        const std::string& value = arguments[++k];
        if (option == "--device-root") {
            options->deviceRoot = value;
        } else if (option == "--nand-store") {
            options->nandStore = value;
        } else if (option == "--no-driver") {
            std::string name, reason;
            if (!DiagnosticDriverName(value, &name, &reason)) {
                *error = "--no-driver " + reason;
                return false;
            }
            // The set holds one entry even when "SPI0" and "SPI0:" are both given.
            options->devices.without.insert(name);
        } else if (option == "--audio-in") {
            options->devices.audioIn = value;
        } else if (option == "--display-modes") {
            std::string reason;
            if (!ParseDisplayModes(value, &options->devices.displayModes, &reason)) {
                *error = "--display-modes " + reason;
                return false;
            }
        } else {
            std::string folder, reason;
            uint64_t bytes = 0;
            if (!DeviceMediumParse(value, &folder, &bytes, &reason)) {
                *error = "--medium " + reason;
                return false;
            }
            options->media.emplace_back(folder, bytes);
        }
    }
    return true;
}

bool PrepareDiagnosticDevice(const DiagnosticOptions& options, NandDisk* disk,
                             NvOsHandle* activation, std::string* error) {
    // The root comes first because \NAND and the default store folder lie under it.
    if (!NvOsDeviceRootChoose(options.deviceRoot, error)) return false;
    char root[kNvOsMaxRoot + 1];
    NvOsDeviceRootGet(root, sizeof root);
    // The Graphic page looks for its test program in the folder of this module path.
    NvOsModulePathSet("\\NAND\\KVNDIAGNOSTIC.exe");
    for (const auto& [folder, bytes] : options.media) DeviceMediumSetCapacity(folder, bytes);
    if (!DeviceCreateDirectory("\\NAND")) {
        uint32_t platform = 0;
        // A \NAND that already exists is accepted; other errors end the preparation. The last
        // error is read before another OS-layer call can replace it.
        NvOsLastError(&platform);
        if (platform != ENvOsErrorAlreadyExists) {
            *error = std::string(root) + "/NAND: cannot be made";
            return false;
        }
    }
    const std::string store =
        options.nandStore.empty() ? NandDisk::DefaultStoreFolder() : options.nandStore;
    std::string reason;
    // The store is opened before the activation, so DSK1: does not appear without a store behind
    // it.
    if (!disk->OpenStore(store, &reason)) {
        *error = "NAND store " + store + ": " + reason;
        return false;
    }
    if (!NandDiskActivate(disk, activation)) {
        *error = "DSK1: cannot be activated";
        return false;
    }
    return true;
}
