// Where the download window puts its device boxes, and how it colours them;
// the window only applies what these say.
#pragma once

#include "Canvas.h"

#include <cstdint>
#include <vector>

// One device box: its group box, log list, progress bar and "Clear Port"
// button, in client pixels (right and bottom outside).
struct BrovBoxPlace {
    nvui::Rect group;
    nvui::Rect list;
    nvui::Rect progress;
    nvui::Rect button;
    bool operator==(const BrovBoxPlace&) const = default;
};

inline constexpr int BROV_BOX_SLOTS = 16;
// The client area of the window's template. Counts other than 1, 8 and 16
// keep the places the 16 boxes have there, whatever the window's size.
inline constexpr int BROV_TEMPLATE_WIDTH = 960;
inline constexpr int BROV_TEMPLATE_HEIGHT = 720;

// The places of boxes 0 to count - 1 in a client area of width x height:
// one box over the whole area, a grid of 4 columns for 8 and 16 boxes, the
// template's places for other counts.
std::vector<BrovBoxPlace> BrovDownloadLayout(int count, int width, int height);
// A box in the cell [left, right) x [top, bottom).
BrovBoxPlace BrovPlaceInCell(int left, int top, int right, int bottom);

// The window: 600 x 400 centred in the work area for one box, the whole
// work area for more.
nvui::Rect BrovDownloadWindowRect(int count, const nvui::Rect& workArea);
// "Clear Port" buttons show only with two boxes or more.
inline bool BrovClearPortShown(int count) {
    return count >= 2;
}

// The fill of a box in state 1 (working), 2 (success) or 3 (failure) as
// 0x00BBGGRR; 0xFFFFFFFF for state 0, which is not filled.
uint32_t BrovBoxColour(int state);
// What the fill covers: the group box less 6 at the top and 3 at the right
// and bottom.
nvui::Rect BrovBoxFill(const nvui::Rect& group);
