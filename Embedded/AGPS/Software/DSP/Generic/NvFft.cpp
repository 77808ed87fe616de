/*
 * Computes power-of-two complex FFTs on 16-bit vectors with 32-bit integer steps, both directions
 * from one templated path. Transform runs a radix-4 or radix-8 first pass that reads the input in
 * bit-reversed order and fills the output buffer, then radix-4 stages that rework that buffer in
 * place. Each pass divides by its radix, and the product of those divisions is the 1/N scale. The
 * public calls hand some sizes to a vector routine where the machine has one, while the reference
 * calls stay on Transform. A separate routine folds a 2048-element buffer onto its lower half.
 */
#include "NvFft.h"

#include <cmath>
#include <vector>

#include "NvDspAvx2.h"
#include "NvDspReference.h"
#include "NvDspWrap.h"

using nvdsp::Add32;
using nvdsp::Low16;
using nvdsp::Mul32;
using nvdsp::Sub32;

namespace {

// Two tables are needed because the quarter size runs 4, 16, 64 and so on after a radix-4 first
// pass, but 8, 32, 128 and so on after a radix-8 one.
struct Twiddles {
    std::vector<int16_t> even;
    std::vector<int16_t> odd;
};

void AppendStages(std::vector<int16_t>& table, const std::vector<int>& quarters) {
    const double pi = 3.14159265358979323846;
    for (int q : quarters) {
        for (int k = 0; k < q; ++k) {
            // The order 2k, k, 3k follows from the bit-reversed input: the second quarter of a
            // block comes from samples at positions 2 modulo 4, so it takes W^2k. For q = 4 and k
            // = 1 the angles are 2, 1 and 3 sixteenths of a turn, and the first cosine is stored
            // as 11585.
            for (int power : {2 * k, k, 3 * k}) {
                const double theta = 2.0 * pi * power / (4.0 * q);
                table.push_back(static_cast<int16_t>(std::lround(16384.0 * std::cos(theta))));
                table.push_back(static_cast<int16_t>(std::lround(16384.0 * std::sin(theta))));
            }
        }
    }
}

const Twiddles& TwiddleTables() {
    // The language guards this initialisation against concurrent first calls, and the tables are
    // const afterwards, so the data pointers handed out stay valid.
    static const Twiddles tables = [] {
        Twiddles t;
        AppendStages(t.even, {4, 16, 64, 256, 1024});
        AppendStages(t.odd, {8, 32, 128, 512});
        return t;
    }();
    return tables;
}

struct C32 {
    int32_t re;
    int32_t im;
};

inline C32 Load(const int16_t* v, uint32_t index) {
    return {v[2 * index], v[2 * index + 1]};
}
// Wraps rather than saturates: a part of 32768 is stored as -32768.
inline void Store(int16_t* v, uint32_t index, C32 c) {
    v[2 * index] = Low16(c.re);
    v[2 * index + 1] = Low16(c.im);
}
inline C32 Add(C32 a, C32 b) {
    return {Add32(a.re, b.re), Add32(a.im, b.im)};
}
inline C32 Sub(C32 a, C32 b) {
    return {Sub32(a.re, b.re), Sub32(a.im, b.im)};
}
// Rounds toward minus infinity, so -5 >> 2 gives -2. Moving a shift across an addition therefore
// changes the low bits of the result.
inline C32 Shr(C32 a, int s) {
    return {a.re >> s, a.im >> s};
}

// b + sj(d >> t) and b - sj(d >> t); the shifted d is passed in. Forward
// (s = -1) multiplies d by -j, inverse by +j.
template <bool Inverse>
inline C32 PlusSj(C32 b, C32 d) {
    if (Inverse) return {Sub32(b.re, d.im), Add32(b.im, d.re)};
    return {Add32(b.re, d.im), Sub32(b.im, d.re)};
}
template <bool Inverse>
inline C32 MinusSj(C32 b, C32 d) {
    if (Inverse) return {Add32(b.re, d.im), Sub32(b.im, d.re)};
    return {Sub32(b.re, d.im), Add32(b.im, d.re)};
}

// Reverses the lowest bits of value: 1 over 3 bits gives 4. Zero bits, as in the smallest size of
// either first pass, give 0.
uint32_t BitReverse(uint32_t value, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | ((value >> i) & 1u);
    }
    return r;
}

template <bool Inverse>
void Radix4First(const int16_t* in, int16_t* out, uint32_t n, int log2Size) {
    const uint32_t m4 = n / 4;
    const int bits = log2Size - 2;
    for (uint32_t p = 0; p < m4; ++p) {
        // For n = 16, p = 1 gives m = 2: the group reads elements 2, 6, 10, 14 and writes 4 to 7.
        const uint32_t m = BitReverse(p, bits);
        const C32 x0 = Load(in, m), x1 = Load(in, m + m4), x2 = Load(in, m + 2 * m4),
                  x3 = Load(in, m + 3 * m4);
        // x0 and x2 are shifted before adding, x1 and x3 after. The order shows in the result: 3
        // and 1 give 0 here, but 1 if summed first.
        const C32 a = Add(Shr(x0, 2), Shr(x2, 2));
        const C32 b = Sub(Shr(x0, 2), Shr(x2, 2));
        const C32 c = Add(x1, x3);
        const C32 d = Sub(x1, x3);
        Store(out, 4 * p, Add(a, Shr(c, 2)));
        Store(out, 4 * p + 1, PlusSj<Inverse>(b, Shr(d, 2)));
        Store(out, 4 * p + 2, Sub(a, Shr(c, 2)));
        Store(out, 4 * p + 3, MinusSj<Inverse>(b, Shr(d, 2)));
    }
}

template <bool Inverse>
void Radix8First(const int16_t* in, int16_t* out, uint32_t n, int log2Size) {
    const uint32_t m8 = n / 8;
    const int bits = log2Size - 3;
    const int32_t c = NvFftInvSqrt2Q14;
    for (uint32_t p = 0; p < m8; ++p) {
        const uint32_t m = BitReverse(p, bits);
        C32 e[8];
        for (uint32_t i = 0; i < 8; ++i) e[i] = Load(in, m + i * m8);

        const C32 s15 = Add(e[1], e[5]), d15 = Sub(e[1], e[5]);
        const C32 s37 = Add(e[3], e[7]), d37 = Sub(e[3], e[7]);
        const C32 o0 = Add(s15, s37);
        const C32 o2 = Sub(s15, s37);
        const C32 v = PlusSj<Inverse>(d15, d37);
        const C32 u = MinusSj<Inverse>(d15, d37);
        C32 o1, o3;
        // Turns v and u by one and three eighths of a circle. Those factors are (1, -1) and (-1,
        // -1) over sqrt(2) forward, and their conjugates inverse, so sums and a single constant
        // replace full complex products. o1 and o3 keep 14 fraction bits until the output shifts.
        if (Inverse) {
            o1 = {Mul32(Sub32(v.re, v.im), c), Mul32(Add32(v.re, v.im), c)};
            o3 = {Mul32(Sub32(nvdsp::Neg32(u.re), u.im), c), Mul32(Sub32(u.re, u.im), c)};
        } else {
            o1 = {Mul32(Add32(v.re, v.im), c), Mul32(Sub32(v.im, v.re), c)};
            o3 = {Mul32(Sub32(u.im, u.re), c), Mul32(Sub32(nvdsp::Neg32(u.re), u.im), c)};
        }

        const C32 a = Add(Shr(e[0], 3), Shr(e[4], 3));
        // Subtracting a quarter of e[4] from a, which holds an eighth of it, leaves minus an
        // eighth. The rounding differs from a direct subtraction: e[0] = 0 and e[4] = 4 give -1,
        // not 0.
        const C32 b = Sub(a, Shr(e[4], 2));
        const C32 s = Add(e[2], e[6]);
        const C32 d = Sub(e[2], e[6]);
        const C32 e0 = Add(a, Shr(s, 3));
        const C32 e2 = Sub(e0, Shr(s, 2));
        const C32 e1 = PlusSj<Inverse>(b, Shr(d, 3));
        const C32 e3 = MinusSj<Inverse>(b, Shr(d, 3));

        // Each second output derives from the full 32-bit first one.
        const C32 y0 = Add(e0, Shr(o0, 3));
        // 17 is the 14 fraction bits of the constant plus 3 for the division by 8.
        const C32 y1 = Add(e1, Shr(o1, 17));
        const C32 y2 = PlusSj<Inverse>(e2, Shr(o2, 3));
        const C32 y3 = Add(e3, Shr(o3, 17));
        const uint32_t base = 8 * p;
        Store(out, base, y0);
        Store(out, base + 4, Sub(y0, Shr(o0, 2)));
        Store(out, base + 1, y1);
        // One bit less than the shift in y1 takes off twice the term added there, which flips its
        // sign.
        Store(out, base + 5, Sub(y1, Shr(o1, 16)));
        Store(out, base + 2, y2);
        Store(out, base + 6, MinusSj<Inverse>(y2, Shr(o2, 2)));
        Store(out, base + 3, y3);
        Store(out, base + 7, Sub(y3, Shr(o3, 16)));
    }
}

// q x w: by the conjugate of w for the forward direction.
template <bool Inverse>
inline C32 TwiddleMul(C32 q, const int16_t* w) {
    // The table holds cosine and positive sine, so one table serves both directions. The product
    // stays in Q14; with 16-bit q it is at most about 7.6e8, so the sum of two products still fits
    // 32 bits.
    const int32_t wr = w[0], wi = w[1];
    if (Inverse)
        return {Sub32(Mul32(q.re, wr), Mul32(q.im, wi)), Add32(Mul32(q.re, wi), Mul32(q.im, wr))};
    return {Add32(Mul32(q.re, wr), Mul32(q.im, wi)), Sub32(Mul32(q.im, wr), Mul32(q.re, wi))};
}

template <bool Inverse>
void Radix4Stage(int16_t* out, uint32_t n, uint32_t quarter, const int16_t* triples) {
    for (uint32_t base = 0; base < n; base += 4 * quarter) {
        // Each block of 4 * quarter elements uses the same triples, so the pointer starts over
        // here.
        const int16_t* w = triples;
        for (uint32_t k = 0; k < quarter; ++k, w += 6) {
            const uint32_t i0 = base + k, i1 = i0 + quarter, i2 = i1 + quarter, i3 = i2 + quarter;
            // The four elements are loaded before the first store, since the butterfly writes back
            // to the same places.
            const C32 q0 = Load(out, i0);
            const C32 p1 = TwiddleMul<Inverse>(Load(out, i1), w);
            const C32 p2 = TwiddleMul<Inverse>(Load(out, i2), w + 2);
            const C32 p3 = TwiddleMul<Inverse>(Load(out, i3), w + 4);
            // 16 drops the 14 twiddle fraction bits and divides by 4, matching the shift by 2 on
            // the untwiddled q0.
            const C32 a = Add(Shr(q0, 2), Shr(p1, 16));
            const C32 b = Sub(Shr(q0, 2), Shr(p1, 16));
            const C32 c = Add(p2, p3);
            const C32 d = Sub(p2, p3);
            Store(out, i0, Add(a, Shr(c, 16)));
            Store(out, i1, PlusSj<Inverse>(b, Shr(d, 16)));
            Store(out, i2, Sub(a, Shr(c, 16)));
            Store(out, i3, MinusSj<Inverse>(b, Shr(d, 16)));
        }
    }
}

template <bool Inverse>
int Transform(const int16_t* input, int16_t* output, uint32_t log2Size) {
    // The tables end at the last stage of 4096 points, so larger sizes are refused before the
    // shift and before output is touched.
    if (log2Size > 12) return 1;
    const uint32_t n = 1u << log2Size;
    const int l = static_cast<int>(log2Size);
    const int16_t* triples;
    uint32_t quarter;
    // 1024 points take radix 4 and four more stages (4^5); 2048 take radix 8 and four stages (8 x
    // 4^4).
    if (l % 2 == 0) {
        Radix4First<Inverse>(input, output, n, l);
        quarter = 4;
        triples = NvFftTwiddlesEven();
    } else {
        Radix8First<Inverse>(input, output, n, l);
        quarter = 8;
        triples = NvFftTwiddlesOdd();
    }
    while (4 * quarter <= n) {
        Radix4Stage<Inverse>(output, n, quarter, triples);
        // Steps past this stage's triples, six int16 for each k, before quarter grows.
        triples += 6 * quarter;
        quarter *= 4;
    }
    return 0;
}

}  // namespace

const int16_t* NvFftTwiddlesEven() {
    return TwiddleTables().even.data();
}
const int16_t* NvFftTwiddlesOdd() {
    return TwiddleTables().odd.data();
}

// Stays on the scalar path whatever the machine offers, unlike NvFftForward.
int nvdsp::ref::FftForward(const int16_t* input, int16_t* output, uint32_t log2Size) {
    return Transform<false>(input, output, log2Size);
}

int nvdsp::ref::FftInverse(const int16_t* input, int16_t* output, uint32_t log2Size) {
    return Transform<true>(input, output, log2Size);
}

namespace {

// Radix-4 sizes from 64 points go through the vector units where there are.
bool Vectorised(uint32_t log2Size) {
    // The upper bound matters because the vector branch returns 0 unconditionally; oversized
    // requests must fall through to Transform to get their 1.
    return log2Size >= 6 && log2Size <= 12 && log2Size % 2 == 0 && nvdsp::VectorUnits();
}

}  // namespace

int NvFftForward(const int16_t* input, int16_t* output, uint32_t log2Size) {
#if defined(__x86_64__)
    if (Vectorised(log2Size)) {
        nvdsp::avx2::Fft(input, output, log2Size, false);
        return 0;
    }
#endif
    return Transform<false>(input, output, log2Size);
}

int NvFftInverse(const int16_t* input, int16_t* output, uint32_t log2Size) {
#if defined(__x86_64__)
    if (Vectorised(log2Size)) {
        nvdsp::avx2::Fft(input, output, log2Size, true);
        return 0;
    }
#endif
    return Transform<true>(input, output, log2Size);
}

void NvDspFoldHalves1024(int16_t* buffer, const int32_t phasor[2]) {
    const int32_t pr = phasor[0], pi = phasor[1];
    for (int k = 0; k < 1024; ++k) {
        const int32_t br = buffer[2 * (1024 + k)], bi = buffer[2 * (1024 + k) + 1];
        // The products are combined at full width and shifted once. A phasor of (256, 0) adds the
        // upper element unchanged; (0, 256) turns it by a quarter circle first.
        const int32_t re = Sub32(Mul32(pr, br), Mul32(pi, bi)) >> 8;
        const int32_t im = Add32(Mul32(pr, bi), Mul32(pi, br)) >> 8;
        // The sum wraps: 30000 + 10000 is stored as -25536.
        buffer[2 * k] = Low16(Add32(buffer[2 * k], re));
        buffer[2 * k + 1] = Low16(Add32(buffer[2 * k + 1], im));
    }
}
