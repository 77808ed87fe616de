#include "ComPortController.h"

#include "GpsSerialPort.h"
#include "MessageBoxRequest.h"

std::vector<std::string> ComPortController::PortItems(int32_t portNumber) {
    std::vector<std::string> items;
    const int last = portNumber == 10 ? 10 : 9;
    for (int i = 0; i <= last; ++i) items.push_back("COM" + std::to_string(i) + ":");
    return items;
}

std::vector<std::string> ComPortController::SpeedItems() {
    std::vector<std::string> items;
    for (uint32_t speed : GpsSerialPort::kSpeeds) items.push_back(std::to_string(speed));
    return items;
}

void ComPortController::InitDialog() {
    view_.FillPorts(PortItems(port_.PortNumber()));
    view_.FillSpeeds(SpeedItems());
    view_.SelectPort(port_.PortNumber());
    view_.SelectSpeed(port_.SpeedIndex());
    const bool open = port_.IsOpen();
    view_.SetOpenButtonText(open ? "CLOSE" : "OPEN");
    view_.EnableChoices(!open);
}

void ComPortController::OnOpenClose() {
    if (port_.IsOpen()) {
        port_.ToggleOpen();
        view_.SetOpenButtonText("OPEN");
        view_.EnableChoices(true);
        return;
    }
    const int number = view_.SelectedPort();
    const int speed = view_.SelectedSpeed();
    if (number >= 0) port_.SetPortNumber(number);
    if (speed >= 0) port_.SetSpeedIndex(speed);
    if (number >= 0 && port_.ToggleOpen()) {
        view_.CloseOk();
        return;
    }
    std::string text = "[kvgps_viewer] com open failed!";
    if (number < 0)
        text += "\n\nNo port is chosen.";
    else if (const std::string why = port_.OpenFailure(); !why.empty())
        text += "\n\n" + why;
    view_.MessageBox(text, "Error", nvui::kMbOk | nvui::kMbIconError);
}
