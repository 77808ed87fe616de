// The command-line tools' numbers on any text: a text taken is the whole of a
// finite number in range, and reading it again gives the same value.
#include <cmath>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    double real = 0;
    if (toolfiles::ParseReal("--x", text, -90, 90, &real, &why)) {
        NV_FUZZ_CHECK(std::isfinite(real) && real >= -90 && real <= 90);
        NV_FUZZ_CHECK(text.find('\0') == std::string::npos);
        NV_FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == real);
    } else {
        NV_FUZZ_CHECK(why.rfind("--x: ", 0) == 0);
    }
    for (const bool hex : {false, true}) {
        int64_t whole = 0;
        why.clear();
        if (toolfiles::ParseInteger("--week", text, 1, 2920, &whole, &why, hex)) {
            NV_FUZZ_CHECK(whole >= 1 && whole <= 2920);
            NV_FUZZ_CHECK(std::strtoll(text.c_str(), nullptr, hex ? 0 : 10) == whole);
        } else {
            NV_FUZZ_CHECK(why.rfind("--week: ", 0) == 0);
        }
    }
    return 0;
}
