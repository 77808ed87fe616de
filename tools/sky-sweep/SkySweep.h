// The sweep of skies: receivers at many latitudes, heights, times of day and
// signal levels, standing or driving (tools/gpssim's whole-sky recordings),
// each run by the engine host in lockstep in the aided, autonomous, hot and
// automatic starts, on crystals whose drift the engine does not know, and
// held against the engine's goals (tools/goals). The program sky-sweep runs
// the whole sweep; the tests run a few of its skies.
//
//   skysweep::SkyCase c = skysweep::SweepCases()[0];
//   c.driftPpm = 1.2;
//   skysweep::Paths p{host, engineFolder, navFile, "/tmp/sweep"};
//   skysweep::CaseResult r = skysweep::RunCase(c, {"aided", "hot"}, p);
//   for (const std::string& miss : skysweep::Misses(r)) puts(miss.c_str());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EngineGoals.h"

namespace skysweep {

using Goals = enginegoals::Goals;

// C/N0 (the generator's measure, as gpssim-sky takes it) at or above which a
// satellite counts as detectable: the weakest satellite of the weakest sky
// the aided start promises (50 dB-Hz at zenith, 40 at the horizon; the
// shared weak recording reads about the same).
constexpr double kDetectableDbHz = 40.0;

// The crystal drifts of the whole sweep, ppm.
const std::vector<double>& SweepDrifts();

// Where the crystal's drift is made: in the recording, as a device's crystal
// makes it before its samples are cut to signs (gpssim-sky --drift), or by
// the simulated board playing an exact recording (satengine-host --drift),
// which can only turn sign samples by whole quarter turns.
enum class DriftIn { Recording, Board };

struct SkyCase {
    std::string name;
    double latitudeDeg = 0, longitudeDeg = 0, heightM = 0;  // at the first sample
    uint32_t week = 2190, tow = 0;                          // the first sample
    double cn0ZenithDbHz = 50;
    uint32_t seconds = 60;
    uint32_t seed = 1;
    double speedMs = 0;     // moving: gpssim's straight and turn at this speed
    double headingDeg = 0;  // its first heading
    double driftPpm = 0;    // the crystal's error; the engine folder holds no drift.XML
    double weakerDb = 0;    // how much weaker than the sweep's own sky (Weaker)
    // next-hot: how far the crystal moved (ppm) between the autonomous start
    // that learnt its drift and the hot start (temperature, ageing).
    double movedPpm = 0;
};

// The whole sweep: latitudes from -70 to 70 degrees, heights 0 to 4,000 m,
// times spread over the navigation file's day, zenith C/N0 56 to 50 dB-Hz
// (the first 24 skies), then skies like those that failed from outside and
// a car at 25 m/s.
std::vector<SkyCase> SweepCases();

// A moving sky driven at another speed (m/s), named by it; the same place,
// time, heading, noise and turn rate.
SkyCase AtSpeed(const SkyCase& sky, double speedMs);

// The sky with its C/N0 at zenith (and so every satellite's) db lower,
// named by its new level; the same place, time, motion and noise. At 0 dB
// the sky itself.
SkyCase Weaker(const SkyCase& sky, double db);

// What the tools need to make and run a sky.
struct Paths {
    std::string host;          // satengine-host
    std::string engineFolder;  // copied for every run
    std::string navFile;       // RINEX 2 navigation file: the sky and the aiding
    std::string work;          // recordings and runs go below it
    // The host's clock for the runs: lockstep, or playback at speed times
    // real time, or real; the hot start's state is written in lockstep.
    std::string clock = "lockstep";
    std::string speed = "4";
    DriftIn driftIn = DriftIn::Recording;
    double frontEndHz = 0;  // the recordings' front-end low-pass; 0: square chips
};

struct ModeResult {
    std::string mode;     // aided, autonomous, hot, auto-aided, auto-hot, next-hot, mid-aided
    bool applies = true;  // next-hot: the start before it fixed, and the receiver stands
    bool ran = false;     // the host ran and stopped well
    std::string why;      // when it did not, or does not apply
    std::optional<double> firstFixS;
    size_t fixes = 0;
    double horizontalMedianM = 0, verticalMedianM = 0;
    double maxErrorM = 0;  // the worst published fix, 3-D
    std::string worstFix;  // its GGA sentence
    size_t farFixes = 0;   // fixes beyond the goals' worst error
    // A moving receiver: the mean of the fixes' signed along-track errors
    // (ahead of the truth positive).
    std::optional<double> alongTrackMeanM;
    std::string runFolder;   // log and port capture
    std::string statusText;  // the $PNVDS sentences, in order, space-separated
};

struct CaseResult {
    SkyCase sky;
    bool made = false;  // the recording could be made
    std::string why;
    int inView = 0;      // satellites above the mask
    int detectable = 0;  // of them, at or above kDetectableDbHz
    std::vector<ModeResult> modes;
};

// The recording a case plays below work: WORK/NAME.iq1; with a drift made
// in the recording WORK/NAME-d+1.20.iq1, with a length other than 60 s
// WORK/NAME-30s.iq1.
std::string RecordingPath(const Paths& paths, const SkyCase& sky);

// The later recording of a sky that next-hot plays: the same place two
// minutes after the first sample, 10 s long (NAME-next); on a crystal moved
// by movedPpm, at that drift and 60 s long, for a start that falls back.
SkyCase NextSky(const SkyCase& sky);

// Makes the sky's recording unless it is there already (same options, same
// bytes); why when it cannot.
bool MakeRecording(const SkyCase& sky, const Paths& paths, std::string* why);

// Makes the sky's recording (MakeRecording) and runs it in each mode:
// "aided", "autonomous", "hot", "auto-aided", "auto-hot" (hot and auto-hot
// from the state written for the first sample), "next-hot" (an autonomous
// start, then a hot start on the NextSky recording from the folder it
// left; a sky moved by movedPpm runs only this one), "mid-aided" (--start
// auto given nothing, then handed what the aided start is given
// goals.handOverS after the start). The aided starts are given the
// navigation file, the time and a position 2 km north at the right height.
CaseResult RunCase(const SkyCase& sky, const std::vector<std::string>& modes, const Paths& paths,
                   const Goals& goals = enginegoals::Table());

// Whether the goals apply to the sky: 4 or more detectable satellites.
bool GoalsApply(const CaseResult& r);

// One text per start whose host did not run to its end ("aided: the host
// stopped with status 1 (...)"), whether or not the goals apply: a run that
// failed is never a sky that merely has too few satellites.
std::vector<std::string> Failures(const CaseResult& r);

// One text per goal the case misses ("autonomous: first fix 55.5 s > 45 s");
// none when it meets them all or they do not apply.
std::vector<std::string> Misses(const CaseResult& r, const Goals& goals = enginegoals::Table());

// The table's header (the goals, then the columns) and one row per mode of
// a case, with whether it met the goals.
std::string TableHeader(const Goals& goals = enginegoals::Table());
std::vector<std::string> TableRows(const CaseResult& r, const Goals& goals = enginegoals::Table());

}  // namespace skysweep
