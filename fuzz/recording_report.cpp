// What the recording report reads from outside: NMEA lines of the engine's
// port, the host's log, truth CSV files (the one reader of shared/iq1conv),
// the peer table and a recordings README's table. A refusal says why (the
// file with its line); nothing read crashes or loops.
#include <cmath>
#include <map>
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
        // Fields are read whole, decimal and in range: what is read is a
        // time of day, a place and finite figures.
        if (recreport::ParseGga(line, &fix)) {
            NV_FUZZ_CHECK(fix.quality >= 0 && fix.quality <= 9 && fix.satellites >= 0);
            NV_FUZZ_CHECK(fix.utcSecondsOfDay >= 0 && fix.utcSecondsOfDay < 86401);
            NV_FUZZ_CHECK(std::fabs(fix.latitudeDeg) <= 91 && std::fabs(fix.longitudeDeg) <= 181);
            NV_FUZZ_CHECK(std::isfinite(fix.heightM));
        }
        double speed = 0;
        if (recreport::ParseRmcSpeed(line, &speed))
            NV_FUZZ_CHECK(std::isfinite(speed) && speed >= 0);
    }
    if (const auto board = recreport::BoardCpuSeconds(text)) NV_FUZZ_CHECK(*board >= 0.0);

    const std::string path = (nvfuzz::DeviceRoot() / "input.txt").string();
    nvfuzz::WriteDeviceFile("input.txt", data, size);
    std::vector<recreport::TruthRow> rows;
    std::string error;
    if (!iq1conv::ReadTruthFile(path, &rows, &error)) {
        NV_FUZZ_CHECK(error.find("input.txt") != std::string::npos);
    } else {
        // Read rows are in range and rise in time: no figure made of them is NaN.
        for (size_t i = 0; i < rows.size(); ++i) {
            NV_FUZZ_CHECK(std::fabs(rows[i].latitudeDeg) <= 90 && rows[i].seconds >= 0);
            NV_FUZZ_CHECK(i == 0 || rows[i].seconds > rows[i - 1].seconds);
        }
    }
    std::map<std::string, recreport::PeerRow> peers;
    error.clear();
    if (!recreport::ReadPeerTable(path, &peers, &error)) {
        NV_FUZZ_CHECK(error.find("input.txt") != std::string::npos);
    } else {
        NV_FUZZ_CHECK(!peers.empty());
        for (const auto& [name, row] : peers) {
            NV_FUZZ_CHECK(!name.empty());
            for (const std::string& f : row.fields) NV_FUZZ_CHECK(!f.empty());
        }
    }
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
