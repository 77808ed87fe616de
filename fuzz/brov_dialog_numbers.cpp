// What the V7 downloader's dialogs read from typed text: the number reader
// on any text, and the options page's edits and Apply on any nine texts.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "BrovNumber.h"
#include "BrovSupport.h"
#include "BrovTargetOptions.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string text = input;
    uint32_t value = 0;
    NV_FUZZ_CHECK(ReadNumber(text, value) == 1);
    NV_FUZZ_CHECK(text.size() == input.size());
    for (size_t k = 0; k < text.size(); ++k)
        NV_FUZZ_CHECK(text[k] == char(std::toupper(static_cast<unsigned char>(input[k]))));
    // Decimal text reads as the C library reads it, held to 32 signed bits.
    if (input.find('\0') == std::string::npos &&
        !(text.size() >= 2 && text[0] == '0' && text[1] == 'X')) {
        errno = 0;
        long long reference = std::strtoll(input.c_str(), nullptr, 10);
        if (reference > INT_MAX) reference = INT_MAX;
        if (reference < INT_MIN) reference = INT_MIN;
        NV_FUZZ_CHECK(value == uint32_t(int32_t(reference)));
    }

    // The options page: nine edits from the input, split at '|', then Apply.
    nvfuzz::QuietNotice quiet;
    BrovParams params(&quiet);
    params.SetMacProvider([](std::array<uint8_t, 6>*) { return false; });
    TargetOptions page(params);
    const int edits[] = {kOptCustomNumber, kOptProductNumber, kOptSerialCount,
                         kOptNap,          kOptUap,           kOptLap,
                         kOptOui,          kOptNic,           kOptCustomBase};
    size_t at = 0;
    for (int id : edits) {
        const size_t end = std::min(input.find('|', at), input.size());
        page.SetEditText(id, at < input.size() ? input.substr(at, end - at) : "");
        at = end + 1;
        if (id == kOptProductNumber && !input.empty())
            page.OnCheckClicked(kOptUseCustomBase, input[0] & 1);
    }
    if (page.Apply()) {
        NV_FUZZ_CHECK(params.serialCustomNumber <= 0xEF);
        NV_FUZZ_CHECK(params.bluetoothLap <= 0xFFFFFF && params.wifiOui <= 0xFFFFFF &&
                      params.wifiNic <= 0xFFFFFF);
    }
    return 0;
}
