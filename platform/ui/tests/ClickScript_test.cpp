#include "ClickScript.h"

#include <gtest/gtest.h>

namespace nvui {
namespace {

TEST(ClickScript, ReadsPathsAndTimes) {
    const auto clicks = ParseClickScript("129/1000@500,1002@0,1/2/65535@600000");
    ASSERT_TRUE(clicks);
    ASSERT_EQ(clicks->size(), 3u);
    EXPECT_EQ((*clicks)[0].path, (std::vector<int>{129, 1000}));
    EXPECT_EQ((*clicks)[0].atMs, 500);
    EXPECT_EQ((*clicks)[1].path, (std::vector<int>{1002}));
    EXPECT_EQ((*clicks)[1].atMs, 0);
    EXPECT_EQ((*clicks)[2].path, (std::vector<int>{1, 2, 65535}));
    EXPECT_EQ((*clicks)[2].atMs, 600000);
}

TEST(ClickScript, RefusesWhatIsNotAList) {
    for (const char* text :
         {"", "1000", "@5", "1000@", "1000@x", "0@5", "65536@5", "1000@600001", "1//2@5", "/2@5",
          "1000@5,", ",1000@5", "1000@-5", "1000@5@6", "1000 @5"}) {
        EXPECT_FALSE(ParseClickScript(text)) << text;
    }
}

}  // namespace
}  // namespace nvui
