// The V6 main window's logic without its window (dialog 166): start-up, the
// command line, the title, the refresh from the settings, the menus, browse
// buttons, radios, check boxes and path edits, the preference and rename
// sheets behind an interface, Ctrl+Shift+D, closing and the end. It owns the
// device road (V6Controller); a window draws View() and forwards its user's
// commands here, and a command while the road is busy is refused or, for a
// close, kept until the running sequence ends.
#pragma once

#include "BrovInstance.h"
#include "FileChooserRequest.h"
#include "NamedMutex.h"
#include "V6Controller.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brov6 {

// Ids of dialog 166 and its menu; the window names its controls by them.
enum V6ControlId : int {
    V6_IDC_LOG = 1000,
    V6_IDC_INFO = 1001,
    V6_IDC_WRITE = 1002,
    V6_IDC_ROM = 1003,
    V6_IDC_KERNEL = 1007,
    V6_IDC_RAMDISK = 1009,
    V6_IDC_STEP_BAR = 1029,
    V6_IDC_STATUS = 1036,
    V6_IDC_TOTAL_BAR = 1056,
    V6_IDC_ROM_BROWSE = 1057,
    V6_IDC_PROCESS = 1058,
    V6_IDC_PROGRESS = 1059,
    V6_IDC_STEPS = 1060,
    V6_IDC_KERNEL_BROWSE = 1062,
    V6_IDC_ELAPSED = 1064,
    V6_IDC_WINCE = 1081,
    V6_IDC_LINUX = 1082,
    V6_IDC_KERNEL_FLAG = 1091,
    V6_IDC_BOOT_FLAG = 1101,
    V6_IDC_RAMDISK_FLAG = 1102,
    V6_IDC_RAMDISK_BROWSE = 1103,
    V6_IDC_MTD_FLAG = 1105,
    V6_IDC_RAMDISK_LABEL = 1106,
};
enum V6CommandId : int {
    V6_ID_INI_1 = 32805,  // 32805 to 32810: sets 1 to 6
    V6_ID_INI_MY = 32811,
    V6_ID_INI_0 = 32812,
    V6_ID_INI_RENAME = 32814,
    V6_ID_EXIT = 32772,
    V6_ID_PREFERENCES = 32773,
    V6_ID_CLEAR_LOG = 32775,
    V6_ID_SAVE_LOG = 32776,
    V6_ID_DUMP = 32780,
};
// The command of INI set 0 to 7.
inline int V6IniCommand(int set) {
    return set == 0 ? V6_ID_INI_0 : V6_ID_INI_1 + set - 1;
}

inline constexpr const char* kV6MutexName = kBrovInstanceLock;
inline constexpr char kV6Caption[] = "BROV";

// What the window does for the logic.
class IV6DialogUi {
public:
    virtual ~IV6DialogUi() = default;
    // A message box with nvui's type words and answers (MessageBoxRequest.h).
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
    // A file or folder chooser; none when cancelled.
    virtual std::optional<std::string> ChooseFile(const nvui::FileChooserRequest& request) = 0;
    // Ends the dialog (its modal loop) with result.
    virtual void EndDialog(int result) = 0;
    // Draws View() again.
    virtual void Redraw() = 0;
};

// The preference sheet (opening on `page`, empty for its first) and the INI
// rename sheet; true when the sheet ended with OK.
class IV6Sheets {
public:
    virtual ~IV6Sheets() = default;
    virtual bool RunPreferences(Config& settings, const std::string& page) = 0;
    virtual bool RunRename(Config& settings) = 0;
};

// Everything the window shows, from the settings and the device road.
struct V6DialogView {
    std::string title;
    std::array<std::string, BROV_V6_INI_COUNT> iniNames;
    int iniChecked = 0;
    bool linuxMode = false;  // the ramdisk row and the Ramdisk and MTD boxes shown
    std::string romPath, kernelPath, ramdiskPath;
    bool bootChecked = false, kernelChecked = false, ramdiskChecked = false, mtdChecked = false;
    bool mtdEnabled = false;
    bool flagsEnabled = true;  // Boot, Kernel and Ramdisk
    bool iniMenuEnabled = true;
    bool preferencesEnabled = true;
    bool modeRadiosEnabled = true;
    bool romBrowseEnabled = true, romEditReadOnly = false;
    bool kernelBrowseEnabled = true, kernelEditReadOnly = false;
    bool ramdiskBrowseEnabled = true, ramdiskEditReadOnly = false;
    V6View device;  // the big button, the icon, the step texts and bars
};

class V6Dialog : private IV6Prompt, private BrovNotice {
public:
    V6Dialog(IV6DialogUi& ui, IV6Sheets& sheets, NvOsClock* clock = nullptr);
    ~V6Dialog() override;
    V6Dialog(const V6Dialog&) = delete;
    V6Dialog& operator=(const V6Dialog&) = delete;

    // The folder "BROV_V6_My.INI" lives in (the current folder unless set).
    void SetCurrentFolder(const std::string& folder) { currentFolder_ = folder; }
    // Start-up up to the USB layer, with the arguments after the program's
    // name. False after a failure: its box was shown and the dialog ended.
    bool InitDialog(const std::vector<std::string>& arguments);
    // The last start-up step: connects a device already plugged in.
    void FirstScan();
    // 1 after a failed start-up or a usage error, else 0.
    int ExitCode() const { return exitCode_; }
    bool Initialised() const { return initialised_; }
    // Saves the settings (after a complete start-up), stops the USB layer and
    // lets the single-instance lock go. Once; the destructor calls it too.
    void Destroy();

    int ParseCommandLine(const std::vector<std::string>& arguments);
    std::string MakeTitle() const;
    void RefreshFromSettings();
    void LogOn();
    V6DialogView View() const;

    // Menus and accelerator.
    void ClearLog();
    void SwitchIni(int set);
    void Preferences();
    void Rename();
    // Ctrl+Shift+D: true when the dump dialog is to open.
    bool DumpCommand();
    // Exit, Escape and the close box: now, or when the running step ends.
    void RequestClose();
    bool ClosePending() const { return closePending_; }

    // Buttons and edits.
    void ClickWrite();
    void BrowseRom();
    void BrowseKernel();
    void BrowseRamdisk();
    void ChooseMode(int workingMode);
    void SetWriteFlag(int controlId, bool checked);
    void EditRomPath(const std::string& text);
    void EditKernelPath(const std::string& text);
    void EditRamdiskPath(const std::string& text);

    // The device notice's queued call and the timers' QTimer land here.
    void Poll();
    // Runs a device sequence of the window's own (the dump dialog) on the
    // device road; false while the road is busy.
    bool RunDeviceSequence(const std::function<void()>& body);

    V6Controller& Controller() { return ctl_; }
    Config& Settings() { return ctl_.m_Config; }
    CEditInfo& SystemLog() { return ctl_.m_SystemLog; }
    CEditInfo& HostInfo() { return ctl_.hostInfo; }
    bool Busy() const { return ctl_.Busy(); }

private:
    // IV6Prompt: the device road's questions.
    bool AskYesNo(const std::string& text) override;
    void RunPreferences(const std::string& page) override;
    // BrovNotice: the device road's and the settings' boxes.
    void ShowNotice(BrovNoticeKind kind, const std::string& text,
                    const std::string& caption) override;

    // Runs a command that may end a device sequence, then what waited for
    // that end (a close, a reset), then redraws.
    void Command(const std::function<void()>& body);
    void AfterSequence();
    bool Fail(const std::string& text, unsigned type);
    void PreferencesCommand(const std::string& page);
    void AutomaticSizes();
    void ResetDevice();
    bool PreferencesLocked() const;
    bool RomLocked() const;
    std::string& RomOfMode();
    std::string& KernelOfMode();

    IV6DialogUi& ui_;
    IV6Sheets& sheets_;
    V6Controller ctl_;
    std::unique_ptr<nvdesktop::NamedMutex> mutex_;
    std::string currentFolder_;
    bool initialised_ = false;
    bool destroyed_ = false;
    bool closePending_ = false;
    bool resetPending_ = false;
    int exitCode_ = 0;
};

}  // namespace brov6
