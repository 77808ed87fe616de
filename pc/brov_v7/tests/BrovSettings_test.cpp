#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "BrovParams.h"
#include "BrovTestSupport.h"

namespace {

using namespace brovtest;

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        fs::create_directory(windows / "prog");
        programFolder = (windows / "prog").string();
    }
    std::unique_ptr<BrovParams> Fresh() {
        auto p = std::make_unique<BrovParams>(&notice);
        p->programFolder = programFolder;
        return p;
    }
    // Every section, key and value in the file, as Python's configparser reads it.
    std::map<std::string, std::string> PythonReads(const fs::path& file) {
        fs::path script = windows / "read.py";
        WriteText(script,
                  "import configparser, sys\n"
                  "c = configparser.RawConfigParser(strict=False)\n"
                  "c.optionxform = str\n"
                  "c.read(sys.argv[1], encoding='latin-1')\n"
                  "for s in c.sections():\n"
                  "    for k, v in c.items(s):\n"
                  "        print(s + '|' + k + '|' + v)\n");
        std::string command = "python3 " + script.string() + " " + file.string();
        std::map<std::string, std::string> result;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return result;
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            size_t second = text.find('|', text.find('|') + 1);
            result[text.substr(0, second)] = text.substr(second + 1);
        }
        pclose(pipe);
        return result;
    }
    void FillProject(BrovParams& p) {
        MakeRom(windows / "boot.rom", "_B__", 4096, {{104, "V7  52XX"}});
        MakeRom(windows / "main.rom", "_M__", 4096);
        p.AddFile((windows / "boot.rom").string(), 1, 1);
        p.AddFile((windows / "main.rom").string(), 0, 1);
        for (int a = 0; a < kAreaCount; ++a) {
            p.areas[a].temporaryImagePath = "/tmp/area" + std::to_string(a) + ".img";
            p.areas[a].partitionCount = 1 + a % 4;
            for (int i = 0; i < kAreaPartitions; ++i) {
                auto& part = p.areas[a].partitions[i];
                part.type = (a + i) % 2;
                part.sectors = 0x80000000u + a * 4 + i;
                part.volumeLabel = "VOL" + std::to_string(a) + "_" + std::to_string(i);
                part.useSourceFolder = 1;
                part.sourceFolder = "/src/" + std::to_string(a);
                part.imageFile = "C:\\images\\p" + std::to_string(i) + ".img";
                part.partitionType = static_cast<uint8_t>(0x0B + i);
            }
        }
        p.useCustomBaseAddress = 1;
        p.customBaseAddress = 0xFFFFFFFF;
        p.overwriteSerialNumber = 1;
        p.serialCustomNumber = 0xEF;
        p.serialProductNumber = 0x34;
        p.serialCount = 0xFFFE;
        p.useBluetoothAddress = 1;
        p.fixLap = 1;
        p.bluetoothNap = 0xABCD;
        p.bluetoothUap = 0xEF;
        p.bluetoothLap = 0x123456;
        p.useWifiMacAddress = 1;
        p.fixNic = 1;
        p.wifiOui = 0xA1B2C3;
        p.wifiNic = 0xD4E5F6;
        p.writeLogoImage = 1;
        p.logoImageType = 3;
        p.logoImageFilePath = "/logos/\"quoted\" logo.bmp";
        p.nandBinFilePath = "/out/total.bin";
        p.nandBinDumpFilePath = "/out/dump.bin";
    }
    void ExpectSameProject(BrovParams& a, BrovParams& b) {
        auto la = a.FileList().Items(), lb = b.FileList().Items();
        ASSERT_EQ(la.size(), lb.size());
        for (size_t i = 0; i < la.size(); ++i) {
            EXPECT_EQ(la[i].path, lb[i].path);
            EXPECT_EQ(la[i].check, lb[i].check);
        }
        for (int x = 0; x < kAreaCount; ++x) {
            EXPECT_EQ(a.areas[x].temporaryImagePath, b.areas[x].temporaryImagePath);
            EXPECT_EQ(a.areas[x].partitionCount, b.areas[x].partitionCount);
            for (int i = 0; i < kAreaPartitions; ++i) {
                const auto &pa = a.areas[x].partitions[i], &pb = b.areas[x].partitions[i];
                EXPECT_EQ(pa.type, pb.type);
                EXPECT_EQ(pa.sectors, pb.sectors);
                EXPECT_EQ(pa.volumeLabel, pb.volumeLabel);
                EXPECT_EQ(pa.useSourceFolder, pb.useSourceFolder);
                EXPECT_EQ(pa.sourceFolder, pb.sourceFolder);
                EXPECT_EQ(pa.imageFile, pb.imageFile);
                EXPECT_EQ(pa.partitionType, pb.partitionType);
            }
        }
        EXPECT_EQ(a.useCustomBaseAddress, b.useCustomBaseAddress);
        EXPECT_EQ(a.customBaseAddress, b.customBaseAddress);
        EXPECT_EQ(a.overwriteSerialNumber, b.overwriteSerialNumber);
        EXPECT_EQ(a.serialCustomNumber, b.serialCustomNumber);
        EXPECT_EQ(a.serialProductNumber, b.serialProductNumber);
        EXPECT_EQ(a.serialCount, b.serialCount);
        EXPECT_EQ(a.useBluetoothAddress, b.useBluetoothAddress);
        EXPECT_EQ(a.fixLap, b.fixLap);
        EXPECT_EQ(a.bluetoothNap, b.bluetoothNap);
        EXPECT_EQ(a.bluetoothUap, b.bluetoothUap);
        EXPECT_EQ(a.bluetoothLap, b.bluetoothLap);
        EXPECT_EQ(a.useWifiMacAddress, b.useWifiMacAddress);
        EXPECT_EQ(a.fixNic, b.fixNic);
        EXPECT_EQ(a.wifiOui, b.wifiOui);
        EXPECT_EQ(a.wifiNic, b.wifiNic);
        EXPECT_EQ(a.writeLogoImage, b.writeLogoImage);
        EXPECT_EQ(a.logoImageType, b.logoImageType);
        EXPECT_EQ(a.logoImageFilePath, b.logoImageFilePath);
        EXPECT_EQ(a.nandBinFilePath, b.nandBinFilePath);
        EXPECT_EQ(a.nandBinDumpFilePath, b.nandBinDumpFilePath);
    }

    WindowsFolder windows;
    std::string programFolder;
    RecordingNotice notice;
};

TEST_F(SettingsTest, DefaultsWithoutFiles) {
    auto p = Fresh();
    p->LoadCfgIni();
    EXPECT_EQ(p->projectIndex, 0u);
    EXPECT_EQ(p->projectFileName, "BROV_V7_0.INI");
    for (int i = 0; i < kProjectCount; ++i)
        EXPECT_EQ(p->projectNickNames[i], "Project " + std::to_string(i));
    EXPECT_EQ(p->portCount, 1u);
    for (const auto& name : p->portNames) EXPECT_EQ(name, "Port?");
    p->LoadProjectIni();
    EXPECT_EQ(p->FileList().GetCount(), 0u);
    EXPECT_EQ(p->areas[19].partitionCount, 1u);
    EXPECT_EQ(p->areas[19].partitions[3].partitionType, 11);
    EXPECT_EQ(p->logoImageFilePath, "");
    EXPECT_TRUE(notice.texts.empty());
}

TEST_F(SettingsTest, ProjectIndexSelectsTheFile) {
    struct Case {
        uint32_t index;
        std::string file;
    } cases[] = {{0, "BROV_V7_0.INI"},
                 {6, "BROV_V7_6.INI"},
                 {7, programFolder + "\\BROV_V7_My.INI"},
                 {9, programFolder + "\\BROV_V7_My.INI"},
                 {0x80000000u, programFolder + "\\BROV_V7_My.INI"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        WritePrivateProfileStringA("Proejct Section", "Project INI Index",
                                   std::to_string(int(c.index)).c_str(), "BROV_V7_CFG.ini");
        auto p = Fresh();
        p->LoadCfgIni();
        EXPECT_EQ(p->projectIndex, c.index);
        EXPECT_EQ(p->projectFileName, c.file);
    }
    // The "My" project file lands in the program folder.
    auto p = Fresh();
    p->SetProjectIndex(9);
    p->serialCount = 77;
    p->SaveProjectIni();
    EXPECT_EQ(GetPrivateProfileIntA("Option Section", "Serial Number\\Count", 0,
                                    (windows / "prog" / "BROV_V7_My.INI").c_str()),
              77u);
}

TEST_F(SettingsTest, FileListStopsAtTheFirstEmptyPath) {
    MakeRom(windows / "boot.rom", "_B__", 4096, {{104, "V7  52XX"}});
    MakeRom(windows / "main.rom", "_M__", 4096);
    MakeRom(windows / "kernel.rom", "_K__", 4096);
    const char* file = "BROV_V7_0.INI";
    WritePrivateProfileStringA("File List Section", "Count", "5", file);
    WritePrivateProfileStringA("File List Section", "File0Check", "1", file);
    WritePrivateProfileStringA("File List Section", "File0Path", (windows / "main.rom").c_str(),
                               file);
    WritePrivateProfileStringA("File List Section", "File1Check", "0", file);
    WritePrivateProfileStringA("File List Section", "File1Path", (windows / "boot.rom").c_str(),
                               file);
    WritePrivateProfileStringA("File List Section", "File2Path", "", file);
    WritePrivateProfileStringA("File List Section", "File3Check", "1", file);
    WritePrivateProfileStringA("File List Section", "File3Path", (windows / "kernel.rom").c_str(),
                               file);
    WritePrivateProfileStringA("Area Section", "Area 3's Disk Partition 2 Partition Type", "0x183",
                               file);
    auto p = Fresh();
    p->LoadProjectIni();
    auto items = p->FileList().Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].target, "BOOT");
    EXPECT_EQ(items[0].check, 0u);
    EXPECT_EQ(items[1].target, "MAIN");
    EXPECT_EQ(p->FirmwareType(), 1u) << "the BOOT ROM was checked while loading";
    EXPECT_EQ(p->CpuClass(), 1u);
    EXPECT_EQ(p->areas[3].partitions[2].partitionType, 0x83) << "low 8 bits";
    EXPECT_EQ(p->areas[3].partitions[1].partitionType, 11);
}

TEST_F(SettingsTest, RoundTripAndProjectSwitch) {
    auto a = Fresh();
    a->projectNickNames[2] = "Field units";
    a->portCount = 16;
    a->portNames[15] = "/run/usb/dev15";
    FillProject(*a);
    a->SaveProjectIni();
    a->SaveCfgIni();

    auto b = Fresh();
    b->LoadCfgIni();
    b->LoadProjectIni();
    ExpectSameProject(*a, *b);
    EXPECT_EQ(b->projectNickNames[2], "Field units");
    EXPECT_EQ(b->portCount, 16u);
    EXPECT_EQ(b->portNames[15], "/run/usb/dev15");

    // Downloads advance the count; a switch saves it to the old project.
    char text[kSerialTextSize];
    b->NextSerialNumber(text, sizeof text);
    b->NextSerialNumber(text, sizeof text);
    b->SaveProjectIni();
    b->SetProjectIndex(3);
    b->LoadProjectIni();
    EXPECT_EQ(b->FileList().GetCount(), 0u);
    EXPECT_EQ(b->serialCount, 0);
    b->SetProjectIndex(0);
    b->LoadProjectIni();
    EXPECT_EQ(b->serialCount, 0x0000) << "0xFFFE advanced twice wraps to 0";
    EXPECT_EQ(b->bluetoothLap, 0x123456u) << "fixed LAP";

    // A shorter list leaves stale keys that "Count" makes unused.
    b->ClearFileList();
    b->SaveProjectIni();
    EXPECT_EQ(GetPrivateProfileIntA("File List Section", "Count", 9, "BROV_V7_0.INI"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("File List Section", "File1Check", 9, "BROV_V7_0.INI"), 0u);
    auto c = Fresh();
    c->LoadProjectIni();
    EXPECT_EQ(c->FileList().GetCount(), 0u);
}

TEST_F(SettingsTest, PythonReadsEveryKeyWeWrite) {
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    auto a = Fresh();
    FillProject(*a);
    a->SaveProjectIni();
    a->SaveCfgIni();
    for (const char* name : {"BROV_V7_0.INI", "BROV_V7_CFG.ini"}) {
        SCOPED_TRACE(name);
        auto keys = PythonReads(windows / name);
        size_t expected = std::string(name) == "BROV_V7_0.INI"
                              ? 2 * 2 + 1 + 20 * (2 + 4 * 7) + 18 + 2
                              : 1 + 7 + 1 + 16;
        EXPECT_EQ(keys.size(), expected);
        for (const auto& [where, value] : keys) {
            size_t bar = where.find('|');
            char buffer[260];
            GetPrivateProfileStringA(where.substr(0, bar).c_str(), where.substr(bar + 1).c_str(),
                                     "<none>", buffer, sizeof buffer, name);
            EXPECT_EQ(std::string(buffer), value) << where;
        }
    }
}

TEST_F(SettingsTest, WeReadWhatPythonWrites) {
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    fs::path script = windows / "write.py";
    WriteText(script,
              "import configparser, sys\n"
              "c = configparser.RawConfigParser()\n"
              "c.optionxform = str\n"
              "c['Option Section'] = {'Serial Number\\\\Count': '-1', 'WiFi\\\\OUI': '0x00A1B2',\n"
              "                       'Logo Image FilePath': '/a b/logo.bmp', 'Custom Base "
              "Address': '-2147483648'}\n"
              "c['Area Section'] = {\"Area 0's Disk Partition 0 VolumeLabel\": 'DATA'}\n"
              "with open(sys.argv[1], 'w') as f:\n"
              "    c.write(f)\n");
    ASSERT_EQ(
        std::system(
            ("python3 " + script.string() + " " + (windows / "BROV_V7_0.INI").string()).c_str()),
        0);
    auto p = Fresh();
    p->LoadProjectIni();
    EXPECT_EQ(p->serialCount, 0xFFFF);
    EXPECT_EQ(p->wifiOui, 0xA1B2u);
    EXPECT_EQ(p->logoImageFilePath, "/a b/logo.bmp");
    EXPECT_EQ(p->customBaseAddress, 0x80000000u);
    EXPECT_EQ(p->areas[0].partitions[0].volumeLabel, "DATA");
}

// A save is one write of the file whatever it holds, not one a key: files
// renamed into the folder are counted while both files are saved.
TEST_F(SettingsTest, EachSaveWritesItsFileOnce) {
    auto p = Fresh();
    FillProject(*p);
    p->SaveProjectIni();
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, windows.dir.path().c_str(), IN_MOVED_TO), 0);
    p->SaveProjectIni();
    p->SaveCfgIni();
    std::map<std::string, int> renamed;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0) ++renamed[event->name];
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(renamed, (std::map<std::string, int>{{"BROV_V7_0.INI", 1}, {"BROV_V7_CFG.ini", 1}}));
}

TEST_F(SettingsTest, FailedSaveWarnsWithTheFileName) {
    auto p = Fresh();
    p->programFolder = "/proc/no-such-folder";
    p->SetProjectIndex(7);
    p->SaveProjectIni();
    ASSERT_EQ(notice.texts.size(), 1u);
    EXPECT_EQ(notice.texts[0],
              "The settings could not be saved to \"/proc/no-such-folder/BROV_V7_My.INI\".");
    EXPECT_EQ(notice.kinds[0], BrovNoticeKind::Warning);
}

}  // namespace
