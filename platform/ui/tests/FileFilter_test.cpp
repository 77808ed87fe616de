/*
 * Feeds bar-separated filter strings to ParseFileFilter and compares the whole resulting list,
 * then checks how HostPattern rewrites single patterns.
 */
#include "FileFilter.h"

#include <gtest/gtest.h>

namespace {

using nvui::FileFilter;

TEST(FileFilter, ParsesThePairsAsTheProgramsWriteThem) {
    using List = std::vector<FileFilter>;
    // Semicolons split a pattern list; blanks round a pattern and empty pieces go away, so " *.rom
    // ; *.bin ;" gives "*.rom" and "*.bin". A description without patterns, or patterns without a
    // description, give no entry.
    struct Case {
        const char* text;
        List expected;
    } cases[] = {
        {"All Files (*.*)|*.*||", {{"All Files (*.*)", {"*.*"}}}},
        {"BROV Files (*.rom;*.img)|*.rom;*img|All Files (*.*)|*.*||",
         {{"BROV Files (*.rom;*.img)", {"*.rom", "*img"}}, {"All Files (*.*)", {"*.*"}}}},
        {"NAND MAP Header|nand_map.h|All Files (*.*)|*.*||",
         {{"NAND MAP Header", {"nand_map.h"}}, {"All Files (*.*)", {"*.*"}}}},
        {"*.rom|*.*", {{"*.rom", {"*.*"}}}},  // no closing bars
        {"Rom Files(*.rom)| *.rom ; *.bin ;|", {{"Rom Files(*.rom)", {"*.rom", "*.bin"}}}},
        {"Lonely description", {}},
        {"A|*.a||B|*.b||", {{"A", {"*.a"}}}},  // "||" ends the list
        {"", {}},
        {"|*.a|", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nvui::ParseFileFilter(c.text), c.expected);
    }
}

TEST(FileFilter, EveryFilePatternMatchesNamesWithoutADotHere) {
    // As a glob, "*.*" would need a dot in the name.
    EXPECT_EQ(nvui::HostPattern("*.*"), "*");
    EXPECT_EQ(nvui::HostPattern("*.rom"), "*.rom");
    EXPECT_EQ(nvui::HostPattern("nand_map.h"), "nand_map.h");
}

}  // namespace
