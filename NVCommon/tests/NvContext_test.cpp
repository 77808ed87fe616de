/*
 * Exercises a process-wide table that maps short exact names to caller-owned pointers. A get
 * returns the very pointer that was registered, and registering a name again replaces it with a
 * logged warning. The table is shared by the whole process, so the fixture empties it before and
 * after each test. Status -9 stands both for a name not found and for a full table, and -1 for bad
 * arguments.
 */
#include "NvContext.h"

#include <gtest/gtest.h>

#include <string>

#include "NvLogCapture.h"

class NvContextTest : public ::testing::Test {
protected:
    void SetUp() override { NvContextTestReset(); }
    void TearDown() override { NvContextTestReset(); }
};

TEST_F(NvContextTest, RegisterGetAndReplace) {
    int a = 1, b = 2;
    void* out = nullptr;
    EXPECT_EQ(NvContextGet("AGPS", &out), -9);
    EXPECT_EQ(out, nullptr);  // untouched
    EXPECT_EQ(NvContextRegister("AGPS", &a), 0);
    EXPECT_EQ(NvContextGet("AGPS", &out), 0);
    EXPECT_EQ(out, &a);
    {
        NvLogCapture capture;
        EXPECT_EQ(NvContextRegister("AGPS", &b), 0);
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_EQ(capture.Lines()[0], "Key 'AGPS' already exists. overwriting data");
        EXPECT_EQ(capture.Traces()[0], "ahB,AGPS");
    }
    EXPECT_EQ(NvContextGet("AGPS", &out), 0);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(NvContextGet("agps", &out), -9);  // keys are exact
}

TEST_F(NvContextTest, KeyLengthAndNulls) {
    int a = 1;
    NvLogCapture capture;
    EXPECT_EQ(NvContextRegister("ABCDEFGHIJKLMNOP", &a), 0);    // 16 characters
    EXPECT_EQ(NvContextRegister("ABCDEFGHIJKLMNOPQ", &a), -1);  // 17 characters
    // The 16-character name logs nothing, so the one line belongs to the refused name.
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "NvContextRegister end for ABCDEFGHIJKLMNOPQ - name is too long");
    EXPECT_EQ(NvContextRegister(nullptr, &a), -1);
    EXPECT_EQ(NvContextRegister("X", nullptr), -1);
    void* out;
    EXPECT_EQ(NvContextGet(nullptr, &out), -1);
    EXPECT_EQ(NvContextGet("X", nullptr), -1);
}

TEST_F(NvContextTest, EleventhKeyFindsTheTableFull) {
    int value = 0;
    for (int i = 0; i < 10; ++i) {
        // The name is a temporary that is gone after this statement, so the table must hold its
        // own copy for KEY3 to be found again below.
        EXPECT_EQ(NvContextRegister(("KEY" + std::to_string(i)).c_str(), &value), 0) << i;
    }
    NvLogCapture capture;
    EXPECT_EQ(NvContextRegister("KEY10", &value), -9);
    EXPECT_EQ(capture.Lines().at(0), "Not enough space in Context table \"KEY10\"");
    EXPECT_EQ(capture.Traces().at(0), "ahA,KEY10");
    EXPECT_EQ(NvContextRegister("KEY3", &value), 0);  // replacing still works when full
}
