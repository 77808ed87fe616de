// Precise orbit (SP3) text from outside: a refusal names its line, and every
// satellite read has a GPS number of 1 to 32 and a finite position away from
// the origin, and epochs rise in time.
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "Sp3File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Sp3Epoch> epochs;
    std::string error;
    if (!ReadSp3Text(text, &epochs, &error)) {
        NV_FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    for (size_t i = 0; i < epochs.size(); ++i) {
        const Sp3Epoch& e = epochs[i];
        if (i > 0) {
            const Sp3Epoch& p = epochs[i - 1];
            NV_FUZZ_CHECK(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second) <
                          std::tie(e.year, e.month, e.day, e.hour, e.minute, e.second));
        }
        for (const Sp3Satellite& s : e.satellites) {
            NV_FUZZ_CHECK(s.prn >= 1 && s.prn <= 32);
            NV_FUZZ_CHECK(std::isfinite(s.positionKm[0]) && std::isfinite(s.positionKm[1]) &&
                          std::isfinite(s.positionKm[2]) && std::isfinite(s.clockUs));
            NV_FUZZ_CHECK(s.positionKm[0] != 0 || s.positionKm[1] != 0 || s.positionKm[2] != 0);
            NV_FUZZ_CHECK(s.hasClock || s.clockUs == 0);
        }
    }
    return 0;
}
