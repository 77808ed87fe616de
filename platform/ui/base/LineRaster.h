// The pixels of a one-pixel line as Canvas::Line sets them: from (x0, y0) up
// to, not including, (x1, y1), one pixel per step along the longer axis, the
// other coordinate the nearest to the ideal line (a half rounds to the
// smaller). So a line has the same pixels whichever way it is drawn, but for
// the end point left out.
#pragma once

#include <cstdint>

namespace nvui {

namespace line_detail {

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The nearest integer to num / den (den > 0), a half rounding down.
inline std::int64_t NearestHalfDown(std::int64_t num, std::int64_t den) {
    return -FloorDiv(den - 2 * num, 2 * den);  // ceil((2 num - den) / (2 den))
}

}  // namespace line_detail

template <typename Plot>
void RasterLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Plot&& plot) {
    using line_detail::NearestHalfDown;
    const std::int64_t dx = std::int64_t(x1) - x0, dy = std::int64_t(y1) - y0;
    const std::int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    if (ax >= ay) {
        // y at column x is y0 + (x - x0) dy / dx; over |dx| with the sign in the numerator.
        for (std::int64_t i = 0; i < ax; ++i) {
            const std::int64_t x = x0 + i * sx;
            plot(std::int32_t(x), std::int32_t(NearestHalfDown(y0 * ax + (x - x0) * dy * sx, ax)));
        }
    } else {
        for (std::int64_t i = 0; i < ay; ++i) {
            const std::int64_t y = y0 + i * sy;
            plot(std::int32_t(NearestHalfDown(x0 * ay + (y - y0) * dx * sy, ay)), std::int32_t(y));
        }
    }
}

}  // namespace nvui
