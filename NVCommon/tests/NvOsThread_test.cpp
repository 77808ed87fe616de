#include <gtest/gtest.h>

#include "NvOsThread.h"

TEST(NvOsThreadPriority, MapTable) {
    struct Case {
        uint32_t priority, base, cap, os;
    };
    const Case cases[] = {
        {8, 0, 8, 251}, {0, 8, 8, 251},  // the two corners
        {0, 3, 8, 255}, {1, 3, 8, 255}, {2, 3, 8, 254}, {3, 3, 8, 253},
        {4, 3, 8, 252}, {5, 3, 8, 251}, {6, 3, 8, 250}, {7, 3, 8, 249},
        {8, 3, 8, 248}, {8, 8, 2, 249},  // the cap lowers the band like the base
        {9, 3, 8, 252},                  // an unknown priority takes the band
        {4, 9, 9, 251},                  // an unknown base or cap gives band 251
        {8, 8, 8, 243},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "priority " << c.priority << " base " << c.base << " cap " << c.cap);
        EXPECT_EQ(NvOsThreadGetOsPriority(c.priority, c.base, c.cap), c.os);
    }
}
