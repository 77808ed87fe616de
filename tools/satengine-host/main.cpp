// satengine-host: loads the engine library, gives it a device file system
// and an output folder, creates, configures and starts the engine, shows the
// virtual serial port's path, and stops the engine on SIGINT, SIGTERM or SIGHUP.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <functional>
#include <tuple>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "InputFile.h"
#include "Iq1Conv.h"
#include "OutputFile.h"

#include "AlmanacRecord.h"
#include "EphemerisRecord.h"
#include "NvAidingEphemeris.h"
#include "NvGpsHostApi.h"
#include "NvOsSystemServices.h"
#include "RinexNav.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: satengine-host [options] [--] [ENGINE_FOLDER]\n"
    "\n"
    "Runs the GPS engine on ENGINE_FOLDER, the folder that holds SkyvaneEngine.xml\n"
    "and its companions (default: the current folder). The engine sees that folder\n"
    "as its device's root and writes its saved files there; log files go to the\n"
    "folder that PATH names below it. Stops the engine cleanly on SIGINT, SIGTERM\n"
    "or SIGHUP.\n"
    "\n"
    "options:\n"
    "  --library FILE     the engine library (default: the one built with this program)\n"
    "  --device-root DIR  the device's root folder (default: ENGINE_FOLDER, which must\n"
    "                     then lie below DIR)\n"
    "  --path DEVPATH     output folder as a device path, registered as PATH (default \\log\\)\n"
    "  --port-link FILE   where the virtual serial port's link goes (default: the\n"
    "                     library's own choice below the device root)\n"
    "  --seconds N        stop after N seconds (lockstep: of engine time; default,\n"
    "                     or 0: run until a signal, or until the recording ends)\n"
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
    "  --pace-reader      (lockstep) time moves on only once the application that\n"
    "                     has the virtual port open has read what the engine wrote:\n"
    "                     a slow reader sees the run a fast one sees, and what it\n"
    "                     writes back arrives right after what it read (without an\n"
    "                     application, time moves as without the option)\n"
    "  --fault NAME@S     a capture-board fault S seconds (engine time) after the\n"
    "                     start (lockstep: after the first sample): read-timeout,\n"
    "                     overrun, watchdog, watchdog-off, counter-zero,\n"
    "                     counter-back, signal-slip (the signal one sample later\n"
    "                     against the counter from then on: every pseudorange\n"
    "                     steps by 293 m), capture-stall (the capture under way\n"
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
    "                     auto (default): the engine chooses from what it holds\n"
    "                       and is handed: with --ephemeris the recording's time\n"
    "                       as the aided start has it, from a saved state in\n"
    "                       ENGINE_FOLDER the recording's time as the hot start\n"
    "                       has it;\n"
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
    "  --aid-at S         (--start auto) start as given nothing and hand the aiding\n"
    "                     (--ephemeris, --almanac, --position, and the recording's\n"
    "                     time as the automatic start has it) S seconds of engine\n"
    "                     time after the start (lockstep: after the first sample),\n"
    "                     as a device whose application hands aiding to a running\n"
    "                     engine; needs --recording and --ephemeris\n"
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
    "fix), 1 when the engine fails to start (a board it cannot bring up\n"
    "included), to link its port or to save its state, or takes none of the\n"
    "records of the --ephemeris or --almanac file, 2 for bad arguments, a\n"
    "missing, unreadable or unwritable engine folder, a library, recording,\n"
    "sidecar, ephemeris or almanac file that cannot be used, or an ephemeris or\n"
    "almanac file with no record near the recording, or an engine folder that\n"
    "another run holds (the message names it), 3 when\n"
    "in lockstep an engine thread keeps its turn for 5 minutes of real time\n"
    "without waiting (the engine hangs: no time can pass again; the message\n"
    "names the thread)\n";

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
    int32_t (*startupResult)(void*, uint32_t);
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
    int32_t (*portLinkError)(char*, uint32_t);
    // Optional: the first file the engine could not write.
    int32_t (*writeFailure)(char*, uint32_t);
    int32_t (*portAppOpen)();
    int32_t (*portPending)();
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
    std::string why;
    return toolfiles::ParseReal("", text, -DBL_MAX, DBL_MAX, value, &why);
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
    return iq1conv::GpsTime{static_cast<uint32_t>(seconds / 604800),
                            static_cast<uint32_t>(seconds % 604800),
                            static_cast<uint32_t>(gps % 1000000000)};
}

// "LAT,LON,HEIGHT" in degrees, degrees and metres.
bool ParsePosition(const std::string& text, double position[3]) {
    size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',', begin);
        if ((i < 2) != (comma != std::string::npos)) return false;
        if (!ParseNumber(text.substr(begin, i < 2 ? comma - begin : std::string::npos),
                         &position[i]))
            return false;
        begin = comma + 1;
    }
    return std::fabs(position[0]) <= 90.0 && std::fabs(position[1]) <= 180.0 &&
           std::fabs(position[2]) <= 100000.0;
}

// Files the engine saves in its folder for the next start.
const char* const kSaved[] = {"timestamp.xml", "lastpos.xml", "drift.xml", "ephemeris.nv"};

std::vector<std::string> SavedState(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (std::find(std::begin(kSaved), std::end(kSaved), lower) != std::end(kSaved))
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A saved file's bytes, or why they cannot be read.
bool ReadWhole(const fs::path& path, std::string* bytes, std::string* why) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *why = fs::is_directory(path, ec) ? "a folder, not a file" : "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    try {
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {
        *why = std::string("cannot be read: ") + e.what();
        return false;
    }
    return true;
}

// The saved GPS time of a timestamp.XML (INITIAL-TIME/GPS-TIME), when it holds one.
bool SavedGpsTime(const std::string& xml, uint32_t* week, uint32_t* seconds) {
    static const std::regex kTime(
        R"re(<GPS-TIME>\s*<PROPERTY\s+NAME\s*=\s*"WEEK-NUMBER"\s+VALUE\s*=\s*"([0-9]{1,5})"\s*/>)re"
        R"re(\s*<PROPERTY\s+NAME\s*=\s*"SECOND"\s+VALUE\s*=\s*"([0-9]{1,6})")re");
    std::smatch m;
    if (!std::regex_search(xml, m, kTime)) return false;
    *week = static_cast<uint32_t>(std::stoul(m[1]));
    *seconds = static_cast<uint32_t>(std::stoul(m[2]));
    return *week != 0;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// A week written as a full week or modulo 1024: the full week nearest to
// the reference week. (The engine's time routines live in the library the
// host loads.)
uint32_t WeekNear(int written, uint32_t reference) {
    if (written >= 1024 || reference == 0) return static_cast<uint32_t>(written);
    const int64_t base = int64_t{reference} - int64_t{reference} % 1024 + written;
    int64_t best = base;
    for (int64_t candidate : {base - 1024, base + 1024}) {
        if (candidate >= 0 && std::llabs(candidate - reference) < std::llabs(best - reference))
            best = candidate;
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
                  std::floor(first / 604800.0), std::fmod(first, 604800.0),
                  std::floor(last / 604800.0), std::fmod(last, 604800.0), file.records.size());
    return text;
}

bool ParseSeconds(const char* text, long* seconds) {
    int64_t value = 0;
    std::string why;
    if (!toolfiles::ParseInteger("", text, 0, LONG_MAX, &value, &why)) return false;
    *seconds = static_cast<long>(value);
    return true;
}

// What the command line asks for.
struct Options {
    std::string libraryPath = NV_SATENGINE_LIBRARY;
    std::string folderArg = ".";
    std::string rootArg;
    std::string pathArg = "\\log\\";
    std::string portLink;
    std::string ephemerisArg;
    std::string almanacArg;
    std::string startMode = "auto";
    // Engine seconds after the start at which the aiding is handed (a
    // negative one: at the start).
    double aidAt = -1.0;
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
    bool paceReader = false;
    std::vector<Fault> faults;
    iq1conv::GpsTime firstSample;
    bool haveTow = false;
};

// What one option did: not its own, taken, or refused (and said why).
enum class Parsed { NotMine, Taken, Bad };

Parsed Refuse(const std::string& message) {
    Fail(2, message);
    return Parsed::Bad;
}

// The engine's files, folders and start.
Parsed ParseEngineOption(const std::string& a, const std::function<bool(std::string*)>& value,
                         Options* o) {
    if (a == "--library") {
        if (!value(&o->libraryPath)) return Refuse("--library needs a file");
    } else if (a == "--device-root") {
        if (!value(&o->rootArg)) return Refuse("--device-root needs a folder");
    } else if (a == "--path") {
        if (!value(&o->pathArg)) return Refuse("--path needs a device path");
    } else if (a == "--port-link") {
        if (!value(&o->portLink)) return Refuse("--port-link needs a file");
    } else if (a == "--ephemeris") {
        if (!value(&o->ephemerisArg) || o->ephemerisArg.empty())
            return Refuse("--ephemeris needs a file");
    } else if (a == "--almanac") {
        if (!value(&o->almanacArg) || o->almanacArg.empty())
            return Refuse("--almanac needs a file");
    } else if (a == "--position") {
        std::string text;
        if (!value(&text) || !ParsePosition(text, o->position)) {
            return Refuse(
                "--position needs LAT,LON,HEIGHT in degrees, degrees and metres, such as "
                "46.52,6.63,500");
        }
        o->havePosition = true;
    } else if (a == "--save-state") {
        o->saveState = true;
    } else if (a == "--start") {
        const std::string& m = o->startMode;
        if (!value(&o->startMode) ||
            (m != "auto" && m != "autonomous" && m != "hot" && m != "aided")) {
            return Refuse("--start is auto, autonomous, hot or aided");
        }
    } else if (a == "--aid-at") {
        std::string text;
        if (!value(&text) || !ParseNumber(text, &o->aidAt) || o->aidAt < 0 || o->aidAt > 86400) {
            return Refuse("--aid-at needs seconds from 0 to 86400");
        }
    } else if (a == "--seconds") {
        std::string text;
        if (!value(&text) || !ParseSeconds(text.c_str(), &o->seconds)) {
            return Refuse("--seconds needs a whole number of seconds");
        }
    } else {
        return Parsed::NotMine;
    }
    return Parsed::Taken;
}

// The recording's time of its first sample.
Parsed ParseTimeOption(const std::string& a, const std::function<bool(std::string*)>& value,
                       Options* o) {
    std::string text, why;
    if (a == "--week") {
        int64_t week = 0;
        if (!value(&text)) return Refuse("--week needs a full GPS week number");
        if (!toolfiles::ParseInteger("--week", text, 0, INT64_MAX, &week, &why) ||
            !iq1conv::CheckGpsWeek(uint64_t(week), &why)) {
            return Refuse(why.rfind("--week", 0) == 0 ? why : "--week " + text + ": " + why);
        }
        o->firstSample.week = static_cast<uint32_t>(week);
    } else if (a == "--tow") {
        iq1conv::GpsTime t;
        if (!value(&text))
            return Refuse("--tow needs the seconds of the week (0 to 604799.999999999)");
        if (!iq1conv::ParseTimeOfWeek(text, &t, &why)) return Refuse("--tow: " + why);
        o->firstSample.seconds = t.seconds;
        o->firstSample.nanoseconds = t.nanoseconds;
        o->haveTow = true;
    } else {
        return Parsed::NotMine;
    }
    return Parsed::Taken;
}

// The simulated board, its recording and its clock.
Parsed ParseBoardOption(const std::string& a, const std::function<bool(std::string*)>& value,
                        Options* o) {
    std::string text;
    if (a == "--board") {
        if (!value(&o->board) || o->board.empty())
            return Refuse("--board needs a board name or id");
    } else if (a == "--recording") {
        if (!value(&o->recording) || o->recording.empty())
            return Refuse("--recording needs a file");
    } else if (a == "--drift") {
        if (!value(&text) || !ParseNumber(text, &o->driftPpm) || std::fabs(o->driftPpm) > 1000.0) {
            return Refuse("--drift needs a number of ppm within +-1000");
        }
    } else if (a == "--clock") {
        const std::string& m = o->clockMode;
        if (!value(&o->clockMode) || (m != "real" && m != "playback" && m != "lockstep")) {
            return Refuse("--clock is real, playback or lockstep");
        }
    } else if (a == "--wait-reader") {
        if (!value(&text) || !ParseNumber(text, &o->readerWaitS) || o->readerWaitS < 0 ||
            o->readerWaitS > 3600) {
            return Refuse("--wait-reader needs seconds from 0 to 3600");
        }
    } else if (a == "--pace-reader") {
        o->paceReader = true;
    } else if (a == "--speed") {
        if (!value(&text) || !ParseNumber(text, &o->speed) || o->speed < 1.0 || o->speed > 1000.0) {
            return Refuse("--speed needs a number from 1 to 1000");
        }
    } else if (a == "--fault") {
        Fault f;
        if (!value(&text)) return Refuse("--fault needs NAME@SECONDS, such as overrun@20");
        const size_t at = text.rfind('@');
        if (at == std::string::npos || at == 0 || !ParseNumber(text.substr(at + 1), &f.seconds) ||
            f.seconds < 0) {
            return Refuse("--fault needs NAME@SECONDS, such as overrun@20");
        }
        f.name = text.substr(0, at);
        o->faults.push_back(f);
    } else {
        return ParseTimeOption(a, value, o);
    }
    return Parsed::Taken;
}

// False when the program ends here (help, or bad arguments), with its status.
bool ParseOptions(int argc, char** argv, Options* o, int* status) {
    *status = 2;
    bool haveFolder = false;
    toolfiles::Arguments args(argc, argv);
    for (std::string a; args.Next(&a);) {
        // An empty value would quietly mean the default; each option says what it needs.
        auto value = [&](std::string* out) {
            std::string why;
            return args.Value(out, &why);
        };
        if (!args.IsOption()) {
            if (a.empty()) {
                Fail(2, "ENGINE_FOLDER is an empty name");
                return false;
            }
            if (haveFolder) {
                Fail(2, "a second ENGINE_FOLDER " + a + " (the engine runs on one folder, " +
                            o->folderArg + ")");
                return false;
            }
            haveFolder = true;
            o->folderArg = a;
            continue;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            *status = 0;
            return false;
        }
        Parsed parsed = ParseEngineOption(a, value, o);
        if (parsed == Parsed::NotMine) parsed = ParseBoardOption(a, value, o);
        if (parsed == Parsed::Bad) return false;
        if (parsed == Parsed::Taken) continue;
        Fail(2, "unknown option " + a + " (see --help)");
        return false;
    }
    return true;
}

// The engine run from start to stop: what the host found, set and started.
class Host {
public:
    explicit Host(Options options) : o_(std::move(options)) {}
    int Run();

private:
    int CheckFolder();
    int CheckPortLink() const;
    int CheckStartMode();
    int ReadAidingFiles();
    int MapFolders();
    int LoadEngine();
    int CheckEngine() const;
    int SetUpEngine();
    int PlayRecording();
    int SetEngineClock(uint32_t week);
    int CheckFaults();
    int CheckRecordsNearRecording() const;
    int CheckConfig() const;
    std::string SavedFileProblem(const std::string& name) const;
    void CheckSavedState();
    int CreateEngine();
    int GivePosition();
    int GivePositionAtStart() { return o_.aidAt >= 0 ? 0 : GivePosition(); }
    int GiveAiding();
    int GiveUtcParameters();
    int StartEngine();
    int ShowPort();
    void WaitForReader() const;
    // Whether a stop signal waits to be taken: a wait of the start-up ends
    // at once, the signal left for the run to take.
    bool StopPending() const;
    int GiveEphemeris();
    int GiveAlmanac();
    int NoneTaken(const char* kind, const std::string& file, size_t total,
                  const std::string& refusals);
    int SaveState();
    void GiveTime();
    double TimeUncertaintyToGive() const;
    int RunUntilStop();
    int WaitUntil(double until, std::chrono::steady_clock::time_point started) const;
    int Stop();
    iq1conv::GpsTime RecordingNow() const;
    std::vector<RinexNavRecord> NearestRecords(const RinexNavFile& file) const;
    // Stops the engine that failed, then fails with the message.
    int StopAndFail(const std::string& message);
    int WriteFailure() const;

    Options o_;
    Engine e_{};
    toolfiles::FolderLock folderLock_;
    fs::path folder_;
    fs::path root_;
    std::string engineDevicePath_;
    std::string linuxOutput_;
    std::vector<std::string> saved_;
    std::vector<std::string> used_;  // of saved_, what the engine can take
    RinexNavFile ephemeris_;
    RinexNavFile almanacSource_;
    sigset_t stopSignals_{};
    void* engine_ = nullptr;
    bool lockstep_ = false;
    double timeScale_ = 1.0;
    double recordingSeconds_ = 0.0;
    iq1conv::GpsTime signalStart_;  // the first sample's GPS time, when known
    int64_t clockStartUtc_ = 0;     // the engine clock's UTC at the first sample
    // When the recording's first sample plays: the engine clock starts there.
    std::chrono::steady_clock::time_point signalStarted_ = std::chrono::steady_clock::now();
};

int Host::StopAndFail(const std::string& message) {
    e_.stop(&engine_);
    return Fail(1, message);
}

// A save, an aiding file or a log the engine could not write fails the run:
// "could not write PATH: reason", or 0 when all went through.
int Host::WriteFailure() const {
    char why[1024] = "";
    if (e_.writeFailure == nullptr || e_.writeFailure(why, sizeof why) <= 0) return 0;
    return Fail(1, std::string("the engine could not write ") + why);
}

int Host::CheckFolder() {
    std::error_code ec;
    folder_ = fs::absolute(o_.folderArg, ec);
    if (!ec) folder_ = fs::weakly_canonical(folder_, ec);
    if (ec || !fs::is_directory(folder_, ec)) {
        return Fail(2, "engine folder " + o_.folderArg +
                           (fs::exists(o_.folderArg, ec) ? " is not a folder" : " does not exist"));
    }
    std::string why;
    if (!toolfiles::ReadableFile((folder_ / "SkyvaneEngine.xml").string(), &why)) {
        return Fail(2, "engine folder " + folder_.string() +
                           " holds no readable SkyvaneEngine.xml (" + why + ")");
    }
    // The engine writes its saved state and files there.
    if (access(folder_.c_str(), W_OK) != 0) {
        return Fail(
            2, "engine folder " + folder_.string() + " cannot be written: " + std::strerror(errno));
    }
    if (!o_.recording.empty() && !toolfiles::ReadableFile(o_.recording, &why))
        return Fail(2, "recording " + why);
    // One run writes the folder's state and its port's link: a second waits its turn.
    if (!folderLock_.Take(folder_.string(), "satengine-host", &why))
        return Fail(2, "engine folder " + why);
    // Saves of a run killed outright; no other run can be writing now.
    const auto stale = toolfiles::RemoveStaleTemporaries(
        folder_.string(), std::vector<std::string>(std::begin(kSaved), std::end(kSaved)));
    if (!stale.empty()) {
        std::printf("satengine-host: removed what interrupted saves left in %s: %s\n",
                    folder_.c_str(), Joined(stale).c_str());
    }
    return CheckPortLink();
}

// The link goes into an existing folder, in place of at most an older link.
int Host::CheckPortLink() const {
    if (o_.portLink.empty()) return 0;
    std::error_code ec;
    const fs::path link = fs::absolute(o_.portLink);
    if (!fs::is_directory(link.parent_path(), ec)) {
        return Fail(2, "--port-link " + o_.portLink + ": no folder " + link.parent_path().string());
    }
    if (access(link.parent_path().c_str(), W_OK) != 0) {
        return Fail(2, "--port-link " + o_.portLink +
                           ": its folder cannot be written: " + std::strerror(errno));
    }
    if (const std::string refused = toolfiles::PortLinkRefusal(link.string()); !refused.empty())
        return Fail(2, "--port-link " + o_.portLink + ": " + refused);
    // Another run's port keeps its link; the engine takes the lock for real.
    toolfiles::LockBeside probe;
    std::string why;
    bool busy = false;
    if (!probe.Take(link.string(), &why, &busy) && busy) return Fail(2, "--port-link " + why);
    return 0;
}

int Host::CheckStartMode() {
    const std::string& mode = o_.startMode;
    if (mode == "autonomous" &&
        (!o_.ephemerisArg.empty() || !o_.almanacArg.empty() || o_.havePosition)) {
        return Fail(
            2,
            "--start autonomous takes no --ephemeris, --almanac or --position: nothing is given");
    }
    if (mode == "aided" && (o_.ephemerisArg.empty() || !o_.havePosition || o_.recording.empty())) {
        return Fail(
            2, "--start aided needs --recording (whose time it gives), --ephemeris and --position");
    }
    if (o_.saveState &&
        (o_.ephemerisArg.empty() || !o_.havePosition || o_.recording.empty() || mode != "auto")) {
        return Fail(
            2,
            "--save-state needs --recording (whose time it takes), --ephemeris and --position, and "
            "no --start");
    }
    if (o_.aidAt >= 0 &&
        (mode != "auto" || o_.saveState || o_.ephemerisArg.empty() || o_.recording.empty())) {
        return Fail(
            2, "--aid-at needs --start auto, --recording and --ephemeris, and no --save-state");
    }
    saved_ = SavedState(folder_);
    if (mode == "autonomous" && !saved_.empty()) {
        return Fail(2,
                    "engine folder " + folder_.string() + " holds saved state (" + Joined(saved_) +
                        "): an autonomous start needs a folder without it (--start hot uses it)");
    }
    const bool haveTimestamp = std::any_of(
        saved_.begin(), saved_.end(),
        [](const std::string& name) { return strcasecmp(name.c_str(), "timestamp.xml") == 0; });
    if (mode == "hot" && !haveTimestamp) {
        return Fail(
            2,
            "engine folder " + folder_.string() +
                " holds no timestamp.XML: a hot start needs the state an earlier run saved there");
    }
    return 0;
}

int Host::ReadAidingFiles() {
    std::string why;
    if (!o_.ephemerisArg.empty() && !toolfiles::ReadableFile(o_.ephemerisArg, &why)) {
        return Fail(2, "ephemeris file " + why);
    }
    if (!o_.almanacArg.empty() && !toolfiles::ReadableFile(o_.almanacArg, &why))
        return Fail(2, "almanac file " + why);
    for (const auto& [arg, file, kind] :
         {std::tuple{&o_.ephemerisArg, &ephemeris_, "ephemeris file "},
          std::tuple{&o_.almanacArg, &almanacSource_, "almanac file "}}) {
        if (arg->empty()) continue;
        std::string error;
        if (!ReadRinexNav(*arg, file, &error)) {
            return Fail(2, kind + *arg + ": " + (error.empty() ? "unreadable" : error));
        }
        if (file->records.empty()) return Fail(2, kind + *arg + " holds no records");
    }
    if (!o_.ephemerisArg.empty() && ephemeris_.haveLeapSeconds)
        gLeapSeconds = ephemeris_.leapSeconds;
    return 0;
}

// The device root, the engine folder's device path, and the output folder
// that --path names, mapped as the engine maps it.
int Host::MapFolders() {
    std::error_code ec;
    root_ = o_.rootArg.empty() ? folder_ : fs::weakly_canonical(fs::absolute(o_.rootArg), ec);
    if (ec || !fs::is_directory(root_)) {
        return Fail(2, "device root " + o_.rootArg +
                           (fs::exists(o_.rootArg, ec) ? " is not a folder" : " does not exist"));
    }
    engineDevicePath_ = DevicePathBelow(root_, folder_);
    if (engineDevicePath_.empty()) {
        return Fail(2, "engine folder " + folder_.string() + " is not below the device root " +
                           root_.string());
    }
    std::string& path = o_.pathArg;
    if (path.empty() || (path.front() != '\\' && path.front() != '/')) {
        return Fail(2, "--path must be a device path such as \\log\\");
    }
    const std::string asGiven = path;
    if (path.back() != '\\' && path.back() != '/') path += "\\";
    if (NvOsDeviceRootSet(root_.c_str()) < 0)
        return Fail(2, "device root " + root_.string() + ": the path is too long");
    char mapped[kNvOsMaxPath + 512];
    const NvStatus status = NvOsDevicePathMap(path.c_str(), mapped, sizeof mapped);
    if (status == ENvInvalidData && path.size() <= kNvOsMaxPath) {
        return Fail(2, "--path " + asGiven + " climbs out of the device root");
    }
    if (status != ENvOk) return Fail(2, "--path " + asGiven + " is too long");
    linuxOutput_ = mapped;
    if (linuxOutput_.back() != '/') linuxOutput_ += '/';
    return 0;
}

int Host::LoadEngine() {
    void* library = dlopen(o_.libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Fail(2, std::string("cannot load the engine: ") + dlerror());
    std::string missing;
    const bool bound = Bind(library, "NvGpsContextRegister", &e_.contextRegister, true, &missing) &&
                       Bind(library, "NvGpsCreate", &e_.create, true, &missing) &&
                       Bind(library, "NvGpsConfig", &e_.config, true, &missing) &&
                       Bind(library, "NvGpsStart", &e_.start, true, &missing) &&
                       Bind(library, "NvGpsStop", &e_.stop, true, &missing) &&
                       Bind(library, "NvGpsHostDeviceRootSet", &e_.deviceRootSet, true, &missing) &&
                       Bind(library, "NvGpsHostModulePathSet", &e_.modulePathSet, true, &missing);
    if (!bound) return Fail(2, o_.libraryPath + " does not export " + missing);
    Bind(library, "NvGpsCaptureSimSetBoard", &e_.boardSet, false, &missing);
    Bind(library, "NvGpsCaptureSimSetRecording", &e_.recordingSet, false, &missing);
    Bind(library, "NvGpsCaptureSimFault", &e_.fault, false, &missing);
    Bind(library, "NvGpsCaptureSimCpuSeconds", &e_.boardCpuSeconds, false, &missing);
    Bind(library, "NvGpsHostClockSet", &e_.clockSet, false, &missing);
    Bind(library, "NvGpsHostClockLockstep", &e_.clockLockstep, false, &missing);
    Bind(library, "NvGpsHostClockNow", &e_.clockNow, false, &missing);
    Bind(library, "NvGpsHostClockWaitUntil", &e_.clockWaitUntil, false, &missing);
    Bind(library, "NvGpsHostClockWake", &e_.clockWake, false, &missing);
    Bind(library, "NvGpsHostClockSettle", &e_.clockSettle, false, &missing);
    Bind(library, "NvGpsCaptureSimRestartCounter", &e_.restartCounter, false, &missing);
    Bind(library, "NvGpsVirtualComAppOpen", &e_.portAppOpen, false, &missing);
    Bind(library, "NvGpsVirtualComOutputPending", &e_.portPending, false, &missing);
    Bind(library, "NvGpsHostTimeAid", &e_.timeAid, false, &missing);
    Bind(library, "NvGpsHostAidingComplete", &e_.aidingEnd, false, &missing);
    Bind(library, "NvGpsHostWaitStarted", &e_.waitStarted, false, &missing);
    Bind(library, "NvGpsHostStartupResult", &e_.startupResult, false, &missing);
    Bind(library, "NvGpsHostStateSave", &e_.stateSave, false, &missing);
    Bind(library, "NvGpsHostConfigCheck", &e_.configCheck, false, &missing);
    Bind(library, "NvGpsVirtualComSetPath", &e_.portSetPath, false, &missing);
    Bind(library, "NvGpsVirtualComGetPath", &e_.portGetPath, false, &missing);
    Bind(library, "NvGpsVirtualComGetSlave", &e_.portGetSlave, false, &missing);
    Bind(library, "NvGpsVirtualComGetLinkError", &e_.portLinkError, false, &missing);
    Bind(library, "NvGpsHostWriteFailure", &e_.writeFailure, false, &missing);
    Bind(library, "NvGpsPropertySetXML", &e_.propertySetXml, false, &missing);
    Bind(library, "NvGpsAidingUpdate", &e_.aidingUpdate, false, &missing);
    Bind(library, "NvGpsAidingUpdateComplete", &e_.aidingUpdateComplete, false, &missing);
    Bind(library, "NvGpsHostAlmanacAid", &e_.almanacAid, false, &missing);
    e_.version = static_cast<const char*>(dlsym(library, "GpsVersion"));
    return CheckEngine();
}

// What the options ask of the library it offers.
int Host::CheckEngine() const {
    const std::string& library = o_.libraryPath;
    if (!o_.ephemerisArg.empty() &&
        (e_.aidingUpdate == nullptr || e_.aidingUpdateComplete == nullptr)) {
        return Fail(2, library + " takes no host aiding");
    }
    if (!o_.almanacArg.empty() && e_.almanacAid == nullptr)
        return Fail(2, library + " takes no almanac aiding");
    if (o_.havePosition && e_.propertySetXml == nullptr)
        return Fail(2, library + " takes no settings from its host");
    if (o_.startMode == "aided" && e_.timeAid == nullptr)
        return Fail(2, library + " takes no time aiding");
    if (o_.startMode == "hot" && (e_.timeAid == nullptr || e_.waitStarted == nullptr)) {
        return Fail(2, library + " takes no time aiding");
    }
    if (o_.saveState &&
        (e_.stateSave == nullptr || e_.waitStarted == nullptr || e_.timeAid == nullptr)) {
        return Fail(2, library + " cannot save its state on request");
    }
    return 0;
}

// The device root, PATH, the port's link, the board and the clock's mode.
int Host::SetUpEngine() {
    if (e_.deviceRootSet(root_.c_str()) < 0)
        return Fail(2, "device root " + root_.string() + ": the engine refused it");
    e_.modulePathSet((engineDevicePath_ + "satengine-host").c_str());
    static char pathContext[300];
    std::snprintf(pathContext, sizeof pathContext, "%s", o_.pathArg.c_str());
    if (e_.contextRegister("PATH", pathContext) < 0) return Fail(1, "cannot register PATH");
    if (!o_.portLink.empty() && e_.portSetPath != nullptr &&
        e_.portSetPath(o_.portLink.c_str()) < 0) {
        return Fail(2, "--port-link " + o_.portLink + ": the path is too long");
    }
    if (!o_.board.empty()) {
        if (e_.boardSet == nullptr) return Fail(2, "this engine has no simulated capture board");
        if (e_.boardSet(o_.board.c_str()) < 0) return Fail(2, "unknown board " + o_.board);
    }
    if ((!o_.recording.empty() || !o_.faults.empty()) && e_.recordingSet == nullptr) {
        return Fail(2, "this engine has no simulated capture board");
    }
    if (o_.clockMode != "real" && o_.recording.empty()) {
        return Fail(2, "--clock " + o_.clockMode + " needs a --recording");
    }
    lockstep_ = o_.clockMode == "lockstep";
    if (lockstep_ &&
        (e_.clockLockstep == nullptr || e_.clockNow == nullptr || e_.clockWaitUntil == nullptr ||
         e_.clockWake == nullptr || e_.clockSettle == nullptr || e_.restartCounter == nullptr)) {
        return Fail(2, o_.libraryPath + " has no lockstep clock");
    }
    if (o_.paceReader && !lockstep_) return Fail(2, "--pace-reader needs --clock lockstep");
    if (o_.paceReader && e_.portPending == nullptr) {
        return Fail(2, o_.libraryPath + " has no virtual port whose reader could pace it");
    }
    if ((o_.firstSample.week != 0) != o_.haveTow) return Fail(2, "--week and --tow go together");
    timeScale_ = o_.clockMode == "playback" ? o_.speed : 1.0;
    return 0;
}

int Host::PlayRecording() {
    if (o_.recording.empty()) return 0;
    const std::string& recording = o_.recording;
    std::error_code sizeError;
    const uintmax_t bytes = fs::file_size(recording, sizeError);
    if (!sizeError)
        recordingSeconds_ = static_cast<double>(bytes) / (iq1conv::kBytesPerMs * 1000.0);
    uint32_t week = 0, tow = 0, ns = 0;
    char why[512] = "";
    if (e_.recordingSet(recording.c_str(), o_.driftPpm, &week, &tow, &ns, why, sizeof why) < 0) {
        return Fail(2, std::string("cannot play the recording: ") + why);
    }
    if (o_.firstSample.week != 0 && o_.haveTow) {
        week = o_.firstSample.week;
        tow = o_.firstSample.seconds;
        ns = o_.firstSample.nanoseconds;
    }
    if (week == 0 && (o_.startMode == "aided" || o_.saveState)) {
        return Fail(2, std::string(o_.saveState ? "--save-state" : "--start aided") +
                           " needs the time of " + recording +
                           ": its .time sidecar or --week and --tow");
    }
    signalStarted_ = std::chrono::steady_clock::now();
    signalStart_ = iq1conv::GpsTime{week, tow, ns};
    if (week == 0) {
        std::printf(
            "satengine-host: no GPS time for %s (no .time sidecar, no --week and --tow); the "
            "engine "
            "keeps the system's time\n",
            recording.c_str());
        clockStartUtc_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    } else {
        clockStartUtc_ = GpsToUtcNanos(week, tow, ns);
    }
    if (const int failed = SetEngineClock(week)) return failed;
    if (week != 0) {
        std::printf("satengine-host: playing %s from GPS week %u, %u.%09u s, %s\n",
                    recording.c_str(), week, tow, ns,
                    lockstep_                    ? "in lockstep (as fast as the engine works)"
                    : o_.clockMode == "playback" ? "faster than real time"
                                                 : "in real time");
    }
    // The recording's first sample at the same counter value in every run.
    if (lockstep_) e_.restartCounter();
    return 0;
}

// The engine clock from the first sample's time (week 0: the system's).
int Host::SetEngineClock(uint32_t week) {
    if (lockstep_) {
        if (e_.clockLockstep(clockStartUtc_) < 0)
            return Fail(1, "cannot run the engine clock in lockstep");
    } else if (week == 0) {
        if (timeScale_ != 1.0 &&
            (e_.clockSet == nullptr || e_.clockSet(clockStartUtc_, timeScale_) < 0)) {
            return Fail(1, "cannot run the engine clock at the playback speed");
        }
    } else if (e_.clockSet == nullptr || e_.clockSet(clockStartUtc_, timeScale_) < 0) {
        return Fail(1, "cannot set the engine clock from the recording");
    }
    return 0;
}

int Host::CheckFaults() {
    static const char* const kFaults[] = {"read-timeout", "overrun",       "watchdog",
                                          "watchdog-off", "counter-zero",  "counter-back",
                                          "signal-slip",  "capture-stall", "board-dead"};
    for (const Fault& f : o_.faults) {
        if (std::find(std::begin(kFaults), std::end(kFaults), f.name) == std::end(kFaults)) {
            return Fail(2, "unknown fault " + f.name + " (see --help)");
        }
    }
    std::stable_sort(o_.faults.begin(), o_.faults.end(),
                     [](const Fault& a, const Fault& b) { return a.seconds < b.seconds; });
    return 0;
}

// A recording's time known, the records handed over are those near it:
// a file of another day hands over none, which no start is given silently.
int Host::CheckRecordsNearRecording() const {
    const iq1conv::GpsTime& t = signalStart_;
    for (const auto& [arg, file] :
         {std::pair{&o_.ephemerisArg, &ephemeris_}, std::pair{&o_.almanacArg, &almanacSource_}}) {
        if (arg->empty() || t.week == 0) continue;
        if (!RinexNavNearest(*file, t.week * 604800.0 + t.seconds + t.nanoseconds * 1e-9,
                             kEphemerisMaxAgeS)
                 .empty()) {
            continue;
        }
        return Fail(
            2, (file == &ephemeris_ ? "ephemeris file " : "almanac file ") + *arg +
                   " holds no record within 2 hours of the recording's first sample (GPS week " +
                   std::to_string(t.week) + ", " + std::to_string(t.seconds) +
                   " s): its records span " + RecordSpan(*file));
    }
    return 0;
}

// A configuration the engine cannot read is refused before the engine
// exists: it would start on defaults, or stop and save a state of nothing.
// The output folder must exist before the engine writes into it.
int Host::CheckConfig() const {
    const std::string configFile = (folder_ / "SkyvaneEngine.xml").string();
    if (e_.configCheck != nullptr) {
        uint32_t line = 0;
        char reason[256] = "";
        if (e_.configCheck(configFile.c_str(), &line, reason, sizeof reason) < 0) {
            return Fail(2, configFile +
                               (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " +
                               reason + " (the engine reads nothing from such a file)");
        }
        // Its companions, found as the engine finds them, whatever their case.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) {
            const std::string name = entry.path().filename().string();
            if (strcasecmp(name.c_str(), "Debug.xml") != 0 &&
                strcasecmp(name.c_str(), "hw.xml") != 0)
                continue;
            line = 0;
            reason[0] = '\0';
            if (e_.configCheck(entry.path().c_str(), &line, reason, sizeof reason) < 0) {
                return Fail(2, entry.path().string() +
                                   (line > 0 ? " line " + std::to_string(line) : std::string()) +
                                   ": " + reason +
                                   " (the engine would take its settings only up to there)");
            }
        }
    }
    std::error_code ec;
    fs::create_directories(linuxOutput_, ec);
    if (ec || access(linuxOutput_.c_str(), W_OK) != 0) {
        return Fail(2, "output folder " + linuxOutput_ + " cannot be made or written: " +
                           (ec ? ec.message() : std::string(std::strerror(errno))));
    }
    return 0;
}

// Why the engine cannot take a saved file, or nothing when it can: read as
// the engine reads it, and a saved time held against the recording's.
std::string Host::SavedFileProblem(const std::string& name) const {
    const fs::path path = folder_ / name;
    std::string bytes, why;
    if (!ReadWhole(path, &bytes, &why)) return why;
    if (bytes.empty()) return "empty (0 bytes)";
    if (strcasecmp(name.c_str(), "ephemeris.nv") == 0) {
        SNvEphemerisCollection collection{};
        const NvStatus st = NvAidingEphemerisLoadNvBinaryFromBuf(
            &collection, reinterpret_cast<const uint8_t*>(bytes.data()),
            static_cast<uint32_t>(bytes.size()));
        if (st == ENvBadConfiguration) return "not an ephemeris file (no NV EPHE header)";
        if (st == ENvNotEnoughData) {
            return "short (" + std::to_string(bytes.size()) + " of " +
                   std::to_string(NV_EPHE_FILE_SIZE) + " bytes)";
        }
        if (st != ENvOk) return "unreadable (" + std::to_string(st) + ")";
        if (collection.count == 0) return "holds no satellite's ephemeris";
        return "";
    }
    if (e_.configCheck != nullptr) {
        uint32_t line = 0;
        char reason[256] = "";
        if (e_.configCheck(path.c_str(), &line, reason, sizeof reason) < 0) {
            return (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + reason;
        }
    }
    uint32_t week = 0, seconds = 0;
    if (strcasecmp(name.c_str(), "timestamp.xml") == 0 && signalStart_.week != 0 &&
        SavedGpsTime(bytes, &week, &seconds)) {
        // The engine takes no saved time from its future, nor one half a year old.
        const int64_t age =
            (int64_t{signalStart_.week} - week) * 604800 + int64_t{signalStart_.seconds} - seconds;
        const std::string when =
            "its time (GPS week " + std::to_string(week) + ", " + std::to_string(seconds) + " s)";
        if (age < 0) return when + " lies after the recording's first sample";
        if (age / 86400 > 182) return when + " is more than 182 days before the recording";
    }
    return "";
}

// What the folder holds from an earlier run: each file the engine cannot take
// is named with the reason; a hot start names what it misses too.
void Host::CheckSavedState() {
    used_.clear();
    for (const std::string& name : saved_) {
        const std::string problem = SavedFileProblem(name);
        if (problem.empty()) {
            used_.push_back(name);
        } else {
            std::printf("satengine-host: not using %s: %s\n", name.c_str(), problem.c_str());
        }
    }
    if (o_.startMode != "hot") return;
    for (const char* name : {"ephemeris.nv", "lastpos.XML", "drift.XML"}) {
        const bool found = std::any_of(saved_.begin(), saved_.end(), [&](const std::string& s) {
            return strcasecmp(s.c_str(), name) == 0;
        });
        if (!found) std::printf("satengine-host: not using %s: no such file\n", name);
    }
}

int Host::CreateEngine() {
    std::printf("satengine-host: engine %s, folder %s, device root %s, output %s\n",
                e_.version ? e_.version : "?", folder_.c_str(), root_.c_str(),
                linuxOutput_.c_str());
    std::fflush(stdout);
    const int32_t st = e_.create(&engine_);
    if (st < 0) return Fail(1, "NvGpsCreate failed with " + std::to_string(st));
    const int32_t configured = e_.config(engine_, nullptr);
    if (configured < 0) {
        return StopAndFail("NvGpsConfig failed with " + std::to_string(configured) +
                           " on the settings in " + folder_.string() + " (the engine's log in " +
                           linuxOutput_ + " may say more)");
    }
    return 0;
}

// The recording's GPS time now, when it is known.
iq1conv::GpsTime Host::RecordingNow() const {
    if (lockstep_) return UtcNanosToGps(e_.clockNow());
    const auto elapsedMs = static_cast<uint64_t>(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalStarted_).count() *
        timeScale_ * 1000.0);
    return iq1conv::AddMilliseconds(signalStart_, elapsedMs);
}

// A rough position as a device's host gives it: the engine's initial
// position, with the time it holds for (the engine's position uncertainty
// grows from that time).
int Host::GivePosition() {
    if (!o_.havePosition) return 0;
    const double* position = o_.position;
    char when[256] = "";
    if (signalStart_.week != 0) {
        // Saved state holds for the first sample, so that a later run of
        // the recording finds it no younger than its own time.
        const iq1conv::GpsTime now = o_.saveState ? signalStart_ : RecordingNow();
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
    if (o_.saveState) {
        std::snprintf(lastValid, sizeof lastValid,
                      "<LAST-VALID>"
                      "<PROPERTY NAME=\"LATITUDE\" VALUE=\"%.9f\"/>"
                      "<PROPERTY NAME=\"LONGITUDE\" VALUE=\"%.9f\"/>"
                      "<PROPERTY NAME=\"ALTITUDE\" VALUE=\"%.3f\"/>"
                      "<PROPERTY NAME=\"TIMESTAMP\" VALUE=\"%u:%u.0\"/>"
                      "</LAST-VALID>",
                      position[0], position[1], position[2], signalStart_.week,
                      signalStart_.seconds);
    }
    char xml[2048];
    std::snprintf(xml, sizeof xml,
                  "<NORVELANT><CONFIG><INITIAL-POSITION>"
                  "<PROPERTY NAME=\"SOURCE\" VALUE=\"%s\"/>"
                  "<PROPERTY NAME=\"LATITUDE\" VALUE=\"%.9f\"/>"
                  "<PROPERTY NAME=\"LONGITUDE\" VALUE=\"%.9f\"/>"
                  "<PROPERTY NAME=\"ALTITUDE\" VALUE=\"%.3f\"/>%s"
                  "</INITIAL-POSITION>%s</CONFIG></NORVELANT>",
                  o_.saveState ? "LAST" : "CONFIG", position[0], position[1], position[2],
                  lastValid, when);
    const int32_t st = e_.propertySetXml(engine_, xml, static_cast<uint32_t>(std::strlen(xml)));
    if (st < 0) return StopAndFail("the engine refused the position (" + std::to_string(st) + ")");
    std::printf("satengine-host: initial position %.6f, %.6f, %.1f m\n", position[0], position[1],
                position[2]);
    return 0;
}

// GPS - UTC as the navigation message gives it, before the engine first
// reads its UTC clock: the engine's UTC then is the host's. A week the file
// writes modulo 1024 belongs to the file's own time.
int Host::GiveUtcParameters() {
    if (o_.ephemerisArg.empty() || !ephemeris_.haveLeapSeconds || e_.propertySetXml == nullptr)
        return 0;
    const auto reference = static_cast<uint32_t>(std::lround(ephemeris_.records.front().week));
    const uint32_t utcWeek =
        ephemeris_.haveDeltaUtc ? WeekNear(ephemeris_.utcReferenceWeek, reference) : reference;
    char xml[512];
    std::snprintf(xml, sizeof xml,
                  "<NORVELANT><CONFIG><INITIAL-TIME><UTC-GPS-TIME>"
                  "<PROPERTY NAME=\"DIFF\" VALUE=\"%d\"/>"
                  "<PROPERTY NAME=\"WEEK-NUMBER\" VALUE=\"%u\"/>"
                  "</UTC-GPS-TIME></INITIAL-TIME></CONFIG></NORVELANT>",
                  ephemeris_.leapSeconds, utcWeek);
    const int32_t st = e_.propertySetXml(engine_, xml, static_cast<uint32_t>(std::strlen(xml)));
    if (st < 0)
        return StopAndFail("the engine refused the UTC parameters (" + std::to_string(st) + ")");
    std::printf("satengine-host: GPS - UTC %d s (UTC parameters of week %u) from %s\n",
                ephemeris_.leapSeconds, utcWeek, o_.ephemerisArg.c_str());
    return 0;
}

int Host::StartEngine() {
    if (o_.startMode != "auto") {
        const std::string from =
            used_.empty() ? " from nothing the folder holds" : " from " + Joined(used_);
        std::printf("satengine-host: %s start%s\n", o_.startMode.c_str(),
                    o_.startMode == "hot" ? from.c_str() : "");
    }
    const int32_t st = e_.start(engine_, nullptr);
    if (st < 0) return StopAndFail("NvGpsStart failed with " + std::to_string(st));
    return 0;
}

// The port appears once the engine has started its communication (in
// lockstep: within the first steps of its time).
int Host::ShowPort() {
    if (e_.portGetSlave == nullptr || e_.portGetPath == nullptr) {
        std::printf("satengine-host: this engine has no virtual port\n");
        return 0;
    }
    char slave[256] = "";
    if (lockstep_) {
        e_.clockSettle();
        for (int i = 0; i < 5000 && e_.portGetSlave(slave, sizeof slave) < 0; ++i) {
            e_.clockWaitUntil(e_.clockNow() + 1000000);
        }
    } else {
        for (int i = 0; i < 1000 && e_.portGetSlave(slave, sizeof slave) < 0; ++i) usleep(5000);
    }
    char link[512] = "";
    if (slave[0] == '\0' || e_.portGetPath(link, sizeof link) < 0) {
        std::printf("satengine-host: no virtual port is open (see the COMM settings)\n");
        return 0;
    }
    // A port without its link reaches no reader, whether the link was given
    // or is the device root's own.
    if (link[0] == '\0') {
        if (!o_.portLink.empty()) {
            toolfiles::LockBeside probe;
            std::string why;
            bool busy = false;
            if (!probe.Take(fs::absolute(o_.portLink).string(), &why, &busy) && busy)
                return StopAndFail("--port-link " + why);
        }
        char why[1024] = "";
        if (e_.portLinkError != nullptr) e_.portLinkError(why, sizeof why);
        return StopAndFail("the virtual port " + std::string(slave) + " could not be linked" +
                           (o_.portLink.empty() ? std::string() : " at " + o_.portLink) +
                           (why[0] != '\0'
                                ? ": " + std::string(why)
                                : " (the engine's log in " + linuxOutput_ + " says why)"));
    }
    std::printf("satengine-host: virtual port %s (%s)\n", link, slave);
    std::fflush(stdout);
    WaitForReader();
    return 0;
}

// Time stands still meanwhile: a reader that comes within the limit reads
// from the same instant in every run.
void Host::WaitForReader() const {
    if (!lockstep_ || o_.readerWaitS <= 0 || o_.saveState || e_.portAppOpen == nullptr) return;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(o_.readerWaitS);
    while (e_.portAppOpen() == 0 && std::chrono::steady_clock::now() < limit) {
        if (StopPending()) return;
        usleep(2000);
    }
    if (e_.portAppOpen() != 1) {
        std::printf(
            "satengine-host: no application opened the virtual port within %g s; the engine "
            "runs without one\n",
            o_.readerWaitS);
    }
}

bool Host::StopPending() const {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&stopSignals_, signal) == 1 && sigismember(&pending, signal) == 1)
            return true;
    return false;
}

// A device's host hands the record that holds now for each satellite: the
// engine keeps the last record it is given for a satellite, and a day's file
// holds a dozen each. Without a recording's time the host knows no time worth
// choosing by: each satellite's latest record, as the engine would keep.
std::vector<RinexNavRecord> Host::NearestRecords(const RinexNavFile& file) const {
    double gpsNow = -1.0;
    double maxAgeS = kEphemerisMaxAgeS;
    if (signalStart_.week != 0) {
        const iq1conv::GpsTime now = RecordingNow();
        gpsNow = now.week * 604800.0 + now.seconds + now.nanoseconds * 1e-9;
    } else {
        for (const RinexNavRecord& r : file.records)
            gpsNow = std::max(gpsNow, r.week * 604800.0 + r.toe);
        maxAgeS = HUGE_VAL;
    }
    return RinexNavNearest(file, gpsNow, maxAgeS);
}

// Aiding the user named a file of, that the engine took none of, would leave
// the start to run unaided while it looks aided: the run fails, the file named.
int Host::NoneTaken(const char* kind, const std::string& file, size_t total,
                    const std::string& refusals) {
    return StopAndFail("the engine took none of the " + std::to_string(total) + " " + kind +
                       " from " + file + " (refused:" + refusals +
                       "); the start would run without them");
}

int Host::GiveEphemeris() {
    if (o_.ephemerisArg.empty()) return 0;
    const std::vector<RinexNavRecord> records = NearestRecords(ephemeris_);
    size_t taken = 0;
    int32_t lastRefusal = 0;
    std::string refused;
    for (const RinexNavRecord& r : records) {
        uint8_t bytes[kEphemerisRecordSize];
        EphemerisRecordToBytes(EphemerisRecordFromRinex(r), bytes);
        const int32_t status =
            e_.aidingUpdate(engine_, reinterpret_cast<const char*>(bytes), sizeof bytes, 1);
        if (status >= 0) {
            ++taken;
        } else {
            lastRefusal = status;
            refused += " PRN " + std::to_string(r.prn) + " (" + std::to_string(status) + ")";
        }
    }
    e_.aidingUpdateComplete(engine_);
    std::printf(
        "satengine-host: the engine took %zu of %zu ephemeris records from %s (the one nearest the "
        "time for each satellite of the %zu records)",
        taken, records.size(), o_.ephemerisArg.c_str(), ephemeris_.records.size());
    if (taken < records.size()) std::printf(" (last refusal %d)", lastRefusal);
    std::printf("\n");
    if (taken == 0 && !records.empty())
        return NoneTaken("ephemeris records", o_.ephemerisArg, records.size(), refused);
    return 0;
}

int Host::GiveAlmanac() {
    if (o_.almanacArg.empty()) return 0;
    const std::vector<RinexNavRecord> records = NearestRecords(almanacSource_);
    size_t taken = 0;
    std::string refused;
    for (const RinexNavRecord& r : records) {
        const AlmanacRecord a = AlmanacRecordFromRinex(r);
        const SNvGpsHostAlmanac entry{static_cast<uint32_t>(a.prn),
                                      a.health,
                                      a.week,
                                      a.toa,
                                      a.e,
                                      a.i0,
                                      a.omegaDot,
                                      a.sqrtA,
                                      a.omega0,
                                      a.omega,
                                      a.m0,
                                      a.af0,
                                      a.af1};
        const int32_t status = e_.almanacAid(engine_, &entry);
        if (status >= 0) {
            ++taken;
        } else {
            refused += " PRN " + std::to_string(a.prn) + " (" + std::to_string(status) + ")";
        }
    }
    std::printf("satengine-host: the engine took %zu of %zu almanac entries made from %s%s%s\n",
                taken, records.size(), o_.almanacArg.c_str(),
                refused.empty() ? "" : "; refused:", refused.c_str());
    if (taken == 0 && !records.empty())
        return NoneTaken("almanac entries made", o_.almanacArg, records.size(), refused);
    return 0;
}

// An engine that had a fix keeps its clock right: the offset between the
// device's clock and GPS time is saved with the time.
int Host::SaveState() {
    e_.waitStarted(engine_, 10000);
    const iq1conv::GpsTime now = RecordingNow();
    e_.timeAid(engine_, now.week, now.seconds, now.nanoseconds, 0.001);
    const auto asked = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    const int32_t status = e_.stateSave(engine_, 10000);
    std::fflush(stdout);
    const int32_t stopped = e_.stop(&engine_);
    if (const int failed = WriteFailure()) return failed;
    if (status < 0)
        return Fail(1, "the engine did not save its state (" + std::to_string(status) + ")");
    // The engine reports a state it could not write only in its log: what it
    // saved must be in the folder, and new.
    std::error_code ec;
    for (const char* name : {"timestamp.XML", "lastpos.XML"}) {
        bool written = false;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) {
            if (strcasecmp(entry.path().filename().c_str(), name) != 0) continue;
            written = entry.is_regular_file(ec) && entry.last_write_time(ec) >= asked;
        }
        if (!written) {
            return Fail(1, "the engine did not write its state in " + folder_.string() + " (" +
                               name + " is missing or old; the engine's log in " + linuxOutput_ +
                               " says why)");
        }
    }
    std::printf("satengine-host: state saved in %s\n", folder_.c_str());
    if (stopped < 0) return Fail(1, "NvGpsStop failed with " + std::to_string(stopped));
    return 0;
}

// The time a device's host knows from a real-time clock that is right: the
// recording's time now. Its error is the host's delay between reading the
// clock and the engine latching its counter, scaled by the playback speed:
// well within a tenth of a second. A hot start's device clock runs from the
// recording to a millisecond; its saved time is read first, so that this time
// is the one that stands.
// What the host's clock is worth to the engine, in seconds (0: nothing to
// hand): to a millisecond when the device's clock runs from a state an
// earlier run saved (the hot start; the automatic one from such a state),
// to a tenth of a second beside the ephemeris it hands (the aided start; the
// automatic one given ephemeris), as a device's host knows it. Without a
// recording the host knows no time.
double Host::TimeUncertaintyToGive() const {
    if (signalStart_.week == 0) return 0.0;
    const std::string& mode = o_.startMode;
    const bool savedTime = std::any_of(used_.begin(), used_.end(), [](const std::string& name) {
        return strcasecmp(name.c_str(), "timestamp.xml") == 0;
    });
    if (mode == "hot" || (mode == "auto" && savedTime)) return 0.001;
    if (mode == "aided" || (mode == "auto" && !o_.ephemerisArg.empty()))
        return kAidedTimeUncertaintyS;
    return 0.0;
}

void Host::GiveTime() {
    const double uncertaintyS = TimeUncertaintyToGive();
    // An automatic start on a library without time aiding is given none.
    if (uncertaintyS > 0.0 && e_.timeAid != nullptr) {
        // The saved time is read at the start: this one must come after it.
        if (uncertaintyS < kAidedTimeUncertaintyS && e_.waitStarted != nullptr)
            e_.waitStarted(engine_, 10000);
        const iq1conv::GpsTime now = RecordingNow();
        const int32_t status =
            e_.timeAid(engine_, now.week, now.seconds, now.nanoseconds, uncertaintyS);
        std::printf("satengine-host: time aiding GPS week %u, %u.%03u s, to %g s%s\n", now.week,
                    now.seconds, now.nanoseconds / 1000000, uncertaintyS,
                    status < 0 ? (" refused (" + std::to_string(status) + ")").c_str() : "");
    }
    if ((o_.startMode == "aided" || o_.startMode == "hot" || uncertaintyS > 0.0 ||
         !o_.ephemerisArg.empty()) &&
        e_.aidingEnd != nullptr) {
        // A device's host answers the engine's requests for aiding at its
        // start with what it has and ends each transfer, also of the kinds it
        // has nothing of: the engine then waits for none of them.
        // The header's ionosphere model stays out for now: with it the
        // bundled recording's aided first fix lies 31 m low when its channel
        // capture falls at x.79 s, whose code phases alone put it 18 m low,
        // on top of the 13 m of troposphere the engine corrects for and the
        // recording lacks.
        const uint32_t ended = 0x1 | 0x4 | 0x8 | 0x400;
        e_.aidingEnd(engine_, ended);
    }
}

std::atomic<int> gCaught{0};

// How far engine time runs between two looks at what the reader has read:
// well within an epoch, so that a reader's command arrives within the epoch
// after the one it read.
constexpr int64_t kReaderPaceNs = 10000000;

// Waits for a signal or until `until` seconds (a negative one: no limit),
// in wall time since started, or in lockstep in engine time since the
// first sample, when no wall time can tell the engine's time. The signal
// taken, or 0.
int Host::WaitUntil(double until, std::chrono::steady_clock::time_point started) const {
    if (lockstep_) {
        const int64_t utc =
            until < 0 ? INT64_MAX : clockStartUtc_ + static_cast<int64_t>(until * 1e9);
        if (!o_.paceReader) return e_.clockWaitUntil(utc) == 0 ? 0 : gCaught.load();
        // This thread takes part in the clock: while it looks, time holds.
        for (;;) {
            const int64_t now = e_.clockNow();
            const int64_t step = utc - now > kReaderPaceNs ? now + kReaderPaceNs : utc;
            if (e_.clockWaitUntil(step) != 0) return gCaught.load();
            if (step == utc) return 0;
            while (e_.portPending() > 0) {
                if (gCaught.load() != 0) return gCaught.load();
                usleep(1000);
            }
        }
    }
    int taken = 0;
    if (until < 0) {
        sigwait(&stopSignals_, &taken);
        return taken;
    }
    const double wallS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double left = std::max(0.0, until - wallS);
    const timespec limit{static_cast<time_t>(left),
                         static_cast<long>((left - std::floor(left)) * 1e9)};
    return std::max(0, sigtimedwait(&stopSignals_, nullptr, &limit));
}

// Runs until a signal, the time limit or the recording's end, whichever
// comes first, setting off the faults on the way; then stops the engine.
int Host::RunUntilStop() {
    // An engine whose start-up failed (a board it cannot bring up) would do
    // nothing until stopped. In lockstep the start-up has ended by now or is
    // looked at without a wait, so that the run's timing stays the same.
    if (e_.startupResult != nullptr) {
        const int32_t started = e_.startupResult(engine_, lockstep_ ? 0 : 30000);
        if (started < 0) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "satengine-host: the engine's start-up failed (status %d; its log in %s "
                         "says why): stopping it\n",
                         started, linuxOutput_.c_str());
            Stop();
            return 1;
        }
    }
    std::printf("satengine-host: running; SIGINT or SIGTERM stops the engine\n");
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    const double scale = lockstep_ ? 1.0 : timeScale_;
    if (lockstep_) {
        // The host's thread waits on the engine's clock; the stop signals
        // come to a thread of their own, which ends that wait.
        std::thread([signals = stopSignals_, wake = e_.clockWake] {
            int taken = 0;
            if (sigwait(&signals, &taken) == 0) {
                gCaught = taken;
                wake();
            }
        }).detach();
    }
    // Past its end the board has nothing to capture.
    const double recordingEnd =
        recordingSeconds_ > 0
            ? lockstep_
                  ? recordingSeconds_
                  : std::max(0.0,
                             recordingSeconds_ / timeScale_ -
                                 std::chrono::duration<double>(started - signalStarted_).count())
            : -1.0;
    const long seconds = o_.seconds;
    const bool endFirst =
        recordingEnd >= 0 && (seconds == 0 || recordingEnd < static_cast<double>(seconds));
    int signal = 0;
    bool aidPending = o_.aidAt >= 0;
    for (size_t nextFault = 0;;) {
        double until = endFirst ? recordingEnd : seconds > 0 ? static_cast<double>(seconds) : -1.0;
        const auto& faults = o_.faults;
        const bool aidFirst = aidPending && (until < 0 || o_.aidAt / scale < until) &&
                              (nextFault >= faults.size() || o_.aidAt <= faults[nextFault].seconds);
        const bool faultFirst = !aidFirst && nextFault < faults.size() &&
                                (until < 0 || faults[nextFault].seconds / scale < until);
        if (aidFirst) until = o_.aidAt / scale;
        if (faultFirst) until = faults[nextFault].seconds / scale;
        signal = WaitUntil(until, started);
        if (signal > 0 || until < 0 || !(faultFirst || aidFirst)) break;
        if (aidFirst) {
            aidPending = false;
            std::printf("satengine-host: handing the aiding at %.1f s\n", o_.aidAt);
            if (const int failed = GiveAiding()) return failed;
            std::fflush(stdout);
            continue;
        }
        const Fault& f = faults[nextFault++];
        std::printf("satengine-host: fault %s at %.1f s\n", f.name.c_str(), f.seconds);
        std::fflush(stdout);
        e_.fault(f.name.c_str());
    }
    if (signal <= 0 && endFirst) {
        std::printf(
            "satengine-host: the recording %s ended after %.1f s of signal%s, stopping the "
            "engine\n",
            o_.recording.c_str(), recordingSeconds_,
            seconds > 0 ? (" (before --seconds " + std::to_string(seconds) + ")").c_str() : "");
    } else {
        std::printf("satengine-host: %s, stopping the engine\n",
                    signal > 0 ? strsignal(signal) : "time is up");
    }
    return Stop();
}

// What a device's application hands a running engine when its aiding
// arrives: the same as the automatic start is handed at its start.
int Host::GiveAiding() {
    for (int (Host::*step)() : {&Host::GivePosition, &Host::GiveEphemeris, &Host::GiveAlmanac}) {
        if (const int failed = (this->*step)()) return failed;
    }
    GiveTime();
    return 0;
}

int Host::Stop() {
    std::fflush(stdout);
    const int32_t st = e_.stop(&engine_);
    if (st < 0) return Fail(1, "NvGpsStop failed with " + std::to_string(st));
    std::printf("satengine-host: engine stopped\n");
    if (const int failed = WriteFailure()) return failed;
    if (e_.boardCpuSeconds != nullptr && !o_.recording.empty()) {
        // On a device the board does this work in hardware.
        std::printf("satengine-host: the simulated capture board took %.2f s of CPU\n",
                    e_.boardCpuSeconds());
    }
    return 0;
}

int Host::Run() {
    for (int (Host::*step)() :
         {&Host::CheckFolder, &Host::CheckStartMode, &Host::ReadAidingFiles, &Host::MapFolders}) {
        if (const int failed = (this->*step)()) return failed;
    }
    // Engine threads inherit this mask: only the main thread takes the signals.
    sigemptyset(&stopSignals_);
    sigaddset(&stopSignals_, SIGINT);
    sigaddset(&stopSignals_, SIGTERM);
    sigaddset(&stopSignals_, SIGHUP);  // a closed terminal
    pthread_sigmask(SIG_BLOCK, &stopSignals_, nullptr);
    for (int (Host::*step)() :
         {&Host::LoadEngine, &Host::SetUpEngine, &Host::PlayRecording, &Host::CheckFaults}) {
        if (const int failed = (this->*step)()) return failed;
    }
    if (const int failed = CheckRecordsNearRecording()) return failed;
    if (const int failed = CheckConfig()) return failed;
    CheckSavedState();
    for (int (Host::*step)() : {&Host::CreateEngine, &Host::GivePositionAtStart,
                                &Host::GiveUtcParameters, &Host::StartEngine}) {
        if (const int failed = (this->*step)()) return failed;
    }
    // The engine waits about a second of its time for each kind of aiding
    // at its start; a played recording runs on meanwhile, so the aiding
    // goes first and the port is shown after. Lockstep keeps its order,
    // which its golden files hold.
    const bool aidingFirst = !lockstep_ && !o_.saveState;
    if (!aidingFirst) {
        if (const int failed = ShowPort()) return failed;
    }
    if (o_.aidAt >= 0) return RunUntilStop();
    for (int (Host::*step)() : {&Host::GiveEphemeris, &Host::GiveAlmanac}) {
        if (const int failed = (this->*step)()) return failed;
    }
    if (o_.saveState) return SaveState();
    GiveTime();
    if (aidingFirst) {
        if (const int failed = ShowPort()) return failed;
    }
    return RunUntilStop();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = 0;
    if (!ParseOptions(argc, argv, &options, &status))
        return toolfiles::FinishOutput("satengine-host", status);
    return toolfiles::FinishOutput("satengine-host", Host(std::move(options)).Run());
}
