#include "SkySweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "RecordingReport.h"
#include "RinexNav.h"
#include "SkyRecording.h"

namespace fs = std::filesystem;

namespace skysweep {

namespace {

// The navigation file's day (week 2190, Saturday 2022-01-01) less two hours
// at each end, so that every time has an ephemeris within its fit interval.
constexpr uint32_t kDayStartTow = 518400 + 2 * 3600;
constexpr uint32_t kDaySpanS = 20 * 3600;

std::string Format(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string CaseName(double lat, double lon, double height, uint32_t tow, double cn0) {
    char name[96];
    const int hour = static_cast<int>((tow % 86400) / 3600);
    const int minute = static_cast<int>((tow % 3600) / 60);
    std::snprintf(name, sizeof name, "%c%04.1f%c%05.1f-%04.0fm-%02d%02dZ-%02.0fdB",
                  lat < 0 ? 's' : 'n', std::fabs(lat), lon < 0 ? 'w' : 'e', std::fabs(lon), height,
                  hour, minute, cn0);
    return name;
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

// Copies the default engine folder into dir/engine.
fs::path FreshEngine(const Paths& paths, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path engine = dir / "engine";
    fs::copy(paths.engineFolder, engine, fs::copy_options::recursive);
    return engine;
}

ModeResult RunMode(const SkyCase& sky, const std::string& mode, const Paths& paths,
                   const std::string& recording) {
    ModeResult out;
    out.mode = mode;
    const fs::path dir = fs::path(paths.work) / (sky.name + "-" + mode);
    out.runFolder = dir.string();
    const fs::path engine = FreshEngine(paths, dir);
    const std::vector<std::string> common = {"--recording", recording, "--clock", "lockstep"};
    std::vector<std::string> args = {"--start", mode,      "--recording",
                                     recording, "--clock", paths.clock};
    if (paths.clock == "playback") args.insert(args.end(), {"--speed", paths.speed});
    if (mode == "aided") {
        const double north = 2000.0 / 111320.0;
        args.insert(args.end(),
                    {"--ephemeris", paths.navFile, "--position",
                     PositionText(sky.latitudeDeg + north, sky.longitudeDeg, sky.heightM)});
    } else if (mode == "hot") {
        std::vector<std::string> seed = {
            "--save-state", "--ephemeris", paths.navFile, "--position",
            PositionText(sky.latitudeDeg, sky.longitudeDeg, sky.heightM)};
        seed.insert(seed.end(), common.begin(), common.end());
        seed.push_back(engine.string());
        fs::create_directories(dir / "seed");
        const recreport::HostRun saved =
            recreport::RunHost(paths.host, seed, (dir / "seed").string());
        if (!saved.started || saved.exitStatus != 0) {
            out.why = "writing the hot state failed (" + (dir / "seed" / "host.log").string() + ")";
            return out;
        }
    }
    args.push_back(engine.string());
    const recreport::HostRun run = recreport::RunHost(paths.host, args, dir.string());
    if (!run.started || run.exitStatus != 0) {
        out.why = "the host " +
                  std::string(run.started ? "stopped with status " + std::to_string(run.exitStatus)
                                          : "did not start") +
                  " (" + (dir / "host.log").string() + ")";
        return out;
    }
    out.ran = true;
    std::FILE* capture = std::fopen((dir / "port.nmea").c_str(), "wb");
    if (capture) {
        std::fwrite(run.port.data(), 1, run.port.size(), capture);
        std::fclose(capture);
    }
    const int leap = LeapSeconds(paths.navFile);
    recreport::EngineUtc utc{leap, leap};
    if (mode == "autonomous") {
        utc.startLeapSeconds = recreport::kEngineDefaultLeapSeconds;
        utc.endLeapSeconds =
            recreport::SavedLeapSeconds((engine / "timestamp.XML").string()).value_or(leap);
    }
    const std::vector<recreport::TruthRow> truth = {
        {0, sky.latitudeDeg, sky.longitudeDeg, sky.heightM}};
    const recreport::RunFigures f = recreport::Summarise(run.lines, sky.tow, utc, truth);
    out.firstFixS = f.firstFixS;
    out.fixes = f.fixes;
    out.horizontalMedianM = f.horizontalMedianM;
    out.verticalMedianM = f.verticalMedianM;
    for (const std::string& line : run.lines) {
        if (line.rfind("$PNVDS,", 0) == 0) {
            const size_t star = line.find('*');
            out.statusText += (out.statusText.empty() ? "" : " ") + line.substr(7, star - 7);
        }
        recreport::GgaFix g;
        if (!recreport::ParseGga(line, &g) || g.quality <= 0) continue;
        double h = 0, v = 0;
        recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, sky.latitudeDeg,
                                 sky.longitudeDeg, sky.heightM, &h, &v);
        const double e = std::hypot(h, v);
        if (e > out.maxErrorM) {
            out.maxErrorM = e;
            out.worstFix = line;
        }
    }
    return out;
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
    return cases;
}

std::string RecordingPath(const Paths& paths, const SkyCase& sky) {
    return (fs::path(paths.work) / (sky.name + ".iq1")).string();
}

CaseResult RunCase(const SkyCase& sky, const std::vector<std::string>& modes, const Paths& paths,
                   const Goals&) {
    CaseResult r;
    r.sky = sky;
    fs::create_directories(paths.work);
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
    // The satellites and their levels come with every write; a kept
    // recording is made again only when it is missing.
    const std::string recording = RecordingPath(paths, sky);
    std::vector<gpssim::SkySatellite> satellites;
    const std::string scratch = (fs::path(paths.work) / (sky.name + ".sats")).string();
    gpssim::SkyOptions list = o;
    list.seconds = 1;
    if (!gpssim::WriteSkyRecording(list, scratch + ".iq1", &satellites, &r.why)) return r;
    for (const char* ext : {".iq1", ".iq1.time", ".truth.csv"}) fs::remove(scratch + ext);
    if (!fs::exists(recording)) {
        std::vector<gpssim::SkySatellite> unused;
        if (!gpssim::WriteSkyRecording(o, recording, &unused, &r.why)) return r;
    }
    r.made = true;
    r.inView = static_cast<int>(satellites.size());
    r.detectable = static_cast<int>(
        std::count_if(satellites.begin(), satellites.end(),
                      [](const gpssim::SkySatellite& s) { return s.cn0DbHz >= kDetectableDbHz; }));
    for (const std::string& mode : modes) r.modes.push_back(RunMode(sky, mode, paths, recording));
    return r;
}

bool GoalsApply(const CaseResult& r) {
    return r.made && r.detectable >= 4;
}

std::vector<std::string> Misses(const CaseResult& r, const Goals& g) {
    std::vector<std::string> out;
    if (!GoalsApply(r)) return out;
    for (const ModeResult& m : r.modes) {
        const std::string who = r.sky.name + " " + m.mode + ": ";
        if (!m.ran) {
            out.push_back(who + m.why);
            continue;
        }
        const double limit = m.mode == "aided"        ? g.aidedFirstFixS
                             : m.mode == "autonomous" ? g.autonomousFirstFixS
                                                      : g.hotFirstFixS;
        if (!m.firstFixS) {
            out.push_back(who + "no fix (goal: within " + Format("%.0f", limit) + " s)");
        } else if (*m.firstFixS > limit) {
            out.push_back(who + "first fix " + Format("%.1f", *m.firstFixS) + " s > " +
                          Format("%.0f", limit) + " s");
        }
        if (m.mode == "aided" && m.fixes > 0) {
            if (m.horizontalMedianM > g.aidedHorizontalMedianM)
                out.push_back(who + "horizontal median " + Format("%.1f", m.horizontalMedianM) +
                              " m > " + Format("%.0f", g.aidedHorizontalMedianM) + " m");
            if (std::fabs(m.verticalMedianM) > g.aidedVerticalMedianM)
                out.push_back(who + "vertical median " + Format("%.1f", m.verticalMedianM) +
                              " m > " + Format("%.0f", g.aidedVerticalMedianM) + " m");
        }
        if (m.maxErrorM > g.maxErrorM)
            out.push_back(who + "a fix " + Format("%.0f", m.maxErrorM) + " m off > " +
                          Format("%.0f", g.maxErrorM) + " m: " + m.worstFix);
    }
    return out;
}

std::string TableHeader(const Goals& g) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "%-34s %4s %-10s %8s %7s %7s %8s %6s  goals: fix (s) aided <= %.0f, autonomous "
                  "<= %.0f, hot <= %.0f; aided h50 <= %.0f m, v50 <= %.0f m; worst fix <= %.0f m",
                  "sky", "sats", "mode", "fix (s)", "h50 (m)", "v50 (m)", "worst", "goals",
                  g.aidedFirstFixS, g.autonomousFirstFixS, g.hotFirstFixS, g.aidedHorizontalMedianM,
                  g.aidedVerticalMedianM, g.maxErrorM);
    return text;
}

std::vector<std::string> TableRows(const CaseResult& r, const Goals& g) {
    std::vector<std::string> rows;
    char sats[16];
    std::snprintf(sats, sizeof sats, "%d/%d", r.detectable, r.inView);
    if (!r.made) {
        rows.push_back(r.sky.name + "  not made: " + r.why);
        return rows;
    }
    for (const ModeResult& m : r.modes) {
        CaseResult one = r;
        one.modes = {m};
        const std::vector<std::string> misses = Misses(one, g);
        const std::string verdict = !GoalsApply(r) ? "n/a" : misses.empty() ? "met" : "MISSED";
        const std::string fix = !m.ran        ? "failed"
                                : m.firstFixS ? Format("%.1f", *m.firstFixS)
                                              : "no fix";
        const bool any = m.ran && m.fixes > 0;
        char row[256];
        std::snprintf(row, sizeof row, "%-34s %4s %-10s %8s %7s %7s %8s %6s", r.sky.name.c_str(),
                      sats, m.mode.c_str(), fix.c_str(),
                      any ? Format("%.1f", m.horizontalMedianM).c_str() : "-",
                      any ? Format("%.1f", m.verticalMedianM).c_str() : "-",
                      any ? Format("%.0f", m.maxErrorM).c_str() : "-", verdict.c_str());
        rows.push_back(row);
    }
    return rows;
}

}  // namespace skysweep
