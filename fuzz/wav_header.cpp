// The wave input's reading of a WAV file's header: any bytes, any stated
// file size.
#include <string>

#include "FuzzSupport.h"
#include "WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte stretches the file past the bytes read, as a header
    // read of a long file gives.
    const uint64_t fileSize = (size - 1) + uint64_t(data[0]) * 4096;
    WavInfo info;
    std::string error;
    if (WavParseHeader(data + 1, size - 1, fileSize, &info, &error)) {
        NV_FUZZ_CHECK(info.dataOffset >= 20 && info.dataOffset <= fileSize);
        NV_FUZZ_CHECK(info.dataOffset + info.dataBytes <= fileSize);
    } else {
        NV_FUZZ_CHECK(!error.empty());
    }
    return 0;
}
