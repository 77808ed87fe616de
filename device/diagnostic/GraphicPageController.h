// The Graphic page without its window: the TV-out switch on "TVO1:" and
// the start of the display test program beside the diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "NvOsTypes.h"

struct TvType {
    const char* name;
    uint32_t code;
};
inline constexpr TvType kTvTypes[] = {
    {"NTSC_M", 0x0000},     {"NTSC_M_J", 0x0001}, {"NTSC_N", 0x0010}, {"NTSC_N_J", 0x0011},
    {"NTSC_443", 0x0020},   {"PAL_M", 0x0100},    {"PAL_N", 0x0110},  {"PAL_B", 0x0120},
    {"PAL_G", 0x0130},      {"PAL_H", 0x0140},    {"PAL_I", 0x0150},  {"PSEUDO_NTSC", 0x1000},
    {"PSEUDO_PAL", 0x1010},
};
inline constexpr char kDisplayTestProgram[] = "dispcheck.exe";

class GraphicPageController {
public:
    // showError: a message box with the application's name as its title.
    explicit GraphicPageController(std::function<void(const std::string&)> showError);
    ~GraphicPageController();
    GraphicPageController(const GraphicPageController&) = delete;
    GraphicPageController& operator=(const GraphicPageController&) = delete;

    // "TV Output" with the selected entry of the type list (-1: none, and
    // nothing is sent).
    void TvOutput(int selected);
    // "LCD Output", "Success", "Fail" and "Exit".
    void LcdOutput();
    // "Run HDMI Test App": the program beside this one, handed to the host.
    // Its device path.
    std::string RunDisplayTest();
    bool TvOn() const { return tvOn_; }

private:
    std::function<void(const std::string&)> showError_;
    NvOsHandle tvo_ = 0;
    bool tvOn_ = false;
};
