// The main page without its window: file-table rows, adding and removing
// files, the download mode, and the area buttons that the device's disk
// table sizes.
#include "BrovMainPage.h"

#include "BrovTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

using namespace brovtest;

namespace {

struct Area {
    const char* name;  // up to 16 bytes, taken without its NUL
    uint32_t sectors;
};

// A device information record with the given disk table.
std::array<uint8_t, kDeviceInfoSize> DeviceInfo(const std::vector<Area>& areas) {
    std::array<uint8_t, kDeviceInfoSize> info{};
    for (size_t k = 0; k < areas.size(); ++k) {
        uint8_t* entry = info.data() + kDiskTableOffset + k * kDiskEntrySize;
        for (int b = 0; b < 4; ++b) entry[b] = uint8_t(areas[k].sectors >> (8 * b));
        std::memcpy(entry + 4, areas[k].name, strnlen(areas[k].name, kDiskNameSize));
    }
    return info;
}

// The page's template: the column starts at (506, 31), 89 wide, 11 high.
std::array<BrovAreaButton, kAreaButtons> Template() {
    std::array<BrovAreaButton, kAreaButtons> buttons;
    for (int k = 0; k < kAreaButtons; ++k)
        buttons[size_t(k)] = {"Button1", false, true, 506,  31 + 11 * k + (k >= 7 ? 1 : 0),
                              89,        11,    "",   false};
    return buttons;
}

class MainPageTest : public ::testing::Test {
protected:
    MainPageTest() : params(&notice), page(params) { page.SetAreaGeometry(Template(), 290); }
    void Device(const std::vector<Area>& areas) {
        params.ClearDeviceInfo();
        const auto info = DeviceInfo(areas);
        params.SetDeviceInfo(info.data());
    }
    std::string P(const char* name) { return (dir / name).string(); }
    TempDir dir;
    RecordingNotice notice;
    BrovParams params;
    BrovMainPage page;
};

TEST_F(MainPageTest, AreaButtonsFromTheDiskTable) {
    struct Button {
        bool shown, enabled;
        std::string text;
        int y, height;
        bool tip;
    };
    const Button hidden{false, true, "Button1", -1, -1, false};
    const struct {
        const char* name;
        std::vector<Area> areas;
        int frame;  // the "Area Map" frame's height; the column is 30 less
        uint32_t ports;
        std::vector<Button> buttons;  // from button 0; y or height -1: as in the template
    } cases[] = {
        {"two areas share the column",
         {{"A", 1000}, {"B", 3000}},
         290,
         1,
         {{true, true, "A\n(500KB)", 31, 80, true},
          {true, true, "B\n(1500KB)", 111, 180, true},
          hidden}},
        {"no device", {}, 290, 1, {{true, false, "Unknown", 31, 260, false}, hidden}},
        {"one area",
         {{"USERDATA", 4000}},
         290,
         1,
         {{true, false, "Unknown", 31, 260, false}, hidden}},
        {"a slot of 0 sectors is no area",
         {{"BOOT", 2048}, {"EMPTY", 0}},
         290,
         1,
         {{true, false, "Unknown", 31, 260, false}, hidden}},
        {"more ports",
         {{"A", 1000}, {"B", 3000}},
         290,
         8,
         {{true, false, "MultiDownload", 31, 260, false}, {true, true, "Button1", -1, -1, false}}},
        {"sixteen ports, no device",
         {},
         290,
         16,
         {{true, false, "MultiDownload", 31, 260, false}, hidden}},
        {"names the window writes to itself",
         {{"MAIN", 2}, {"KERNEL", 2}, {"MTD", 2}, {"MAINX", 2}},
         150,
         1,
         {{true, false, "MAIN\n(1KB)", 31, 30, false},
          {true, false, "KERNEL\n(1KB)", 61, 30, false},
          {true, false, "MTD\n(1KB)", 91, 30, false},
          {true, true, "MAINX\n(1KB)", 121, 30, true}}},
        {"a 16-byte name without its NUL",
         {{"ABCDEFGHIJKLMNOP", 2048}, {"B", 2048}},
         100,
         1,
         {{true, true, "ABCDEFGHIJKLMNOP\n(1024KB)", 31, 35, true},
          {true, true, "B\n(1024KB)", 66, 35, true}}},
        // A column lower than 30 pixels an area gives each the 30 pixels.
        {"column too low",
         {{"A", 1}, {"B", 100000}},
         50,
         1,
         {{true, true, "A\n(0KB)", 31, 30, true}, {true, true, "B\n(50000KB)", 61, 30, true}}},
        // Sizes whose sum passes 32 bits still share the column.
        {"sizes past 32 bits",
         {{"A", 0xFFFFFFFFu}, {"B", 0xFFFFFFFFu}, {"C", 2}},
         290,
         1,
         {{true, true, "A\n(2147483647KB)", 31, 114, true},
          {true, true, "B\n(2147483647KB)", 145, 114, true},
          {true, true, "C\n(1KB)", 259, 30, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.SetAreaGeometry(Template(), c.frame);
        params.portCount = c.ports;
        Device(c.areas);
        page.RefreshPage();
        const auto& buttons = page.AreaButtons();
        for (size_t k = 0; k < c.buttons.size(); ++k) {
            SCOPED_TRACE(k);
            const Button& want = c.buttons[k];
            EXPECT_EQ(buttons[k].shown, want.shown);
            EXPECT_EQ(buttons[k].enabled, want.enabled);
            EXPECT_EQ(buttons[k].text, want.text);
            EXPECT_EQ(buttons[k].y, want.y == -1 ? Template()[k].y : want.y);
            EXPECT_EQ(buttons[k].height, want.height == -1 ? Template()[k].height : want.height);
            EXPECT_EQ(buttons[k].tooltips, want.tip);
            if (want.tip) {
                EXPECT_EQ(buttons[k].tooltip, kAreaButtonTip);
            }
            EXPECT_EQ(buttons[k].x, 506);
            EXPECT_EQ(buttons[k].width, 89);
        }
    }
}

TEST_F(MainPageTest, TenAreasInALowColumnGetThirtyPixelsEach) {
    std::vector<Area> areas;
    const char* names[] = {"A0", "A1", "A2", "A3", "A4",  "A5",
                           "A6", "A7", "A8", "A9", "A10", "A11"};
    for (const char* name : names) areas.push_back({name, 1000});
    Device(areas);
    page.SetAreaGeometry(Template(), 230);
    page.RefreshPage();
    for (int k = 0; k < kAreaButtons; ++k) {
        EXPECT_TRUE(page.AreaButtons()[size_t(k)].shown) << k;
        EXPECT_EQ(page.AreaButtons()[size_t(k)].height, 30) << k;
        EXPECT_EQ(page.AreaButtons()[size_t(k)].y, 31 + 30 * k) << k;
    }
    EXPECT_EQ(page.Areas()[11].Name(), "A11") << "slots past ten are kept, with no button";
}

TEST_F(MainPageTest, HeightsFillTheColumnWithoutWrapping) {
    // By property: whatever the sizes, every button is at least 30 pixels, and
    // with room to share the column is never overfilled.
    std::array<BrovAreaSlot, kAreaCount> slots{};
    uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        int n = 0;
        for (int k = 0; k < kAreaButtons; ++k) {
            seed = seed * 1103515245u + 12345u;
            slots[size_t(k)].sectors = (seed >> 8) % 3 == 0 ? 0 : seed;
            slots[size_t(k)].name[0] = 'A';
            n += slots[size_t(k)].Present() ? 1 : 0;
        }
        const int column = int(seed % 600);
        const auto heights = BrovAreaHeights(slots, column);
        int sum = 0;
        for (int k = 0; k < kAreaButtons; ++k) {
            EXPECT_EQ(heights[size_t(k)] >= 30, slots[size_t(k)].Present());
            sum += heights[size_t(k)];
        }
        EXPECT_LE(sum, std::max(column, 30 * n)) << round;
    }
}

TEST_F(MainPageTest, FileRowsAddDropDeleteAndChecks) {
    MakeRom(dir / "boot.rom", "_B__", 5000, {{104, "V7  52XX"}});
    MakeRom(dir / "main.rom", "_M__", 3000);
    WriteText(dir / "notes.txt", "plain text");
    page.OnDropFiles({P("main.rom"), P("notes.txt"), P("boot.rom")});
    ASSERT_EQ(notice.texts.size(), 1u);
    EXPECT_EQ(notice.texts[0], "Error! - Not supported file\n\"" + P("notes.txt") + "\"");
    const auto& rows = page.Rows();
    ASSERT_EQ(rows.size(), 2u);
    const auto items = params.FileList().Items();
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(rows[k].checked);
        EXPECT_EQ(rows[k].path, items[k].path);
        EXPECT_EQ(rows[k].size, items[k].sizeText);
        EXPECT_EQ(rows[k].target, items[k].target);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%.8X", unsigned(items[k].crc));
        EXPECT_EQ(rows[k].crc, crc);
        EXPECT_EQ(rows[k].time, BrovMainPage::TimeText(items[k].time));
        EXPECT_FALSE(rows[k].time.empty());
    }
    EXPECT_EQ(rows[0].target, "BOOT") << "the list keeps its order, not the drop's";

    page.OnItemChanged(1, false);
    EXPECT_EQ(params.FileList().Items()[1].check, 0u) << "at once, before any refresh";
    page.RefreshPage();
    EXPECT_FALSE(page.Rows()[1].checked);

    page.OnDeleteKey(-1);
    EXPECT_EQ(page.Rows().size(), 2u);
    page.OnDeleteKey(0);
    ASSERT_EQ(page.Rows().size(), 1u);
    EXPECT_EQ(page.Rows()[0].path, P("main.rom"));
    page.OnDeleteKey(5);
    EXPECT_EQ(page.Rows().size(), 1u);
}

TEST_F(MainPageTest, AddFileRefusalsNameThePath) {
    MakeRom(dir / "main.rom", "_M__", 3000);
    const std::string deep = (dir / std::string(250, 'x')).string() + "/main.rom";
    const struct {
        std::string edit;
        std::string box;  // empty: none
        size_t rows;
    } cases[] = {
        {P("missing.rom"),
         "Error! - The file cannot be opened\n\"" + P("missing.rom") +
             "\": No such file or directory",
         0},
        {"", "", 0},
        {deep, "Error! - The path is longer than 259 bytes\n\"" + deep + "\"", 0},
        // A FIFO once held the window for good, waiting for a writer; a
        // folder was listed as a file.
        {P("fifo"), "Error! - The file cannot be opened\n\"" + P("fifo") + "\": a FIFO, not a file",
         0},
        {P("folder"),
         "Error! - The file cannot be opened\n\"" + P("folder") + "\": a folder, not a file", 0},
        {P("main.rom"), "", 1},
    };
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    fs::create_directories(dir / std::string(250, 'x'));
    fs::copy_file(dir / "main.rom", deep);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        notice.texts.clear();
        page.OnAddFile(c.edit);
        EXPECT_EQ(notice.texts,
                  c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        EXPECT_EQ(page.Rows().size(), c.rows);
    }
    notice.texts.clear();
    page.OnDropFiles({deep});
    EXPECT_EQ(notice.texts.size(), 1u) << "a dropped path is held to the same limit";
}

TEST_F(MainPageTest, DownloadModeAndItsWarning) {
    EXPECT_FALSE(page.WarningShown());
    for (int mode : {1, 0, 2, 0}) {
        page.OnDownloadModeChange(mode);
        EXPECT_EQ(params.formatMode, uint32_t(mode));
        EXPECT_EQ(page.WarningShown(), mode != 0);
    }
}

TEST_F(MainPageTest, AreaButtonsOpenTheImageDialogThroughTheHook) {
    MakeRom(dir / "image.rom", "_M__", 3000);
    struct Call {
        int area;
        std::string name;
        uint32_t sectors;
    };
    std::vector<Call> calls;
    bool answer = true;
    page.SetAreaImageHook([&](BrovParams& p, int area, const std::string& name, uint32_t sectors) {
        EXPECT_EQ(&p, &params);
        calls.push_back({area, name, sectors});
        fs::copy_file(dir / "image.rom", p.areas[size_t(area)].temporaryImagePath,
                      fs::copy_options::overwrite_existing);
        return answer;
    });
    for (int k = 0; k < kAreaCount; ++k)
        params.areas[size_t(k)].temporaryImagePath =
            P(("area" + std::to_string(k) + ".rom").c_str());
    Device({{"BOOT", 2048}, {"ABCDEFGHIJKLMNOP", 4096}, {"", 0}, {"USERDATA", 100}});

    page.RefreshPage();
    page.OnAreaButton(0);
    EXPECT_TRUE(calls.empty()) << "area 0 waits for a boot ROM of firmware type 1";
    page.OnAreaButton(2);
    EXPECT_TRUE(calls.empty()) << "no area in slot 2";

    page.OnAreaButton(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(calls[0].sectors, 4096u);
    ASSERT_EQ(page.Rows().size(), 1u);
    EXPECT_EQ(page.Rows()[0].path, P("area1.rom"));

    answer = false;
    page.OnAreaButton(3);
    EXPECT_EQ(page.Rows().size(), 1u) << "a cancelled dialog adds nothing";

    MakeRom(dir / "boot.rom", "_B__", 5000, {{104, "V7  52XX"}});
    page.AddFileAndRefresh(P("boot.rom"), 1);
    answer = true;
    const size_t before = page.Rows().size();
    page.OnAreaButton(0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].area, 0);
    EXPECT_EQ(page.Rows().size(), before) << "area 0's image is not added";
}

TEST(MainPageTime, LocalTimeText) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(BrovMainPage::TimeText(1265353964), "02/05/10 07:12");
    EXPECT_EQ(BrovMainPage::TimeText(INT64_MAX), "");
    unsetenv("TZ");
    tzset();
}

}  // namespace
