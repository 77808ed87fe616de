// The settings dialogs' logic: the COM port dialog's lists and open/close,
// the Debug dialog's reference position, and the SAVELOG dialog's file:
// where it lives, what it reads, the exact bytes it writes and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ComPortController.h"
#include "DebugSettings.h"
#include "DeviceRegistry.h"
#include "MessageBoxRequest.h"
#include "NvOsClock.h"
#include "SaveLogSettings.h"
#include "support/ViewerTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Box {
    std::string text, caption;
    unsigned type;
};

struct FakeSerialPortSettingsDialogs : SerialPortControl {
    bool open = false;
    bool opens = true;    // whether opening succeeds
    std::string failure;  // why not
    int32_t number = 1, speed = 5;
    GpsPortMode mode = GpsPortMode::Nmea;
    int toggles = 0;
    bool IsOpen() const override { return open; }
    bool ReplyPending() const override { return false; }
    bool ToggleOpen() override {
        ++toggles;
        if (open) {
            open = false;
            return true;
        }
        open = opens;
        return opens;
    }
    void SendCommand(const char*) override {}
    int32_t PortNumber() const override { return number; }
    void SetPortNumber(int32_t n) override { number = n; }
    int32_t SpeedIndex() const override { return speed; }
    bool SetSpeedIndex(int32_t i) override {
        if (i < 0 || i >= 12) return false;
        speed = i;
        return true;
    }
    GpsPortMode Mode() const override { return mode; }
    void SetMode(GpsPortMode m) override { mode = m; }
    std::string OpenFailure() const override { return open ? "" : failure; }
};

struct FakeComView : ComPortView {
    std::vector<std::string> ports, speeds;
    int port = -1, speed = -1;
    std::string button;
    bool enabled = true, closed = false;
    std::vector<Box> boxes;
    void FillPorts(const std::vector<std::string>& items) override { ports = items; }
    void FillSpeeds(const std::vector<std::string>& items) override { speeds = items; }
    void SelectPort(int i) override { port = i < static_cast<int>(ports.size()) ? i : -1; }
    void SelectSpeed(int i) override { speed = i < static_cast<int>(speeds.size()) ? i : -1; }
    int SelectedPort() const override { return port; }
    int SelectedSpeed() const override { return speed; }
    void SetOpenButtonText(const std::string& t) override { button = t; }
    void EnableChoices(bool e) override { enabled = e; }
    int MessageBox(const std::string& t, const std::string& c, unsigned type) override {
        boxes.push_back({t, c, type});
        return nvui::kIdOk;
    }
    void CloseOk() override { closed = true; }
};

TEST(ComPortDialog, ListsThePortsAndSelectsTheCurrentOne) {
    struct Case {
        int32_t number;
        size_t items;
        int selected;
    } cases[] = {{0, 10, 0}, {6, 10, 6}, {9, 10, 9}, {10, 11, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        FakeSerialPortSettingsDialogs port;
        port.number = c.number;
        FakeComView view;
        ComPortController(port, view).InitDialog();
        ASSERT_EQ(view.ports.size(), c.items);
        EXPECT_EQ(view.ports[static_cast<size_t>(view.port)],
                  "COM" + std::to_string(c.number) + ":");
        EXPECT_EQ(view.port, c.selected);
        EXPECT_EQ(view.speeds.front(), "115200");
        EXPECT_EQ(view.speeds.back(), "110");
        EXPECT_EQ(view.speed, 5) << "9600";
        EXPECT_EQ(view.button, "OPEN");
        EXPECT_TRUE(view.enabled);
    }
}

TEST(ComPortDialog, OpensWithTheChoiceOrSaysWhyItFailedAndStays) {
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        FakeSerialPortSettingsDialogs port;
        port.opens = opens;
        port.failure = "COM3: (/root/dev/COM3): No such file or directory";
        FakeComView view;
        ComPortController controller(port, view);
        controller.InitDialog();
        view.port = 3;
        view.speed = 0;
        controller.OnOpenClose();
        EXPECT_EQ(port.number, 3);
        EXPECT_EQ(port.speed, 0);
        EXPECT_EQ(view.closed, opens);
        if (opens) {
            EXPECT_TRUE(view.boxes.empty());
        } else {
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].text,
                      "[kvgps_viewer] com open failed!\n\n"
                      "COM3: (/root/dev/COM3): No such file or directory");
            EXPECT_EQ(view.boxes[0].caption, "Error");
            EXPECT_EQ(view.boxes[0].type, nvui::kMbOk | nvui::kMbIconError);
        }
    }
}

TEST(ComPortDialog, AnOpenPortIsClosedAndTheDialogStays) {
    FakeSerialPortSettingsDialogs port;
    port.open = true;
    FakeComView view;
    ComPortController controller(port, view);
    controller.InitDialog();
    EXPECT_EQ(view.button, "CLOSE");
    EXPECT_FALSE(view.enabled);
    controller.OnOpenClose();
    EXPECT_FALSE(port.open);
    EXPECT_EQ(view.button, "OPEN");
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(view.closed);
}

struct FakeDebugView : DebugSettingsView {
    std::string edits[4];
    bool nmea = false, error = false, closed = false;
    void SetEditText(Edit e, const std::string& t) override { edits[e] = t; }
    std::string EditText(Edit e) const override { return edits[e]; }
    void SetNmeaChecked(bool c) override { nmea = c; }
    bool NmeaChecked() const override { return nmea; }
    void SetErrorChecked(bool c) override { error = c; }
    bool ErrorChecked() const override { return error; }
    std::vector<Box> boxes;
    std::vector<Edit> focused;
    int MessageBox(const std::string& t, const std::string& c, unsigned type) override {
        boxes.push_back({t, c, type});
        return nvui::kIdOk;
    }
    void FocusEdit(Edit e) override { focused.push_back(e); }
    void CloseOk() override { closed = true; }
};

class DebugDialog : public ::testing::Test {
protected:
    NvOsVirtualClock clock_;
    NmeaState nmea_{&clock_};
    FakeDebugView view_;
    DebugSettingsController controller_{nmea_, view_};
};

TEST_F(DebugDialog, ShowsTheReferenceAndTheSwitches) {
    nmea_.nmeaEcho = true;
    nmea_.track.SetReferenceRadius(12.345);
    controller_.InitDialog();
    EXPECT_EQ(view_.edits[DebugSettingsView::kLongitude], "12703.95");
    EXPECT_EQ(view_.edits[DebugSettingsView::kLatitude], "3730.47");
    EXPECT_EQ(view_.edits[DebugSettingsView::kAltitude], "0.00");
    EXPECT_EQ(view_.edits[DebugSettingsView::kRadius], "12.35");
    EXPECT_TRUE(view_.nmea);
    EXPECT_FALSE(view_.error);
    view_.nmea = false;
    controller_.OnNmeaClicked();
    EXPECT_FALSE(nmea_.nmeaEcho);
}

TEST_F(DebugDialog, OkKeepsWhatWasNotEditedAndTakesWhatWas) {
    struct Case {
        const char* name;
        std::string radius;  // typed into the radius edit; empty: left as shown
        double wantRadius;
        std::string latitude;
        double wantLatitude;
    } cases[] = {
        {"nothing edited: the stored values stay, not their 2-decimal texts", "", 12.345, "",
         3730.4676},
        {"an empty radius edit gives 0", "\x01", 0, "", 3730.4676},
        {"typed values are taken", "25.5", 25.5, "4631.182", 4631.182},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nmea_.track.SetReferenceRadius(12.345);
        nmea_.track.SetReferenceLatitude(3730.4676);
        nmea_.track.referenceMode = 0;
        FakeDebugView view;
        DebugSettingsController controller(nmea_, view);
        controller.InitDialog();
        if (!c.radius.empty())
            view.edits[DebugSettingsView::kRadius] = c.radius == "\x01" ? "" : c.radius;
        if (!c.latitude.empty()) view.edits[DebugSettingsView::kLatitude] = c.latitude;
        view.error = true;
        controller.OnOk();
        EXPECT_TRUE(view.closed);
        EXPECT_EQ(nmea_.track.referenceMode, 1);
        EXPECT_EQ(nmea_.track.ReferenceRadius(), c.wantRadius);
        EXPECT_EQ(nmea_.track.Reference().latitude, c.wantLatitude);
        EXPECT_EQ(nmea_.track.Reference().longitude, 12703.9461);
    }
}

TEST_F(DebugDialog, ClearingErrorLeavesReferenceModeAndKeepsTheReference) {
    nmea_.track.referenceMode = 1;
    controller_.InitDialog();
    view_.edits[DebugSettingsView::kAltitude] = "500";
    view_.error = false;
    controller_.OnErrorClicked();
    EXPECT_EQ(nmea_.track.referenceMode, 0);
    EXPECT_EQ(nmea_.track.Reference().altitude, 0)
        << "the edits are read only when the mode is set";
}

// A text that is not a number in its field's range is refused with a box
// naming the field, whether ERROR is ticked or not: nothing is taken, the
// dialog stays and the field takes the focus.
TEST_F(DebugDialog, RefusesWhatIsNotANumberInRangeAndNamesTheField) {
    using E = DebugSettingsView::Edit;
    struct Case {
        E edit;
        std::string text;
        std::string box;
    } cases[] = {
        {E::kLongitude, "abc",
         "Longitude: \"abc\" is not a number from -18000 to 18000 (dddmm.mmmm, minutes below 60)."},
        {E::kLongitude, "12775.0", ""},  // 75 minutes
        {E::kLongitude, "18000.01", ""},
        {E::kLatitude, "9100", ""},
        {E::kLatitude, "37 30", ""},
        {E::kLatitude, "0x10", ""},
        {E::kLatitude, "nan", ""},
        {E::kAltitude, "1e9", "Altitude: \"1e9\" is not a number from -1000 to 50000."},
        {E::kRadius, "-5", "radius: \"-5\" is not a number from 0 to 100000."},
        {E::kRadius, "12m", ""},
    };
    for (const bool ticked : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(ticked) + " " + c.text);
            nmea_.track.SetReferenceLongitude(12703.9461);
            nmea_.track.SetReferenceLatitude(3730.4676);
            nmea_.track.SetReferenceAltitude(0);
            nmea_.track.SetReferenceRadius(12.345);
            nmea_.track.referenceMode = 0;
            FakeDebugView view;
            DebugSettingsController controller(nmea_, view);
            controller.InitDialog();
            view.edits[c.edit] = c.text;
            view.edits[E::kAltitude] = c.edit == E::kAltitude ? c.text : "120.5";
            view.error = ticked;
            if (ticked) {
                controller.OnErrorClicked();
                EXPECT_FALSE(view.error) << "the tick is taken back";
            }
            controller.OnOk();
            EXPECT_FALSE(view.closed);
            ASSERT_EQ(view.boxes.size(), ticked ? 2u : 1u);
            if (!c.box.empty()) {
                EXPECT_EQ(view.boxes[0].text, c.box);
            }
            EXPECT_EQ(view.boxes[0].text.rfind(DebugSettingsController::kFields[c.edit].name, 0),
                      0u)
                << view.boxes[0].text;
            EXPECT_EQ(view.boxes[0].caption, "Debug");
            EXPECT_EQ(view.focused.back(), c.edit);
            EXPECT_EQ(nmea_.track.referenceMode, 0);
            EXPECT_EQ(nmea_.track.Reference().longitude, 12703.9461);
            EXPECT_EQ(nmea_.track.Reference().latitude, 3730.4676);
            EXPECT_EQ(nmea_.track.Reference().altitude, 0) << "nothing is taken";
            EXPECT_EQ(nmea_.track.ReferenceRadius(), 12.345);
        }
    }
}

// With ERROR unticked, OK still takes the edited reference (for a later
// tick) instead of dropping it; the mode stays off.
TEST_F(DebugDialog, OkWithoutErrorKeepsTheEditsForLater) {
    nmea_.track.referenceMode = 1;
    controller_.InitDialog();
    view_.edits[DebugSettingsView::kLongitude] = "-00812.5";
    view_.edits[DebugSettingsView::kAltitude] = "500";
    view_.error = false;
    controller_.OnOk();
    EXPECT_TRUE(view_.closed);
    EXPECT_TRUE(view_.boxes.empty());
    EXPECT_EQ(nmea_.track.referenceMode, 0);
    EXPECT_EQ(nmea_.track.Reference().longitude, -812.5);
    EXPECT_EQ(nmea_.track.Reference().altitude, 500);
}

struct FakeSaveLogView : SaveLogView {
    std::optional<bool> autoSave, autoReboot;
    std::optional<std::string> time;
    std::vector<Box> boxes;
    bool closed = false;
    void SetAutoSaveChecked(bool c) override { autoSave = c; }
    void SetAutoRebootChecked(bool c) override { autoReboot = c; }
    void SetTrackingTimeText(const std::string& t) override { time = t; }
    std::string TrackingTimeText() const override { return time.value_or(""); }
    int MessageBox(const std::string& t, const std::string& c, unsigned type) override {
        boxes.push_back({t, c, type});
        return nvui::kIdOk;
    }
    void RefuseTrackingTime(const std::string& why) override { refusals.push_back(why); }
    std::vector<std::string> refusals;
    void CloseOk() override { closed = true; }
};

class SaveLogDialog : public ::testing::Test {
protected:
    DeviceRegistryKey Gps() {
        auto key =
            DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
        EXPECT_TRUE(key);
        return *key;
    }
    void Profile(const char* name, const char* folder) {
        auto key =
            DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine,
                                      std::string("System\\StorageManager\\Profiles\\") + name);
        ASSERT_TRUE(key && key->SetString("Folder", folder));
    }
    fs::path File(const std::string& relative) { return root_.path() / relative; }
    void Write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ScratchDeviceRoot root_;
    DebugCapture debug_;
    FakeSaveLogView view_;
    SaveLogSettings dialog_{view_};
};

TEST_F(SaveLogDialog, PathFromTheMediaAndBothFolders) {
    struct Case {
        const char* name;
        int64_t media;          // -1: no value
        const char* gpsFolder;  // null: no value
        const char* want;
    } cases[] = {
        {"MMC with both folders", 1, "GPS", "\\Storage Card\\GPS\\AutoGPSLog.cfg"},
        {"NAND with both folders", 0, "GPSLOG", "\\NAND2\\GPSLOG\\AutoGPSLog.cfg"},
        {"no SAVE_Media", -1, "GPS", kAutoGpsLogDefaultPath},
        {"another media", 2, "GPS", kAutoGpsLogDefaultPath},
        {"no GPS folder", 1, nullptr, kAutoGpsLogDefaultPath},
    };
    Profile("MMC", "Storage Card");
    Profile("Nand", "NAND2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gps = Gps();
        gps.DeleteValue("SAVE_Media");
        gps.DeleteValue("Folder");
        if (c.media >= 0) {
            ASSERT_TRUE(gps.SetDword("SAVE_Media", static_cast<uint32_t>(c.media)));
        }
        if (c.gpsFolder) {
            ASSERT_TRUE(gps.SetString("Folder", c.gpsFolder));
        }
        EXPECT_EQ(AutoGpsLogPath(), std::optional<std::string>(c.want));
    }
    // A profile folder over 80 bytes as the device counts them (40 UTF-16 units with the
    // terminator).
    Profile("MMC", std::string(40, 'x').c_str());
    auto gps = Gps();
    ASSERT_TRUE(gps.SetDword("SAVE_Media", 1) && gps.SetString("Folder", "GPS"));
    EXPECT_EQ(AutoGpsLogPath(), std::optional<std::string>(kAutoGpsLogDefaultPath));
    Profile("MMC", std::string(39, 'x').c_str());
    EXPECT_EQ(AutoGpsLogPath(), "\\" + std::string(39, 'x') + "\\GPS\\AutoGPSLog.cfg");
}

TEST_F(SaveLogDialog, ValuesFromTheFilesFirstHundredBytes) {
    struct Case {
        std::string bytes;
        AutoGpsLogValues want;
    } cases[] = {
        {"AUTOSAVELOG:1 AUTOREBOOT:1 REBOOT_TRKTIME:60", {1, 1, 60}},
        {"AUTOREBOOT:1 REBOOT_TRKTIME:60", {0, 0, 300}},  // no AUTOSAVELOG: nothing is looked for
        {"AUTOSAVELOG:1 REBOOT_TRKTIME:60",
         {1, 0, 300}},  // no AUTOREBOOT: the time is not looked for
        {"", {0, 0, 300}},
        {std::string(90, ' ') + "AUTOSAVELOG:1", {0, 0, 300}},  // the key runs past byte 100
        {std::string(88, ' ') + "AUTOSAVELOG:17", {0, 0, 300}},
        {std::string(87, ' ') + "AUTOSAVELOG:17", {1, 0, 300}},  // the number cut at byte 100
        {"AUTOSAVELOG:", {0, 0, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ParseAutoGpsLog(c.bytes), c.want);
    }
}

// A FIFO in the settings file's place once held the viewer for good.
TEST_F(SaveLogDialog, AFifoInTheFilesPlaceIsNeverWaitedOn) {
    Gps();
    const fs::path file = File("NAND/GPS/AutoGPSLog.cfg");
    fs::create_directories(file.parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    dialog_.LoadSettings();
    EXPECT_TRUE(debug_.Contains("\n\r autosavelog_file  open failed"));
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(SaveLogDialog, OpeningOnlyReadsAndOkWritesExactlyTheLine) {
    Gps();
    const fs::path file = File("NAND/GPS/AutoGPSLog.cfg");
    fs::create_directories(file.parent_path());
    dialog_.LoadSettings();
    EXPECT_FALSE(fs::exists(file)) << "opening the dialog creates nothing";
    EXPECT_EQ(view_.autoSave, false);
    EXPECT_EQ(view_.time, "300");
    dialog_.SaveSettings();
    EXPECT_TRUE(view_.closed);
    EXPECT_TRUE(view_.boxes.empty()) << "no change, no box";
    EXPECT_FALSE(fs::exists(file)) << "no change, no file";

    FakeSaveLogView view;
    SaveLogSettings dialog(view);
    dialog.LoadSettings();
    dialog.OnAutoSaveClicked();
    EXPECT_EQ(view.autoSave, true);
    view.time = "60";
    dialog.SaveSettings();
    EXPECT_EQ(Read(file), "AUTOSAVELOG:1 AUTOREBOOT:0 REBOOT_TRKTIME:60");
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text,
              "[kvgps_viewer] Reboot the system if you want to apply the change!");
    EXPECT_EQ(view.boxes[0].caption, "SAVELOG") << "a success is no error";
    EXPECT_EQ(view.boxes[0].type, nvui::kMbOk | nvui::kMbIconInformation);
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(debug_.Contains("\n\r autosavelog_file  created"));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1)
        << "no temporary file stays";

    FakeSaveLogView again;
    SaveLogSettings reread(again);
    reread.LoadSettings();
    EXPECT_EQ(again.time, "60");
    EXPECT_EQ(again.autoSave, true);
    EXPECT_TRUE(debug_.Contains("AUTOSAVELOG:1 AUTOREBOOT:0 REBOOT_TRKTIME:60"));
}

TEST_F(SaveLogDialog, ALongerFileIsReplacedWhole) {
    Gps();
    const fs::path file = File("NAND/GPS/AutoGPSLog.cfg");
    Write(file, "AUTOSAVELOG:0 AUTOREBOOT:1 REBOOT_TRKTIME:12345678\nsomething after");
    dialog_.LoadSettings();
    EXPECT_EQ(view_.autoReboot, true);
    view_.time = "7.9";
    dialog_.SaveSettings();
    EXPECT_EQ(Read(file), "AUTOSAVELOG:0 AUTOREBOOT:1 REBOOT_TRKTIME:7");
}

TEST_F(SaveLogDialog, RefusesABadTimeAndAFailedWriteAndStays) {
    Gps();
    dialog_.LoadSettings();
    for (const char* bad : {"abc", "-5", "", "12x", "nan", " 12", "2147483648"}) {
        SCOPED_TRACE(bad);
        view_.refusals.clear();
        view_.time = bad;
        dialog_.SaveSettings();
        EXPECT_FALSE(view_.closed);
        ASSERT_EQ(view_.refusals.size(), 1u);
        EXPECT_EQ(view_.refusals[0].rfind("REBOOT_TRKTIME (sec): ", 0), 0u) << view_.refusals[0];
    }
    // The folder is a file: nothing can be written below it.
    Write(File("NAND/GPS"), "not a folder");
    view_.boxes.clear();
    view_.time = "61";
    dialog_.SaveSettings();
    EXPECT_FALSE(view_.closed);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_NE(view_.boxes[0].text.find("\\NAND\\GPS\\AutoGPSLog.cfg"), std::string::npos)
        << view_.boxes[0].text;
}

TEST_F(SaveLogDialog, WithoutTheGpsKeyTheDialogShowsNoValues) {
    dialog_.LoadSettings();
    EXPECT_TRUE(debug_.Contains("[GPS] Getting registry info failed!!"));
    EXPECT_FALSE(view_.autoSave.has_value());
    EXPECT_FALSE(view_.time.has_value());
}

}  // namespace
