#include "BrovMainPage.h"

#include "BrovCommandLine.h"
#include "DesktopText.h"
#include "InputFile.h"
#include "NvByteOrder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using nvdesktop::Sprintf;

std::string BrovAreaSlot::Name() const {
    return std::string(name, strnlen(name, kDiskNameSize));
}

std::array<int, kAreaButtons> BrovAreaHeights(const std::array<BrovAreaSlot, kAreaCount>& areas,
                                              int columnHeight) {
    int64_t n = 0, total = 0;
    for (int k = 0; k < kAreaButtons; ++k)
        if (areas[size_t(k)].Present()) {
            ++n;
            total += areas[size_t(k)].sectors;
        }
    const int64_t spare = int64_t(columnHeight) - kAreaButtonMinHeight * n;
    std::array<int, kAreaButtons> heights{};
    for (int k = 0; k < kAreaButtons; ++k) {
        const BrovAreaSlot& slot = areas[size_t(k)];
        if (!slot.Present()) continue;
        const int64_t share =
            spare > 0 ? int64_t(double(slot.sectors) / double(total) * double(spare)) : 0;
        heights[size_t(k)] = int(kAreaButtonMinHeight + share);
    }
    return heights;
}

void BrovMainPage::SetAreaGeometry(const std::array<BrovAreaButton, kAreaButtons>& initial,
                                   int frameHeight) {
    buttons_ = initial;
    frameHeight_ = frameHeight;
}

std::string BrovMainPage::TimeText(int64_t time) {
    const std::time_t t = std::time_t(time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return "";
    char text[64];
    return std::strftime(text, sizeof text, "%x %H:%M", &local) ? text : "";
}

void BrovMainPage::RefreshPage() {
    rows_.clear();
    for (const CBROV_FILELIST_ITEM& item : params_.FileList().Items())
        rows_.push_back({item.check != 0, item.path, item.sizeText, item.target,
                         Sprintf("%.8X", unsigned(item.crc)), TimeText(item.time)});
    const auto info = params_.DeviceInfo();
    for (int k = 0; k < kAreaCount; ++k) {
        const uint8_t* entry = info.data() + kDiskTableOffset + size_t(k) * kDiskEntrySize;
        BrovAreaSlot& slot = areas_[size_t(k)];
        slot.sectors = NvGetLe32(entry);
        std::memcpy(slot.name, entry + 4, kDiskNameSize);
    }
    RefreshAreas();
}

void BrovMainPage::RefreshAreas() {
    int n = 0;
    for (int k = 0; k < kAreaButtons; ++k) {
        BrovAreaButton& button = buttons_[size_t(k)];
        button.enabled = true;
        button.shown = areas_[size_t(k)].Present();
        n += button.shown ? 1 : 0;
    }
    const int column = frameHeight_ - kAreaFrameMargin;
    const int left = buttons_[0].x, top = buttons_[0].y, width = buttons_[0].width;
    uint32_t ports = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(params_.Lock());
        ports = params_.portCount;
    }
    if (ports > 1 || n < 2) {
        BrovAreaButton& first = buttons_[0];
        first.enabled = false;
        first.text = ports > 1 ? "MultiDownload" : "Unknown";
        first.shown = true;
        first.height = column;
        first.tooltips = false;
        return;
    }
    const auto heights = BrovAreaHeights(areas_, column);
    int y = top;
    for (int k = 0; k < kAreaButtons; ++k) {
        const BrovAreaSlot& slot = areas_[size_t(k)];
        if (!slot.Present()) continue;
        BrovAreaButton& button = buttons_[size_t(k)];
        const std::string name = slot.Name();
        button.text = Sprintf("%s\n(%dKB)", name.c_str(), int(slot.sectors / 2));
        button.x = left;
        button.y = y;
        button.width = width;
        button.height = heights[size_t(k)];
        y += button.height;
        if (name == "MAIN" || name == "KERNEL" || name == "MTD") {
            button.enabled = false;
        } else {
            button.tooltip = kAreaButtonTip;
            button.tooltips = true;
        }
    }
}

void BrovMainPage::Box(const std::string& text) {
    params_.Notice().ShowNotice(BrovNoticeKind::Error, text, "");
}

void BrovMainPage::AddFileAndRefresh(const std::string& path, uint32_t check) {
    // The project file keeps 259 bytes: a longer path would come back cut,
    // naming another file.
    if (path.size() > kBrovSettingTextMax) {
        Box(Sprintf("Error! - The path is longer than %d bytes\n\"%s\"", int(kBrovSettingTextMax),
                    path.c_str()));
        return;
    }
    params_.AddFile(path, check, 1);
    RefreshPage();
}

void BrovMainPage::OnAddFile(const std::string& editText) {
    if (editText.empty()) return;
    toolfiles::InputRefusal refusal;
    const int fd = toolfiles::OpenInput(editText, &refusal, false);
    if (fd < 0) {
        Box("Error! - The file cannot be opened\n\"" + editText + "\": " + refusal.reason);
        return;
    }
    ::close(fd);
    AddFileAndRefresh(editText, 1);
}

void BrovMainPage::OnDropFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) AddFileAndRefresh(path, 1);
}

void BrovMainPage::OnDeleteKey(int selectionMark) {
    if (selectionMark < 0) return;
    params_.FileList().RemoveAt(size_t(selectionMark));
    RefreshPage();
}

void BrovMainPage::OnItemChanged(int row, bool checked) {
    if (row >= 0) params_.FileList().SetCheck(size_t(row), checked ? 1 : 0);
}

void BrovMainPage::OnDownloadModeChange(int mode) {
    {
        std::lock_guard<std::recursive_mutex> lock(params_.Lock());
        params_.formatMode = uint32_t(mode < 0 ? 0 : mode);
    }
    warning_ = mode == 1 || mode == 2;
}

void BrovMainPage::OnAreaButton(int k) {
    if (k < 0 || k >= kAreaButtons || !areas_[size_t(k)].Present()) return;
    if (k == 0 && params_.FirmwareType() != 1) return;
    if (!areaImage_) return;
    const BrovAreaSlot slot = areas_[size_t(k)];
    const bool ok = areaImage_(params_, k, slot.Name(), slot.sectors);
    if (k >= 1 && ok) AddFileAndRefresh(params_.areas[size_t(k)].temporaryImagePath, 1);
}
