// The two modeless dialogs side by side in the frame: the sky view (103)
// and the main control dialog (102) with the track view and its buttons.
// They only draw what SkyViewPaint and TrackViewPaint decide.
#pragma once

#include <QWidget>

#include <functional>

class NmeaState;

class CSkyViewDlg : public QWidget {
public:
    CSkyViewDlg(NmeaState& nmea, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NmeaState& nmea_;
};

class CMainControlDlg : public QWidget {
public:
    // command: what the frame does with a command id (the start commands,
    // the SAVELOG and AID GPS dialogs).
    CMainControlDlg(NmeaState& nmea, std::function<void(int)> command, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Zoom(int step);
    NmeaState& nmea_;
    std::function<void(int)> command_;
};
