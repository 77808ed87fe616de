// Dialog units, the unit the dialog templates give their sizes in: a
// horizontal unit is a quarter of the font's average character width, a
// vertical one an eighth of its height. nvui::DialogBaseOf (platform/ui/qt)
// measures a QFont; these are the rules, with the dialog manager's rounding.
//
//   nvui::Rect px = nvui::MapDialogRect({7, 23, 7 + 20, 23 + 14}, base);
#pragma once

#include <cstdint>

#include "Canvas.h"

namespace nvui {

struct DialogBase {
    std::int32_t x = 0;  // average character width, pixels
    std::int32_t y = 0;  // character height, pixels
};

// The average character width from the width of the 52 letters A-Z and a-z
// in one string, rounded as the dialog manager does.
std::int32_t AverageCharWidth(std::int32_t widthOf52Letters);

std::int32_t DialogXToPixels(std::int32_t units, DialogBase base);
std::int32_t DialogYToPixels(std::int32_t units, DialogBase base);
// Each edge mapped on its own, as the dialog manager maps a template rectangle.
Rect MapDialogRect(const Rect& units, DialogBase base);

}  // namespace nvui
