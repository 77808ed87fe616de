// sky-sweep: makes the sweep's skies with the whole-sky generator, runs each
// in the aided, autonomous and hot starts in lockstep and prints one table
// with the goals beside it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CommandLine.h"
#include "EngineGoals.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "RinexNav.h"
#include "SkyRecording.h"
#include "SkySweep.h"

namespace fs = std::filesystem;

namespace {

// Parse prints this to stdout and then adds the goals from enginegoals::Table, so no goal figure
// stands here. The defaults it names are set in Options and the ranges in Parse; a change to
// either has to be made here too.
constexpr const char* kUsage =
    "usage: sky-sweep [options]\n"
    "\n"
    "Makes synthetic recordings of receivers (gpssim-sky: 24 static skies at\n"
    "latitudes -70 to 70 degrees, heights 0 to 4,000 m, times over the navigation\n"
    "file's day, C/N0 56 to 50 dB-Hz at zenith, 10 dB less at the horizon; five\n"
    "static skies at places, heights and times like those of earlier tries from\n"
    "outside (sea level at 19:40 in the south, 1,600 m at 08:45, 3,640 m at 21:00,\n"
    "61 N, 69 N); a car at 25 m/s that drives straight, turns and drives on; 60 s\n"
    "each), weakened by each of --weaker, on a crystal off by each of --drifts,\n"
    "runs the engine host on each in lockstep in the chosen starts with no\n"
    "drift.XML in its folder, and prints per sky, drift and start: the\n"
    "satellites at or above 40 dB-Hz and above the mask (detectable/in view), the\n"
    "first fix in seconds of signal, the horizontal and vertical error medians,\n"
    "the worst fix's 3-D error (! when fixes lie beyond the goal), the\n"
    "along-track error mean of a moving receiver (ahead positive), and whether\n"
    "the goals are met; then every goal missed, and per start (and weakening)\n"
    "and drift how many skies met every goal. The goals (tools/goals, printed\n"
    "above the table) apply to skies with 4 or more detectable satellites.\n"
    "\n"
    "options:\n"
    "  --cases LIST       only these skies: indices from 0 (see --list) or names,\n"
    "                     comma-separated\n"
    "  --sky LAT,LON,H,TOW,CN0\n"
    "                     one sky of your own instead (degrees, metres, GPS seconds\n"
    "                     of week 2190, dB-Hz at zenith)\n"
    "  --seconds N        length of each recording (default 60)\n"
    "  --modes LIST       start modes, comma-separated (default aided,autonomous,hot):\n"
    "                     aided, autonomous, hot (from the state written for the\n"
    "                     first sample), auto-aided (--start auto given what the\n"
    "                     aided start is given, as a device's host gives it),\n"
    "                     auto-hot (--start auto from the hot start's state),\n"
    "                     next-hot (an autonomous start, then a hot start from\n"
    "                     the folder it left, its learnt drift.XML among it, on a\n"
    "                     10-s recording of the same sky 2 minutes later; static\n"
    "                     skies), mid-aided (--start auto given nothing, then\n"
    "                     handed what the aided start is given 10 s later:\n"
    "                     satengine-host --aid-at), or all\n"
    "  --drifts LIST      the crystal's drifts in ppm, comma-separated, each -100 to\n"
    "                     100 (default 0), or sweep: -4,-2,-1.2,-0.9,-0.5,0,0.5,0.9,\n"
    "                     1.2,2,4\n"
    "  --moved-by LIST    with next-hot: the crystal moved by each of these ppm\n"
    "                     between the autonomous start and the hot one, comma-\n"
    "                     separated, each -100 to 100 (default 0; 0,0.7: as it was\n"
    "                     and 0.7 ppm off the drift the first start learnt), each\n"
    "                     its own autonomous start and next-hot row (next-hot-\n"
    "                     moved+0.70) on a 60-s later recording; a moved crystal\n"
    "                     runs only next-hot, held to the hot start's goals with\n"
    "                     the move as its unknown drift\n"
    "  --speeds LIST      the moving skies at each of these speeds instead, in m/s,\n"
    "                     comma-separated, each 0.1 to 100 (the same straight, turn\n"
    "                     at 12 deg/s and straight)\n"
    "  --weaker LIST      each sky this many dB weaker, comma-separated, each 0 to\n"
    "                     50 (default 0; 0,4: as it is and 4 dB weaker): its C/N0\n"
    "                     at zenith and so every satellite's lowered, each level\n"
    "                     its own recording named by it\n"
    "  --drift-in WHERE   recording (default): each drift makes its own recording,\n"
    "                     the crystal's error in its sampling and carriers before\n"
    "                     the cut to signs, as on a device; board: the exact\n"
    "                     recording played by a board given satengine-host --drift,\n"
    "                     which turns the sign samples by whole quarter turns\n"
    "  --jobs N           runs side by side (default 1; lockstep runs give the\n"
    "                     same figures however many)\n"
    "  --front-end HZ     make the recordings through a low-pass of HZ each side of\n"
    "                     the carrier, as a device's front end (gpssim-sky\n"
    "                     --front-end; default: square chips)\n"
    "  --clock MODE       the host's clock: lockstep (default), playback (at --speed\n"
    "                     times real time) or real; playback and real figures\n"
    "                     depend on the machine's load\n"
    "  --speed N          playback speed, 1 to 64 (default 4)\n"
    "  --work DIR         where recordings and runs are kept (default: a new folder\n"
    "                     below the system's temporary folder); a recording already\n"
    "                     there is used again; not inside the engine folder\n"
    "  --ephemeris FILE   navigation file (default data/gps/brdc0010.22n)\n"
    "  --host FILE        satengine-host (default: the one built with this program)\n"
    "  --engine DIR       engine folder copied for each run (default data/engine)\n"
    "  --list             print the sweep's skies and exit\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 when every sky meets the goals, 1 when a goal is missed or a\n"
    "run failed, 2 for bad arguments\n";

// Run puts this list in place of the value "all", and only when that is the whole value of
// --modes; inside a longer list the word is looked up as a start's name like any other.
constexpr const char* kAllModes = "aided,autonomous,hot,auto-aided,auto-hot,next-hot,mid-aided";

// Hands the status back so that a caller can report and leave in one statement: 2 for bad
// arguments, 1 from main for a file system error.
int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "sky-sweep: %s\n", message.c_str());
    return status;
}

// Takes digits only, because strtoul alone would skip leading blanks and wrap "-1" round to a huge
// number. *out may be written even when the result is false (3601 against a maximum of 3600), so
// use it only after true. There is no lower bound: callers refuse 0 themselves.
bool WholeNumber(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoul tells of an overflow through errno and leaves errno alone on success, so an error
    // from an earlier call would otherwise be taken for this one's.
    errno = 0;
    *out = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && *out <= max;
}

// An empty item between commas is kept, but getline yields none after a last comma: "a,,b" gives
// three items and "a," only one. Numbers and Choose each make up for that where a trailing comma
// matters.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// A list of numbers within [low, high], each read strictly, none twice.
bool Numbers(const std::string& option, const std::string& text, double low, double high,
             std::vector<double>* values, std::string* why) {
    // Drops the defaults held in Options, and the values of an earlier use of the same option: the
    // last list given replaces the others.
    values->clear();
    for (const std::string& item : Split(text)) {
        double value = 0;
        if (!toolfiles::ParseReal(option, item, low, high, &value, why)) return false;
        // Compares the numbers, not their text, so "1,1.0" counts as given twice.
        if (std::find(values->begin(), values->end(), value) != values->end()) {
            *why = option + ": " + item + " is given twice";
            return false;
        }
        values->push_back(value);
    }
    // Split hides a trailing comma, so "1,2," would pass as two numbers without the look at the
    // last character. Testing for no values first also keeps back() off an empty text.
    if (!values->empty() && text.back() != ',') return true;
    *why = option + ": \"" + text + "\" is not a list of numbers";
    return false;
}

// The drifts of --drifts.
bool Drifts(const std::string& text, std::vector<double>* drifts, std::string* why) {
    // The word stands for the whole list only; "sweep,3" goes on to Numbers, which reads each item
    // as a number.
    if (text == "sweep") {
        *drifts = skysweep::SweepDrifts();
        return true;
    }
    return Numbers("--drifts", text, -100, 100, drifts, why);
}

// The lists that start as one 0.0 must never be empty: Choose and Run nest loops over them, and an
// empty one would leave no runs at all. Numbers keeps to this by refusing a list without values.
// An empty speeds is different and leaves the skies as they are.
struct Options {
    std::vector<double> drifts = {0.0};
    std::vector<double> moved = {0.0};
    std::vector<double> speeds;  // empty: each moving sky at its own
    std::vector<double> weaker = {0.0};
    skysweep::DriftIn driftIn = skysweep::DriftIn::Recording;
    // Empty means not given for cases, sky and work; Parse refuses empty values, so the two can't
    // be confused. The NV_ macros have to be string literals, since the paths are joined to them
    // at compile time.
    std::string cases, sky, modes = "aided,autonomous,hot", work, host = NV_SATENGINE_HOST,
                            engine = NV_PROJECT_DIR "/data/engine",
                            nav = NV_PROJECT_DIR "/data/gps/brdc0010.22n";
    std::string clock = "lockstep";
    // These are unsigned long because WholeNumber writes through a pointer to that type.
    unsigned long seconds = 60, jobs = 1, speed = 4;
    // 0 can only mean that the option was not given, as the range Parse accepts starts at 50 kHz.
    double frontEndHz = 0;
    bool list = false;
};

// Returns 0 to go on, -1 when the help was printed and there is nothing left to do, or 2 after
// reporting a bad argument. Arguments are taken from left to right and the first error ends the
// reading, so a --help after it is not reached. An option given again overrides its earlier value.
int Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::printf("\ngoals (tools/goals/EngineGoals.h):\n");
            for (const std::string& goal : enginegoals::TableLines(enginegoals::Table()))
                std::printf("  %s\n", goal.c_str());
            return -1;
        }
        // Has to come before the value is fetched below: as the last argument it would be refused,
        // and elsewhere it would swallow the next option.
        if (a == "--list") {
            o->list = true;
            continue;
        }
        // Reached before the option's name is checked, so an unknown option in last place ends
        // here too; hence the message that names both causes.
        if (i + 1 >= argc) return Fail(2, a + ": unknown option or missing value (--help)");
        // Takes the next argument whatever it starts with, which is what lets "--drifts -4,-2"
        // work.
        const std::string v = argv[++i];
        // Empty would quietly mean the default: --cases "" would run every sky.
        if (v.empty()) return Fail(2, a + ": the value is empty (--help)");
        if (a == "--cases") {
            o->cases = v;
        } else if (a == "--sky") {
            o->sky = v;
        } else if (a == "--modes") {
            o->modes = v;
        } else if (a == "--work") {
            o->work = v;
        } else if (a == "--ephemeris") {
            o->nav = v;
        } else if (a == "--host") {
            o->host = v;
        } else if (a == "--engine") {
            o->engine = v;
        } else if (a == "--seconds") {
            // WholeNumber has no lower bound, so the second test is what refuses 0.
            if (!WholeNumber(v, 3600, &o->seconds) || o->seconds < 1)
                return Fail(2, "--seconds " + v + ": a whole number from 1 to 3600");
        } else if (a == "--drifts") {
            std::string why;
            if (!Drifts(v, &o->drifts, &why)) return Fail(2, why);
        } else if (a == "--moved-by") {
            std::string why;
            if (!Numbers(a, v, -100, 100, &o->moved, &why)) return Fail(2, why);
        } else if (a == "--speeds") {
            std::string why;
            // The lower limit keeps 0 out: a speed of 0 marks a standing receiver in Choose and
            // Run.
            if (!Numbers(a, v, 0.1, 100, &o->speeds, &why)) return Fail(2, why);
        } else if (a == "--weaker") {
            std::string why;
            if (!Numbers(a, v, 0, 50, &o->weaker, &why)) return Fail(2, why);
        } else if (a == "--drift-in") {
            if (v != "recording" && v != "board")
                return Fail(2, "--drift-in " + v + ": recording or board");
            o->driftIn = v == "board" ? skysweep::DriftIn::Board : skysweep::DriftIn::Recording;
        } else if (a == "--clock") {
            if (v != "lockstep" && v != "playback" && v != "real")
                return Fail(2, "--clock " + v + ": lockstep, playback or real");
            o->clock = v;
        } else if (a == "--speed") {
            if (!WholeNumber(v, 64, &o->speed) || o->speed < 1)
                return Fail(2, "--speed " + v + ": a whole number from 1 to 64");
        } else if (a == "--jobs") {
            if (!WholeNumber(v, 64, &o->jobs) || o->jobs < 1)
                return Fail(2, "--jobs " + v + ": a whole number from 1 to 64");
        } else if (a == "--front-end") {
            std::string why;
            if (!toolfiles::ParseReal(a, v, 50e3, 5e6, &o->frontEndHz, &why)) return Fail(2, why);
        } else {
            return Fail(2, a + ": unknown option (--help)");
        }
    }
    return 0;
}

// Picks the skies, then spreads the moving ones over --speeds, then all of them over --weaker, and
// sets their length last. The names are compared after the spreading, when they are final. chosen
// must come in empty, as skies are appended to it. --sky takes precedence over --cases. Returns 0,
// or 2 after reporting why.
int Choose(const Options& o, std::vector<skysweep::SkyCase>* chosen) {
    const std::vector<skysweep::SkyCase> all = skysweep::SweepCases();
    if (!o.sky.empty()) {
        // The ranges gpssim-sky takes, which makes the sky.
        skysweep::SkyCase c;
        // The added comma makes a trailing one count, since Split drops nothing but the end after
        // the last comma: "1,2,3,4,5" still gives five parts, while "1,2,3,4,5," gives six and is
        // refused.
        const std::vector<std::string> parts = Split(o.sky + ",");
        gpssim::SkyOptions place;
        std::string why;
        if (parts.size() != 5)
            return Fail(2, "--sky " + o.sky + ": LAT,LON,H,TOW,CN0 (five numbers)");
        // The position goes to its parser as one text, so the first three parts are joined again.
        // The chain stops at the first part that fails, and why then holds that part's message.
        if (!gpssim::ParseSkyPosition("--sky", parts[0] + "," + parts[1] + "," + parts[2], &place,
                                      &why) ||
            !gpssim::ParseSkyTow("--sky TOW", parts[3], &c.tow, &why) ||
            !gpssim::ParseSkyCn0("--sky CN0", parts[4], &c.cn0ZenithDbHz, &why))
            return Fail(2, why);
        c.latitudeDeg = place.latitudeDeg;
        c.longitudeDeg = place.longitudeDeg;
        c.heightM = place.heightM;
        // The name carries the text as typed. What is not set here keeps the defaults of SkyCase,
        // among them week 2190 and a speed of 0, so --speeds refuses a sky of your own.
        c.name = "sky-" + o.sky;
        chosen->push_back(c);
    } else if (o.cases.empty()) {
        *chosen = all;
    } else {
        for (const std::string& item : Split(o.cases)) {
            unsigned long index = 0;
            bool found = false;
            // An item is tried as an index first. A number beyond the last sky is not an error
            // yet: it falls through to the search by name and is reported there as no such sky.
            if (WholeNumber(item, all.size() - 1, &index)) {
                chosen->push_back(all[index]);
                continue;
            }
            for (const skysweep::SkyCase& c : all) {
                if (c.name != item) continue;
                chosen->push_back(c);
                found = true;
            }
            if (!found) return Fail(2, "--cases: no sky " + item + " (--list)");
        }
        // One sky twice would run in the same folders at once.
        for (size_t i = 0; i < chosen->size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if ((*chosen)[i].name == (*chosen)[j].name)
                    return Fail(2, "--cases: sky " + (*chosen)[i].name + " is named twice");
    }
    // A standing sky is kept once and a moving one is replaced by one sky per speed: one of each
    // with --speeds 10,20 makes three skies.
    if (!o.speeds.empty()) {
        std::vector<skysweep::SkyCase> driven;
        for (const skysweep::SkyCase& c : *chosen) {
            if (c.speedMs <= 0) {
                driven.push_back(c);
                continue;
            }
            for (double speed : o.speeds) driven.push_back(skysweep::AtSpeed(c, speed));
        }
        // Otherwise the option would quietly do nothing.
        if (std::none_of(chosen->begin(), chosen->end(),
                         [](const skysweep::SkyCase& c) { return c.speedMs > 0; }))
            return Fail(2, "--speeds: none of the chosen skies moves (--list)");
        *chosen = driven;
    }
    // Every sky at every level, the levels of one sky next to each other: three skies with
    // --weaker 0,4 make six. The result goes to a second list because chosen is being read
    // meanwhile.
    std::vector<skysweep::SkyCase> levels;
    for (const skysweep::SkyCase& c : *chosen) {
        for (double db : o.weaker) {
            // Below 0 dB-Hz the generator would refuse the sky, after hours of runs.
            if (c.cn0ZenithDbHz - db < 0) {
                char text[160];
                std::snprintf(text, sizeof text, "--weaker: sky %s at %g dB-Hz cannot lose %g dB",
                              c.name.c_str(), c.cn0ZenithDbHz, db);
                return Fail(2, text);
            }
            levels.push_back(skysweep::Weaker(c, db));
        }
    }
    *chosen = levels;
    // Values apart by less than a name shows would share folders at once.
    for (size_t i = 0; i < chosen->size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if ((*chosen)[i].name == (*chosen)[j].name)
                return Fail(2, "two runs of sky " + (*chosen)[i].name + " share its name");
    // Done for every sky alike, so --seconds or its default replaces whatever length a case came
    // with.
    for (skysweep::SkyCase& c : *chosen) c.seconds = static_cast<uint32_t>(o.seconds);
    return 0;
}

// Checks everything it can before the first recording is made, as a sweep may take hours. Then it
// makes all recordings, runs all cases and prints from the collected results in one thread.
// Returns the program's exit status: 0, 1 for a miss or failed run, 2 for bad arguments.
int Run(int argc, char** argv) {
    Options o;
    // The help's -1 becomes a successful exit here; 0 falls through to the sweep.
    if (const int status = Parse(argc, argv, &o)) return status < 0 ? 0 : status;
    std::vector<skysweep::SkyCase> cases;
    // Runs before the list is printed, so a bad choice of skies is reported even with --list.
    if (const int status = Choose(o, &cases)) return status;
    if (o.list) {
        // Lists the whole sweep and not the chosen skies, because the index printed is the one
        // --cases takes.
        const std::vector<skysweep::SkyCase> all = skysweep::SweepCases();
        for (size_t i = 0; i < all.size(); ++i) {
            std::printf("%2zu %-34s lat %6.1f lon %6.1f h %5.0f m tow %u cn0 %.0f", i,
                        all[i].name.c_str(), all[i].latitudeDeg, all[i].longitudeDeg,
                        all[i].heightM, all[i].tow, all[i].cn0ZenithDbHz);
            if (all[i].speedMs > 0)
                std::printf(" drives at %.0f m/s from heading %.0f", all[i].speedMs,
                            all[i].headingDeg);
            std::printf("\n");
        }
        return 0;
    }
    std::vector<std::string> modes;
    for (const std::string& m : Split(o.modes == "all" ? kAllModes : o.modes)) {
        if (!enginegoals::StartFromName(m)) return Fail(2, "--modes: unknown start mode " + m);
        // The totals at the end print a row for each entry of modes, so a start named twice would
        // show up twice.
        if (std::find(modes.begin(), modes.end(), m) != modes.end())
            return Fail(2, "--modes: " + m + " is given twice");
        modes.push_back(m);
    }
    // Otherwise the option would quietly do nothing.
    const bool movedAxis = o.moved != std::vector<double>{0.0};
    // A list of just 0 equals the default and passes without next-hot.
    if (movedAxis && std::find(modes.begin(), modes.end(), "next-hot") == modes.end())
        return Fail(2, "--moved-by: only with the next-hot start (--modes)");
    std::string why;
    if (!toolfiles::ReadableFile(o.nav, &why)) return Fail(2, "navigation file " + why);
    // Every sky is made from it: a damaged one is named before any is.
    RinexNavFile nav;
    // nav is read only to prove that the file parses; the tools are handed its path.
    if (!ReadRinexNav(o.nav, &nav, &why)) return Fail(2, "navigation file " + why);
    if (access(o.host.c_str(), X_OK) != 0) return Fail(2, "host " + o.host + ": cannot be run");
    if (!fs::is_regular_file(fs::path(o.engine) / "SkyvaneEngine.xml"))
        return Fail(2, "engine folder " + o.engine + ": holds no SkyvaneEngine.xml");
    // Each run copies the engine folder into its own folder there: into
    // itself, the copies would nest until the names grow too long.
    if (const std::string overlap = toolfiles::FolderOverlap(o.work, o.engine, "the engine folder");
        !o.work.empty() && !overlap.empty())
        return Fail(2, "work folder " + o.work + " " + overlap + ": name a folder outside it");
    // Comes after the overlap test, which concerns only a folder the user named. The new folder's
    // path is stored in o.work, so everything below uses one variable for both cases.
    if (o.work.empty() && !toolfiles::MakeTempFolder("sky-sweep", &o.work, &why))
        return Fail(2, "work folder: " + why);
    std::error_code ec;
    // A folder that exists already is no error here, which lets a later sweep reuse its
    // recordings. Whether it can be written to is a separate question, hence the access call.
    fs::create_directories(o.work, ec);
    if (ec || access(o.work.c_str(), W_OK) != 0)
        return Fail(2, "work folder " + o.work + ": not writable");
    // Two sweeps in one folder would make and run the same skies at once.
    toolfiles::FolderLock workLock;
    // The lock object belongs to the whole function, so it outlives all the workers and the
    // printing of the results.
    if (!workLock.Take(o.work, "sky-sweep", &why)) return Fail(2, "work folder " + why);
    // Filled by position, in the order the members of Paths are declared. All six are strings, so
    // a reordering there would still compile and swap them silently.
    skysweep::Paths paths{o.host, o.engine, o.nav, o.work, o.clock, std::to_string(o.speed)};
    paths.driftIn = o.driftIn;
    paths.frontEndHz = o.frontEndHz;

    // Every sky at every drift; the recordings first, each made once, since
    // a board's drifts all play one.
    std::vector<skysweep::SkyCase> runs;
    // The nesting sets the order of the table's rows: sky, then drift, then move. Three skies with
    // two drifts and two moves give twelve runs.
    for (const skysweep::SkyCase& c : cases) {
        for (double drift : o.drifts) {
            for (double moved : o.moved) {
                skysweep::SkyCase run = c;
                run.driftPpm = drift;
                run.movedPpm = moved;
                runs.push_back(run);
            }
        }
    }
    // One sky for each distinct path. Comparing paths rather than skies is what matters, since the
    // path decides which file a worker writes: no two workers are given the same one.
    std::vector<skysweep::SkyCase> recordings;
    for (const skysweep::SkyCase& run : runs) {
        const std::string path = skysweep::RecordingPath(paths, run);
        if (std::none_of(recordings.begin(), recordings.end(), [&](const skysweep::SkyCase& r) {
                return skysweep::RecordingPath(paths, r) == path;
            }))
            recordings.push_back(run);
    }
    // The later skies next-hot plays: one sky moved to another's drift plays
    // its recording, made once here rather than by two runs at once.
    if (std::find(modes.begin(), modes.end(), "next-hot") != modes.end()) {
        for (const skysweep::SkyCase& run : runs) {
            // next-hot does not apply to a moving receiver, so no later recording is needed for
            // it.
            if (run.speedMs > 0) continue;
            // Checked against the same list as the first recordings, so a later sky that shares a
            // path with any of them is not added again.
            const skysweep::SkyCase next = skysweep::NextSky(run);
            const std::string path = skysweep::RecordingPath(paths, next);
            if (std::none_of(recordings.begin(), recordings.end(), [&](const skysweep::SkyCase& r) {
                    return skysweep::RecordingPath(paths, r) == path;
                }))
                recordings.push_back(next);
        }
    }
    // Guards the progress lines on stderr only. It is released before the long work starts; held
    // any longer, it would make the jobs wait for each other.
    std::mutex progress;
    // Calls work once for each index below count, on up to --jobs threads, and returns when all
    // are done. That return is what separates the two stages: no run starts while a recording is
    // still being made. work is called from several threads at once, so whatever it shares needs a
    // lock or a place of its own.
    auto inParallel = [&](size_t count, const std::function<void(size_t)>& work) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        // Never more threads than there is work, and none for a count of 0.
        for (unsigned long j = 0; j < std::min<unsigned long>(o.jobs, count); ++j)
            workers.emplace_back([&] {
                // The atomic increment hands each index to one worker, and a worker that finishes
                // early simply takes the next. With count 3 and two workers, 0, 1 and 2 are worked
                // on, and drawing 3 and 4 ends the two loops.
                for (size_t i; (i = next++) < count;) work(i);
            });
        // The workers hold references to this call's locals, so they must have ended before it
        // returns.
        for (std::thread& t : workers) t.join();
    };
    inParallel(recordings.size(), [&](size_t i) {
        const std::string path = skysweep::RecordingPath(paths, recordings[i]);
        std::error_code ec;
        // Keeps the progress lines to recordings that are really made. With the error code the
        // test doesn't throw; if it fails, the recording is attempted.
        if (fs::exists(path, ec)) return;
        {
            std::lock_guard<std::mutex> lock(progress);
            std::fprintf(stderr, "sky-sweep: recording %zu/%zu %s...\n", i + 1, recordings.size(),
                         path.c_str());
        }
        std::string unused;  // RunCase says why in its row
        // A failure does not stop the sweep: RunCase calls MakeRecording again for its sky, and
        // the reason reaches the table and the misses from there.
        skysweep::MakeRecording(recordings[i], paths, &unused);
    });
    // Sized beforehand so that each worker writes only its own element and needs no lock. It also
    // keeps the table in the order of runs, whichever finishes first.
    std::vector<skysweep::CaseResult> results(runs.size());
    inParallel(runs.size(), [&](size_t i) {
        {
            std::lock_guard<std::mutex> lock(progress);
            // The line is put together from up to three calls, so the lock has to span them all.
            std::fprintf(stderr, "sky-sweep: %zu/%zu %s at %+.2f ppm", i + 1, runs.size(),
                         runs[i].name.c_str(), runs[i].driftPpm);
            if (runs[i].movedPpm != 0)
                std::fprintf(stderr, ", moved by %+.2f ppm", runs[i].movedPpm);
            std::fprintf(stderr, "...\n");
        }
        results[i] = skysweep::RunCase(runs[i], modes, paths);
    });

    // Results go to stdout and progress to stderr, so the table can be redirected on its own.
    std::printf("%s\n", skysweep::TableHeader().c_str());
    std::vector<std::string> misses;
    // These two count runs, each a sky at one drift and move with all its starts; tally below
    // counts every start by itself.
    int applied = 0, met = 0;
    // Per start, weakening, move and drift: skies that met every goal, of
    // those held to them.
    std::map<std::tuple<std::string, double, double, double>, std::pair<int, int>> tally;
    for (const skysweep::CaseResult& r : results) {
        for (const std::string& row : skysweep::TableRows(r)) std::printf("%s\n", row.c_str());
        // A sky without a recording counts as a miss, so the exit status becomes 1 even though no
        // goal was measured.
        if (!r.made) misses.push_back(r.sky.name + ": not made: " + r.why);
        // Leaves a run out of the counts when it has too few detectable satellites or none of its
        // starts applies, which is also true of a run with no starts. A host that failed is still
        // reported, so such a run can't pass unnoticed.
        if (!skysweep::GoalsApply(r) ||
            std::none_of(r.modes.begin(), r.modes.end(),
                         [](const skysweep::ModeResult& m) { return m.applies; })) {
            const std::vector<std::string> failed = skysweep::Failures(r);
            misses.insert(misses.end(), failed.begin(), failed.end());
            continue;
        }
        ++applied;
        const std::vector<std::string> m = skysweep::Misses(r);
        if (m.empty()) ++met;
        misses.insert(misses.end(), m.begin(), m.end());
        for (const skysweep::ModeResult& mode : r.modes) {
            if (!mode.applies) continue;
            // A copy with this one start, so that Misses judges it alone. When aided meets its
            // goals and hot does not, aided gains 1 of 1 and hot 0 of 1, while the run as a whole
            // is not counted in met.
            skysweep::CaseResult one = r;
            one.modes = {mode};
            // A new key starts at 0 of 0. The doubles in the key are matched exactly when the
            // totals are printed, so they have to be the option values passed on unchanged, not
            // recomputed ones.
            auto& [ok, all] = tally[{mode.mode, r.sky.weakerDb, r.sky.movedPpm, r.sky.driftPpm}];
            ok += skysweep::Misses(one).empty() ? 1 : 0;
            ++all;
        }
    }
    std::printf(
        "\n%d of %d runs of a sky at a drift with 4 or more detectable satellites meet "
        "every goal\n",
        met, applied);
    if (!tally.empty()) {
        const bool levels = o.weaker.size() > 1;
        // A single move other than 0 is shown as well, since the rows would otherwise look like
        // those of an unmoved crystal.
        const bool moves = o.moved.size() > 1 || o.moved.front() != 0;
        // Wide enough for the label with its additions: "next-hot -4 dB moved +0.70" takes 26
        // characters. The longest start name alone, such as "autonomous", takes 10.
        const int width = levels || moves ? 30 : 10;
        std::printf("\nskies that meet every goal, per start%s%s and drift (ppm):\n%-*s",
                    levels ? ", weakening" : "", moves ? ", move" : "", width, "");
        // A blank and seven characters, the same as each cell below, so the drifts stand above
        // their columns.
        for (double d : o.drifts) std::printf(" %7.2f", d);
        std::printf("\n");
        // Goes through the options rather than the map, which keeps the order the user gave; the
        // map would sort the starts by name.
        for (const std::string& mode : modes) {
            for (double db : o.weaker) {
                for (double moved : o.moved) {
                    // Only next-hot runs on a moved crystal.
                    if (moved != 0 && mode != "next-hot") continue;
                    char text[48];
                    std::string label = mode;
                    if (levels) {
                        std::snprintf(text, sizeof text, " -%g dB", db);
                        label += text;
                    }
                    if (moves) {
                        std::snprintf(text, sizeof text, " moved %+.2f", moved);
                        label += text;
                    }
                    std::printf("%-*s", width, label.c_str());
                    for (double d : o.drifts) {
                        const auto it = tally.find({mode, db, moved, d});
                        // A dash says that no sky was held to the goals here, which is not the
                        // same as 0 of some.
                        if (it == tally.end()) {
                            std::printf(" %7s", "-");
                        } else {
                            // Skies that met every goal, then those held to them: 22/24 means that
                            // two missed at least one.
                            const std::string cell = std::to_string(it->second.first) + "/" +
                                                     std::to_string(it->second.second);
                            std::printf(" %7s", cell.c_str());
                        }
                    }
                    std::printf("\n");
                }
            }
        }
        std::printf("\n");
    }
    for (const std::string& m : misses) std::printf("missed: %s\n", m.c_str());
    // Without --work the folder's name was made up during the run, so this is where the user
    // learns it.
    std::printf("runs kept in %s\n", o.work.c_str());
    // misses also holds recordings not made and hosts that failed, so each of these gives status 1
    // as a missed goal does.
    return misses.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // A sweep stopped while it makes a sky's recording leaves no part of it.
        toolfiles::RemoveOutputTemporariesOnSignals();
        // The table is the sweep's result: one that cannot be written is a failure.
        return toolfiles::FinishOutput("sky-sweep", Run(argc, argv));
    } catch (const fs::filesystem_error& e) {
        // Catches the file system calls made without an error code, such as the test for
        // SkyvaneEngine.xml, and ends with a message and status 1.
        return Fail(1, e.what());
    }
}
