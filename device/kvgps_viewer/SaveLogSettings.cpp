#include "SaveLogSettings.h"

#include "FieldRule.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "DeviceDebug.h"
#include "DeviceRegistry.h"
#include "InputFile.h"
#include "MessageBoxRequest.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kFolderBytes = 80;
constexpr size_t kReadBytes = 100;

std::optional<std::string> LinuxPathOf(const std::string& devicePath) {
    char path[kNvOsMaxPath + 64];
    if (NvOsDevicePathMap(devicePath.c_str(), path, sizeof path) < 0) return std::nullopt;
    return std::string(path);
}

// The number that starts at `at`, as atoi reads it.
int NumberAt(std::string_view text, size_t at) {
    const std::string rest(text.substr(std::min(at, text.size())));
    return static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
}

constexpr unsigned kErrorBox = nvui::kMbOk | nvui::kMbIconError;

}  // namespace

std::optional<std::string> AutoGpsLogPath() {
    auto gps = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    if (!gps) return std::nullopt;
    uint32_t media = 0;
    if (!gps->QueryDword("SAVE_Media", &media) || media > 1)
        return std::string(kAutoGpsLogDefaultPath);
    auto profile = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                           media == 0 ? "System\\StorageManager\\Profiles\\Nand"
                                                      : "System\\StorageManager\\Profiles\\MMC");
    std::string profileFolder, gpsFolder;
    if (!profile || !profile->QueryString("Folder", &profileFolder, kFolderBytes) ||
        !gps->QueryString("Folder", &gpsFolder, kFolderBytes))
        return std::string(kAutoGpsLogDefaultPath);
    return "\\" + profileFolder + "\\" + gpsFolder + "\\AutoGPSLog.cfg";
}

AutoGpsLogValues ParseAutoGpsLog(std::string_view bytes) {
    bytes = bytes.substr(0, kReadBytes);
    // The file is text: what follows a NUL is not read.
    bytes = bytes.substr(0, bytes.find('\0'));
    AutoGpsLogValues v;
    const size_t save = bytes.find("AUTOSAVELOG:");
    if (save == std::string_view::npos) return v;
    v.autoSaveLog = NumberAt(bytes, save + 12);
    const size_t reboot = bytes.find("AUTOREBOOT:");
    if (reboot == std::string_view::npos) return v;
    v.autoReboot = NumberAt(bytes, reboot + 11);
    const size_t time = bytes.find("REBOOT_TRKTIME:");
    if (time == std::string_view::npos) return v;
    v.rebootTrackingSeconds = NumberAt(bytes, time + 15);
    return v;
}

std::string FormatAutoGpsLog(const AutoGpsLogValues& v) {
    char line[128];
    std::snprintf(line, sizeof line, "AUTOSAVELOG:%d AUTOREBOOT:%d REBOOT_TRKTIME:%d",
                  v.autoSaveLog, v.autoReboot, v.rebootTrackingSeconds);
    return line;
}

void SaveLogSettings::LoadSettings() {
    values_ = loaded_ = AutoGpsLogValues{};
    const auto path = AutoGpsLogPath();
    if (!path) {
        DeviceDebugOutput("[GPS] Getting registry info failed!!");
        return;
    }
    path_ = *path;
    const auto file = LinuxPathOf(path_);
    std::error_code ec;
    if (file && !std::filesystem::exists(*file, ec)) {
        // A file that is not there yet holds the defaults.
    } else {
        // A FIFO there is never waited on: the defaults stand.
        std::string why;
        std::unique_ptr<FILE, int (*)(FILE*)> in(
            file ? toolfiles::OpenInputStream(*file, &why, false) : nullptr, &std::fclose);
        if (!in) {
            DeviceDebugOutput("\n\r autosavelog_file  open failed");
            return;
        }
        char bytes[kReadBytes] = {};
        const size_t got = std::fread(bytes, 1, sizeof bytes, in.get());
        values_ = loaded_ = ParseAutoGpsLog(std::string_view(bytes, got));
        DeviceDebugOutput(FormatAutoGpsLog(values_));
    }
    view_.SetAutoSaveChecked(values_.autoSaveLog != 0);
    view_.SetAutoRebootChecked(values_.autoReboot != 0);
    view_.SetTrackingTimeText(std::to_string(values_.rebootTrackingSeconds));
}

void SaveLogSettings::OnAutoSaveClicked() {
    values_.autoSaveLog = values_.autoSaveLog ? 0 : 1;
    view_.SetAutoSaveChecked(values_.autoSaveLog != 0);
}

void SaveLogSettings::OnAutoRebootClicked() {
    values_.autoReboot = values_.autoReboot ? 0 : 1;
    view_.SetAutoRebootChecked(values_.autoReboot != 0);
}

void SaveLogSettings::SaveSettings() {
    // Seconds, truncated to whole ones as the file keeps them.
    double seconds = 0;
    std::string why;
    if (!nvui::ReadRealField({"REBOOT_TRKTIME (sec)", 0, 2147483647.0}, view_.TrackingTimeText(),
                             &seconds, &why)) {
        view_.RefuseTrackingTime(why);
        return;
    }
    values_.rebootTrackingSeconds = static_cast<int>(std::trunc(seconds));
    if (values_ == loaded_) {
        view_.CloseOk();
        return;
    }
    const std::string line = FormatAutoGpsLog(values_);
    if (NvOsFileWriteWhole(path_.c_str(), line.data(), static_cast<uint32_t>(line.size())) !=
        ENvOk) {
        const auto file = LinuxPathOf(path_);
        view_.MessageBox("[kvgps_viewer] cannot write " + path_ +
                             (file ? " (" + *file + ")" : std::string()) + "!",
                         "Error", kErrorBox);
        return;
    }
    DeviceDebugOutput("\n\r autosavelog_file  created");
    DeviceDebugOutput(line);
    loaded_ = values_;
    // The file was written: a note, not an error.
    view_.MessageBox("[kvgps_viewer] Reboot the system if you want to apply the change!", "SAVELOG",
                     nvui::kMbOk | nvui::kMbIconInformation);
    view_.CloseOk();
}
