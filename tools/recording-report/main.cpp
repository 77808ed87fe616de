// recording-report: runs the engine host on every recording of a folder in
// each start mode and prints, per recording and mode, the first fix, the
// position errors against the truth, the CPU time and the peak memory, with
// the peer receiver's figures beside them. --summary reads one port capture
// instead (the main job uses it).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ErrorPlot.h"
#include "InputFile.h"
#include "Iq1Conv.h"
#include "OutputFile.h"
#include "RecordingReport.h"
#include "RinexNav.h"
#include "TruthFile.h"

namespace fs = std::filesystem;
using recreport::RunFigures;
using recreport::TruthRow;

namespace {

constexpr const char* kUsage =
    "usage: recording-report [options] [FOLDER]\n"
    "       recording-report --summary CAPTURE --recording FILE [--truth FILE]\n"
    "                        [--week N --tow S]\n"
    "\n"
    "Runs satengine-host on every .iq1 recording of FOLDER (default\n"
    "../shared/data/gps when present, else data/gps) in each start mode and prints\n"
    "per recording and mode: first fix in seconds of signal, horizontal error\n"
    "median and 95th percentile, vertical median, the worst fix's 3-D error, CPU\n"
    "seconds, real seconds and peak resident memory of the host, and the peer\n"
    "receiver's figures beside them.\n"
    "\n"
    "Clock: lockstep (default): each recording plays as fast as the engine works,\n"
    "and every run gives the same figures on any machine under any load; the\n"
    "'x real' column is the recording's length over the run's real time.\n"
    "playback and real: the recording plays at a fixed speed whatever the engine\n"
    "does, as on a device, so the figures depend on the machine's load.\n"
    "\n"
    "CPU: the whole host process (engine, host and the simulated capture board),\n"
    "as the peer's figure is its whole process; the CPU goal is held against it.\n"
    "The board column is the share of it the simulated board's work took (the\n"
    "software correlator and the recording copies), which a device does in\n"
    "hardware: CPU minus board is what the engine and host cost.\n"
    "\n"
    "Time: the recording's .time sidecar, else the week and TOW of its row in\n"
    "the folder's README.md table; fixes are matched by their UTC time with the\n"
    "navigation file's LEAP SECONDS (18 when it gives none).\n"
    "Truth: RECORDING's stem with .truth.csv (seconds, latitude, longitude,\n"
    "height) when present, else the static position the folder's README.md gives\n"
    "in the recording's table row.\n"
    "\n"
    "options:\n"
    "  --modes LIST       start modes, comma-separated (default aided,autonomous,hot;\n"
    "                     hot, shown as hot*, starts from the state\n"
    "                     satengine-host --save-state writes for the recording's\n"
    "                     first sample from the truth and the ephemeris)\n"
    "  --clock MODE       lockstep (default), playback (at --speed times real time)\n"
    "                     or real\n"
    "  --speed N          play the recordings at N times real time (--clock playback;\n"
    "                     default 8)\n"
    "  --ephemeris FILE   the aided start's RINEX 2 navigation file (default: the\n"
    "                     folder's only *.??n file, else data/gps/brdc0010.22n)\n"
    "  --offset M         the aided start's rough position: the truth's first\n"
    "                     position moved M metres north (default 2000)\n"
    "  --peer FILE        the peer's figures (default: peer.csv beside this tool's source)\n"
    "  --host FILE        satengine-host (default: the one built with this program)\n"
    "  --engine DIR       the engine folder copied for each run (default data/engine)\n"
    "  --work DIR         where runs keep their engine folders and logs (default: a\n"
    "                     new folder below the system's temporary folder); not\n"
    "                     inside the engine folder\n"
    "  --plot DIR         also draw, per recording and mode, the horizontal error of\n"
    "                     each fix against time since the first sample, the first fix\n"
    "                     marked, the peer's first fix and median beside where given:\n"
    "                     DIR/RECORDING.MODE.png (needs gnuplot: Debian gnuplot-nox,\n"
    "                     which scripts/setup.sh installs, as does\n"
    "                     NV_PLOT=1 scripts/setup.sh main)\n"
    "  --summary CAPTURE  print first fix and errors of one port capture\n"
    "  --recording FILE   (with --summary) the recording it came from, for its time\n"
    "  --truth FILE       (with --summary) its truth CSV\n"
    "  --week N --tow S   (with --summary) the recording's first sample's GPS week\n"
    "                     and time of week, for a recording without a sidecar (they\n"
    "                     win over the sidecar, as for satengine-host)\n"
    "  -h, --help         this text\n"
    "\n"
    "The --work folder is held by one report at a time; a second report on it\n"
    "says which process holds it and ends with 2.\n"
    "\n"
    "exit status: 0 when every run could be made and its host ended well (whether\n"
    "or not it fixed), 1 when a run could not be started, its host failed (the\n"
    "table shows its exit status) or a plot could not be drawn, 2 for bad\n"
    "arguments or a folder in use\n";

constexpr int kLeapSeconds = 18;  // GPS - UTC since 2017, unless the navigation file says

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "recording-report: %s\n", message.c_str());
    return status;
}

using Peer = recreport::PeerRow;

std::string Figure(const std::optional<double>& v, const char* format = "%.1f") {
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

bool Truth(const fs::path& recording, std::vector<TruthRow>* truth, std::string* error) {
    const std::string csv = iq1conv::TruthPath(recording.string());
    if (fs::exists(csv)) return iq1conv::ReadTruthFile(csv, truth, error);
    TruthRow row;
    if (!recreport::TruthFromReadme((recording.parent_path() / "README.md").string(),
                                    recording.filename().string(), &row, error)) {
        return false;
    }
    *truth = {row};
    return true;
}

// The first sample's time: the .time sidecar, else the folder's README.
bool RecordingTime(const fs::path& recording, uint32_t* week, uint32_t* tow, bool* fromSidecar,
                   std::string* error) {
    iq1conv::TimeSidecar sidecar;
    *fromSidecar = fs::exists(iq1conv::SidecarPath(recording.string()));
    if (*fromSidecar) {
        if (!iq1conv::ReadTimeSidecar(iq1conv::SidecarPath(recording.string()), &sidecar, error))
            return false;
        *week = sidecar.firstSample.week;
        *tow = sidecar.firstSample.seconds;
        return true;
    }
    return recreport::TimeFromReadme((recording.parent_path() / "README.md").string(),
                                     recording.filename().string(), week, tow, error);
}

void PrintFigures(const RunFigures& f, bool haveTruth) {
    std::printf("first fix: %s\n",
                f.firstFixS ? (Figure(f.firstFixS) + " s of signal").c_str() : "no fix");
    if (f.fixes == 0) return;
    if (!haveTruth) {
        std::printf("fixes: %zu; no truth position to measure them against\n", f.fixes);
        return;
    }
    std::printf(
        "fixes: %zu; horizontal error median %.1f m (95th percentile %.1f m); vertical median %.1f "
        "m\n",
        f.fixes, f.horizontalMedianM, f.horizontalP95M, f.verticalMedianM);
}

int Summary(const std::string& capture, const std::string& recording, const std::string& truthPath,
            const std::optional<iq1conv::GpsTime>& given) {
    std::string why;
    if (!toolfiles::ReadableFile(recording, &why)) return Fail(2, "recording " + why);
    if (!toolfiles::ReadableFile(capture, &why)) return Fail(2, "capture " + why);
    // A capture cut mid-sentence is still a capture: its last line need not end.
    std::string bytes;
    if (!toolfiles::ReadWholeFile(capture, size_t(64) << 20, &bytes, &why))
        return Fail(2, "capture " + why);
    std::istringstream in(bytes);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const bool anyGga = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        recreport::GgaFix g;
        return recreport::ParseGga(line, &g);
    });
    if (!anyGga)
        return Fail(2, "capture " + capture +
                           ": holds no GGA sentence (is it what the engine's port gave?)");
    uint32_t week = 0, tow = 0;
    bool fromSidecar = false;
    std::string error;
    if (given) {
        week = given->week;
        tow = given->seconds;
    } else if (!RecordingTime(recording, &week, &tow, &fromSidecar, &error)) {
        return Fail(2, "recording " + recording + ": its first sample's time is not known: " +
                           (fromSidecar ? error
                                        : "no " + iq1conv::SidecarPath(recording) +
                                              " sidecar, and no row for it in the README.md "
                                              "beside it (" +
                                              error + ")"));
    }
    std::vector<TruthRow> truth;
    if (!truthPath.empty() && !toolfiles::ReadableFile(truthPath, &why))
        return Fail(2, "truth " + why);
    if (!truthPath.empty() && !iq1conv::ReadTruthFile(truthPath, &truth, &error))
        return Fail(2, "truth " + error);
    const RunFigures figures =
        recreport::Summarise(lines, tow, {kLeapSeconds, kLeapSeconds}, truth);
    // Fixes outside the recording's signal are another recording's.
    const double length = recreport::RecordingSeconds(recording);
    double last = 0;
    for (const recreport::FixError& e : figures.errors) last = std::max(last, e.seconds);
    if (figures.firstFixS &&
        (*figures.firstFixS < -1.0 || *figures.firstFixS > length + 1.0 || last > length + 1.0)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      ": its first fix lies at %.1f s of a recording of %.1f s (week %u, TOW %u): "
                      "a capture of another recording?",
                      *figures.firstFixS, length, week, tow);
        return Fail(2, "capture " + capture + text);
    }
    PrintFigures(figures, !truth.empty());
    return 0;
}

// A figure of the peer's, where it gives one ("-" where not measured).
std::optional<double> PeerFigure(const std::string& text) {
    double value = 0;
    std::string why;
    if (!toolfiles::ParseReal("figure", text, 0, HUGE_VAL, &value, &why)) return std::nullopt;
    return value;
}

// What the command line asks for.
struct Options {
    std::string folder;
    std::string modesArg = "aided,autonomous,hot";
    std::string speed = "8";
    std::string clock = "lockstep";
    std::string ephemeris;
    double offsetM = 2000.0;
    std::string peerPath = NV_REPORT_SOURCE_DIR "/peer.csv";
    std::string host = NV_SATENGINE_HOST;
    std::string engineFolder = NV_PROJECT_DIR "/data/engine";
    std::string workArg, summary, recordingArg, truthArg, plotArg;
    std::optional<uint32_t> week;  // --week and --tow, the summary's first sample
    std::optional<iq1conv::GpsTime> tow;
};

// False when the program ends here (help, or bad arguments), with its status.
bool ParseOptions(int argc, char** argv, Options* o, int* status) {
    *status = 2;
    toolfiles::Arguments args(argc, argv);
    int folders = 0;
    for (std::string a; args.Next(&a);) {
        std::string why;
        auto bad = [&](const std::string& message) {
            Fail(2, message);
            return false;
        };
        const auto value = [&](std::string* out) { return args.Value(out, &why); };
        if (!args.IsOption()) {
            if (a.empty()) return bad("FOLDER is an empty name");
            if (++folders > 1)
                return bad("a second FOLDER " + a + " (the report reads one folder, " + o->folder +
                           ")");
            o->folder = a;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            *status = 0;
            return false;
        } else if (a == "--modes") {
            if (!value(&o->modesArg)) return bad(why + " (a list such as aided,autonomous)");
        } else if (a == "--speed") {
            double v = 0;
            if (!args.Real(1, 1000, &v, &why)) return bad(why);
            o->speed = Figure(v, "%g");
            o->clock = "playback";
        } else if (a == "--clock") {
            if (!value(&o->clock)) return bad(why);
            if (o->clock != "lockstep" && o->clock != "playback" && o->clock != "real")
                return bad("--clock is lockstep, playback or real");
        } else if (a == "--ephemeris") {
            if (!value(&o->ephemeris)) return bad(why);
        } else if (a == "--offset") {
            if (!args.Real(-1e6, 1e6, &o->offsetM, &why)) return bad(why + " (metres)");
        } else if (a == "--peer") {
            if (!value(&o->peerPath)) return bad(why);
        } else if (a == "--host") {
            if (!value(&o->host)) return bad(why);
        } else if (a == "--engine") {
            if (!value(&o->engineFolder)) return bad(why);
        } else if (a == "--work") {
            if (!value(&o->workArg)) return bad(why);
        } else if (a == "--plot") {
            if (!value(&o->plotArg)) return bad(why);
        } else if (a == "--summary") {
            if (!value(&o->summary)) return bad(why);
        } else if (a == "--recording") {
            if (!value(&o->recordingArg)) return bad(why);
        } else if (a == "--truth") {
            if (!value(&o->truthArg)) return bad(why);
        } else if (a == "--week") {
            int64_t week = 0;
            if (!args.Integer(0, INT64_MAX, &week, &why)) return bad(why);
            std::string text = std::to_string(week);
            if (!iq1conv::CheckGpsWeek(uint64_t(week), &why))
                return bad(why.rfind("--week", 0) == 0 ? why : "--week " + text + ": " + why);
            o->week = static_cast<uint32_t>(week);
        } else if (a == "--tow") {
            std::string text;
            iq1conv::GpsTime t;
            if (!value(&text)) return bad(why);
            if (!iq1conv::ParseTimeOfWeek(text, &t, &why)) return bad("--tow: " + why);
            o->tow = t;
        } else {
            return bad("unknown option " + a + " (see --help)");
        }
    }
    if (o->summary.empty() &&
        (!o->recordingArg.empty() || !o->truthArg.empty() || o->week || o->tow)) {
        Fail(2, "--recording, --truth, --week and --tow go with --summary CAPTURE");
        return false;
    }
    if (o->week.has_value() != o->tow.has_value()) {
        Fail(2, "--week and --tow go together");
        return false;
    }
    if (!o->summary.empty() && !o->folder.empty()) {
        Fail(2, "--summary reads one capture, not the folder " + o->folder);
        return false;
    }
    return true;
}

// What every run shares, found and checked before the first.
struct Setup {
    std::vector<std::string> modes;
    std::vector<fs::path> recordings;
    std::string ephemeris;
    int leapSeconds = kLeapSeconds;  // of the fixes' UTC times against the recordings' GPS times
    fs::path work;
    std::map<std::string, Peer> peers;
    std::string gnuplot;
    toolfiles::FolderLock workLock;
};

// The folder's recordings, sorted, and its navigation files.
int FindRecordings(const std::string& folder, Setup* s, std::vector<fs::path>* navFiles) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return Fail(2, "recording folder " + folder + ": " +
                           (fs::exists(folder, ec) ? "not a folder" : "no such folder"));
    }
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string ext = entry->path().extension().string();
        if (ext == ".iq1") s->recordings.push_back(entry->path());
        if (ext.size() == 4 && (ext[3] == 'n' || ext[3] == 'N')) navFiles->push_back(entry->path());
    }
    if (ec) return Fail(2, "recording folder " + folder + ": " + ec.message());
    std::sort(s->recordings.begin(), s->recordings.end());
    if (s->recordings.empty()) return Fail(2, "no .iq1 recording in " + folder);
    return 0;
}

// The work folder and, with --plot, gnuplot and the plot folder.
int PrepareOutputs(const Options& o, Setup* s) {
    std::error_code ec;
    std::string why;
    // The plot folder first: a refused --plot leaves no work folder behind.
    if (!o.plotArg.empty()) {
        s->gnuplot = recreport::FindGnuplot();
        if (s->gnuplot.empty()) {
            return Fail(2,
                        "--plot needs gnuplot, which is not on PATH: install the Debian package "
                        "gnuplot-nox (NV_PLOT=1 scripts/setup.sh main)");
        }
        fs::create_directories(o.plotArg, ec);
        if (ec || access(o.plotArg.c_str(), W_OK) != 0) {
            return Fail(2, "plot folder " + o.plotArg + ": " +
                               (ec ? ec.message() : std::string(std::strerror(errno))));
        }
    }
    // Each run copies the engine folder into its own folder there: into
    // itself, the copies would nest until the names grow too long.
    if (const std::string overlap =
            toolfiles::FolderOverlap(o.workArg, o.engineFolder, "the engine folder");
        !o.workArg.empty() && !overlap.empty())
        return Fail(2, "work folder " + o.workArg + " " + overlap + ": name a folder outside it");
    if (o.workArg.empty()) {
        std::string made;
        if (!toolfiles::MakeTempFolder("recording-report", &made, &why))
            return Fail(2, "work folder: " + why + " (or give --work DIR)");
        s->work = made;
    } else {
        s->work = o.workArg;
    }
    fs::create_directories(s->work, ec);
    if (ec || access(s->work.c_str(), W_OK) != 0) {
        return Fail(2, "work folder " + s->work.string() + ": " +
                           (ec ? ec.message() : std::string(std::strerror(errno))));
    }
    // Two reports in one work folder would run on each other's engine folders.
    if (!s->workLock.Take(s->work.string(), "recording-report", &why))
        return Fail(2, "work folder " + why);
    // A stopped report leaves no half-drawn picture.
    if (!o.plotArg.empty()) toolfiles::RemoveOutputTemporariesOnSignals();
    return 0;
}

int SetUp(Options* o, Setup* s) {
    std::istringstream modes(o->modesArg);
    for (std::string m; std::getline(modes, m, ',');) {
        if (m != "aided" && m != "autonomous" && m != "hot")
            return Fail(2, "unknown start mode " + m);
        s->modes.push_back(m);
    }
    if (o->folder.empty()) {
        o->folder = fs::is_directory(NV_PROJECT_DIR "/../shared/data/gps")
                        ? NV_PROJECT_DIR "/../shared/data/gps"
                        : NV_PROJECT_DIR "/data/gps";
    }
    std::vector<fs::path> navFiles;
    if (const int status = FindRecordings(o->folder, s, &navFiles)) return status;
    s->ephemeris = o->ephemeris;
    if (s->ephemeris.empty()) {
        s->ephemeris = navFiles.size() == 1 ? navFiles.front().string()
                                            : NV_PROJECT_DIR "/data/gps/brdc0010.22n";
    }
    std::string why;
    std::error_code ec;
    if (!toolfiles::ReadableFile(s->ephemeris, &why)) return Fail(2, "ephemeris file " + why);
    if (!recreport::ReadPeerTable(o->peerPath, &s->peers, &why))
        return Fail(2, "peer figures " + why);
    if (!toolfiles::ReadableFile(o->host, &why) || access(o->host.c_str(), X_OK) != 0) {
        return Fail(2, "host " + (why.empty() ? o->host + ": cannot be run" : why));
    }
    if (!fs::is_regular_file(fs::path(o->engineFolder) / "SkyvaneEngine.xml", ec)) {
        return Fail(2, "engine folder " + o->engineFolder + ": holds no SkyvaneEngine.xml");
    }
    RinexNavFile nav;
    // Every aided run would fail on it.
    if (!ReadRinexNav(s->ephemeris, &nav, &why)) return Fail(2, "ephemeris file " + why);
    if (nav.haveLeapSeconds) s->leapSeconds = nav.leapSeconds;
    return PrepareOutputs(*o, s);
}

// A recording with its truth and its first sample's time.
struct Recording {
    fs::path path;
    std::string name;  // its file name
    std::vector<TruthRow> truth;
    uint32_t week = 0, tow = 0;
    bool fromSidecar = false;
};

// False when the recording is skipped (its time is not known).
bool LoadRecording(const fs::path& path, Recording* r) {
    r->path = path;
    r->name = path.filename().string();
    std::string error;
    if (!Truth(path, &r->truth, &error)) {
        std::fprintf(stderr, "recording-report: %s: no truth (%s); errors are left out\n",
                     r->name.c_str(), error.c_str());
    }
    if (!RecordingTime(path, &r->week, &r->tow, &r->fromSidecar, &error)) {
        std::fprintf(stderr, "recording-report: %s: skipped: %s\n", r->name.c_str(), error.c_str());
        return false;
    }
    return true;
}

// What the report collects over its runs.
struct Report {
    std::vector<recreport::ReportRow> rows;
    int result = 0;
    int plots = 0;
    bool anySeeded = false;
};

// How a run's preparation ended.
enum class Prepared { Ready, Skipped, HostFailed };

std::string PositionText(const TruthRow& t, double northM) {
    char position[96];
    std::snprintf(position, sizeof position, "%.7f,%.7f,%.1f", t.latitudeDeg + northM / 111320.0,
                  t.longitudeDeg, t.heightM);
    return position;
}

// The state an engine with a fix at the first sample saves, from the truth
// and the ephemeris. The autonomous run's state holds for the recording's
// end: a restart on the same recording finds its saved time and position in
// the future, refuses them and starts cold, and would be reported as hot.
Prepared SeedHotState(const Options& o, const Setup& s, const Recording& r, const fs::path& runDir,
                      const fs::path& engine, Report* report) {
    fs::create_directories(runDir);
    if (r.truth.empty()) {
        std::printf("%-26s %-10s %9s  (no saved state and no truth to write it from)\n",
                    r.name.c_str(), "hot", "no state");
        return Prepared::Skipped;
    }
    fs::remove_all(engine);
    fs::copy(o.engineFolder, engine, fs::copy_options::recursive);
    std::vector<std::string> seed = {
        "--save-state", "--recording", r.path.string(),
        "--clock",      "lockstep",    "--ephemeris",
        s.ephemeris,    "--position",  PositionText(r.truth.front(), 0)};
    if (!r.fromSidecar)
        seed.insert(seed.end(), {"--week", std::to_string(r.week), "--tow", std::to_string(r.tow)});
    seed.push_back(engine.string());
    fs::create_directories(runDir / "seed");
    const recreport::HostRun saved = recreport::RunHost(o.host, seed, (runDir / "seed").string());
    if (!saved.started) return Prepared::HostFailed;
    if (saved.exitStatus != 0) {
        std::printf("%-26s %-10s %9s  (writing the saved state failed, see %s)\n", r.name.c_str(),
                    "hot", "no state", (runDir / "seed").c_str());
        report->result = 1;
        return Prepared::Skipped;
    }
    report->anySeeded = true;
    return Prepared::Ready;
}

// The host's arguments for one run, or none when the mode cannot run.
std::optional<std::vector<std::string>> HostArguments(const Options& o, const Setup& s,
                                                      const Recording& r, const std::string& mode,
                                                      const fs::path& engine) {
    std::vector<std::string> args = {"--start",       mode,      "--recording",
                                     r.path.string(), "--clock", o.clock};
    if (o.clock == "playback") args.insert(args.end(), {"--speed", o.speed});
    if (!r.fromSidecar)
        args.insert(args.end(), {"--week", std::to_string(r.week), "--tow", std::to_string(r.tow)});
    if (mode == "aided" && r.truth.empty()) {
        std::printf("%-26s %-10s %9s  (no truth to take a rough position from)\n", r.name.c_str(),
                    mode.c_str(), "no pos.");
        return std::nullopt;
    }
    if (mode == "aided") {
        args.insert(args.end(), {"--ephemeris", s.ephemeris, "--position",
                                 PositionText(r.truth.front(), o.offsetM)});
    }
    args.push_back(engine.string());
    return args;
}

// The peer's figures for a recording ("?" where it has none).
Peer PeerOf(const Setup& s, const std::string& name) {
    const auto peer = s.peers.find(name);
    if (peer != s.peers.end()) return peer->second;
    Peer p;
    for (auto& field : p.fields) field = "?";
    return p;
}

// One line of the table, kept as a row for the goals when the run ended well.
void PrintRow(const Recording& r, const std::string& label, const RunFigures& f,
              const recreport::HostRun& run, const Peer& p, Report* report) {
    std::string fix = f.firstFixS ? Figure(f.firstFixS) : "no fix";
    if (run.exitStatus != 0) fix = "exit " + std::to_string(run.exitStatus);
    const bool errors = f.fixes > 0 && !r.truth.empty();
    char board[16] = "-";
    if (run.boardCpuS) std::snprintf(board, sizeof board, "%.1f", *run.boardCpuS);
    const double signalS = recreport::RecordingSeconds(r.path.string());
    char faster[16] = "-";
    if (signalS > 0 && run.wallS > 0)
        std::snprintf(faster, sizeof faster, "%.1f", signalS / run.wallS);
    std::printf(
        "%-26s %-10s %9s %8s %8s %8s %8s %7.1f %7s %8.1f %7s %7.1f | peer: %6s %6s %6s %6s %6s "
        "%6s\n",
        r.name.c_str(), label.c_str(), fix.c_str(),
        errors ? Figure(f.horizontalMedianM).c_str() : "-",
        errors ? Figure(f.horizontalP95M).c_str() : "-",
        errors ? Figure(f.verticalMedianM).c_str() : "-", errors ? Figure(f.worstM).c_str() : "-",
        run.cpuS, board, run.wallS, faster, run.peakMb, p.fields[0].c_str(), p.fields[1].c_str(),
        p.fields[2].c_str(), p.fields[3].c_str(), p.fields[4].c_str(), p.fields[5].c_str());
    std::fflush(stdout);
    recreport::ReportRow row{r.name, label,         f,        errors, run.cpuS, run.peakMb,
                             {},     run.boardCpuS, run.wallS};
    row.peerCpuS = PeerFigure(p.fields[4]);
    if (run.exitStatus == 0) report->rows.push_back(row);
}

void DrawPlot(const Options& o, const Setup& s, const Recording& r, const std::string& mode,
              const std::string& label, const RunFigures& f, const Peer& p, Report* report) {
    const fs::path png = fs::path(o.plotArg) / (r.path.stem().string() + "." + mode + ".png");
    if (r.truth.empty()) {
        std::fprintf(stderr,
                     "recording-report: %s: no truth to hold the fixes against: not drawn\n",
                     png.c_str());
        return;
    }
    recreport::ErrorPlot plot;
    plot.recording = r.name;
    plot.mode = label;
    plot.signalS = recreport::RecordingSeconds(r.path.string());
    plot.fixes = f.errors;
    if (!f.errors.empty()) plot.medianM = f.horizontalMedianM;
    plot.peerFirstFixS = PeerFigure(p.fields[0]);
    plot.peerMedianM = PeerFigure(p.fields[1]);
    std::string why;
    if (!recreport::WriteErrorPlot(s.gnuplot, plot, png.string(), &why)) {
        std::fprintf(stderr, "recording-report: %s\n", why.c_str());
        report->result = 1;
    } else {
        ++report->plots;
    }
}

// One recording in one start mode; false when the host cannot be run.
bool RunMode(const Options& o, const Setup& s, const Recording& r, const std::string& mode,
             Report* report) {
    const fs::path runDir = s.work / (r.path.stem().string() + "-" + mode);
    const fs::path engine = runDir / "engine";
    if (mode == "hot") {
        const Prepared seeded = SeedHotState(o, s, r, runDir, engine, report);
        if (seeded != Prepared::Ready) return seeded != Prepared::HostFailed;
    } else {
        fs::remove_all(runDir);
        fs::create_directories(runDir);
        fs::copy(o.engineFolder, engine, fs::copy_options::recursive);
    }
    const auto args = HostArguments(o, s, r, mode, engine);
    if (!args) return true;
    std::fprintf(stderr, "recording-report: %s, %s start...\n", r.name.c_str(), mode.c_str());
    const recreport::HostRun run = recreport::RunHost(o.host, *args, runDir.string());
    if (!run.started) return false;
    // An autonomous engine is given no UTC: its times carry its own
    // offset until it decodes the UTC page.
    recreport::EngineUtc utc{s.leapSeconds, s.leapSeconds};
    if (mode == "autonomous") {
        utc.startLeapSeconds = recreport::kEngineDefaultLeapSeconds;
        utc.endLeapSeconds = recreport::SavedLeapSeconds((engine / "timestamp.XML").string())
                                 .value_or(s.leapSeconds);
    }
    const RunFigures f = recreport::Summarise(run.lines, r.tow, utc, r.truth);
    if (run.exitStatus != 0) {
        std::fprintf(stderr, "recording-report: %s, %s: the host stopped with status %d (see %s)\n",
                     r.name.c_str(), mode.c_str(), run.exitStatus, (runDir / "host.log").c_str());
        report->result = 1;
    }
    const Peer p = PeerOf(s, r.name);
    const std::string label = mode == "hot" ? "hot*" : mode;
    PrintRow(r, label, f, run, p, report);
    if (!o.plotArg.empty()) DrawPlot(o, s, r, mode, label, f, p, report);
    return true;
}

void PrintEnd(const Options& o, const Setup& s, const Report& report) {
    if (report.anySeeded) {
        std::printf(
            "hot*: from the state an engine with a fix at the first sample saves (satengine-host "
            "--save-state: truth position, broadcast ephemeris)\n");
    }
    std::printf("\ngoals (a failed run is left out):\n");
    for (const std::string& line : recreport::GoalLines(report.rows))
        std::printf("%s\n", line.c_str());
    std::printf("runs kept in %s\n", s.work.c_str());
    if (!o.plotArg.empty()) std::printf("%d plots in %s\n", report.plots, o.plotArg.c_str());
}

int Run(int argc, char** argv) {
    Options o;
    int status = 0;
    if (!ParseOptions(argc, argv, &o, &status)) return status;
    if (!o.summary.empty()) {
        if (o.recordingArg.empty()) return Fail(2, "--summary needs --recording");
        if (!o.plotArg.empty()) return Fail(2, "--plot draws the report's runs, not a --summary");
        std::optional<iq1conv::GpsTime> given;
        if (o.week) {
            given = *o.tow;
            given->week = *o.week;
        }
        return Summary(o.summary, o.recordingArg, o.truthArg, given);
    }
    Setup s;
    if (const int failed = SetUp(&o, &s)) return failed;
    std::printf(
        "%-26s %-10s %9s %8s %8s %8s %8s %7s %7s %8s %7s %7s | peer: %6s %6s %6s %6s %6s %6s\n",
        "recording", "mode", "fix (s)", "h50 (m)", "h95 (m)", "v50 (m)", "worst", "CPU (s)",
        "board", "real (s)", "x real", "MB", "fix", "h50", "h95", "v50", "CPU", "MB");
    Report report;
    for (const fs::path& path : s.recordings) {
        Recording r;
        if (!LoadRecording(path, &r)) continue;
        for (const std::string& mode : s.modes) {
            if (!RunMode(o, s, r, mode, &report)) return Fail(1, "cannot run " + o.host);
        }
    }
    PrintEnd(o, s, report);
    return report.result;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 1;
    try {
        status = Run(argc, argv);
    } catch (const fs::filesystem_error& e) {
        // A folder or file that changed under a run: its path and the reason.
        status = Fail(1, e.what());
    }
    return toolfiles::FinishOutput("recording-report", status);
}
