// satengine-host: loads the engine library, gives it a device file system
// and an output folder, creates, configures and starts the engine, shows the
// virtual serial port's path, and stops the engine on SIGINT or SIGTERM.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "EphemerisRecord.h"
#include "RinexNav.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: satengine-host [options] [ENGINE_FOLDER]\n"
    "\n"
    "Runs the GPS engine on ENGINE_FOLDER, the folder that holds SkyvaneEngine.xml\n"
    "and its companions (default: the current folder). The engine sees that folder\n"
    "as its device's root and writes its saved files there; log files go to the\n"
    "folder that PATH names below it. Stops the engine cleanly on SIGINT or SIGTERM.\n"
    "\n"
    "options:\n"
    "  --library FILE     the engine library (default: the one built with this program)\n"
    "  --device-root DIR  the device's root folder (default: ENGINE_FOLDER, which must\n"
    "                     then lie below DIR)\n"
    "  --path DEVPATH     output folder as a device path, registered as PATH (default \\log\\)\n"
    "  --port-link FILE   where the virtual serial port's link goes (default: the\n"
    "                     library's own choice below the device root)\n"
    "  --seconds N        stop after N seconds (default: run until a signal)\n"
    "  --board BOARD      the simulated capture board: NVX7600 or ZELPA (default), or\n"
    "                     a board id such as 0x02120106 for a board without an RF chip\n"
    "  --ephemeris FILE   after the start, hand each record of a RINEX 2 navigation\n"
    "                     file to the engine as host ephemeris aiding\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 after a clean stop, 1 when the engine fails to start,\n"
    "2 for bad arguments, a missing engine folder or library\n";

struct Engine {
    int32_t (*contextRegister)(const char*, const void*);
    int32_t (*create)(void**);
    int32_t (*config)(void*, const char*);
    int32_t (*start)(void*, void*);
    int32_t (*stop)(void**);
    int32_t (*deviceRootSet)(const char*);
    int32_t (*modulePathSet)(const char*);
    // Optional: present when the simulated capture board is linked in.
    int32_t (*boardSet)(const char*);
    // Optional: present when the virtual serial port is linked in.
    int32_t (*portSetPath)(const char*);
    int32_t (*portGetPath)(char*, uint32_t);
    int32_t (*portGetSlave)(char*, uint32_t);
    // Optional: host aiding.
    int32_t (*aidingUpdate)(void*, const char*, uint32_t, uint32_t);
    int32_t (*aidingUpdateComplete)(void*);
    const char* version;
};

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "satengine-host: %s\n", message.c_str());
    return status;
}

template <typename F>
bool Bind(void* library, const char* name, F* function, bool required, std::string* missing) {
    *function = reinterpret_cast<F>(dlsym(library, name));
    if (*function == nullptr && required) *missing = name;
    return *function != nullptr || !required;
}

// The device path of folder below root ("\a\b\"), or empty when it is not below it.
std::string DevicePathBelow(const fs::path& root, const fs::path& folder) {
    const fs::path relative = folder.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return {};
    std::string device = "\\";
    for (const auto& part : relative) {
        if (part == ".") continue;
        device += part.string() + "\\";
    }
    return device;
}

bool ParseSeconds(const char* text, long* seconds) {
    char* end = nullptr;
    errno = 0;
    *seconds = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *seconds >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string libraryPath = NV_SATENGINE_LIBRARY;
    std::string folderArg = ".";
    std::string rootArg;
    std::string pathArg = "\\log\\";
    std::string portLink;
    std::string ephemerisArg;
    long seconds = 0;
    std::string board;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--library") {
            if (!value(&libraryPath)) return Fail(2, "--library needs a file");
        } else if (a == "--device-root") {
            if (!value(&rootArg)) return Fail(2, "--device-root needs a folder");
        } else if (a == "--path") {
            if (!value(&pathArg)) return Fail(2, "--path needs a device path");
        } else if (a == "--port-link") {
            if (!value(&portLink)) return Fail(2, "--port-link needs a file");
        } else if (a == "--ephemeris") {
            if (!value(&ephemerisArg) || ephemerisArg.empty()) return Fail(2, "--ephemeris needs a file");
        } else if (a == "--board") {
            if (!value(&board) || board.empty()) return Fail(2, "--board needs a board name or id");
        } else if (a == "--seconds") {
            std::string text;
            if (!value(&text) || !ParseSeconds(text.c_str(), &seconds)) {
                return Fail(2, "--seconds needs a whole number of seconds");
            }
        } else if (!a.empty() && a[0] == '-') {
            return Fail(2, "unknown option " + a + " (see --help)");
        } else {
            folderArg = a;
        }
    }

    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(folderArg), ec);
    if (ec || !fs::is_directory(folder)) return Fail(2, "engine folder " + folderArg + " does not exist");
    if (!fs::exists(folder / "SkyvaneEngine.xml")) {
        return Fail(2, "engine folder " + folder.string() + " holds no SkyvaneEngine.xml");
    }
    RinexNavFile ephemeris;
    if (!ephemerisArg.empty()) {
        std::string error;
        if (!ReadRinexNav(ephemerisArg, &ephemeris, &error)) {
            return Fail(2, "ephemeris file " + ephemerisArg + ": " + (error.empty() ? "unreadable" : error));
        }
        if (ephemeris.records.empty()) return Fail(2, "ephemeris file " + ephemerisArg + " holds no records");
    }
    const fs::path root = rootArg.empty() ? folder : fs::weakly_canonical(fs::absolute(rootArg), ec);
    if (ec || !fs::is_directory(root)) return Fail(2, "device root " + rootArg + " does not exist");
    const std::string engineDevicePath = DevicePathBelow(root, folder);
    if (engineDevicePath.empty()) {
        return Fail(2, "engine folder " + folder.string() + " is not below the device root " + root.string());
    }
    if (pathArg.empty() || (pathArg.front() != '\\' && pathArg.front() != '/')) {
        return Fail(2, "--path must be a device path such as \\log\\");
    }
    if (pathArg.back() != '\\' && pathArg.back() != '/') pathArg += "\\";

    // Engine threads inherit this mask: only the main thread takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Fail(2, std::string("cannot load the engine: ") + dlerror());
    Engine e{};
    std::string missing;
    const bool bound = Bind(library, "NvGpsContextRegister", &e.contextRegister, true, &missing) &&
                       Bind(library, "NvGpsCreate", &e.create, true, &missing) &&
                       Bind(library, "NvGpsConfig", &e.config, true, &missing) &&
                       Bind(library, "NvGpsStart", &e.start, true, &missing) &&
                       Bind(library, "NvGpsStop", &e.stop, true, &missing) &&
                       Bind(library, "NvGpsHostDeviceRootSet", &e.deviceRootSet, true, &missing) &&
                       Bind(library, "NvGpsHostModulePathSet", &e.modulePathSet, true, &missing);
    if (!bound) return Fail(2, libraryPath + " does not export " + missing);
    Bind(library, "NvGpsCaptureSimSetBoard", &e.boardSet, false, &missing);
    Bind(library, "NvGpsVirtualComSetPath", &e.portSetPath, false, &missing);
    Bind(library, "NvGpsVirtualComGetPath", &e.portGetPath, false, &missing);
    Bind(library, "NvGpsVirtualComGetSlave", &e.portGetSlave, false, &missing);
    Bind(library, "NvGpsAidingUpdate", &e.aidingUpdate, false, &missing);
    Bind(library, "NvGpsAidingUpdateComplete", &e.aidingUpdateComplete, false, &missing);
    e.version = static_cast<const char*>(dlsym(library, "GpsVersion"));
    if (!ephemerisArg.empty() && (e.aidingUpdate == nullptr || e.aidingUpdateComplete == nullptr)) {
        return Fail(2, libraryPath + " takes no host aiding");
    }

    e.deviceRootSet(root.c_str());
    e.modulePathSet((engineDevicePath + "satengine-host").c_str());
    // The output folder must exist before the engine writes into it.
    std::string linuxOutput = root.string();
    for (char c : pathArg) linuxOutput += c == '\\' ? '/' : c;
    fs::create_directories(linuxOutput, ec);
    static char pathContext[300];
    std::snprintf(pathContext, sizeof pathContext, "%s", pathArg.c_str());
    if (e.contextRegister("PATH", pathContext) < 0) return Fail(1, "cannot register PATH");
    if (!portLink.empty() && e.portSetPath != nullptr && e.portSetPath(portLink.c_str()) < 0) {
        return Fail(2, "cannot use " + portLink + " for the virtual port's link");
    }

    if (!board.empty()) {
        if (e.boardSet == nullptr) return Fail(2, "this engine has no simulated capture board");
        if (e.boardSet(board.c_str()) < 0) return Fail(2, "unknown board " + board);
    }

    std::printf("satengine-host: engine %s, folder %s, device root %s, output %s\n",
                e.version ? e.version : "?", folder.c_str(), root.c_str(), linuxOutput.c_str());
    std::fflush(stdout);
    void* engine = nullptr;
    int32_t st = e.create(&engine);
    if (st < 0) return Fail(1, "NvGpsCreate failed with " + std::to_string(st));
    st = e.config(engine, nullptr);
    if (st < 0) {
        e.stop(&engine);
        return Fail(1, "NvGpsConfig failed with " + std::to_string(st));
    }
    st = e.start(engine, nullptr);
    if (st < 0) {
        e.stop(&engine);
        return Fail(1, "NvGpsStart failed with " + std::to_string(st));
    }

    // The port appears once the engine has started its communication.
    if (e.portGetSlave != nullptr && e.portGetPath != nullptr) {
        char slave[256] = "";
        for (int i = 0; i < 100 && e.portGetSlave(slave, sizeof slave) < 0; ++i) usleep(50000);
        char link[512] = "";
        if (slave[0] != '\0' && e.portGetPath(link, sizeof link) >= 0) {
            std::printf("satengine-host: virtual port %s (%s)\n", link, slave);
        } else {
            std::printf("satengine-host: no virtual port is open (see the COMM settings)\n");
        }
    } else {
        std::printf("satengine-host: this engine has no virtual port\n");
    }
    if (!ephemerisArg.empty()) {
        size_t taken = 0;
        int32_t lastRefusal = 0;
        for (const RinexNavRecord& r : ephemeris.records) {
            uint8_t bytes[kEphemerisRecordSize];
            EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
            const int32_t status =
                e.aidingUpdate(engine, reinterpret_cast<const char*>(bytes), sizeof bytes, 1);
            if (status >= 0) {
                ++taken;
            } else {
                lastRefusal = status;
            }
        }
        e.aidingUpdateComplete(engine);
        std::printf("satengine-host: the engine took %zu of %zu ephemeris records from %s", taken,
                    ephemeris.records.size(), ephemerisArg.c_str());
        if (taken < ephemeris.records.size()) std::printf(" (last refusal %d)", lastRefusal);
        std::printf("\n");
    }
    std::printf("satengine-host: running; SIGINT or SIGTERM stops the engine\n");
    std::fflush(stdout);

    int signal = 0;
    if (seconds > 0) {
        const timespec limit{seconds, 0};
        signal = sigtimedwait(&stopSignals, nullptr, &limit);
    } else {
        sigwait(&stopSignals, &signal);
    }
    std::printf("satengine-host: %s, stopping the engine\n",
                signal > 0 ? strsignal(signal) : "time is up");
    std::fflush(stdout);
    st = e.stop(&engine);
    if (st < 0) return Fail(1, "NvGpsStop failed with " + std::to_string(st));
    std::printf("satengine-host: engine stopped\n");
    return 0;
}
