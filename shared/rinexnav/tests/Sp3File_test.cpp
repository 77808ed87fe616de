// The precise orbit reader on an IGS final orbit file and on broken texts.
#include "Sp3File.h"

#include <gtest/gtest.h>

namespace {

// Coordinates and clock are compared with EXPECT_EQ and no tolerance, so the reader has to give
// the same double that the compiler makes of each literal.
TEST(Sp3File, ReadsEpochsPositionsAndClocksAsWritten) {
    std::vector<Sp3Epoch> epochs;
    std::string error;
    ASSERT_TRUE(ReadSp3(NV_GPS_DATA_DIR "/igs15904.sp3", &epochs, &error)) << error;
    // 96 epochs a quarter of an hour apart fill one day: 96 * 15 = 1440 minutes. The size is
    // asserted because front() and epochs[1] below need those elements.
    ASSERT_EQ(epochs.size(), 96u);
    const Sp3Epoch& first = epochs.front();
    EXPECT_EQ(first.year, 2010);
    EXPECT_EQ(first.month, 7);
    EXPECT_EQ(first.day, 1);
    // Folds both fields into minutes of the day, so one check covers the hour and the minute of
    // midnight.
    EXPECT_EQ(first.hour * 60 + first.minute, 0);
    EXPECT_EQ(epochs[1].minute, 15);
    ASSERT_GE(first.satellites.size(), 3u);
    const Sp3Satellite& g01 = first.satellites[0];
    EXPECT_EQ(g01.prn, 1);
    EXPECT_EQ(g01.positionKm[0], 18392.619117);
    EXPECT_EQ(g01.positionKm[2], -17846.346485);
    EXPECT_FALSE(g01.hasClock) << "999999.999999 is no clock";
    const Sp3Satellite& g02 = first.satellites[1];
    EXPECT_EQ(g02.prn, 2);
    // Next to G01, this shows that a missing clock is judged for each satellite and not for the
    // whole epoch.
    EXPECT_TRUE(g02.hasClock);
    EXPECT_EQ(g02.clockUs, 269.108429);
}

// Each case must fail with exactly these words, so a change to a message, to the line count from 1
// or to which check runs first shows up here. The text form is given no path, so its messages
// begin at the line number.
TEST(Sp3File, RefusesBrokenTextNamingTheLine) {
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"*  2010  7  1  0\n", "line 1: bad epoch line"},
        {"PG01 1 2 3 4\n", "line 1: position before the first epoch"},
        {"*  2010  7  1  0  0  0.0\nPG01 12.5\n", "line 2: bad position line"},
        {"*  2010  7  1  0  0  0.0\nPG\n", "line 2: bad position line"},
        // Each field whole, finite and in its range: a value read past its
        // text, or a time that does not exist, would place a satellite wrong.
        {"*  2010 13  1  0  0  0.0\n", "line 1: epoch month: 13 lies outside 1 to 12"},
        {"*  2010  2 29  0  0  0.0\n", "line 1: epoch 2010-2-29 is no date"},
        {"*  2010  7  1 24  0  0.0\n", "line 1: epoch hour: 24 lies outside 0 to 23"},
        {"*  2010  7  1  0  0 60.0\n", "line 1: epoch second: 60.0 lies outside 0 to 60"},
        {"*  2010  7  1  0  0  nan\n", "line 1: epoch second: nan is not a finite number"},
        {"*  2010  7  1  0  0 0x10\n", "line 1: epoch second: \"0x10\" is not a number"},
        {"*  1e3  7  1  0  0  0.0\n", "line 1: epoch year: \"1e3\" is not a whole number"},
        {"*  2010  7  1  0  0  0.0 7\n", "line 1: bad epoch line"},
        // Orbits are interpolated between epochs: one time twice divides by 0.
        {"*  2010  7  1  0 15  0.0\n*  2010  7  1  0 15  0.0\n",
         "line 2: epoch does not follow the one before: epochs rise in time, each once"},
        {"*  2010  7  1  0 15  0.0\n*  2010  7  1  0  0  0.0\n",
         "line 2: epoch does not follow the one before: epochs rise in time, each once"},
        // A GPS number indexes tables of 32 satellites.
        {"*  2010  7  1  0  0  0.0\nPG40 1 2 3 4\n", "line 2: PRN: 40 lies outside 1 to 32"},
        {"*  2010  7  1  0  0  0.0\nPG00 1 2 3 4\n", "line 2: PRN: 00 lies outside 1 to 32"},
        {"*  2010  7  1  0  0  0.0\nPGx1 1 2 3 4\n", "line 2: PRN: \"x1\" is not a whole number"},
        {"*  2010  7  1  0  0  0.0\nPG01 1,5 2 3 4\n", "line 2: PG01 x: \"1,5\" is not a number"},
        {"*  2010  7  1  0  0  0.0\nPG01 1 2abc 3 4\n", "line 2: PG01 y: \"2abc\" is not a number"},
        {"*  2010  7  1  0  0  0.0\nPG01 1 2 1e20 4\n",
         "line 2: PG01 z: 1e20 lies outside -10000000 to 10000000"},
        {"*  2010  7  1  0  0  0.0\nPG01 1 2 3 inf\n",
         "line 2: PG01 clock: inf is not a finite number"},
        {"*  2010  7  1  0  0  0.0\nPG01 1 2 3 4\nPG01 5 6 7 8\n",
         "line 3: PG01 given twice in one epoch"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that nothing left by an earlier one can pass for this one's
        // result.
        std::vector<Sp3Epoch> epochs;
        std::string error;
        EXPECT_FALSE(ReadSp3Text(c.text, &epochs, &error)) << c.text;
        EXPECT_EQ(error, c.words);
    }
    std::vector<Sp3Epoch> epochs;
    std::string error;
    // Reading from a file puts the path in front of the message, and a missing file has no line to
    // name.
    EXPECT_FALSE(ReadSp3("/nonexistent/orbit.sp3", &epochs, &error));
    EXPECT_EQ(error, "/nonexistent/orbit.sp3: no such file");
}

// Accepted spellings that lie close to refused ones: 2012-2-29 exists where 2010-2-29 does not,
// 59.99999999 is just under the refused 60.0, and 1e3 is a valid coordinate though not a valid
// year.
TEST(Sp3File, ReadsFieldsAsTheFormatWritesThem) {
    std::vector<Sp3Epoch> epochs;
    std::string error;
    // The lines end in CR LF, one PRN is padded with a blank instead of a zero, and PG08 carries
    // four fields after its clock. These pass, while one field too many on an epoch line is an
    // error.
    ASSERT_TRUE(
        ReadSp3Text("*  2012  2 29 23 59 59.99999999\r\n"
                    "PG 7 -0.000001 -0 1e3\r\n"
                    "PG08 1.5 2.5 3.5 -999999.5 7 6 8 110\r\n",
                    &epochs, &error))
        << error;
    ASSERT_EQ(epochs.size(), 1u);
    EXPECT_EQ(epochs[0].day, 29);
    EXPECT_EQ(epochs[0].second, 59.99999999);
    ASSERT_EQ(epochs[0].satellites.size(), 2u);
    EXPECT_EQ(epochs[0].satellites[0].prn, 7);
    EXPECT_EQ(epochs[0].satellites[0].positionKm[2], 1000.0);
    EXPECT_FALSE(epochs[0].satellites[0].hasClock) << "no clock field";
    // Must come through as written, although its size is close to the 999999.999999 that stands
    // for no clock.
    EXPECT_EQ(epochs[0].satellites[1].clockUs, -999999.5);
}

// A position of three zeros means that there is none: PG05 is dropped without an error, and its
// epoch stays.
TEST(Sp3File, LeavesOutSatellitesWithoutPosition) {
    std::vector<Sp3Epoch> epochs;
    ASSERT_TRUE(
        ReadSp3Text("*  2010  7  1  0  0  0.0\nPG05 0.000000 0.000000 0.000000 999999.999999\n"
                    "PG06 1.0 2.0 3.0 -4.5\n",
                    &epochs));
    ASSERT_EQ(epochs.size(), 1u);
    // With PG05 gone, PG06 sits at index 0. An index into satellites therefore says nothing about
    // the PRN; code has to read prn.
    ASSERT_EQ(epochs[0].satellites.size(), 1u);
    EXPECT_EQ(epochs[0].satellites[0].prn, 6);
    EXPECT_EQ(epochs[0].satellites[0].clockUs, -4.5);
}

}  // namespace
