/*
 * Builds small orbit texts, writes them below the device root, loads them with NvLteLoadText and
 * checks the header, the samples and the log. Header, kEpoch and Record supply the lines, and a
 * test changes just the part it is about: a value, a satellite number, or a line left out. An
 * epoch counts once it has as many record lines as the header's satellite count asks for, so each
 * text must keep the two in step unless it tests the mismatch. The last two tests load real orbit
 * files and compare samples with figures from their text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "NvLte.h"
#include "NvLteTestSupport.h"

namespace {

// flag is P for positions only, or V when a velocity line follows each position line. Tests use
// the count on the "+" line, but not its list of satellites: records for G05 or G07 load under the
// same G01G02. The 96 epochs in the first line do not bind the text either, as the loaded count
// follows the epochs present.
std::string Header(const char* flag = "P", int satellites = 2) {
    char line[256];
    std::string s =
        std::string("#c") + flag + "2010  7  1  0  0  0.00000000      96 ORBIT IGS05 HLM  IGS\n";
    s += "## 1590 345600.00000000   900.00000000 55378 0.0000000000000\n";
    std::snprintf(line, sizeof line, "+   %d   G01G02\n", satellites);
    s += line;
    s += "/* a comment\n";
    return s;
}

// Kilometres and microseconds with six decimals, as in the orbit files, so the last digit is 1 mm
// or 1 ps. id includes the system letter, as in "G01".
std::string Record(const char* id, double x, double y, double z, double clock) {
    char line[256];
    std::snprintf(line, sizeof line, "P%s %13.6f %13.6f %13.6f %13.6f  7  6  8 110\n", id, x, y, z,
                  clock);
    return line;
}

// The same time serves for each epoch of a text: epochs are counted by their marker lines, and the
// tests with many epochs repeat this one.
const char kEpoch[] = "*  2010  7  1  0  0  0.00000000\n";

class LteText : public LteFiles {};

TEST_F(LteText, ScalesPositionsAndClocksWithTruncation) {
    // A position unit is 16 mm, so 1 km is 62500; a clock unit is 1 ps. -10.679384 km is -667461.5
    // units and must become -667461, where rounding down would give -667462. 2146.5 us is kept as
    // 2146500000, while 2147.0 us either way gives the same mark as the unknown clock
    // 999999.999999.
    struct Case {
        double km;
        int32_t position;
        double microseconds;
        int32_t clock;
    } cases[] = {
        {26560.123456, 1660007716, 999999.999999, 0x7FFFFFFF},
        {-26560.123456, -1660007716, 2146.5, 2146500000},
        {-10.679384, -667461, -10.679384, -10679384},
        {0.0000001, 0, 0.0000001, 0},
        {999.999999, 62499999, 2147.0, 0x7FFFFFFF},
        {1.0, 62500, -2147.0, 0x7FFFFFFF},  // would not fit either
    };
    // One epoch per case, each with G01 holding the case's values.
    std::string text = Header("P", 1);
    // With one satellite in the header each record completes an epoch, so case k lands in sample
    // k. y takes the opposite sign, which tries each value on both sides of zero.
    for (const Case& c : cases) text += kEpoch + Record("G01", c.km, -c.km, c.km, c.microseconds);
    Write("scale.sp3", text);
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\scale.sp3"), ENvOk);
    ASSERT_EQ(store->header.epochCount, std::size(cases));
    const SNvLteSatellite& g01 = store->entries[0];
    EXPECT_EQ(g01.satellite, 1);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].km);
        EXPECT_EQ(g01.x[k], cases[k].position);
        EXPECT_EQ(g01.y[k], -cases[k].position) << "truncated toward zero";
        EXPECT_EQ(g01.z[k], cases[k].position);
        EXPECT_EQ(g01.clock[k], cases[k].clock) << cases[k].microseconds << " us";
    }
}

TEST_F(LteText, ReadsTheHeaderLines) {
    struct Case {
        const char* flag;
        uint32_t velocity;
    } cases[] = {{"P", 0}, {"V", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        std::string text = Header(c.flag, 1) + kEpoch + Record("G05", 1.0, 2.0, 3.0, 4.0);
        // With the V flag an epoch also needs its velocity line; without it nothing complete would
        // be left to load.
        if (c.velocity) text += "VG05  1.0 2.0 3.0 4.0\n";
        Write("h.sp3", text);
        LteStore store = NewLteStore();
        ASSERT_EQ(NvLteLoadText(store.get(), "\\h.sp3"), ENvOk);
        const SNvLteHeader& h = store->header;
        EXPECT_EQ(h.source, 4);
        EXPECT_EQ(h.version, 'c');
        EXPECT_EQ(h.velocityFlag, c.velocity);
        EXPECT_EQ(h.week, 1590);
        EXPECT_EQ(h.seconds, 345600u);
        EXPECT_EQ(h.word, 0u);
        EXPECT_EQ(h.year, 2010);
        EXPECT_EQ(h.month, 7);
        EXPECT_EQ(h.day, 1);
        EXPECT_EQ(h.hour, 0);
        EXPECT_EQ(h.minute, 0u);
        EXPECT_EQ(h.satelliteCount, 1);
        EXPECT_EQ(h.epochCount, 1u);
        EXPECT_EQ(store->entries[4].satellite, 5) << "entry n-1 holds satellite n";
        EXPECT_TRUE(Traced("ajt,\\h.sp3"));
    }
}

TEST_F(LteText, CountsOnlyCompleteEpochsUpTo192) {
    // Shows what makes an epoch complete: two satellites need two lines with flag P and four with
    // flag V. One line missing at the end loses the last epoch, not the load.
    struct Case {
        const char* name;
        int epochs;
        int cutLines;  // satellite lines missing from the last epoch
        const char* flag;
        uint32_t expected;
    } cases[] = {
        {"complete", 3, 0, "P", 3},
        {"last epoch short", 3, 1, "P", 2},
        {"velocity line of the last record missing", 3, -1, "V", 2},
        {"more than 192", 200, 0, "P", 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = Header(c.flag, 2);
        for (int e = 0; e < c.epochs; ++e) {
            text += kEpoch;
            const bool last = e == c.epochs - 1;
            // x differs from epoch to epoch, so the last sample tells which epochs were kept.
            text += Record("G01", 1000.0 + e, 2.0, 3.0, 4.0);
            if (*c.flag == 'V') text += "VG01 1 2 3 4\n";
            if (!(last && c.cutLines == 1)) text += Record("G02", 5.0, 6.0, 7.0, 8.0);
            if (*c.flag == 'V' && !(last && c.cutLines == -1)) text += "VG02 1 2 3 4\n";
        }
        Write("e.sp3", text);
        LteStore store = NewLteStore();
        ASSERT_EQ(NvLteLoadText(store.get(), "\\e.sp3"), ENvOk);
        EXPECT_EQ(store->header.epochCount, c.expected);
        // With 200 epochs the first 192 are kept and the rest dropped: the last sample is 1191 km,
        // or 74437500 units.
        EXPECT_EQ(store->entries[0].x[c.expected - 1],
                  static_cast<int32_t>((1000.0 + c.expected - 1) * 62500));
    }
}

TEST_F(LteText, RefusesSatelliteNumbersOutside1To33) {
    // Five satellites and five records make one epoch, of which only G33 and G07 are to be stored.
    std::string text = Header("P", 5) + kEpoch + Record("G00", 1, 1, 1, 1) +
                       Record("G34", 1, 1, 1, 1) + Record("G99", 1, 1, 1, 1) +
                       Record("G33", 3, 3, 3, 3) + Record("G07", 7, 7, 7, 7);
    Write("ids.sp3", text);
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\ids.sp3"), ENvOk);
    EXPECT_EQ(store->header.epochCount, 1u) << "refused lines still count as lines of the epoch";
    EXPECT_EQ(store->entries[32].satellite, 33);
    EXPECT_EQ(store->entries[32].x[0], 3 * 62500);
    EXPECT_EQ(store->entries[6].x[0], 7 * 62500) << "a leading 0 is skipped";
    // Entries of satellites that had no valid record keep number 0, so a refused number has not
    // landed in some other slot.
    for (uint32_t e = 0; e < 33; ++e) {
        if (e == 6 || e == 32) continue;
        EXPECT_EQ(store->entries[e].satellite, 0) << e;
    }
    int refused = 0;
    // Counts the lines that carry both the message and the file name, one each for G00, G34 and
    // G99.
    for (const auto& l : log_.lines)
        if (l.find("Satellite number out of 1..33") != std::string::npos &&
            l.find("ids.sp3") != std::string::npos)
            ++refused;
    EXPECT_EQ(refused, 3);
}

TEST_F(LteText, MarksTheLoadedHoursToKeep) {
    std::string text = Header("P", 2);
    // Nine epochs of 900 s fill hours 0 and 1 with four each and leave one for hour 2. From epoch
    // 4 on, G02's line cannot be read.
    for (int e = 0; e < 9; ++e) {
        text += kEpoch + Record("G01", 1, 1, 1, 1);
        text += e < 4 ? Record("G02", 2, 2, 2, 2) : "PG02 garbage\n";
    }
    Write("k.sp3", text);
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\k.sp3"), ENvOk);
    // The arguments are the entry, counted from 0, and the hour after the first epoch; entry 2 is
    // G03, which the text does not have.
    EXPECT_EQ(NvLteKeepMarks(store.get(), 0, 0), 1);
    EXPECT_EQ(NvLteKeepMarks(store.get(), 0, 2), 1) << "epoch 8 opens hour 2";
    EXPECT_EQ(NvLteKeepMarks(store.get(), 0, 3), 0);
    EXPECT_EQ(NvLteKeepMarks(store.get(), 1, 0), 1);
    EXPECT_EQ(NvLteKeepMarks(store.get(), 1, 1), 0) << "no record of G02 was read in hour 1";
    EXPECT_EQ(NvLteKeepMarks(store.get(), 2, 0), 0);
    EXPECT_TRUE(log_.Contains("Bad position record in \"\\k.sp3\" line"))
        << "names the file and line";
}

TEST_F(LteText, FailuresLeaveTheStoreAsItWas) {
    Write("good.sp3", Header("P", 1) + kEpoch + Record("G03", 9, 9, 9, 9));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\good.sp3"), ENvOk);
    const SNvLteHeader before = store->header;
    // Comparing this address as well as the sample behind it shows that the arrays were neither
    // replaced nor overwritten by a failed load.
    const int32_t* samples = store->entries[2].x;

    // Header lines that cannot be read give ENvInvalidData, a sound header without a complete
    // epoch ENvDataNotFound. In each malformed header the lines before the bad one are valid, so
    // the load gets as far as the line under test. 604800 is the first second past the week, whose
    // last is 604799.
    struct Case {
        const char* name;
        std::string text;
        NvStatus status;
        const char* message;
    } cases[] = {
        {"no epoch", Header("P", 1), ENvDataNotFound, "No complete epoch in \"\\bad.sp3\""},
        {"short epoch", Header("P", 2) + kEpoch + Record("G01", 1, 1, 1, 1), ENvDataNotFound,
         "No complete epoch"},
        {"no week", "#cP2010 7 1 0 0\n##\n+ 1\n", ENvInvalidData,
         "Bad reference week in \"\\bad.sp3\""},
        {"seconds beyond the week", "#cP2010 7 1 0 0\n## 1590 604800.0\n+ 1\n", ENvInvalidData,
         "Bad reference seconds of week"},
        {"no satellite count", "#cP2010 7 1 0 0\n## 1590 0.0\n+ x\n", ENvInvalidData,
         "Bad satellite count"},
        {"empty", "", ENvInvalidData, "Bad first line"},
    };
    // The cases share one store on purpose: damage done by any of them would show in the checks
    // that follow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("bad.sp3", c.text);
        EXPECT_EQ(NvLteLoadText(store.get(), "\\bad.sp3"), c.status);
        EXPECT_TRUE(log_.Contains(c.message)) << c.message;
        EXPECT_EQ(store->header.epochCount, before.epochCount);
        EXPECT_EQ(store->entries[2].x, samples);
        EXPECT_EQ(store->entries[2].x[0], 9 * 62500);
    }
    EXPECT_EQ(NvLteLoadText(store.get(), "\\missing.sp3"), ENvFileOpen);
    EXPECT_TRUE(Traced("aju,\\missing.sp3"));
    EXPECT_EQ(store->entries[2].x[0], 9 * 62500);
}

TEST_F(LteText, ReadsAnIgsFinalOrbitDay) {
    Write("igs15904.sp3", ReadData("igs15904.sp3"));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\igs15904.sp3"), ENvOk);
    EXPECT_EQ(store->header.epochCount, 96u);
    EXPECT_EQ(store->header.satelliteCount, 32);
    EXPECT_EQ(store->header.week, 1590);
    EXPECT_EQ(store->header.seconds, 345600u);
    // First epoch: "PG02 -14889.160729  -5131.952946 -21416.801336    269.108429"
    const SNvLteSatellite& g02 = store->entries[1];
    // -14889.160729 * 62500 = -930572545.56, truncated by the cast to -930572545, just as the
    // loader has to do.
    EXPECT_EQ(g02.x[0], static_cast<int32_t>(-14889.160729 * 62500));
    EXPECT_EQ(g02.z[0], static_cast<int32_t>(-21416.801336 * 62500));
    EXPECT_EQ(g02.clock[0], 269108429);
    EXPECT_EQ(store->entries[0].clock[0], NV_LTE_NO_CLOCK) << "G01's clock is unknown all day";
    // Last epoch: "PG32  24669.573362  -7422.063705  -5325.411899    -28.330453"
    EXPECT_EQ(store->entries[31].x[95], static_cast<int32_t>(24669.573362 * 62500));
    EXPECT_EQ(store->entries[31].clock[95], -28330453);
}

TEST_F(LteText, TwoDaysInOneFileMake192Epochs) {
    // Joined as they are, so the second file's header stands in the middle of the text.
    Write("two.sp3", ReadData("igs15904.sp3") + ReadData("igs15905.sp3"));
    LteStore store = NewLteStore();
    ASSERT_EQ(NvLteLoadText(store.get(), "\\two.sp3"), ENvOk);
    EXPECT_EQ(store->header.epochCount, 192u) << "the second day's header lines are passed over";
    // The second day's first epoch: "PG01" of igs15905.
    const std::string day2 = ReadData("igs15905.sp3");
    // The first match is G02's record in the second day's first epoch, which is sample 96 of the
    // joined load. The newline, "PG02" and the blank are six characters, so x starts at at + 6.
    const size_t at = day2.find("\nPG02 ");
    ASSERT_NE(at, std::string::npos);
    double x = 0;
    ASSERT_EQ(std::sscanf(day2.c_str() + at + 6, "%lf", &x), 1);
    EXPECT_EQ(store->entries[1].x[96], static_cast<int32_t>(x * 62500));
}

}  // namespace
