// Page 169 "NAND Display" of the preference sheet: the layout the settings
// give a device's NAND (boot, hidden areas, data partitions, MTD) as a bar of
// labelled bands, bottom up. The page has no controls; its window paints
// the bands this class lays out.
#pragma once

#include "V6Pages.h"

namespace brov6 {

struct NandBand {
    std::string name;
    nvui::COLORREF colour = 0;
    int top = 0, bottom = 0;  // y, top < bottom
    int64_t sizeKB = 0;
    std::string sizeText;
    bool operator==(const NandBand&) const = default;
};

class NandDisplayPage : public V6Page {
public:
    NandDisplayPage() : V6Page(V6_PAGE_NAND, "NAND Display") {}
    void InitDialog() override {}
    bool Apply() override { return true; }

    // The outline and where the bands' ticks and texts go.
    static constexpr int kLeft = 209, kTop = 19, kRight = 401, kBottom = 501;
    static constexpr int kBandLeft = 210, kBandRight = 400, kTickRight = 410, kSizeX = 407;
    static constexpr nvui::COLORREF kSizeBackground = nvui::Rgb(236, 233, 216);

    // The bands, bottom up.
    static std::vector<NandBand> Bands(const Config& c);
    std::vector<NandBand> Bands() const { return Bands(S()); }
    // "%.1f MB", "4 Kbyte" (-4) or "none left" (below 0: the sizes exceed
    // the NAND).
    static std::string SizeText(int64_t sizeKB);
    // Where a band's name starts (x) and the name's and size's y.
    static int NameX(const NandBand& band) {
        return (kBandLeft + kBandRight) / 2 - 3 * int(band.name.size()) - 3;
    }
    static int NameY(const NandBand& band) { return (band.top + band.bottom) / 2 - 8; }
    static int SizeY(const NandBand& band) { return (band.top + band.bottom) / 2 - 5; }
    // The outline, the bands with their ticks, names and sizes.
    void Paint(nvui::Canvas& canvas, const V6TextMetrics& font) const;
};

}  // namespace brov6
