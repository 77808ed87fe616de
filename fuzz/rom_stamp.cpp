// The whole-image check of a stamped ROM that the firmware pages run before
// writing: any bytes, fed in pieces of any size, give the same answer as the
// image held whole, and the same bytes once stamped always pass.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "romcrc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the pieces the image arrives in.
    const size_t piece = size_t(data[0]) + 1;
    std::vector<uint8_t> image(data + 1, data + size);

    const RomStampFault whole = RomCheckStamp(image);
    RomStampCheck streamed(image.size());
    for (size_t at = 0; at < image.size(); at += piece)
        streamed.Update(image.data() + at, std::min(piece, image.size() - at));
    NV_FUZZ_CHECK(streamed.Finish() == whole);
    NV_FUZZ_CHECK((whole == RomStampFault::kNone) == RomStampFaultText(streamed, whole).empty());

    RomStampResult stamped{};
    if (StampRomHeader(std::span<uint8_t>(image), 0x5F5F424Eu, &stamped))
        NV_FUZZ_CHECK(RomCheckStamp(image) == RomStampFault::kNone);
    return 0;
}
