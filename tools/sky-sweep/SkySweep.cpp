#include "SkySweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "EngineGoals.h"
#include "OutputFile.h"
#include "RecordingReport.h"
#include "RinexNav.h"
#include "SkyRecording.h"

namespace fs = std::filesystem;

namespace skysweep {

namespace {

// Limits of one run: a lockstep minute of signal costs about 8 s of CPU and
// 40 MB, so these leave room for a loaded machine and catch only a run that
// never ends.
constexpr double kRealSecondsPerSecond = 10.0;
constexpr double kMemoryLimitMb = 1024.0;

// The navigation file's day (week 2190, Saturday 2022-01-01) less two hours
// at each end, so that every time has an ephemeris within its fit interval.
constexpr uint32_t kDayStartTow = 518400 + 2 * 3600;
constexpr uint32_t kDaySpanS = 20 * 3600;

std::string Format(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A figure as names show it: whole, else hundredths, more digits only where
// they tell two figures apart.
std::string Digits(const char* whole, const char* hundredths, const char* more, double value) {
    if (value == std::round(value)) return Format(whole, value);
    const bool inHundredths = std::fabs(value * 100 - std::round(value * 100)) < 1e-9;
    return Format(inHundredths ? hundredths : more, value);
}

std::string CaseName(double lat, double lon, double height, uint32_t tow, double cn0,
                     double speedMs = 0) {
    char name[112];
    const int hour = static_cast<int>((tow % 86400) / 3600);
    const int minute = static_cast<int>((tow % 3600) / 60);
    std::snprintf(name, sizeof name, "%c%04.1f%c%05.1f-%04.0fm-%02d%02dZ-", lat < 0 ? 's' : 'n',
                  std::fabs(lat), lon < 0 ? 'w' : 'e', std::fabs(lon), height, hour, minute);
    // A weakened sky's level need not be whole: 52.5 and 52 dB-Hz must not
    // share a recording.
    std::string text = name + Digits("%02.0f", "%05.2f", "%.6f", cn0) + "dB";
    if (speedMs > 0) text += "-" + Format("%g", speedMs) + "ms";
    return text;
}

// A drift as names and the table show it: hundredths of a ppm, more digits
// only where they tell two drifts apart.
std::string DriftText(double ppm) {
    return Digits("%+.2f", "%+.2f", "%+.6f", ppm);
}

// The folder and file suffix of a drift: none at 0 ppm, so that the exact
// crystal's runs keep their names.
std::string DriftSuffix(double ppm) {
    return ppm == 0 ? "" : "-d" + DriftText(ppm);
}

std::string PositionText(double lat, double lon, double height) {
    char text[96];
    std::snprintf(text, sizeof text, "%.7f,%.7f,%.1f", lat, lon, height);
    return text;
}

int LeapSeconds(const std::string& navFile) {
    RinexNavFile nav;
    if (ReadRinexNav(navFile, &nav) && nav.haveLeapSeconds) return nav.leapSeconds;
    return recreport::kEngineDefaultLeapSeconds;
}

// The folder and name suffix of a crystal moved between starts: none when
// it stayed.
std::string MovedSuffix(double ppm) {
    return ppm == 0 ? "" : "-moved" + DriftText(ppm);
}

// Copies the default engine folder into dir/engine.
fs::path FreshEngine(const Paths& paths, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path engine = dir / "engine";
    fs::copy(paths.engineFolder, engine, fs::copy_options::recursive);
    return engine;
}

// Recordings and runs made through a front end's filter are kept apart.
std::string FrontEndSuffix(const Paths& paths) {
    return paths.frontEndHz > 0 ? "-fe" + Format("%.0f", paths.frontEndHz) : "";
}

// Writes the state an engine that had a fix at the first sample saves into
// engine (its folder dir/seed keeps the host's log); why when it fails.
bool SeedHotState(const SkyCase& sky, const Paths& paths, const std::string& recording,
                  const fs::path& dir, const fs::path& engine, std::string* why) {
    const std::vector<std::string> seed = {
        "--save-state",
        "--ephemeris",
        paths.navFile,
        "--position",
        PositionText(sky.latitudeDeg, sky.longitudeDeg, sky.heightM),
        "--recording",
        recording,
        "--clock",
        "lockstep",
        engine.string()};
    fs::create_directories(dir / "seed");
    const recreport::HostRun saved = recreport::RunHost(paths.host, seed, (dir / "seed").string());
    if (saved.started && saved.exitStatus == 0) return true;
    *why = "writing the hot state failed (" + (dir / "seed" / "host.log").string() + ")";
    return false;
}

// The host's arguments for a start on a recording, before the engine folder.
std::vector<std::string> StartArguments(const std::string& start, const std::string& recording,
                                        const SkyCase& sky, const Paths& paths) {
    std::vector<std::string> args = {"--start", start,     "--recording",
                                     recording, "--clock", paths.clock};
    if (paths.clock == "playback") args.insert(args.end(), {"--speed", paths.speed});
    if (paths.driftIn == DriftIn::Board && sky.driftPpm != 0)
        args.insert(args.end(), {"--drift", Format("%.6f", sky.driftPpm)});
    return args;
}

// One host run in dir, its port kept in dir/port.nmea; why when it did not
// end well. A flow that retries without end must not hold the sweep, nor the
// machine's memory: such a run is stopped and named.
bool RunIn(const Paths& paths, const std::vector<std::string>& args, const fs::path& dir,
           uint32_t seconds, recreport::HostRun* run, std::string* why) {
    const double limitS = kRealSecondsPerSecond * seconds;
    *run = recreport::RunHost(paths.host, args, dir.string(), limitS, kMemoryLimitMb);
    // What the run folder keeps of the port: one cut short by a full disk
    // fails the start, as the host's own failure would.
    toolfiles::OutputFile capture((dir / "port.nmea").string());
    const bool kept = capture.Write(run->port.data(), run->port.size()) && capture.Commit();
    if (run->started && run->exitStatus == 0) {
        if (!kept) *why = "the port's capture " + capture.error();
        return kept;
    }
    const std::string what =
        !run->started ? "did not start"
        : run->hung   ? "was still running after " + Format("%.0f", limitS) +
                          " s of real time, and was stopped"
        : run->overMemory ? "grew beyond " + Format("%.0f", kMemoryLimitMb) + " MB, and was stopped"
                          : "stopped with status " + std::to_string(run->exitStatus);
    *why = "the host " + what + " (" + (dir / "host.log").string() + ")";
    return false;
}

ModeResult RunMode(const SkyCase& sky, const std::string& mode, const Paths& paths,
                   const std::string& recording, const std::vector<recreport::TruthRow>& truth,
                   const Goals& goals) {
    ModeResult out;
    out.mode = mode;
    const fs::path dir =
        fs::path(paths.work) / (sky.name + FrontEndSuffix(paths) + DriftSuffix(sky.driftPpm) +
                                MovedSuffix(sky.movedPpm) + "-" + mode);
    out.runFolder = dir.string();
    const fs::path engine = FreshEngine(paths, dir);
    const bool autoStart = mode.rfind("auto-", 0) == 0;
    const int leap = LeapSeconds(paths.navFile);
    // What the port's times are labelled with, and the sky the run plays.
    recreport::EngineUtc utc{leap, leap};
    const SkyCase* played = &sky;
    std::string playing = recording;
    const SkyCase next = NextSky(sky);
    std::vector<std::string> args;
    if (mode == "next-hot") {
        // The autonomous start first, in its own folder below, then the
        // engine folder it left on the later recording.
        if (sky.speedMs > 0) {
            out.applies = false;
            out.why = "a receiver that drove on is elsewhere by the later start";
            return out;
        }
        const fs::path before = dir / "before";
        fs::create_directories(before);
        recreport::HostRun first;
        std::vector<std::string> firstArgs = StartArguments("autonomous", recording, sky, paths);
        firstArgs.push_back(engine.string());
        if (!RunIn(paths, firstArgs, before, sky.seconds, &first, &out.why)) {
            out.why = "the autonomous start before it: " + out.why;
            return out;
        }
        const recreport::RunFigures f = recreport::Summarise(
            first.lines, sky.tow,
            {recreport::kEngineDefaultLeapSeconds,
             recreport::SavedLeapSeconds((engine / "timestamp.XML").string()).value_or(leap)},
            truth);
        if (!f.firstFixS) {
            out.applies = false;
            out.why = "the autonomous start before it did not fix";
            return out;
        }
        if (!MakeRecording(next, paths, &out.why)) return out;
        played = &next;
        playing = RecordingPath(paths, next);
        args = StartArguments("hot", playing, next, paths);
    } else if (mode == "mid-aided") {
        args = StartArguments("auto", recording, sky, paths);
        args.insert(args.end(), {"--aid-at", Format("%g", goals.handOverS)});
    } else {
        args = StartArguments(autoStart ? "auto" : mode, recording, sky, paths);
    }
    if (mode == "aided" || mode == "auto-aided" || mode == "mid-aided") {
        const double north = 2000.0 / 111320.0;
        args.insert(args.end(),
                    {"--ephemeris", paths.navFile, "--position",
                     PositionText(sky.latitudeDeg + north, sky.longitudeDeg, sky.heightM)});
    } else if (mode == "hot" || mode == "auto-hot") {
        if (!SeedHotState(sky, paths, recording, dir, engine, &out.why)) return out;
    }
    args.push_back(engine.string());
    recreport::HostRun run;
    if (!RunIn(paths, args, dir, played->seconds, &run, &out.why)) return out;
    out.ran = true;
    if (mode == "autonomous") {
        utc.startLeapSeconds = recreport::kEngineDefaultLeapSeconds;
        utc.endLeapSeconds =
            recreport::SavedLeapSeconds((engine / "timestamp.XML").string()).value_or(leap);
    }
    const recreport::RunFigures f = recreport::Summarise(run.lines, played->tow, utc, truth);
    out.firstFixS = f.firstFixS;
    out.fixes = f.fixes;
    out.horizontalMedianM = f.horizontalMedianM;
    out.verticalMedianM = f.verticalMedianM;
    out.maxErrorM = f.worstM;
    out.worstFix = f.worstFix;
    out.alongTrackMeanM = f.alongTrackMeanM;
    out.farFixes = static_cast<size_t>(
        std::count_if(f.errors.begin(), f.errors.end(),
                      [&](const recreport::FixError& e) { return e.totalM > goals.maxErrorM; }));
    for (const std::string& line : run.lines) {
        if (line.rfind("$PNVDS,", 0) == 0) {
            const size_t star = line.find('*');
            out.statusText += (out.statusText.empty() ? "" : " ") + line.substr(7, star - 7);
        }
    }
    return out;
}

// The goals' start of a mode of the sweep.
enginegoals::Start StartOf(const std::string& mode) {
    return enginegoals::StartFromName(mode).value_or(enginegoals::Start::Autonomous);
}

}  // namespace

std::vector<SkyCase> SweepCases() {
    // Crossed so that every latitude meets several heights, levels and times
    // without the whole product: case i takes latitude i mod 8, height
    // (i + i / 8) mod 4, level i mod 3, and the i-th time of the day.
    const double latitudes[] = {-70.0, -45.0, -33.9, -15.0, 0.0, 20.0, 46.5, 70.0};
    const double longitudes[] = {-60.0, 170.0, 18.4, -47.9, 32.6, -100.0, 6.6, 25.0};
    const double heights[] = {0.0, 1000.0, 2850.0, 4000.0};
    const double levels[] = {56.0, 53.0, 50.0};
    constexpr int kCases = 24;
    std::vector<SkyCase> cases;
    for (int i = 0; i < kCases; ++i) {
        SkyCase c;
        c.latitudeDeg = latitudes[i % 8];
        c.longitudeDeg = longitudes[i % 8];
        c.heightM = heights[(i + i / 8) % 4];
        c.cn0ZenithDbHz = levels[i % 3];
        // Whole minutes, so that runs start on the message's whole seconds.
        c.tow = kDayStartTow + (kDaySpanS / kCases) * static_cast<uint32_t>(i) / 60 * 60;
        c.seed = static_cast<uint32_t>(i + 1);
        c.name = CaseName(c.latitudeDeg, c.longitudeDeg, c.heightM, c.tow, c.cn0ZenithDbHz);
        cases.push_back(c);
    }
    // Skies like those where tries from outside failed: their places,
    // heights and times of day; and a car.
    struct Extra {
        double lat, lon, height;
        int hour, minute;
        double cn0, speedMs, headingDeg;
    };
    const Extra extras[] = {
        {-34.0, -58.0, 0.0, 19, 40, 53.0, 0, 0},     // sea level, southern evening
        {39.7, -105.0, 1600.0, 8, 45, 50.0, 0, 0},   // weak, 1,600 m
        {-16.5, -68.1, 3640.0, 21, 0, 50.0, 0, 0},   // weak, 3,640 m
        {61.0, 25.0, 100.0, 3, 15, 53.0, 0, 0},      // 61 N
        {69.0, 19.0, 50.0, 11, 45, 53.0, 0, 0},      // 69 N
        {46.5, 6.6, 400.0, 10, 30, 53.0, 25.0, 60},  // a car: straight, half turn, straight
    };
    for (const Extra& x : extras) {
        SkyCase c;
        c.latitudeDeg = x.lat;
        c.longitudeDeg = x.lon;
        c.heightM = x.height;
        c.cn0ZenithDbHz = x.cn0;
        c.tow = 518400 + static_cast<uint32_t>(x.hour * 3600 + x.minute * 60);
        c.speedMs = x.speedMs;
        c.headingDeg = x.headingDeg;
        c.seed = static_cast<uint32_t>(cases.size() + 1);
        c.name =
            CaseName(c.latitudeDeg, c.longitudeDeg, c.heightM, c.tow, c.cn0ZenithDbHz, c.speedMs);
        cases.push_back(c);
    }
    return cases;
}

SkyCase AtSpeed(const SkyCase& sky, double speedMs) {
    SkyCase moved = sky;
    moved.speedMs = speedMs;
    moved.name = CaseName(sky.latitudeDeg, sky.longitudeDeg, sky.heightM, sky.tow,
                          sky.cn0ZenithDbHz, speedMs);
    return moved;
}

SkyCase Weaker(const SkyCase& sky, double db) {
    if (db == 0) return sky;
    SkyCase weak = sky;
    weak.cn0ZenithDbHz = sky.cn0ZenithDbHz - db;
    weak.weakerDb = sky.weakerDb + db;
    weak.name = CaseName(sky.latitudeDeg, sky.longitudeDeg, sky.heightM, sky.tow,
                         weak.cn0ZenithDbHz, sky.speedMs);
    return weak;
}

SkyCase NextSky(const SkyCase& sky) {
    SkyCase next = sky;
    next.name = sky.name + "-next";
    // A moved crystal may lie beyond the hot start's windows: long enough
    // for the fallback's goal to show.
    next.seconds = sky.movedPpm == 0 ? 10 : 60;
    next.seed = sky.seed + 1000;
    // Rounded, so that -1.2 moved by 0.3 plays the -0.9 ppm recording.
    next.driftPpm = std::round((sky.driftPpm + sky.movedPpm) * 1e6) / 1e6;
    next.movedPpm = 0;
    next.tow = sky.tow + 120;
    if (next.tow >= 604800) {
        next.tow -= 604800;
        ++next.week;
    }
    return next;
}

const std::vector<double>& SweepDrifts() {
    static const std::vector<double> drifts = {-4.0, -2.0, -1.2, -0.9, -0.5, 0.0,
                                               0.5,  0.9,  1.2,  2.0,  4.0};
    return drifts;
}

std::string RecordingPath(const Paths& paths, const SkyCase& sky) {
    const std::string drift = paths.driftIn == DriftIn::Recording ? DriftSuffix(sky.driftPpm) : "";
    const std::string frontEnd = FrontEndSuffix(paths);
    // A kept recording is used again only for the same length.
    const std::string length =
        sky.seconds == SkyCase{}.seconds ? "" : "-" + std::to_string(sky.seconds) + "s";
    return (fs::path(paths.work) / (sky.name + frontEnd + drift + length + ".iq1")).string();
}

namespace {

gpssim::SkyOptions GeneratorOptions(const SkyCase& sky, const Paths& paths) {
    gpssim::SkyOptions o;
    o.rinexPath = paths.navFile;
    o.latitudeDeg = sky.latitudeDeg;
    o.longitudeDeg = sky.longitudeDeg;
    o.heightM = sky.heightM;
    o.week = sky.week;
    o.tow = sky.tow;
    o.seconds = sky.seconds;
    o.cn0ZenithDbHz = sky.cn0ZenithDbHz;
    o.seed = sky.seed;
    if (sky.speedMs > 0) o.motion = gpssim::StraightAndTurn(sky.speedMs, sky.headingDeg);
    if (paths.driftIn == DriftIn::Recording) o.driftPpm = sky.driftPpm;
    o.frontEndHz = paths.frontEndHz;
    return o;
}

}  // namespace

bool MakeRecording(const SkyCase& sky, const Paths& paths, std::string* why) {
    // A work folder that cannot be made (a full disk) fails this sky, named.
    std::error_code ec;
    fs::create_directories(paths.work, ec);
    if (ec) {
        *why = paths.work + ": " + ec.message();
        return false;
    }
    const std::string recording = RecordingPath(paths, sky);
    if (fs::exists(recording, ec)) return true;
    std::vector<gpssim::SkySatellite> unused;
    return gpssim::WriteSkyRecording(GeneratorOptions(sky, paths), recording, &unused, why);
}

CaseResult RunCase(const SkyCase& sky, const std::vector<std::string>& modes, const Paths& paths,
                   const Goals& goals) {
    CaseResult r;
    r.sky = sky;
    // The satellites and their levels come from the generator; a kept
    // recording is made again only when it is missing.
    gpssim::SkyOptions list = GeneratorOptions(sky, paths);
    list.seconds = 1;
    gpssim::SkySignal signal;
    if (!signal.Make(list, &r.why)) return r;
    if (!MakeRecording(sky, paths, &r.why)) return r;
    const std::string recording = RecordingPath(paths, sky);
    std::vector<recreport::TruthRow> truth = {{0, sky.latitudeDeg, sky.longitudeDeg, sky.heightM}};
    if (sky.speedMs > 0) {
        const std::string stem = recording.substr(0, recording.size() - 4);
        if (!iq1conv::ReadTruthFile(stem + ".truth.csv", &truth, &r.why)) return r;
    }
    r.made = true;
    const std::vector<gpssim::SkySatellite>& satellites = signal.Satellites();
    r.inView = static_cast<int>(satellites.size());
    r.detectable = static_cast<int>(
        std::count_if(satellites.begin(), satellites.end(),
                      [](const gpssim::SkySatellite& s) { return s.cn0DbHz >= kDetectableDbHz; }));
    for (const std::string& mode : modes) {
        // The crystal moves only between the autonomous start and the hot
        // one: any other start would be the unmoved sky's again.
        if (sky.movedPpm != 0 && mode != "next-hot") continue;
        // A start's folder that cannot be made or copied (a full disk) fails
        // that start, named with the path and the reason.
        try {
            r.modes.push_back(RunMode(sky, mode, paths, recording, truth, goals));
        } catch (const fs::filesystem_error& e) {
            ModeResult failed;
            failed.mode = mode;
            failed.why = e.what();
            r.modes.push_back(failed);
        }
    }
    return r;
}

bool GoalsApply(const CaseResult& r) {
    return r.made && r.detectable >= 4;
}

namespace {

std::string Who(const CaseResult& r, const ModeResult& m) {
    return r.sky.name + DriftSuffix(r.sky.driftPpm) + MovedSuffix(r.sky.movedPpm) + " " + m.mode +
           ": ";
}

}  // namespace

std::vector<std::string> Failures(const CaseResult& r) {
    std::vector<std::string> out;
    if (!r.made) return out;  // said once, as the recording's
    for (const ModeResult& m : r.modes)
        if (m.applies && !m.ran) out.push_back(Who(r, m) + m.why);
    return out;
}

std::vector<std::string> Misses(const CaseResult& r, const Goals& g) {
    if (!GoalsApply(r)) return {};
    std::vector<std::string> out = Failures(r);
    for (const ModeResult& m : r.modes) {
        const std::string who = Who(r, m);
        if (!m.applies || !m.ran) continue;
        const enginegoals::Start start = StartOf(m.mode);
        // The next hot start knows the drift its autonomous start learnt,
        // not how far the crystal moved since.
        const double unknownPpm =
            start == enginegoals::Start::NextHot ? r.sky.movedPpm : r.sky.driftPpm;
        const double limit = enginegoals::FirstFixLimitS(g, start, unknownPpm);
        if (!m.firstFixS) {
            out.push_back(who + "no fix (goal: within " + Format("%.0f", limit) + " s)");
        } else if (*m.firstFixS > limit) {
            out.push_back(who + "first fix " + Format("%.1f", *m.firstFixS) + " s > " +
                          Format("%.0f", limit) + " s");
        }
        if (enginegoals::HeldToAidedMedians(start) && m.fixes > 0) {
            if (m.horizontalMedianM > g.aidedHorizontalMedianM)
                out.push_back(who + "horizontal median " + Format("%.1f", m.horizontalMedianM) +
                              " m > " + Format("%.0f", g.aidedHorizontalMedianM) + " m");
            if (std::fabs(m.verticalMedianM) > g.aidedVerticalMedianM)
                out.push_back(who + "vertical median " + Format("%.1f", m.verticalMedianM) +
                              " m > " + Format("%.0f", g.aidedVerticalMedianM) + " m");
        }
        if (m.alongTrackMeanM && std::fabs(*m.alongTrackMeanM) > g.alongTrackMeanM)
            out.push_back(who + "along-track mean " + Format("%+.1f", *m.alongTrackMeanM) +
                          " m, beyond +-" + Format("%.0f", g.alongTrackMeanM) + " m");
        if (m.maxErrorM > g.maxErrorM)
            out.push_back(who + std::to_string(m.farFixes) + " of " + std::to_string(m.fixes) +
                          " fixes more than " + Format("%.0f", g.maxErrorM) + " m off, the worst " +
                          Format("%.0f", m.maxErrorM) + " m: " + m.worstFix);
    }
    return out;
}

std::string TableHeader(const Goals& g) {
    std::string text = "goals (tools/goals):\n";
    for (const std::string& goal : enginegoals::TableLines(g)) text += "  " + goal + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "\n%-34s %6s %5s %-10s %8s %7s %7s %8s %7s %6s", "sky",
                  "drift", "sats", "mode", "fix (s)", "h50 (m)", "v50 (m)", "worst", "along",
                  "goals");
    return text + line;
}

std::vector<std::string> TableRows(const CaseResult& r, const Goals& g) {
    std::vector<std::string> rows;
    char sats[16];
    std::snprintf(sats, sizeof sats, "%d/%d", r.detectable, r.inView);
    const std::string drift = DriftText(r.sky.driftPpm);
    if (!r.made) {
        rows.push_back(r.sky.name + " " + drift + "  not made: " + r.why);
        return rows;
    }
    for (const ModeResult& m : r.modes) {
        CaseResult one = r;
        one.modes = {m};
        const std::vector<std::string> misses = Misses(one, g);
        const std::string verdict = !GoalsApply(r) || !m.applies ? "n/a"
                                    : misses.empty()             ? "met"
                                                                 : "MISSED";
        const std::string fix = !m.applies    ? "n/a"
                                : !m.ran      ? "failed"
                                : m.firstFixS ? Format("%.1f", *m.firstFixS)
                                              : "no fix";
        const bool any = m.ran && m.fixes > 0;
        const std::string worst = !any             ? "-"
                                  : m.farFixes > 0 ? Format("%.0f", m.maxErrorM) + "!"
                                                   : Format("%.0f", m.maxErrorM);
        char row[256];
        const std::string mode = m.mode + MovedSuffix(r.sky.movedPpm);
        std::snprintf(row, sizeof row, "%-34s %6s %5s %-10s %8s %7s %7s %8s %7s %6s",
                      r.sky.name.c_str(), drift.c_str(), sats, mode.c_str(), fix.c_str(),
                      any ? Format("%.1f", m.horizontalMedianM).c_str() : "-",
                      any ? Format("%.1f", m.verticalMedianM).c_str() : "-", worst.c_str(),
                      m.alongTrackMeanM ? Format("%+.1f", *m.alongTrackMeanM).c_str() : "-",
                      verdict.c_str());
        rows.push_back(row);
    }
    return rows;
}

}  // namespace skysweep
