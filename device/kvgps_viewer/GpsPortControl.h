// What the viewer's dialogs ask of the GPS port (GpsSerialPort, a fake in tests).
#pragma once

#include <cstdint>
#include <string>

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

enum class GpsPortMode : int32_t { Nmea = 0, Aiding = 1 };

// What the settings and aiding dialogs also set before opening a port.
class SerialPortControl : public GpsPortControl {
public:
    virtual int32_t PortNumber() const = 0;
    virtual void SetPortNumber(int32_t number) = 0;
    virtual int32_t SpeedIndex() const = 0;
    // Indexes outside the speed table are refused (false).
    virtual bool SetSpeedIndex(int32_t index) = 0;
    virtual GpsPortMode Mode() const = 0;
    virtual void SetMode(GpsPortMode mode) = 0;
    // Why the last open failed: the port, its device and the reason
    // ("COM6: (/root/dev/COM6): No such file or directory"); empty after a
    // successful one.
    virtual std::string OpenFailure() const { return {}; }
};
