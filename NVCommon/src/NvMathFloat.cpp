#include "NvMathFloat.h"

#include <cmath>
#include <cstring>

#include "NvLog.h"
#include "NvMathFixed.h"
#include "NvMathInternal.h"

namespace {

int32_t gTrigReady = 0;

// Stand-in until the signal-processing layer's NvMatInvFloat (truncating
// single-float arithmetic) exists: plain IEEE single-precision Gauss-Jordan
// with full pivoting and the same singularity limit. Replace, keep the
// signature.
constexpr float kMinPivot = 1.0f / 8192.0f;  // 2^-13

int32_t GaussJordanFloat(float* a, int32_t n, float* b, int32_t m) {
    int32_t perm[64];
    if (n <= 0 || n > 64 || m < 0) {
        return -1;
    }
    for (int32_t k = 0; k < n; ++k) {
        int32_t pr = k, pc = k;
        float best = 0.0f;
        for (int32_t i = k; i < n; ++i) {
            for (int32_t j = k; j < n; ++j) {
                float v = std::fabs(a[i * n + j]);
                if (v >= best) {
                    best = v;
                    pr = i;
                    pc = j;
                }
            }
        }
        if (pr != k) {
            for (int32_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pr * n + j]);
            for (int32_t j = 0; j < m; ++j) std::swap(b[k * m + j], b[pr * m + j]);
        }
        perm[k] = pc;
        if (pc != k) {
            for (int32_t i = 0; i < n; ++i) std::swap(a[i * n + k], a[i * n + pc]);
        }
        float p = a[k * n + k];
        if (!(std::fabs(p) >= kMinPivot)) {
            return -1;
        }
        float inv = 1.0f / p;
        a[k * n + k] = 1.0f;
        for (int32_t j = k + 1; j < n; ++j) a[k * n + j] = a[k * n + j] * inv;
        for (int32_t j = 0; j < m; ++j) b[k * m + j] = b[k * m + j] * inv;
        for (int32_t i = 0; i < n; ++i) {
            if (i == k) continue;
            float f = a[i * n + k];
            for (int32_t j = 0; j < n; ++j) a[i * n + j] = a[i * n + j] + (-(a[k * n + j] * f));
            for (int32_t j = 0; j < m; ++j) b[i * m + j] = b[i * m + j] + (-(b[k * m + j] * f));
        }
    }
    // Column exchanges of A permute the unknowns: undo them on the rows of B.
    for (int32_t r = n - 1; r >= 0; --r) {
        if (perm[r] != r) {
            for (int32_t j = 0; j < m; ++j) std::swap(b[r * m + j], b[perm[r] * m + j]);
        }
    }
    return 0;
}

}  // namespace

int64_t NvMathCordicAngleTable[NV_CORDIC_TABLE_SIZE];

double NvMathLog2(double x) { return std::log(x) * 1.4426950408889634; }

NvStatus NvMathFloatMatrixAdd(float* out, const float* a, const float* b, int32_t rows, int32_t cols) {
    const int32_t count = rows * cols;
    for (int32_t k = 0; k < count; ++k) out[k] = b[k] + a[k];
    return ENvOk;
}

NvStatus NvMathFloatMatrixTranspose(float* out, const float* in, int32_t rows, int32_t cols) {
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) out[j * rows + i] = in[i * cols + j];
    return ENvOk;
}

NvStatus NvMathFloatMatrixMult(float* out, const float* a, const float* b, int32_t rowsA, int32_t colsA,
                               int32_t colsB) {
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
    if (GaussJordanFloat(a, n, b, m) == 0) {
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
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalide array size %d. Must be positive", size);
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
    const int32_t k = Q + e - 1075;
    uint64_t v;
    if (k > 0) {
        v = k >= 64 ? 0 : M << k;
    } else {
        v = -k >= 64 ? 0 : M >> -k;
    }
    if (x < 0.0) {
        v = ~v + 1;
    }
    return static_cast<int64_t>(v);
}

NvStatus NvMathTrigInit(void) {
    gTrigReady = 1;
    for (int32_t i = 0; i < NV_CORDIC_TABLE_SIZE; ++i) {
        NvMathCordicAngleTable[i] = NvMathFloatToFixed(std::atan(std::ldexp(1.0, -i)), 55, 64);
    }
    return ENvOk;
}

int32_t NvMathTrigIsReady(void) { return gTrigReady; }

NvStatus NvMathTrigTablesInit(void) {
    NvStatus status = NvMathTrigInit();
    if (status == ENvOk) {
        status = NvMathFixedInit();
    }
    return status;
}

double NvMathAtan2(double y, double x) {
    if (std::fabs(y) < 1e-9 && std::fabs(x) < 1e-9) {
        return 0.0;
    }
    return std::atan2(y, x);
}
