// devmsg: the device programs' window messages from a shell. Posts a message
// to a top-level window by its caption, broadcasts one to all of them, or
// opens a window of its own and prints the messages it is sent.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "InputFile.h"
#include "DeviceWindowMessages.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kUsage =
    "usage: devmsg [--device-root DIR] post CAPTION MSG [W L]\n"
    "       devmsg [--device-root DIR] broadcast MSG [W L]\n"
    "       devmsg [--device-root DIR] listen NAME|MSG [--count N]\n"
    "\n"
    "Window messages between the programs of one device root.\n"
    "  post       posts MSG to the top-level window titled CAPTION\n"
    "  broadcast  posts MSG to every top-level window\n"
    "  listen     opens a window titled \"devmsg listen\" and prints each message\n"
    "             it gets whose id is MSG, or the id registered for NAME, as\n"
    "             \"NAME msg=0xC000 wParam=0x00000000 lParam=0x00000000\"; ends\n"
    "             after N of them, or on SIGINT, SIGTERM or SIGHUP\n"
    "\n"
    "MSG is a number (0x8001, 32769) or a message name, registered if new;\n"
    "W and L are numbers, decimal or hex after 0x (default 0).\n"
    "\n"
    "options:\n"
    "  --device-root DIR  the device's root folder (default: the per-user one)\n"
    "  --count N          listen: end after N messages (1 to 1000000000)\n"
    "  -h, --help         this text\n"
    "  --                 the options end: a CAPTION or name may begin with '-'\n"
    "\n"
    "exit status: 0 done, 1 no such window or no message table (or standard\n"
    "output could not be written), 2 bad arguments or no such device root\n";

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "devmsg: %s\n", message.c_str());
    return status;
}

// MSG, W and L: ids and words that users write in hex or decimal.
std::optional<uint32_t> Number(const std::string& what, const std::string& text, std::string* why) {
    int64_t n = 0;
    if (!toolfiles::ParseInteger(what, text, 0, UINT32_MAX, &n, why,
                                 toolfiles::Digits::DecimalOrHex))
        return std::nullopt;
    return static_cast<uint32_t>(n);
}

// A number, or a name (not starting with a digit, as a mistyped number would).
bool IsName(const std::string& text) {
    return !text.empty() && !(text[0] >= '0' && text[0] <= '9');
}

int Listen(const std::string& what, uint32_t id, long count, toolfiles::StopSignals& stop) {
    DeviceMessageQueue queue;
    std::string why;
    long printed = 0;
    bool unread = false;
    auto window = DeviceWindow::Create(
        "devmsg listen",
        [&](const DeviceMessage& m) {
            if (m.msg != id || (count > 0 && printed >= count)) return;
            std::printf("%s msg=0x%04X wParam=0x%08X lParam=0x%08X\n", what.c_str(), m.msg,
                        m.wparam, m.lparam);
            // Nobody reads what cannot be written: stop listening.
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) unread = true;
            ++printed;
        },
        queue.dispatcher(), &why);
    if (!window) return Fail(1, "cannot open a window below the device root: " + why);
    std::fprintf(stderr, "devmsg: listening for %s (0x%04X)\n", what.c_str(), id);
    while (!unread && (count <= 0 || printed < count) && stop.Take() == 0) queue.Run(100);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    std::string root, why;
    long count = 0;
    toolfiles::Arguments args(argc, argv);
    for (std::string a; args.Next(&a);) {
        int64_t n = 0;
        if (!args.IsOption()) {
            words.push_back(a);
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return toolfiles::FinishOutput("devmsg", 0);
        } else if (a == "--device-root") {
            if (!args.Value(&root, &why)) return Fail(2, why);
        } else if (a == "--count") {
            if (!args.Integer(1, 1000000000, &n, &why)) return Fail(2, why);
            count = static_cast<long>(n);
        } else {
            return Fail(2, "unknown option " + a + " (see --help)");
        }
    }
    if (words.empty()) return Fail(2, "no command (see --help)");
    // Without HOME there is no default root: never a folder every user shares.
    if (!NvOsDeviceRootChoose(root, &why)) return Fail(2, why);
    const std::string command = words[0];
    const size_t first = command == "post" ? 2 : 1;  // where MSG stands
    if (command != "post" && command != "broadcast" && command != "listen")
        return Fail(2, "unknown command " + toolfiles::Shown(command) + " (see --help)");
    if (command == "listen" ? words.size() != 2
                            : words.size() != first + 1 && words.size() != first + 3)
        return Fail(2, "wrong number of arguments for " + command + " (see --help)");
    if (count > 0 && command != "listen") return Fail(2, "--count is for listen");
    if (command == "post" &&
        (words[1].empty() || words[1].find_first_of("\r\n") != std::string::npos))
        return Fail(2, "CAPTION " + toolfiles::Shown(words[1]) +
                           ": a window's caption is one line, not empty");
    std::optional<uint32_t> msg = Number("MSG", words[first], &why);
    if (!msg && !IsName(words[first])) return Fail(2, why + ": a number or a message name");
    if (!msg && !DeviceMessageNameValid(words[first]))
        return Fail(2, "MSG " + toolfiles::Shown(words[first]) +
                           ": a message name is one line, without a NUL");
    uint32_t w = 0, l = 0;
    if (words.size() == first + 3) {
        const auto wn = Number("W", words[first + 1], &why);
        if (!wn) return Fail(2, why);
        const auto ln = Number("L", words[first + 2], &why);
        if (!ln) return Fail(2, why);
        w = *wn;
        l = *ln;
    }

    if (!msg) {
        msg = DeviceRegisterWindowMessage(words[first]);
        if (*msg == 0)
            return Fail(1, "cannot register the message name " + toolfiles::Shown(words[first]) +
                               ": the device root's message table cannot be written, or is full");
    }
    if (command == "post") {
        if (!DevicePostMessage(words[1], *msg, w, l)) {
            return Fail(1, "no window " + toolfiles::Shown(words[1]) +
                               " below the device root, or its queue is full");
        }
        return 0;
    }
    if (command == "broadcast") {
        const int reached = DeviceBroadcast(*msg, w, l);
        std::fprintf(stderr, "devmsg: 0x%04X reached %d window%s\n", *msg, reached,
                     reached == 1 ? "" : "s");
        return 0;
    }
    toolfiles::StopSignals stop;  // before the window's thread, which inherits it
    const std::string name = DeviceRegisteredMessageName(*msg);
    return toolfiles::FinishOutput("devmsg",
                                   Listen(name.empty() ? words[1] : name, *msg, count, stop));
}
