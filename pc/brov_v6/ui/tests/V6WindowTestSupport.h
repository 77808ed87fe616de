// Shared by the V6 window's GUI and end-to-end tests: scratch folders (INI
// files, the lock, the USB runtime folder), scripted boxes and sheets, and
// the window opened as BROV_V6 opens it.
#pragma once

#include "BROVDlgWindow.h"
#include "Controls.h"
#include "GuiTestSupport.h"
#include "MessageBox.h"
#include "PropertySheet.h"
#include "PrivateProfile.h"
#include "Screenshot.h"
#include "V6TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace v6ui {

namespace fs = std::filesystem;

// Answers every box: the next scripted answer, else OK (Yes for Yes/No).
class BoxScript {
public:
    BoxScript()
        : hook_([this](const nvui::MessageBoxRequest& r) {
              texts.push_back(r.text);
              if (!answers.empty()) {
                  const int answer = answers.front();
                  answers.pop_front();
                  return answer;
              }
              return nvui::ButtonsOf(r.type).Has(nvui::kIdYes) ? int(nvui::kIdYes)
                                                               : int(nvui::kIdOk);
          }) {}
    bool Shown(const std::string& text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::vector<std::string> texts;
    std::deque<int> answers;

private:
    nvui::ScopedMessageBoxHook hook_;
};

// A test sheet: what it does to the settings, and whether it ends with OK.
class TestSheets : public brov6::IV6Sheets {
public:
    bool RunPreferences(Config& settings, const std::string& page) override {
        pages.push_back(page);
        return preferences ? preferences(settings) : true;
    }
    bool RunRename(Config& settings) override {
        ++renames;
        return rename ? rename(settings) : true;
    }
    std::function<bool(Config&)> preferences;
    std::function<bool(Config&)> rename;
    std::vector<std::string> pages;
    int renames = 0;
};

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string IniValue(const fs::path& file, const char* section, const char* key) {
    char value[1024] = {};
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, file.c_str());
    return value;
}

// Scratch folders and the window. The USB runtime folder is the scratch
// one of ScratchUsb; the lock and the bare INI names have folders of their
// own, so that tests running beside each other never meet.
class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        for (const char* dir : {"run", "windows", "prog"}) fs::create_directory(Base() / dir);
        setenv("XDG_RUNTIME_DIR", (Base() / "run").c_str(), 1);
        nvprofile::SetWindowsFolder((Base() / "windows").string());
    }
    ~WindowTest() override {
        for (const QPointer<QTimer>& timer : timers_) delete timer.data();
        Close();
        if (lockstep_) {
            lockstep_.reset();
            NvOsClockInstall(nullptr);
        }
        nvprofile::SetWindowsFolder("");
    }
    fs::path Base() const { return usb_.Base(); }
    fs::path Windows(const std::string& name) const { return Base() / "windows" / name; }
    fs::path Prog(const std::string& name) const { return Base() / "prog" / name; }
    std::string Scratch(const std::string& name) const { return (Base() / name).string(); }

    // Writes keys of a section into INI set `set` (its bare name).
    void PutSet(int set, const std::map<std::string, std::string>& keys,
                const char* section = "Host Section") {
        const std::string file = Windows("BROV_V6_" + std::to_string(set) + ".INI").string();
        for (const auto& [key, value] : keys)
            ASSERT_EQ(WritePrivateProfileStringA(section, key.c_str(), value.c_str(), file.c_str()),
                      1)
                << key;
    }

    // Opens the window with the arguments; true when its start-up passed and
    // its first look at the bus is done.
    bool Open(const std::vector<std::string>& arguments = {}) {
        Close();
        window_ = std::make_unique<brov6ui::CBROVDlg>(
            realSheets_ ? *realSheets_ : static_cast<brov6::IV6Sheets&>(sheets_));
        if (realSheets_)
            realSheets_->SetSerialSource(&window_->Logic().Controller().Dlg().SerialSource());
        window_->Logic().SetCurrentFolder((Base() / "prog").string());
        if (!window_->Start(arguments)) return false;
        window_->show();
        return nvui::guitest::ProcessEventsUntil([&] { return window_->Logic().Initialised(); });
    }
    void Close() {
        if (window_) window_->Finish();
        window_.reset();
    }
    brov6ui::CBROVDlg& Window() { return *window_; }
    Config& Settings() { return window_->Logic().Settings(); }
    template <typename T = QWidget>
    T* Control(int id) const {
        T* control = nvui::FindControl<T>(window_.get(), id);
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    QString ButtonText() const { return Control<QPushButton>(brov6::V6_IDC_WRITE)->text(); }
    bool WaitForButton(const QString& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return nvui::guitest::ProcessEventsUntil([&] { return ButtonText() == text; }, limit);
    }
    std::string Log() const { return window_->Logic().Controller().m_SystemLog.Text(); }
    // A simulated device in the test's process (a V6 image unless said).
    usbdevsim::SimDevice& Plug(usbdevsim::SimDeviceConfig config) {
        if (config.port.empty()) config.port = "dev";
        if (config.personality == "v7") config.personality = "v6";
        return usb_.Add(config);
    }
    // From here on the window's time is virtual and moves in lockstep with
    // the devices plugged so far (see brovtest::AdvancingClock): the window's
    // thread does all of its device work, so a held deadline is its wait. A
    // device slowed by the machine's load never loses to a ping's time-out.
    void RunInLockstep() {
        NvOsClockInstall(&clock_);
        lockstep_ = std::make_unique<brovtest::AdvancingClock>(clock_, usb_);
    }
    // A device held away after a reset (awayUntilPlugged) is plugged back
    // once the window has seen it gone; then the window is ready again.
    void ComeBackAfterReset(usbdevsim::SimDevice& device) {
        ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs)) << Log();
        ASSERT_TRUE(nvui::guitest::ProcessEventsUntil([&] {
            return window_->Logic().Controller().Connected() == 0;
        })) << Log();
        device.Plug();
        ASSERT_TRUE(WaitForButton("Click to Write")) << "back after the reset\n" << Log();
    }
    // Runs act on the real sheet the menu command opens; returns when it closes.
    void Through(int command, const std::function<void(brov6ui::CBROVPropertySheet*)>& act) {
        nvui::guitest::WhenModal<QDialog>(
            [&](QDialog* d) { act(static_cast<brov6ui::CBROVPropertySheet*>(d)); });
        window_->Command(command)->trigger();
    }
    // Runs body once, on the window thread, from the first pump of a running
    // step that finds the big button reading `text`.
    void WhenButtonReads(const QString& text, std::function<void()> body) {
        auto* timer = new QTimer(qApp);
        timers_.emplace_back(timer);
        QObject::connect(timer, &QTimer::timeout, timer,
                         [this, timer, text, body = std::move(body)] {
                             if (!window_ || ButtonText() != text) return;
                             timer->stop();
                             body();
                         });
        timer->start(0);
    }

    brovtest::ScratchUsb usb_;
    NvOsVirtualClock clock_;
    std::unique_ptr<brovtest::AdvancingClock> lockstep_;
    TestSheets sheets_;
    // The window runs these instead of sheets_ when set (as BROV_V6 does).
    brov6ui::CBROVPropertySheet* realSheets_ = nullptr;
    std::unique_ptr<brov6ui::CBROVDlg> window_;
    std::vector<QPointer<QTimer>> timers_;
};

}  // namespace v6ui
