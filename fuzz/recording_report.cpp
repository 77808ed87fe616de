// What the recording report reads from outside: NMEA lines of the engine's
// port, the host's log, truth CSV files and a recordings README's table. A refusal says why
// (the truth file with its line); nothing read crashes or loops.
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RecordingReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        recreport::GgaFix fix;
        if (recreport::ParseGga(line, &fix)) NV_FUZZ_CHECK(fix.quality >= 0 && fix.satellites >= 0);
        double speed = 0;
        (void)recreport::ParseRmcSpeed(line, &speed);
    }
    if (const auto board = recreport::BoardCpuSeconds(text)) NV_FUZZ_CHECK(*board >= 0.0);

    const std::string path = (nvfuzz::DeviceRoot() / "input.txt").string();
    nvfuzz::WriteDeviceFile("input.txt", data, size);
    std::vector<recreport::TruthRow> rows;
    std::string error;
    if (!recreport::LoadTruthCsv(path, &rows, &error))
        NV_FUZZ_CHECK(error.find("input.txt") != std::string::npos);
    recreport::TruthRow row;
    error.clear();
    if (!recreport::TruthFromReadme(path, "a.iq1", &row, &error)) NV_FUZZ_CHECK(!error.empty());
    if (const auto leap = recreport::SavedLeapSeconds(path))
        NV_FUZZ_CHECK(*leap > -1000 && *leap < 1000);
    uint32_t week = 0, tow = 0;
    error.clear();
    if (!recreport::TimeFromReadme(path, "a.iq1", &week, &tow, &error))
        NV_FUZZ_CHECK(!error.empty());
    return 0;
}
