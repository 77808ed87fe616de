// Skies of the sweep (tools/sky-sweep) that the engine once failed, made here
// at run time and run in lockstep in the starts that failed: each must meet
// every goal the sweep holds it to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "SkySweep.h"

namespace fs = std::filesystem;

namespace {

struct KeptSky {
    const char* name;  // a sky of SweepCases()
    std::vector<std::string> modes;
    uint32_t seconds;  // enough signal for the goals of those modes
    const char* fault;
};

// Each row: the sky, the starts it failed, and how.
const KeptSky kKept[] = {
    {"s33.9e018.4-0000m-1700Z-56dB",
     {"autonomous"},
     50,
     "no autonomous fix in 60 s (the hot start that followed looped): the generator changed a "
     "satellite's data bit on the receiver's millisecond, not on the satellite's code period, so "
     "the hand-over words of three of four satellites failed, the time came a subframe late and "
     "the bit edges put the first position hundreds of kilometres off"},
    {"n00.0e032.6-0000m-0520Z-53dB",
     {"autonomous"},
     50,
     "first fix 55.4 s: the strongest satellite's hand-over word failed in every bits job, so the "
     "time waited for the eighth block's calculation, was set after subframe 3 began and the "
     "ephemerides waited a frame"},
    {"s33.9e018.4-4000m-1020Z-53dB",
     {"autonomous"},
     50,
     "no autonomous fix once the strong satellites' bit pairs stopped wrapping: two satellites "
     "decoded subframe 3 one bit off their placed start, the bit merge moved their decoded "
     "subframe 2 by that bit too, their ephemerides never assembled and the first position gave "
     "up; later, with captures on their nearest sample, the hot start's failed validation run "
     "measured its kept fix from the empty last valid position (0, 0) and refused it 4,252 km "
     "away, 17 times"},
};

void PrintTo(const KeptSky& kept, std::ostream* os) {
    *os << kept.name;
}

// A suite whose runs go below one work folder, removed at its end.
template <typename Param>
class SweepSuite : public testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() {
        work_ = fs::temp_directory_path() / ("skysweep-test-" + std::to_string(getpid()));
        fs::remove_all(work_);
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }
    static inline fs::path work_;
};

// The sweep's sky of that name, or none when the sweep no longer has it.
std::optional<skysweep::SkyCase> SweepSky(const std::string& name) {
    for (const skysweep::SkyCase& c : skysweep::SweepCases())
        if (c.name == name) return c;
    return std::nullopt;
}

class SkySweep : public SweepSuite<KeptSky> {};

TEST_P(SkySweep, KeptSkyMeetsTheGoals) {
    const KeptSky& kept = GetParam();
    const std::optional<skysweep::SkyCase> found = SweepSky(kept.name);
    ASSERT_TRUE(found) << kept.name << " is no longer a sky of the sweep";
    skysweep::SkyCase sky = *found;
    sky.seconds = kept.seconds;
    const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                NV_GPS_DATA_DIR "/brdc0010.22n", (work_ / sky.name).string()};
    const skysweep::CaseResult r = skysweep::RunCase(sky, kept.modes, paths);
    ASSERT_TRUE(r.made) << r.why;
    ASSERT_TRUE(skysweep::GoalsApply(r)) << r.detectable << " detectable satellites";
    std::string table = skysweep::TableHeader() + "\n";
    for (const std::string& row : skysweep::TableRows(r)) table += row + "\n";
    for (const skysweep::ModeResult& m : r.modes) table += m.mode + ": " + m.statusText + "\n";
    EXPECT_EQ(skysweep::Misses(r), std::vector<std::string>{})
        << "fault once seen: " << kept.fault << "\n"
        << table;
}

// The sweep's skies all start on a whole minute, where the hot start's first
// capture is a search. Two seconds later its first capture is a tracking one
// (the search comes every 6 s, tracking between): the sky must fix from it,
// not wait for the next search. Six of the weak sky's nine tracks come in at
// 12-17 dB; they are kept, since without them the first fix stands on fewer
// satellites and lies tens of metres further off.
TEST_F(SkySweep, AHotStartFixesFromATrackingCaptureFirst) {
    struct Sky {
        const char* name;
        double latitudeDeg, longitudeDeg, heightM, cn0ZenithDbHz;
        uint32_t tow;
    };
    const Sky skies[] = {
        {"strong", -70.0, -60.0, 0.0, 56.0, 525602},
        {"weak", 46.5197, 6.6323, 500.0, 44.0, 555602},
    };
    for (const Sky& s : skies) {
        SCOPED_TRACE(s.name);
        skysweep::SkyCase sky;
        sky.name = std::string("track-first-") + s.name;
        sky.latitudeDeg = s.latitudeDeg;
        sky.longitudeDeg = s.longitudeDeg;
        sky.heightM = s.heightM;
        sky.tow = s.tow;
        sky.cn0ZenithDbHz = s.cn0ZenithDbHz;
        sky.seconds = 8;
        const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                    NV_GPS_DATA_DIR "/brdc0010.22n", (work_ / sky.name).string()};
        const skysweep::CaseResult r = skysweep::RunCase(sky, {"hot"}, paths);
        ASSERT_TRUE(r.made) << r.why;
        ASSERT_TRUE(skysweep::GoalsApply(r)) << r.detectable << " detectable satellites";
        std::string table = skysweep::TableHeader() + "\n";
        for (const std::string& row : skysweep::TableRows(r)) table += row + "\n";
        EXPECT_EQ(skysweep::Misses(r), std::vector<std::string>{})
            << table << "hot: " << r.modes.front().statusText;
    }
}

// A hot start whose first capture holds 6 satellites fixes from them alone,
// and the navigation keeps that fix until tracking's filters start. Without
// the known height the 6-satellite geometry put it 53 m low in lockstep, and
// further off at 4x; the validated height must hold it.
TEST_F(SkySweep, AHotStartFromFewSatellitesHoldsItsKnownHeight) {
    const std::optional<skysweep::SkyCase> found = SweepSky("n00.0e032.6-1000m-1200Z-56dB");
    ASSERT_TRUE(found);
    skysweep::SkyCase sky = *found;
    sky.seconds = 8;
    const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                NV_GPS_DATA_DIR "/brdc0010.22n",
                                (work_ / ("few-" + sky.name)).string()};
    const skysweep::CaseResult r = skysweep::RunCase(sky, {"hot"}, paths);
    ASSERT_TRUE(r.made) << r.why;
    skysweep::Goals goals;
    goals.maxErrorM = 25.0;
    std::string table = skysweep::TableHeader(goals) + "\n";
    for (const std::string& row : skysweep::TableRows(r, goals)) table += row + "\n";
    EXPECT_EQ(skysweep::Misses(r, goals), std::vector<std::string>{})
        << table << "hot: " << r.modes.front().statusText;
}

// The mid-aided start runs as given nothing until the hand-over: its first
// fix comes after it (an aided start fixes at 9.4 s on this sky), and within
// the aided goal of it.
TEST_F(SkySweep, AidingHandedMidRunFixesAfterTheHandOver) {
    const std::optional<skysweep::SkyCase> found = SweepSky("s34.0w058.0-0000m-1940Z-53dB");
    ASSERT_TRUE(found) << "the sky is no longer in the sweep";
    skysweep::SkyCase sky = *found;
    const skysweep::Goals& goals = enginegoals::Table();
    sky.seconds = static_cast<uint32_t>(goals.handOverS + goals.aidedFirstFixS) + 2;
    const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                NV_GPS_DATA_DIR "/brdc0010.22n",
                                (work_ / ("mid-" + sky.name)).string()};
    const skysweep::CaseResult r = skysweep::RunCase(sky, {"mid-aided"}, paths);
    ASSERT_TRUE(r.made) << r.why;
    ASSERT_EQ(r.modes.size(), 1u);
    const skysweep::ModeResult& m = r.modes[0];
    ASSERT_TRUE(m.ran) << m.why;
    std::string table = skysweep::TableHeader() + "\n";
    for (const std::string& row : skysweep::TableRows(r)) table += row + "\n";
    table += "mid-aided: " + m.statusText + "\n";
    ASSERT_TRUE(m.firstFixS.has_value()) << table;
    EXPECT_GT(*m.firstFixS, goals.handOverS) << "aided from the start?\n" << table;
    EXPECT_EQ(skysweep::Misses(r), std::vector<std::string>{}) << table;
}

TEST_F(SkySweep, AnAutonomousStartKeepsTheFirstPositionsHeight) {
    // The first position's regression lay 10 m from the true height; the
    // hot start after it fixed again from one snapshot, 31 m off, and the
    // filter held that height: vertical median 45 m.
    const std::optional<skysweep::SkyCase> found = SweepSky("s70.0w060.0-0000m-0200Z-56dB");
    ASSERT_TRUE(found) << "the sky is no longer in the sweep";
    const skysweep::SkyCase& sky = *found;
    const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                NV_GPS_DATA_DIR "/brdc0010.22n", (work_ / sky.name).string()};
    const skysweep::CaseResult r = skysweep::RunCase(sky, {"autonomous"}, paths);
    ASSERT_TRUE(r.made) << r.why;
    ASSERT_EQ(r.modes.size(), 1u);
    const skysweep::ModeResult& m = r.modes[0];
    ASSERT_TRUE(m.ran) << m.why;
    ASSERT_TRUE(m.firstFixS.has_value()) << m.statusText;
    EXPECT_LE(m.verticalMedianM, skysweep::Goals{}.aidedVerticalMedianM)
        << skysweep::TableHeader() << "\n"
        << skysweep::TableRows(r)[0];
}

// The car at 100 m/s, faster than the navigation takes a velocity: its hot
// start's first cycle is held. The held position went out as a fix, and the
// seconds after it were filled with it as a fix at standstill while the car
// drove on (100 to 500 m off by 7 s of signal); later holds kept printing
// it for the rest of the run.
TEST_F(SkySweep, AHeldPositionIsNotPublishedAsAFix) {
    std::optional<skysweep::SkyCase> car;
    for (const skysweep::SkyCase& c : skysweep::SweepCases())
        if (c.speedMs > 0) car = c;
    ASSERT_TRUE(car.has_value()) << "the sweep has no moving sky";
    skysweep::SkyCase sky = skysweep::AtSpeed(*car, 100.0);
    sky.seconds = 10;
    const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                NV_GPS_DATA_DIR "/brdc0010.22n", (work_ / sky.name).string()};
    const skysweep::CaseResult r = skysweep::RunCase(sky, {"hot"}, paths);
    ASSERT_TRUE(r.made) << r.why;
    ASSERT_EQ(r.modes.size(), 1u);
    const skysweep::ModeResult& m = r.modes[0];
    ASSERT_TRUE(m.ran) << m.why;
    EXPECT_EQ(m.farFixes, 0u) << m.fixes << " fixes, the worst " << m.maxErrorM
                              << " m off: " << m.worstFix;
}

// Rows of the drift sweep that matter, each a sky of the sweep on a crystal
// whose drift the engine does not know, in one start, for just enough
// signal to judge its goals. A row marked with a known miss is a fault filed
// and being mended: while it misses it is skipped with what it missed, and
// once it meets its goals it fails until the mark is taken off.
struct DriftRow {
    const char* sky;
    double driftPpm;
    const char* mode;
    uint32_t seconds;
    const char* knownMiss;  // nullptr: the row meets its goals today
    double weakerDb = 0;    // the sky this many dB weaker (Weaker)
};

const DriftRow kDriftRows[] = {
    // The weak sky at 1,600 m on the aided window's edge: from outside, every
    // fix came 0.3-0.6 km off.
    {"n39.7w105.0-1600m-0845Z-50dB", -0.9, "aided", 15, nullptr},
    {"s34.0w058.0-0000m-1940Z-53dB", 0.5, "hot", 8, nullptr},
    // The automatic start ran a cold search whatever it was handed.
    {"s34.0w058.0-0000m-1940Z-53dB", 0.0, "auto-aided", 15, nullptr},
    {"s34.0w058.0-0000m-1940Z-53dB", 0.0, "auto-hot", 8, nullptr},
    // Beyond the aided window every fix lay 0.1-0.4 km off, published as
    // quality 1, and the start never fell back.
    {"n39.7w105.0-1600m-0845Z-50dB", 1.2, "aided", 55, nullptr},
    // Beyond the window the aided start fell back, but the satellites it
    // found (aliases among them) kept the autonomous search to one new
    // satellite and its download on their Dopplers: no fix in a minute.
    {"s16.5w068.1-3640m-2100Z-50dB", 1.2, "aided", 35, nullptr},
    // The fallback's first position, 16 s after the time it took, was held
    // to the microsecond on a crystal 1.2 ppm off: tracking started without
    // re-timing and never held a carrier.
    {"n69.0e019.0-0050m-1145Z-53dB", 1.2, "aided", 35, nullptr},
    // Beyond the window the aided start fell back; a weak satellite whose
    // subframe was placed from the capture's time was marked a bit off, and
    // the first position was rejected until 57 s.
    {"n39.7w105.0-1600m-0845Z-50dB", -2.0, "aided", 42, nullptr},
    // The whole drive: the fixes led the car's truth after the turn by
    // 0.6-0.8 s of travel; later, satellites propagated between full
    // computations with a fraction of their acceleration put both filters'
    // drift, up velocity and speed off together and the fixes 6 m ahead.
    {"n46.5e006.6-0400m-1030Z-53dB-25ms", 0.0, "aided", 60, nullptr},
    // A crystal 4 ppm off: the first searches find two satellites, the
    // others lie 4-9 kHz out; their bits were lost at Dopplers above 6 kHz,
    // and the first position's grid refused the clock's 1.2 km/s.
    {"s34.0w058.0-0000m-1940Z-53dB", -4.0, "autonomous", 42, nullptr},
    {"s16.5w068.1-3640m-2100Z-50dB", -4.0, "autonomous", 42, nullptr},
    {"s16.5w068.1-3640m-2100Z-50dB", 4.0, "autonomous", 42, nullptr},
    // Beyond the window the aided start fell back, its first position failed
    // and the board was retuned for the drift it learnt; the navigation kept
    // that drift too, and the aided start that came next predicted every
    // satellite the whole drift off: nothing found, no fix in a minute.
    {"n39.7w105.0-1600m-0845Z-50dB", 4.0, "aided", 60, nullptr},
    // Two cycles without satellites late in the drive: the fixes after them
    // ran 35-46 m ahead of the car for 8 s.
    {"n46.5e006.6-0400m-1030Z-53dB-25ms", -1.2, "aided", 60, nullptr},
    // Tracking's captures were timed with the drift correction while the
    // navigation ran its clock at the drift: the first cycle rejected 7 of 9
    // satellites and a fix 213 m off was published.
    {"s34.0w058.0-0000m-1940Z-53dB", -1.2, "aided", 50, nullptr},
    // The aided start's 512-ms captures do not step the code: a weak, low
    // satellite at 5 kHz smeared its peak over three rows, the parabola put
    // it 68 m long and the first fix was published 115 m off.
    {"n61.0e025.0-0100m-0315Z-53dB", -1.2, "aided", 50, nullptr},
    // Beyond the window the aided start fell back; the satellites its
    // searches added were timed 2 s off, their channels lay 7 chips from
    // their signals, and the first position was refused until 57 s.
    {"n61.0e025.0-0100m-0315Z-53dB", 2.0, "aided", 50, nullptr},
    // Beyond the window the aided start fell back with one satellite found;
    // its next search confirmed three sightings near the threshold, noise
    // and cross-correlations of that satellite, at first sight: the search
    // that would have found the rest never ran, and no fix came.
    {"s34.0w058.0-0000m-1940Z-53dB", -4.0, "aided", 42, nullptr},
    // 4 dB weaker than the sweep's sky, on a drift within the hot window: the
    // wide window's outermost bin gave its carriers' Doppler at the bin's
    // centre, 26-53 Hz off, and the confirmation dropped all but a few.
    {"n61.0e025.0-0100m-0315Z-53dB", 0.9, "hot", 8, nullptr, 4},
};

void PrintTo(const DriftRow& row, std::ostream* os) {
    *os << row.sky << " " << row.driftPpm << " ppm " << row.mode;
    if (row.weakerDb != 0) *os << " " << row.weakerDb << " dB weaker";
}

class SkySweepDrift : public SweepSuite<DriftRow> {};

TEST_P(SkySweepDrift, RowMeetsTheGoals) {
    const DriftRow& row = GetParam();
    const std::optional<skysweep::SkyCase> found = SweepSky(row.sky);
    ASSERT_TRUE(found) << row.sky << " is no longer a sky of the sweep";
    skysweep::SkyCase sky = skysweep::Weaker(*found, row.weakerDb);
    sky.seconds = row.seconds;
    sky.driftPpm = row.driftPpm;
    const skysweep::Paths paths{NV_SATENGINE_HOST, NV_DEFAULT_ENGINE_FOLDER,
                                NV_GPS_DATA_DIR "/brdc0010.22n", work_.string()};
    const skysweep::CaseResult r = skysweep::RunCase(sky, {row.mode}, paths);
    ASSERT_TRUE(r.made) << r.why;
    ASSERT_TRUE(skysweep::GoalsApply(r)) << r.detectable << " detectable satellites";
    std::string table = skysweep::TableHeader() + "\n";
    for (const std::string& line : skysweep::TableRows(r)) table += line + "\n";
    table += std::string(row.mode) + ": " + r.modes.front().statusText + "\n";
    const std::vector<std::string> misses = skysweep::Misses(r);
    if (row.knownMiss == nullptr) {
        EXPECT_EQ(misses, std::vector<std::string>{}) << table;
    } else if (misses.empty()) {
        ADD_FAILURE() << "meets its goals now: take the known-miss mark off this row\n" << table;
    } else {
        std::string text;
        for (const std::string& m : misses) text += "\n  " + m;
        GTEST_SKIP() << "known miss, being mended: " << row.knownMiss << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SkySweepDrift, testing::ValuesIn(kDriftRows),
                         [](const testing::TestParamInfo<DriftRow>& info) {
                             std::string name = std::to_string(info.index) + "_" + info.param.mode;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Kept, SkySweep, testing::ValuesIn(kKept),
                         [](const testing::TestParamInfo<KeptSky>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace

// Each speed of --speeds makes its own recording and run folders: two speeds
// under one name would share them, at once with --jobs.
TEST(SkySweepCases, EachSpeedOfAMovingSkyHasItsOwnName) {
    std::optional<skysweep::SkyCase> car;
    for (const skysweep::SkyCase& c : skysweep::SweepCases())
        if (c.speedMs > 0) car = c;
    ASSERT_TRUE(car.has_value()) << "the sweep has no moving sky";
    const skysweep::SkyCase slow = skysweep::AtSpeed(*car, 12.6);
    const skysweep::SkyCase fast = skysweep::AtSpeed(*car, 13);
    EXPECT_NE(slow.name, fast.name);
    EXPECT_EQ(skysweep::AtSpeed(*car, car->speedMs).name, car->name)
        << "the kept recordings' names";
    EXPECT_EQ(slow.speedMs, 12.6);
    EXPECT_EQ(slow.headingDeg, car->headingDeg);
    EXPECT_EQ(slow.seed, car->seed);
}

// Each level of --weaker makes its own recording and run folders, named by
// the level: a level shown rounded (52.5 as 52) would share the 52-dB sky's.
TEST(SkySweepCases, EachWeakeningOfASkyHasItsOwnName) {
    const skysweep::SkyCase sky = skysweep::SweepCases()[1];  // 53 dB-Hz
    ASSERT_EQ(sky.cn0ZenithDbHz, 53.0);
    EXPECT_EQ(skysweep::Weaker(sky, 0).name, sky.name) << "the kept recordings' names";
    const skysweep::Paths paths{"host", "engine", "nav", "/work"};
    const double dbs[] = {0, 0.5, 1, 1.25, 3, 4};
    std::vector<std::string> names, recordings;
    for (double db : dbs) {
        SCOPED_TRACE(db);
        const skysweep::SkyCase weak = skysweep::Weaker(sky, db);
        EXPECT_EQ(weak.cn0ZenithDbHz, sky.cn0ZenithDbHz - db);
        EXPECT_EQ(weak.weakerDb, db);
        EXPECT_EQ(weak.seed, sky.seed) << "the same noise, only weaker";
        EXPECT_EQ(weak.tow, sky.tow);
        EXPECT_EQ(std::count(names.begin(), names.end(), weak.name), 0) << weak.name;
        names.push_back(weak.name);
        recordings.push_back(skysweep::RecordingPath(paths, weak));
    }
    EXPECT_EQ(names[4], "s45.0e170.0-1000m-0250Z-50dB");
    EXPECT_EQ(std::set<std::string>(recordings.begin(), recordings.end()).size(),
              recordings.size());
    // The car keeps its speed in the name.
    for (const skysweep::SkyCase& c : skysweep::SweepCases()) {
        if (c.speedMs <= 0) continue;
        const skysweep::SkyCase weak = skysweep::Weaker(skysweep::AtSpeed(c, 12.5), 6);
        EXPECT_EQ(weak.speedMs, 12.5);
        EXPECT_NE(weak.name.find("-47dB-12.5ms"), std::string::npos) << weak.name;
    }
}

// Aiding handed 10 s into the run: the aided goal counts from the hand-over
// within the aided window, the fallback's from the signal's start beyond it.
TEST(SkySweepCases, AidingHandedMidRunIsHeldFromTheHandOver) {
    const struct {
        double driftPpm;
        std::optional<double> firstFixS;
        bool met;
    } cases[] = {
        {0.0, 21.5, true}, {0.0, 22.5, false},  {-0.9, 16.0, true},         {0.0, 11.0, true},
        {1.2, 45.0, true}, {-4.0, 50.5, false}, {0.0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.driftPpm) + " ppm, first fix " +
                     (c.firstFixS ? std::to_string(*c.firstFixS) : "none"));
        skysweep::CaseResult r;
        r.made = true;
        r.inView = r.detectable = 8;
        r.sky.driftPpm = c.driftPpm;
        skysweep::ModeResult m;
        m.mode = "mid-aided";
        m.ran = true;
        m.firstFixS = c.firstFixS;
        m.fixes = c.firstFixS ? 10 : 0;
        m.maxErrorM = 20;
        r.modes = {m};
        EXPECT_EQ(skysweep::Misses(r).empty(), c.met)
            << testing::PrintToString(skysweep::Misses(r));
    }
}

// A crystal moved between the start that learnt its drift and the next hot
// start: the later sky plays the moved crystal's recording (one a sky moved
// to another's drift shares), in folders of its own, and is held to the hot
// start's goals with the move as its unknown drift.
TEST(SkySweepCases, ACrystalMovedBeforeTheNextHotStart) {
    const skysweep::Paths paths{"host", "engine", "nav", "/work"};
    skysweep::SkyCase learnt = skysweep::SweepCases()[25];
    learnt.driftPpm = -1.2;
    learnt.movedPpm = 0.3;
    skysweep::SkyCase there = skysweep::SweepCases()[25];
    there.driftPpm = -0.2;
    const skysweep::SkyCase next = skysweep::NextSky(learnt);
    EXPECT_EQ(next.driftPpm, -0.9);
    EXPECT_EQ(next.movedPpm, 0.0) << "the later sky is the moved crystal itself";
    EXPECT_EQ(next.seconds, 60u) << "room for the fallback";
    there.movedPpm = -0.7;
    EXPECT_EQ(skysweep::RecordingPath(paths, next),
              skysweep::RecordingPath(paths, skysweep::NextSky(there)));
    learnt.movedPpm = 0;
    EXPECT_EQ(skysweep::NextSky(learnt).driftPpm, -1.2) << "unmoved: the crystal it learnt";
    EXPECT_EQ(skysweep::NextSky(learnt).seconds, 10u);

    const struct {
        double movedPpm;
        std::optional<double> firstFixS;
        double worstM;
        bool met;
    } cases[] = {
        {0.0, 2.1, 20, true},    {0.0, 3.5, 20, false},         {0.3, 4.5, 20, true},
        {-0.7, 5.5, 20, false},  {1.5, 45.0, 20, true},         {-1.5, 50.5, 20, false},
        {-0.7, 2.1, 552, false}, {1.5, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.movedPpm) + " ppm moved, first fix " +
                     (c.firstFixS ? std::to_string(*c.firstFixS) : "none"));
        skysweep::CaseResult r;
        r.made = true;
        r.inView = r.detectable = 8;
        r.sky = skysweep::SweepCases()[25];
        r.sky.driftPpm = 1.2;  // learnt: not what the goal holds the start to
        r.sky.movedPpm = c.movedPpm;
        skysweep::ModeResult m;
        m.mode = "next-hot";
        m.ran = true;
        m.firstFixS = c.firstFixS;
        m.fixes = c.firstFixS ? 8 : 0;
        m.maxErrorM = c.worstM;
        m.farFixes = c.worstM > 100 ? 1 : 0;
        r.modes = {m};
        const std::vector<std::string> misses = skysweep::Misses(r);
        EXPECT_EQ(misses.empty(), c.met) << testing::PrintToString(misses);
        if (c.movedPpm != 0) {
            for (const std::string& miss : misses)
                EXPECT_NE(miss.find("-moved"), std::string::npos) << miss;
            EXPECT_NE(skysweep::TableRows(r).front().find("next-hot-moved"), std::string::npos);
        }
    }
}
