// The V6 settings: defaults, forms in the files, the target sequence, the
// hidden-area map and the derived values.
#include "BrovV6Config.h"
#include "PrivateProfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

class Notices : public BrovNotice {
public:
    void ShowNotice(BrovNoticeKind kind, const std::string& text, const std::string&) override {
        kinds.push_back(kind);
        texts.push_back(text);
    }
    std::vector<BrovNoticeKind> kinds;
    std::vector<std::string> texts;
};

class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() {
        std::string pattern = (fs::temp_directory_path() / "v6cfg-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        fs::create_directory(dir_ / "windows");
        fs::create_directory(dir_ / "prog");
        nvprofile::SetWindowsFolder((dir_ / "windows").string());
        config_.SetFileNames((dir_ / "prog").string());
        config_.SetNotice(&notices_);
    }
    ~ConfigTest() override {
        nvprofile::SetWindowsFolder("");
        fs::remove_all(dir_);
    }
    std::string Windows(const std::string& name) const {
        return (dir_ / "windows" / name).string();
    }
    std::string Text(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Put(const char* section, const std::string& key, const std::string& value,
             const std::string& file) {
        ASSERT_EQ(WritePrivateProfileStringA(section, key.c_str(), value.c_str(), file.c_str()), 1);
    }
    void WriteBytes(const std::string& path, size_t length) const {
        std::ofstream(path, std::ios::binary) << std::string(length, 'h');
    }
    std::map<std::string, std::string> PythonReads(const std::string& file) const {
        const std::string script = (dir_ / "read.py").string();
        std::ofstream(script) << "import configparser, sys\n"
                                 "c = configparser.RawConfigParser(strict=False)\n"
                                 "c.optionxform = str\n"
                                 "c.read(sys.argv[1], encoding='latin-1')\n"
                                 "for s in c.sections():\n"
                                 "    for k, v in c.items(s):\n"
                                 "        print(s + '|' + k + '|' + v)\n";
        std::map<std::string, std::string> result;
        FILE* pipe = popen(("python3 " + script + " '" + file + "'").c_str(), "r");
        if (!pipe) return result;
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            const size_t second = text.find('|', text.find('|') + 1);
            result[text.substr(0, second)] = text.substr(second + 1);
        }
        pclose(pipe);
        return result;
    }

    fs::path dir_;
    Notices notices_;
    Config config_;
};

TEST_F(ConfigTest, DefaultsWithoutAnyFile) {
    config_.Load(0, 0);
    EXPECT_EQ(config_.m_CurrentIni, "BROV_V6_0.INI");
    for (int k = 0; k < 7; ++k) EXPECT_EQ(config_.m_NickNames[k], "Config " + std::to_string(k));
    EXPECT_EQ(config_.m_NickNames[7], "My INI");
    EXPECT_EQ(config_.m_LogLevel, 1);
    EXPECT_EQ(config_.m_UsbTimeout, 5000);
    EXPECT_EQ(config_.m_UsbPingTimeout, 300);
    EXPECT_EQ(config_.m_HiddenAreaSizeKB, 34816);
    EXPECT_EQ(config_.m_PartitionNum, 1);
    EXPECT_EQ(config_.m_CpuType, -1);
    EXPECT_EQ(config_.m_BootSizeKB, 6144);
    EXPECT_EQ(config_.m_WriteBootLoader, 1);
    EXPECT_EQ(config_.m_WriteKernel, 1);
    EXPECT_EQ(config_.m_KernelSizeKB, 4096);
    EXPECT_EQ(config_.m_RamdiskSizeKB, 16384);
    EXPECT_EQ(config_.m_TargetCount, 1);
    EXPECT_EQ(config_.m_TargetMemories[0], 0);
    EXPECT_EQ(config_.m_IniPaths[7], (dir_ / "prog" / "BROV_V6_My.INI").string());
    EXPECT_TRUE(notices_.texts.empty());
}

TEST_F(ConfigTest, HexFormsRoundTripAndPythonReadsTheSave) {
    config_.Load(0, 0);
    config_.m_BaseAddress = 0x20000000;
    config_.m_CustomBase = 0xC0008000;
    config_.m_FixIniOption = 0x80000000u;
    config_.m_DownloadOption = 2;
    config_.m_UseAutoSize = 1;
    config_.m_UseNandRootfs = 5;
    config_.m_PartitionLabel[2] = "MUSIC";
    config_.m_NickNames[3] = "Factory";
    config_.m_CpuType = 3;
    EXPECT_EQ(config_.Save(), 0);

    const auto set = PythonReads(Windows("BROV_V6_0.INI"));
    EXPECT_EQ(set.at("Target Section|Base Address"), "0x20000000");
    EXPECT_EQ(set.at("Target Section|Custom Base"), "0xC0008000");
    EXPECT_EQ(set.at("ETC|Fix INI Option"), "0x80000000");
    EXPECT_EQ(set.at("ETC|Download Option"), "0x02");
    EXPECT_EQ(set.at("ETC|DumpImage Option"), "0x00");
    EXPECT_EQ(set.at("Target Section|Use Nand Rootfs"), "1");
    EXPECT_EQ(set.at("Target Section|CPU TYPE"), "3");
    EXPECT_EQ(set.at("Host Section|Kerel File Size(KB)"), "4096");
    EXPECT_EQ(set.at("Host Section|WIFI Host Identfier No Auto Increment"), "0");
    EXPECT_EQ(set.at("Host Section|Partition2 Volume Label"), "MUSIC");
    EXPECT_EQ(set.at("Logo Image Section|Logo Image Type"), "0");
    const auto cfg = PythonReads(Windows("BROV_V6_CFG.INI"));
    EXPECT_EQ(cfg.at("Config Section|INI Index"), "0");
    EXPECT_EQ(cfg.at("Config Section|INI3 Nick Name"), "Factory");

    Config again;
    again.SetFileNames((dir_ / "prog").string());
    again.Load(0, 0);
    EXPECT_EQ(again.m_BaseAddress, 0x20000000u);
    EXPECT_EQ(again.m_CustomBase, 0xC0008000u);
    EXPECT_EQ(again.m_FixIniOption, 0x80000000u);
    EXPECT_EQ(again.m_DownloadOption, 2u);
    EXPECT_EQ(again.m_UseAutoSize, 1);
    EXPECT_EQ(again.m_NickNames[3], "Factory");
    EXPECT_EQ(again.m_PartitionLabel[2], "MUSIC");
}

TEST_F(ConfigTest, TargetSequences) {
    struct Case {
        int use;
        const char* text;
        std::vector<int> targets;
    };
    const Case cases[] = {
        {1, "NAND+HDD+FLOPPY", {1, 6}},
        {1, "nand+hdd+floppy", {0}},
        {0, "NAND+HDD", {0}},
        {1, "OMNIDISK+NOR+EEPROM+SFLASH", {3, 2, 4, 5}},
        {1, "", {0}},
        {1, "NAND++NOR+", {1, 2}},
        {1, " NAND", {0}},
        {1,
         "NAND+NAND+NAND+NAND+NAND+NAND+NOR+NOR+NOR+NOR+HDD+HDD",
         {1, 1, 1, 1, 1, 1, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        config_.m_UseTargetSequence = c.use;
        config_.m_TargetSequence = c.text;
        config_.ParseTargetSequence();
        ASSERT_EQ(config_.m_TargetCount, int(c.targets.size()));
        for (size_t k = 0; k < c.targets.size(); ++k)
            EXPECT_EQ(config_.m_TargetMemories[k], c.targets[k]);
    }
    // Load parses what it read.
    Put("Target Section", "Use Target Sequence", "1", Windows("BROV_V6_0.INI"));
    Put("Target Section", "Target Sequence", "HDD+NAND", Windows("BROV_V6_0.INI"));
    config_.Load(0, 0);
    EXPECT_EQ(config_.m_TargetCount, 2);
    EXPECT_EQ(config_.m_TargetMemories[0], 6);
}

TEST_F(ConfigTest, IniIndexChoosesTheSetAndABadOneTheFirst) {
    struct Case {
        const char* index;
        int expected;
        std::string file;
    };
    const Case cases[] = {
        {"3", 3, "BROV_V6_3.INI"},
        {"7", 7, (dir_ / "prog" / "BROV_V6_My.INI").string()},
        {"8", 0, "BROV_V6_0.INI"},
        {"-1", 0, "BROV_V6_0.INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Put("Config Section", "INI Index", c.index, Windows("BROV_V6_CFG.INI"));
        config_.Load(0, 0);
        EXPECT_EQ(config_.m_IniIndex, c.expected);
        EXPECT_EQ(config_.m_CurrentIni, c.file);
    }
    config_.Load(1, 5);
    EXPECT_EQ(config_.m_CurrentIni, "BROV_V6_5.INI");
}

TEST_F(ConfigTest, CommandLineIniStaysInUseAcrossSwitches) {
    const std::string own = (dir_ / "own.ini").string();
    Put("Host Section", "LOG Level", "0", own);
    config_.m_UseCommandLineIni = 1;
    config_.m_CommandLineIni = own;
    config_.Load(1, 4);
    EXPECT_EQ(config_.m_CurrentIni, own);
    EXPECT_EQ(config_.m_LogLevel, 0);
    EXPECT_EQ(config_.m_IniIndex, 4);
    config_.m_UsbTimeout = 777;
    config_.Save();
    EXPECT_NE(Text(own).find("USB Timeout Value=777"), std::string::npos);
    EXPECT_FALSE(fs::exists(Windows("BROV_V6_4.INI")));
    EXPECT_NE(Text(Windows("BROV_V6_CFG.INI")).find("INI Index=4"), std::string::npos);
}

TEST_F(ConfigTest, AFailedSaveWarnsAndNamesTheFile) {
    config_.m_UseCommandLineIni = 1;
    config_.m_CommandLineIni = "/proc/no-such-folder/own.ini";
    config_.Save();
    ASSERT_EQ(notices_.texts.size(), 1u);
    EXPECT_EQ(notices_.kinds[0], BrovNoticeKind::Warning);
    EXPECT_EQ(notices_.texts[0],
              "The settings could not be saved to \"/proc/no-such-folder/own.ini\".");
}

TEST_F(ConfigTest, DefaultHiddenMapIsWrittenAndLoads) {
    config_.Load(0, 0);
    const std::string images = (dir_ / "hidden").string();
    fs::create_directory(images);
    config_.m_HiddenImagePath = images;
    const std::pair<const char*, size_t> files[] = {
        {"410FONT_.KVN", 5376}, {"UNICP437.TBL", 4},   {"UNICP850.TBL", 1},   {"UNICP932.TBL", 132},
        {"UNICP936.TBL", 197},  {"UNICP949.TBL", 220}, {"UNICP950.TBL", 154},
    };
    for (const auto& [name, sectors] : files) WriteBytes(images + "/" + name, sectors * 512 - 100);
    EXPECT_EQ(config_.LoadHiddenAreaMap(6084), 1)
        << (notices_.texts.empty() ? "" : notices_.texts.back());
    ASSERT_EQ(config_.m_HiddenItems.Count(), 7u);
    EXPECT_EQ(config_.m_HiddenItems.Items()[6].start, 5930u);
    EXPECT_EQ(config_.m_HiddenItems.Items()[6].size, 154u);
    EXPECT_EQ(config_.m_HiddenItems.Items()[0].name, images + "/410FONT_.KVN");
    const std::string ini = Text(Windows("BROV_V6_0.INI"));
    EXPECT_NE(ini.find("Total Fragment=7"), std::string::npos);
    EXPECT_NE(ini.find("F6 Start=5930"), std::string::npos);
    EXPECT_NE(ini.find("F6 Name=UNICP950.TBL"), std::string::npos);
    // One sector short of the last file's end.
    EXPECT_EQ(config_.LoadHiddenAreaMap(6083), 0);
}

TEST_F(ConfigTest, HiddenMapErrors) {
    const std::string images = (dir_ / "hidden").string();
    fs::create_directory(images);
    WriteBytes(images + "/a.bin", 6000);
    WriteBytes(images + "/b.bin", 512);
    WriteBytes(images + "/empty.bin", 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        uint32_t capacity;
        std::string error;  // empty: loads
        uint32_t items;
    };
    const Case cases[] = {
        {"eleven",
         {{"Total Fragment", "11"}},
         1000,
         "Total Fragment Key is wrong. Please check BROV_V6_0.INI",
         0},
        {"negative",
         {{"Total Fragment", "-2"}},
         1000,
         "Total Fragment Key is wrong. Please check BROV_V6_0.INI",
         0},
        {"overlap",
         {{"Total Fragment", "2"},
          {"F0 Start", "0"},
          {"F0 Name", "a.bin"},
          {"F1 Start", "10"},
          {"F1 Name", "b.bin"}},
         1000,
         "F1 Start Key is overlaped with previous key. Please check BROV_V6_0.INI",
         1},
        {"gap",
         {{"Total Fragment", "2"},
          {"F0 Start", "0"},
          {"F0 Name", "a.bin"},
          {"F1 Start", "20"},
          {"F1 Name", "b.bin"}},
         1000,
         "",
         2},
        {"missing start",
         {{"Total Fragment", "1"}, {"F0 Name", "a.bin"}},
         1000,
         "F0 Start Key does not found . Please check BROV_V6_0.INI",
         0},
        {"beyond capacity",
         {{"Total Fragment", "1"}, {"F0 Start", "1001"}, {"F0 Name", "b.bin"}},
         1000,
         "F0 Start Key is out of range[1001]. Please check BROV_V6_0.INI",
         0},
        {"start at capacity",
         {{"Total Fragment", "1"}, {"F0 Start", "1000"}, {"F0 Name", "b.bin"}},
         1000,
         "F0 Start Key is bigger than Hidden size[1] . Please check BROV_V6_0.INI",
         0},
        {"empty file at capacity",
         {{"Total Fragment", "1"}, {"F0 Start", "1000"}, {"F0 Name", "empty.bin"}},
         1000,
         "",
         1},
        {"missing file",
         {{"Total Fragment", "1"}, {"F0 Start", "0"}, {"F0 Name", "none.bin"}},
         1000,
         "F0 Name Key is wrong \n[" + images +
             "/none.bin] can not open.\nPlease check PATH or BROV_V6_0.INI",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Windows("BROV_V6_0.INI"));
        for (const auto& [key, value] : c.keys)
            Put("Hidden Area Map Section", key, value, Windows("BROV_V6_0.INI"));
        config_.Load(0, 0);
        config_.m_HiddenImagePath = images;
        notices_.texts.clear();
        EXPECT_EQ(config_.LoadHiddenAreaMap(c.capacity), c.error.empty() ? 1 : 0);
        if (c.error.empty()) {
            EXPECT_TRUE(notices_.texts.empty());
        } else {
            ASSERT_EQ(notices_.texts.size(), 1u);
            EXPECT_EQ(notices_.texts[0], c.error);
            EXPECT_EQ(notices_.kinds[0], BrovNoticeKind::Error);
        }
        EXPECT_EQ(config_.m_HiddenItems.Count(), c.items);
    }
}

TEST_F(ConfigTest, DerivedValues) {
    struct Base {
        int useCustom, cpu;
        uint32_t base, custom, expected;
    };
    const Base bases[] = {
        {1, 3, 0x1000, 0x5000, 0x5000},    {0, 3, 0, 0x5000, 0x20000000},
        {0, 3, 0x30000000, 0, 0x30000000}, {0, 4, 0, 0, 0x40000000},
        {0, 5, 0x1234, 0, 0x1234},         {0, -1, 0x1234, 0, 0},
    };
    for (const Base& b : bases) {
        config_.m_UseCustomBase = b.useCustom;
        config_.m_CpuType = b.cpu;
        config_.m_BaseAddress = b.base;
        config_.m_CustomBase = b.custom;
        EXPECT_EQ(config_.BootBaseAddress(), b.expected) << b.cpu;
    }
    config_.m_SerialCount = 0xFFFF;
    config_.m_BtUseAddress = 1;
    config_.m_BtLap = 0xFFFFFF;
    config_.m_WifiUseMac = 1;
    config_.m_WifiNoAutoIncrement = 1;
    config_.m_WifiNic = 5;
    EXPECT_EQ(config_.AdvanceSerial(), 1);
    EXPECT_EQ(config_.m_SerialCount, 0);
    EXPECT_EQ(config_.m_BtLap, 0u);
    EXPECT_EQ(config_.m_WifiNic, 5u);
    config_.m_BtFixLap = 1;
    config_.m_WifiNoAutoIncrement = 0;
    config_.AdvanceSerial();
    EXPECT_EQ(config_.m_SerialCount, 1);
    EXPECT_EQ(config_.m_BtLap, 0u);
    EXPECT_EQ(config_.m_WifiNic, 6u);

    const std::tuple<int, int, int, bool> logos[] = {
        {0, 480, 272, false}, {1, 480, 272, true},  {2, 800, 480, false},
        {3, 800, 480, true},  {9, 480, 272, false},
    };
    for (const auto& [type, width, height, color32] : logos) {
        config_.m_LogoImageType = type;
        const LogoGeometryT g = config_.LogoGeometry();
        EXPECT_EQ(g.width, width) << type;
        EXPECT_EQ(g.height, height) << type;
        EXPECT_EQ(g.color32, color32) << type;
    }
}

TEST(HiddenItemList, KeepsOrderAndClears) {
    HiddenItemList list;
    EXPECT_EQ(list.AddItem("a", 0, 1), 1);
    EXPECT_EQ(list.AddItem("b", 5, 2), 1);
    EXPECT_EQ(list.AddItem("c", 9, 3), 1);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Items()[1].name, "b");
    EXPECT_EQ(list.Items()[2].start, 9u);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.Items().empty());
}

}  // namespace

// Paths longer than the classic 259 characters come back whole: a cut one
// would name another file.
TEST_F(ConfigTest, LongTextsReadBackWhole) {
    config_.Load(0, 0);
    const std::string folder = "/data/" + std::string(300, 'f');
    config_.m_LinuxKernelPath = folder + "/zImage";
    config_.m_RamdiskPath = folder + "/" + std::string(700, 'r') + ".img";
    config_.m_VendorName = std::string(259, 'v');
    EXPECT_EQ(config_.Save(), 0);
    Config again;
    again.SetFileNames((dir_ / "prog").string());
    again.Load(0, 0);
    EXPECT_EQ(again.m_LinuxKernelPath, config_.m_LinuxKernelPath);
    EXPECT_EQ(again.m_RamdiskPath, config_.m_RamdiskPath);
    EXPECT_EQ(again.m_VendorName, config_.m_VendorName);
    EXPECT_EQ(again.m_WinceKernelPath, "");
}
