// The device's display as the programs see it: the modes the display
// driver offers (EnumDisplaySettings), mode changes (ChangeDisplaySettingsEx)
// and driver escapes (ExtEscape). The Linux screen is never touched: each
// change is kept here for tests and handed to the host's `display` action,
// which logs it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline constexpr uint32_t ESC_LCDC_POWER = 0x321008;
inline constexpr uint32_t kLcdcPowerOn = 0;
inline constexpr uint32_t kLcdcPowerOff = 4;
// ChangeDisplaySettingsEx's flags and results.
inline constexpr uint32_t CDS_RESET = 0x40000000;
inline constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr int32_t DISP_CHANGE_BADMODE = -2;

struct DisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    bool operator==(const DisplayMode&) const = default;
};

// The five modes of the device's panel and TV encoder.
std::vector<DisplayMode> DefaultDisplayModes();
// "800x480x16,480x272x16" (1 to 64 modes, each side 1..8192, 1..32 bits),
// or a count N (1..64) that takes the first N of a table of 16 common
// modes, repeating the table at 32, 24 and 8 bits past its end. False with the reason.
bool ParseDisplayModes(const std::string& text, std::vector<DisplayMode>* modes,
                       std::string* error);
std::string DisplayModeText(const DisplayMode& mode);

class DeviceDisplay {
public:
    explicit DeviceDisplay(std::vector<DisplayMode> modes = DefaultDisplayModes());

    // Mode `index` of the driver's list; false past its end.
    bool EnumSettings(uint32_t index, DisplayMode* mode) const;
    // A mode of the list (else DISP_CHANGE_BADMODE) becomes current.
    int32_t ChangeSettings(const DisplayMode& mode, uint32_t flags);
    // ESC_LCDC_POWER with a u32 (0 on, 4 off): 1; other escapes or values: 0
    // (not carried out), -1 for a short input.
    int32_t ExtEscape(uint32_t escape, const void* in, uint32_t inSize);

    struct Change {
        enum class Kind { Mode, Escape } kind = Kind::Mode;
        DisplayMode mode;     // Mode
        uint32_t flags = 0;   // Mode
        uint32_t escape = 0;  // Escape
        uint32_t value = 0;   // Escape
        int32_t result = 0;
    };
    std::vector<Change> Changes() const;
    DisplayMode Current() const;
    bool LcdcOn() const;

private:
    mutable std::mutex mutex_;
    std::vector<DisplayMode> modes_;
    DisplayMode current_;
    bool lcdcOn_ = true;
    std::vector<Change> changes_;
};
