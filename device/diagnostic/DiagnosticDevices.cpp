#include "DiagnosticDevices.h"

#include <algorithm>

#include "DeviceDebug.h"
#include "ProgramLauncher.h"

const char* const kDiagnosticDriverNames[8] = {"BKL1", "UFN1", "RMT1",   "SPI0",
                                               "SPI1", "TVO1", "kernel", "audio"};

bool DiagnosticDriverName(const std::string& text, std::string* name, std::string* error) {
    std::string bare = text;
    // Only one colon is dropped, so "SPI0::" is refused; the match is case-sensitive.
    if (!bare.empty() && bare.back() == ':') bare.pop_back();
    for (const char* known : kDiagnosticDriverNames) {
        if (bare == known) {
            *name = bare;
            return true;
        }
    }
    *error = "\"" + text +
             "\" is no driver of the device (BKL1, UFN1, RMT1, SPI0, SPI1, TVO1, kernel, audio)";
    return false;
}

DiagnosticDevices::DiagnosticDevices() : display_(std::make_unique<DeviceDisplay>()) {}

DiagnosticDevices::~DiagnosticDevices() {
    Deactivate();
}

bool DiagnosticDevices::Activate(const DiagnosticDeviceOptions& options, std::string* error) {
    display_ = std::make_unique<DeviceDisplay>(options.displayModes);
    const auto wanted = [&](const char* name) { return options.without.count(name) == 0; };
    StandInDriver* drivers[] = {&bkl_, &ufn_, &rmt_, &spi0_, &spi1_, &tvo_};
    for (StandInDriver* d : drivers) {
        std::string name = d->DeviceName();
        // DeviceName ends in a colon while the left-out set holds bare names, so "BKL1:" is looked
        // up as "BKL1".
        name.pop_back();
        if (!wanted(name.c_str())) continue;
        if (!d->Activate()) {
            *error = d->DeviceName() + " cannot be activated: the device name is taken";
            // active_ holds just the drivers that came up before this one, so those are undone and
            // the failed one is not touched.
            Deactivate();
            return false;
        }
        active_.push_back(d);
    }
    if (wanted("kernel")) kernel_.Install();
    waveIn_.SetSourceFile(options.audioIn);
    waveIn_.SetAbsent(!wanted("audio"));
    return true;
}

void DiagnosticDevices::Deactivate() {
    for (StandInDriver* d : active_) d->Deactivate();
    active_.clear();
    kernel_.Uninstall();
}

SNvOsHostActions DiagnosticHostActions(bool launchPrograms) {
    SNvOsHostActions host{};
    host.display = [](void*, const char*) { return true; };
    if (launchPrograms) {
        // user must be a LaunchScheduler or null, since the cast cannot check it; null is refused
        // with a log line.
        host.schedule_launch = [](void* user, const char* path, const SNvCalendarTime* utc) {
            std::string error;
            if (user && static_cast<LaunchScheduler*>(user)->Schedule(path, *utc, &error))
                return true;
            DeviceDebugPrintf("%s\n", user ? error.c_str() : "no timed launches here");
            return false;
        };
        host.launch = [](void*, const char* path, const char* arguments) {
            std::string error;
            if (LaunchDeviceProgram(path, arguments, &error) > 0) return true;
            DeviceDebugPrintf("%s\n", error.c_str());
            return false;
        };
    }
    return host;
}
