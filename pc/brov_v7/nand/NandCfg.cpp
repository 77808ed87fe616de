#include "NandCfg.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "DesktopText.h"
#include "FileBeside.h"
#include "PrivateProfile.h"

namespace {

constexpr char kBootSection[] = "NB Config Section";
constexpr char kHiddenSection[] = "Hidden Disk Conig Section";
constexpr char kNormalSection[] = "Normal Disk Config Section";
constexpr char kEtcSection[] = "ETC Section";

using nvdesktop::Sprintf;

std::string ReadText(const nvprofile::ProfileReader& ini, const char* section,
                     const std::string& key) {
    char buffer[260];
    ini.String(section, key.c_str(), "", buffer, sizeof buffer);
    return buffer;
}

}  // namespace

bool NandCfg::Load(const std::string& path, std::string* error) {
    const char* file = path.c_str();
    const nvprofile::ProfileReader ini(file);
    bootSizeMb = ini.Int(kBootSection, "size", 1);
    int32_t count = static_cast<int32_t>(ini.Int(kHiddenSection, "total hidden number", 1));
    if (count < 0 || count > kNandCfgHiddenDisks) {
        if (error)
            *error = Sprintf("\"total hidden number\" in \"%s\" is %d: it must be 0 to %d.", file,
                             count, kNandCfgHiddenDisks);
        return false;
    }
    hiddenCount = count;
    for (int i = 0; i < kNandCfgHiddenDisks; ++i) {
        hiddenNames[i] = ReadText(ini, kHiddenSection, Sprintf("hidden%d disk name", i));
        hiddenSizes[i] = ini.Int(kHiddenSection, Sprintf("hidden%d disk size", i).c_str(), 1);
        hiddenCacheNumbers[i] =
            ini.Int(kHiddenSection, Sprintf("hidden%d disk cache num", i).c_str(), 2);
    }
    normalDiskName = ReadText(ini, kNormalSection, "disk name");
    normalDiskSize = ini.Int(kNormalSection, "disk size", 1);
    selectedNand = ini.Int(kEtcSection, "select nand", 0);
    return true;
}

bool NandCfg::Save(const std::string& path) const {
    nvprofile::ProfileWriter writer(path.c_str());
    auto put = [&](const char* section, const std::string& key, const std::string& value) {
        writer.Put(section, key.c_str(), value.c_str());
    };
    auto putInt = [&](const char* section, const std::string& key, uint32_t value) {
        put(section, key, Sprintf("%d", static_cast<int>(value)));
    };
    putInt(kBootSection, "size", bootSizeMb);
    putInt(kHiddenSection, "total hidden number", static_cast<uint32_t>(hiddenCount));
    for (int i = 0; i < kNandCfgHiddenDisks; ++i) {
        put(kHiddenSection, Sprintf("hidden%d disk name", i), hiddenNames[i]);
        putInt(kHiddenSection, Sprintf("hidden%d disk size", i), hiddenSizes[i]);
        putInt(kHiddenSection, Sprintf("hidden%d disk cache num", i), hiddenCacheNumbers[i]);
    }
    put(kNormalSection, "disk name", normalDiskName);
    putInt(kNormalSection, "disk size", normalDiskSize);
    putInt(kEtcSection, "select nand", selectedNand);
    return writer.Commit();
}

NandDllRequest NandCfg::Request() const {
    NandDllRequest request;
    request.chipIndex = selectedNand;
    request.bootSizeBytes = bootSizeMb * 1048576u;
    request.hiddenCount = static_cast<uint32_t>(std::max(hiddenCount, 0));
    for (int i = 0; i < hiddenCount && i < kNandCfgHiddenDisks; ++i) {
        request.hiddenSizes[i] = hiddenSizes[i];
        request.hiddenCacheNumbers[i] = hiddenCacheNumbers[i];
        request.hiddenNames[i] = hiddenNames[i];
    }
    request.normalDiskName = normalDiskName;
    return request;
}

NandStatus ValidateNandCfg(const NandCfg& cfg, bool edited) {
    struct Disk {
        std::string name;
        uint32_t cache;
    };
    std::vector<Disk> disks;
    for (int i = 0; i < cfg.hiddenCount && i < kNandCfgHiddenDisks; ++i)
        disks.push_back({cfg.hiddenNames[i], cfg.hiddenCacheNumbers[i]});
    disks.push_back({cfg.normalDiskName, kNormalDiskCacheNumber});

    std::string message;
    if (cfg.bootSizeMb == 0) message = "Max. BOOT Size : Zero(0) is not allowed.";
    for (const auto& disk : disks)
        if (disk.cache == 0 || disk.cache > 15)
            message = "Disk Cache Number should be larger then 0 and smaller then 16.";
    std::set<std::string> names;
    for (const auto& disk : disks)
        if (disk.name.empty() || !names.insert(disk.name).second)
            message = "Disk name should be unique.";

    NandStatus status;
    if (!message.empty()) {
        status.kind = NandStatusKind::Error;
        status.text = "status : error!!! => " + message;
    } else if (edited) {
        status.kind = NandStatusKind::Edited;
        status.text = "status : Parameters are edited. You can update nand.cfg now.";
        status.updateEnabled = true;
    } else {
        status.text = "status : wait user's edit";
    }
    return status;
}

std::string EscapeCString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

int WriteNandMapHeader(const NandCfg& cfg, const std::string& path) {
    // Written beside and renamed: a failed write leaves the old header whole.
    FileBeside file(path);
    if (!file.file()) return 0;
    std::string text;
    auto line = [&text](const std::string& content) { text += content + "\r\n"; };
    line("#ifndef _NAND_MAP_H");
    line("#define _NAND_MAP_H");
    line("");
    line("");
    line(Sprintf("#define BOOT_SIZE_MAX            0x%X", cfg.bootSizeMb * 1048576u));
    line("");
    line("");
    line(Sprintf("#define TOTAL_HIDDEN_NUMBER      %d", cfg.hiddenCount));
    line("");
    int shown = std::clamp(cfg.hiddenCount, 0, kNandCfgHiddenDisks);
    for (int i = 0; i < kNandCfgHiddenDisks; ++i) {
        if (i < shown) {
            line(Sprintf("#define HIDDEN_AREA_%d_NAME      \"%s\"", i,
                         EscapeCString(cfg.hiddenNames[i]).c_str()));
            line(Sprintf("#define HIDDEN_AREA_%d_SIZE      %d", i,
                         static_cast<int>(cfg.hiddenSizes[i])));
            line(Sprintf("#define HIDDEN_AREA_%d_CACHE_N   %d", i,
                         static_cast<int>(cfg.hiddenCacheNumbers[i])));
        } else {
            line(Sprintf("#define HIDDEN_AREA_%d_NAME      \"\"", i));
            line(Sprintf("#define HIDDEN_AREA_%d_SIZE      0", i));
            line(Sprintf("#define HIDDEN_AREA_%d_CACHE_N   2", i));
        }
        line("");
    }
    line("");
    line(Sprintf("#define DATA_AREA_NAME           \"%s\"",
                 EscapeCString(cfg.normalDiskName).c_str()));
    line("");
    line("");
    line("#endif");
    if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size()) return 0;
    return file.Commit() ? 1 : 0;
}
