#include "BrovDownloadLayout.h"

#include "BrovLineModel.h"

namespace {

std::vector<BrovBoxPlace> Grid(int count, int width, int height) {
    const int rows = count / 4;
    const int cellWidth = width / 4;
    const int cellHeight = height / rows;
    std::vector<BrovBoxPlace> places;
    for (int k = 0; k < count; ++k) {
        const int left = (k % 4) * cellWidth;
        const int top = (k / 4) * cellHeight;
        places.push_back(BrovPlaceInCell(left, top, left + cellWidth, top + cellHeight));
    }
    return places;
}

}  // namespace

BrovBoxPlace BrovPlaceInCell(int left, int top, int right, int bottom) {
    // Each control given as its origin and size in the cell.
    auto sized = [](int x, int y, int width, int height) {
        return nvui::Rect{x, y, x + width, y + height};
    };
    const int width = right - left;
    const int height = bottom - top;
    BrovBoxPlace place;
    place.group = sized(left + 5, top + 5, width - 10, height - 10);
    place.list = sized(left + 15, top + 25, width - 30, height - 60);
    place.progress = sized(left + 15, bottom - 25, width - 30, 10);
    place.button = sized(left + 60, top + 5, 60, 15);
    return place;
}

std::vector<BrovBoxPlace> BrovDownloadLayout(int count, int width, int height) {
    if (count < 1 || count > BROV_BOX_SLOTS) return {};
    if (count == 1) return {BrovPlaceInCell(0, 0, width, height)};
    if (count == 8 || count == 16) return Grid(count, width, height);
    std::vector<BrovBoxPlace> places =
        Grid(BROV_BOX_SLOTS, BROV_TEMPLATE_WIDTH, BROV_TEMPLATE_HEIGHT);
    places.resize(size_t(count));
    return places;
}

nvui::Rect BrovDownloadWindowRect(int count, const nvui::Rect& workArea) {
    if (count > 1) return workArea;
    constexpr int kWidth = 600, kHeight = 400;
    const int left = workArea.left + (workArea.Width() - kWidth) / 2;
    const int top = workArea.top + (workArea.Height() - kHeight) / 2;
    return {left, top, left + kWidth, top + kHeight};
}

uint32_t BrovBoxColour(int state) {
    switch (state) {
        case 1:
            return BrovRgb(150, 150, 255);
        case 2:
            return BrovRgb(150, 255, 150);
        case 3:
            return BrovRgb(255, 150, 150);
        default:
            return BROV_NO_COLOUR;
    }
}

nvui::Rect BrovBoxFill(const nvui::Rect& group) {
    return {group.left, group.top + 6, group.right - 3, group.bottom - 3};
}
