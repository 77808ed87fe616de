// The COM port dialog's logic: choose the GPS port's number and speed and
// open it, or close an open port.
#pragma once

#include <string>
#include <vector>

#include "GpsPortControl.h"

// The dialog's controls, as the controller sees them.
class ComPortView {
public:
    virtual ~ComPortView() = default;
    virtual void FillPorts(const std::vector<std::string>& items) = 0;
    virtual void FillSpeeds(const std::vector<std::string>& items) = 0;
    virtual void SelectPort(int index) = 0;
    virtual void SelectSpeed(int index) = 0;
    // -1 when nothing is selected.
    virtual int SelectedPort() const = 0;
    virtual int SelectedSpeed() const = 0;
    virtual void SetOpenButtonText(const std::string& text) = 0;
    virtual void EnableChoices(bool enable) = 0;
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
    // Ends the dialog with OK.
    virtual void CloseOk() = 0;
};

class ComPortController {
public:
    ComPortController(SerialPortControl& port, ComPortView& view) : port_(port), view_(view) {}

    void InitDialog();
    // "OPEN" / "CLOSE".
    void OnOpenClose();

    // "COM0:" to "COM9:", and "COM10:" when the port is 10 (the registry's
    // "Index" allows it); the item's index is its port number.
    static std::vector<std::string> PortItems(int32_t portNumber);
    // The speed table as "%d" texts.
    static std::vector<std::string> SpeedItems();

private:
    SerialPortControl& port_;
    ComPortView& view_;
};
