/*
 * Checks the mode list parser with accepted and refused texts, then runs one display through mode
 * changes and escapes. The second test compares two records of the same calls: the display's own
 * list, which holds every request, and the host's, which holds the successful ones.
 */
#include <gtest/gtest.h>

#include "DeviceDisplay.h"
#include "NvOsSystemServices.h"

namespace {

TEST(DeviceDisplay, ModeListsFromTheCommandLine) {
    struct Case {
        const char* text;
        size_t count;
        DisplayMode first, last;
    };
    const Case cases[] = {
        {"5", 5, {800, 480, 16}, {720, 480, 16}},
        {"12", 12, {800, 480, 16}, {1024, 768, 16}},
        {"17", 17, {800, 480, 16}, {800, 480, 32}},
        {"64", 64, {800, 480, 16}, {1920, 1080, 8}},
        {"800x480x16,480x272x32", 2, {800, 480, 16}, {480, 272, 32}},
        {"1x1x1", 1, {1, 1, 1}, {1, 1, 1}},
    };
    // Covers counts outside 1 to 64, a missing part, a trailing comma, a depth and a width just
    // over their limits, a minus sign and a fourth part.
    const char* const refused[] = {"0",         "65",          "",           "five",
                                   "800x480",   "800x480x16,", "800x480x33", "8193x480x16",
                                   "800x-4x16", "800x480x16x2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<DisplayMode> modes;
        std::string error;
        ASSERT_TRUE(ParseDisplayModes(c.text, &modes, &error)) << error;
        ASSERT_EQ(modes.size(), c.count);
        EXPECT_EQ(modes.front(), c.first);
        EXPECT_EQ(modes.back(), c.last);
    }
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        std::vector<DisplayMode> modes;
        std::string error;
        EXPECT_FALSE(ParseDisplayModes(text, &modes, &error));
        // These messages quote the refused text, so a quotation mark must appear in each.
        EXPECT_NE(error.find('"'), std::string::npos) << error;
    }
    EXPECT_EQ(DefaultDisplayModes().size(), 5u);
}

TEST(DeviceDisplay, ChangesAreKeptAndHandedToTheHost) {
    std::vector<std::string> host;
    // Value-initialised, so the actions that are not set here are null.
    SNvOsHostActions actions{};
    actions.display = [](void* u, const char* change) {
        static_cast<std::vector<std::string>*>(u)->push_back(change);
        return false;  // taken or not, the device's display changes
    };
    NvOsHostActionsSet(&actions, &host);
    DeviceDisplay display;
    DisplayMode mode;
    ASSERT_TRUE(display.EnumSettings(2, &mode));
    // The default list has five modes, so index 5 is the first one past its end.
    EXPECT_FALSE(display.EnumSettings(5, &mode));
    EXPECT_EQ(display.ChangeSettings({480, 272, 16}, CDS_RESET), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(display.ChangeSettings({1, 2, 3}, CDS_RESET), DISP_CHANGE_BADMODE);
    EXPECT_EQ(display.Current(), (DisplayMode{480, 272, 16}));
    // Little-endian u32 values: 4 is off, 0 is on, and 2 is neither.
    const uint8_t off[4] = {4, 0, 0, 0}, on[4] = {0, 0, 0, 0}, odd[4] = {2, 0, 0, 0};
    EXPECT_EQ(display.ExtEscape(ESC_LCDC_POWER, off, 4), 1);
    EXPECT_FALSE(display.LcdcOn());
    EXPECT_EQ(display.ExtEscape(ESC_LCDC_POWER, odd, 4), 0);
    // Three bytes are too short for the u32, although the value in them would be valid.
    EXPECT_EQ(display.ExtEscape(ESC_LCDC_POWER, on, 3), -1);
    EXPECT_EQ(display.ExtEscape(0x321009, on, 4), 0);
    EXPECT_EQ(display.ExtEscape(ESC_LCDC_POWER, on, 4), 1);
    EXPECT_TRUE(display.LcdcOn());
    // The host list is a local variable, so the pointer to it must be withdrawn before the test
    // returns.
    NvOsHostActionsSet(nullptr, nullptr);
    EXPECT_EQ(host, (std::vector<std::string>{"mode 480x272x16", "escape 0x321008 4",
                                              "escape 0x321008 0"}));
    const auto changes = display.Changes();
    // Two mode changes and five escapes, of which the host saw three.
    ASSERT_EQ(changes.size(), 7u);
    EXPECT_EQ(changes[0].kind, DeviceDisplay::Change::Kind::Mode);
    EXPECT_EQ(changes[0].flags, CDS_RESET);
    EXPECT_EQ(changes[1].result, DISP_CHANGE_BADMODE);
    EXPECT_EQ(changes[2].value, 4u);
}

}  // namespace
