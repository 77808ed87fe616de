// The FILE protocol's name template on any text, into buffers of every size.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "NvCommProtocolFileName.h"
#include "NvLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NvLogSetLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t room = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string nameTemplate = text.substr(0, text.find('\0'));
    std::vector<char> out(room + 1, '\x7f');
    const SNvGpsTime t{2190, static_cast<uint32_t>(size * 7919 % 604800), 0};
    const int32_t n = NvCommFileNameExpandAt(nameTemplate.c_str(), &t, out.data(), room);
    NV_FUZZ_CHECK(out[room] == '\x7f');  // nothing written past the buffer
    if (n >= 0 && static_cast<uint32_t>(n) < room) NV_FUZZ_CHECK(out[n] == '\0');
    return 0;
}
