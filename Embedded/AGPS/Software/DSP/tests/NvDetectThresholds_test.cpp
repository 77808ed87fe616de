// Threshold tables, smear check, cross-correlation filter, the detectors'
// argument checks and the word copy.
#include "NvDetectThresholds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvSpThresholds.h"

namespace {
namespace nvdetectthresholds_test {

namespace {

// One step of a table: db holds from key up to, but not including, the key of the next row.
struct Row {
    int32_t key;
    float db;
};

// The rows must be in rising key order, because the test takes the first and last as the ends of
// the table and compares each row with its neighbours. They repeat the values behind the lookup,
// so a changed threshold has to be changed here too.
struct Table {
    const char* name;
    float (*lookup)(int32_t);
    std::vector<Row> rows;
};

}  // namespace

// The lookups are step functions: they take the row with the largest key not above the argument
// and do not interpolate. The results are therefore the table's own floats and can be compared
// exactly. Arguments before the first key get the first row, those past the last key the last row.
TEST(DetectThresholds, TablesAtAndBetweenTheirKeys) {
    const Table tables[] = {
        {"snap SNR threshold",
         NvSnapSnrThreshold,
         {{16, 13.0f},     {32, 9.5f},      {64, 8.2f},      {80, 7.08f},    {128, 5.7f},
          {160, 5.2f},     {220, 5.1f},     {240, 5.05f},    {256, 5.0f},    {320, 4.7f},
          {432, 4.1f},     {440, 4.0f},     {460, 3.83f},    {480, 3.78f},   {500, 3.74f},
          {512, 3.7f},     {520, 3.13f},    {640, 2.33f},    {1024, 2.3f},   {1536, 1.9368f},
          {2048, 1.6953f}, {2560, 1.5275f}, {3072, 1.4035f}, {3584, 1.3049f}}},
        {"pass SNR threshold",
         NvPassSnrThreshold,
         {{16, 13.9f},
          {32, 10.5f},
          {64, 9.3f},
          {128, 6.9f},
          {256, 5.3f},
          {432, 3.41f},
          {512, 3.7f},
          {1024, 2.63f},
          {1536, 2.18f},
          {2048, 2.1f},
          {2560, 1.6775f},
          {3072, 1.5935f},
          {3584, 1.4749f}}},
        {"pass noise margin",
         NvPassNoiseMargin,
         {{0, 8.0f}, {32, 7.0f}, {64, 5.9f}, {128, 4.45f}, {256, 3.3f}, {512, 2.43f}}},
        {"snap margin",
         NvSnapMargin,
         {{16, 8.0f},
          {32, 7.5f},
          {64, 6.0f},
          {128, 4.7f},
          {256, 3.3f},
          {512, 4.5f},
          {1024, 1.8f},
          {2048, 1.4f},
          {4096, 1.0f},
          {8192, 1.0f},
          {16384, 1.0f},
          {32768, 1.0f}}},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.lookup(-5), t.rows.front().db) << "below the first key";
        EXPECT_EQ(t.lookup(t.rows.front().key - 1), t.rows.front().db);
        EXPECT_EQ(t.lookup(1 << 20), t.rows.back().db) << "beyond the last key";
        for (size_t i = 0; i < t.rows.size(); ++i) {
            const Row& r = t.rows[i];
            SCOPED_TRACE(r.key);
            EXPECT_EQ(t.lookup(r.key), r.db) << "at the key";
            if (i > 0) {
                // One less than a key still gives the previous row, which shows that a row starts
                // exactly at its key.
                EXPECT_EQ(t.lookup(r.key - 1), t.rows[i - 1].db) << "just below the key";
            }
            if (i + 1 < t.rows.size()) {
                // For 80 and 128 the midpoint is 104, which has to give the 80 row's 7.08 and not
                // a blend with 5.7.
                EXPECT_EQ(t.lookup((r.key + t.rows[i + 1].key) / 2), r.db) << "between keys";
            }
        }
    }
    // The same rule in plain numbers, independent of the loop: 100 takes the 80 row, and 5000 lies
    // past 3584 and takes the last value.
    EXPECT_EQ(NvSnapSnrThreshold(15), 13.0f);
    EXPECT_EQ(NvSnapSnrThreshold(100), 7.08f);
    EXPECT_EQ(NvSnapSnrThreshold(5000), 1.3049f);
    EXPECT_EQ(NvPassSnrThreshold(500), 3.41f);
    EXPECT_EQ(NvPassNoiseMargin(31), 8.0f);
    EXPECT_EQ(NvPassNoiseMargin(32), 7.0f);
    // The values need not fall as the keys rise: 600 takes the 512 row with 4.5, although the 256
    // row has 3.3.
    EXPECT_EQ(NvSnapMargin(600), 4.5f);
}

// The peak and the rows next to it are set to 1, then the column's cells greater than the limit
// are counted. If the count is greater than the number allowed, the result is 1 and the whole
// column becomes 1; otherwise it is 0 and the old values come back. Both comparisons are strict.
TEST(SmearCheck, CountsTheColumnWithTheClampedNeighboursSetToOne) {
    constexpr int kRows = 6, kStride = 3, kColumn = 1;
    struct Case {
        const char* name;
        int peakRow;
        std::vector<int32_t> column;  // the peak's column, row by row
        int32_t limit;
        int32_t allowed;
        int32_t result;
    };
    // In the first case rows 0 and 1 become 1, and three of 5, 20, 30 and 40 exceed 10: 3 > 2
    // gives 1, while three allowed gives 0. In the signed cases the column reads -5, -1, 1, 1, 1,
    // -7 during the count; -1 and the three ones exceed -2, so the count is 4.
    const Case cases[] = {
        // The peak and row 1 count as 1 while the column is counted: three other strong rows.
        {"first row, three strong rows, two allowed", 0, {900, 800, 5, 20, 30, 40}, 10, 2, 1},
        {"first row, three strong rows, three allowed", 0, {900, 800, 5, 20, 30, 40}, 10, 3, 0},
        // Rows 4 and 5 set to 1: only rows 0..2 can count.
        {"last row, neighbours do not count", 5, {20, 30, 40, 5, 800, 900}, 10, 3, 0},
        {"last row, too many", 5, {20, 30, 40, 50, 800, 900}, 10, 3, 1},
        // A limit below 1: the three cells set to 1 count too.
        {"middle row, limit below one", 2, {0, 600, 900, 700, 0, 0}, 0, 2, 1},
        {"middle row, limit below one, three allowed", 2, {0, 600, 900, 700, 0, 0}, 0, 3, 0},
        {"signed comparison", 3, {-5, -1, -20, 50, -1, -7}, -2, 4, 0},
        {"signed comparison, one fewer allowed", 3, {-5, -1, -20, 50, -1, -7}, -2, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> grid(kRows * kStride);
        for (int r = 0; r < kRows; ++r) {
            // The columns beside the peak's hold values far above the limits, so counting with a
            // wrong stride or column would give a different result.
            grid[r * kStride + 0] = 1000 + r;
            grid[r * kStride + kColumn] = c.column[r];
            grid[r * kStride + 2] = 2000 + r;
        }
        const std::vector<int32_t> before = grid;
        const SNvSmearCheck check{kRows, kStride, c.peakRow, kColumn, c.limit, c.allowed};
        EXPECT_EQ(NvSmearCheck(grid.data(), &check, kStride), c.result);
        for (int r = 0; r < kRows; ++r) {
            EXPECT_EQ(grid[r * kStride + 0], before[r * kStride + 0]) << "other columns untouched";
            EXPECT_EQ(grid[r * kStride + 2], before[r * kStride + 2]);
            // At an edge row the clamped neighbour is the peak itself, so one cell plays two
            // parts. Restoring must still end with its original value, 900 in the second case, and
            // not with the 1 written for the count.
            EXPECT_EQ(grid[r * kStride + kColumn], c.result == 1 ? 1 : c.column[r])
                << "row " << r
                << (c.result == 1 ? ": column erased" : ": restored, also a clamped duplicate");
        }
    }
}

namespace {

// The fields that the filter cases vary; Entries derives the others.
struct Entry {
    uint8_t prn;
    float doppler;
    float level;
};

// Fields that move with an entry are derived from its PRN, or given in the list, and those that
// stay with the slot from its index, so the test can tell the two kinds apart after a removal. The
// result has kNvMaxMeasurements slots, and the list must not be longer than that.
std::vector<SNvSvMeasurement> Entries(const std::vector<Entry>& list) {
    std::vector<SNvSvMeasurement> out(kNvMaxMeasurements);
    for (size_t i = 0; i < list.size(); ++i) {
        SNvSvMeasurement& m = out[i];
        m.flags = static_cast<uint8_t>(0x40 + i);
        m.prn = list[i].prn;
        m.source = static_cast<uint16_t>(list[i].prn % 5);
        m.codePhase = 10.0f * list[i].prn;
        m.doppler = list[i].doppler;
        m.level = list[i].level;
        m.status = static_cast<uint16_t>(500 + i);
        m.detail = static_cast<int16_t>(-static_cast<int>(i));
        m.coherent = static_cast<uint8_t>(i);
    }
    return out;
}

}  // namespace

// An entry below the weak limit is removed when its Doppler is closer than the bandwidth to that
// of an entry above the strong limit, measured around a circle of one period. -3000 and 2001
// differ by -5001, which is 999 modulo 1000 and so 1 Hz apart. The comparisons are strict: 15 Hz
// is outside a bandwidth of 15, and an SNR of 8 is not weak.
TEST(CrossCorrelationFilter, RemovesWeakEntriesAtAStrongDopplerModuloThePeriod) {
    struct Case {
        const char* name;
        int32_t e;
        int32_t bandwidth;
        std::vector<Entry> entries;  // weak limit 8, strong limit 15
        std::vector<uint8_t> kept;
    };
    // In the last case 4003 and -1998 lie 3 and 2 Hz from 2000 modulo 1000, so PRNs 7 and 11 go.
    // PRN 15 is weak too, but 223 Hz away, and PRN 9 at 12 is neither weak nor strong; both stay.
    const Case cases[] = {
        {"2 Hz modulo 1000", 1, 15, {{1, 3502, 30}, {2, 1500, 5}}, {1}},
        {"SNR at the weak limit is not weak", 1, 15, {{1, 3502, 30}, {2, 1500, 8}}, {1, 2}},
        {"no strong entry", 1, 15, {{1, 3502, 15}, {2, 1500, 5}, {3, 3500, 2}}, {1, 2, 3}},
        {"outside the bandwidth", 1, 15, {{1, 3520, 30}, {2, 1500, 5}}, {1, 2}},
        {"strong below weak: 1 Hz modulo 1000", 1, 15, {{1, -3000, 30}, {2, 2001, 5}}, {1}},
        {"wrapped across the ends: 15 Hz is not within 15",
         1,
         15,
         {{1, 4990, 30}, {2, -4995, 5}},
         {1, 2}},
        {"wrapped across the ends: within 16", 1, 16, {{1, 4990, 30}, {2, -4995, 5}}, {1}},
        {"2-ms sub-blocks: 2 Hz modulo 500", 2, 15, {{1, 262, 30}, {2, -240, 5}}, {1}},
        {"2-ms sub-blocks: 502 Hz apart is not 2 modulo 1000",
         1,
         15,
         {{1, 262, 30}, {2, -240, 5}},
         {1, 2}},
        {"4-ms sub-blocks: 3 Hz modulo 250", 4, 15, {{1, -147, 30}, {2, 100, 5}}, {1}},
        {"4-ms sub-blocks: 28 Hz modulo 250", 4, 15, {{1, -122, 30}, {2, 100, 5}}, {1, 2}},
        {"several removed, the rest moves down",
         1,
         10,
         {{3, 2000, 40}, {7, 4003, 2}, {9, 1234, 12}, {11, -1998, 7}, {13, 3000, 20}, {15, 777, 6}},
         {3, 9, 13, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SNvSvMeasurement> m = Entries(c.entries);
        // The filter works in place, so the list is copied first for the comparison.
        const std::vector<SNvSvMeasurement> before = m;
        uint16_t count = static_cast<uint16_t>(c.entries.size());
        NvCrossCorrelationFilter(&count, m.data(), c.e, 8, 15, c.bandwidth);
        ASSERT_EQ(count, c.kept.size());
        for (size_t i = 0; i < c.kept.size(); ++i) {
            SCOPED_TRACE(i);
            const uint8_t prn = c.kept[i];
            // Finds the slot the kept entry had before the call. This relies on a PRN occurring
            // once in a case and on kept naming PRNs from the list; otherwise the search would
            // match the wrong entry or run past the end.
            size_t from = 0;
            while (c.entries[from].prn != prn) ++from;
            EXPECT_EQ(m[i].prn, prn);
            EXPECT_EQ(m[i].source, before[from].source);
            EXPECT_EQ(m[i].codePhase, before[from].codePhase);
            EXPECT_EQ(m[i].doppler, before[from].doppler);
            EXPECT_EQ(m[i].level, before[from].level);
            // The leading byte and the fields after the level stay with their place.
            EXPECT_EQ(m[i].flags, before[i].flags);
            // Compared with the slot i, not with the slot the entry came from. In the last case
            // PRN 9 moves from slot 2 to slot 1 and there finds the flags of slot 1, 0x41.
            EXPECT_EQ(m[i].status, before[i].status);
            EXPECT_EQ(m[i].detail, before[i].detail);
            EXPECT_EQ(m[i].coherent, before[i].coherent);
        }
    }
}

TEST(CrossCorrelationFilter, AnEntryBothStrongAndWeakIsNotItsOwnCrossCorrelation) {
    // Limits set the wrong way round make SNR 10 both above 8 and below 15.
    std::vector<SNvSvMeasurement> m = Entries({{4, 1000, 10}, {5, 2600, 30}});
    uint16_t count = 2;
    // The weak limit is 15 here and the strong one 8. PRN 4 is 0 Hz from itself, so it would be
    // removed if it were compared with itself. PRN 5 is 1600 Hz away, 400 Hz around the circle,
    // and gives no reason to remove it.
    NvCrossCorrelationFilter(&count, m.data(), 1, 15, 8, 15);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m[0].prn, 4);
}

namespace {

// Arguments that both detectors accept as they stand; a case then changes what it needs. The null
// flags withhold a pointer at the call while the storage stays in place.
struct CheckArgs {
    uint8_t taps = 15;
    uint16_t count = 0;
    std::vector<SNvSvMeasurement> entries = std::vector<SNvSvMeasurement>(kNvMaxMeasurements);
    std::vector<SNvCaptureChannel> records = std::vector<SNvCaptureChannel>(3);
    uint16_t m = 3;
    int8_t samples[4] = {};
    int32_t lengthMs = 512;
    int32_t bitAligned = 1;
    int32_t e = 2;
    uint32_t work[4] = {};
    SNvSpThresholds thresholds{};
    bool nullCount = false, nullEntries = false, nullRecords = false, nullSamples = false,
         nullWork = false, nullThresholds = false;

    // The PRNs 3, 4 and 5 differ from the indices 0, 1 and 2, so the expected traces show which of
    // the two is reported: aDe gives the PRN, 3 for record 0, while aDd gives the index and then
    // the PRN.
    CheckArgs() {
        for (size_t i = 0; i < records.size(); ++i) records[i].prn = static_cast<uint8_t>(3 + i);
    }
    // The addresses are taken at the call, so a case may resize the records beforehand without
    // leaving an old pointer behind. Both checks have the same signature, which lets one function
    // pointer serve for either.
    NvStatus Run(bool reprocess) {
        auto check = reprocess ? NvReprocessCheckArguments : NvDetectCheckArguments;
        return check(taps, nullCount ? nullptr : &count, nullEntries ? nullptr : entries.data(),
                     nullRecords ? nullptr : records.data(), m, nullSamples ? nullptr : samples,
                     lengthMs, bitAligned, e, nullWork ? nullptr : work,
                     nullThresholds ? nullptr : &thresholds);
    }
};

}  // namespace

// A bit offset outside -20 to 20 is not an error: it is replaced by 1, a trace is written and the
// call can still succeed. A trace alone therefore does not mean a refusal.
TEST(DetectCheckArguments, EachFailureAndTheBitOffsetRewrite) {
    struct Case {
        const char* name;
        std::function<void(CheckArgs&)> change;
        NvStatus detect, reprocess;
        std::string trace;  // first trace record, empty for none
    };
    // Pairs of cases show that the limits are inclusive: 20 records, PRN 37 and lengths of 20 and
    // 4096 ms pass, while 21 records, PRN 38, 19 ms and 4097 ms are refused.
    const Case cases[] = {
        {"valid", [](CheckArgs&) {}, ENvOk, ENvOk, ""},
        {"no taps", [](CheckArgs& a) { a.taps = 0; }, -1, -1, "aDa,0"},
        {"30 taps (two merged windows)", [](CheckArgs& a) { a.taps = 30; }, ENvOk, ENvOk, ""},
        {"31 taps break the tap layout", [](CheckArgs& a) { a.taps = 31; }, -1, -1, "aDa,31"},
        {"no count output", [](CheckArgs& a) { a.nullCount = true; }, -1, -1, "aDb"},
        {"no entries", [](CheckArgs& a) { a.nullEntries = true; }, -1, -1, "aDb"},
        {"no records", [](CheckArgs& a) { a.nullRecords = true; }, -1, -1, "aDb"},
        {"one record: only the reprocessing detector takes it", [](CheckArgs& a) { a.m = 1; }, -1,
         ENvOk, "aDc,1"},
        {"no record", [](CheckArgs& a) { a.m = 0; }, -1, -1, "aDc,0"},
        {"21 records",
         [](CheckArgs& a) {
             // The vector grows together with the count, so there are as many records to read as
             // the count claims.
             a.records.resize(21);
             a.m = 21;
         },
         -1, -1, "aDc,21"},
        {"20 records",
         [](CheckArgs& a) {
             a.records.resize(20);
             a.m = 20;
         },
         ENvOk, ENvOk, ""},
        {"PRN 38", [](CheckArgs& a) { a.records[1].prn = 38; }, -1, -1, "aDd,1,38"},
        {"PRN 37", [](CheckArgs& a) { a.records[1].prn = 37; }, ENvOk, ENvOk, ""},
        {"bit offset 25 rewritten to 1", [](CheckArgs& a) { a.records[0].bitPhaseMs = 25; }, ENvOk,
         ENvOk, "aDe,3,25"},
        {"bit offset -21 rewritten to 1", [](CheckArgs& a) { a.records[2].bitPhaseMs = -21; },
         ENvOk, ENvOk, "aDe,5,-21"},
        {"no samples", [](CheckArgs& a) { a.nullSamples = true; }, -1, -1, "aDf"},
        {"19 ms", [](CheckArgs& a) { a.lengthMs = 19; }, -1, -1, "aDg,19"},
        {"20 ms", [](CheckArgs& a) { a.lengthMs = 20; }, ENvOk, ENvOk, ""},
        {"4096 ms", [](CheckArgs& a) { a.lengthMs = 4096; }, ENvOk, ENvOk, ""},
        {"4097 ms", [](CheckArgs& a) { a.lengthMs = 4097; }, -1, -1, "aDg,4097"},
        {"bit-aligned 2", [](CheckArgs& a) { a.bitAligned = 2; }, -1, -1, "aDh,2"},
        {"3-ms sub-blocks", [](CheckArgs& a) { a.e = 3; }, -1, -1, "aDi,3"},
        {"4-ms sub-blocks", [](CheckArgs& a) { a.e = 4; }, ENvOk, ENvOk, ""},
        {"no work area", [](CheckArgs& a) { a.nullWork = true; }, -1, -1, "aDj"},
        {"no thresholds", [](CheckArgs& a) { a.nullThresholds = true; }, -1, -1, "aDj"},
    };
    for (bool reprocess : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reprocess ? " (reprocess)" : " (short-time)"));
            // New arguments for each run, because the check may rewrite bit offsets in the
            // records.
            CheckArgs args;
            c.change(args);
            // A new capture for each run, because the test looks at the first record and, in cases
            // without a trace, expects none at all.
            NvLogSinkCapture log;
            log.Install();
            const NvStatus expected = reprocess ? c.reprocess : c.detect;
            EXPECT_EQ(args.Run(reprocess), expected);
            // A case only one detector refuses leaves no trace in the other.
            const std::string trace = expected == ENvOk && c.detect != c.reprocess ? "" : c.trace;
            // An empty trace is a requirement in itself: nothing may have been logged.
            if (trace.empty()) {
                EXPECT_TRUE(log.records.empty());
            } else {
                ASSERT_FALSE(log.records.empty());
                EXPECT_EQ(log.records.front().text, trace);
            }
            // This holds after refusals too: the cases that put an offset out of range are
            // accepted ones, where it has been rewritten to 1.
            for (const SNvCaptureChannel& r : args.records) {
                EXPECT_GE(r.bitPhaseMs, -20);
                EXPECT_LE(r.bitPhaseMs, 20);
            }
        }
    }
}

// The records are handled in order, so a refusal does not undo earlier rewrites: 30 becomes 1 in
// record 0, PRN 40 stops the check at record 1, and record 2 keeps its -30. After an error the
// caller cannot take the records as unchanged.
TEST(DetectCheckArguments, BitOffsetsBeforeAFailingRecordAreStillRewritten) {
    CheckArgs args;
    args.records[0].bitPhaseMs = 30;
    args.records[1].prn = 40;
    args.records[2].bitPhaseMs = -30;
    EXPECT_EQ(args.Run(false), ENvInvalidArgument);
    EXPECT_EQ(args.records[0].bitPhaseMs, 1);
    EXPECT_EQ(args.records[2].bitPhaseMs, -30) << "the check stops at the failing record";
}

TEST(CopyWords, CopiesOrRefusesANullDestination) {
    const uint32_t source[3] = {1, 0xFFFFFFFFu, 7};
    // One word more than is copied; its 9 would change if the copy ran past the count.
    uint32_t destination[4] = {9, 9, 9, 9};
    EXPECT_EQ(NvCopyWords(source, destination, 3), ENvOk);
    EXPECT_EQ(destination[0], 1u);
    EXPECT_EQ(destination[1], 0xFFFFFFFFu);
    EXPECT_EQ(destination[2], 7u);
    EXPECT_EQ(destination[3], 9u) << "only count words";

    // Installed after the successful copy, so the log starts with the refused calls.
    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvCopyWords(source, nullptr, 3), ENvGeneralError);
    EXPECT_TRUE(log.Traced("aDl,3"));
    // A null source with a count above 0 is refused as well. The 1 in destination[0] comes from
    // the first copy.
    EXPECT_EQ(NvCopyWords(nullptr, destination, 2), ENvGeneralError);
    EXPECT_EQ(destination[0], 1u) << "nothing copied";
    // With a count of 0 there is nothing to read, and a null source is accepted.
    EXPECT_EQ(NvCopyWords(nullptr, destination, 0), ENvOk);
}

}  // namespace nvdetectthresholds_test
}  // namespace
