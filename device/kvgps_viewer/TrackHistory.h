// The last fixes in a ring, projected onto the track view on a flat earth
// scaled by the WGS-84 ellipsoid; the error of the newest fix against a
// reference position in reference mode; and the drawing of the track.
// Lives on the user-interface thread.
#pragma once

#include <cstdint>

#include "FixRecord.h"
#include "TrackDraw.h"

class TrackHistory {
public:
    static constexpr int kSlots = 500;
    static constexpr int kZoomLevels = 8;

    TrackHistory();

    void Reset();
    void ClearErrors();
    int Count() const;
    void Add(const FixRecord& fix, const ViewRect& view);
    int Project();
    // 1 when something was drawn.
    int Draw(int maximumCount, TrackDrawContext& dc);
    // 0..7 is taken (and projected); returns the zoom index in use.
    int SetZoom(int index);
    int ZoomIndex() const { return zoom_; }
    double ZoomRange() const;

    void SetReferenceLatitude(double ddmm) { reference_.latitude = ddmm; }
    void SetReferenceLongitude(double dddmm) { reference_.longitude = dddmm; }
    void SetReferenceAltitude(double metres) { reference_.altitude = metres; }
    void SetReferenceRadius(double metres) { referenceRadius_ = metres; }
    FixRecord Reference() const { return reference_; }
    double ReferenceRadius() const { return referenceRadius_; }

    // Where the newest fix's texts may start at the earliest: the window
    // that shows the track sets it right of its buttons, which the texts
    // would otherwise touch.
    int32_t textLeft = 0;

    // Set directly by the Debug dialog.
    uint8_t referenceMode = 0;
    uint8_t followLatest = 1;

    double Error2d() const { return error2d_; }
    double ErrorHeight() const { return errorHeight_; }
    double Error3d() const { return error3d_; }
    struct Point {
        int32_t x, y;
    };
    Point ScreenPoint(int slot) const { return points_[slot]; }
    double MotionX(int slot) const { return motion_[slot][0]; }
    double MotionY(int slot) const { return motion_[slot][1]; }
    int Tail() const { return tail_; }
    int Head() const { return head_; }
    const FixRecord& Slot(int slot) const { return ring_[slot]; }

    // Arc minutes of a ddmm.mmmm value: degrees x 60 + minutes.
    static double ArcMinutes(double ddmm);

private:
    FixRecord ring_[kSlots];
    FixRecord reference_;
    double referenceRadius_ = 0;
    Point points_[kSlots];
    double motion_[kSlots][2];
    int tail_ = 0;
    int head_ = 0;
    int zoom_ = 4;
    ViewRect view_;
    double error2d_ = 0, errorHeight_ = 0, error3d_ = 0;
};
