// The engine's goals: the one table that every program holding runs against
// them reads (recording-report, sky-sweep), and that the docs point at.
// Where a goal depends on the start and on the crystal's drift that the
// engine does not know, the functions below say which row holds.
//
//   const enginegoals::Goals& g = enginegoals::Table();
//   double limit = enginegoals::FirstFixLimitS(g, enginegoals::Start::Aided, 1.2);  // 50 s
//   for (const std::string& line : enginegoals::TableLines(g)) puts(line.c_str());
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace enginegoals {

// How a run started, as the goals tell starts apart.
enum class Start {
    Aided,       // --start aided: ephemeris, time and a rough position
    Autonomous,  // nothing given
    Hot,         // from a saved state
    AutoAided,   // --start auto given what an aided start is given
    AutoHot,     // --start auto in a folder that holds a saved state
    NextHot,     // hot from what a start that fixed saved, its learnt drift among it;
                 // the crystal's move since is its unknown drift
    MidAided,    // --start auto given nothing, then an aided start's aiding handOverS later
};

// "aided", "autonomous", "hot", "auto-aided", "auto-hot", "next-hot",
// "mid-aided".
const char* StartName(Start start);
std::optional<Start> StartFromName(const std::string& name);

struct Goals {
    // First fix, in seconds of signal.
    double aidedFirstFixS = 12.0;           // a drift within aidedWindowPpm
    double aidedWindowPpm = 0.95;           // the reach of the aided search: 1.5 kHz either side
    double autonomousFirstFixS = 45.0;      // at any drift
    double hotFirstFixS = 3.0;              // on the crystal the state was saved with
    double hotUnknownDriftFirstFixS = 5.0;  // an unknown drift within hotWindowPpm
    double hotWindowPpm = 0.9;              // the reach of the hot start's windows
    double fallbackFirstFixS = 50.0;        // aided or hot beyond its window: by falling back
    // Aiding handed to a running engine: this many seconds of engine time
    // after the start, the first fix aidedFirstFixS after it within the
    // aided window.
    double handOverS = 10.0;
    double driftRangePpm = 4.0;  // the crystals the goals hold for: +-this
    // Accuracy.
    double aidedHorizontalMedianM = 10.0;
    double aidedVerticalMedianM = 30.0;
    double maxErrorM = 100.0;      // any published fix (GGA quality 1 or 6), 3-D, any start
    double alongTrackMeanM = 1.0;  // a moving receiver: the signed along-track errors' mean, +-
    // Resources, against the peer receiver on the same recording.
    double cpuShareOfPeer = 0.25;
    double peakMemoryMb = 64.0;
};

// The table.
const Goals& Table();

// The first-fix goal of a start on a crystal whose drift the engine does not
// know by unknownDriftPpm (0 when the crystal is exact or the engine holds
// its drift).
double FirstFixLimitS(const Goals& goals, Start start, double unknownDriftPpm);

// Whether the aided accuracy goals (medians) hold the start.
bool HeldToAidedMedians(Start start);

// The table as text for a program's help or report: each start, then what
// every start is held to and the resources, wrapped within 76 columns.
std::vector<std::string> TableLines(const Goals& goals);

}  // namespace enginegoals
