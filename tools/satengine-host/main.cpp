// satengine-host: loads the engine library, gives it a device file system
// and an output folder, creates, configures and starts the engine, shows the
// virtual serial port's path, and stops the engine on SIGINT or SIGTERM.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InputFile.h"
#include "Iq1Conv.h"

#include "AlmanacRecord.h"
#include "EphemerisRecord.h"
#include "NvGpsHostApi.h"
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
    "  --seconds N        stop after N seconds (lockstep: of engine time; default:\n"
    "                     run until a signal, or until the recording ends)\n"
    "  --board BOARD      the simulated capture board: NVX7600 or ZELPA (default), or\n"
    "                     a board id such as 0x02120106 for a board without an RF chip\n"
    "  --recording FILE   play a GPS recording on the simulated board: an .iq1 file or\n"
    "                     the raw output of iq1conv, with its FILE.time sidecar; the\n"
    "                     engine clock starts at the first sample's GPS time\n"
    "  --week N --tow S   the first sample's GPS week and time of week, for a\n"
    "                     recording without a sidecar (they win over the sidecar);\n"
    "                     weeks 1 to 2920 (1980 to 2035, the engine clock's years)\n"
    "  --drift PPM        the simulated board's oscillator error (default 0)\n"
    "  --clock MODE       real (default): the recording plays in real time, as on a\n"
    "                     device; playback: the sample counter and the engine clock\n"
    "                     run --speed times faster than real time; lockstep: they\n"
    "                     move only when the engine waits, so the recording plays as\n"
    "                     fast as the engine works and every run of the same\n"
    "                     recording gives the same output\n"
    "  --speed N          playback speed (default 8)\n"
    "  --wait-reader S    (lockstep) keep the clock at the first sample until an\n"
    "                     application has the virtual port open, for at most S\n"
    "                     seconds of real time (default 10; 0: do not wait): what it\n"
    "                     reads then starts at the same instant in every run (not\n"
    "                     with --save-state, whose port nobody reads)\n"
    "  --fault NAME@S     a capture-board fault S seconds (engine time) after the\n"
    "                     start (lockstep: after the first sample): read-timeout,\n"
    "                     overrun, watchdog, watchdog-off, counter-zero,\n"
    "                     counter-back, capture-stall (the capture under way\n"
    "                     delivers nothing more), board-dead (nothing answers from\n"
    "                     then on); may be given several times\n"
    "  --ephemeris FILE   after the start, hand the engine, as host ephemeris aiding,\n"
    "                     the record of a RINEX 2 navigation file nearest the\n"
    "                     recording's time (within 2 hours) for each satellite\n"
    "                     (without a recording, each satellite's latest record)\n"
    "  --almanac FILE     after the start, hand the engine, as host almanac aiding\n"
    "                     (its ALMANAC-DATA handler), an almanac made from a RINEX 2\n"
    "                     navigation file: per satellite the record chosen as for\n"
    "                     --ephemeris, its orbit moved to a reference time on the\n"
    "                     almanac's 4096-s grid (a stand-in for a broadcast almanac)\n"
    "  --position LAT,LON,HEIGHT\n"
    "                     a rough position (degrees, degrees, metres above the\n"
    "                     ellipsoid) given to the engine as its initial position\n"
    "  --start MODE       how the engine starts:\n"
    "                     auto (default): the engine chooses from what it holds;\n"
    "                     autonomous: nothing is given (no --ephemeris, --almanac\n"
    "                       or --position); ENGINE_FOLDER must hold no\n"
    "                       saved state (timestamp.XML, lastpos.XML, drift.XML,\n"
    "                       ephemeris.nv);\n"
    "                     hot: from the state an earlier run saved in ENGINE_FOLDER,\n"
    "                       with the recording's time to a millisecond (the\n"
    "                       device's clock runs from it);\n"
    "                     aided: ephemeris (--ephemeris), the time from the\n"
    "                       recording (its sidecar or --week/--tow) and a rough\n"
    "                       position (--position)\n"
    "  --save-state       instead of running: write into ENGINE_FOLDER the state an\n"
    "                     engine that had a fix at the recording's first sample\n"
    "                     saves (its time in timestamp.XML, the --position as\n"
    "                     lastpos.XML, the --ephemeris records where the folder's\n"
    "                     FILE protocol keeps them), for a later --start hot;\n"
    "                     needs --recording (whose time it takes), --ephemeris\n"
    "                     and --position\n"
    "  -h, --help         this text\n"
    "\n"
    "With a recording, the host stops the engine when the recording ends (or\n"
    "after --seconds, when that comes first).\n"
    "\n"
    "exit status: 0 after a clean stop (also when the recording ended before a\n"
    "fix), 1 when the engine fails to start, to link its port or to save its\n"
    "state, 2 for bad arguments, a missing, unreadable or unwritable engine\n"
    "folder, a library, recording, sidecar, ephemeris or almanac file that cannot\n"
    "be used, or an ephemeris or almanac file with no record near the recording\n";

struct Engine {
    int32_t (*contextRegister)(const char*, const void*);
    int32_t (*create)(void**);
    int32_t (*config)(void*, const char*);
    int32_t (*start)(void*, void*);
    int32_t (*stop)(void**);
    int32_t (*deviceRootSet)(const char*);
    int32_t (*modulePathSet)(const char*);
    int32_t (*clockSet)(int64_t, double);
    // Optional: the lockstep clock.
    int32_t (*clockLockstep)(int64_t);
    int64_t (*clockNow)();
    int32_t (*clockWaitUntil)(int64_t);
    void (*clockWake)();
    void (*clockSettle)();
    int32_t (*timeAid)(void*, uint32_t, uint32_t, uint32_t, double);
    int32_t (*aidingEnd)(void*, uint32_t);
    int32_t (*waitStarted)(void*, uint32_t);
    int32_t (*stateSave)(void*, uint32_t);
    int32_t (*configCheck)(const char*, uint32_t*, char*, uint32_t);
    // Optional: present when the simulated capture board is linked in.
    int32_t (*boardSet)(const char*);
    int32_t (*recordingSet)(const char*, double, uint32_t*, uint32_t*, uint32_t*, char*, uint32_t);
    int32_t (*fault)(const char*);
    int32_t (*restartCounter)();
    double (*boardCpuSeconds)();
    // Optional: present when the virtual serial port is linked in.
    int32_t (*portSetPath)(const char*);
    int32_t (*portGetPath)(char*, uint32_t);
    int32_t (*portGetSlave)(char*, uint32_t);
    int32_t (*portAppOpen)();
    // Optional: properties and host aiding.
    int32_t (*propertySetXml)(void*, const char*, uint32_t);
    int32_t (*aidingUpdate)(void*, const char*, uint32_t, uint32_t);
    int32_t (*aidingUpdateComplete)(void*);
    int32_t (*almanacAid)(void*, const SNvGpsHostAlmanac*);
    const char* version;
};

int Fail(int status, const std::string& message) {
    std::fflush(stdout);  // what was said before comes first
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

bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(*value);
}

struct Fault {
    std::string name;
    double seconds;  // of engine time after the start
};

constexpr int64_t kGpsEpochUnix = 315964800;
// GPS - UTC in force since 2017; a navigation file's header may say otherwise.
int64_t gLeapSeconds = 18;
// A broadcast record serves two hours either side of its time of ephemeris;
// past that its orbit is off by kilometres.
constexpr double kEphemerisMaxAgeS = 7200.0;
// The aided start's time: good to a tenth of a second, coarser than the
// millisecond a hot start needs, finer than the engine's limit for a time
// worth searching with.
constexpr double kAidedTimeUncertaintyS = 0.1;

// GPS time to UTC nanoseconds.
int64_t GpsToUtcNanos(uint32_t week, uint32_t seconds, uint32_t nanoseconds) {
    const int64_t unix = kGpsEpochUnix + int64_t{week} * 604800 + seconds - gLeapSeconds;
    return unix * 1000000000 + nanoseconds;
}

// UTC nanoseconds (after the GPS epoch) to GPS time.
iq1conv::GpsTime UtcNanosToGps(int64_t utcNanos) {
    const int64_t gps = utcNanos - (kGpsEpochUnix - gLeapSeconds) * 1000000000;
    const int64_t seconds = gps / 1000000000;
    return iq1conv::GpsTime{static_cast<uint32_t>(seconds / 604800), static_cast<uint32_t>(seconds % 604800),
                            static_cast<uint32_t>(gps % 1000000000)};
}

// "LAT,LON,HEIGHT" in degrees, degrees and metres.
bool ParsePosition(const std::string& text, double position[3]) {
    size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',', begin);
        if ((i < 2) != (comma != std::string::npos)) return false;
        if (!ParseNumber(text.substr(begin, i < 2 ? comma - begin : std::string::npos), &position[i])) return false;
        begin = comma + 1;
    }
    return std::fabs(position[0]) <= 90.0 && std::fabs(position[1]) <= 180.0 && std::fabs(position[2]) <= 100000.0;
}

// Files the engine saves in its folder for the next start.
std::vector<std::string> SavedState(const fs::path& folder) {
    static const char* const kSaved[] = {"timestamp.xml", "lastpos.xml", "drift.xml", "ephemeris.nv"};
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (std::find(std::begin(kSaved), std::end(kSaved), lower) != std::end(kSaved)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// A week written as a full week or modulo 1024: the full week nearest to
// the reference week. (The host links none of the engine's code, whose time
// routines live in the library it loads.)
uint32_t WeekNear(int written, uint32_t reference) {
    if (written >= 1024 || reference == 0) return static_cast<uint32_t>(written);
    const int64_t base = int64_t{reference} - int64_t{reference} % 1024 + written;
    int64_t best = base;
    for (int64_t candidate : {base - 1024, base + 1024}) {
        if (candidate >= 0 && std::llabs(candidate - reference) < std::llabs(best - reference)) best = candidate;
    }
    return static_cast<uint32_t>(best);
}

// The span of a navigation file's times of ephemeris, as GPS weeks and seconds.
std::string RecordSpan(const RinexNavFile& file) {
    double first = HUGE_VAL, last = -HUGE_VAL;
    for (const RinexNavRecord& r : file.records) {
        first = std::min(first, r.week * 604800.0 + r.toe);
        last = std::max(last, r.week * 604800.0 + r.toe);
    }
    char text[160];
    std::snprintf(text, sizeof text, "GPS week %.0f, %.0f s to week %.0f, %.0f s (%zu records)",
                  std::floor(first / 604800.0), std::fmod(first, 604800.0), std::floor(last / 604800.0),
                  std::fmod(last, 604800.0), file.records.size());
    return text;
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
    std::string almanacArg;
    std::string startMode = "auto";
    double position[3] = {};
    bool havePosition = false;
    bool saveState = false;
    long seconds = 0;
    std::string board;
    std::string recording;
    double driftPpm = 0.0;
    std::string clockMode = "real";
    double speed = 8.0;
    double readerWaitS = 10.0;
    std::vector<Fault> faults;
    iq1conv::GpsTime firstSample;
    bool haveTow = false;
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
        } else if (a == "--almanac") {
            if (!value(&almanacArg) || almanacArg.empty()) return Fail(2, "--almanac needs a file");
        } else if (a == "--position") {
            std::string text;
            if (!value(&text) || !ParsePosition(text, position)) {
                return Fail(2, "--position needs LAT,LON,HEIGHT in degrees, degrees and metres, such as 46.52,6.63,500");
            }
            havePosition = true;
        } else if (a == "--save-state") {
            saveState = true;
        } else if (a == "--start") {
            if (!value(&startMode) ||
                (startMode != "auto" && startMode != "autonomous" && startMode != "hot" && startMode != "aided")) {
                return Fail(2, "--start is auto, autonomous, hot or aided");
            }
        } else if (a == "--board") {
            if (!value(&board) || board.empty()) return Fail(2, "--board needs a board name or id");
        } else if (a == "--recording") {
            if (!value(&recording) || recording.empty()) return Fail(2, "--recording needs a file");
        } else if (a == "--week") {
            std::string text, why;
            double week = 0;
            if (!value(&text) || !ParseNumber(text, &week) || week < 0 || week != std::floor(week)) {
                return Fail(2, "--week needs a full GPS week number");
            }
            if (!iq1conv::CheckGpsWeek(static_cast<uint64_t>(std::min(week, 1e9)), &why)) return Fail(2, "--week: " + why);
            firstSample.week = static_cast<uint32_t>(week);
        } else if (a == "--tow") {
            std::string text, why;
            iq1conv::GpsTime t;
            if (!value(&text) || !iq1conv::ParseTimeOfWeek(text, &t, &why)) return Fail(2, "--tow: " + why);
            firstSample.seconds = t.seconds;
            firstSample.nanoseconds = t.nanoseconds;
            haveTow = true;
        } else if (a == "--drift") {
            std::string text;
            if (!value(&text) || !ParseNumber(text, &driftPpm) || std::fabs(driftPpm) > 1000.0) {
                return Fail(2, "--drift needs a number of ppm within +-1000");
            }
        } else if (a == "--clock") {
            if (!value(&clockMode) || (clockMode != "real" && clockMode != "playback" && clockMode != "lockstep")) {
                return Fail(2, "--clock is real, playback or lockstep");
            }
        } else if (a == "--wait-reader") {
            std::string text;
            if (!value(&text) || !ParseNumber(text, &readerWaitS) || readerWaitS < 0 || readerWaitS > 3600) {
                return Fail(2, "--wait-reader needs seconds from 0 to 3600");
            }
        } else if (a == "--speed") {
            std::string text;
            if (!value(&text) || !ParseNumber(text, &speed) || speed < 1.0 || speed > 1000.0) {
                return Fail(2, "--speed needs a number from 1 to 1000");
            }
        } else if (a == "--fault") {
            std::string text;
            Fault f;
            if (!value(&text)) return Fail(2, "--fault needs NAME@SECONDS, such as overrun@20");
            const size_t at = text.rfind('@');
            if (at == std::string::npos || at == 0 || !ParseNumber(text.substr(at + 1), &f.seconds) ||
                f.seconds < 0) {
                return Fail(2, "--fault needs NAME@SECONDS, such as overrun@20");
            }
            f.name = text.substr(0, at);
            faults.push_back(f);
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
    if (ec || !fs::is_directory(folder)) {
        return Fail(2, "engine folder " + folderArg +
                           (fs::exists(folderArg, ec) ? " is not a folder" : " does not exist"));
    }
    std::string why;
    if (!toolfiles::ReadableFile((folder / "SkyvaneEngine.xml").string(), &why)) {
        return Fail(2, "engine folder " + folder.string() + " holds no readable SkyvaneEngine.xml (" + why + ")");
    }
    // The engine writes its saved state and files there.
    if (access(folder.c_str(), W_OK) != 0) {
        return Fail(2, "engine folder " + folder.string() + " cannot be written: " + std::strerror(errno));
    }
    if (!recording.empty() && !toolfiles::ReadableFile(recording, &why)) return Fail(2, "recording " + why);
    if (!portLink.empty()) {
        // The link goes into an existing folder, in place of at most an older link.
        const fs::path link = fs::absolute(portLink);
        struct stat st {};
        if (!fs::is_directory(link.parent_path(), ec)) {
            return Fail(2, "--port-link " + portLink + ": no folder " + link.parent_path().string());
        }
        if (access(link.parent_path().c_str(), W_OK) != 0) {
            return Fail(2, "--port-link " + portLink + ": its folder cannot be written: " + std::strerror(errno));
        }
        if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            return Fail(2, "--port-link " + portLink + ": exists and is not a link (it is not replaced)");
        }
    }
    if (startMode == "autonomous" && (!ephemerisArg.empty() || !almanacArg.empty() || havePosition)) {
        return Fail(2, "--start autonomous takes no --ephemeris, --almanac or --position: nothing is given");
    }
    if (startMode == "aided" && (ephemerisArg.empty() || !havePosition || recording.empty())) {
        return Fail(2, "--start aided needs --recording (whose time it gives), --ephemeris and --position");
    }
    if (saveState && (ephemerisArg.empty() || !havePosition || recording.empty() || startMode != "auto")) {
        return Fail(2, "--save-state needs --recording (whose time it takes), --ephemeris and --position, and "
                       "no --start");
    }
    const std::vector<std::string> saved = SavedState(folder);
    if (startMode == "autonomous" && !saved.empty()) {
        return Fail(2, "engine folder " + folder.string() + " holds saved state (" + Joined(saved) +
                           "): an autonomous start needs a folder without it (--start hot uses it)");
    }
    const bool haveTimestamp = std::any_of(saved.begin(), saved.end(), [](const std::string& name) {
        return strcasecmp(name.c_str(), "timestamp.xml") == 0;
    });
    if (startMode == "hot" && !haveTimestamp) {
        return Fail(2, "engine folder " + folder.string() +
                           " holds no timestamp.XML: a hot start needs the state an earlier run saved there");
    }
    RinexNavFile ephemeris;
    if (!ephemerisArg.empty() && !toolfiles::ReadableFile(ephemerisArg, &why)) return Fail(2, "ephemeris file " + why);
    if (!almanacArg.empty() && !toolfiles::ReadableFile(almanacArg, &why)) return Fail(2, "almanac file " + why);
    if (!ephemerisArg.empty()) {
        std::string error;
        if (!ReadRinexNav(ephemerisArg, &ephemeris, &error)) {
            return Fail(2, "ephemeris file " + ephemerisArg + ": " + (error.empty() ? "unreadable" : error));
        }
        if (ephemeris.records.empty()) return Fail(2, "ephemeris file " + ephemerisArg + " holds no records");
        if (ephemeris.haveLeapSeconds) gLeapSeconds = ephemeris.leapSeconds;
    }
    RinexNavFile almanacSource;
    if (!almanacArg.empty()) {
        std::string error;
        if (!ReadRinexNav(almanacArg, &almanacSource, &error)) {
            return Fail(2, "almanac file " + almanacArg + ": " + (error.empty() ? "unreadable" : error));
        }
        if (almanacSource.records.empty()) return Fail(2, "almanac file " + almanacArg + " holds no records");
    }
    const fs::path root = rootArg.empty() ? folder : fs::weakly_canonical(fs::absolute(rootArg), ec);
    if (ec || !fs::is_directory(root)) {
        return Fail(2, "device root " + rootArg + (fs::exists(rootArg, ec) ? " is not a folder" : " does not exist"));
    }
    const std::string engineDevicePath = DevicePathBelow(root, folder);
    if (engineDevicePath.empty()) {
        return Fail(2, "engine folder " + folder.string() + " is not below the device root " + root.string());
    }
    if (pathArg.empty() || (pathArg.front() != '\\' && pathArg.front() != '/')) {
        return Fail(2, "--path must be a device path such as \\log\\");
    }
    // The output folder is made below the device root, as the engine maps it.
    for (size_t at = pathArg.find(".."); at != std::string::npos; at = pathArg.find("..", at + 1)) {
        const bool starts = at == 0 || pathArg[at - 1] == '\\' || pathArg[at - 1] == '/';
        const bool ends = at + 2 == pathArg.size() || pathArg[at + 2] == '\\' || pathArg[at + 2] == '/';
        if (starts && ends) return Fail(2, "--path " + pathArg + " climbs out of the device root");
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
    Bind(library, "NvGpsCaptureSimSetRecording", &e.recordingSet, false, &missing);
    Bind(library, "NvGpsCaptureSimFault", &e.fault, false, &missing);
    Bind(library, "NvGpsCaptureSimCpuSeconds", &e.boardCpuSeconds, false, &missing);
    Bind(library, "NvGpsHostClockSet", &e.clockSet, false, &missing);
    Bind(library, "NvGpsHostClockLockstep", &e.clockLockstep, false, &missing);
    Bind(library, "NvGpsHostClockNow", &e.clockNow, false, &missing);
    Bind(library, "NvGpsHostClockWaitUntil", &e.clockWaitUntil, false, &missing);
    Bind(library, "NvGpsHostClockWake", &e.clockWake, false, &missing);
    Bind(library, "NvGpsHostClockSettle", &e.clockSettle, false, &missing);
    Bind(library, "NvGpsCaptureSimRestartCounter", &e.restartCounter, false, &missing);
    Bind(library, "NvGpsVirtualComAppOpen", &e.portAppOpen, false, &missing);
    Bind(library, "NvGpsHostTimeAid", &e.timeAid, false, &missing);
    Bind(library, "NvGpsHostAidingComplete", &e.aidingEnd, false, &missing);
    Bind(library, "NvGpsHostWaitStarted", &e.waitStarted, false, &missing);
    Bind(library, "NvGpsHostStateSave", &e.stateSave, false, &missing);
    Bind(library, "NvGpsHostConfigCheck", &e.configCheck, false, &missing);
    Bind(library, "NvGpsVirtualComSetPath", &e.portSetPath, false, &missing);
    Bind(library, "NvGpsVirtualComGetPath", &e.portGetPath, false, &missing);
    Bind(library, "NvGpsVirtualComGetSlave", &e.portGetSlave, false, &missing);
    Bind(library, "NvGpsPropertySetXML", &e.propertySetXml, false, &missing);
    Bind(library, "NvGpsAidingUpdate", &e.aidingUpdate, false, &missing);
    Bind(library, "NvGpsAidingUpdateComplete", &e.aidingUpdateComplete, false, &missing);
    Bind(library, "NvGpsHostAlmanacAid", &e.almanacAid, false, &missing);
    e.version = static_cast<const char*>(dlsym(library, "GpsVersion"));
    if (!ephemerisArg.empty() && (e.aidingUpdate == nullptr || e.aidingUpdateComplete == nullptr)) {
        return Fail(2, libraryPath + " takes no host aiding");
    }
    if (!almanacArg.empty() && e.almanacAid == nullptr) return Fail(2, libraryPath + " takes no almanac aiding");
    if (havePosition && e.propertySetXml == nullptr) return Fail(2, libraryPath + " takes no settings from its host");
    if (startMode == "aided" && e.timeAid == nullptr) return Fail(2, libraryPath + " takes no time aiding");
    if (startMode == "hot" && (e.timeAid == nullptr || e.waitStarted == nullptr)) {
        return Fail(2, libraryPath + " takes no time aiding");
    }
    if (saveState && (e.stateSave == nullptr || e.waitStarted == nullptr || e.timeAid == nullptr)) {
        return Fail(2, libraryPath + " cannot save its state on request");
    }

    e.deviceRootSet(root.c_str());
    e.modulePathSet((engineDevicePath + "satengine-host").c_str());
    std::string linuxOutput = root.string();
    for (char c : pathArg) linuxOutput += c == '\\' ? '/' : c;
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

    if ((!recording.empty() || !faults.empty()) && e.recordingSet == nullptr) {
        return Fail(2, "this engine has no simulated capture board");
    }
    if (clockMode != "real" && recording.empty()) return Fail(2, "--clock " + clockMode + " needs a --recording");
    const bool lockstep = clockMode == "lockstep";
    if (lockstep && (e.clockLockstep == nullptr || e.clockNow == nullptr || e.clockWaitUntil == nullptr ||
                     e.clockWake == nullptr || e.clockSettle == nullptr || e.restartCounter == nullptr)) {
        return Fail(2, libraryPath + " has no lockstep clock");
    }
    if ((firstSample.week != 0) != haveTow) return Fail(2, "--week and --tow go together");
    double recordingSeconds = 0.0;
    iq1conv::GpsTime signalStart;  // the first sample's GPS time, when known
    int64_t clockStartUtc = 0;     // the engine clock's UTC at the first sample
    // When the recording's first sample plays: the engine clock starts there.
    auto signalStarted = std::chrono::steady_clock::now();
    if (!recording.empty()) {
        std::error_code sizeError;
        const uintmax_t bytes = fs::file_size(recording, sizeError);
        if (!sizeError) recordingSeconds = static_cast<double>(bytes) / (iq1conv::kBytesPerMs * 1000.0);
        uint32_t week = 0, tow = 0, ns = 0;
        char why[512] = "";
        if (e.recordingSet(recording.c_str(), driftPpm, &week, &tow, &ns, why, sizeof why) < 0) {
            return Fail(2, std::string("cannot play the recording: ") + why);
        }
        if (firstSample.week != 0 && haveTow) {
            week = firstSample.week;
            tow = firstSample.seconds;
            ns = firstSample.nanoseconds;
        }
        const double rate = clockMode == "playback" ? speed : 1.0;
        if (week == 0 && (startMode == "aided" || saveState)) {
            return Fail(2, std::string(saveState ? "--save-state" : "--start aided") + " needs the time of " +
                               recording + ": its .time sidecar or --week and --tow");
        }
        signalStarted = std::chrono::steady_clock::now();
        signalStart = iq1conv::GpsTime{week, tow, ns};
        if (week == 0) {
            std::printf("satengine-host: no GPS time for %s (no .time sidecar, no --week and --tow); the engine "
                        "keeps the system's time\n", recording.c_str());
            clockStartUtc = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        } else {
            clockStartUtc = GpsToUtcNanos(week, tow, ns);
        }
        if (lockstep) {
            if (e.clockLockstep(clockStartUtc) < 0) return Fail(1, "cannot run the engine clock in lockstep");
        } else if (week == 0) {
            if (rate != 1.0 && (e.clockSet == nullptr || e.clockSet(clockStartUtc, rate) < 0)) {
                return Fail(1, "cannot run the engine clock at the playback speed");
            }
        } else if (e.clockSet == nullptr || e.clockSet(clockStartUtc, rate) < 0) {
            return Fail(1, "cannot set the engine clock from the recording");
        }
        if (week != 0) {
            std::printf("satengine-host: playing %s from GPS week %u, %u.%09u s, %s\n", recording.c_str(), week,
                        tow, ns,
                        lockstep                 ? "in lockstep (as fast as the engine works)"
                        : clockMode == "playback" ? "faster than real time"
                                                  : "in real time");
        }
        // The recording's first sample at the same counter value in every run.
        if (lockstep) e.restartCounter();
    }
    const double timeScale = clockMode == "playback" ? speed : 1.0;
    static const char* const kFaults[] = {"read-timeout", "overrun",      "watchdog",      "watchdog-off",
                                          "counter-zero", "counter-back", "capture-stall", "board-dead"};
    for (const Fault& f : faults) {
        if (std::find(std::begin(kFaults), std::end(kFaults), f.name) == std::end(kFaults)) {
            return Fail(2, "unknown fault " + f.name + " (see --help)");
        }
    }
    std::stable_sort(faults.begin(), faults.end(),
                     [](const Fault& a, const Fault& b) { return a.seconds < b.seconds; });

    // A recording's time known, the records handed over are those near it:
    // a file of another day hands over none, which no start is given silently.
    auto nearestAt = [&](const RinexNavFile& file, const iq1conv::GpsTime& t) {
        return RinexNavNearest(file, t.week * 604800.0 + t.seconds + t.nanoseconds * 1e-9, kEphemerisMaxAgeS);
    };
    for (const auto& [arg, file] : {std::pair{&ephemerisArg, &ephemeris}, std::pair{&almanacArg, &almanacSource}}) {
        if (arg->empty() || signalStart.week == 0 || !nearestAt(*file, signalStart).empty()) continue;
        return Fail(2, (file == &ephemeris ? "ephemeris file " : "almanac file ") + *arg +
                           " holds no record within 2 hours of the recording's first sample (GPS week " +
                           std::to_string(signalStart.week) + ", " + std::to_string(signalStart.seconds) +
                           " s): its records span " + RecordSpan(*file));
    }
    // A configuration the engine cannot read is refused before the engine
    // exists: it would start on defaults, or stop and save a state of nothing.
    const std::string configFile = (folder / "SkyvaneEngine.xml").string();
    if (e.configCheck != nullptr) {
        uint32_t line = 0;
        char reason[256] = "";
        if (e.configCheck(configFile.c_str(), &line, reason, sizeof reason) < 0) {
            return Fail(2, configFile + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + reason +
                               " (the engine reads nothing from such a file)");
        }
    }
    // The output folder must exist before the engine writes into it.
    fs::create_directories(linuxOutput, ec);
    if (ec || access(linuxOutput.c_str(), W_OK) != 0) {
        return Fail(2, "output folder " + linuxOutput + " cannot be made or written: " +
                           (ec ? ec.message() : std::string(std::strerror(errno))));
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
        return Fail(1, "NvGpsConfig failed with " + std::to_string(st) + " on the settings in " + folder.string() +
                           " (the engine's log in " + linuxOutput + " may say more)");
    }
    // The recording's GPS time now, when it is known.
    auto recordingNow = [&] {
        if (lockstep) return UtcNanosToGps(e.clockNow());
        const double rate = clockMode == "playback" ? speed : 1.0;
        const auto elapsedMs = static_cast<uint64_t>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalStarted).count() * rate * 1000.0);
        return iq1conv::AddMilliseconds(signalStart, elapsedMs);
    };
    if (havePosition) {
        // A rough position as a device's host gives it: the engine's initial
        // position, with the time it holds for (the engine's position
        // uncertainty grows from that time).
        char when[256] = "";
        if (signalStart.week != 0) {
            // Saved state holds for the first sample, so that a later run of
            // the recording finds it no younger than its own time.
            const iq1conv::GpsTime now = saveState ? signalStart : recordingNow();
            std::snprintf(when, sizeof when,
                          "<INITIAL-TIME><GPS-TIME>"
                          "<PROPERTY NAME=\"WEEK-NUMBER\" VALUE=\"%u\"/>"
                          "<PROPERTY NAME=\"SECOND\" VALUE=\"%u\"/>"
                          "</GPS-TIME></INITIAL-TIME>",
                          now.week, now.seconds);
        }
        // A fix also becomes the last valid position, which the navigation
        // holds its height to.
        char lastValid[512] = "";
        if (saveState) {
            std::snprintf(lastValid, sizeof lastValid,
                          "<LAST-VALID>"
                          "<PROPERTY NAME=\"LATITUDE\" VALUE=\"%.9f\"/>"
                          "<PROPERTY NAME=\"LONGITUDE\" VALUE=\"%.9f\"/>"
                          "<PROPERTY NAME=\"ALTITUDE\" VALUE=\"%.3f\"/>"
                          "<PROPERTY NAME=\"TIMESTAMP\" VALUE=\"%u:%u.0\"/>"
                          "</LAST-VALID>",
                          position[0], position[1], position[2], signalStart.week, signalStart.seconds);
        }
        char xml[2048];
        std::snprintf(xml, sizeof xml,
                      "<NORVELANT><CONFIG><INITIAL-POSITION>"
                      "<PROPERTY NAME=\"SOURCE\" VALUE=\"%s\"/>"
                      "<PROPERTY NAME=\"LATITUDE\" VALUE=\"%.9f\"/>"
                      "<PROPERTY NAME=\"LONGITUDE\" VALUE=\"%.9f\"/>"
                      "<PROPERTY NAME=\"ALTITUDE\" VALUE=\"%.3f\"/>%s"
                      "</INITIAL-POSITION>%s</CONFIG></NORVELANT>",
                      saveState ? "LAST" : "CONFIG", position[0], position[1], position[2], lastValid, when);
        st = e.propertySetXml(engine, xml, static_cast<uint32_t>(std::strlen(xml)));
        if (st < 0) {
            e.stop(&engine);
            return Fail(1, "the engine refused the position (" + std::to_string(st) + ")");
        }
        std::printf("satengine-host: initial position %.6f, %.6f, %.1f m\n", position[0], position[1], position[2]);
    }
    if (!ephemerisArg.empty() && ephemeris.haveLeapSeconds && e.propertySetXml != nullptr) {
        // GPS - UTC as the navigation message gives it, before the engine
        // first reads its UTC clock: the engine's UTC then is the host's.
        // A week the file writes modulo 1024 belongs to the file's own time.
        const auto reference = static_cast<uint32_t>(std::lround(ephemeris.records.front().week));
        const uint32_t utcWeek = ephemeris.haveDeltaUtc ? WeekNear(ephemeris.utcReferenceWeek, reference) : reference;
        char xml[512];
        std::snprintf(xml, sizeof xml,
                      "<NORVELANT><CONFIG><INITIAL-TIME><UTC-GPS-TIME>"
                      "<PROPERTY NAME=\"DIFF\" VALUE=\"%d\"/>"
                      "<PROPERTY NAME=\"WEEK-NUMBER\" VALUE=\"%u\"/>"
                      "</UTC-GPS-TIME></INITIAL-TIME></CONFIG></NORVELANT>",
                      ephemeris.leapSeconds, utcWeek);
        st = e.propertySetXml(engine, xml, static_cast<uint32_t>(std::strlen(xml)));
        if (st < 0) {
            e.stop(&engine);
            return Fail(1, "the engine refused the UTC parameters (" + std::to_string(st) + ")");
        }
        std::printf("satengine-host: GPS - UTC %d s (UTC parameters of week %u) from %s\n", ephemeris.leapSeconds,
                    utcWeek, ephemerisArg.c_str());
    }
    if (startMode != "auto") {
        std::printf("satengine-host: %s start%s\n", startMode.c_str(),
                    startMode == "hot" ? (" from " + Joined(saved)).c_str() : "");
    }
    st = e.start(engine, nullptr);
    if (st < 0) {
        e.stop(&engine);
        return Fail(1, "NvGpsStart failed with " + std::to_string(st));
    }

    // The port appears once the engine has started its communication (in
    // lockstep: within the first steps of its time).
    if (e.portGetSlave != nullptr && e.portGetPath != nullptr) {
        char slave[256] = "";
        if (lockstep) {
            e.clockSettle();
            for (int i = 0; i < 5000 && e.portGetSlave(slave, sizeof slave) < 0; ++i) {
                e.clockWaitUntil(e.clockNow() + 1000000);
            }
        } else {
            for (int i = 0; i < 100 && e.portGetSlave(slave, sizeof slave) < 0; ++i) usleep(50000);
        }
        char link[512] = "";
        if (slave[0] != '\0' && e.portGetPath(link, sizeof link) >= 0) {
            if (!portLink.empty() && link[0] == '\0') {
                e.stop(&engine);
                return Fail(1, "the virtual port " + std::string(slave) + " could not be linked at " + portLink +
                                   " (the engine's log in " + linuxOutput + " says why)");
            }
            std::printf("satengine-host: virtual port %s (%s)\n", link, slave);
            std::fflush(stdout);
            if (lockstep && readerWaitS > 0 && !saveState && e.portAppOpen != nullptr) {
                // Time stands still meanwhile: a reader that comes within the
                // limit reads from the same instant in every run.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(readerWaitS);
                while (e.portAppOpen() == 0 && std::chrono::steady_clock::now() < limit) usleep(2000);
                if (e.portAppOpen() != 1) {
                    std::printf("satengine-host: no application opened the virtual port within %g s; the engine "
                                "runs without one\n", readerWaitS);
                }
            }
        } else {
            std::printf("satengine-host: no virtual port is open (see the COMM settings)\n");
        }
    } else {
        std::printf("satengine-host: this engine has no virtual port\n");
    }
    // A device's host hands the record that holds now for each satellite:
    // the engine keeps the last record it is given for a satellite, and a
    // day's file holds a dozen each.
    // Without a recording's time the host knows no time worth choosing by:
    // each satellite's latest record, as the engine would keep.
    auto nearestRecords = [&](const RinexNavFile& file) {
        double gpsNow = -1.0;
        double maxAgeS = kEphemerisMaxAgeS;
        if (signalStart.week != 0) {
            const iq1conv::GpsTime now = recordingNow();
            gpsNow = now.week * 604800.0 + now.seconds + now.nanoseconds * 1e-9;
        } else {
            for (const RinexNavRecord& r : file.records) gpsNow = std::max(gpsNow, r.week * 604800.0 + r.toe);
            maxAgeS = HUGE_VAL;
        }
        return RinexNavNearest(file, gpsNow, maxAgeS);
    };
    if (!ephemerisArg.empty()) {
        const std::vector<RinexNavRecord> records = nearestRecords(ephemeris);
        size_t taken = 0;
        int32_t lastRefusal = 0;
        for (const RinexNavRecord& r : records) {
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
        std::printf("satengine-host: the engine took %zu of %zu ephemeris records from %s (the one nearest the "
                    "time for each satellite of the %zu records)", taken, records.size(), ephemerisArg.c_str(),
                    ephemeris.records.size());
        if (taken < records.size()) std::printf(" (last refusal %d)", lastRefusal);
        std::printf("\n");
    }
    if (!almanacArg.empty()) {
        const std::vector<RinexNavRecord> records = nearestRecords(almanacSource);
        size_t taken = 0;
        std::string refused;
        for (const RinexNavRecord& r : records) {
            const AlmanacRecord a = AlmanacRecordFromRinex(r);
            const SNvGpsHostAlmanac entry{static_cast<uint32_t>(a.prn), a.health, a.week, a.toa, a.e,
                                          a.i0, a.omegaDot, a.sqrtA, a.omega0, a.omega, a.m0, a.af0, a.af1};
            const int32_t status = e.almanacAid(engine, &entry);
            if (status >= 0) {
                ++taken;
            } else {
                refused += " PRN " + std::to_string(a.prn) + " (" + std::to_string(status) + ")";
            }
        }
        std::printf("satengine-host: the engine took %zu of %zu almanac entries made from %s%s%s\n", taken,
                    records.size(), almanacArg.c_str(), refused.empty() ? "" : "; refused:", refused.c_str());
    }
    if (saveState) {
        // An engine that had a fix keeps its clock right: the offset between
        // the device's clock and GPS time is saved with the time.
        e.waitStarted(engine, 10000);
        const iq1conv::GpsTime now = recordingNow();
        e.timeAid(engine, now.week, now.seconds, now.nanoseconds, 0.001);
        const auto asked = fs::file_time_type::clock::now() - std::chrono::seconds(2);
        const int32_t status = e.stateSave(engine, 10000);
        std::fflush(stdout);
        const int32_t stopped = e.stop(&engine);
        if (status < 0) return Fail(1, "the engine did not save its state (" + std::to_string(status) + ")");
        // The engine reports a state it could not write only in its log:
        // what it saved must be in the folder, and new.
        for (const char* name : {"timestamp.XML", "lastpos.XML"}) {
            bool written = false;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                if (strcasecmp(entry.path().filename().c_str(), name) != 0) continue;
                written = entry.is_regular_file(ec) && entry.last_write_time(ec) >= asked;
            }
            if (!written) {
                return Fail(1, "the engine did not write its state in " + folder.string() + " (" + name +
                                   " is missing or old; the engine's log in " + linuxOutput + " says why)");
            }
        }
        std::printf("satengine-host: state saved in %s\n", folder.c_str());
        if (stopped < 0) return Fail(1, "NvGpsStop failed with " + std::to_string(stopped));
        return 0;
    }
    if (startMode == "aided" || (startMode == "hot" && signalStart.week != 0)) {
        // The time a device's host knows from a real-time clock that is
        // right: the recording's time now. Its error is the host's delay
        // between reading the clock and the engine latching its counter,
        // scaled by the playback speed: well within a tenth of a second. A
        // hot start's device clock runs from the recording to a millisecond.
        // A hot start's saved time is read first, so that this time is the
        // one that stands.
        const bool hot = startMode == "hot";
        if (hot) e.waitStarted(engine, 10000);
        const iq1conv::GpsTime now = recordingNow();
        const double uncertaintyS = hot ? 0.001 : kAidedTimeUncertaintyS;
        const int32_t status = e.timeAid(engine, now.week, now.seconds, now.nanoseconds, uncertaintyS);
        std::printf("satengine-host: time aiding GPS week %u, %u.%03u s, to %g s%s\n", now.week, now.seconds,
                    now.nanoseconds / 1000000, uncertaintyS,
                    status < 0 ? (" refused (" + std::to_string(status) + ")").c_str() : "");
    }
    if ((startMode == "aided" || startMode == "hot" || !ephemerisArg.empty()) && e.aidingEnd != nullptr) {
        // A device's host answers the engine's requests for aiding at its
        // start with what it has and ends each transfer, also of the kinds it
        // has nothing of: the engine then waits for none of them.
        // The header's ionosphere model stays out for now: with it the
        // bundled recording's aided first fix lies 31 m low when its channel
        // capture falls at x.79 s, whose code phases alone put it 18 m low,
        // on top of the 13 m of troposphere the engine corrects for and the
        // recording lacks.
        const uint32_t ended = 0x1 | 0x4 | 0x8 | 0x400;
        e.aidingEnd(engine, ended);
    }
    std::printf("satengine-host: running; SIGINT or SIGTERM stops the engine\n");
    std::fflush(stdout);

    // Waits for a signal, the time limit or the next fault, whichever comes
    // first: in wall time since now, or in lockstep in engine time since
    // the first sample, when no wall time can tell the engine's time.
    const auto started = std::chrono::steady_clock::now();
    auto wallSince = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    const double scale = lockstep ? 1.0 : timeScale;
    static std::atomic<int> caught{0};
    if (lockstep) {
        // The host's thread waits on the engine's clock; the stop signals
        // come to a thread of their own, which ends that wait.
        std::thread([signals = stopSignals, wake = e.clockWake] {
            int taken = 0;
            if (sigwait(&signals, &taken) == 0) {
                caught = taken;
                wake();
            }
        }).detach();
    }
    auto waitUntil = [&](double until) {
        if (lockstep) {
            const int64_t utc = until < 0 ? INT64_MAX : clockStartUtc + static_cast<int64_t>(until * 1e9);
            return e.clockWaitUntil(utc) == 0 ? 0 : caught.load();
        }
        int taken = 0;
        if (until < 0) {
            sigwait(&stopSignals, &taken);
            return taken;
        }
        const double left = std::max(0.0, until - wallSince());
        const timespec limit{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
        return std::max(0, sigtimedwait(&stopSignals, nullptr, &limit));
    };
    int signal = 0;
    size_t nextFault = 0;
    // A recording's end stops the engine, or the time limit when it comes
    // first: past its end the board has nothing to capture.
    const double recordingEnd =
        recordingSeconds > 0
            ? lockstep ? recordingSeconds
                       : std::max(0.0, recordingSeconds / timeScale -
                                           std::chrono::duration<double>(started - signalStarted).count())
            : -1.0;
    const bool endFirst = recordingEnd >= 0 && (seconds == 0 || recordingEnd < static_cast<double>(seconds));
    for (;;) {
        double until = endFirst ? recordingEnd : seconds > 0 ? static_cast<double>(seconds) : -1.0;
        const bool faultFirst = nextFault < faults.size() && (until < 0 || faults[nextFault].seconds / scale < until);
        if (faultFirst) until = faults[nextFault].seconds / scale;
        signal = waitUntil(until);
        if (signal > 0 || until < 0) break;
        if (!faultFirst) break;
        const Fault& f = faults[nextFault++];
        std::printf("satengine-host: fault %s at %.1f s\n", f.name.c_str(), f.seconds);
        std::fflush(stdout);
        e.fault(f.name.c_str());
    }
    if (signal <= 0 && endFirst) {
        std::printf("satengine-host: the recording %s ended after %.1f s of signal%s, stopping the engine\n",
                    recording.c_str(), recordingSeconds,
                    seconds > 0 ? (" (before --seconds " + std::to_string(seconds) + ")").c_str() : "");
    } else {
        std::printf("satengine-host: %s, stopping the engine\n", signal > 0 ? strsignal(signal) : "time is up");
    }
    std::fflush(stdout);
    st = e.stop(&engine);
    if (st < 0) return Fail(1, "NvGpsStop failed with " + std::to_string(st));
    std::printf("satengine-host: engine stopped\n");
    if (e.boardCpuSeconds != nullptr && !recording.empty()) {
        // On a device the board does this work in hardware.
        std::printf("satengine-host: the simulated capture board took %.2f s of CPU\n", e.boardCpuSeconds());
    }
    return 0;
}
