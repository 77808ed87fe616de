// The Alarm/ETC page without its window: the timed relaunch, the LCD
// controller's power, the DRAM PHY register dump and the display modes.
// Every line goes to the kernel debug output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceDisplay.h"

// What the timed notification starts.
inline constexpr char kAlarmProgram[] = "\\NAND\\KVNDIAGNOSTIC.exe";
inline constexpr uint32_t kMaxListedModes = 11;

class AlarmPageController {
public:
    // Enumerates the display's modes into the list.
    explicit AlarmPageController(DeviceDisplay& display);

    // The radio buttons: 1 "After 5s", 2 "After 30s", 3 "After 1m".
    void SetDelayChoice(int choice) { delayChoice_ = choice; }
    int DelayChoice() const { return delayChoice_; }
    // "SetAlarm": true when the host took the notification.
    bool SetAlarm();
    // "LCDC OFF" / "LCDC ON".
    void LcdcPower(bool on);
    // "Get DRAM PHY"; the physical base is a parameter for the alignment check.
    void DumpDramPhy(uint32_t physicalBase);
    // The list's texts, "id:%d :%d x %d ".
    const std::vector<std::string>& ModeTexts() const { return texts_; }
    // A selection change of the list (-1: none).
    void SelectMode(int selected);

private:
    DeviceDisplay& display_;
    int delayChoice_ = 1;
    std::vector<DisplayMode> modes_;
    std::vector<std::string> texts_;
};
