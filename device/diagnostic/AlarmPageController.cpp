/*
 * Carries out the page's actions through the display, the kernel and the system services, and
 * reports each on the debug output. The constructor lists the display's modes once, and SelectMode
 * later applies one by its row in that list. SetAlarm turns the stored delay choice into an
 * absolute time for a program launch. The PHY dump borrows an address range, has the kernel map
 * the registers into it, prints them and gives the range back.
 */
#include "AlarmPageController.h"

#include <cstring>
#include <ctime>

#include "DeviceDebug.h"
#include "DeviceKernel.h"
#include "ProgramLauncher.h"
#include "NvOsSystemServices.h"

namespace {

// Entry i labels the register at byte offset 4 * i from the first, so the order must follow the
// hardware: entry 12 is 0xF0304430. The addresses are fixed text and do not follow the base passed
// to DumpDramPhy.
constexpr const char* kPhyLines[kDramPhyRegisters] = {
    "DPHY Mode        (0xF0304400) : 0x%X \n", "DPHY DLL         (0xF0304404) : 0x%X \n",
    "DPHY DPD         (0xF0304408) : 0x%X \n", "DPHY Gate        (0xF030440C) : 0x%X \n",
    "DPHY Slice0      (0xF0304410) : 0x%X \n", "DPHY Slice1      (0xF0304414) : 0x%X \n",
    "DPHY Slice2      (0xF0304418) : 0x%X \n", "DPHY Slice3      (0xF030441C) : 0x%X \n",
    "DPHY CLK Delay   (0xF0304420) : 0x%X \n", "DPHY DLL FLock   (0xF0304424) : 0x%X \n",
    "DPHY ZQ Control  (0xF0304428) : 0x%X \n", "DPHY ZQ Status   (0xF030442C) : 0x%X \n",
    "DPHY Read Delay  (0xF0304430) : 0x%X \n",
};
constexpr char kPhySeparator[] = "============================================ \n";

void ModeLine(uint32_t index, const DisplayMode& mode) {
    DeviceDebugPrintf("    Mode %u: %ux%ux%u\r\n", index, mode.width, mode.height,
                      mode.bitsPerPixel);
}

}  // namespace

AlarmPageController::AlarmPageController(DeviceDisplay& display) : display_(display) {
    DisplayMode mode;
    // Stops at the first index the display refuses or at eleven modes. Both vectors grow together,
    // one entry per index, so a row number is also the mode's id; skipping a mode here would break
    // SelectMode.
    for (uint32_t i = 0; modes_.size() < kMaxListedModes && display_.EnumSettings(i, &mode); ++i) {
        ModeLine(i, mode);
        char text[64];
        std::snprintf(text, sizeof text, "id:%u :%u x %u ", i, mode.width, mode.height);
        texts_.push_back(text);
        modes_.push_back(mode);
    }
}

bool AlarmPageController::SetAlarm() {
    SNvCalendarTime utc{};
    NvOsSystemCalendarGet(&utc);
    const time_t now = CalendarToUnix(utc);
    std::tm local{};
    localtime_r(&now, &local);
    DeviceDebugPrintf("Current Time %d \r\n", local.tm_sec);

    const int delays[] = {0, 5, 30, 60};
    // A choice outside 1 to 3 adds nothing, so the launch is set for the current time. Choice 2
    // adds 30 seconds; if the clock stands at second 50, the line below prints 20.
    const time_t then = now + (delayChoice_ >= 1 && delayChoice_ <= 3 ? delays[delayChoice_] : 0);
    localtime_r(&then, &local);
    DeviceDebugPrintf("Future Time %d \r\n", local.tm_sec);

    // The launch time is converted from the Unix time, not from the local fields, which serve the
    // debug lines only.
    const SNvCalendarTime at = UnixToCalendar(then);
    if (NvOsScheduleLaunch(kAlarmProgram, &at) != ENvOk) {
        DeviceDebugOutput("Notification Set Fail..\r\n");
        return false;
    }
    DeviceDebugPrintf("Notification Set Success..Current Minute %d \r\n", local.tm_min);
    return true;
}

void AlarmPageController::LcdcPower(bool on) {
    const uint32_t value = on ? kLcdcPowerOn : kLcdcPowerOff;
    display_.ExtEscape(ESC_LCDC_POWER, &value, sizeof value);
}

void AlarmPageController::DumpDramPhy(uint32_t physicalBase) {
    if (physicalBase % 256 != 0) {
        DeviceDebugPrintf("Need to Align Baseaddress.. (%x) \n", physicalBase & 0xFF);
        return;
    }
    void* range = nullptr;
    uint32_t handle = 0;
    if (NvOsPhysicalAlloc(&range, kDramPhyBlockSize, &handle) != ENvOk) {
        DeviceDebugOutput("IOCTL_HAL_MAP_PHYSICAL Fail\n");
        return;
    }
    // The kernel takes the base in units of 256 bytes, hence the alignment check above: 0xF0304000
    // is sent as 0xF03040, and a remainder would be lost in the division.
    const uint32_t request[2] = {physicalBase / 256, handle};
    // The range holds nothing readable unless the kernel mapped the block.
    if (!DeviceKernelIoControl(IOCTL_HAL_MAP_PHYSICAL, request, sizeof request, nullptr, 0,
                               nullptr)) {
        DeviceDebugOutput("IOCTL_HAL_MAP_PHYSICAL Fail\n");
    } else {
        const auto* block = static_cast<const uint8_t*>(range);
        DeviceDebugOutput(kPhySeparator);
        for (uint32_t i = 0; i < kDramPhyRegisters; ++i)
            DeviceDebugPrintf(kPhyLines[i], NvGetLe32(block + kDramPhyFirstRegister + 4 * i));
        DeviceDebugOutput(kPhySeparator);
        DeviceDebugOutput("\n");
    }
    // Reached whether or not the mapping succeeded, so the range is released on both paths.
    if (NvOsPhysicalFree(range, handle) != ENvOk) DeviceDebugOutput("VirtualFree Fail \n");
}

void AlarmPageController::SelectMode(int selected) {
    // The sign is tested before the cast, since -1 as a size_t would become a huge index.
    if (selected < 0 || size_t(selected) >= modes_.size()) return;
    DeviceDebugPrintf("Select ID: %d \n", selected);
    const DisplayMode& mode = modes_[size_t(selected)];
    ModeLine(uint32_t(selected), mode);
    // CDS_RESET asks for the change even when the mode is already the current one.
    const int32_t result = display_.ChangeSettings(mode, CDS_RESET);
    if (result != DISP_CHANGE_SUCCESSFUL)
        DeviceDebugPrintf("Display mode resolution test failed.[%x]\n", result);
    else
        DeviceDebugPrintf("ChangeDisplaySettingsEx dwRet = %d \r\n", result);
}
