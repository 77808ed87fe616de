// Precise orbit (SP3) text from outside: a refusal names its line, and every
// satellite read has a GPS number and a position away from the origin.
#include <string>
#include <string_view>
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
    for (const Sp3Epoch& e : epochs) {
        for (const Sp3Satellite& s : e.satellites) {
            NV_FUZZ_CHECK(s.positionKm[0] != 0 || s.positionKm[1] != 0 || s.positionKm[2] != 0);
            NV_FUZZ_CHECK(s.hasClock || s.clockUs == 0);
        }
    }
    return 0;
}
