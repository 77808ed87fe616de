#include "NvDspAvx2.h"

#include <atomic>
#include <vector>

#include "NvDspReference.h"
#include "NvDspWrap.h"
#include "NvFft.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nvdsp {

namespace {
std::atomic<bool> gPlain{false};
}  // namespace

void SetPlainKernels(bool plain) {
    gPlain.store(plain, std::memory_order_relaxed);
}

bool VectorUnits() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has && !gPlain.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#if defined(__x86_64__)
namespace avx2 {
namespace {

#define NV_AVX2 __attribute__((target("avx2")))

// A (low, high) pair of 16-bit values as one 32-bit lane.
constexpr int32_t Pair(int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | static_cast<uint16_t>(low));
}

// The twiddles of one radix-4 stage as madd operands, one 32-bit lane per k:
// a gives the real part of x w (or x conj(w)), b the imaginary part.
struct StageTwiddles {
    std::vector<int32_t> a1, b1, a2, b2, a3, b3;
};

// Stages of quarter 4, 16, 64, 256 and 1024 from the table of sizes 4^n;
// quarter 4's four k are written twice, for the two groups a register holds.
std::vector<StageTwiddles> BuildTwiddles(bool inverse) {
    std::vector<StageTwiddles> stages;
    const int16_t* triples = NvFftTwiddlesEven();
    for (uint32_t quarter = 4; quarter <= 1024; quarter *= 4) {
        StageTwiddles s;
        for (uint32_t k = 0; k < (quarter < 8 ? 8u : quarter); ++k) {
            const int16_t* w = triples + 6 * (k % quarter);
            std::vector<int32_t>* a[3] = {&s.a1, &s.a2, &s.a3};
            std::vector<int32_t>* b[3] = {&s.b1, &s.b2, &s.b3};
            for (int t = 0; t < 3; ++t) {
                const int32_t wr = w[2 * t], wi = w[2 * t + 1];
                a[t]->push_back(inverse ? Pair(wr, -wi) : Pair(wr, wi));
                b[t]->push_back(inverse ? Pair(wi, wr) : Pair(-wi, wr));
            }
        }
        triples += 6 * quarter;
        stages.push_back(std::move(s));
    }
    return stages;
}

const std::vector<StageTwiddles>& Twiddles(bool inverse) {
    static const std::vector<StageTwiddles> forward = BuildTwiddles(false);
    static const std::vector<StageTwiddles> backward = BuildTwiddles(true);
    return inverse ? backward : forward;
}

struct Twiddles8 {
    __m256i a1, b1, a2, b2, a3, b3;
};

NV_AVX2 inline __m256i Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
NV_AVX2 inline void Store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

NV_AVX2 inline Twiddles8 LoadTwiddles(const StageTwiddles& s, uint32_t k) {
    return {Load(&s.a1[k]), Load(&s.b1[k]), Load(&s.a2[k]),
            Load(&s.b2[k]), Load(&s.a3[k]), Load(&s.b3[k])};
}

// Bits 16-31 of re and of im, as the (re, im) pair of 16-bit values: the
// 32-bit values shifted right by 16 and stored into 16 bits.
NV_AVX2 inline __m256i Halves(__m256i re, __m256i im) {
    return _mm256_blend_epi16(_mm256_srli_epi32(re, 16), im, 0xAA);
}

NV_AVX2 inline __m256i SwapHalves(__m256i v) {
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                          2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(v, swap);
}

// Eight radix-4 butterflies of a stage, as the plain stage computes each:
// the three products in 32 bits, their top halves, and 16-bit sums that keep
// the low 16 bits. jSign turns d into +j d (inverse) or -j d (forward).
NV_AVX2 inline void Butterfly(__m256i q0, __m256i x1, __m256i x2, __m256i x3, const Twiddles8& w,
                              __m256i jSign, __m256i* o0, __m256i* o1, __m256i* o2, __m256i* o3) {
    const __m256i p1 = Halves(_mm256_madd_epi16(x1, w.a1), _mm256_madd_epi16(x1, w.b1));
    const __m256i p2re = _mm256_madd_epi16(x2, w.a2), p2im = _mm256_madd_epi16(x2, w.b2);
    const __m256i p3re = _mm256_madd_epi16(x3, w.a3), p3im = _mm256_madd_epi16(x3, w.b3);
    const __m256i c = Halves(_mm256_add_epi32(p2re, p3re), _mm256_add_epi32(p2im, p3im));
    const __m256i d = Halves(_mm256_sub_epi32(p2re, p3re), _mm256_sub_epi32(p2im, p3im));
    const __m256i q = _mm256_srai_epi16(q0, 2);
    const __m256i a = _mm256_add_epi16(q, p1), b = _mm256_sub_epi16(q, p1);
    const __m256i jd = _mm256_sign_epi16(SwapHalves(d), jSign);
    *o0 = _mm256_add_epi16(a, c);
    *o1 = _mm256_add_epi16(b, jd);
    *o2 = _mm256_sub_epi16(a, c);
    *o3 = _mm256_sub_epi16(b, jd);
}

uint32_t BitReverse(uint32_t value, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r = (r << 1) | ((value >> i) & 1u);
    return r;
}

// The first stage reads the input in digit-reversed order: the plain radix-4
// first stage is a stage whose twiddles are all 1 (x 16384 >> 16 = x >> 2),
// with its second and third inputs swapped. Eight consecutive m go to eight
// output groups of four, p = bit-reverse(m).
NV_AVX2 void FirstStage(const int16_t* in, int16_t* out, uint32_t n, int bits, __m256i jSign) {
    const __m256i one = _mm256_set1_epi32(Pair(16384, 0)),
                  oneIm = _mm256_set1_epi32(Pair(0, 16384));
    const Twiddles8 unit{one, oneIm, one, oneIm, one, oneIm};
    const uint32_t m4 = n / 4;
    const uint32_t step = 1u << (bits - 3);  // p of m + j is p of m plus bit-reverse3(j) x step
    for (uint32_t m = 0; m < m4; m += 8) {
        __m256i o0, o1, o2, o3;
        Butterfly(Load(in + 2 * m), Load(in + 2 * (m + 2 * m4)), Load(in + 2 * (m + m4)),
                  Load(in + 2 * (m + 3 * m4)), unit, jSign, &o0, &o1, &o2, &o3);
        // Four outputs of each m side by side: a 4 x 8 transpose of 32-bit values.
        const __m256i t0 = _mm256_unpacklo_epi32(o0, o1), t1 = _mm256_unpackhi_epi32(o0, o1);
        const __m256i t2 = _mm256_unpacklo_epi32(o2, o3), t3 = _mm256_unpackhi_epi32(o2, o3);
        const __m256i r[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                              _mm256_unpacklo_epi64(t1, t3),
                              _mm256_unpackhi_epi64(t1, t3)};  // m+j | m+4+j
        const uint32_t p = BitReverse(m, bits);
        static constexpr uint32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (uint32_t j = 0; j < 4; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * (p + kReverse3[j] * step)),
                             _mm256_castsi256_si128(r[j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * (p + kReverse3[j + 4] * step)),
                             _mm256_extracti128_si256(r[j], 1));
        }
    }
}

// Quarter 4: two groups of four butterflies a register, 16 apart.
NV_AVX2 void StageOfFour(int16_t* out, uint32_t n, const StageTwiddles& s, __m256i jSign) {
    const Twiddles8 w = LoadTwiddles(s, 0);
    auto at = [out](uint32_t i) { return reinterpret_cast<__m128i*>(out + 2 * i); };
    for (uint32_t base = 0; base < n; base += 32) {
        __m256i x[4], o[4];
        for (uint32_t j = 0; j < 4; ++j)
            x[j] = _mm256_loadu2_m128i(at(base + 16 + 4 * j), at(base + 4 * j));
        Butterfly(x[0], x[1], x[2], x[3], w, jSign, &o[0], &o[1], &o[2], &o[3]);
        for (uint32_t j = 0; j < 4; ++j)
            _mm256_storeu2_m128i(at(base + 16 + 4 * j), at(base + 4 * j), o[j]);
    }
}

NV_AVX2 void Stage(int16_t* out, uint32_t n, uint32_t quarter, const StageTwiddles& s,
                   __m256i jSign) {
    for (uint32_t base = 0; base < n; base += 4 * quarter) {
        for (uint32_t k = 0; k < quarter; k += 8) {
            int16_t* p = out + 2 * (base + k);
            __m256i o0, o1, o2, o3;
            Butterfly(Load(p), Load(p + 2 * quarter), Load(p + 4 * quarter), Load(p + 6 * quarter),
                      LoadTwiddles(s, k), jSign, &o0, &o1, &o2, &o3);
            Store(p, o0);
            Store(p + 2 * quarter, o1);
            Store(p + 4 * quarter, o2);
            Store(p + 6 * quarter, o3);
        }
    }
}

// Real and imaginary parts of sixteen complex values, each as sixteen lanes.
NV_AVX2 inline void Split(const int16_t* src, __m256i* re, __m256i* im) {
    const __m256i v0 = Load(src), v1 = Load(src + 16);
    const __m256i low = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(v0, 16), 16),
                                           _mm256_srai_epi32(_mm256_slli_epi32(v1, 16), 16));
    const __m256i high = _mm256_packs_epi32(_mm256_srai_epi32(v0, 16), _mm256_srai_epi32(v1, 16));
    *re = _mm256_permute4x64_epi64(low, 0xD8);
    *im = _mm256_permute4x64_epi64(high, 0xD8);
}

// Floor(3 x / 8) of x in 0..32768, as 16 unsigned lanes.
NV_AVX2 inline __m256i ThreeEighths(__m256i x) {
    return _mm256_mulhi_epu16(x, _mm256_set1_epi16(24576));
}

NV_AVX2 void ProductRange(const uint8_t* row, int unpackShift, const int16_t* code, int32_t shift,
                          int16_t* product, int32_t mBegin, int32_t mEnd, int32_t kOffset) {
    const __m128i nibble = _mm_cvtsi32_si128(12 - unpackShift);
    const __m128i down = _mm_cvtsi32_si128(shift);
    const __m128i up = _mm_cvtsi32_si128(16 - shift);
    const __m256i lowNibble = _mm256_set1_epi32(0xF000),
                  highNibble = _mm256_set1_epi32(static_cast<int32_t>(0xF0000000u));
    const __m256i conjugate = _mm256_set1_epi32(Pair(1, -1));
    int32_t m = mBegin;
    for (; m + 8 <= mEnd; m += 8) {
        // Each byte's two nibbles at the top of their 16-bit halves, then
        // shifted down to nibble << unpackShift, sign and all.
        const __m256i bytes = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + m + kOffset)));
        const __m256i placed =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(bytes, 12), lowNibble),
                            _mm256_and_si256(_mm256_slli_epi32(bytes, 24), highNibble));
        const __m256i d = _mm256_sra_epi16(placed, nibble);
        const __m256i c = Load(code + 2 * m);
        const __m256i re = _mm256_madd_epi16(_mm256_sign_epi16(d, conjugate), c);
        const __m256i im = _mm256_madd_epi16(SwapHalves(d), c);
        Store(product + 2 * m,
              _mm256_blend_epi16(_mm256_sra_epi32(re, down), _mm256_sll_epi32(im, up), 0xAA));
    }
    for (; m < mEnd; ++m) {
        const uint8_t byte = row[m + kOffset];
        const int32_t dr =
            Low16(Shl32((byte & 8) ? int32_t(byte & 15) - 16 : byte & 15, unpackShift));
        const int32_t di =
            Low16(Shl32((byte & 0x80) ? int32_t(byte >> 4) - 16 : byte >> 4, unpackShift));
        const int32_t cr = code[2 * m], ci = code[2 * m + 1];
        product[2 * m] = Low16(Sub32(Mul32(dr, cr), Mul32(di, ci)) >> shift);
        product[2 * m + 1] = Low16(Add32(Mul32(dr, ci), Mul32(di, cr)) >> shift);
    }
}

}  // namespace

NV_AVX2 void Fft(const int16_t* input, int16_t* output, uint32_t log2Size, bool inverse) {
    const uint32_t n = 1u << log2Size;
    const std::vector<StageTwiddles>& stages = Twiddles(inverse);
    const __m256i jSign = _mm256_set1_epi32(inverse ? Pair(-1, 1) : Pair(1, -1));
    FirstStage(input, output, n, static_cast<int>(log2Size) - 2, jSign);
    StageOfFour(output, n, stages[0], jSign);
    size_t s = 1;
    for (uint32_t quarter = 16; 4 * quarter <= n; quarter *= 4, ++s)
        Stage(output, n, quarter, stages[s], jSign);
}

NV_AVX2 void MagnitudeAccumulate(int16_t* acc, const int16_t* src, int shift, int base, int start,
                                 int end) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i zero = _mm256_setzero_si256(), marker = _mm256_set1_epi16(32000);
    int i = start;
    for (; i + 16 <= end; i += 16) {
        __m256i re, im;
        Split(src + 2 * (base + i), &re, &im);
        const __m256i a = _mm256_abs_epi16(re), b = _mm256_abs_epi16(im);
        const __m256i magnitude =
            _mm256_add_epi16(_mm256_max_epi16(a, b), ThreeEighths(_mm256_min_epi16(a, b)));
        const __m256i entry = _mm256_add_epi16(Load(acc + i), _mm256_sll_epi16(magnitude, count));
        // |-32768| stays negative: that entry is marked too.
        const __m256i overflow = _mm256_or_si256(_mm256_cmpgt_epi16(zero, entry),
                                                 _mm256_cmpgt_epi16(zero, _mm256_or_si256(a, b)));
        Store(acc + i, _mm256_blendv_epi8(entry, marker, overflow));
    }
    ref::MagnitudeAccumulate(acc, src, shift, base, i, end);
}

NV_AVX2 void MagnitudeAccumulatePairs(int16_t* acc, const int16_t* src) {
    const __m256i zero = _mm256_setzero_si256(), marker = _mm256_set1_epi16(32000);
    for (int i = 0; i < 1024; i += 16) {
        __m256i re, im;
        Split(src + 2 * i, &re, &im);
        // Unsigned magnitudes: |-32768| is 32768.
        const __m256i a = _mm256_abs_epi16(re), b = _mm256_abs_epi16(im);
        const __m256i m =
            _mm256_add_epi16(_mm256_max_epu16(a, b), ThreeEighths(_mm256_min_epu16(a, b)));
        const __m256i add = _mm256_blendv_epi8(m, marker, _mm256_cmpgt_epi16(zero, m));
        Store(acc + i, _mm256_add_epi32(Load(acc + i), add));
    }
}

NV_AVX2 void NibbleRowProduct(const uint8_t* row, int unpackShift, int32_t e, const int16_t* code,
                              int32_t n, int32_t productShift, int16_t* product) {
    const int32_t r = ((e % n) + n) % n;
    ProductRange(row, unpackShift, code, productShift, product, 0, r, n - r);
    ProductRange(row, unpackShift, code, productShift, product, r, n, -r);
}

}  // namespace avx2
#endif

}  // namespace nvdsp
