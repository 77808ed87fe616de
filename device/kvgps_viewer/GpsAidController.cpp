#include "GpsAidController.h"

#include <cstdio>
#include <filesystem>

#include "ComPortController.h"
#include "DeviceDebug.h"
#include "DeviceRegistry.h"
#include "EphemerisHandOver.h"
#include "InputFile.h"
#include "MessageBoxRequest.h"
#include "NmeaState.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "TextFormat.h"

namespace {

constexpr size_t kListLimit = 8191;  // the list's buffer holds 8192 bytes with the terminator
constexpr uint32_t kNandFolderBytes = 16;
constexpr int kColdStartSteps = 10001;

using nvtext::Sprintf;

std::optional<std::string> LinuxPathOf(const std::string& devicePath) {
    char path[kNvOsMaxPath + 64];
    if (NvOsDevicePathMap(devicePath.c_str(), path, sizeof path) < 0) return std::nullopt;
    return std::string(path);
}

std::tm MachineLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

GpsAidController::GpsAidController(SerialPortControl& aidPort, GpsPortControl& gpsPort,
                                   const NmeaState& nmea, GpsAidView& view, GpsAidServices services)
    : aidPort_(aidPort),
      gpsPort_(gpsPort),
      nmea_(nmea),
      view_(view),
      services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : NvOsClockCurrent()) {}

GpsAidController::~GpsAidController() {
    if (aidPort_.IsOpen()) {
        aidPort_.SetMode(GpsPortMode::Nmea);
        aidPort_.ToggleOpen();
    }
}

std::string GpsAidController::StatusText(int state, int fix) {
    static const char* const kTexts[kStates] = {"%x,default",
                                                "%x,$AID_GPS",
                                                "%x,$Receving data",
                                                "%x,$SET_AID",
                                                "%x,$Rinex backup",
                                                "%x,$Start cacul",
                                                "%x,$Result backup",
                                                "%x,$Cold start",
                                                "%x,$Text over 30*1024 refused",
                                                "%x,$Cold start given up: closing"};
    if (state < 0 || state >= kStates) return "default";
    return Sprintf(kTexts[state], static_cast<unsigned>(fix));
}

void GpsAidController::SetStatus(int code) {
    if (code & 0x10)
        fix_ = code & 1;
    else
        state_ = code;
    view_.SetStatusText(StatusText(state_, fix_));
}

void GpsAidController::InitDialog() {
    for (auto& r : records_) r = EphemerisRecord{};
    std::vector<std::string> filters;
    for (int i = 0; i <= 9; ++i) filters.push_back(std::to_string(i));
    view_.FillFilters(filters);
    view_.SelectFilter(8);
    filter_ = 8;
    serial_ = true;
    view_.SetSerialSource(true);
    text_.clear();
    textAllocated_ = false;
    armed_ = false;
    resultCount_ = 0;
    trackSpanSeconds_ = 5;
    timeOutSeconds_ = 300;
    view_.SetPathText(kAidDefaultPath);
    view_.FillPorts(ComPortController::PortItems(0));
    view_.SelectPort(2);
    view_.FillSpeeds(ComPortController::SpeedItems());
    view_.SelectSpeed(0);
    aidPort_.SetPortNumber(2);
    aidPort_.SetSpeedIndex(0);
}

void GpsAidController::OnOk() {
    if (!serial_) {
        LoadFile();
    } else if (aidPort_.IsOpen()) {
        Stop();
        view_.SetStartButtonText("START AID");
    } else {
        Start();
    }
}

void GpsAidController::Start() {
    aidPort_.SetMode(GpsPortMode::Aiding);
    if (view_.SelectedPort() >= 0) aidPort_.SetPortNumber(view_.SelectedPort());
    if (view_.SelectedSpeed() >= 0) aidPort_.SetSpeedIndex(view_.SelectedSpeed());
    text_.clear();
    text_.reserve(kTextLimit + 1);
    textAllocated_ = true;
    refused_ = false;
    if (!aidPort_.ToggleOpen()) {
        // Nothing would ever arrive: say so and stay stopped.
        textAllocated_ = false;
        text_ = std::string();
        aidPort_.SetMode(GpsPortMode::Nmea);
        const std::string why = aidPort_.OpenFailure();
        ShowError("[kvgps_viewer] com open failed!" + (why.empty() ? "" : "\n\n" + why));
        return;
    }
    armed_ = false;
    resultCount_ = 0;
    view_.SetSummaryText("");
    view_.SetStartButtonText("STOP AID");
}

void GpsAidController::Stop() {
    aidPort_.SetMode(GpsPortMode::Nmea);
    if (aidPort_.IsOpen()) aidPort_.ToggleOpen();
    text_ = std::string();
    textAllocated_ = false;
    refused_ = false;
    SetStatus(0);
}

void GpsAidController::OnFromFile() {
    serial_ = false;
    if (aidPort_.IsOpen()) {
        Stop();
        view_.SetStartButtonText("START AID");
    }
}

void GpsAidController::OnFromUart() {
    serial_ = true;
}

void GpsAidController::OnClose() {
    if (aidPort_.IsOpen()) Stop();
    view_.CloseDialog();
}

void GpsAidController::OnClear() {
    view_.SetListText("");
}

void GpsAidController::OnFilterChanged(int index) {
    if (index >= 0 && index <= 9) filter_ = index;
}

void GpsAidController::FirstFixErrors(double error2d, double errorHeight) {
    firstFix2d_ = error2d;
    firstFixHeight_ = errorHeight;
}

void GpsAidController::ShowError(const std::string& text) {
    view_.MessageBox(text, "Error", nvui::kMbOk | nvui::kMbIconError);
}

void GpsAidController::LoadFile() {
    const std::string path = view_.PathText();
    // A failed load leaves no list that seems to come from this file.
    list_.clear();
    view_.SetListText("");
    if (path.size() > kPathLimit) {
        ShowError(Sprintf("[kvgps_viewer] the path is longer than %zu characters: %s", kPathLimit,
                          path.c_str()));
        return;
    }
    const auto file = LinuxPathOf(path);
    std::string why;
    toolfiles::InputRefusal refusal;
    refusal.missing = true;
    FILE* in = file ? toolfiles::OpenInputStream(*file, &why, false, &refusal) : nullptr;
    if (!in) {
        // A FIFO there is never waited on, and said for what it is.
        const std::string text =
            "faild to open gps_rinexfile! " + path + (refusal.missing ? "" : " (" + why + ")");
        DeviceDebugOutput(text);
        ShowError(text);
        return;
    }
    std::string content(kFileLoadLimit, '\0');
    content.resize(std::fread(content.data(), 1, kFileLoadLimit, in));
    std::fclose(in);
    text_ = std::move(content);
    if (text_.find("END OF HEADER") == std::string::npos) {
        DeviceDebugOutput("no header info!");
        ShowError("no header info! " + path);
        text_ = std::string();
        return;
    }
    ParseAndHandOver(true);
    view_.SetListText(list_);
    text_ = std::string();
}

bool GpsAidController::HandOver(const EphemerisRecord& record) {
    return services_.handOver ? services_.handOver(record)
                              : HandOverEphemeris(record, services_.clock);
}

void GpsAidController::ParseAndHandOver(bool fromFile) {
    constexpr std::string_view kLabel = "END OF HEADER";
    size_t position = text_.find(kLabel) + kLabel.size();
    const int k = RinexLineOffset(text_);
    list_.clear();
    bool failed = false;
    int skipped = 0;
    for (int i = 0; i < kSlots; ++i) {
        EphemerisRecord& r = records_[i];
        if (!ParseRinexRecord(&r, text_, &position, k)) break;
        const auto number = static_cast<int16_t>(r.prn);
        const bool known = fromFile ? r.prn != 0 : (number >= 1 && number <= 50);
        const bool usable = known && r.health == 0 && r.ura <= filter_;
        bool tried = false;
        if (usable && failed) {
            ++skipped;
        } else if (usable) {
            tried = true;
            // Without a taker each hand-over waits its whole bound: the
            // remaining records are not tried once one failed.
            if (!HandOver(r)) failed = true;
        }
        if (fromFile || tried) {
            const std::string line = Sprintf(
                fromFile ? " \r\n SV:%2d weekNo:%5d acc:%2d" : "\r\n SV:%2d weekNo:%5d acc:%2d",
                r.prn, r.week, r.ura);
            if (list_.size() + line.size() <= kListLimit) list_ += line;
        }
    }
    if (skipped > 0)
        DeviceDebugPrintf("\n\r[kvgps_viewer] hand-over failed: %d records not handed over",
                          skipped);
}

bool GpsAidController::ColdStartAndWait() {
    gpsPort_.SendCommand(kColdStartCommand);
    for (int step = 0; gpsPort_.ReplyPending(); ++step) {
        if (step == kColdStartSteps) {
            DeviceDebugOutput("can't get back command2!!!");
            break;
        }
        clock_.SleepUntil(clock_.MonotonicNanos() + 10ull * 1000000ull);
        // The program or the dialog is closing: nothing waits for the reply.
        if (services_.serveUi && !services_.serveUi()) {
            DeviceDebugOutput("[kvgps_viewer] the cold start's reply is not waited for: closing");
            return false;
        }
    }
    return true;
}

void GpsAidController::Backup() {
    backupName_.clear();
    std::string folder;
    auto profile = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                           "System\\StorageManager\\Profiles\\Nand");
    if (!profile || !profile->QueryString("Folder", &folder, kNandFolderBytes)) {
        ShowError(
            "[kvgps_viewer] no RINEX backup: System\\StorageManager\\Profiles\\Nand has no "
            "\"Folder\"");
        return;
    }
    const std::tm t = services_.localTime ? services_.localTime() : MachineLocalTime();
    const std::string name =
        Sprintf("\\%s\\rinex_%04d%02d%02d_%02d%02d%02d.out", folder.c_str(), t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const NvStatus written =
        NvOsFileWriteWhole(name.c_str(), text_.data(), static_cast<uint32_t>(text_.size()));
    if (written == ENvFileOpen) {
        ShowError("faild to open gps_rinexfile! " + name);
        return;
    }
    if (written != ENvOk) {
        ShowError("[kvgps_viewer] cannot write the RINEX backup " + name + "!");
        return;
    }
    backupName_ = name;
}

void GpsAidController::OnAidData(std::string_view chunk) {
    if (!textAllocated_) return;
    if (!refused_ && text_.size() + chunk.size() > kTextLimit) {
        // Too long for the buffer: the whole text is refused, with one box,
        // and nothing of it is saved or handed over.
        refused_ = true;
        text_.clear();
        SetStatus(kStateRefused);
        ShowError("[kvgps_viewer] aid_length is over 30*1024!");
    }
    if (refused_) {
        // The refused text runs to its "$SET_AID", or up to a "$AID_GPS"
        // that starts the next one.
        text_.append(chunk);
        chunk = {};
        const size_t start = text_.find("$AID_GPS");
        const size_t end = text_.find("$SET_AID");
        if (start == std::string::npos && end == std::string::npos) {
            // A marker may come split over two chunks.
            if (text_.size() > 7) text_.erase(0, text_.size() - 7);
            return;
        }
        refused_ = false;
        if (end != std::string::npos && (start == std::string::npos || end < start)) {
            text_.erase(0, end + 8);
            if (text_.find("$AID_GPS") == std::string::npos) {
                text_.clear();
                return;
            }
        }
    }
    text_.append(chunk);
    bool complete = false;
    if (const size_t at = text_.find("$AID_GPS"); at != std::string::npos) {
        text_.erase(0, at + 8);
        SetStatus(1);
    } else if (const size_t end = text_.find("$SET_AID"); end != std::string::npos) {
        text_.resize(end);
        armed_ = false;
        SetStatus(3);
        complete = true;
    } else {
        SetStatus(2);
    }
    if (!complete) return;

    Backup();
    SetStatus(4);
    const bool header = text_.find("END OF HEADER") != std::string::npos;
    if (header)
        list_.clear();
    else
        DeviceDebugOutput("no header info!");
    if (!ColdStartAndWait()) {
        SetStatus(kStateGivenUp);
        text_.clear();
        return;
    }
    SetStatus(7);
    if (header) {
        ParseAndHandOver(false);
        view_.SetListText(list_);
    }
    armed_ = true;
    SetStatus(5);
    text_.clear();
}

void GpsAidController::LogResult(int ttffSeconds) {
    armed_ = false;
    ++resultCount_;
    const std::string before = view_.SummaryText();
    std::string summary, line;
    if (ttffSeconds != 0) {
        const int used = nmea_.gga.satellitesUsed;
        summary = before.empty() ? Sprintf("%4d %3d %2d ", resultCount_, ttffSeconds, used)
                                 : Sprintf("%s \r\n%4d %3d %2d ", before.c_str(), resultCount_,
                                           ttffSeconds, used);
        line = Sprintf("%4d,%3d,%2d,%.1f,%.1f,%.1f,%.1f,%s,\r\n", resultCount_, ttffSeconds, used,
                       firstFix2d_, firstFixHeight_, nmea_.track.Error2d(),
                       nmea_.track.ErrorHeight(), backupName_.c_str());
    } else {
        summary = before.empty() ? Sprintf("%4d", resultCount_)
                                 : Sprintf("%s \r\n%4d", before.c_str(), resultCount_);
        line = Sprintf("%4d,%3d,%s,\r\n", resultCount_, 0, backupName_.c_str());
    }
    const auto file = LinuxPathOf(kAidResultFile);
    std::error_code ec;
    const auto before_size = file ? std::filesystem::file_size(*file, ec) : 0;
    const auto kept = ec ? 0 : before_size;
    // A FIFO there is never waited on, and said for what it is.
    std::string why;
    FILE* out = file ? toolfiles::OpenInPlaceOutput(*file, true, &why) : nullptr;
    if (!out) {
        ShowError(std::string("faild to open gps_rinexfile! ") + kAidResultFile +
                  (why.empty() ? "" : " (" + why + ")"));
    } else {
        bool whole = std::fwrite(line.data(), 1, line.size(), out) == line.size();
        if (std::fclose(out) != 0) whole = false;
        if (!whole) {
            // No half line stays for the next one to run into.
            std::filesystem::resize_file(*file, kept, ec);
            ShowError(std::string("[kvgps_viewer] cannot write ") + kAidResultFile + "!");
        }
    }
    view_.SetSummaryText(summary);
    SetStatus(6);
}
