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
#include <sstream>
#include <string>
#include <vector>

#include "ErrorPlot.h"
#include "InputFile.h"
#include "Iq1Conv.h"
#include "OutputFile.h"
#include "RecordingReport.h"
#include "RinexNav.h"

namespace fs = std::filesystem;
using recreport::RunFigures;
using recreport::TruthRow;

namespace {

constexpr const char* kUsage =
    "usage: recording-report [options] [FOLDER]\n"
    "       recording-report --summary CAPTURE --recording FILE [--truth FILE]\n"
    "\n"
    "Runs satengine-host on every .iq1 recording of FOLDER (default\n"
    "../shared/data/gps when present, else data/gps) in each start mode and prints\n"
    "per recording and mode: first fix in seconds of signal, horizontal error\n"
    "median and 95th percentile, vertical median, CPU seconds, real seconds and\n"
    "peak resident memory of the host, and the peer receiver's figures beside them.\n"
    "\n"
    "Clock: lockstep (default): each recording plays as fast as the engine works,\n"
    "and every run gives the same figures on any machine under any load; the\n"
    "'x real' column is the recording's length over the run's real time.\n"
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
    "  --clock MODE       lockstep (default) or playback (at --speed times real time)\n"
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
    "                     new folder below the system's temporary folder)\n"
    "  --plot DIR         also draw, per recording and mode, the horizontal error of\n"
    "                     each fix against time since the first sample, the first fix\n"
    "                     marked, the peer's first fix and median beside where given:\n"
    "                     DIR/RECORDING.MODE.png (needs gnuplot: Debian gnuplot-nox,\n"
    "                     which scripts/setup.sh installs, as does\n"
    "                     NV_PLOT=1 scripts/setup.sh main)\n"
    "  --summary CAPTURE  print first fix and errors of one port capture\n"
    "  --recording FILE   (with --summary) the recording it came from, for its time\n"
    "  --truth FILE       (with --summary) its truth CSV\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 when every run could be made (whether or not it fixed),\n"
    "1 when a run could not be started or a plot not drawn, 2 for bad arguments\n";

constexpr int kLeapSeconds = 18;  // GPS - UTC since 2017, unless the navigation file says

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "recording-report: %s\n", message.c_str());
    return status;
}

struct Peer {
    std::string fields[6];  // first fix, h median, h p95, v median, CPU, memory
};

std::map<std::string, Peer> LoadPeer(const std::string& path) {
    std::map<std::string, Peer> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string name, field;
        std::getline(s, name, ',');
        Peer p;
        for (auto& f : p.fields) {
            std::getline(s, field, ',');
            const size_t b = field.find_first_not_of(' ');
            f = b == std::string::npos ? "-" : field.substr(b);
        }
        out[name] = p;
    }
    return out;
}

std::string Figure(const std::optional<double>& v, const char* format = "%.1f") {
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

bool Truth(const fs::path& recording, std::vector<TruthRow>* truth, std::string* error) {
    fs::path csv = recording;
    csv.replace_extension(".truth.csv");
    if (fs::exists(csv)) return recreport::LoadTruthCsv(csv.string(), truth, error);
    TruthRow row;
    if (!recreport::TruthFromReadme((recording.parent_path() / "README.md").string(), recording.filename().string(),
                                    &row, error)) {
        return false;
    }
    *truth = {row};
    return true;
}

// The first sample's time: the .time sidecar, else the folder's README.
bool RecordingTime(const fs::path& recording, uint32_t* week, uint32_t* tow, bool* fromSidecar, std::string* error) {
    iq1conv::TimeSidecar sidecar;
    *fromSidecar = fs::exists(iq1conv::SidecarPath(recording.string()));
    if (*fromSidecar) {
        if (!iq1conv::ReadTimeSidecar(iq1conv::SidecarPath(recording.string()), &sidecar, error)) return false;
        *week = sidecar.firstSample.week;
        *tow = sidecar.firstSample.seconds;
        return true;
    }
    return recreport::TimeFromReadme((recording.parent_path() / "README.md").string(), recording.filename().string(),
                                     week, tow, error);
}

void PrintFigures(const RunFigures& f, bool haveTruth) {
    std::printf("first fix: %s\n", f.firstFixS ? (Figure(f.firstFixS) + " s of signal").c_str() : "no fix");
    if (f.fixes == 0) return;
    if (!haveTruth) {
        std::printf("fixes: %zu; no truth position to measure them against\n", f.fixes);
        return;
    }
    std::printf("fixes: %zu; horizontal error median %.1f m (95th percentile %.1f m); vertical median %.1f m\n",
                f.fixes, f.horizontalMedianM, f.horizontalP95M, f.verticalMedianM);
}

int Summary(const std::string& capture, const std::string& recording, const std::string& truthPath) {
    std::string why;
    if (!toolfiles::ReadableFile(recording, &why)) return Fail(2, "recording " + why);
    if (!toolfiles::ReadableFile(capture, &why)) return Fail(2, "capture " + why);
    std::ifstream in(capture);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (in.bad()) return Fail(2, "capture " + capture + ": cannot be read");
    const bool anyGga = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        recreport::GgaFix g;
        return recreport::ParseGga(line, &g);
    });
    if (!anyGga) return Fail(2, "capture " + capture + ": holds no GGA sentence (is it what the engine's port gave?)");
    uint32_t week = 0, tow = 0;
    bool fromSidecar = false;
    std::string error;
    if (!RecordingTime(recording, &week, &tow, &fromSidecar, &error)) return Fail(2, error);
    std::vector<TruthRow> truth;
    if (!truthPath.empty() && !toolfiles::ReadableFile(truthPath, &why)) return Fail(2, "truth " + why);
    if (!truthPath.empty() && !recreport::LoadTruthCsv(truthPath, &truth, &error)) return Fail(2, error);
    PrintFigures(recreport::Summarise(lines, tow, {kLeapSeconds, kLeapSeconds}, truth), !truth.empty());
    return 0;
}

// A number with nothing after it.
bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*value);
}

// A figure of the peer's, where it gives one ("-" where not measured).
std::optional<double> PeerFigure(const std::string& text) {
    double value = 0;
    if (!ParseNumber(text, &value)) return std::nullopt;
    return value;
}

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const fs::filesystem_error& e) {
        // A folder or file that changed under a run: its path and the reason.
        return Fail(1, e.what());
    }
}

namespace {

int Run(int argc, char** argv) {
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
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return !out->empty();
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--modes") {
            if (!value(&modesArg)) return Fail(2, "--modes needs a list such as aided,autonomous");
        } else if (a == "--speed") {
            double v = 0;
            if (!value(&speed) || !ParseNumber(speed, &v) || v < 1.0 || v > 1000.0) {
                return Fail(2, "--speed needs a number from 1 to 1000");
            }
            clock = "playback";
        } else if (a == "--clock") {
            if (!value(&clock) || (clock != "lockstep" && clock != "playback")) {
                return Fail(2, "--clock is lockstep or playback");
            }
        } else if (a == "--ephemeris") {
            if (!value(&ephemeris)) return Fail(2, "--ephemeris needs a file");
        } else if (a == "--offset") {
            std::string text;
            if (!value(&text) || !ParseNumber(text, &offsetM) || std::fabs(offsetM) > 1e6) {
                return Fail(2, "--offset needs a distance in metres");
            }
        } else if (a == "--peer") {
            if (!value(&peerPath)) return Fail(2, "--peer needs a file");
        } else if (a == "--host") {
            if (!value(&host)) return Fail(2, "--host needs a file");
        } else if (a == "--engine") {
            if (!value(&engineFolder)) return Fail(2, "--engine needs a folder");
        } else if (a == "--work") {
            if (!value(&workArg)) return Fail(2, "--work needs a folder");
        } else if (a == "--plot") {
            if (!value(&plotArg)) return Fail(2, "--plot needs a folder");
        } else if (a == "--summary") {
            if (!value(&summary)) return Fail(2, "--summary needs a capture file");
        } else if (a == "--recording") {
            if (!value(&recordingArg)) return Fail(2, "--recording needs a file");
        } else if (a == "--truth") {
            if (!value(&truthArg)) return Fail(2, "--truth needs a file");
        } else if (!a.empty() && a[0] == '-') {
            return Fail(2, "unknown option " + a + " (see --help)");
        } else {
            folder = a;
        }
    }
    if (!summary.empty()) {
        if (recordingArg.empty()) return Fail(2, "--summary needs --recording");
        if (!plotArg.empty()) return Fail(2, "--plot draws the report's runs, not a --summary");
        return Summary(summary, recordingArg, truthArg);
    }

    std::vector<std::string> modes;
    {
        std::istringstream s(modesArg);
        for (std::string m; std::getline(s, m, ',');) {
            if (m != "aided" && m != "autonomous" && m != "hot") return Fail(2, "unknown start mode " + m);
            modes.push_back(m);
        }
    }
    if (folder.empty()) {
        folder = fs::is_directory(NV_PROJECT_DIR "/../shared/data/gps") ? NV_PROJECT_DIR "/../shared/data/gps"
                                                                         : NV_PROJECT_DIR "/data/gps";
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return Fail(2, "recording folder " + folder + ": " + (fs::exists(folder, ec) ? "not a folder" : "no such folder"));
    }
    std::vector<fs::path> recordings;
    std::vector<fs::path> navFiles;
    for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string ext = entry->path().extension().string();
        if (ext == ".iq1") recordings.push_back(entry->path());
        if (ext.size() == 4 && (ext[3] == 'n' || ext[3] == 'N')) navFiles.push_back(entry->path());
    }
    if (ec) return Fail(2, "recording folder " + folder + ": " + ec.message());
    std::sort(recordings.begin(), recordings.end());
    if (recordings.empty()) return Fail(2, "no .iq1 recording in " + folder);
    if (ephemeris.empty()) {
        ephemeris = navFiles.size() == 1 ? navFiles.front().string() : NV_PROJECT_DIR "/data/gps/brdc0010.22n";
    }
    // What every run needs, checked before the first.
    std::string why;
    if (!toolfiles::ReadableFile(ephemeris, &why)) return Fail(2, "ephemeris file " + why);
    if (!toolfiles::ReadableFile(peerPath, &why)) return Fail(2, "peer figures " + why);
    if (!toolfiles::ReadableFile(host, &why) || access(host.c_str(), X_OK) != 0) {
        return Fail(2, "host " + (why.empty() ? host + ": cannot be run" : why));
    }
    if (!fs::is_regular_file(fs::path(engineFolder) / "SkyvaneEngine.xml", ec)) {
        return Fail(2, "engine folder " + engineFolder + ": holds no SkyvaneEngine.xml");
    }
    // The fixes' UTC times against the recordings' GPS times.
    int leapSeconds = kLeapSeconds;
    {
        RinexNavFile nav;
        if (ReadRinexNav(ephemeris, &nav) && nav.haveLeapSeconds) leapSeconds = nav.leapSeconds;
    }
    const fs::path work = workArg.empty() ? fs::temp_directory_path() / ("recording-report-" + std::to_string(getpid()))
                                          : fs::path(workArg);
    fs::create_directories(work, ec);
    if (ec || access(work.c_str(), W_OK) != 0) {
        return Fail(2, "work folder " + work.string() + ": " + (ec ? ec.message() : std::string(std::strerror(errno))));
    }
    const auto peers = LoadPeer(peerPath);
    std::string gnuplot;
    if (!plotArg.empty()) {
        gnuplot = recreport::FindGnuplot();
        if (gnuplot.empty()) {
            return Fail(2, "--plot needs gnuplot, which is not on PATH: install the Debian package gnuplot-nox "
                           "(NV_PLOT=1 scripts/setup.sh main)");
        }
        fs::create_directories(plotArg, ec);
        if (ec || access(plotArg.c_str(), W_OK) != 0) {
            return Fail(2, "plot folder " + plotArg + ": " + (ec ? ec.message() : std::string(std::strerror(errno))));
        }
        // A stopped report leaves no half-drawn picture.
        toolfiles::RemoveOutputTemporariesOnSignals();
    }

    std::printf("%-26s %-10s %9s %8s %8s %8s %7s %7s %8s %7s %7s | peer: %6s %6s %6s %6s %6s %6s\n", "recording",
                "mode", "fix (s)", "h50 (m)", "h95 (m)", "v50 (m)", "CPU (s)", "board", "real (s)", "x real", "MB", "fix",
                "h50", "h95", "v50", "CPU", "MB");
    int result = 0;
    int plots = 0;
    bool anySeeded = false;
    std::vector<recreport::ReportRow> rows;
    for (const fs::path& recording : recordings) {
        std::vector<TruthRow> truth;
        std::string error;
        if (!Truth(recording, &truth, &error)) {
            std::fprintf(stderr, "recording-report: %s: no truth (%s); errors are left out\n",
                         recording.filename().c_str(), error.c_str());
        }
        uint32_t week = 0, tow = 0;
        bool fromSidecar = false;
        if (!RecordingTime(recording, &week, &tow, &fromSidecar, &error)) {
            std::fprintf(stderr, "recording-report: %s: skipped: %s\n", recording.filename().c_str(), error.c_str());
            continue;
        }
        for (const std::string& mode : modes) {
            const fs::path runDir = work / (recording.stem().string() + "-" + mode);
            fs::path engine = runDir / "engine";
            if (mode == "hot") {
                // The state an engine with a fix at the first sample saves,
                // from the truth and the ephemeris. The autonomous run's
                // state holds for the recording's end: a restart on the same
                // recording finds its saved time and position in the future,
                // refuses them and starts cold, and would be reported as hot.
                fs::create_directories(runDir);
                if (truth.empty()) {
                    std::printf("%-26s %-10s %9s  (no saved state and no truth to write it from)\n",
                                recording.filename().c_str(), mode.c_str(), "no state");
                    continue;
                }
                fs::remove_all(engine);
                fs::copy(engineFolder, engine, fs::copy_options::recursive);
                char position[96];
                const TruthRow t = truth.front();
                std::snprintf(position, sizeof position, "%.7f,%.7f,%.1f", t.latitudeDeg, t.longitudeDeg,
                              t.heightM);
                std::vector<std::string> seed = {"--save-state", "--recording", recording.string(), "--clock",
                                                 clock, "--ephemeris", ephemeris, "--position", position};
                if (!fromSidecar) {
                    seed.insert(seed.end(), {"--week", std::to_string(week), "--tow", std::to_string(tow)});
                }
                seed.push_back(engine.string());
                fs::create_directories(runDir / "seed");
                const recreport::HostRun saved = recreport::RunHost(host, seed, (runDir / "seed").string());
                if (!saved.started) return Fail(1, "cannot run " + host);
                if (saved.exitStatus != 0) {
                    std::printf("%-26s %-10s %9s  (writing the saved state failed, see %s)\n",
                                recording.filename().c_str(), mode.c_str(), "no state",
                                (runDir / "seed").c_str());
                    continue;
                }
                anySeeded = true;
            } else {
                fs::remove_all(runDir);
                fs::create_directories(runDir);
                fs::copy(engineFolder, engine, fs::copy_options::recursive);
            }
            std::vector<std::string> args = {"--start", mode, "--recording", recording.string(), "--clock", clock};
            if (clock == "playback") args.insert(args.end(), {"--speed", speed});
            if (!fromSidecar) args.insert(args.end(), {"--week", std::to_string(week), "--tow", std::to_string(tow)});
            if (mode == "aided" && truth.empty()) {
                std::printf("%-26s %-10s %9s  (no truth to take a rough position from)\n",
                            recording.filename().c_str(), mode.c_str(), "no pos.");
                continue;
            }
            if (mode == "aided") {
                char position[96];
                const TruthRow t = truth.front();
                std::snprintf(position, sizeof position, "%.7f,%.7f,%.1f", t.latitudeDeg + offsetM / 111320.0,
                              t.longitudeDeg, t.heightM);
                args.insert(args.end(), {"--ephemeris", ephemeris, "--position", position});
            }
            args.push_back(engine.string());
            std::fprintf(stderr, "recording-report: %s, %s start...\n", recording.filename().c_str(), mode.c_str());
            const recreport::HostRun run = recreport::RunHost(host, args, runDir.string());
            if (!run.started) return Fail(1, "cannot run " + host);
            // An autonomous engine is given no UTC: its times carry its own
            // offset until it decodes the UTC page.
            recreport::EngineUtc utc{leapSeconds, leapSeconds};
            if (mode == "autonomous") {
                utc.startLeapSeconds = recreport::kEngineDefaultLeapSeconds;
                utc.endLeapSeconds =
                    recreport::SavedLeapSeconds((engine / "timestamp.XML").string()).value_or(leapSeconds);
            }
            const RunFigures f = recreport::Summarise(run.lines, tow, utc, truth);
            std::string fix = f.firstFixS ? Figure(f.firstFixS) : "no fix";
            if (run.exitStatus != 0) {
                fix = "exit " + std::to_string(run.exitStatus);
                std::fprintf(stderr, "recording-report: %s, %s: the host stopped with status %d (see %s)\n",
                             recording.filename().c_str(), mode.c_str(), run.exitStatus,
                             (runDir / "host.log").c_str());
            }
            const bool errors = f.fixes > 0 && !truth.empty();
            const auto peer = peers.find(recording.filename().string());
            Peer p;
            for (auto& field : p.fields) field = "?";
            if (peer != peers.end()) p = peer->second;
            const std::string label = mode == "hot" ? "hot*" : mode;
            char board[16] = "-";
            if (run.boardCpuS) std::snprintf(board, sizeof board, "%.1f", *run.boardCpuS);
            const double signalS = recreport::RecordingSeconds(recording.string());
            char faster[16] = "-";
            if (signalS > 0 && run.wallS > 0) std::snprintf(faster, sizeof faster, "%.1f", signalS / run.wallS);
            std::printf("%-26s %-10s %9s %8s %8s %8s %7.1f %7s %8.1f %7s %7.1f | peer: %6s %6s %6s %6s %6s %6s\n",
                        recording.filename().c_str(), label.c_str(), fix.c_str(),
                        errors ? Figure(f.horizontalMedianM).c_str() : "-",
                        errors ? Figure(f.horizontalP95M).c_str() : "-", errors ? Figure(f.verticalMedianM).c_str() : "-",
                        run.cpuS, board, run.wallS, faster, run.peakMb, p.fields[0].c_str(), p.fields[1].c_str(),
                        p.fields[2].c_str(), p.fields[3].c_str(), p.fields[4].c_str(), p.fields[5].c_str());
            std::fflush(stdout);
            recreport::ReportRow row{recording.filename().string(), label, f, errors, run.cpuS, run.peakMb, {},
                                     run.boardCpuS, run.wallS};
            char* end = nullptr;
            const double peerCpu = std::strtod(p.fields[4].c_str(), &end);
            if (end != p.fields[4].c_str() && *end == '\0') row.peerCpuS = peerCpu;
            if (run.exitStatus == 0) rows.push_back(row);
            if (!plotArg.empty()) {
                const fs::path png = fs::path(plotArg) / (recording.stem().string() + "." + mode + ".png");
                if (truth.empty()) {
                    std::fprintf(stderr, "recording-report: %s: no truth to hold the fixes against: not drawn\n",
                                 png.c_str());
                    continue;
                }
                recreport::ErrorPlot plot;
                plot.recording = recording.filename().string();
                plot.mode = label;
                plot.signalS = signalS;
                plot.fixes = f.errors;
                if (!f.errors.empty()) plot.medianM = f.horizontalMedianM;
                plot.peerFirstFixS = PeerFigure(p.fields[0]);
                plot.peerMedianM = PeerFigure(p.fields[1]);
                std::string why;
                if (!recreport::WriteErrorPlot(gnuplot, plot, png.string(), &why)) {
                    std::fprintf(stderr, "recording-report: %s\n", why.c_str());
                    result = 1;
                } else {
                    ++plots;
                }
            }
        }
    }
    if (anySeeded) {
        std::printf("hot*: from the state an engine with a fix at the first sample saves (satengine-host "
                    "--save-state: truth position, broadcast ephemeris)\n");
    }
    std::printf("\ngoals (a failed run is left out):\n");
    for (const std::string& line : recreport::GoalLines(rows)) std::printf("%s\n", line.c_str());
    std::printf("runs kept in %s\n", work.c_str());
    if (!plotArg.empty()) std::printf("%d plots in %s\n", plots, plotArg.c_str());
    return result;
}

}  // namespace
