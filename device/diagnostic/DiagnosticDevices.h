// The device the hardware pages test, as KVNDIAGNOSTIC brings it up: the
// stand-ins of the backlight, USB function, remote control, SPI and TV-out
// drivers, the kernel's requests, the wave input and the display; and the
// host actions the pages call on.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BacklightDriver.h"
#include "DeviceDisplay.h"
#include "DeviceKernel.h"
#include "NvOsSystemServices.h"
#include "RemoteControlDriver.h"
#include "SpiDriver.h"
#include "TvOutDriver.h"
#include "UsbFunctionDriver.h"
#include "WaveIn.h"

// What --no-driver may name (a device's name with or without its colon).
extern const char* const kDiagnosticDriverNames[8];

struct DiagnosticDeviceOptions {
    std::set<std::string> without;  // names of kDiagnosticDriverNames, colon-less
    std::string audioIn;            // a WAV file; empty: the 1-kHz tone
    std::vector<DisplayMode> displayModes = DefaultDisplayModes();
};

// A name of --no-driver as kept in the options ("BKL1:" -> "BKL1"); false
// with the reason for one that is no driver of the device.
bool DiagnosticDriverName(const std::string& text, std::string* name, std::string* error);

class DiagnosticDevices {
public:
    DiagnosticDevices();
    ~DiagnosticDevices();
    DiagnosticDevices(const DiagnosticDevices&) = delete;
    DiagnosticDevices& operator=(const DiagnosticDevices&) = delete;

    // Activates all but those left out; false with the reason (the device
    // already taken) after undoing what it did.
    bool Activate(const DiagnosticDeviceOptions& options, std::string* error);
    void Deactivate();

    // The stand-ins, for tests that look at what reached them.
    BacklightDriver& Backlight() { return bkl_; }
    UsbFunctionDriver& UsbFunction() { return ufn_; }
    SpiDriver& Spi(uint32_t controller) { return controller ? spi1_ : spi0_; }
    TvOutDriver& TvOut() { return tvo_; }
    WaveInDevice& WaveIn() { return waveIn_; }
    DeviceDisplay& Display() { return *display_; }
    KernelModel& Kernel() { return kernel_; }

private:
    BacklightDriver bkl_;
    UsbFunctionDriver ufn_;
    RemoteControlDriver rmt_;
    SpiDriver spi0_{0};
    SpiDriver spi1_{1};
    TvOutDriver tvo_;
    KernelModel kernel_;
    WaveInDevice waveIn_;
    std::unique_ptr<DeviceDisplay> display_;
    std::vector<StandInDriver*> active_;
};

// The diagnostics' host actions, installed with a LaunchScheduler as their
// user: display changes are taken (the OS layer logs them); programs are
// started without a shell, at once or at their time on the scheduler, only
// when launchPrograms is set, else refused (and only logged).
SNvOsHostActions DiagnosticHostActions(bool launchPrograms);
