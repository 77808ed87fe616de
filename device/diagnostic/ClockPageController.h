// The Clock page without its window: its six lists and the kernel clock
// requests behind its buttons. Every line goes to the kernel debug output,
// led by "[APP  :      ]".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ClockListEntry {
    const char* label;
    uint32_t value;  // the number sent: a frequency, a device, a block or an item
};

// The lists in the order the page fills them.
enum class ClockList { Bus, Core, Memory, Io, Display, Etc };
const std::vector<ClockListEntry>& ClockListEntries(ClockList list);

// The page's bus buttons by the bus each sets.
inline constexpr uint32_t kClockBusFddi = 1;
inline constexpr uint32_t kClockBusFgbus = 3;
inline constexpr uint32_t kClockBusFiob = 4;
inline constexpr uint32_t kClockBusFvbus = 5;
inline constexpr uint32_t kClockBusFvcod = 6;
inline constexpr uint32_t kClockBusFsmu = 7;

class ClockPageController {
public:
    // "Get BUS Info".
    void Report();
    // A bus button with the selected entry of the bus list (-1: none, and
    // nothing is sent).
    void SetBus(uint32_t bus, int selected);
    void SetCore(int selected);    // "Set Fcore"
    void SetMemory(int selected);  // "Set Fmbus"
    void SwitchIo(int selected, bool on);
    void SwitchDisplay(int selected, bool on);
    void SetEtc(int selected);  // "SET"

private:
    struct Request {
        uint32_t words[28] = {};
        uint32_t reply[47] = {};
    };
    // Sends the request with a cleared reply; false (and the failure line)
    // when the kernel refuses it.
    static bool Call(Request& r);
    static const ClockListEntry* Selected(ClockList list, int selected);
};
