// Navigation bits from the sky: correlation values through the bit detection,
// and transitions with confidences through every word-decoding entry and the
// bit merge. Byte 0 picks the values per bit and the subframe, byte 1 the
// bit offset; the rest are values, or transitions (odd bytes) and
// confidences (even bytes). Nothing may read or write past a buffer, and
// what decodes must lie in its range.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BitDetect.h"
#include "FuzzSupport.h"
#include "NvBitMerge.h"
#include "NvMathFixed.h"
#include "NvNavWords.h"

namespace {

void Words(const std::vector<uint8_t>& t, const std::vector<uint8_t>& c, int16_t at,
           int32_t subframe) {
    SNvSpThresholds th{};
    th.bitMergeLowQualityBit = 15;
    th.bitMergeQualityBitsNumber = 3;
    const uint16_t n = static_cast<uint16_t>(t.size());
    std::vector<SNvSubframeWords> words(3);
    uint32_t sow = 0;
    int16_t offset = 0;
    uint8_t id = 0, as = 0;
    if (NvNavBitsDecodeHow(&words[0], nullptr, &th, nullptr, nullptr, nullptr, t.data(), c.data(),
                           n, &sow, &offset, &id, &as) == ENvOk) {
        NV_FUZZ_CHECK(sow < 604800);
        NV_FUZZ_CHECK(offset >= 2 && offset + 60 <= n);
        NV_FUZZ_CHECK(id >= 1 && id <= 5);
        SNvAlmanacEntry almanac{};
        SNvIonosphere iono{};
        SNvUtcParameters utc{};
        SNvSvHealthPages health{};
        uint8_t flags = 0;
        int16_t how = static_cast<int16_t>(offset + 30);
        SNvPackedEphemeris eph{};
        if (NvNavBitsSubframeWords(&words[0], c.data(), &th, how, n) == ENvOk) {
            NV_FUZZ_CHECK(NvNavBitsUnpackSubframe(&words[0], 300, subframe, &eph) == ENvOk);
            NV_FUZZ_CHECK(eph.week < 1024);
        }
        NvNavBitsDecodeSubframe45(&words[1], nullptr, &th, t.data(), c.data(), n, &almanac, &how,
                                  &flags, &iono, &utc, &health);
        NV_FUZZ_CHECK(almanac.svId <= 32);
    }
    std::vector<uint8_t> stream(kNvNavStreamBytes);
    uint8_t quality = 0;
    if (n >= 32) {
        NvNavBitsFindHow(stream.data(), nullptr, &th, 554400, nullptr, nullptr, n, t.data(),
                         c.data(), &sow, &offset, &quality);
        NV_FUZZ_CHECK(offset == 2);
    }
    std::vector<uint8_t> work(3044);
    SNvFrameRecord frame{};
    for (int pass = 0; pass < 3; ++pass) {
        if (NvNavBitsFrameUpdate(work.data(), 3044, &th, &frame, nullptr, 554400, nullptr, t.data(),
                                 c.data(), n, 2, &offset) == ENvOk) {
            NV_FUZZ_CHECK(offset >= 0 && offset <= 6);
        } else {
            NV_FUZZ_CHECK(offset == -255);
        }
    }
    SNvBitMergeContext merge;
    NvBitMergeInit(&merge);
    SNvPackedEphemeris eph{};
    std::vector<uint8_t> mergeWork(NvNavBitsGetWorkPadSize());
    uint8_t pending = 0, reset = 0;
    for (int sf = 0; sf < 3; ++sf) {
        int16_t how = at;
        NvBitMergeProcess(mergeWork.data(), static_cast<uint32_t>(mergeWork.size()), &merge, &eph,
                          &th, t.data(), c.data(), &how, sf == 1 ? 2 : 0, n, 5, 2,
                          (subframe + sf) % 3, &pending, &reset);
        NV_FUZZ_CHECK(pending <= 7);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool tables = NvMathFixedInit() == ENvOk;
    NV_FUZZ_CHECK(tables);
    if (size < 2) return 0;
    const int32_t perBit = (data[0] & 1) ? 10 : 20;
    const int32_t subframe = (data[0] >> 1) % 3;
    const int16_t at = data[1];
    const uint8_t* body = data + 2;
    const size_t rest = size - 2;

    // The same bytes as correlation values.
    const int32_t values = static_cast<int32_t>(std::min<size_t>(rest / 2, 7000));
    if (values > 0) {
        std::vector<uint8_t> pad(NvBitDetectGetWorkPadSize());
        std::vector<uint8_t> transitions(values / perBit + 2), confidences(values / perBit + 2);
        SNvBitDetectInput in{reinterpret_cast<const int8_t*>(body), values,
                             static_cast<float>(data[1]) - 128.0f, perBit};
        SNvBitDetectResult r{};
        r.transitions = transitions.data();
        r.confidences = confidences.data();
        const NvStatus s = NvBitDetect(pad.data(), static_cast<int32_t>(pad.size()), &in, 1, &r);
        if (s == ENvOk) {
            NV_FUZZ_CHECK(r.count >= 0 && static_cast<size_t>(r.count) < transitions.size());
            for (int i = 0; i < r.count; ++i)
                NV_FUZZ_CHECK(confidences[i] <= 120 && transitions[i] <= 1);
        }
    }

    // The same bytes as transitions and confidences.
    const size_t n = std::min<size_t>(rest / 2, kNvNavStreamBits);
    std::vector<uint8_t> t(n), c(n);
    for (size_t i = 0; i < n; ++i) {
        t[i] = body[2 * i] & 1;
        c[i] = static_cast<uint8_t>(body[2 * i + 1] % 121);
    }
    if (n > 0) Words(t, c, at, subframe);
    return 0;
}
