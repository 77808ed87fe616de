// What the viewer's dialogs ask of the GPS port (GpsSerialPort, a fake in tests).
#pragma once

constexpr const char* kColdStartCommand = "$PNVDC,CS*00";
constexpr const char* kHotStartCommand = "$PNVDC,HS*00";
constexpr const char* kFactoryResetCommand = "$PNVDC,FAC*00";

class GpsPortControl {
public:
    virtual ~GpsPortControl() = default;
    virtual bool IsOpen() const = 0;
    virtual bool ReplyPending() const = 0;
    // Closes an open port (true), or opens a closed one (true on success).
    virtual bool ToggleOpen() = 0;
    virtual void SendCommand(const char* text) = 0;
};
