// Correlator channel: C/A code and carrier replica, half-chip taps.
#include "NvCorrelator.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;                  // one half-chip in `position`
constexpr uint64_t kWrap = uint64_t{2 * kNvCorrChips} << 32;  // a whole code in half-chips
// Two half-chips of 1023/1024 chip a sample: exactly 1023 x 2^23.
constexpr uint64_t kPerSample = uint64_t{kNvCorrChips} << 23;
constexpr uint32_t kPhasorBits = 6;
constexpr double kPi = 3.14159265358979323846;

struct Phasors {
    int32_t cosine[1 << kPhasorBits];
    int32_t sine[1 << kPhasorBits];
    Phasors() {
        for (int k = 0; k < (1 << kPhasorBits); ++k) {
            const double a = 2.0 * kPi * k / (1 << kPhasorBits);
            cosine[k] = static_cast<int32_t>(std::lround(127.0 * std::cos(a)));
            sine[k] = static_cast<int32_t>(std::lround(127.0 * std::sin(a)));
        }
    }
};

const Phasors& Table() {
    static const Phasors table;
    return table;
}

uint64_t HalfChipsToPosition(double halfChips) {
    double h = std::fmod(halfChips, 2.0 * kNvCorrChips);
    if (h < 0) h += 2.0 * kNvCorrChips;
    return static_cast<uint64_t>(std::llround(h * static_cast<double>(kOne))) % kWrap;
}

void Step(SNvCorrChannel* c) {
    const int32_t interval = c->setup.stepIntervalMs;
    if (interval == 0) return;
    const uint32_t every = static_cast<uint32_t>(interval > 0 ? interval : -interval);
    if (c->msDone % every != 0) return;
    // An earlier code phase moves the replica's chip position on.
    c->position =
        interval > 0 ? (c->position + kOne) % kWrap : (c->position + kWrap - kOne) % kWrap;
}

}  // namespace

const uint16_t kNvCorrG2Delay[kNvCorrPrnCount + 1] = {
    0,   5,   6,   7,   8,   17,  18,  139, 140, 141, 251, 252, 254, 255, 256, 257, 258,
    469, 470, 471, 472, 473, 474, 509, 512, 513, 514, 515, 516, 859, 860, 861, 862,
};

void NvCorrGoldSequences(uint8_t g1[kNvCorrChips], uint8_t g2[kNvCorrChips]) {
    uint32_t r1 = 0x3FF;  // stage k in bit k - 1
    uint32_t r2 = 0x3FF;
    for (uint32_t i = 0; i < kNvCorrChips; ++i) {
        g1[i] = static_cast<uint8_t>((r1 >> 9) & 1);
        g2[i] = static_cast<uint8_t>((r2 >> 9) & 1);
        const uint32_t f1 = ((r1 >> 2) ^ (r1 >> 9)) & 1;  // 3, 10
        const uint32_t f2 =
            ((r2 >> 1) ^ (r2 >> 2) ^ (r2 >> 5) ^ (r2 >> 7) ^ (r2 >> 8) ^ (r2 >> 9)) &
            1;  // 2,3,6,8,9,10
        r1 = ((r1 << 1) | f1) & 0x3FF;
        r2 = ((r2 << 1) | f2) & 0x3FF;
    }
}

bool NvCorrCaCode(uint32_t prn, int8_t chips[kNvCorrChips]) {
    if (prn == 0 || prn > kNvCorrPrnCount) return false;
    uint8_t g1[kNvCorrChips];
    uint8_t g2[kNvCorrChips];
    NvCorrGoldSequences(g1, g2);
    const uint32_t delay = kNvCorrG2Delay[prn];
    for (uint32_t i = 0; i < kNvCorrChips; ++i) {
        const uint8_t bit = g1[i] ^ g2[(i + kNvCorrChips - delay) % kNvCorrChips];
        chips[i] = bit ? -1 : 1;
    }
    return true;
}

int32_t NvCorrInit(SNvCorrChannel* channel, const SNvCorrSetup& setup) {
    std::memset(channel, 0, sizeof *channel);
    channel->setup = setup;
    if (setup.prn == 0) return 0;
    int8_t chips[kNvCorrChips];
    if (!NvCorrCaCode(setup.prn, chips)) {
        channel->setup.prn = 0;
        return -1;
    }
    for (uint32_t h = 0; h < 2 * kNvCorrChips + kNvCorrMaxTaps; ++h) {
        channel->halfChips[h] = chips[(h / 2) % kNvCorrChips];
    }
    // Replica chip position at sample 0 for tap 0: minus the code phase.
    channel->position = HalfChipsToPosition(-2.0 * setup.codePhaseChips);
    const double turns = setup.carrierHz / (kNvCorrSamplesPerMs * 1000.0);
    channel->carrierStep =
        static_cast<uint32_t>(static_cast<int64_t>(std::llround(turns * 4294967296.0)));
    return 0;
}

void NvCorrMoveCode(SNvCorrChannel* channel, double chips) {
    channel->position = (channel->position + HalfChipsToPosition(2.0 * chips)) % kWrap;
}

namespace {

// Sixteen 16-bit lanes: sixteen samples.
typedef int16_t Lanes16 __attribute__((vector_size(32)));
typedef int8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Index16 __attribute__((vector_size(16)));
constexpr uint32_t kLanes = 16;
constexpr uint32_t kTapBlock = 5;

// The phasor table as four byte shuffles of sixteen entries each (|value|
// <= 127), so sixteen samples look theirs up at once.
struct PhasorBytes {
    Bytes16 cosine[4];
    Bytes16 sine[4];
    PhasorBytes() {
        const Phasors& table = Table();
        for (uint32_t k = 0; k < (1u << kPhasorBits); ++k) {
            cosine[k / 16][k % 16] = static_cast<int8_t>(table.cosine[k]);
            sine[k / 16][k % 16] = static_cast<int8_t>(table.sine[k]);
        }
    }
};

const PhasorBytes& ByteTable() {
    static const PhasorBytes table;
    return table;
}

// Sixteen entries of a sixteen-entry table, one by each index's low four
// bits: portable, one at a time.
struct PlainLookup {
    static Bytes16 Pick(Bytes16 table, Index16 k) {
        Bytes16 r;
        for (uint32_t n = 0; n < 16; ++n) r[n] = table[k[n] & 15];
        return r;
    }
};

#if defined(__x86_64__)
// The same as one byte shuffle.
struct ShuffleLookup {
    __attribute__((target("avx2"))) static Bytes16 Pick(Bytes16 table, Index16 k) {
        return reinterpret_cast<Bytes16>(
            _mm_shuffle_epi8(reinterpret_cast<__m128i>(table), reinterpret_cast<__m128i>(k)));
    }
};
#endif

// Sixteen samples' carrier wiped off: the same products as one at a time.
template <class Lookup>
inline void Wipe16(const PhasorBytes& table, const int8_t* x, uint32_t phase, uint32_t step,
                   int16_t* wipedI, int16_t* wipedQ) {
    // Narrowing a vector of phases costs more than these sixteen shifts.
    uint8_t indices[16];
    for (uint32_t n = 0; n < 16; ++n)
        indices[n] = static_cast<uint8_t>((phase + n * step + (1u << (31 - kPhasorBits))) >>
                                          (32 - kPhasorBits));
    Index16 k;
    std::memcpy(&k, indices, sizeof k);
    const Index16 low = k & 15;
    const Index16 quarter = k >> 4;
    Bytes16 c = Lookup::Pick(table.cosine[3], low);
    Bytes16 s = Lookup::Pick(table.sine[3], low);
    for (uint8_t h = 0; h < 3; ++h) {
        const auto here = quarter == h;
        c = here ? Lookup::Pick(table.cosine[h], low) : c;
        s = here ? Lookup::Pick(table.sine[h], low) : s;
    }
    Bytes16 first;
    Bytes16 second;
    std::memcpy(&first, x, sizeof first);
    std::memcpy(&second, x + 16, sizeof second);
    const Bytes16 i8 = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20,
                                               22, 24, 26, 28, 30);
    const Bytes16 q8 = __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21,
                                               23, 25, 27, 29, 31);
    const Lanes16 i = __builtin_convertvector(i8, Lanes16);
    const Lanes16 q = __builtin_convertvector(q8, Lanes16);
    const Lanes16 cw = __builtin_convertvector(c, Lanes16);
    const Lanes16 sw = __builtin_convertvector(s, Lanes16);
    const Lanes16 wi = i * cw - q * sw;
    const Lanes16 wq = i * sw + q * cw;
    std::memcpy(wipedI, &wi, sizeof wi);
    std::memcpy(wipedQ, &wq, sizeof wq);
}

// The rows of tapCode for the millisecond under way, unless they are built.
void BuildTapCode(SNvCorrChannel* c, uint32_t taps) {
    const uint64_t msStart = (c->position + kWrap - uint64_t{c->samplesInMs} * kPerSample) % kWrap;
    if (c->tapCodeTaps >= taps && c->tapCodeStart == msStart) return;
    const uint32_t base = static_cast<uint32_t>(msStart >> 32);
    const uint64_t fraction = msStart & 0xFFFFFFFFu;
    for (uint32_t m = 0; m < kNvCorrSamplesPerMs; ++m) {
        const uint32_t h = base + static_cast<uint32_t>((fraction + m * kPerSample) >> 32);
        for (uint32_t t = 0; t < taps; ++t)
            c->tapCode[t][m] = c->halfChips[(h + t) % (2 * kNvCorrChips)];
    }
    c->tapCodeStart = msStart;
    c->tapCodeTaps = taps;
}

// One pass over the samples, advancing the replica, in pieces that never
// cross a millisecond (where the code may step): the carrier is wiped off the
// piece first, then each tap adds sixteen samples at a time against its code
// row. A lane sums at most 64 samples (|wiped sample| <= 2 x 127), so 16 bits
// hold it. Built twice, the 32-byte lanes in one register and the table
// looked up by byte shuffles where the processor has them; integer sums, so
// both give the same bytes.
template <class Lookup>
inline void RunTaps(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps,
                    int32_t* acc) {
    const Phasors& table = Table();
    const PhasorBytes& bytes = ByteTable();
    const uint32_t step = channel->carrierStep;
    int16_t wipedI[kNvCorrSamplesPerMs];
    int16_t wipedQ[kNvCorrSamplesPerMs];
    for (uint32_t done = 0; done < samples;) {
        uint32_t chunk = samples - done;
        if (chunk > kNvCorrSamplesPerMs - channel->samplesInMs)
            chunk = kNvCorrSamplesPerMs - channel->samplesInMs;
        const uint32_t phase = channel->carrierPhase;
        const int8_t* x = iq + 2 * done;
        uint32_t wiped = 0;
        for (; wiped + 16 <= chunk; wiped += 16) {
            Wipe16<Lookup>(bytes, x + 2 * wiped, phase + wiped * step, step, wipedI + wiped,
                           wipedQ + wiped);
        }
        for (uint32_t n = wiped; n < chunk; ++n) {
            const uint32_t k =
                (phase + n * step + (1u << (31 - kPhasorBits))) >> (32 - kPhasorBits);
            const int32_t c = table.cosine[k];
            const int32_t s = table.sine[k];
            const int32_t i = x[2 * n];
            const int32_t q = x[2 * n + 1];
            wipedI[n] = static_cast<int16_t>(i * c - q * s);
            wipedQ[n] = static_cast<int16_t>(i * s + q * c);
        }
        BuildTapCode(channel, taps);
        // Five taps at a time share the loads of the wiped samples; past the
        // last tap a block repeats it and drops the sums.
        for (uint32_t t = 0; t < taps; t += kTapBlock) {
            const int16_t* row[kTapBlock];
#pragma GCC unroll 5
            for (uint32_t j = 0; j < kTapBlock; ++j) {
                row[j] = channel->tapCode[t + j < taps ? t + j : taps - 1] + channel->samplesInMs;
            }
            Lanes16 sumI[kTapBlock] = {};
            Lanes16 sumQ[kTapBlock] = {};
            uint32_t n = 0;
            for (; n + kLanes <= chunk; n += kLanes) {
                Lanes16 wi;
                Lanes16 wq;
                std::memcpy(&wi, wipedI + n, sizeof wi);
                std::memcpy(&wq, wipedQ + n, sizeof wq);
#pragma GCC unroll 5
                for (uint32_t j = 0; j < kTapBlock; ++j) {
                    Lanes16 code;
                    std::memcpy(&code, row[j] + n, sizeof code);
                    sumI[j] += code * wi;
                    sumQ[j] += code * wq;
                }
            }
            for (uint32_t j = 0; j < kTapBlock && t + j < taps; ++j) {
                int32_t totalI = 0;
                int32_t totalQ = 0;
                for (uint32_t m = n; m < chunk; ++m) {
                    totalI += row[j][m] * wipedI[m];
                    totalQ += row[j][m] * wipedQ[m];
                }
                for (uint32_t l = 0; l < kLanes; ++l) {
                    totalI += sumI[j][l];
                    totalQ += sumQ[j][l];
                }
                acc[2 * (t + j)] += totalI;
                acc[2 * (t + j) + 1] += totalQ;
            }
        }
        channel->carrierPhase = phase + chunk * step;
        channel->position = (channel->position + chunk * kPerSample) % kWrap;
        channel->samplesInMs += chunk;
        if (channel->samplesInMs == kNvCorrSamplesPerMs) {
            channel->samplesInMs = 0;
            ++channel->msDone;
            Step(channel);
        }
        done += chunk;
    }
}

void RunTapsPortable(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps,
                     int32_t* acc) {
    RunTaps<PlainLookup>(channel, iq, samples, taps, acc);
}

#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) void RunTapsAvx2(SNvCorrChannel* channel, const int8_t* iq,
                                                          uint32_t samples, uint32_t taps,
                                                          int32_t* acc) {
    RunTaps<ShuffleLookup>(channel, iq, samples, taps, acc);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void Run(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps, int32_t* sums,
         bool portable) {
    if (channel->setup.prn == 0 || taps > kNvCorrMaxTaps) return;
    int32_t acc[2 * kNvCorrMaxTaps] = {};
#if defined(__x86_64__)
    if (!portable && HasAvx2()) {
        RunTapsAvx2(channel, iq, samples, taps, acc);
    } else {
        RunTapsPortable(channel, iq, samples, taps, acc);
    }
#else
    (void)portable;
    RunTapsPortable(channel, iq, samples, taps, acc);
#endif
    for (uint32_t t = 0; t < 2 * taps; ++t) sums[t] += acc[t];
}

}  // namespace

void NvCorrRun(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps,
               int32_t* sums) {
    Run(channel, iq, samples, taps, sums, false);
}

void NvCorrRunPortable(SNvCorrChannel* channel, const int8_t* iq, uint32_t samples, uint32_t taps,
                       int32_t* sums) {
    Run(channel, iq, samples, taps, sums, true);
}

void NvCorrTapsToBytes(const int32_t* sums, uint32_t taps, uint32_t subBlockMs, int8_t* bytes) {
    uint32_t shift = 9;
    for (uint32_t m = subBlockMs; m > 1; m >>= 1) ++shift;
    const int32_t half = 1 << (shift - 1);
    // Each tap goes out as (imaginary, real): the detection reads the second
    // byte as the real part, so a residual of +f Hz is measured at +f.
    for (uint32_t t = 0; t < 2 * taps; ++t) {
        int32_t v = (sums[t] + half) >> shift;
        if (v > 127) v = 127;
        if (v < -127) v = -127;
        bytes[t ^ 1u] = static_cast<int8_t>(v);
    }
}

namespace {

// One sample of the neutral layout.
inline void UnpackOne(const uint8_t* iq1, uint64_t n, int8_t* iq) {
    const uint32_t bits = (iq1[n / 4] >> (6 - 2 * (n % 4))) & 3;
    iq[0] = (bits & 2) ? -1 : 1;
    iq[1] = (bits & 1) ? -1 : 1;
}

// A whole byte's four samples as their eight I, Q values.
struct ByteSamples {
    int8_t values[256][8];
    ByteSamples() {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint8_t byte = static_cast<uint8_t>(b);
            for (uint32_t k = 0; k < 4; ++k) UnpackOne(&byte, k, values[b] + 2 * k);
        }
    }
};

}  // namespace

void NvCorrUnpackIq1(const uint8_t* iq1, uint64_t first, uint32_t count, int8_t* iq) {
    static const ByteSamples table;
    uint32_t k = 0;
    for (; k < count && (first + k) % 4 != 0; ++k) UnpackOne(iq1, first + k, iq + 2 * k);
    for (; k + 4 <= count; k += 4) std::memcpy(iq + 2 * k, table.values[iq1[(first + k) / 4]], 8);
    for (; k < count; ++k) UnpackOne(iq1, first + k, iq + 2 * k);
}
