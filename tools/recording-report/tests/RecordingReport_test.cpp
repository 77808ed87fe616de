// The figures the recording report and the main job print: NMEA read from
// the port, truth files, and first fix and errors of a capture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NvNmeaSentence.h"
#include "RecordingReport.h"

namespace fs = std::filesystem;
using namespace recreport;

namespace {

// A GGA at UTC hh:mm:ss with a position given in degrees.
std::string Gga(const char* utc, int quality, double lat, double lon, double altitude,
                double separation) {
    char body[160];
    const double alat = std::abs(lat), alon = std::abs(lon);
    std::snprintf(body, sizeof body,
                  "GPGGA,%s,%02d%07.4f,%c,%03d%07.4f,%c,%d,08,0.9,%.1f,M,%.1f,M,,", utc,
                  static_cast<int>(alat), (alat - static_cast<int>(alat)) * 60, lat < 0 ? 'S' : 'N',
                  static_cast<int>(alon), (alon - static_cast<int>(alon)) * 60, lon < 0 ? 'W' : 'E',
                  quality, altitude, separation);
    return WithChecksum(body);
}

TEST(RecordingReport, SentencesAreReadOnlyWithAGoodChecksum) {
    GgaFix g;
    ASSERT_TRUE(ParseGga(Gga("095942.00", 1, 46.5197, 6.6323, 452.0, 48.0), &g));
    EXPECT_EQ(g.quality, 1);
    EXPECT_EQ(g.satellites, 8);
    EXPECT_DOUBLE_EQ(g.utcSecondsOfDay, 9 * 3600 + 59 * 60 + 42);
    EXPECT_NEAR(g.latitudeDeg, 46.5197, 1e-6);
    EXPECT_NEAR(g.longitudeDeg, 6.6323, 1e-6);
    EXPECT_DOUBLE_EQ(g.heightM, 500.0) << "altitude plus geoid separation";
    ASSERT_TRUE(ParseGga(Gga("010000.00", 1, -33.5, -70.25, 10, 0), &g));
    EXPECT_NEAR(g.latitudeDeg, -33.5, 1e-6);
    EXPECT_NEAR(g.longitudeDeg, -70.25, 1e-6);
    ASSERT_TRUE(ParseGga(WithChecksum("GPGGA,095942.00,,,,,0,00,,,M,,M,,"), &g));
    EXPECT_EQ(g.quality, 0);

    std::string bad = Gga("095942.00", 1, 46.5197, 6.6323, 452.0, 48.0);
    bad[10] = '3';
    EXPECT_FALSE(ParseGga(bad, &g)) << "checksum";
    EXPECT_FALSE(ParseGga(WithChecksum("GPRMC,095942.00,A"), &g)) << "another sentence";
    EXPECT_FALSE(ParseGga("$GPGGA,095942.00", &g)) << "cut short";
    EXPECT_FALSE(ParseGga(WithChecksum("GPGGA,095942.00,,,,,0,00,,,M,,M,,") + "x", &g))
        << "trailing text";

    // A checksum keeps out damage, not a number written another way: each
    // field is read whole, decimal and in its range.
    const struct {
        const char* body;
        const char* why;
    } refused[] = {
        {"GPGGA,095942.00,4631.1820,N,00637.9380,E,1,0x8,0.9,452.0,M,48.0,M,,", "hex count"},
        {"GPGGA,095942.00,4631.1820,N,00637.9380,E,1, 8,0.9,452.0,M,48.0,M,,", "leading space"},
        {"GPGGA,095942.00,4631.1820,N,00637.9380,E,1,08,0.9,nan,M,48.0,M,,", "nan height"},
        {"GPGGA,095942.00,4631.1820,N,00637.9380,E,1,08,0.9,0x1C4,M,48.0,M,,", "hex height"},
        {"GPGGA,095942.00,4631.1820,N,00637.9380,E,1.5,08,0.9,452.0,M,48.0,M,,", "quality 1.5"},
        {"GPGGA,095942.00,4675.1820,N,00637.9380,E,1,08,0.9,452.0,M,48.0,M,,", "75 minutes"},
        {"GPGGA,099942.00,4631.1820,N,00637.9380,E,1,08,0.9,452.0,M,48.0,M,,", "99 minutes"},
        {"GPGGA,0959inf,4631.1820,N,00637.9380,E,1,08,0.9,452.0,M,48.0,M,,", "inf seconds"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(ParseGga(WithChecksum(r.body), &g));
    }
    double speed = 0;
    for (const char* knots : {"0x10", "nan", " 7.5", "-1.0"}) {
        SCOPED_TRACE(knots);
        EXPECT_FALSE(ParseRmcSpeed(WithChecksum(std::string("GPRMC,013000.00,A,3516.4410,N,"
                                                            "13700.8919,E,") +
                                                knots + ",90.0,010122,,,A"),
                                   &speed));
    }
    ASSERT_TRUE(ParseRmcSpeed(
        WithChecksum("GPRMC,013000.00,A,3516.4410,N,13700.8919,E,14.58,90.0,010122,,,A"), &speed));
    EXPECT_NEAR(speed, 7.5, 0.01);
    EXPECT_FALSE(ParseRmcSpeed(WithChecksum("GPRMC,013000.00,V,,,,,,,010122,,,N"), &speed))
        << "no fix";
}

TEST(RecordingReport, PositionErrorsSplitIntoHorizontalAndVertical) {
    double h = 0, v = 0;
    // 0.01 degree of latitude is about 1112 m at 46.5 degrees.
    PositionError(46.5297, 6.6323, 500, 46.5197, 6.6323, 500, &h, &v);
    EXPECT_NEAR(h, 1112.0, 2.0);
    EXPECT_LT(v, 0.2);
    PositionError(46.5197, 6.6323, 530, 46.5197, 6.6323, 500, &h, &v);
    EXPECT_NEAR(v, 30.0, 1e-6);
    EXPECT_NEAR(h, 0.0, 1e-3);
}

class RecordingReportFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("recreport-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RecordingReportFiles, TruthAndTimeComeFromACsvOrTheReadmesTable) {
    std::vector<TruthRow> rows;
    std::string error;
    ASSERT_TRUE(
        iq1conv::ReadTruthFile(NV_GPS_DATA_DIR "/circle-dynamic-60s.truth.csv", &rows, &error))
        << error;
    EXPECT_EQ(rows.size(), 600u);
    EXPECT_NEAR(TruthAt(rows, 0.04).latitudeDeg, 35.274015965, 1e-9);
    EXPECT_DOUBLE_EQ(TruthAt(rows, 12.34).seconds, 12.3);
    ASSERT_TRUE(
        iq1conv::ReadTruthFile(NV_GPS_DATA_DIR "/lausanne-static-46s.truth.csv", &rows, &error))
        << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(TruthAt(rows, 40).heightM, 500.0) << "a static truth holds everywhere";

    std::ofstream(dir_ / "README.md")
        << "| file | first sample | receiver |\n|---|---|---|\n"
           "| `a.iq1` | x | static, lat 46.5197°, lon 6.6323°, height 500 m (WGS-84) |\n"
           "| `b.iq1` | y | same place |\n"
           "| `c.iq1` | z | moving on a circle |\n";
    TruthRow row;
    ASSERT_TRUE(TruthFromReadme((dir_ / "README.md").string(), "b.iq1", &row, &error)) << error;
    EXPECT_DOUBLE_EQ(row.latitudeDeg, 46.5197);
    EXPECT_DOUBLE_EQ(row.heightM, 500.0);
    EXPECT_FALSE(TruthFromReadme((dir_ / "README.md").string(), "c.iq1", &row, &error));
    EXPECT_NE(error.find("no static position for c.iq1"), std::string::npos) << error;

    std::ofstream(dir_ / "TIMES.md")
        << "| `a.iq1` | week 2190, TOW 554400.0 (2022-01-01 10:00:00) | x |\n"
           "| `b.iq1` | week 2190, TOW 523800.5 | x |\n";
    uint32_t week = 0, tow = 0;
    ASSERT_TRUE(TimeFromReadme((dir_ / "TIMES.md").string(), "a.iq1", &week, &tow, &error))
        << error;
    EXPECT_EQ(week, 2190u);
    EXPECT_EQ(tow, 554400u);
    EXPECT_FALSE(TimeFromReadme((dir_ / "TIMES.md").string(), "b.iq1", &week, &tow, &error))
        << "a time of week between seconds is not taken";
    EXPECT_FALSE(TimeFromReadme((dir_ / "README.md").string(), "a.iq1", &week, &tow, &error));
    EXPECT_NE(error.find("no first-sample time"), std::string::npos) << error;
    // A FIFO in the README's place once held the report for good.
    ASSERT_EQ(mkfifo((dir_ / "FIFO.md").c_str(), 0600), 0);
    EXPECT_FALSE(TruthFromReadme((dir_ / "FIFO.md").string(), "a.iq1", &row, &error));
    EXPECT_EQ(error, (dir_ / "FIFO.md").string() + ": a FIFO, not a file");
    EXPECT_FALSE(TimeFromReadme((dir_ / "FIFO.md").string(), "a.iq1", &week, &tow, &error));
    EXPECT_EQ(error, (dir_ / "FIFO.md").string() + ": a FIFO, not a file");

    // Numbers past their field are refused with a reason, never thrown.
    std::ofstream(dir_ / "WILD.md") << "| `a.iq1` | week 2190, TOW 604800 | x |\n"
                                       "| `b.iq1` | week 99999999999999999999999, TOW 0 | x |\n"
                                       "| `c.iq1` | x | static, lat ., lon 6.6, height 500 m |\n";
    for (const char* name : {"a.iq1", "b.iq1"}) {
        error.clear();
        EXPECT_FALSE(TimeFromReadme((dir_ / "WILD.md").string(), name, &week, &tow, &error))
            << name;
        EXPECT_NE(error.find("is no GPS week and time of week"), std::string::npos)
            << name << ": " << error;
    }
    EXPECT_FALSE(TruthFromReadme((dir_ / "WILD.md").string(), "c.iq1", &row, &error));
    EXPECT_NE(error.find("no static position for c.iq1"), std::string::npos) << error;
}

TEST(RecordingReport, ACaptureGivesFirstFixAndErrorsAgainstTheTruth) {
    // First sample at TOW 554400 s, 10:00:00 GPS, 09:59:42 UTC.
    const std::vector<TruthRow> truth = {{0, 46.5197, 6.6323, 500}};
    std::vector<std::string> lines = {
        "NOR-VELANT Version banner",
        WithChecksum("GPGGA,095943.00,,,,,0,00,,,M,,M,,"),
    };
    for (int s = 5; s < 25; ++s) {
        char utc[16];
        const int second = 9 * 3600 + 59 * 60 + 42 + s;
        std::snprintf(utc, sizeof utc, "%02d%02d%02d.00", second / 3600, second / 60 % 60,
                      second % 60);
        // 0.0001 degree north (11 m) for most; every tenth 0.001 (111 m).
        const double off = s % 10 == 0 ? 0.001 : 0.0001;
        lines.push_back(Gga(utc, 1, 46.5197 + off, 6.6323, 452.0 + s % 3, 48.0));
    }
    const RunFigures f = Summarise(lines, 554400, {18, 18}, truth);
    ASSERT_TRUE(f.firstFixS.has_value());
    EXPECT_DOUBLE_EQ(*f.firstFixS, 5.0);
    EXPECT_EQ(f.fixes, 20u);
    EXPECT_NEAR(f.horizontalMedianM, 11.1, 0.2);
    EXPECT_NEAR(f.horizontalP95M, 111.2, 0.5);
    EXPECT_NEAR(f.verticalMedianM, 1.0, 0.1);
    EXPECT_NEAR(f.worstM, 111.2, 2.5) << "the fixes 111 m off, each 0 to 2 m high";
    // What the plot draws: each fix at its time, the no-fix sentence left out.
    ASSERT_EQ(f.errors.size(), 20u);
    EXPECT_DOUBLE_EQ(f.errors.front().seconds, 5.0);
    EXPECT_DOUBLE_EQ(f.errors.back().seconds, 24.0);
    EXPECT_NEAR(f.errors[5].horizontalM, 111.2, 0.5) << "the fix 10 s in";
    EXPECT_NEAR(f.errors[6].horizontalM, 11.1, 0.2);

    const RunFigures none = Summarise({lines[0], lines[1]}, 554400, {18, 18}, truth);
    EXPECT_FALSE(none.firstFixS.has_value());
    EXPECT_EQ(none.fixes, 0u);
}

// An engine whose built-in GPS - UTC is out of date (15 s here) labels its
// fixes with it until it decodes the UTC page, then with 18: its labels step
// back. The fixes before the step are read with 15, and without a step the
// offset the engine ended with holds throughout.
TEST(RecordingReport, AnEnginesOwnUtcOffsetIsReadUntilItsTimesStepBack) {
    // Along a track going north 8 m/s: a fix read 3 s off lies 24 m off.
    std::vector<TruthRow> truth;
    for (int s = 0; s <= 60; ++s)
        truth.push_back({static_cast<double>(s), 46.5 + 8.0 * s / 111200.0, 6.6, 500});
    auto fixAt = [&](int signalSecond, int leapSeconds) {
        const int utc = 10 * 3600 + signalSecond - leapSeconds;  // first sample at 10:00:00 GPS
        char label[16];
        std::snprintf(label, sizeof label, "%02d%02d%02d.00", utc / 3600, utc / 60 % 60, utc % 60);
        return Gga(label, 1, truth[signalSecond].latitudeDeg, 6.6, 452.0, 48.0);
    };
    std::vector<std::string> switched, never, before;
    for (int s = 30; s < 40; ++s) switched.push_back(fixAt(s, s < 35 ? 15 : 18));
    for (int s = 30; s < 40; ++s) never.push_back(fixAt(s, 15));
    for (int s = 30; s < 40; ++s) before.push_back(fixAt(s, 18));
    const struct {
        const char* name;
        const std::vector<std::string>& lines;
        EngineUtc utc;
    } cases[] = {
        {"switched during the run", switched, {15, 18}},
        {"never switched (the saved offset is its own)", never, {15, 15}},
        {"given the file's offset from the start", before, {18, 18}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const RunFigures f = Summarise(k.lines, 36000, k.utc, truth);
        ASSERT_TRUE(f.firstFixS.has_value());
        EXPECT_DOUBLE_EQ(*f.firstFixS, 30.0);
        EXPECT_LT(f.horizontalP95M, 0.5);
    }
    // Without a step, a run that ended on 18 may have switched before its
    // first fix: read with 18, never earlier than the truth.
    const RunFigures ambiguous = Summarise(never, 36000, {15, 18}, truth);
    EXPECT_DOUBLE_EQ(*ambiguous.firstFixS, 33.0);
}

TEST(RecordingReport, ASavedTimestampGivesTheEnginesUtcOffset) {
    const fs::path dir = fs::temp_directory_path() / ("report-ts-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "timestamp.XML")
        << "<NORVELANT>\n\t<CONFIG>\n\t\t<INITIAL-TIME>\n\t\t\t<UTC-GPS-TIME>\n"
           "\t\t\t\t<PROPERTY NAME = \"DIFF\" VALUE = \"18\"/>\n"
           "\t\t\t\t<PROPERTY NAME = \"WEEK-NUMBER\" VALUE = \"2191\"/>\n"
           "\t\t\t</UTC-GPS-TIME>\n\t\t</INITIAL-TIME>\n\t</CONFIG>\n</NORVELANT>\n";
    std::ofstream(dir / "other.XML")
        << "<NORVELANT><CONFIG><PROPERTY NAME=\"DIFF\" VALUE=\"99999\"/></CONFIG></NORVELANT>";
    EXPECT_EQ(SavedLeapSeconds((dir / "timestamp.XML").string()), 18);
    EXPECT_EQ(SavedLeapSeconds((dir / "other.XML").string()), std::nullopt) << "no UTC-GPS-TIME";
    EXPECT_EQ(SavedLeapSeconds((dir / "missing.XML").string()), std::nullopt);
    fs::remove_all(dir);
}

TEST(RecordingReport, PercentileIsTheNearestRank) {
    EXPECT_DOUBLE_EQ(Percentile({}, 50), 0.0);
    EXPECT_DOUBLE_EQ(Percentile({3, 1, 2}, 50), 2.0);
    EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4}, 50), 2.0);
    EXPECT_DOUBLE_EQ(Percentile({1, 2, 3, 4}, 95), 4.0);
}

// Each goal of the one table applies to the rows it names, and a miss says
// by how much: the aided start's first fix within 12 s and its medians, the
// autonomous start's within 45 s, the hot start's within 3 s, no fix beyond
// 100 m, a moving truth's along-track mean within +-1 m.
TEST(RecordingReport, GoalsSayByHowMuchTheyAreMissed) {
    ReportRow aided{"a.iq1", "aided", {}, true, 3.0, 40.0, 13.2};
    aided.figures.firstFixS = 9.4;
    aided.figures.fixes = 10;
    aided.figures.horizontalMedianM = 4.0;
    aided.figures.verticalMedianM = 31.0;
    aided.figures.worstM = 45.0;
    ReportRow autonomous{"a.iq1", "autonomous", {}, false, 4.0, 70.0, std::nullopt};
    ReportRow hot{"b.iq1", "hot*", {}, true, 1.0, 30.0, 8.0};
    hot.figures.firstFixS = 20.0;
    hot.figures.fixes = 3;
    hot.figures.horizontalMedianM = 12.5;
    hot.figures.worstM = 130.0;
    hot.figures.alongTrackMeanM = -1.5;
    const std::vector<std::string> lines = GoalLines({aided, autonomous, hot});
    const std::vector<std::string> expected = {
        "a.iq1                      aided      first fix <= 12 s: 9.4 s, met",
        "a.iq1                      aided      horizontal median <= 10 m: 4.0 m, met",
        "a.iq1                      aided      vertical median <= 30 m: 31.0 m, missed by 1.0 m",
        "a.iq1                      aided      worst fix <= 100 m: 45.0 m, met",
        "a.iq1                      aided      CPU <= 3.3 s: 3.0 s, met",
        "a.iq1                      aided      peak memory <= 64 MB: 40.0 MB, met",
        "a.iq1                      autonomous first fix <= 45 s: no fix, missed",
        "a.iq1                      autonomous peak memory <= 64 MB: 70.0 MB, missed by 6.0 MB",
        "b.iq1                      hot*       first fix <= 3 s: 20.0 s, missed by 17.0 s",
        "b.iq1                      hot*       worst fix <= 100 m: 130.0 m, missed by 30.0 m",
        "b.iq1                      hot*       along-track mean within +-1 m: -1.5 m, missed by "
        "0.5 m",
        "b.iq1                      hot*       CPU <= 2.0 s: 1.0 s, met",
        "b.iq1                      hot*       peak memory <= 64 MB: 30.0 MB, met",
    };
    EXPECT_EQ(lines, expected);
}

// The signed along-track error of a fix against a moving truth: ahead of the
// truth positive, behind negative, a sideways offset none of it; a truth
// that stands still has none.
TEST(RecordingReport, AlongTrackErrorIsSignedAlongTheDirectionOfTravel) {
    // Due north at 10 m/s: 0.1 s apart, 1 m apart (1 m of latitude is
    // 1 / 111,180 degrees here, about).
    const double metre = 1.0 / 111180.0;
    std::vector<TruthRow> rows;
    for (int i = 0; i <= 20; ++i) rows.push_back({i * 0.1, 45.0 + i * metre, 7.0, 300.0});
    const struct {
        const char* name;
        double seconds, northM, eastM, along;
    } cases[] = {
        {"on the truth between two rows", 0.55, 5.5, 0.0, 0.0},
        {"3 m ahead", 1.0, 13.0, 0.0, 3.0},
        {"3 m behind", 1.0, 7.0, 0.0, -3.0},
        {"4 m to the side", 1.0, 10.0, 4.0 * metre / std::cos(45.0 * M_PI / 180.0), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> along =
            AlongTrackError(rows, c.seconds, 45.0 + c.northM * metre, 7.0 + c.eastM);
        ASSERT_TRUE(along.has_value());
        EXPECT_NEAR(*along, c.along, 0.02) << "0.02 m: the degree-to-metre rounding";
    }
    const std::vector<TruthRow> still = {{0.0, 45.0, 7.0, 300.0}, {0.1, 45.0, 7.0, 300.0}};
    EXPECT_EQ(AlongTrackError(still, 0.05, 45.0 + metre, 7.0), std::nullopt);
    EXPECT_EQ(AlongTrackError({rows.front()}, 0.0, 45.0 + metre, 7.0), std::nullopt);
}

// The board's share comes from the host's own line, and the CPU goal shows
// it beside the whole process's figure it is held against.
TEST(RecordingReport, TheSimulatedBoardsCpuIsReadFromTheHostAndShownBesideTheGoal) {
    EXPECT_EQ(BoardCpuSeconds("satengine-host: engine stopped\n"
                              "satengine-host: the simulated capture board took 1.72 s of CPU\n"),
              1.72);
    EXPECT_EQ(BoardCpuSeconds("satengine-host: engine stopped\n"), std::nullopt);
    EXPECT_EQ(BoardCpuSeconds("satengine-host: the simulated capture board took lots of CPU\n"),
              std::nullopt);
    EXPECT_EQ(BoardCpuSeconds("satengine-host: the simulated capture board took 1.5 s\n"),
              std::nullopt);
    for (const char* figure : {"0x10", "nan", " 1.5", "-1"}) {
        EXPECT_EQ(BoardCpuSeconds(std::string("satengine-host: the simulated capture board took ") +
                                  figure + " s of CPU\n"),
                  std::nullopt)
            << figure;
    }

    ReportRow row{"a.iq1", "hot", {}, false, 4.0, 30.0, 13.2, 2.5};
    row.figures.firstFixS = 2.0;
    const std::vector<std::string> lines = GoalLines({row});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "a.iq1                      hot        CPU <= 3.3 s: 4.0 s (simulated board 2.5 s, "
              "engine and host "
              "1.5 s), missed by 0.7 s");
}

}  // namespace
