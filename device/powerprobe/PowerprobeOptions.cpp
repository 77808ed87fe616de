/*
 * Holds the help text and turns the command line's words into options in one pass from left to
 * right. The first bad word stops the pass with a reason in the error string, while fields set by
 * earlier words keep their values. The error string is written only on failure.
 */
#include "PowerprobeOptions.h"

const char kPowerprobeUsage[] =
    "usage: powerprobe [--device-root DIR]\n"
    "\n"
    "An empty dialog that suspends the device whenever another program posts\n"
    "WM_APP+1 (0x8001) or WM_APP+2 (0x8002) to its window \"powerprobe\".\n"
    "\n"
    "  --device-root DIR  the device's folders (default $XDG_DATA_HOME/skyvane/device)\n"
    "  --help             this text\n"
    "\n"
    "exit status: 0 when the window is closed, 1 when this text cannot be written,\n"
    "2 for bad arguments, no display, or a device root it cannot use\n";

bool ParsePowerprobeOptions(const std::vector<std::string>& arguments, PowerprobeOptions* options,
                            std::string* error) {
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& option = arguments[k];
        // Returns at once, so "--help --bogus" succeeds, while "--bogus --help" fails on its first
        // word.
        if (option == "--help" || option == "-h") {
            options->help = true;
            return true;
        }
        // An empty value counts as missing, because an empty deviceRoot already means the default.
        // When the option is repeated, the last value stays.
        if (option == "--device-root" && k + 1 < arguments.size() && !arguments[k + 1].empty()) {
            options->deviceRoot = arguments[++k];
        } else if (option == "--device-root") {
            *error = "--device-root: value missing";
            return false;
        } else {
            *error =
                (option.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + option;
            return false;
        }
    }
    return true;
}
