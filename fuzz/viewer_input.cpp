// What reaches the GPS viewer from outside: "AutoGPSLog.cfg" as the SAVELOG
// dialog reads it, and the aiding port's text as the AID GPS dialog frames,
// backs up, parses and hands it over. The input is both; for the port it is
// cut into chunks at each 0x1E byte (at most 4096 bytes a chunk, as the
// reader hands them over).
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "GpsAidController.h"
#include "NmeaState.h"
#include "NvOsClock.h"
#include "SaveLogSettings.h"

namespace {

struct Port : SerialPortControl {
    bool open = false;
    GpsPortMode mode = GpsPortMode::Nmea;
    int32_t number = 0, speed = 0;
    bool IsOpen() const override { return open; }
    bool ReplyPending() const override { return false; }
    bool ToggleOpen() override { return (open = !open), true; }
    void SendCommand(const char*) override {}
    int32_t PortNumber() const override { return number; }
    void SetPortNumber(int32_t n) override { number = n; }
    int32_t SpeedIndex() const override { return speed; }
    bool SetSpeedIndex(int32_t i) override { return (speed = i), true; }
    GpsPortMode Mode() const override { return mode; }
    void SetMode(GpsPortMode m) override { mode = m; }
};

struct View : GpsAidView {
    std::string summary;
    void FillFilters(const std::vector<std::string>&) override {}
    void SelectFilter(int) override {}
    void SetSerialSource(bool) override {}
    void FillPorts(const std::vector<std::string>&) override {}
    void SelectPort(int) override {}
    int SelectedPort() const override { return 2; }
    void FillSpeeds(const std::vector<std::string>&) override {}
    void SelectSpeed(int) override {}
    int SelectedSpeed() const override { return 0; }
    void SetPathText(const std::string&) override {}
    std::string PathText() const override { return ""; }
    void SetStartButtonText(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SetSummaryText(const std::string& t) override { summary = t; }
    std::string SummaryText() const override { return summary; }
    void SetListText(const std::string&) override {}
    int MessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
    void CloseDialog() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nvfuzz::DeviceRoot();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const AutoGpsLogValues values = ParseAutoGpsLog(input);
    NV_FUZZ_CHECK(ParseAutoGpsLog(FormatAutoGpsLog(values)) == values);

    NvOsVirtualClock clock;
    NmeaState nmea(&clock);
    Port aid, gps;
    View view;
    int handedOver = 0;
    GpsAidController dialog(
        aid, gps, nmea, view,
        {[&](const EphemerisRecord&) { return ++handedOver % 3 != 0; }, &clock, {}, {}});
    dialog.InitDialog();
    dialog.OnOk();
    NV_FUZZ_CHECK(aid.open);
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\x1e', at);
        if (end == std::string_view::npos) end = input.size();
        for (size_t piece = at; piece < end; piece += 4096) {
            dialog.OnAidData(input.substr(piece, std::min<size_t>(4096, end - piece)));
            NV_FUZZ_CHECK(dialog.Text().size() <= GpsAidController::kTextLimit);
            NV_FUZZ_CHECK(dialog.StatusState() >= 0 && dialog.StatusState() <= 7);
        }
        at = end + 1;
    }
    return 0;
}
