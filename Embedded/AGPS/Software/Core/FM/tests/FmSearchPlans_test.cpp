// The search plan tables.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "FmSearchPlans.h"

namespace {
namespace fmsearchplans_test {

namespace {

// The plan tables as written down for the test, one string per row.
const char* const kExpectedPlans[ENvPlanCount][13] = {
    {"256/128/1000/0/1", "256/256/1000/0/1", "512/512/1000/0/1", "64/16/0/11/0", "128/128/3000/0/1",
     "256/256/3000/0/1", "512/512/1000/0/1", "64/16/0/11/0", "128/128/1000/0/1", "256/256/1000/0/1",
     "512/512/1000/0/1", "64/16/0/11/0", "128/128/0/7/0"},
    {"256/128/1000/0/1", "256/256/1000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "128/128/3000/0/1",
     "256/256/3000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "128/128/1000/0/1", "256/256/1000/0/1",
     "512/512/1000/0/1", "64/16/0/9/0", "128/128/0/7/0"},
    {"512/512/1000/0/1", "512/512/1000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "512/512/1000/0/1",
     "512/512/1000/0/1", "512/512/1000/0/1", "64/64/0/9/0", "512/512/1000/0/1", "512/512/1000/0/1",
     "64/16/0/9/0", "512/512/1000/0/1", "128/128/0/7/0"},
    {"256/128/1000/0/1", "256/256/1000/0/1", "512/512/1000/0/1", "64/16/0/9/0", "128/128/3000/0/1",
     "256/256/3000/0/1", "512/512/1000/0/1", "64/64/0/9/0", "128/128/1000/0/1", "256/256/1000/0/1",
     "512/512/1000/0/1", "64/16/0/9/0", "128/128/0/7/0"},
    {"64/16/0/9/0", "64/64/0/9/0", "64/16/0/19/0", "64/64/0/9/0", "128/128/0/7/0", "64/16/0/9/0",
     "64/64/0/19/0", "128/128/0/7/0", "64/16/0/9/0", "64/64/0/9/0", "128/128/0/19/0"},
    {"64/16/0/9/0", "64/64/0/9/0", "128/128/0/7/0", "64/16/0/11/0", "64/64/0/9/0", "128/128/0/7/0",
     "64/16/0/9/0", "64/64/0/11/0"},
    {"64/16/0/9/0", "64/64/0/9/0", "128/128/0/7/0", "64/16/0/9/0", "64/64/0/9/0", "128/128/0/7/0"},
};

// Joins the five fields with slashes in the order of the expected strings: snap length, process
// length, window, level increment, aided flag. A row of 256 ms snap, 128 ms process, window 1000,
// no increment and aided reads "256/128/1000/0/1".
std::string RowText(const SNvSearchPlanRow& r) {
    std::ostringstream s;
    // The cast prints the increment as a number even where its type is a character-sized integer,
    // which a stream would write as a character.
    s << r.snapLengthMs << "/" << r.processLengthMs << "/" << r.searchWindow << "/"
      << static_cast<int>(r.levelIncrement) << "/" << r.aided;
    return s.str();
}

}  // namespace

TEST(FmSearchPlansTest, SearchPlanTables) {
    for (int p = 0; p < ENvPlanCount; ++p) {
        uint32_t rows = 0;
        const SNvSearchPlanRow* t = NvFmSearchPlan(static_cast<ENvSearchPlan>(p), &rows);
        ASSERT_NE(t, nullptr);
        // Shorter plans leave the rest of their 13 places null, so the first null ends the plan:
        // the fifth has 11 rows, the sixth 8, the seventh 6. The bound is tested first, so a full
        // plan is not read past its end.
        uint32_t expectedRows = 0;
        while (expectedRows < 13 && kExpectedPlans[p][expectedRows] != nullptr) ++expectedRows;
        // Must stop the test on a mismatch: the loop below indexes both tables by the same r, and
        // a surplus row would be compared with a null string.
        ASSERT_EQ(rows, expectedRows) << "plan " << p;
        for (uint32_t r = 0; r < rows; ++r)
            EXPECT_EQ(RowText(t[r]), kExpectedPlans[p][r]) << p << "/" << r;
    }
}

}  // namespace fmsearchplans_test
}  // namespace
