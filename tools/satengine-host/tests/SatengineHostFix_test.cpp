// The engine end to end on recordings, through its host: positions on the
// virtual port, read as an application reads them, against the recordings'
// truth. The aided start fixes from its first snapshot, the autonomous one
// after decoding the ephemerides from the signal. Every run plays in
// lockstep: as fast as the engine works, the same on a loaded machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Iq1Conv.h"
#include "LongRecordings.h"
#include "NvAidingEphemeris.h"
#include "NvOsSystemServices.h"
#include "RecordingReport.h"
#include "RinexNav.h"
#include "RinexNavExpect.h"

namespace fs = std::filesystem;
using recreport::HostRun;
using recreport::RunFigures;
using recreport::TruthRow;

namespace {

const std::string kBundled = NV_GPS_DATA_DIR "/lausanne-static-46s.iq1";
const std::string kBroadcastSatengineHostFix = NV_GPS_DATA_DIR "/brdc0010.22n";
const std::vector<TruthRow> kLausanne = {{0, 46.5197, 6.6323, 500.0}};
constexpr uint32_t kLausanneTow = 554400;

class SatengineHostFix : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("satengine-host-fix-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A fresh copy of the default engine folder.
    std::string Engine(const std::string& name) {
        const fs::path engine = dir_ / name;
        if (!fs::exists(engine))
            fs::copy(NV_DEFAULT_ENGINE_FOLDER, engine, fs::copy_options::recursive);
        return engine.string();
    }

    HostRun Run(const std::string& name, std::vector<std::string> args, const std::string& engine) {
        const fs::path work = dir_ / name;
        fs::create_directories(work);
        args.insert(args.end(), {"--clock", "lockstep", engine});
        // A run of 90 s of signal takes a few seconds: far more is a hang.
        constexpr int kLimitS = 300 * NV_ENGINE_SLOWDOWN;
        HostRun run = recreport::RunHost(NV_SATENGINE_HOST, args, work.string(), kLimitS);
        EXPECT_FALSE(run.hung) << "killed after " << kLimitS << " s\n" << run.log;
        EXPECT_EQ(run.exitStatus, 0) << run.log;
        return run;
    }

    // Saves in the engine folder the state a hot start takes: the bundled
    // recording's first sample, its ephemerides and the known position.
    void SaveHotState(const std::string& name, const std::string& engine) {
        Run(name,
            {"--save-state", "--recording", kBundled, "--ephemeris", kBroadcastSatengineHostFix,
             "--position", "46.5197,6.6323,500"},
            engine);
    }

    // A hot start (its state saved first) or an aided start on the bundled
    // recording with the board's crystal drift, in an engine folder of its
    // own; with a drift.XML that holds the drift when calibrated.
    HostRun StartOnBundled(const std::string& name, const std::string& start, const char* drift,
                           bool calibrated, std::vector<std::string> args = {}) {
        const std::string engine = Engine("engine-" + name);
        args.insert(args.end(), {"--recording", kBundled, "--drift", drift});
        if (start == "hot") {
            SaveHotState("seed-" + name, engine);
            args.insert(args.end(), {"--start", "hot"});
        } else {
            args.insert(args.end(), {"--start", "aided", "--ephemeris", kBroadcastSatengineHostFix,
                                     "--position", "46.5,6.6,500"});
        }
        if (calibrated) {
            std::ofstream(fs::path(engine) / "drift.XML")
                << "<NORVELANT><CONFIG><HARDWARE><TCXO><CALIBRATION>\n"
                << "<PROPERTY NAME = \"INITIAL-DRIFT\" VALUE = \"" << drift << "\"/>\n"
                << "<PROPERTY NAME = \"TIME\" VALUE = \"2190:554000.0\"/>\n"
                << "</CALIBRATION></TCXO></HARDWARE></CONFIG></NORVELANT>\n";
        }
        return Run(name, args, engine);
    }

    // A hot start on the bundled recording (its state saved first) or an
    // aided start on lausanne-static-90s (whole) with the position given, on
    // a crystal the engine does not know, in an engine folder of its own.
    HostRun StartOnUnknownDrift(const std::string& name, const char* start, const char* drift,
                                const std::string& whole, const char* position,
                                std::string* engineOut = nullptr) {
        const std::string engine = Engine("engine-" + name);
        std::vector<std::string> args = {"--start", start, "--drift", drift, "--recording"};
        if (std::string(start) == "hot") {
            SaveHotState("seed-" + name, engine);
            args.push_back(kBundled);
        } else {
            args.insert(args.end(), {whole, "--week", "2190", "--tow", "554400", "--ephemeris",
                                     kBroadcastSatengineHostFix, "--position", position});
        }
        if (engineOut != nullptr) *engineOut = engine;
        return Run(name, args, engine);
    }

    // keepMs of the recording from skipMs on, with the time of its first sample.
    std::string Cut(const std::string& recording, const char* name, uint64_t skipMs,
                    uint64_t keepMs) {
        iq1conv::ConvertOptions o;
        o.input = recording;
        o.output = (dir_ / name).string();
        o.haveTime = true;
        o.firstSample = {2190, kLausanneTow, 0};
        o.skipMs = skipMs;
        o.keepMs = keepMs;
        std::string error;
        EXPECT_TRUE(iq1conv::ConvertFile(o, &error)) << error;
        return o.output;
    }

    fs::path dir_;
};

bool Has(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

// What an aided start hands the engine lets it choose the aided cold start:
// a time finer than its limit for one worth searching with, a position with
// the time it holds for, and per satellite the broadcast record of the
// recording's hour (a day's file holds a dozen each; the engine keeps the
// last it is given). The first snapshot comes after a few seconds of signal.
TEST_F(SatengineHostFix, AidedStartHandsWhatTheAidedColdStartNeeds) {
    const HostRun run =
        Run("aided-start",
            {"--start", "aided", "--recording", kBundled, "--ephemeris", kBroadcastSatengineHostFix,
             "--position", "46.5,6.6,500", "--seconds", "2"},
            Engine("engine"));
    EXPECT_NE(run.log.find("time aiding GPS week 2190, 5544"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("refused"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("the engine took 32 of 32 ephemeris records"), std::string::npos)
        << "one record per satellite of the 422\n"
        << run.log;
    EXPECT_TRUE(Has(run.lines, "$PNVDS,ACS*")) << "the aided cold start ran\n" << run.log;
}

// The first fix of an aided start comes from its first snapshot; what
// tracking makes of it later is held to the report's goals, not here.
TEST_F(SatengineHostFix, AidedStartOnTheBundledRecordingFixesWithin30Metres) {
    const HostRun run = Run("aided",
                            {"--start", "aided", "--recording", kBundled, "--ephemeris",
                             kBroadcastSatengineHostFix, "--position", "46.5,6.6,500"},
                            Engine("engine"));
    const RunFigures f = recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
    ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
    EXPECT_TRUE(Has(run.lines, "$PNVDS,ACS*")) << "the aided cold start made it";
    EXPECT_TRUE(Has(run.lines, "$GPGSA,A,3")) << "a 3-D fix";
    bool fixedRmc = false;
    for (const std::string& l : run.lines) {
        double speed = 0;
        fixedRmc = fixedRmc || recreport::ParseRmcSpeed(l, &speed);
    }
    EXPECT_TRUE(fixedRmc) << "a valid RMC";
    for (const std::string& l : run.lines) {
        recreport::GgaFix g;
        if (!recreport::ParseGga(l, &g) || g.quality != 1) continue;
        double h = 0, v = 0;
        recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, 46.5197, 6.6323, 500.0,
                                 &h, &v);
        EXPECT_LT(h, 30.0) << "the first fix: " << l;
        EXPECT_LT(v, 30.0) << "the first fix: " << l;
        break;
    }
}

// With a forced initial position the aided cold start takes the coarse
// branch: the hand-over words of five satellites, the snapshot position fix,
// then the channel-capture fixes. Its first fix is within 30 m as well (the
// port does not tell the branches apart; the flows' tests hold the branch).
TEST_F(SatengineHostFix, AidedStartWithAForcedInitialPositionFixesThroughTheSnapshotPositionFix) {
    const std::string engine = Engine("engine");
    const fs::path config = fs::path(engine) / "SkyvaneEngine.xml";
    std::string xml;
    {
        std::ifstream in(config);
        xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = xml.find("<CONFIG>");
    ASSERT_NE(at, std::string::npos);
    xml.insert(at + 8,
               "<COLD-START><PROPERTY NAME=\"AGPS-FORCE-INI-POS\" VALUE=\"TRUE\"/></COLD-START>");
    std::ofstream(config) << xml;
    const HostRun run = Run("forced",
                            {"--start", "aided", "--recording", kBundled, "--ephemeris",
                             kBroadcastSatengineHostFix, "--position", "46.5,6.6,500"},
                            engine);
    EXPECT_TRUE(Has(run.lines, "$PNVDS,ACS*"));
    bool first = true;
    for (const std::string& l : run.lines) {
        recreport::GgaFix g;
        if (!recreport::ParseGga(l, &g) || g.quality != 1 || !first) continue;
        first = false;
        double h = 0, v = 0;
        recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, 46.5197, 6.6323, 500.0,
                                 &h, &v);
        EXPECT_LT(h, 30.0) << l;
    }
    EXPECT_FALSE(first) << "no fix\n" << run.log;
}

// The aided cold start on the shared static recording: "ACS", a fix from
// its first snapshot within 30 m, tracking after it; the state it saves when
// it stops lets a restart in the same folder, on signal recorded after that
// stop, take the hot start ("HS") and fix.
TEST_F(SatengineHostFix, AidedColdStartFixesFromItsFirstSnapshotAndARestartHotStarts) {
    const std::string recording = longrec::Static90s(dir_);
    ASSERT_FALSE(recording.empty());
    const std::string first = Cut(recording, "first.raw", 0, 30000);
    const std::string later = Cut(recording, "later.raw", 40000, 30000);
    const std::string engine = Engine("engine");

    const HostRun aided = Run("aided",
                              {"--start", "aided", "--recording", first, "--ephemeris",
                               kBroadcastSatengineHostFix, "--position", "46.5,6.6,500"},
                              engine);
    size_t acs = aided.lines.size(), fix = acs, trk = acs;
    for (size_t i = 0; i < aided.lines.size(); ++i) {
        const std::string& l = aided.lines[i];
        recreport::GgaFix g;
        if (acs == aided.lines.size() && l.rfind("$PNVDS,ACS*", 0) == 0) acs = i;
        if (trk == aided.lines.size() && l.rfind("$PNVDS,TRK*", 0) == 0) trk = i;
        if (fix == aided.lines.size() && recreport::ParseGga(l, &g) && g.quality == 1) {
            fix = i;
            double h = 0, v = 0;
            recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, 46.5197, 6.6323,
                                     500.0, &h, &v);
            EXPECT_LT(h, 30.0) << l;
        }
    }
    ASSERT_LT(fix, aided.lines.size()) << "no fix\n" << aided.log;
    EXPECT_LT(acs, fix) << "the fix came from the aided cold start";
    EXPECT_LT(trk, aided.lines.size()) << "tracking after the fix";
    ASSERT_TRUE(fs::exists(fs::path(engine) / "timestamp.XML"))
        << "the state a fix saves at the stop";

    const HostRun hot = Run("hot", {"--start", "hot", "--recording", later}, engine);
    EXPECT_TRUE(Has(hot.lines, "$PNVDS,HS*")) << hot.log;
    const RunFigures f = recreport::Summarise(hot.lines, kLausanneTow + 40, {18, 18}, kLausanne);
    EXPECT_TRUE(f.firstFixS.has_value()) << hot.log;
}

// What the host hands an aided start is what the engine starts from, whatever
// its folder holds from a run before: the state a finished aided run saved
// (a time after this start's, its fix as the last position, the ephemerides
// it used), or a state saved hours before (its time would have aged the given
// position, its ephemerides replaced the given ones). Each start fixes as the
// first one in a fresh folder did, sentence for sentence.
TEST_F(SatengineHostFix, AnAidedStartTakesItsAidingWhateverTheFolderHolds) {
    const std::vector<std::string> aided = {"--start",    "aided",       "--recording",
                                            kBundled,     "--ephemeris", kBroadcastSatengineHostFix,
                                            "--position", "46.5,6.6,500"};
    auto fixes = [](const HostRun& run) {
        std::vector<std::string> out;
        for (const std::string& l : run.lines) {
            recreport::GgaFix g;
            if (recreport::ParseGga(l, &g) && g.quality == 1) out.push_back(l);
        }
        return out;
    };
    const std::string used = Engine("used");
    const std::vector<std::string> first = fixes(Run("first", aided, used));
    ASSERT_FALSE(first.empty()) << "the first aided start did not fix";
    ASSERT_TRUE(fs::exists(fs::path(used) / "timestamp.XML"));
    ASSERT_TRUE(fs::exists(fs::path(used) / "ephemeris.nv"));

    const std::string older = Engine("older");
    Run("seed",
        {"--save-state", "--recording", kBundled, "--week", "2190", "--tow",
         std::to_string(kLausanneTow - 30600), "--ephemeris", kBroadcastSatengineHostFix,
         "--position", "46.5197,6.6323,500"},
        older);
    ASSERT_TRUE(fs::exists(fs::path(older) / "ephemeris.nv"));

    for (const auto& [name, engine] : {std::pair{"again", used}, std::pair{"after-older", older}}) {
        SCOPED_TRACE(name);
        const HostRun run = Run(name, aided, engine);
        EXPECT_TRUE(Has(run.lines, "$PNVDS,ACS*")) << run.log;
        EXPECT_FALSE(Has(run.lines, "$PNVDS,CS*")) << "a cold search\n" << run.log;
        EXPECT_EQ(fixes(run), first);
    }
}

// The automatic start (the host's default) starts from what it is handed:
// beside ephemeris and a position, the recording's time as a device's clock
// gives it (an aided cold start); from a state an earlier run saved, the
// clock that ran on from it (a hot start). Handed no time, it was cold: it
// searched the sky autonomously, and with the orbits known before any
// capture had timed a satellite it never fixed (no fix in 90 s). With the
// ephemeris and position saved but no time, the autonomous start times the
// satellites it has orbits for and fixes as well.
TEST_F(SatengineHostFix, AnAutomaticStartTakesWhatItIsHanded) {
    const struct {
        const char* name;
        bool saved;          // a state saved for the first sample
        bool savedTime;      // ... with its timestamp.XML
        bool handed;         // --ephemeris and --position
        const char* status;  // the start the engine chose
        double firstFixS;    // at the latest
    } cases[] = {
        {"handed ephemeris and a position", false, false, true, "$PNVDS,ACS*", 9.6},
        {"from a saved state", true, true, false, "$PNVDS,HS*", 2.2},
        {"from a saved state without its time", true, false, false, "$PNVDS,CS*", 40.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string engine = Engine(std::string("engine-") + k.name);
        if (k.saved) SaveHotState(std::string("seed-") + k.name, engine);
        if (k.saved && !k.savedTime) fs::remove(fs::path(engine) / "timestamp.XML");
        std::vector<std::string> args = {"--recording", kBundled};
        if (k.handed)
            args.insert(args.end(),
                        {"--ephemeris", kBroadcastSatengineHostFix, "--position", "46.5,6.6,500"});
        const HostRun run = Run(k.name, args, engine);
        EXPECT_TRUE(Has(run.lines, k.status)) << run.log;
        const RunFigures f = recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_LE(*f.firstFixS, k.firstFixS) << "seconds of signal to the first fix";
        EXPECT_LT(f.worstM, 50.0) << "the fix farthest off";
    }
}

// A device's application may hand the aiding to an engine that already
// searches the sky autonomously: the search gives way to the aided cold
// start, well before the search alone would fix (37.4 s). The aided start
// captures on a 6-s grid and fixes about 4 s after its capture starts, so
// within 10 s of the aiding when the search gives way at once; a search that
// looked at the aiding only where a pass ended missed the next capture and
// fixed 12-13 s after it.
TEST_F(SatengineHostFix, AnAutomaticStartUsesTheAidingHandedWhileItSearches) {
    for (const char* aidAt : {"8", "15", "25"}) {
        SCOPED_TRACE(std::string("aiding at ") + aidAt + " s");
        const std::string name = std::string("aid-at-") + aidAt;
        const HostRun run = Run(name,
                                {"--recording", kBundled, "--ephemeris", kBroadcastSatengineHostFix,
                                 "--position", "46.5,6.6,500", "--aid-at", aidAt},
                                Engine("engine-" + name));
        EXPECT_TRUE(Has(run.lines, "$PNVDS,CS*")) << "the autonomous search first\n" << run.log;
        EXPECT_TRUE(Has(run.lines, "$PNVDS,ACS*")) << "then the aided cold start\n" << run.log;
        const RunFigures f = recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_LE(*f.firstFixS, std::stod(aidAt) + 10.0) << "seconds of signal to the first fix";
        EXPECT_LT(f.worstM, 50.0) << "the fix farthest off";
    }
}

// The same hand-over on a crystal the engine does not know, beyond the
// aided start's window (about a ppm): that start took aliases for its
// satellites, fell back and searched afresh, and the first fix came at
// 38-43 s of signal, or not at all at -4 ppm, where the search alone fixes
// at 38 s. The search had measured the drift before it gave way; the front
// end tuned for it, the aided start fixes as on a known crystal, and the
// drift is saved for the next start.
TEST_F(SatengineHostFix, AidingHandedWhileItSearchesAnUnknownCrystalFixesAsOnAKnownOne) {
    for (const char* drift : {"4", "-4", "2"}) {
        SCOPED_TRACE(std::string("drift ") + drift + " ppm");
        const std::string name = std::string("aid-at-10-drift-") + drift;
        const std::string engine = Engine("engine-" + name);
        const HostRun run =
            Run(name,
                {"--recording", kBundled, "--drift", drift, "--ephemeris",
                 kBroadcastSatengineHostFix, "--position", "46.5,6.6,500", "--aid-at", "10"},
                engine);
        EXPECT_TRUE(Has(run.lines, "$PNVDS,ACS*")) << "the aided cold start\n" << run.log;
        const RunFigures f = recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_LE(*f.firstFixS, 20.0) << "seconds of signal to the first fix";
        EXPECT_LT(f.worstM, 50.0) << "the fix farthest off";
        std::ifstream file(fs::path(engine) / "drift.XML");
        const std::string saved((std::istreambuf_iterator<char>(file)), {});
        const size_t at = saved.find("INITIAL-DRIFT\" VALUE = \"");
        ASSERT_NE(at, std::string::npos) << "no drift saved:\n" << saved;
        EXPECT_NEAR(std::stod(saved.substr(at + 24)), std::stod(drift), 0.03)
            << "the drift the search measured, saved for the next start";
        // Stamped with the fix's time: saved as 0:0 the next start took the
        // drift for decades old, expired, and searched as on an unknown crystal.
        const size_t stamp = saved.find("\"TIME\" VALUE = \"");
        ASSERT_NE(stamp, std::string::npos) << saved;
        const std::string time = saved.substr(stamp + 16, saved.find('"', stamp + 16) - stamp - 16);
        const size_t colon = time.find(':');
        ASSERT_NE(colon, std::string::npos) << time;
        EXPECT_EQ(time.substr(0, colon), "2190") << time;
        const double tow = std::stod(time.substr(colon + 1));
        EXPECT_GE(tow, kLausanneTow) << time;
        EXPECT_LE(tow, kLausanneTow + 90.0) << "within the recording: " << time;
    }
}

// The host ends the transfer of each aiding kind it has nothing of, as a
// device's host answers the engine's requests at its start: the engine then
// waits a second for none of them (four such waits made a hot start fix
// after 10 s of signal instead of 4).
TEST_F(SatengineHostFix, AHotStartWaitsForNoAidingTheHostHasNot) {
    const std::string engine = Engine("engine");
    SaveHotState("seed", engine);
    const HostRun hot =
        Run("hot", {"--start", "hot", "--recording", kBundled, "--seconds", "6"}, engine);
    EXPECT_TRUE(Has(hot.lines, "$PNVDS,HS*")) << hot.log;
    const RunFigures f = recreport::Summarise(hot.lines, kLausanneTow, {18, 18}, kLausanne);
    ASSERT_TRUE(f.firstFixS.has_value()) << hot.log;
    EXPECT_LT(*f.firstFixS, 8.0) << "seconds of signal to the first fix";
}

// The receiver's time steps in tracking: from the fault on the signal comes
// one sample (0.98 us, 293 m) later than the board's counter says, the same
// for every satellite, as a real clock's step does. It is a clock step, and
// the fixes stay where they were (taken into the position, the step at 8 s
// put them up to 150 m off on a sky and decayed over tens of seconds).
TEST_F(SatengineHostFix, AClockStepInTrackingStaysOutOfThePosition) {
    for (const char* fault : {"signal-slip@8", "signal-slip@20"}) {
        SCOPED_TRACE(fault);
        const std::string engine = Engine(std::string("engine-") + fault);
        SaveHotState(std::string("seed-") + fault, engine);
        const HostRun hot =
            Run(fault, {"--start", "hot", "--recording", kBundled, "--fault", fault}, engine);
        size_t fixes = 0;
        for (const std::string& l : hot.lines) {
            recreport::GgaFix g;
            if (!recreport::ParseGga(l, &g) || g.quality != 1) continue;
            ++fixes;
            double h = 0, v = 0;
            recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, 46.5197, 6.6323,
                                     500.0, &h, &v);
            EXPECT_LT(std::hypot(h, v), 30.0) << l;
        }
        EXPECT_GT(fixes, 30u) << hot.log;
    }
}

// A crystal whose drift the engine does not know (no drift.XML) moves every
// carrier by more than the 1000-Hz windows of the hot start and the aided
// snapshot hold: what the windows find are the carriers' aliases a kilohertz
// off, whose code peaks the captures' milliseconds smear by hundreds of
// metres, and a drift a kilohertz wrong then tunes every later capture onto
// the aliases. Each start takes the carriers where they are, and no fix lies
// far off. From about 0.95 ppm on the carriers lie beyond even the hot
// start's wide window (1.5 kHz): what it finds are their aliases or the
// carriers at its edge, and no fix at all is better than a fix from them.
// The aided starts play 90 s: at 0.77 ppm the clock bias reaches 10 km 45 s
// after the first fix, and tracking hands it over to the time; at 0.95 ppm a
// subframe download hands it over in its first block. At 1.2 ppm the aided
// snapshot's detections lie a kilohertz or two from their carriers: each is
// moved on, a kilohertz at a time, to the strongest. At 0.93 ppm tracking
// drops and the hot start runs again: its degraded fix held the height of a
// solution the navigation never kept, 0 m (fixes 425 m low).
TEST_F(SatengineHostFix, AnUnknownCrystalDriftGivesNoFixFarOff) {
    const std::string whole = longrec::Static90s(dir_);
    ASSERT_FALSE(whole.empty());
    const struct {
        const char* start;
        const char* drift;
        size_t leastFixes;
        double worstM;
    } cases[] = {
        {"hot", "0.5", 31, 30.0},    {"hot", "0.77", 31, 30.0},   {"hot", "0.93", 31, 30.0},
        {"hot", "-0.97", 0, 100.0},  {"hot", "1.0", 0, 100.0},    {"hot", "1.2", 0, 100.0},
        {"hot", "-1.2", 0, 100.0},   {"aided", "0.5", 71, 30.0},  {"aided", "0.77", 71, 30.0},
        {"aided", "-0.5", 71, 30.0}, {"aided", "0.95", 71, 30.0}, {"aided", "1.2", 71, 30.0}};
    for (const auto& t : cases) {
        const std::string name = std::string(t.start) + "-drift-" + t.drift;
        SCOPED_TRACE(name);
        const HostRun run = StartOnUnknownDrift(name, t.start, t.drift, whole, "46.5,6.6,500");
        const recreport::RunFigures f =
            recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        EXPECT_GE(f.fixes, t.leastFixes) << run.log;
        EXPECT_LT(f.worstM, t.worstM) << "the fix farthest off\n" << run.log;
    }
}

// Beyond the windows' reach (an unknown drift above about 0.95 ppm) the hot
// start's captures and the aided snapshot hold no carrier: the hot start ran
// pass after pass, the aided start snapshot after snapshot, and neither ever
// fixed. Eight seconds of hot-start passes without a fix, or an aided
// snapshot that measured too little to fix, give the time up, and the cold
// start's autonomous search, which covers the crystal's whole uncertainty,
// fixes; the drift it learns is saved for the next start. The aided start
// at +1.2 ppm now reaches its fix from its own snapshots (its alias check
// looks a kilohertz on), so it need not fall back. At -1.2 ppm a hot pass
// detected a satellite off its carrier; kept as found, it stayed out of the
// autonomous search and was downloaded on that Doppler, never timed, and
// the fallback cycled its subframes without a fix.
TEST_F(SatengineHostFix, BeyondTheWindowsAStartFallsBackToTheAutonomousSearch) {
    const std::string whole = longrec::Static90s(dir_);
    ASSERT_FALSE(whole.empty());
    const struct {
        const char* start;
        const char* drift;
        bool fallsBack;  // the autonomous search must run
    } cases[] = {{"hot", "1.2", true}, {"hot", "-1.2", true}, {"aided", "1.2", false}};
    for (const auto& k : cases) {
        const std::string name = std::string(k.start) + "-beyond-" + k.drift;
        SCOPED_TRACE(name);
        std::string engine;
        // The aided start's position 2 km north of the truth, as the sweep
        // of skies gives it.
        const HostRun run =
            StartOnUnknownDrift(name, k.start, k.drift, whole, "46.537666,6.6323,500", &engine);
        if (k.fallsBack) {
            EXPECT_TRUE(Has(run.lines, "$PNVDS,CS*")) << "no autonomous search\n" << run.log;
        }
        const RunFigures f = recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_LE(*f.firstFixS, 50.0) << "seconds of signal to the first fix";
        EXPECT_LT(f.worstM, 50.0) << "the fix farthest off\n" << run.log;
        std::ifstream file(fs::path(engine) / "drift.XML");
        const std::string saved((std::istreambuf_iterator<char>(file)), {});
        const size_t at = saved.find("INITIAL-DRIFT\" VALUE = \"");
        ASSERT_NE(at, std::string::npos) << "no drift saved:\n" << saved;
        EXPECT_NEAR(std::stod(saved.substr(at + 24)), std::stod(k.drift), 0.03)
            << "the drift the fix learnt";
    }
}

// A drift.XML that holds the crystal's drift has the engine tune the board
// for it (registers 1 and 5): its starts then find the carriers where they
// predict them, and its clock stays on the counter. With the tuning ignored,
// every carrier came a kilohertz off at 0.77 ppm (fixes 300 m off, 2 km at
// -0.5 ppm); with it taken off the carriers alone, the clock bias ran off at
// the crystal's rate while the Dopplers said none, and the height walked
// (68 m at 0.05 ppm, 1.8 km at 0.77).
TEST_F(SatengineHostFix, ACalibratedCrystalDriftGivesQuickFixesOnTheTruth) {
    struct Case {
        const char* start;
        const char* drift;
        double firstFixS;  // at the latest
    };
    const Case cases[] = {
        {"hot", "0.05", 3.0}, {"hot", "0.77", 3.0}, {"hot", "-0.5", 3.0}, {"aided", "0.5", 12.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.start) + " --drift " + k.drift);
        const HostRun run = StartOnBundled(std::string(k.start) + k.drift, k.start, k.drift, true);
        const recreport::RunFigures f =
            recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_LT(*f.firstFixS, k.firstFixS) << "seconds of signal to the first fix";
        EXPECT_GT(f.fixes, 25u) << run.log;
        EXPECT_LT(f.worstM, 30.0) << "the fix farthest off\n" << run.log;
    }
}

// The NVX7600 starts its tracking captures 20 ms early (its capture offset)
// and re-programs its chip, frequency registers and all, on every restart.
// With the captures' time kept while their counter moved, each tracking
// snapshot slipped the time 20 ms (fixes 159 m off within 40 s at 0 ppm);
// with the restarts re-programming the request's drift, the board dropped
// its tuning (a kilometre off at 0.77 ppm with a drift.XML that holds it).
TEST_F(SatengineHostFix, OnTheNvx7600BoardFixesStayOnTheTruth) {
    struct Case {
        const char* start;
        const char* drift;
        bool calibrated;  // a drift.XML that holds the drift
    };
    const Case cases[] = {{"hot", "0", false}, {"hot", "0.77", true}, {"aided", "0.5", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.start) + " --drift " + k.drift +
                     (k.calibrated ? " with drift.XML" : ""));
        const HostRun run = StartOnBundled(std::string("nvx-") + k.start + k.drift, k.start,
                                           k.drift, k.calibrated, {"--board", "NVX7600"});
        const recreport::RunFigures f =
            recreport::Summarise(run.lines, kLausanneTow, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_GT(f.fixes, 25u) << run.log;
        EXPECT_LT(f.worstM, 30.0) << "the fix farthest off\n" << run.log;
    }
}

// Lockstep makes a run's output depend on the samples alone: the same cut,
// played alone and then on two processors that two busy threads keep
// loaded, gives the same bytes on the port.
TEST_F(SatengineHostFix, TheSameRecordingGivesTheSameBytesAloneAndUnderLoad) {
    const std::string cut = Cut(kBundled, "twelve.raw", 0, 12000);
    auto run = [&](const char* name) {
        return Run(name,
                   {"--start", "aided", "--recording", cut, "--ephemeris",
                    kBroadcastSatengineHostFix, "--position", "46.5,6.6,500"},
                   Engine(std::string("engine-") + name));
    };
    const HostRun alone = run("alone");
    ASSERT_TRUE(
        recreport::Summarise(alone.lines, kLausanneTow, {18, 18}, kLausanne).firstFixS.has_value())
        << alone.log;

    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two);
    // The host inherits this thread's processors; so do the hogs.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    std::atomic<bool> hogging{true};
    std::vector<std::thread> hogs;
    for (int i = 0; i < 2; ++i) {
        hogs.emplace_back([&] {
            volatile uint64_t spin = 0;
            while (hogging.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }
    const HostRun loaded = run("loaded");
    hogging = false;
    for (auto& t : hogs) t.join();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_TRUE(loaded.port == alone.port) << "the loaded run's port differs\n" << loaded.log;
}

// gpsd reads the port as it would a receiver's and reports TPV mode 3 there.
TEST_F(SatengineHostFix, GpsdReportsTheAidedFixInMode3) {
    if (access("/usr/sbin/gpsd", X_OK) != 0 || access("/usr/bin/gpspipe", X_OK) != 0) {
        GTEST_SKIP() << "gpsd and gpspipe not installed (scripts/setup.sh)";
    }
    const std::string link = (dir_ / "gps0").string();
    const std::string port = std::to_string(20000 + getpid() % 20000);
    auto spawn = [](std::vector<std::string> args, const std::string& out) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!out.empty()) {
                std::freopen(out.c_str(), "w", stdout);
                std::freopen(out.c_str(), "a", stderr);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    };
    // gpsd and its client come first, so that the client is there for the
    // first report.
    const std::string control = (dir_ / "gpsd.sock").string();
    // At a fixed speed: gpsd hunting for one flushes what it has read.
    // However the test ends, what it started is stopped: a gpsd left behind
    // runs on and holds ctest's output open, so the test never ends.
    struct Children {
        std::vector<pid_t> pids;
        ~Children() {
            for (const pid_t p : pids) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
        }
    } children;
    const pid_t gpsd =
        spawn({"/usr/sbin/gpsd", "-N", "-n", "-b", "-s", "38400", "-S", port, "-F", control}, "");
    children.pids.push_back(gpsd);
    // gpspipe gives up at once when gpsd does not listen yet. Each wait below
    // is for what will come; its limit is only a far net for a run where it
    // never does.
    bool listening = false;
    for (int i = 0; i < 1200 && !listening; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(listening) << "gpsd never listened on port " << port;
    const std::string reports = (dir_ / "gpspipe.json").string();
    const pid_t pipe = spawn({"/usr/bin/gpspipe", "-w", "localhost:" + port}, reports);
    children.pids.push_back(pipe);
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // gpsd reports only to clients already watching.
    auto watching = [&] { return text(reports).find("\"class\":\"WATCH\"") != std::string::npos; };
    for (int i = 0; i < 1200 && !watching(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(watching()) << "gpspipe never watched; it wrote:\n" << text(reports);
    // In lockstep the engine's clock waits for gpsd to open the port and for
    // gpsd to read what was written, so a slow build gives the same sentences.
    const pid_t host =
        spawn({NV_SATENGINE_HOST, "--port-link", link, "--start", "aided", "--recording", kBundled,
               "--ephemeris", kBroadcastSatengineHostFix, "--position", "46.5,6.6,500", "--clock",
               "lockstep", "--wait-reader", "600", "--pace-reader", Engine("engine")},
              (dir_ / "host.log").string());
    children.pids.push_back(host);
    // The link comes once the engine runs, later under a sanitizer on a busy
    // machine: wait for it or for the host's end, with only a far net. The
    // host is left unreaped for the children's guard.
    for (int i = 0; i < 3000 && !fs::exists(link); ++i) {
        siginfo_t ended{};
        if (waitid(P_PID, host, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == host)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(link)) << "no port link; host:\n" << text((dir_ / "host.log").string());
    // The port goes to gpsd through its control socket, as gpsdctl adds a
    // device; gpsd has given up its start-up privileges by then.
    fs::permissions(fs::canonical(link), fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write);
    {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control.c_str());
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << control;
        const std::string add = "+" + fs::canonical(link).string() + "\n";
        ASSERT_EQ(write(s, add.data(), add.size()), static_cast<ssize_t>(add.size()));
        char answer[64] = "";
        ASSERT_GT(read(s, answer, sizeof answer - 1), 0);
        EXPECT_EQ(std::string(answer).rfind("OK", 0), 0u) << answer;
        close(s);
    }
    int status = 0;
    waitpid(host, &status, 0);
    // gpsd reports what it read after the host has gone: wait for the first
    // 3-D fix to reach gpspipe, with a far net for a run that has none.
    auto reportedFix = [&] {
        std::istringstream lines(text(reports));
        for (std::string l; std::getline(lines, l);)
            if (l.find("\"mode\":3") != std::string::npos &&
                l.find("\"lat\":") != std::string::npos)
                return true;
        return false;
    };
    for (int i = 0; i < 1200 && !reportedFix(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pipe, SIGTERM);
    kill(gpsd, SIGTERM);
    waitpid(pipe, nullptr, 0);
    waitpid(gpsd, nullptr, 0);
    children.pids.clear();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::FILE* f = std::fopen(reports.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    int tpv = 0, mode3 = 0;
    while (std::fgets(line, sizeof line, f)) {
        const std::string l = line;
        if (l.find("\"class\":\"TPV\"") == std::string::npos) continue;
        ++tpv;
        if (l.find("\"mode\":3") == std::string::npos) continue;
        double lat = 0, lon = 0;
        const size_t a = l.find("\"lat\":"), b = l.find("\"lon\":");
        // gpsd may end a cycle that had the fix's mode and errors before
        // its position came: such a report holds no fix to look at.
        if (a == std::string::npos || b == std::string::npos) continue;
        lat = std::stod(l.substr(a + 6));
        lon = std::stod(l.substr(b + 6));
        double h = 0, v = 0;
        recreport::PositionError(lat, lon, 500, 46.5197, 6.6323, 500, &h, &v);
        // The first 3-D fix is the aided start's; later ones are tracking's.
        if (mode3++ == 0) {
            EXPECT_LT(h, 30.0) << l;
        }
    }
    std::fclose(f);
    EXPECT_GT(tpv, 0) << "gpsd did not take the port; gpspipe wrote:\n"
                      << text(reports) << "host:\n"
                      << text((dir_ / "host.log").string());
    EXPECT_GT(mode3, 0) << "gpsd reported no 3-D fix";
}

// With nothing given the engine finds the satellites, takes the time of week
// from their bits and decodes their ephemerides before its first fix.
TEST_F(SatengineHostFix, AutonomousStartOnTheStaticRecordingFixesWithin50Metres) {
    const std::string recording = longrec::Static90s(dir_);
    ASSERT_FALSE(recording.empty());
    const std::string engine = Engine("engine");
    const HostRun run = Run(
        "autonomous",
        {"--start", "autonomous", "--recording", recording, "--week", "2190", "--tow", "554400"},
        engine);
    std::vector<std::string> steps;
    for (const std::string& l : run.lines)
        for (const char* step : {"$PNVDS,CS*", "$PNVDS,TS*"})
            if (l.rfind(step, 0) == 0 && (steps.empty() || steps.back() != step))
                steps.push_back(step);
    ASSERT_GE(steps.size(), 2u) << run.log;
    EXPECT_EQ(steps[0], "$PNVDS,CS*") << "the search, then the time from the bits";
    EXPECT_EQ(steps[1], "$PNVDS,TS*");
    bool fixed = false;
    for (const std::string& l : run.lines) {
        recreport::GgaFix g;
        if (!recreport::ParseGga(l, &g) || g.quality != 1) continue;
        double h = 0, v = 0;
        recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, 46.5197, 6.6323, 500.0,
                                 &h, &v);
        EXPECT_LT(h, 50.0) << "the first fix: " << l;
        fixed = true;
        break;
    }
    ASSERT_TRUE(fixed) << run.log;

    // The ephemerides it decoded from the signal, as it saved them.
    SNvEphemerisCollection saved{};
    NvOsDeviceRootSet(engine.c_str());
    const NvStatus loaded = NvAidingEphemerisLoadNvBinary(&saved, "\\ephemeris.nv");
    NvOsDeviceRootSet(nullptr);
    ASSERT_EQ(loaded, ENvOk);
    RinexNavFile nav;
    ASSERT_TRUE(ReadRinexNav(kBroadcastSatengineHostFix, &nav));
    int compared = 0;
    for (int prn = 1; prn <= 32; ++prn) {
        const SNvPackedEphemeris& e = saved.ephemeris[prn];
        if (e.svId == 0) continue;
        SCOPED_TRACE(prn);
        const RinexNavRecord* source = nullptr;
        for (const RinexNavRecord& r : nav.records)
            if (r.prn == prn && static_cast<int>(r.iode) == e.iode && r.toe == e.toe * 16.0)
                source = &r;
        ASSERT_NE(source, nullptr) << "a record the broadcast file does not hold";
        ExpectBroadcast(e, *source, 1.0);
        ++compared;
    }
    EXPECT_GE(compared, 4) << "a fix from decoded ephemerides needs four";
}

// A hot start fixes within 3 s wherever its signal starts against the
// capture grid, and within 5 s on a crystal drift it does not know. With
// tracking captures on a 3-s grid a start 1 s after a whole minute fixed
// after 3.1 s, one 4 s after it after 4.1 s.
TEST_F(SatengineHostFix, AHotStartFixesSoonWhereverItsSignalStarts) {
    const struct {
        uint32_t skipS;
        const char* drift;
        double withinS;
    } cases[] = {{1, "0", 3.0}, {4, "0", 3.0}, {4, "-0.9", 5.0}, {1, "0.9", 5.0}};
    for (const auto& k : cases) {
        const std::string name = "hot-" + std::to_string(k.skipS) + "s-drift-" + k.drift;
        SCOPED_TRACE(name);
        const std::string cut = Cut(kBundled, (name + ".raw").c_str(), 1000 * k.skipS, 8000);
        const std::string engine = Engine("engine-" + name);
        Run("seed-" + name,
            {"--save-state", "--recording", cut, "--ephemeris", kBroadcastSatengineHostFix,
             "--position", "46.5197,6.6323,500"},
            engine);
        const HostRun run =
            Run(name, {"--start", "hot", "--recording", cut, "--drift", k.drift}, engine);
        const RunFigures f =
            recreport::Summarise(run.lines, kLausanneTow + k.skipS, {18, 18}, kLausanne);
        ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
        EXPECT_LT(*f.firstFixS, k.withinS);
        EXPECT_LT(f.worstM, 30.0);
    }
}

// The state an autonomous run saves makes the next start in the folder
// faster: a hot start on signal recorded after the cold start stopped.
TEST_F(SatengineHostFix, HotStartFixesFasterThanTheColdStartBeforeIt) {
    const std::string recording = longrec::Static90s(dir_);
    ASSERT_FALSE(recording.empty());
    const std::string first = Cut(recording, "first.raw", 0, 60000);
    const std::string later = Cut(recording, "later.raw", 62000, 27000);
    const std::string engine = Engine("engine");
    const HostRun cold = Run("cold", {"--start", "autonomous", "--recording", first}, engine);
    // Given no UTC, the engine's times carry its own offset until it decodes
    // the UTC page; the restart starts from the offset it saved.
    const int saved =
        recreport::SavedLeapSeconds((fs::path(engine) / "timestamp.XML").string()).value_or(18);
    const RunFigures before = recreport::Summarise(
        cold.lines, kLausanneTow, {recreport::kEngineDefaultLeapSeconds, saved}, kLausanne);
    ASSERT_TRUE(before.firstFixS.has_value()) << cold.log;
    const HostRun hot = Run("hot", {"--start", "hot", "--recording", later}, engine);
    EXPECT_TRUE(Has(hot.lines, "$PNVDS,HS*")) << hot.log;
    const RunFigures after =
        recreport::Summarise(hot.lines, kLausanneTow + 62, {saved, 18}, kLausanne);
    ASSERT_TRUE(after.firstFixS.has_value()) << hot.log;
    EXPECT_LT(*after.firstFixS, *before.firstFixS);
}

// How far in time (s) the fixes lie from the truth: the shift of the truth's
// time that they fit best once one horizontal offset, the same for every fix
// (the atmosphere's), is taken off; positive when they are ahead. Fix times
// are UTC, GPS - 18 s.
double TruthShiftOfFixes(const std::vector<std::string>& lines, uint32_t tow,
                         const std::vector<TruthRow>& truth) {
    constexpr double kMetresPerDegree = 111320.0;
    const double east = kMetresPerDegree * std::cos(truth[0].latitudeDeg * M_PI / 180.0);
    struct Fix {
        double t, north, east;
    };
    std::vector<Fix> fixes;
    for (const std::string& l : lines) {
        recreport::GgaFix g;
        if (!recreport::ParseGga(l, &g) || g.quality == 0) continue;
        const double t = g.utcSecondsOfDay + 18.0 - tow % 86400;
        fixes.push_back({t, g.latitudeDeg * kMetresPerDegree, g.longitudeDeg * east});
    }
    double best = 0.0, bestSpread = INFINITY;
    for (int k = -100; k <= 100; ++k) {
        const double shift = 0.01 * k;
        std::vector<std::pair<double, double>> d;
        double meanN = 0.0, meanE = 0.0;
        for (const Fix& f : fixes) {
            const TruthRow r = recreport::TruthAt(truth, f.t + shift);
            d.push_back(
                {f.north - r.latitudeDeg * kMetresPerDegree, f.east - r.longitudeDeg * east});
            meanN += d.back().first / fixes.size();
            meanE += d.back().second / fixes.size();
        }
        double spread = 0.0;
        for (const auto& [n, e] : d)
            spread += (n - meanN) * (n - meanN) + (e - meanE) * (e - meanE);
        if (spread < bestSpread) {
            bestSpread = spread;
            best = shift;
        }
    }
    return best;
}

// The aided start on the moving receiver: fixes follow the truth track where
// the truth is at their time, and the RMC speed is the truth's (about 8.3 m/s
// on its circle; the recordings' README rounds it to 7.5).
TEST_F(SatengineHostFix, DynamicFixesFollowTheTruthTrack) {
    const std::string recording = longrec::Dynamic60s();
    ASSERT_FALSE(recording.empty());
    std::vector<TruthRow> truth;
    std::string error;
    ASSERT_TRUE(
        iq1conv::ReadTruthFile(NV_GPS_DATA_DIR "/circle-dynamic-60s.truth.csv", &truth, &error))
        << error;
    std::vector<double> speeds;
    for (size_t i = 1; i < truth.size(); ++i) {
        double h = 0, v = 0;
        recreport::PositionError(truth[i].latitudeDeg, truth[i].longitudeDeg, truth[i].heightM,
                                 truth[i - 1].latitudeDeg, truth[i - 1].longitudeDeg,
                                 truth[i - 1].heightM, &h, &v);
        speeds.push_back(h / (truth[i].seconds - truth[i - 1].seconds));
    }
    const double truthSpeed = recreport::Percentile(speeds, 50);
    const HostRun run =
        Run("dynamic",
            {"--start", "aided", "--recording", recording, "--week", "2190", "--tow", "523800",
             "--ephemeris", kBroadcastSatengineHostFix, "--position", "35.3,137.0,100"},
            Engine("engine"));
    const RunFigures f = recreport::Summarise(run.lines, 523800, {18, 18}, truth);
    ASSERT_TRUE(f.firstFixS.has_value()) << run.log;
    EXPECT_LT(f.horizontalMedianM, 15.0);
    EXPECT_NEAR(f.speedMedianMs, truthSpeed, 0.5)
        << "0.5 m/s: a tenth of a second's change of a few metres";
    // Carried forward by a display's 750 ms they fitted the truth 0.36 s later.
    EXPECT_NEAR(TruthShiftOfFixes(run.lines, 523800, truth), 0.0, 0.2)
        << "0.2 s: the smoothing's lag on the circle";
}

// Faults of the capture board during a run are recovered from: fixes go on
// after the last of them. Fix times are UTC (GPS - 18 s; the first sample is
// 10:00:00 GPS).
std::vector<std::string> FixesAfter(const HostRun& run, double signalS) {
    constexpr double kFirstSampleUtc = 10 * 3600 - 18;
    std::vector<std::string> late;
    for (const std::string& l : run.lines) {
        recreport::GgaFix g;
        if (recreport::ParseGga(l, &g) && g.quality > 0 &&
            g.utcSecondsOfDay > kFirstSampleUtc + signalS) {
            late.push_back(l);
        }
    }
    return late;
}

// The engine's deadline paths in lockstep, where nothing but the engine's
// own waits moves time: a capture that never ends (its reads wait out their
// limit, the engine handles a watchdog and captures again) and a board that
// stops answering (every recovery fails) end in the engine's time-outs, and
// the run goes on to the recording's end instead of hanging.
TEST_F(SatengineHostFix, DeadlinePathsEndInTheEnginesOwnTimeOutsInLockstep) {
    const struct {
        const char* fault;
        bool recovers;
    } kCases[] = {
        {"capture-stall@15", true},
        {"board-dead@15", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fault);
        const HostRun run =
            Run(c.fault,
                {"--start", "aided", "--recording", kBundled, "--ephemeris",
                 kBroadcastSatengineHostFix, "--position", "46.5,6.6,500", "--fault", c.fault},
                Engine(std::string("engine-") + c.fault));
        EXPECT_NE(run.log.find("ended after 46.0 s of signal"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("engine stopped"), std::string::npos) << run.log;
        const auto handled = std::count_if(
            run.lines.begin(), run.lines.end(),
            [](const std::string& l) { return l.rfind("$PNVDS,Handle WatchDog !*", 0) == 0; });
        EXPECT_GE(handled, 1) << "the engine's read or register time-out fired";
        EXPECT_EQ(FixesAfter(run, 30).empty(), !c.recovers) << "fixes 15 s after the fault";
    }
}

TEST_F(SatengineHostFix, BoardFaultsDuringARunAreRecoveredFrom) {
    const HostRun run =
        Run("faults",
            {"--start", "aided", "--recording", kBundled, "--ephemeris", kBroadcastSatengineHostFix,
             "--position", "46.5,6.6,500", "--fault", "overrun@10", "--fault", "read-timeout@20"},
            Engine("engine"));
    EXPECT_FALSE(FixesAfter(run, 40).empty()) << "fixes in the last seconds of signal\n" << run.log;
}

}  // namespace

namespace {

// What each start hands over, tracking keeps: from the first fix to the end of
// the recording every fix lies within 30 m, with tracking ("TRK") holding
// its satellites and no second of signal without one for longer than
// maxGapS. Each tracking capture is tagged from the time the cycle before it
// left; a tag a few microseconds off moves the correlator channels' windows
// (a few chips) off the signal, so a hand-over or a cycle that loses
// microseconds shows here as fixes that stop or wander off by kilometres.
void ExpectTrackingToTheEnd(const HostRun& run, double recordingS, double maxGapS) {
    constexpr double kUtcOffsetS = 18.0;  // GPS - UTC in 2022
    const double firstSampleUtc = 10 * 3600 - kUtcOffsetS;
    EXPECT_TRUE(Has(run.lines, "$PNVDS,TRK*")) << run.log;
    std::vector<double> fixed;  // seconds of signal of each fix
    for (const std::string& l : run.lines) {
        recreport::GgaFix g;
        if (!recreport::ParseGga(l, &g) || g.quality != 1) continue;
        double h = 0, v = 0;
        recreport::PositionError(g.latitudeDeg, g.longitudeDeg, g.heightM, 46.5197, 6.6323, 500.0,
                                 &h, &v);
        EXPECT_LT(h, 30.0) << l;
        EXPECT_LT(v, 30.0) << l;
        fixed.push_back(g.utcSecondsOfDay - firstSampleUtc);
    }
    ASSERT_FALSE(fixed.empty()) << "no fix\n" << run.log;
    std::sort(fixed.begin(), fixed.end());
    // The last capture's fix is for about 1.3 s before the end, and a loaded
    // machine stops the engine before it has made the last one or two (the
    // bound was 2.5 s while the fixes' times ran 3 s late).
    EXPECT_GT(fixed.back(), recordingS - 4.0)
        << "fixes up to the recording's end (" << recordingS << " s)";
    // A fix's time is its signal's UTC: none lies past the recording's end
    // (with the engine's own GPS - UTC of 15 s they ran 3 s ahead).
    EXPECT_LE(fixed.back(), recordingS)
        << "a fix " << fixed.back() - recordingS << " s after the signal ended";
    for (size_t i = 1; i < fixed.size(); ++i)
        EXPECT_LE(fixed[i] - fixed[i - 1], maxGapS)
            << "no fix from " << fixed[i - 1] << " s to " << fixed[i] << " s";
}

TEST_F(SatengineHostFix, AidedStartTracksWithin30MetresToTheEndOfTheRecording) {
    const HostRun run = Run("aided-tracking",
                            {"--start", "aided", "--recording", kBundled, "--ephemeris",
                             kBroadcastSatengineHostFix, "--position", "46.5,6.6,500"},
                            Engine("engine"));
    // 2 s: the output's clock steps by a second where aiding while tracking
    // first runs (see the issue notes); one tracking cycle is 2 s.
    ExpectTrackingToTheEnd(run, 46.0, 2.0);
    // Ten satellites are tracked. Once aiding while tracking downloads, most
    // fixes come from the download captures' channels, which kept only 6 or
    // 7 of them while their plans were capped at 9 channels.
    for (const std::string& l : run.lines) {
        recreport::GgaFix g;
        if (recreport::ParseGga(l, &g) && g.quality == 1) {
            EXPECT_GE(g.satellites, 8) << l;
        }
    }
}

// The board's bus watchdog fires while tracking: the engine handles it once,
// the recovery's reset brings the board back and tracking goes on with no gap.
TEST_F(SatengineHostFix, ABoardWatchdogDuringARunIsRecoveredFrom) {
    const HostRun run =
        Run("watchdog",
            {"--start", "aided", "--recording", kBundled, "--ephemeris", kBroadcastSatengineHostFix,
             "--position", "46.5,6.6,500", "--fault", "watchdog@30"},
            Engine("engine"));
    const auto handled = std::count_if(
        run.lines.begin(), run.lines.end(),
        [](const std::string& l) { return l.rfind("$PNVDS,Handle WatchDog !*", 0) == 0; });
    EXPECT_GE(handled, 1) << "the watchdog hit the run\n" << run.log;
    EXPECT_LE(handled, 2) << "handled again and again: the board never came back\n" << run.log;
    // 5 s: a download while tracking leaves up to 4 s without a fix in some
    // runs, with or without the fault.
    ExpectTrackingToTheEnd(run, 46.0, 5.0);
}

}  // namespace
