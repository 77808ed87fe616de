// The command lines of KVNDIAGNOSTIC and powerprobe: any words (one a line).
// A line accepted gives options within their documented ranges; a line
// refused says why.
#include <string>
#include <vector>

#include "DiagnosticOptions.h"
#include "FuzzSupport.h"
#include "PowerprobeOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }

    DiagnosticOptions diag;
    std::string error;
    if (ParseDiagnosticOptions(words, &diag, &error)) {
        NV_FUZZ_CHECK(!diag.devices.displayModes.empty() && diag.devices.displayModes.size() <= 64);
        for (const DisplayMode& m : diag.devices.displayModes)
            NV_FUZZ_CHECK(m.width >= 1 && m.width <= 8192 && m.height >= 1 && m.height <= 8192 &&
                          m.bitsPerPixel >= 1 && m.bitsPerPixel <= 32);
        for (const auto& [folder, bytes] : diag.media) NV_FUZZ_CHECK(!folder.empty() && bytes > 0);
        for (const std::string& name : diag.devices.without) {
            std::string again, reason;
            NV_FUZZ_CHECK(DiagnosticDriverName(name, &again, &reason) && again == name);
        }
    } else {
        NV_FUZZ_CHECK(!error.empty());
    }

    PowerprobeOptions probe;
    error.clear();
    if (!ParsePowerprobeOptions(words, &probe, &error)) NV_FUZZ_CHECK(!error.empty());
    return 0;
}
