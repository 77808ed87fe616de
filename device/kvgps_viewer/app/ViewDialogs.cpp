#include "ViewDialogs.h"

#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "DialogBuilder.h"
#include "NmeaState.h"
#include "PainterCanvas.h"
#include "ViewPaint.h"
#include "ViewerIds.h"

using namespace viewerid;

namespace {

void WhiteBackground(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

nvui::Rect ClientOf(const QWidget* w) {
    return {0, 0, w->width(), w->height()};
}

}  // namespace

CSkyViewDlg::CSkyViewDlg(NmeaState& nmea, QWidget* parent) : QWidget(parent), nmea_(nmea) {
    nvui::SetControlId(this, kSkyViewDlg);
    setFont(ViewerFont());
    WhiteBackground(this);
}

void CSkyViewDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    nvui::PainterCanvas canvas(painter);
    SkyViewPaint(nmea_, canvas, ClientOf(this));
}

CMainControlDlg::CMainControlDlg(NmeaState& nmea, std::function<void(int)> command, QWidget* parent)
    : QWidget(parent), nmea_(nmea), command_(std::move(command)) {
    nvui::SetControlId(this, kMainControlDlg);
    setFont(ViewerFont());
    WhiteBackground(this);
    struct ButtonRow {
        const char* text;
        int id, y;
        bool visible;
        std::function<void()> action;
    };
    const ButtonRow rows[] = {
        {"+", kZoomIn, 23, true, [this] { Zoom(-1); }},
        {"-", kZoomOut, 40, true, [this] { Zoom(+1); }},
        {"FR", kFactoryResetButton, 60, true, [this] { command_(kCmdFactoryReset); }},
        {"CS", kColdStartButton, 81, true, [this] { command_(kCmdColdStart); }},
        {"HS", kHotStartButton, 102, true, [this] { command_(kCmdHotStart); }},
        {"AID", kAidButton, 123, false, [this] { command_(kCmdGpsAid); }},
        {"LOG", kLogButton, 143, false, [this] { command_(kCmdLogSave); }},
    };
    for (const ButtonRow& row : rows) {
        auto* b = new QPushButton(row.text, this);
        nvui::SetControlId(b, row.id);
        b->setGeometry(nvui::MapDialogRect(font(), {7, row.y, 7 + 18, row.y + 14}));
        b->setFocusPolicy(Qt::NoFocus);
        b->setVisible(row.visible);
        connect(b, &QPushButton::clicked, this, row.action);
        // The newest fix's texts start clear of the buttons.
        nmea_.track.textLeft = std::max(nmea_.track.textLeft, b->geometry().right() + 12);
    }
}

void CMainControlDlg::Zoom(int step) {
    nmea_.track.SetZoom(nmea_.track.ZoomIndex() + step);
    update();
}

void CMainControlDlg::resizeEvent(QResizeEvent*) {
    nmea_.trackView = {0, 0, width(), height()};
}

void CMainControlDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    nvui::PainterCanvas canvas(painter);
    TrackViewPaint(nmea_, canvas, ClientOf(this));
}
