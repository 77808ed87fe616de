/*
 * Converts dialog units to pixels with integer arithmetic, scaling by the font's base size and
 * rounding.
 */
#include "DialogUnits.h"

namespace nvui {

namespace {

// a * b / c rounded half away from zero.
std::int32_t MulDivRound(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) return 0;
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t half = (c > 0 ? c : -c) / 2;
    const bool negative = (product < 0) != (c < 0);
    // 7 units at base 6 give (42 + 2) / 4 = 11 for 10.5; -7 units give -11.
    const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c > 0 ? c : -c);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

std::int32_t AverageCharWidth(std::int32_t widthOf52Letters) {
    // A width of 390 gives 15 per letter pair, then (15 + 1) / 2 = 8.
    return (widthOf52Letters / 26 + 1) / 2;
}

std::int32_t DialogXToPixels(std::int32_t units, DialogBase base) {
    return MulDivRound(units, base.x, 4);
}

std::int32_t DialogYToPixels(std::int32_t units, DialogBase base) {
    return MulDivRound(units, base.y, 8);
}

Rect MapDialogRect(const Rect& units, DialogBase base) {
    return {DialogXToPixels(units.left, base), DialogYToPixels(units.top, base),
            DialogXToPixels(units.right, base), DialogYToPixels(units.bottom, base)};
}

}  // namespace nvui
