// The viewer's logic without its windows: the GPS port, the NMEA and fix
// state with its track, and the repeat-test settings; the handlers of the
// reader's two messages. Everything but the reader runs on the UI thread.
#pragma once

#include <functional>
#include <string_view>

#include "GpsSerialPort.h"
#include "NmeaState.h"
#include "RepeatTest.h"

class ViewerCore : public GpsPortHost {
public:
    explicit ViewerCore(UiBridge& bridge, NvOsClock* clock = nullptr);

    GpsSerialPort& port() { return port_; }
    NmeaState& nmea() { return nmea_; }
    TestState& tests() { return tests_; }

    void ResetTrackAndFix() override;
    // Applies a reset that came with the text, parses and clears the text
    // under the port lock, then advances the fix bookkeeping on an epoch.
    void OnNmeaReady(PortText& text) override;
    void OnAidData(PortText& text) override;

    // The views repaint after each hand-over (true when it held an epoch).
    std::function<void(bool epoch)> onNmea;
    // The registered aiding dialog takes each chunk of the aiding port, a
    // copy taken under the port lock; none registered: the chunk is dropped.
    std::function<void(std::string_view chunk)> onAidData;

private:
    NmeaState nmea_;
    TestState tests_;
    GpsSerialPort port_;
};
