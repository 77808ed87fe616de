/*
 * Adds, transposes and multiplies flat row-major matrices, moves values to and from 1-based
 * row-pointer matrices, takes weighted means and wraps a linear solver with logging. It also fills
 * the CORDIC angle table through NvMathFloatToFixed, which works on the raw bits of a double.
 * NvMathTrigTablesInit runs NvMathTrigInit first and the fixed-point set-up second, and a failure
 * in the first step skips the second. The angle table and gTrigReady are the state kept between
 * calls.
 */
#include "NvMathFloat.h"

#include <cmath>
#include <cstring>

#include "MathUtilesFloat.h"
#include "NvLog.h"
#include "NvMathFixed.h"
#include "NvMathInternal.h"

namespace {

int32_t gTrigReady = 0;

}  // namespace

int64_t NvMathCordicAngleTable[NV_CORDIC_TABLE_SIZE];

double NvMathLog2(double x) {
    return std::log(x) * 1.4426950408889634;
}

NvStatus NvMathFloatMatrixAdd(float* out, const float* a, const float* b, int32_t rows,
                              int32_t cols) {
    const int32_t count = rows * cols;
    for (int32_t k = 0; k < count; ++k) out[k] = b[k] + a[k];
    return ENvOk;
}

NvStatus NvMathFloatMatrixTranspose(float* out, const float* in, int32_t rows, int32_t cols) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) out[j * rows + i] = in[i * cols + j];
    return ENvOk;
}

// Sums are stored in out as soon as they are ready while later ones still read the inputs, so out
// must not overlap a or b.
NvStatus NvMathFloatMatrixMult(float* out, const float* a, const float* b, int32_t rowsA,
                               int32_t colsA, int32_t colsB) {
    for (int32_t i = 0; i < rowsA; ++i) {
        for (int32_t j = 0; j < colsB; ++j) {
            float sum = 0.0f;
            for (int32_t k = 0; k < colsA; ++k) sum = sum + a[i * colsA + k] * b[k * colsB + j];
            out[i * colsB + j] = sum;
        }
    }
    return ENvOk;
}

NvStatus NvMathFloatFromMatrix(float* out, double* const* m, int32_t rows, int32_t cols) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) out[i * cols + j] = static_cast<float>(m[i + 1][j + 1]);
    return ENvOk;
}

NvStatus NvMathFloatToMatrix(double* const* m, const float* in, int32_t rows, int32_t cols) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) m[i + 1][j + 1] = static_cast<double>(in[i * cols + j]);
    return ENvOk;
}

NvStatus NvMathFloatGaussJ(float* a, int32_t n, float* b, int32_t m) {
    if (NvMatInvFloat(a, n, b, m) == ENvOk) {
        return ENvOk;
    }
    NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, "NvMathFloatGaussJ", "Singular Matrix");
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, "NvMathFloatGaussJ", "akl");
    return ENvSingularMatrix;
}

NvStatus NvMathFloatWeightedMean(float* out, const float* x, int32_t size, const float* w) {
    if (out == nullptr || x == nullptr || w == nullptr) {
        return ENvInvalidArgument;
    }
    if (size <= 0) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
                   "Invalide array size %d. Must be positive", size);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "akg,%d", size);
        return ENvInvalidArgument;
    }
    float s = 0.0f;
    float t = 0.0f;
    for (int32_t k = 0; k < size; ++k) s = s + x[k] * w[k];
    for (int32_t k = 0; k < size; ++k) t = t + w[k];
    if (t == 0.0f) {
        // A zero weight sum has no mean; refuse instead of returning inf or NaN.
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Weights sum to zero");
        return ENvGeneralFailure;
    }
    *out = s / t;
    return ENvOk;
}

int64_t NvMathFloatToFixed(double x, int32_t Q, int32_t /*bits*/) {
    if (x == 0.0) {
        return 0;
    }
    uint64_t raw;
    std::memcpy(&raw, &x, sizeof raw);
    const int32_t e = static_cast<int32_t>((raw >> 52) & 0x7FF);
    const uint64_t M = (raw & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    // M is a 53-bit integer and x = M * 2^(e - 1075), where 1075 is the exponent bias 1023 plus 52
    // fraction bits; k is the left shift left over after scaling by 2^Q. For x = 1.0 and Q = 55, e
    // = 1023 and k = 3, so v = 2^52 << 3 = 2^55.
    const int32_t k = Q + e - 1075;
    uint64_t v;
    if (k > 0) {
        // C++ leaves shifts by 64 or more undefined for this type, so those counts are answered
        // with 0.
        v = k >= 64 ? 0 : M << k;
    } else {
        v = -k >= 64 ? 0 : M >> -k;
    }
    if (x < 0.0) {
        // Negating after the shift makes the result truncate toward zero: -1.5 with Q = 0 shifts
        // down to 1 and becomes -1.
        v = ~v + 1;
    }
    return static_cast<int64_t>(v);
}

NvStatus NvMathTrigInit(void) {
    gTrigReady = 1;
    for (int32_t i = 0; i < NV_CORDIC_TABLE_SIZE; ++i) {
        // Entry 0 is atan(1) = pi/4, and each later entry is a little more than half the one
        // before.
        NvMathCordicAngleTable[i] = NvMathFloatToFixed(std::atan(std::ldexp(1.0, -i)), 55, 64);
    }
    return ENvOk;
}

int32_t NvMathTrigIsReady(void) {
    return gTrigReady;
}

NvStatus NvMathTrigTablesInit(void) {
    NvStatus status = NvMathTrigInit();
    if (status == ENvOk) {
        status = NvMathFixedInit();
    }
    return status;
}

double NvMathAtan2(double y, double x) {
    // Both values must be tiny for this shortcut; a small y with an ordinary x still goes to
    // std::atan2.
    if (std::fabs(y) < 1e-9 && std::fabs(x) < 1e-9) {
        return 0.0;
    }
    return std::atan2(y, x);
}
