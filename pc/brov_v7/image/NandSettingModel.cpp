#include "NandSettingModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BrovNotice.h"
#include "BrovNumber.h"
#include "NandDll.h"
#include "PrivateProfile.h"

namespace brovimage {

namespace {
constexpr char kEtcSection[] = "ETC Section";

std::string ReadEtcText(const char* key, const std::string& path) {
    char buffer[260];
    GetPrivateProfileStringA(kEtcSection, key, "", buffer, sizeof buffer, path.c_str());
    return buffer;
}

uint32_t Number(std::string text) {
    uint32_t value = 0;
    ReadNumber(text, value);
    return value;
}

std::string Decimal(uint32_t value) {
    return std::to_string(int32_t(value));
}
}  // namespace

NandSettingModel::NandSettingModel(BrovParams& params, BrovNotice& notice, std::string cfgPath)
    : params_(params), notice_(notice), cfgPath_(std::move(cfgPath)) {}

bool NandSettingModel::Open() {
    NandDll dll;
    if (!dll.Load(params_.programFolder)) {
        notice_.ShowNotice(BrovNoticeKind::Error, dll.LastError(), "ERROR");
        return false;
    }
    uint16_t numbers[4] = {};
    dll.GetVersion(&version_, numbers, 4);
    title_ = "NAND Setting (dll version : " + version_ + ")";
    chips_.clear();
    for (int i = 0; i < NandDll::GetChipCount(); ++i) {
        std::string name;
        NandDll::GetChipName(i, &name);
        chips_.push_back(name);
    }
    Load();
    return true;
}

void NandSettingModel::Load() {
    std::string error;
    NandCfg loaded;
    if (loaded.Load(cfgPath_, &error))
        cfg_ = loaded;
    else
        notice_.ShowNotice(BrovNoticeKind::Error, error, "ERROR");
    bootHeader_ = ReadEtcText("header file path", cfgPath_);
    mainHeader_ = ReadEtcText("header file path 2", cfgPath_);
}

NandView NandSettingModel::Refresh() {
    NandView view;
    if (cfg_.selectedNand >= chips_.size()) cfg_.selectedNand = 0;
    view.selectedNand = int(cfg_.selectedNand);
    view.bootSize = Decimal(cfg_.bootSizeMb);
    view.hiddenSelection = cfg_.hiddenCount <= 0 ? 0 : cfg_.hiddenCount - 1;
    if (view.hiddenSelection >= kNandHiddenNumberItems) view.hiddenSelection = -1;
    for (int i = 0; i < kNandCfgHiddenDisks; ++i) {
        NandRow& row = view.rows[size_t(i)];
        row.visible = i < cfg_.hiddenCount;
        if (row.visible) {
            row.name = cfg_.hiddenNames[size_t(i)];
            row.size = Decimal(cfg_.hiddenSizes[size_t(i)]);
            row.cache = Decimal(cfg_.hiddenCacheNumbers[size_t(i)]);
        }
    }
    NandDll dll;
    uint32_t size = 0;
    bool sized = dll.Load(params_.programFolder) != 0;
    if (sized) {
        NandDllRequest request = cfg_.Request();
        dll.SetConfig(request);
        sized = dll.SimpleInit(&size) != 0;
    }
    if (sized)
        cfg_.normalDiskSize = size;
    else
        notice_.ShowNotice(BrovNoticeKind::Error, dll.LastError(), "ERROR");
    view.normalName = cfg_.normalDiskName;
    view.normalSize = Decimal(cfg_.normalDiskSize);
    view.normalCache = Decimal(kNormalDiskCacheNumber);
    view.bootHeader = bootHeader_;
    view.mainHeader = mainHeader_;
    view.status = ValidateNandCfg(cfg_, edited_);
    return view;
}

void NandSettingModel::ReadControls(const NandControls& c) {
    cfg_.bootSizeMb = Number(c.bootSize);
    for (int i = 0; i < cfg_.hiddenCount && i < kNandCfgHiddenDisks; ++i) {
        cfg_.hiddenNames[size_t(i)] = c.names[size_t(i)];
        cfg_.hiddenSizes[size_t(i)] = Number(c.sizes[size_t(i)]);
        cfg_.hiddenCacheNumbers[size_t(i)] = Number(c.caches[size_t(i)]);
    }
    cfg_.normalDiskName = c.normalName;
    cfg_.normalDiskSize = Number(c.normalSize);
    bootHeader_ = c.bootHeader;
    mainHeader_ = c.mainHeader;
}

void NandSettingModel::OnEdit(const NandControls& controls) {
    edited_ = true;
    ReadControls(controls);
}

void NandSettingModel::OnHiddenNumber(int selection) {
    edited_ = true;
    cfg_.hiddenCount = selection + 1;
}

void NandSettingModel::OnSelectNand(int selection) {
    edited_ = true;
    cfg_.selectedNand = uint32_t(selection);
}

void NandSettingModel::OnHeaderChosen(bool mainHeader, const std::string& path) {
    edited_ = true;
    (mainHeader ? mainHeader_ : bootHeader_) = path;
}

// Every key goes into a copy beside nand.cfg, renamed over it only once all
// are in: the generator never reads half a division.
bool NandSettingModel::WriteCfg() {
    const std::filesystem::path target(cfgPath_);
    std::string temp =
        (target.has_parent_path() ? target.parent_path() : std::filesystem::path("."))
            .append("." + target.filename().string() + ".XXXXXX")
            .string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    std::ifstream old(cfgPath_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(old)), {});
    bool ok =
        fchmod(fd, 0644) == 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ok = close(fd) == 0 && ok;
    ok = ok && cfg_.Save(temp);
    ok = ok && WritePrivateProfileStringA(kEtcSection, "nand dll version", version_.c_str(),
                                          temp.c_str());
    ok = ok && WritePrivateProfileStringA(kEtcSection, "header file path", bootHeader_.c_str(),
                                          temp.c_str());
    ok = ok && WritePrivateProfileStringA(kEtcSection, "header file path 2", mainHeader_.c_str(),
                                          temp.c_str());
    ok = ok && rename(temp.c_str(), cfgPath_.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool NandSettingModel::Update(const NandControls& controls) {
    edited_ = false;
    ReadControls(controls);
    if (!WriteCfg()) {
        edited_ = true;
        notice_.ShowNotice(BrovNoticeKind::Error, "File Generation Error!\n " + cfgPath_,
                           "nand.cfg");
        return false;
    }
    if (!WriteNandMapHeader(cfg_, bootHeader_)) {
        notice_.ShowNotice(BrovNoticeKind::Error, "File Generation Error!\n " + bootHeader_,
                           "Header File");
    } else if (!WriteNandMapHeader(cfg_, mainHeader_)) {
        notice_.ShowNotice(BrovNoticeKind::Error, "File Generation Error!\n " + mainHeader_,
                           "Header File");
    } else {
        notice_.ShowNotice(BrovNoticeKind::Information,
                           "Update to \"" + cfgPath_ +
                               "\" is complete.\nHeader File Generation is complete.\n " +
                               bootHeader_ + "\n " + mainHeader_,
                           "Update Complete");
    }
    Load();
    return true;
}

}  // namespace brovimage
