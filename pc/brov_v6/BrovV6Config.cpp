#include "BrovV6Config.h"

#include "BrovPort.h"
#include "DesktopText.h"
#include "PrivateProfile.h"

#include <cstdio>

using nvdesktop::Sprintf;

namespace {

constexpr uint32_t kTextBuffer = 260;
constexpr char kConfigSection[] = "Config Section";
constexpr char kHost[] = "Host Section";
constexpr char kTarget[] = "Target Section";
constexpr char kLogo[] = "Logo Image Section";
constexpr char kEtc[] = "ETC";
constexpr char kMapSection[] = "Hidden Area Map Section";

struct DefaultFragment {
    const char* name;
    uint32_t start;
};
constexpr DefaultFragment kDefaultMap[] = {
    {"410FONT_.KVN", 0},    {"UNICP437.TBL", 5376}, {"UNICP850.TBL", 5380}, {"UNICP932.TBL", 5381},
    {"UNICP936.TBL", 5513}, {"UNICP949.TBL", 5710}, {"UNICP950.TBL", 5930},
};

// Reads or writes the keys of one file in one walk, so that the load and
// the save keep the same order and forms. A save is written once, by
// Commit, as the writes one by one would have left the file.
class Walker {
public:
    Walker(std::string file, bool save)
        : file_(std::move(file)), save_(save), writer_(file_.c_str()) {}

    template <typename T>
    void Int(const char* section, const std::string& key, T& value, int def,
             const char* form = "%d") {
        if (save_) {
            Put(section, key, Sprintf(form, static_cast<int>(value)));
        } else {
            value = static_cast<T>(GetPrivateProfileIntA(section, key.c_str(), def, file_.c_str()));
        }
    }
    void Flag(const char* section, const std::string& key, uint8_t& value) {
        if (save_) {
            Put(section, key, value ? "1" : "0");
        } else {
            value = GetPrivateProfileIntA(section, key.c_str(), 0, file_.c_str()) ? 1 : 0;
        }
    }
    void Bool(const char* section, const std::string& key, int& value) {
        if (save_) {
            Put(section, key, value ? "1" : "0");
        } else {
            value = GetPrivateProfileIntA(section, key.c_str(), 0, file_.c_str()) ? 1 : 0;
        }
    }
    void Text(const char* section, const std::string& key, std::string& value,
              const std::string& def = "") {
        if (save_) {
            Put(section, key, value);
        } else {
            // Read whole: a path cut to the classic 259 characters would name
            // another file than the one saved.
            std::string buffer(kTextBuffer, '\0');
            for (;;) {
                const uint32_t n =
                    GetPrivateProfileStringA(section, key.c_str(), def.c_str(), buffer.data(),
                                             uint32_t(buffer.size()), file_.c_str());
                if (n + 1 < buffer.size()) {
                    value.assign(buffer.data(), n);
                    break;
                }
                buffer.resize(buffer.size() * 2);
            }
        }
    }
    bool Saving() const { return save_; }
    // False when the save could not be written.
    bool Commit() { return !save_ || writer_.Commit(); }

private:
    void Put(const char* section, const std::string& key, const std::string& value) {
        writer_.Put(section, key.c_str(), value.c_str());
    }
    std::string file_;
    bool save_;
    nvprofile::ProfileWriter writer_;
};

void WalkConfigFile(Config& c, Walker& w) {
    w.Int(kConfigSection, "INI Index", c.m_IniIndex, 0);
    for (int k = 0; k < BROV_V6_INI_COUNT; ++k)
        w.Text(kConfigSection, Sprintf("INI%d Nick Name", k), c.m_NickNames[k],
               k == 7 ? std::string("My INI") : Sprintf("Config %d", k));
}

void WalkSet(Config& c, Walker& w) {
    w.Text(kHost, "WINCE Rom File Name", c.m_WinceRomFile);
    w.Text(kHost, "LINUX Rom File Name", c.m_LinuxRomFile);
    w.Int(kHost, "Serial - Product Number", c.m_ProductNumber, 0);
    w.Int(kHost, "Serial - Custom Number", c.m_CustomNumber, 0);
    w.Int(kHost, "Serial - Serial Count", c.m_SerialCount, 0);
    w.Int(kHost, "Overwrite Serial Number", c.m_OverwriteSerial, 0);
    w.Int(kHost, "Download Sample", c.m_DownloadSample, 0);
    w.Int(kHost, "Hidden Area Clean", c.m_HiddenAreaClean, 0);
    w.Int(kHost, "Hidden Area Write", c.m_HiddenAreaWrite, 0);
    w.Text(kHost, "Hidden Image Path", c.m_HiddenImagePath);
    w.Int(kHost, "USB Timeout Value", c.m_UsbTimeout, 5000);
    w.Int(kHost, "USB Ping Timeout Value", c.m_UsbPingTimeout, 300);
    w.Int(kHost, "LOG Level", c.m_LogLevel, 1);
    w.Int(kHost, "Re-Download Flag", c.m_ReDownload, 0);
    w.Int(kHost, "Skip DISK Init Inquiry", c.m_SkipDiskInitInquiry, 0);
    w.Int(kHost, "BLUETOOTH USE ADDRESS", c.m_BtUseAddress, 0);
    w.Int(kHost, "BLUETOOTH FIX LAP ADDRESS", c.m_BtFixLap, 0);
    w.Int(kHost, "BLUETOOTH NAP ADDRESS", c.m_BtNap, 0);
    w.Int(kHost, "BLUETOOTH UAP ADDRESS", c.m_BtUap, 0);
    w.Int(kHost, "BLUETOOTH LAP ADDRESS", c.m_BtLap, 0);
    w.Int(kHost, "WIFI Use MAC address", c.m_WifiUseMac, 0);
    w.Int(kHost, "WIFI MAC OUI", c.m_WifiOui, 0);
    w.Int(kHost, "WIFI MAC NIC address", c.m_WifiNic, 0);
    w.Int(kHost, "WIFI Host Identfier No Auto Increment", c.m_WifiNoAutoIncrement, 0);
    w.Int(kTarget, "CPU TYPE", c.m_CpuType, -1);
    w.Int(kTarget, "Base Address", c.m_BaseAddress, 0, "0x%08X");
    w.Int(kTarget, "Use Custom Base", c.m_UseCustomBase, 0);
    w.Int(kTarget, "Custom Base", c.m_CustomBase, 0, "0x%08X");
    w.Flag(kTarget, "Use AUTO Size", c.m_UseAutoSize);
    w.Bool(kTarget, "Use Nand Rootfs", c.m_UseNandRootfs);
    w.Int(kTarget, "Use Target Sequence", c.m_UseTargetSequence, 0);
    w.Text(kTarget, "Target Sequence", c.m_TargetSequence);
    if (!w.Saving()) c.ParseTargetSequence();
    w.Int(kHost, "BROV Working Mode", c.m_WorkingMode, 0);
    w.Text(kHost, "WinCE Kernel Image Path", c.m_WinceKernelPath);
    w.Text(kHost, "LINUX Kernel Image Path", c.m_LinuxKernelPath);
    w.Text(kHost, "Ramdisk File Path", c.m_RamdiskPath);
    w.Text(kHost, "MTD File Path", c.m_MtdPath);
    w.Int(kHost, "Write Boot Loader Flag", c.m_WriteBootLoader, 1);
    w.Int(kHost, "MTD Enable Flag", c.m_MtdEnable, 0);
    w.Int(kHost, "Write MTD Flag", c.m_WriteMtd, 0);
    w.Int(kHost, "Write Kernel Image Flag", c.m_WriteKernel, 1);
    w.Int(kHost, "Write Ramdisk File Flag", c.m_WriteRamdisk, 0);
    w.Int(kHost, "Boot Size(KB)", c.m_BootSizeKB, 6144);
    w.Int(kHost, "Hidden Area Size(KB)", c.m_HiddenAreaSizeKB, 34816);
    w.Int(kHost, "Multi Hidden Area Num", c.m_MultiHiddenAreaNum, 0);
    for (int k = 0; k < 3; ++k)
        w.Int(kHost, Sprintf("Multi Hidden Area%d Size(KB)", k), c.m_MultiHiddenAreaSizeKB[k], 0);
    w.Int(kHost, "Multi Hidden System Size(KB)", c.m_MultiHiddenSystemSizeKB, 0);
    w.Int(kHost, "MTD Size", c.m_MtdSizeMB, 0);
    w.Int(kHost, "Enable Partition", c.m_EnablePartition, 0);
    w.Int(kHost, "Partition Num", c.m_PartitionNum, 1);
    for (int k = 0; k < 4; ++k) {
        w.Int(kHost, Sprintf("Partition%d Size", k), c.m_PartitionSize[k], 0);
        w.Int(kHost, Sprintf("Partition%d Type", k), c.m_PartitionType[k], 0);
        w.Text(kHost, Sprintf("Partition%d Volume Label", k), c.m_PartitionLabel[k]);
        w.Int(kHost, Sprintf("Partition%d Sample Write", k), c.m_PartitionSampleWrite[k], 0);
        w.Text(kHost, Sprintf("Partition%d Sample Path", k), c.m_PartitionSamplePath[k]);
        w.Text(kHost, Sprintf("Partition%d Image Path", k), c.m_PartitionImagePath[k]);
    }
    w.Int(kHost, "Ramdisk File Size(KB)", c.m_RamdiskSizeKB, 16384);
    w.Int(kHost, "Kerel File Size(KB)", c.m_KernelSizeKB, 4096);
    w.Int(kHost, "Total NAND Size(KB)", c.m_TotalNandSizeKB, 0);
    w.Int(kLogo, "Logo Image Enable", c.m_LogoEnable, 0);
    w.Int(kLogo, "Logo Image Type", c.m_LogoImageType, 0);
    w.Text(kLogo, "Logo Image File Path", c.m_LogoImagePath);
    w.Int(kEtc, "Download Option", c.m_DownloadOption, 0, "0x%02X");
    w.Int(kEtc, "DumpImage Option", c.m_DumpImageOption, 0, "0x%02X");
    w.Int(kEtc, "Fix INI Option", c.m_FixIniOption, 0, "0x%.8X");
    w.Text(kEtc, "Vendor Name", c.m_VendorName);
}

}  // namespace

Config::Config() {
    SetFileNames(".");
}

void Config::SetFileNames(const std::string& myIniFolder) {
    m_ConfigFile = BROV_V6_CFG_FILE;
    for (int k = 0; k < 7; ++k) m_IniPaths[k] = Sprintf("BROV_V6_%d.INI", k);
    m_IniPaths[7] = myIniFolder + "/" + BROV_V6_MY_INI;
}

std::string Config::CurrentIniPath() const {
    if (m_UseCommandLineIni == 1) return m_CommandLineIni;
    // An index outside the eight sets selects the first.
    const int index = m_IniIndex >= 0 && m_IniIndex < BROV_V6_INI_COUNT ? m_IniIndex : 0;
    return m_IniPaths[index];
}

void Config::Load(int storeIndex, int index) {
    if (storeIndex == 1)
        WritePrivateProfileStringA(kConfigSection, "INI Index", Sprintf("%d", index).c_str(),
                                   m_ConfigFile.c_str());
    Walker config(m_ConfigFile, false);
    WalkConfigFile(*this, config);
    if (m_IniIndex < 0 || m_IniIndex >= BROV_V6_INI_COUNT) m_IniIndex = 0;
    m_CurrentIni = CurrentIniPath();
    // Such a file reads as defaults and is never saved over: the user hears why.
    for (const std::string& file : {m_ConfigFile, m_CurrentIni}) {
        const std::string problem = nvprofile::ProfileProblem(file.c_str());
        if (problem.empty()) continue;
        BrovNotice& box = notice_ ? *notice_ : BrovStderrNotice::Instance();
        box.ShowNotice(BrovNoticeKind::Warning,
                       problem + "\nIts settings are not read, and it is not saved over.", "");
    }
    Walker set(m_CurrentIni, false);
    WalkSet(*this, set);
}

int Config::Save() {
    Walker config(m_ConfigFile, true);
    WalkConfigFile(*this, config);
    m_CurrentIni = CurrentIniPath();
    Walker set(m_CurrentIni, true);
    WalkSet(*this, set);
    const bool configSaved = config.Commit();
    const bool setSaved = set.Commit();
    saveFailed_ = !configSaved || !setSaved;
    if (saveFailed_) {
        const std::string file = configSaved ? m_CurrentIni : m_ConfigFile;
        BrovNotice& box = notice_ ? *notice_ : BrovStderrNotice::Instance();
        const std::string problem = nvprofile::ProfileProblem(file.c_str());
        box.ShowNotice(BrovNoticeKind::Warning,
                       "The settings could not be saved to \"" +
                           nvprofile::ResolveProfilePath(file.c_str()) + "\"." +
                           (problem.empty() ? "" : "\n" + problem),
                       "");
    }
    return 0;
}

void Config::ParseTargetSequence() {
    static const struct {
        const char* name;
        int memory;
    } kTargets[] = {{"NAND", 1},   {"OMNIDISK", 3}, {"NOR", 2},
                    {"EEPROM", 4}, {"SFLASH", 5},   {"HDD", 6}};
    m_TargetCount = 0;
    m_TargetMemories.fill(0);
    size_t from = 0;
    for (;;) {
        const size_t plus = m_TargetSequence.find('+', from);
        const std::string piece = m_TargetSequence.substr(
            from, plus == std::string::npos ? std::string::npos : plus - from);
        for (const auto& t : kTargets) {
            if (piece == t.name) {
                // The list holds ten; later targets are dropped.
                if (m_TargetCount < BROV_V6_MAX_TARGETS)
                    m_TargetMemories[size_t(m_TargetCount++)] = t.memory;
                break;
            }
        }
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    if (m_UseTargetSequence == 0 || m_TargetCount == 0) {
        m_TargetMemories.fill(0);
        m_TargetCount = 1;
    }
}

void Config::Error(const std::string& text) {
    BrovNotice& box = notice_ ? *notice_ : BrovStderrNotice::Instance();
    box.ShowNotice(BrovNoticeKind::Error, text, "");
}

int Config::LoadHiddenAreaMap(uint32_t capacity) {
    const std::string ini = m_CurrentIni.empty() ? CurrentIniPath() : m_CurrentIni;
    const char* const file = ini.c_str();
    int total = int(GetPrivateProfileIntA(kMapSection, "Total Fragment", 0, file));
    if (total == 0) {
        WritePrivateProfileStringA(kMapSection, "Total Fragment", "7", file);
        for (int k = 0; k < 7; ++k) {
            WritePrivateProfileStringA(kMapSection, Sprintf("F%d Start", k).c_str(),
                                       Sprintf("%d", int(kDefaultMap[k].start)).c_str(), file);
            WritePrivateProfileStringA(kMapSection, Sprintf("F%d Name", k).c_str(),
                                       kDefaultMap[k].name, file);
        }
        total = 7;
    }
    m_HiddenItems.Clear();
    if (total < 1 || total > BROV_V6_MAX_FRAGMENTS) {
        Error(Sprintf("%s Key is wrong. Please check %s", "Total Fragment", file));
        return 0;
    }
    int previousEnd = 0;
    for (int k = 0; k < total; ++k) {
        const std::string startKey = Sprintf("F%d Start", k);
        const std::string nameKey = Sprintf("F%d Name", k);
        const uint32_t start = GetPrivateProfileIntA(kMapSection, startKey.c_str(), -1, file);
        if (start == 0xFFFFFFFFu) {
            Error(Sprintf("%s Key does not found . Please check %s", startKey.c_str(), file));
            return 0;
        }
        if (start > capacity) {
            Error(Sprintf("%s Key is out of range[%d]. Please check %s", startKey.c_str(),
                          int(start), file));
            return 0;
        }
        char name[255];
        GetPrivateProfileStringA(kMapSection, nameKey.c_str(), "", name, sizeof name, file);
        const std::string path = m_HiddenImagePath + "/" + name;
        int64_t length = -1;
        if (BrovFile f = BrovOpenInput(path)) length = BrovFileLength(f.get());
        if (length < 0) {
            Error(Sprintf("%s Key is wrong \n[%s] can not open.\nPlease check PATH or %s",
                          nameKey.c_str(), path.c_str(), file));
            return 0;
        }
        const uint32_t size = uint32_t((uint64_t(length) + 511) / 512);
        if (uint64_t(start) + size > capacity) {
            Error(Sprintf("%s Key is bigger than Hidden size[%d] . Please check %s",
                          startKey.c_str(), int(size), file));
            return 0;
        }
        if (int(start) < previousEnd) {
            Error(Sprintf("%s Key is overlaped with previous key. Please check %s",
                          startKey.c_str(), file));
            return 0;
        }
        previousEnd = int(start + size);
        if (!m_HiddenItems.AddItem(path, start, size)) {
            Error(Sprintf("AddItem to HiddenStructure is failed. (%s key)", startKey.c_str()));
            return 0;
        }
    }
    return 1;
}

uint32_t Config::BootBaseAddress() const {
    if (m_UseCustomBase == 1) return m_CustomBase;
    if (m_CpuType == 3) return m_BaseAddress ? m_BaseAddress : 0x20000000u;
    if (m_CpuType == 4 || m_CpuType == 5) return m_BaseAddress ? m_BaseAddress : 0x40000000u;
    return 0;
}

int Config::AdvanceSerial() {
    m_SerialCount = m_SerialCount + 1 > 0xFFFF ? 0 : m_SerialCount + 1;
    if (m_BtUseAddress && !m_BtFixLap) m_BtLap = (m_BtLap + 1) & 0xFFFFFFu;
    if (m_WifiUseMac && !m_WifiNoAutoIncrement) m_WifiNic = (m_WifiNic + 1) & 0xFFFFFFu;
    return 1;
}

LogoGeometryT Config::LogoGeometry() const {
    switch (m_LogoImageType) {
        case 1:
            return {480, 272, true};
        case 2:
            return {800, 480, false};
        case 3:
            return {800, 480, true};
        default:
            return {480, 272, false};
    }
}
