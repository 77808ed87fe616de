/*
 * Solves small linear systems and computes the gain and covariance steps of a Kalman filter.
 * NvMatInvFloat does its own elimination on the bit patterns of floats through the soft-float
 * functions, while the Kalman routines chain the NvMathFloat matrix functions. Those routines
 * first carve their scratch with CarveAll, then reuse the buffers between steps, so the order of
 * their calls matters. The gain from NvKalmanGainFloat has the n x m layout that
 * NvKalmanCovUpdateFloat reads.
 */
#include "MathUtilesFloat.h"

#include <array>
#include <bit>
#include <utility>

#include "MathUtilesSoftFloat.h"
#include "NvLog.h"
#include "NvMathFixed.h"
#include "NvMathFloat.h"
#include "NvWorkPad.h"

namespace {

// The exponent field is 114, and 114 - 127 = -13. With the sign masked off, float patterns order
// like their magnitudes, so an integer comparison is enough.
constexpr uint32_t kMinPivotMagnitude = 0x39000000u;  // 2^-13

inline uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
inline float Float(uint32_t b) {
    return std::bit_cast<float>(b);
}

// The scratch buffers of one Kalman routine, carved from a private copy of the
// caller's pad so that the caller's cursor never moves.
template <size_t N>
NvStatus CarveAll(uint8_t* pad, int32_t padBytes, const std::array<uint32_t, N>& sizes,
                  std::array<float*, N>& out) {
    if (pad == nullptr) return ENvGeneralFailure;
    uint8_t* cursor = pad;
    int32_t left = padBytes;
    for (size_t i = 0; i < N; ++i) {
        void* block = nullptr;
        // Each call moves cursor and left, so the next block is carved from what remains.
        if (NvWorkPadAllocate(&block, sizes[i], &cursor, &left) != ENvOk) return ENvGeneralFailure;
        out[i] = static_cast<float*>(block);
    }
    return ENvOk;
}

}  // namespace

// Finds the highest byte that is not zero and adds 8 for each zero byte above it. For 0x00012345
// the second test hits with index 1, giving 8 + 7 = 15.
int32_t NvCountLeadingZeros(uint32_t x) {
    if (x >> 24) return NvMathFixedLeadingZeroTable[x >> 24];
    if (x >> 16) return 8 + NvMathFixedLeadingZeroTable[x >> 16];
    if (x >> 8) return 16 + NvMathFixedLeadingZeroTable[x >> 8];
    return 24 + NvMathFixedLeadingZeroTable[x];
}

// Each round moves the largest remaining element to the diagonal, scales its row and clears its
// column in the other rows. A ends as the identity and B as X with its rows permuted, which the
// last loop puts right.
NvStatus NvMatInvFloat(float* a, int32_t n, float* b, int32_t m) {
    // The column permutation lives on the stack: the Kalman path never allocates.
    int32_t perm[kNvMatInvFloatMaxN];
    // The upper limit on n is the size of perm. With m 0, b may be null and only A is reduced.
    if (a == nullptr || n < 1 || n > kNvMatInvFloatMaxN || m < 0 || (m > 0 && b == nullptr)) {
        return ENvInvalidArgument;
    }
    auto A = [&](int32_t i, int32_t j) -> float& { return a[i * n + j]; };
    auto B = [&](int32_t i, int32_t j) -> float& { return b[i * m + j]; };

    for (int32_t k = 0; k < n; ++k) {
        // Magnitudes compare as unsigned integers; the last largest wins.
        int32_t pr = k, pc = k;
        // Starting at 0 with >= means that even a block of zeros yields a position; the pivot test
        // below then rejects it.
        uint32_t best = 0;
        for (int32_t i = k; i < n; ++i) {
            for (int32_t j = k; j < n; ++j) {
                const uint32_t mag = Bits(A(i, j)) & kNvSoftFloatMagnitude;
                if (mag >= best) {
                    best = mag;
                    pr = i;
                    pc = j;
                }
            }
        }
        // Exchanging whole equations in A and B together leaves the solution unchanged, so this
        // needs no undoing, unlike the column exchange.
        if (pr != k) {
            for (int32_t j = 0; j < n; ++j) std::swap(A(k, j), A(pr, j));
            for (int32_t j = 0; j < m; ++j) std::swap(B(k, j), B(pr, j));
        }
        perm[k] = pc;
        if (pc != k) {
            for (int32_t i = 0; i < n; ++i) std::swap(A(i, k), A(i, pc));
        }
        const uint32_t p = Bits(A(k, k));
        if ((p & kNvSoftFloatMagnitude) < kMinPivotMagnitude) return ENvInvalidArgument;

        const uint32_t inv = NvSoftFloatReciprocal(p);
        // Set to exactly 1 instead of multiplied, as a truncated reciprocal could miss it.
        A(k, k) = 1.0f;
        // Columns before k were cleared in earlier rounds, so scaling starts after the pivot.
        for (int32_t j = k + 1; j < n; ++j) A(k, j) = Float(NvSoftFloatMul(Bits(A(k, j)), inv));
        for (int32_t j = 0; j < m; ++j) B(k, j) = Float(NvSoftFloatMul(Bits(B(k, j)), inv));

        // Rows above and below the pivot are both cleared, so no back substitution follows.
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            // Copied first, because the loop over j overwrites A(i, k) on its way.
            const uint32_t f = Bits(A(i, k));
            for (int32_t j = 0; j < n; ++j)
                A(i, j) = Float(NvSoftFloatAdd(Bits(A(i, j)),
                                               NvSoftFloatNeg(NvSoftFloatMul(Bits(A(k, j)), f))));
            for (int32_t j = 0; j < m; ++j)
                B(i, j) = Float(NvSoftFloatAdd(Bits(B(i, j)),
                                               NvSoftFloatNeg(NvSoftFloatMul(Bits(B(k, j)), f))));
        }
    }
    // Column exchanges of A permuted the unknowns: undo them on the rows of X.
    for (int32_t r = n - 1; r >= 0; --r) {
        // The last exchange is undone first. With perm {2, 2, 2} the columns were exchanged 0-2
        // and then 1-2, so rows 1 and 2 of X swap back before rows 0 and 2.
        if (perm[r] != r) {
            for (int32_t j = 0; j < m; ++j) std::swap(B(r, j), B(perm[r], j));
        }
    }
    return ENvOk;
}

NvStatus NvKalmanGainFloat(float* k, const float* p, const float* h, const float* r, int32_t n,
                           int32_t m, uint8_t* pad, int32_t padBytes) {
    if (n < 1 || m < 1) return ENvInvalidArgument;
    // The first and third buffers each hold several shapes in turn, so they are sized for the
    // larger dimension. With n 8 and m 3 the three take 256, 96 and 256 bytes.
    const uint32_t big = static_cast<uint32_t>(n > m ? n : m);
    std::array<float*, 3> t{};
    const std::array<uint32_t, 3> sizes{
        4 * big * big, 4 * static_cast<uint32_t>(n) * static_cast<uint32_t>(m), 4 * big * big};
    if (CarveAll(pad, padBytes, sizes, t) != ENvOk) return ENvGeneralFailure;
    float* t1 = t[0];
    float* t2 = t[1];
    float* t3 = t[2];
    NvMathFloatMatrixTranspose(t1, h, m, n);    // H^T, n x m
    NvMathFloatMatrixMult(t2, p, t1, n, n, m);  // P H^T, n x m
    NvMathFloatMatrixMult(t3, h, t2, m, n, m);  // H P H^T, m x m
    NvMathFloatMatrixAdd(t3, t3, r, m, m);
    // H^T is no longer needed, so t1 takes S^T, where S is H P H^T + R. This must come before the
    // next line, which overwrites S in t3.
    NvMathFloatMatrixTranspose(t1, t3, m, m);
    NvMathFloatMatrixTranspose(t3, t2, n, m);  // (P H^T)^T, m x n
    // S^T X = (P H^T)^T gives X = K^T.
    const NvStatus status = NvMathFloatGaussJ(t1, m, t3, n);
    if (status != ENvOk) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aKg,%d,%d,%d", status, n, m);
        return status;
    }
    // The solver left X in t3, and k is first written here.
    NvMathFloatMatrixTranspose(k, t3, m, n);
    return ENvOk;
}

NvStatus NvKalmanCovUpdateFloat(float* p, const float* k, const float* h, int32_t n, int32_t m,
                                uint8_t* pad, int32_t padBytes) {
    if (n < 1 || m < 1) return ENvInvalidArgument;
    const uint32_t square = 4 * static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    std::array<float*, 2> t{};
    if (CarveAll(pad, padBytes, std::array<uint32_t, 2>{square, square}, t) != ENvOk)
        return ENvGeneralFailure;
    NvMathFloatMatrixMult(t[0], k, h, n, m, n);     // K H
    NvMathFloatMatrixMult(t[1], t[0], p, n, n, n);  // (K H) P
    // P changes only after both products are complete, because the second one reads all of it.
    // This equals (I - K H) P without forming I.
    for (int32_t i = 0; i < n * n; ++i) p[i] = p[i] - t[1][i];
    return ENvOk;
}

NvStatus NvKalmanCovPredictFloat(float* out, const float* p, const float* a, const float* q,
                                 int32_t n, uint8_t* pad, int32_t padBytes) {
    if (n < 1) return ENvInvalidArgument;
    const uint32_t square = 4 * static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    std::array<float*, 2> t{};
    if (CarveAll(pad, padBytes, std::array<uint32_t, 2>{square, square}, t) != ENvOk)
        return ENvGeneralFailure;
    NvMathFloatMatrixTranspose(t[0], a, n, n);      // A^T
    NvMathFloatMatrixMult(t[1], p, t[0], n, n, n);  // P A^T
    // A^T has served its purpose in t[1], so its buffer takes the result.
    NvMathFloatMatrixMult(t[0], a, t[1], n, n, n);  // A P A^T
    // Both p and a have been read by now, so out may be the same matrix as p.
    NvMathFloatMatrixAdd(out, t[0], q, n, n);
    return ENvOk;
}

// The vector is treated as an n x 1 matrix.
NvStatus NvMatVecMultiplyFloat(float* out, const float* a, const float* v, int32_t n) {
    return NvMathFloatMatrixMult(out, a, v, n, n, 1);
}
