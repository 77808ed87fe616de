// The precise orbit reader on an IGS final orbit file and on broken texts.
#include "Sp3File.h"

#include <gtest/gtest.h>

namespace {

TEST(Sp3File, ReadsEpochsPositionsAndClocksAsWritten) {
    std::vector<Sp3Epoch> epochs;
    std::string error;
    ASSERT_TRUE(ReadSp3(NV_GPS_DATA_DIR "/igs15904.sp3", &epochs, &error)) << error;
    ASSERT_EQ(epochs.size(), 96u);
    const Sp3Epoch& first = epochs.front();
    EXPECT_EQ(first.year, 2010);
    EXPECT_EQ(first.month, 7);
    EXPECT_EQ(first.day, 1);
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
    EXPECT_TRUE(g02.hasClock);
    EXPECT_EQ(g02.clockUs, 269.108429);
}

TEST(Sp3File, RefusesBrokenTextNamingTheLine) {
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"*  2010  7  1  0\n", "line 1: bad epoch line"},
        {"PG01 1 2 3 4\n", "line 1: position before the first epoch"},
        {"*  2010  7  1  0  0  0.0\nPG01 12.5\n", "line 2: bad position line"},
    };
    for (const Case& c : cases) {
        std::vector<Sp3Epoch> epochs;
        std::string error;
        EXPECT_FALSE(ReadSp3Text(c.text, &epochs, &error)) << c.text;
        EXPECT_EQ(error, c.words);
    }
    std::vector<Sp3Epoch> epochs;
    std::string error;
    EXPECT_FALSE(ReadSp3("/nonexistent/orbit.sp3", &epochs, &error));
    EXPECT_EQ(error, "/nonexistent/orbit.sp3: cannot be read");
}

TEST(Sp3File, LeavesOutSatellitesWithoutPosition) {
    std::vector<Sp3Epoch> epochs;
    ASSERT_TRUE(
        ReadSp3Text("*  2010  7  1  0  0  0.0\nPG05 0.000000 0.000000 0.000000 999999.999999\n"
                    "PG06 1.0 2.0 3.0 -4.5\n",
                    &epochs));
    ASSERT_EQ(epochs.size(), 1u);
    ASSERT_EQ(epochs[0].satellites.size(), 1u);
    EXPECT_EQ(epochs[0].satellites[0].prn, 6);
    EXPECT_EQ(epochs[0].satellites[0].clockUs, -4.5);
}

}  // namespace
