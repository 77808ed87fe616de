#include "NandDisplayPage.h"

#include "HiddenPage.h"
#include "PartitionPage.h"

#include "DesktopText.h"

using nvdesktop::Sprintf;

namespace brov6 {

namespace {

constexpr nvui::COLORREF kBootColour = nvui::Rgb(250, 43, 87);
constexpr nvui::COLORREF kPartitionColours[4] = {nvui::Rgb(60, 200, 240), nvui::Rgb(253, 129, 22),
                                                 nvui::Rgb(116, 202, 45), nvui::Rgb(110, 153, 254)};
constexpr nvui::COLORREF kMtdColour = nvui::Rgb(240, 200, 150);
constexpr char kRemainName[] = "Hidden Remaind";

}  // namespace

std::string NandDisplayPage::SizeText(int64_t sizeKB) {
    if (sizeKB >= 0) return Sprintf("%.1f MB", double(sizeKB) / 1024.0);
    return sizeKB == -4 ? "4 Kbyte" : "none left";
}

std::vector<NandBand> NandDisplayPage::Bands(const Config& c) {
    std::vector<NandBand> bands;
    auto add = [&](std::string name, nvui::COLORREF colour, int bottom, int top, int64_t size) {
        NandBand b{name.empty() ? "-No Name-" : name, colour, top, bottom, size, SizeText(size)};
        if (b.name == kRemainName) b.sizeText += " - 4 Kbyte";
        bands.push_back(std::move(b));
    };
    const bool linux = c.m_WorkingMode != 0;
    add("Boot", kBootColour, 500, 480, c.m_BootSizeKB);
    add("System", kV6SystemColour, 480, 460, -4);

    // Hidden area 1 from 460 up to 390: kernel, ramdisk (Linux), the rest.
    const int64_t h = c.m_HiddenAreaSizeKB, k = c.m_KernelSizeKB, r = c.m_RamdiskSizeKB;
    const int64_t rest = linux ? h - k - r : h - k;
    const int parts = 1 + (linux ? 1 : 0) + (rest != 0 ? 1 : 0);
    const int step = (460 - 390) / parts;
    int y = 460;
    add("Kernel", kV6KernelColour, y, parts == 1 ? 390 : y - step, k);
    y -= step;
    if (linux) {
        add("RamDisk", kV6RamdiskColour, y, rest != 0 ? y - step : 390, r);
        y -= step;
    }
    if (rest != 0) add(kRemainName, kV6RemainColour, y, 390, rest);

    y = 390;
    const int areas = HiddenAreaCount(c);
    if (areas > 0) {
        const int height = (390 - 270) / areas;
        for (int a = 0; a < areas; ++a) {
            add(Sprintf("Hidden %d", a + 2), kV6AreaColours[a], y,
                a + 1 == areas ? 270 : y - height, c.m_MultiHiddenAreaSizeKB[size_t(a)]);
            y -= height;
        }
        y = 270;
    }

    const bool mtd = linux && c.m_MtdEnable == 1 && c.m_MtdSizeMB != 0;
    const int top = kTop + (mtd ? 21 : 1);
    const int64_t space = DataSpaceKB(c);
    // Until a device has told its NAND's size the data space is unknown:
    // it is what the rest leaves, not a negative size.
    const bool known = c.m_TotalNandSizeKB > 0;
    auto addData = [&](std::string name, nvui::COLORREF colour, int bottom, int upper,
                       int64_t size) {
        add(std::move(name), colour, bottom, upper, size);
        if (!known) bands.back().sizeText = kV6RestText;
    };
    if (c.m_EnablePartition != 1) {
        addData("Data", kPartitionColours[0], y, top, space);
    } else {
        const int count = PartitionCount(c);
        const int lower = y;
        int64_t rest = space;
        for (int i = 0; i < count; ++i) {
            const size_t n = size_t(i);
            const int type = PartitionType(c, i);
            const std::string name = type == V6_PART_FAT     ? c.m_PartitionLabel[n]
                                     : type == V6_PART_IMAGE ? "<Disk Image>"
                                                             : "?";
            const bool last = i + 1 == count;
            const int height = count == 4 ? (lower + top) / 4 - 10 : (lower - top) / count;
            const int64_t size = last ? rest : c.m_PartitionSize[n];
            rest -= c.m_PartitionSize[n];
            if (last)
                addData(name, kPartitionColours[i], y, top, size);
            else
                add(name, kPartitionColours[i], y, y - height, size);
            y -= height;
        }
    }
    if (mtd) add("MTD", kMtdColour, kTop + 21, kTop + 1, int64_t(c.m_MtdSizeMB) * 1024);
    return bands;
}

void NandDisplayPage::Paint(nvui::Canvas& canvas, const V6TextMetrics& font) const {
    FrameRect(canvas, {kLeft, kTop, kRight, kBottom}, nvui::kBlack);
    for (const NandBand& b : Bands()) {
        canvas.FillRect({kBandLeft, b.top, kBandRight, b.bottom}, b.colour);
        canvas.Line(kBandRight, b.bottom, kTickRight + 1, b.bottom, nvui::kBlack);
        canvas.Line(kBandRight, b.top, kTickRight + 1, b.top, nvui::kBlack);
        const int nameX = NameX(b), nameY = NameY(b);
        canvas.DrawText({nameX, nameY, nameX + font.width(b.name), nameY + font.lineHeight}, b.name,
                        nvui::kBlack);
        const nvui::Rect size{kSizeX, SizeY(b), kSizeX + font.width(b.sizeText),
                              SizeY(b) + font.lineHeight};
        canvas.FillRect(size, kSizeBackground);
        canvas.DrawText(size, b.sizeText, nvui::kBlack);
    }
}

}  // namespace brov6
