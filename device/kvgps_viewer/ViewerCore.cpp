#include "ViewerCore.h"

#include "DeviceDebug.h"

ViewerCore::ViewerCore(UiBridge& bridge, NvOsClock* clock)
    : nmea_(clock), port_(bridge, *this, clock) {
    DeviceDebugSetProgram("[kvgps_viewer]");
}

void ViewerCore::ResetTrackAndFix() {
    nmea_.track.Reset();
    nmea_.ResetFixState();
}

void ViewerCore::OnNmeaReady(PortText& text) {
    bool epoch = false;
    {
        auto lock = text.Lock();
        uint32_t tick = 0;
        if (text.TakeReset(&tick)) {
            nmea_.track.Reset();
            nmea_.ResetFixStateAt(tick);
        }
        epoch = nmea_.ParseBuffer(text.Text());
        text.Clear();
    }
    // Outside the port lock: a repeat test may write a command or reopen the port.
    if (epoch) nmea_.UpdateFixState();
    if (onNmea) onNmea(epoch);
}

void ViewerCore::OnAidData(PortText& text) {
    std::string chunk;
    {
        auto lock = text.Lock();
        chunk.assign(text.Text());
        text.Clear();
    }
    // Outside the port lock: the dialog may show a box, write files, wait
    // for the engine's reply and close this very port. With no dialog
    // registered the chunk is dropped.
    if (onAidData) onAidData(chunk);
}
