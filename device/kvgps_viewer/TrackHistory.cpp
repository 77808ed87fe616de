#include "TrackHistory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DeviceDebug.h"

namespace {

constexpr double kPi = 3.1415926535;
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.3142;
constexpr double kAbPiPerArcMinute = 11793840511.591366;  // a x b x pi / 10800
constexpr double kZoomRange[TrackHistory::kZoomLevels] = {50,   100,  200,  500,
                                                          1000, 2000, 5000, 10000};

std::string Format(const char* format, double a, double b, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

TrackHistory::TrackHistory() {
    reference_.latitude = 3730.4676;
    reference_.longitude = 12703.9461;
    Reset();
}

void TrackHistory::Reset() {
    for (int i = 0; i < kSlots; ++i) {
        ring_[i] = FixRecord{};
        points_[i] = Point{0, 0};
        motion_[i][0] = motion_[i][1] = 0;
    }
    head_ = tail_ = 0;
    ClearErrors();
}

void TrackHistory::ClearErrors() {
    error2d_ = errorHeight_ = error3d_ = 0;
}

int TrackHistory::Count() const {
    return head_ < tail_ ? head_ - tail_ + kSlots : head_ - tail_;
}

void TrackHistory::Add(const FixRecord& fix, const ViewRect& view) {
    ring_[head_] = fix;
    head_ = (head_ + 1) % kSlots;
    if (head_ == tail_) tail_ = (tail_ + 1) % kSlots;
    view_ = view;
}

double TrackHistory::ArcMinutes(double x) {
    return x - 40.0 * std::trunc(std::trunc(x) / 100.0);
}

double TrackHistory::ZoomRange() const {
    return kZoomRange[zoom_];
}

int TrackHistory::SetZoom(int index) {
    if (index >= 0 && index < kZoomLevels) zoom_ = index;
    Project();
    return zoom_;
}

int TrackHistory::Project() {
    const double s = std::abs(view_.left - view_.right) / ZoomRange();
    const int32_t cx = (view_.left + view_.right) / 2;
    const int32_t cy = (view_.bottom + view_.top) / 2;
    const int n = Count();
    if (n == 0) return 1;
    const int newest = (head_ + kSlots - 1) % kSlots;
    const FixRecord& ref = referenceMode ? reference_ : followLatest ? ring_[newest] : ring_[tail_];
    const double refLat = ArcMinutes(ref.latitude);
    const double refLon = ArcMinutes(ref.longitude);
    const double phi = refLat * kPi / 10800.0;
    const double t = std::tan(phi);
    const double L = kAbPiPerArcMinute / std::sqrt((kA * t) * (kA * t) + kB * kB);
    const double P = std::sqrt(t * t + 1.0) * L;
    for (int i = 0, slot = tail_; i < n; ++i, slot = (slot + 1) % kSlots) {
        const FixRecord& f = ring_[slot];
        const double x = (ArcMinutes(f.longitude) - refLon) * L;
        const double y = (refLat - ArcMinutes(f.latitude)) * P;
        points_[slot].x = static_cast<int32_t>(std::trunc(x * s + cx));
        points_[slot].y = static_cast<int32_t>(std::trunc(y * s + cy));
        const double c = f.course * kPi / 180.0;
        motion_[slot][0] = std::sin(c) * f.speed * s;
        motion_[slot][1] = std::cos(c) * f.speed * s;
        if (referenceMode && slot == newest) {
            const double d = std::sqrt(x * x + y * y) - referenceRadius_;
            const double h = reference_.altitude - f.altitude;
            error3d_ = std::sqrt(h * h + d * d);
            error2d_ = std::fabs(d);
            errorHeight_ = h;
            DeviceDebugOutput(Format("2de %.2fm,he %.2fm", error2d_, errorHeight_));
        }
    }
    return 1;
}

int TrackHistory::Draw(int maximumCount, TrackDrawContext& dc) {
    const int count = Count();
    const int n = maximumCount < count ? maximumCount : count;
    if (n <= 0) return 0;
    const double s = std::abs(view_.left - view_.right) / ZoomRange();
    const int32_t cx = (view_.left + view_.right) / 2;
    const int32_t cy = (view_.bottom + view_.top) / 2;
    if (referenceMode) {
        dc.FillRect({cx, cy, cx + 3, cy + 3}, TrackBrush::Black);
        const double r = s * referenceRadius_;
        for (int i = 0; i < 360; ++i) {
            const double a = i * kPi / 180.0;
            dc.SetBlackPixel(static_cast<int32_t>(std::trunc(std::cos(a) * r + cx)),
                             static_cast<int32_t>(std::trunc(std::sin(a) * r + cy)));
        }
    }
    const int newest = (head_ + kSlots - 1) % kSlots;
    for (int i = 0, slot = tail_; i < n; ++i, slot = (slot + 1) % kSlots) {
        const Point p = points_[slot];
        ViewRect marker;
        if (slot == newest) {
            marker = {p.x - 3, p.y - 3, p.x + 3, p.y + 3};
            const FixRecord& f = ring_[slot];
            const int32_t left = std::max(cx - 100, textLeft);
            dc.DrawText(Format("lon %.4f  lat %.4f  alt %.4f", f.longitude, f.latitude, f.altitude),
                        {left, cy + 20, left + 300, cy + 40});
            if (referenceMode)
                dc.DrawText(Format("2de %.2fm  he %.2fm", error2d_, errorHeight_),
                            {left, cy + 40, left + 200, cy + 60});
        } else {
            marker = {p.x - 2, p.y - 2, p.x + 2, p.y + 2};
        }
        const bool inside =
            p.x >= view_.left && p.x <= view_.right && p.y >= view_.top && p.y <= view_.bottom;
        if (!inside) continue;
        dc.FillRect(marker, TrackBrush::Fix);
        const int32_t ex = static_cast<int32_t>(std::trunc(p.x + motion_[slot][0]));
        const int32_t ey = static_cast<int32_t>(std::trunc(p.y - motion_[slot][1]));
        if (ex > view_.left && ex < view_.right && ey > view_.top && ey < view_.bottom)
            dc.Line(p.x, p.y, ex, ey);
    }
    return 1;
}
