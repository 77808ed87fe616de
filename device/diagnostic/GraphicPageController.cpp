/*
 * Holds one TVO1: handle across type changes and starts the display test. TvOutput opens the
 * driver on first use and keeps it; LcdOutput switches the output off and closes it, so the next
 * TvOutput opens it anew.
 */
#include "GraphicPageController.h"

#include "NvOsSystemServices.h"
#include "TvOutDriver.h"

GraphicPageController::GraphicPageController(std::function<void(const std::string&)> showError)
    : showError_(std::move(showError)) {}

GraphicPageController::~GraphicPageController() {
    if (tvo_) NvOsDeviceClose(&tvo_);
}

void GraphicPageController::TvOutput(int selected) {
    // Covers the list's -1 and keeps the index inside kTvTypes.
    if (selected < 0 || size_t(selected) >= std::size(kTvTypes)) return;
    if (!tvo_ && NvOsDeviceOpen("TVO1:", &tvo_) != ENvOk) {
        tvo_ = 0;
        showError_("Can not open device!");
        return;
    }
    const uint32_t type = kTvTypes[selected].code;
    NvOsDeviceIoControl(tvo_, IOCTL_TVO_SET_TYPE, &type, sizeof type, nullptr, 0, nullptr);
    NvOsDeviceIoControl(tvo_, IOCTL_TVO_ON, nullptr, 0, nullptr, 0, nullptr);
    tvOn_ = true;
}

void GraphicPageController::LcdOutput() {
    if (tvo_) {
        NvOsDeviceIoControl(tvo_, IOCTL_TVO_OFF, nullptr, 0, nullptr, 0, nullptr);
        NvOsDeviceClose(&tvo_);
        tvo_ = 0;
    }
    tvOn_ = false;
}

std::string GraphicPageController::RunDisplayTest() {
    // The folder comes whole from the module path: cutting the program's
    // own name off by its length breaks when the file was renamed.
    char folder[kNvOsMaxPath];
    if (NvOsModuleFolder(folder, sizeof folder) != ENvOk) folder[0] = '\0';
    // No separator is added, so the folder must end in its backslash; when it cannot be had, the
    // bare program name is launched.
    const std::string path = std::string(folder) + kDisplayTestProgram;
    NvOsLaunch(path.c_str(), "");
    return path;
}
