// The V6 main window's logic: start-up, command line, refresh and commands.
#include "V6Dialog.h"

#include "BrovPort.h"
#include "InputFile.h"
#include "MessageBoxRequest.h"
#include "SignalClosing.h"
#include "PrivateProfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace brov6 {

namespace {

constexpr char kTitle[] = "BROV V6 for WinCE/Linux";
constexpr char kVersion[] = "3.02";
constexpr char kUsage[] =
    "Usage : brov_v5.exe [-ini INI-file]"
    "\n\n-ini INI-file"
    "\n\tUser specific ini file. ex) brov_v5.ini .\\ini\\brov_v5.ini c:\\brov_v5.ini";
constexpr char kRomFilter[] = "Rom Files(*.rom)|*.rom|All Files (*.*)|*.*||";

// Why path cannot hold the run's settings, empty when it can. Every later
// save would be lost, serial counts included; a FIFO or device would hang
// the open or take the settings; a file of another kind would be read as
// defaults. The file is made (never emptied) as a check that saves reach it.
std::string SettingsFileProblem(const std::string& path) {
    std::string why;
    if (!toolfiles::WritableTarget(path, &why)) return why;
    if (why = nvprofile::ProfileProblem(path.c_str()); !why.empty()) return why;
    FILE* file = toolfiles::OpenInPlaceOutput(path, true, &why);
    if (!file) return path + ": " + why;
    std::fclose(file);
    return "";
}

// A file's size in KB rounded up; fallback when it is no regular file that
// can be opened.
int SizeKB(const std::string& path, int fallback) {
    const BrovFile file = BrovOpenInput(path);
    const int64_t bytes = file ? BrovFileLength(file.get()) : -1;
    if (bytes < 0) return fallback;
    const uint64_t kb = (uint64_t(bytes) + 1023) / 1024;
    return int(std::min<uint64_t>(kb, INT_MAX));
}

nvui::FileChooserRequest OpenRequest(const char* initialName) {
    nvui::FileChooserRequest request;
    request.kind = nvui::FileChooserRequest::Kind::Open;
    request.filter = kRomFilter;
    request.initialName = initialName;
    request.overwritePrompt = true;
    return request;
}

}  // namespace

V6Dialog::V6Dialog(IV6DialogUi& ui, IV6Sheets& sheets, NvOsClock* clock)
    : ui_(ui), sheets_(sheets), ctl_(*this, this, clock) {}

V6Dialog::~V6Dialog() {
    Destroy();
}

bool V6Dialog::Fail(const std::string& text, unsigned type) {
    ui_.MessageBox(text, kV6Caption, type);
    exitCode_ = kBrovStartFailedExit;
    mutex_.reset();
    ui_.EndDialog(0);
    return false;
}

bool V6Dialog::InitDialog(const std::vector<std::string>& arguments) {
    std::string why;
    mutex_ = nvdesktop::NamedMutex::TryAcquire(kV6MutexName, &why);
    if (!mutex_)
        return why.empty() ? Fail(kBrovDuplicate, nvui::kMbOk)
                           : Fail(why, nvui::kMbOk | nvui::kMbIconError);

    // Without a folder for them the settings would go nowhere, or somewhere shared.
    if (nvprofile::WindowsFolder(&why).empty()) return Fail(why, nvui::kMbOk | nvui::kMbIconError);
    Config& c = Settings();
    std::string folder = currentFolder_;
    if (folder.empty()) {
        std::error_code error;
        folder = std::filesystem::current_path(error).string();
    }
    const std::string myIni = folder + "/" + BROV_V6_MY_INI;
    if (folder.empty() || !(why = SettingsFileProblem(myIni)).empty())
        return Fail("default BROV_V6_My.ini open failure!" + (why.empty() ? "" : "\n" + why),
                    nvui::kMbOk | nvui::kMbIconError);
    const size_t slash = myIni.rfind('/');
    if (slash == std::string::npos)
        return Fail("FATAL: Failed GetCurrentDirectory", nvui::kMbOk | nvui::kMbIconError);
    c.SetFileNames(myIni.substr(0, slash));
    c.m_ProgramFolder = myIni.substr(0, slash + 1);

    if (!ParseCommandLine(arguments)) {
        exitCode_ = kBrovStartFailedExit;
        mutex_.reset();
        ui_.EndDialog(0);
        return false;
    }
    c.Load(0, 0);
    SystemLog().SetLevel(c.m_LogLevel);
    RefreshFromSettings();
    LogOn();
    if (!ctl_.Start(false))
        return Fail("FATAL: Failed Initialization of USB Library",
                    nvui::kMbOk | nvui::kMbIconError);
    return true;
}

void V6Dialog::FirstScan() {
    Command([&] {
        ctl_.CheckDevices();
        initialised_ = true;
    });
}

void V6Dialog::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (initialised_) {
        Settings().Save();
        // Settings that could not be kept fail the run.
        if (Settings().SaveFailed() && exitCode_ == 0) exitCode_ = 1;
    }
    ctl_.Stop();
    mutex_.reset();
}

int V6Dialog::ParseCommandLine(const std::vector<std::string>& arguments) {
    Config& c = Settings();
    c.m_UseCommandLineIni = 0;
    for (size_t k = 0; k < arguments.size(); k += 2) {
        // A missing or empty name would make the program folder the file.
        if (strcasecmp(arguments[k].c_str(), "-ini") != 0 || k + 1 >= arguments.size() ||
            arguments[k + 1].empty()) {
            ui_.MessageBox(kUsage, kV6Caption, nvui::kMbOk | nvui::kMbIconError);
            c.m_UseCommandLineIni = 0;
            return 0;
        }
        const std::string& name = arguments[k + 1];
        c.m_CommandLineIni = name[0] == '/' ? name : c.m_ProgramFolder + name;
        c.m_UseCommandLineIni = 1;
    }
    std::string why;
    if (c.m_UseCommandLineIni == 1 && !(why = SettingsFileProblem(c.m_CommandLineIni)).empty()) {
        ui_.MessageBox(c.m_CommandLineIni + " open failure!" + (why.empty() ? "" : "\n" + why),
                       kV6Caption, nvui::kMbOk | nvui::kMbIconError);
        c.m_UseCommandLineIni = 0;
        return 0;
    }
    return 1;
}

std::string V6Dialog::MakeTitle() const {
    const Config& c = ctl_.m_Config;
    std::string title = std::string(kTitle) + " -- " + kVersion;
    if (!c.m_VendorName.empty()) title += " (" + c.m_VendorName + ")";
    if (c.m_UseCommandLineIni != 1)
        title +=
            "  [" + c.m_NickNames[size_t(std::clamp(c.m_IniIndex, 0, BROV_V6_INI_COUNT - 1))] + "]";
    return title;
}

void V6Dialog::LogOn() {
    SystemLog().LogFunc(0, "CBROVDlg::Log_On", __LINE__, "Debug Log On!");
    SystemLog().LogFunc(0, "CBROVDlg::Log_On", __LINE__, MakeTitle());
}

std::string& V6Dialog::RomOfMode() {
    Config& c = Settings();
    return c.m_WorkingMode == 1 ? c.m_LinuxRomFile : c.m_WinceRomFile;
}

std::string& V6Dialog::KernelOfMode() {
    Config& c = Settings();
    return c.m_WorkingMode == 1 ? c.m_LinuxKernelPath : c.m_WinceKernelPath;
}

void V6Dialog::AutomaticSizes() {
    Config& c = Settings();
    c.m_AutoKernelSizeKB = SizeKB(KernelOfMode(), 4096);
    if (c.m_WorkingMode == 1)
        c.m_AutoRamdiskSizeKB = SizeKB(c.m_RamdiskPath, 16384);
    else
        c.m_RamdiskSizeKB = 0;
}

void V6Dialog::RefreshFromSettings() {
    ctl_.RefreshLayout();
    AutomaticSizes();
    ctl_.Dlg().HostInformation(ctl_.hostInfo);
    ui_.Redraw();
}

bool V6Dialog::PreferencesLocked() const {
    return (ctl_.m_Config.m_FixIniOption & 0x80000000u) != 0;
}
bool V6Dialog::RomLocked() const {
    return (ctl_.m_Config.m_FixIniOption & 0x80400000u) != 0;
}

V6DialogView V6Dialog::View() const {
    const Config& c = ctl_.m_Config;
    const bool busy = ctl_.Busy();
    V6DialogView v;
    v.device = ctl_.View();
    v.title = MakeTitle();
    v.iniNames = c.m_NickNames;
    v.iniChecked = c.m_IniIndex;
    v.linuxMode = c.m_WorkingMode == 1;
    v.romPath = v.linuxMode ? c.m_LinuxRomFile : c.m_WinceRomFile;
    v.kernelPath = v.linuxMode ? c.m_LinuxKernelPath : c.m_WinceKernelPath;
    v.ramdiskPath = c.m_RamdiskPath;
    v.bootChecked = c.m_WriteBootLoader != 0;
    v.kernelChecked = c.m_WriteKernel != 0;
    v.ramdiskChecked = c.m_WriteRamdisk != 0;
    v.mtdChecked = c.m_MtdEnable == 1 && c.m_WriteMtd != 0;
    // Nothing a running sequence reads may change under it.
    v.flagsEnabled = !busy;
    v.mtdEnabled = c.m_MtdEnable == 1 && !busy;
    v.iniMenuEnabled = v.device.iniMenuEnabled && !busy;
    v.preferencesEnabled = v.device.preferencesEnabled && !PreferencesLocked() && !busy;
    v.modeRadiosEnabled = v.device.modeRadiosEnabled && !busy;
    v.romBrowseEnabled = v.device.romBrowseEnabled && !RomLocked() && !busy;
    v.romEditReadOnly = v.device.romEditReadOnly || RomLocked() || busy;
    v.kernelBrowseEnabled = v.device.kernelBrowseEnabled && !busy;
    v.kernelEditReadOnly = v.device.kernelEditReadOnly || busy;
    v.ramdiskBrowseEnabled = v.device.ramdiskBrowseEnabled && !busy;
    v.ramdiskEditReadOnly = v.device.ramdiskEditReadOnly || busy;
    return v;
}

void V6Dialog::Command(const std::function<void()>& body) {
    body();
    AfterSequence();
    ui_.Redraw();
}

void V6Dialog::AfterSequence() {
    if (ctl_.Busy()) return;
    if (resetPending_) {
        resetPending_ = false;
        if (ctl_.Connected()) ResetDevice();
    }
    if (closePending_) {
        closePending_ = false;
        ui_.EndDialog(0);
    }
}

void V6Dialog::Poll() {
    Command([&] { ctl_.Poll(); });
}

bool V6Dialog::RunDeviceSequence(const std::function<void()>& body) {
    bool ran = false;
    Command([&] { ran = ctl_.RunSequence(body); });
    return ran;
}

void V6Dialog::ResetDevice() {
    // A reset inside a write would pull the device from under it.
    if (ctl_.Busy()) {
        resetPending_ = true;
        return;
    }
    ctl_.RunSequence([&] { ctl_.Usb().DeviceReset(0); });
}

// ---- menus ----

void V6Dialog::ClearLog() {
    SystemLog().Clear();
    ui_.Redraw();
}

void V6Dialog::SwitchIni(int set) {
    if (set < 0 || set >= BROV_V6_INI_COUNT || !View().iniMenuEnabled) return;
    Config& c = Settings();
    c.Save();
    c.Load(1, set);
    RefreshFromSettings();
}

void V6Dialog::Preferences() {
    if (!View().preferencesEnabled) return;
    PreferencesCommand("");
}

void V6Dialog::RunPreferences(const std::string& page) {
    PreferencesCommand(page);
}

void V6Dialog::PreferencesCommand(const std::string& page) {
    CBROVDlg& dlg = ctl_.Dlg();
    if (!dlg.Check_ROM_File(dlg.RomPath(), nullptr)) {
        ui_.MessageBox("You Must Select Vaild Rom File!!", MakeTitle(), nvui::kMbOk);
        return;
    }
    Config& c = Settings();
    c.Save();
    // Only a change made in this sheet may reset the device.
    c.m_BaseChanged = 0;
    if (!sheets_.RunPreferences(c, page)) c.Load(0, 0);
    RefreshFromSettings();
    if (c.m_BaseChanged == 1 && ctl_.Connected()) ResetDevice();
}

void V6Dialog::Rename() {
    if (!View().iniMenuEnabled) return;
    Config& c = Settings();
    c.Save();
    if (!sheets_.RunRename(c)) c.Load(0, 0);
    RefreshFromSettings();
}

bool V6Dialog::DumpCommand() {
    if (ctl_.Busy()) return false;
    if (!ctl_.Connected()) {
        ui_.MessageBox("Device is not connected. Please connect Target Board", kV6Caption,
                       nvui::kMbOk | nvui::kMbIconError);
        return false;
    }
    return true;
}

void V6Dialog::RequestClose() {
    if (ctl_.Busy()) {
        closePending_ = true;
        // A signal does not wait for the device: its next transfer fails.
        if (nvui::ClosingSignal()) ctl_.GiveUp();
        return;
    }
    ui_.EndDialog(0);
}

// ---- buttons and edits ----

void V6Dialog::ClickWrite() {
    Command([&] { ctl_.ClickWrite(); });
}

void V6Dialog::BrowseRom() {
    if (!View().romBrowseEnabled) return;
    const nvui::FileChooserRequest request = OpenRequest("kvBoot.rom");
    for (;;) {
        const std::optional<std::string> path = ui_.ChooseFile(request);
        if (!path) return;
        if (ctl_.Dlg().Check_ROM_File(*path, nullptr)) {
            RomOfMode() = *path;
            RefreshFromSettings();
            // The device comes back through the boot ROM load with the new file.
            if (ctl_.Connected()) ResetDevice();
            return;
        }
    }
}

void V6Dialog::BrowseKernel() {
    if (!View().kernelBrowseEnabled) return;
    if (const std::optional<std::string> path = ui_.ChooseFile(OpenRequest("NK.rom"))) {
        KernelOfMode() = *path;
        RefreshFromSettings();
    }
}

void V6Dialog::BrowseRamdisk() {
    if (!View().ramdiskBrowseEnabled) return;
    if (const std::optional<std::string> path = ui_.ChooseFile(OpenRequest("ramdisk.rom"))) {
        Settings().m_RamdiskPath = *path;
        RefreshFromSettings();
    }
}

void V6Dialog::ChooseMode(int workingMode) {
    if (!View().modeRadiosEnabled) return;
    Settings().m_WorkingMode = workingMode == 1 ? 1 : 0;
    RefreshFromSettings();
}

void V6Dialog::SetWriteFlag(int controlId, bool checked) {
    const V6DialogView v = View();
    Config& c = Settings();
    const int value = checked ? 1 : 0;
    switch (controlId) {
        case V6_IDC_BOOT_FLAG:
            if (v.flagsEnabled) c.m_WriteBootLoader = value;
            break;
        case V6_IDC_KERNEL_FLAG:
            if (v.flagsEnabled) c.m_WriteKernel = value;
            break;
        case V6_IDC_RAMDISK_FLAG:
            if (v.flagsEnabled) c.m_WriteRamdisk = value;
            break;
        case V6_IDC_MTD_FLAG:
            if (v.mtdEnabled) c.m_WriteMtd = value;
            break;
        default:
            break;
    }
    ui_.Redraw();
}

void V6Dialog::EditRomPath(const std::string& text) {
    if (!View().romEditReadOnly) RomOfMode() = text;
}

void V6Dialog::EditKernelPath(const std::string& text) {
    if (!View().kernelEditReadOnly) KernelOfMode() = text;
}

void V6Dialog::EditRamdiskPath(const std::string& text) {
    if (!View().ramdiskEditReadOnly && Settings().m_WorkingMode == 1)
        Settings().m_RamdiskPath = text;
}

// ---- boxes for the device road ----

bool V6Dialog::AskYesNo(const std::string& text) {
    return ui_.MessageBox(text, kV6Caption, nvui::kMbYesNo | nvui::kMbIconWarning) == nvui::kIdYes;
}

void V6Dialog::ShowNotice(BrovNoticeKind kind, const std::string& text,
                          const std::string& caption) {
    const unsigned icon = kind == BrovNoticeKind::Error     ? nvui::kMbIconError
                          : kind == BrovNoticeKind::Warning ? nvui::kMbIconWarning
                                                            : nvui::kMbIconInformation;
    ui_.MessageBox(text, caption.empty() ? std::string(kV6Caption) : caption, nvui::kMbOk | icon);
}

}  // namespace brov6
