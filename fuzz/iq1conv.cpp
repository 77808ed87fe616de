// The recording converter on any recording and any time sidecar beside it.
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "Iq1Conv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t split = 1 + (data[0] * (size - 1)) / 256;  // sidecar text, then samples
    const std::string sidecar(reinterpret_cast<const char*>(data + 1), split - 1);
    const auto folder = nvfuzz::DeviceRoot();
    const std::string input = (folder / "rec.iq1").string();
    const std::string output = (folder / "rec.raw").string();
    nvfuzz::WriteDeviceFile("rec.iq1", data + split, size - split);
    std::ofstream(iq1conv::SidecarPath(input), std::ios::binary | std::ios::trunc) << sidecar;

    std::string error;
    iq1conv::GpsTime t;
    if (!iq1conv::ParseTimeOfWeek(sidecar, &t, &error)) NV_FUZZ_CHECK(!error.empty());
    iq1conv::TimeSidecar parsed;
    if (iq1conv::ReadTimeSidecar(iq1conv::SidecarPath(input), &parsed, &error)) {
        NV_FUZZ_CHECK(parsed.firstSample.seconds < 604800 &&
                      parsed.firstSample.nanoseconds < 1000000000);
    }
    iq1conv::ConvertOptions options;
    options.input = input;
    options.output = output;
    options.from = (data[0] & 1) ? iq1conv::Format::Raw : iq1conv::Format::Iq1;
    options.skipMs = data[0] >> 6;
    if (!iq1conv::ConvertFile(options, &error))
        NV_FUZZ_CHECK(!error.empty() && !std::filesystem::exists(output));
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    std::filesystem::remove(iq1conv::SidecarPath(output), ignored);
    return 0;
}
