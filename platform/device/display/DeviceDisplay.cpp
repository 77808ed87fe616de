/*
 * Keeps a simulated display: a list of offered modes, the current mode and the LCD power state,
 * without touching a real screen. ParseDisplayModes builds the list from text, and the constructor
 * makes its first entry current. ChangeSettings and ExtEscape decide the result and record every
 * request, refused ones too, under the object's mutex. They then pass just the successful ones to
 * the host, after the mutex is released.
 */
#include "DeviceDisplay.h"

#include <algorithm>
#include <cstdio>

#include "NvByteOrder.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kMaxModes = 64;

// The order matters: the first five are the default modes, a count N takes the first N, and the
// first entry becomes the current mode.
const DisplayMode kCommonModes[] = {
    {800, 480, 16},  {800, 480, 32},  {480, 272, 16},  {640, 480, 16},
    {720, 480, 16},  {720, 576, 16},  {320, 240, 16},  {400, 240, 16},
    {800, 600, 16},  {854, 480, 16},  {1024, 600, 16}, {1024, 768, 16},
    {1280, 720, 16}, {1280, 768, 16}, {1280, 800, 16}, {1920, 1080, 16},
};

// A number 1..max from the whole text; false otherwise.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value) {
    // Five digits at most keep std::stoul from throwing on overflow, and the digit check refuses
    // signs and spaces, which it would accept.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = uint32_t(std::stoul(text));
    // The value is already stored when the range check fails, so callers must go by the result.
    return *value >= 1 && *value <= max;
}

}  // namespace

std::vector<DisplayMode> DefaultDisplayModes() {
    return {kCommonModes, kCommonModes + 5};
}

std::string DisplayModeText(const DisplayMode& mode) {
    char text[48];
    std::snprintf(text, sizeof text, "%ux%ux%u", mode.width, mode.height, mode.bitsPerPixel);
    return text;
}

bool ParseDisplayModes(const std::string& text, std::vector<DisplayMode>* modes,
                       std::string* error) {
    // Filled first and copied to *modes at the end, so a refused text leaves the caller's list as
    // it was.
    std::vector<DisplayMode> out;
    uint32_t count = 0;
    // Every mode contains an 'x', so a text without one can only be a count; an empty text or a
    // word is refused there.
    if (text.find('x') == std::string::npos) {
        if (!ParseNumber(text, kMaxModes, &count)) {
            *error =
                "\"" + text + "\": a mode count 1 to 64, or modes such as 800x480x16,480x272x16";
            return false;
        }
        const size_t table = std::size(kCommonModes);
        const uint32_t depths[] = {16, 32, 24, 8};
        for (uint32_t i = 0; i < count; ++i) {
            DisplayMode m = kCommonModes[i % table];
            // The first pass keeps the table's own depths, so depths[0] is not used. For count 64
            // the last i is 63: row 15 at depths[3], which gives 1920x1080x8. The limit of 64
            // keeps i / table within 0 to 3.
            if (i >= table) m.bitsPerPixel = depths[i / table];
            out.push_back(m);
        }
        *modes = out;
        return true;
    }
    size_t start = 0;
    // "<=" lets a trailing comma produce one more, empty item, which is then refused. After the
    // last item comma equals the size, so start passes it and the loop ends.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const size_t x1 = item.find('x');
        // Without a first 'x' the second is not searched for, as x1 + 1 would wrap to 0.
        const size_t x2 = x1 == std::string::npos ? x1 : item.find('x', x1 + 1);
        DisplayMode m;
        if (x2 == std::string::npos || !ParseNumber(item.substr(0, x1), 8192, &m.width) ||
            !ParseNumber(item.substr(x1 + 1, x2 - x1 - 1), 8192, &m.height) ||
            !ParseNumber(item.substr(x2 + 1), 32, &m.bitsPerPixel)) {
            *error = "\"" + item + "\": not a mode WIDTHxHEIGHTxBITS (such as 800x480x16)";
            return false;
        }
        out.push_back(m);
        if (out.size() > kMaxModes) {
            *error = "more than 64 modes";
            return false;
        }
        start = comma + 1;
    }
    *modes = out;
    return true;
}

DeviceDisplay::DeviceDisplay(std::vector<DisplayMode> modes) : modes_(std::move(modes)) {
    // An empty list leaves the current mode at 0x0x0, and then ChangeSettings refuses every mode.
    if (!modes_.empty()) current_ = modes_.front();
}

bool DeviceDisplay::EnumSettings(uint32_t index, DisplayMode* mode) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (index >= modes_.size()) return false;
    *mode = modes_[index];
    return true;
}

int32_t DeviceDisplay::ChangeSettings(const DisplayMode& mode, uint32_t flags) {
    int32_t result;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // All three fields must match an offered mode; a near one is not chosen.
        const bool offered = std::find(modes_.begin(), modes_.end(), mode) != modes_.end();
        result = offered ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_BADMODE;
        // The flags do not affect the outcome; they are just recorded.
        if (offered) current_ = mode;
        Change c;
        c.kind = Change::Kind::Mode;
        c.mode = mode;
        c.flags = flags;
        c.result = result;
        changes_.push_back(c);
    }
    // Called without the mutex, so a host action may query this display without a deadlock.
    if (result == DISP_CHANGE_SUCCESSFUL)
        NvOsDisplayChange(("mode " + DisplayModeText(mode)).c_str());
    return result;
}

int32_t DeviceDisplay::ExtEscape(uint32_t escape, const void* in, uint32_t inSize) {
    uint32_t value = 0;
    int32_t result;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto* p = static_cast<const uint8_t*>(in);
        // A null or short input is refused before it is read; the change is recorded with value 0.
        if (escape == ESC_LCDC_POWER && (!p || inSize < 4)) {
            result = -1;
        } else if (escape == ESC_LCDC_POWER) {
            value = NvGetLe32(p);
            // A value other than on or off gives 0 and leaves the power state unchanged.
            result = value == kLcdcPowerOn || value == kLcdcPowerOff ? 1 : 0;
            if (result == 1) lcdcOn_ = value == kLcdcPowerOn;
        } else {
            result = 0;
        }
        Change c;
        c.kind = Change::Kind::Escape;
        c.escape = escape;
        c.value = value;
        c.result = result;
        changes_.push_back(c);
    }
    if (result == 1) {
        char text[48];
        std::snprintf(text, sizeof text, "escape 0x%X %u", escape, value);
        NvOsDisplayChange(text);
    }
    return result;
}

std::vector<DeviceDisplay::Change> DeviceDisplay::Changes() const {
    // Returns a copy, so the caller can walk it while other threads add changes.
    std::lock_guard<std::mutex> guard(mutex_);
    return changes_;
}

DisplayMode DeviceDisplay::Current() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return current_;
}

bool DeviceDisplay::LcdcOn() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lcdcOn_;
}
