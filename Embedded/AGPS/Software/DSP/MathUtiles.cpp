/*
 * Solves and inverts matrices, does element-wise and product operations on them, fits a straight
 * line and sorts records or indexes to them. The two inversion entry points share one elimination
 * routine and differ in their trace tags alone. Both sorts run one heap sort written over
 * positions: one moves the record bytes, the other moves index entries while the records stay put.
 * No state is kept between calls, and the inversion overwrites the caller's matrices.
 */
#include "MathUtiles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "NvLog.h"
#include "nrutil_CE.h"

namespace {

// Trace tags of one inversion entry point.
struct InverseTags {
    const char* badSize;   // level 3, n and m
    const char* noMemory;  // level 2
    const char* singular;  // level 3, step
};

constexpr InverseTags kInverseTags{"aZR,%i,%i", "aZQ", "aZP,%i"};
constexpr InverseTags kInverse2Tags{"aZU,%i,%i", "aZT", "aZS,%i"};

// Each pass takes the largest element left in the unused rows and columns, swaps it onto the
// diagonal, scales its row and clears its column from the other rows. The inverse grows in the
// columns the elimination frees, so no second matrix is needed.
NvStatus GaussJordan(double** a, int32_t n, double** b, int32_t m, const InverseTags& tags) {
    if (n < 1 || m < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", tags.badSize, n, m);
        return ENvGeneralError;
    }
    int32_t* indxc = vector(1, n);
    int32_t* indxr = vector(1, n);
    int32_t* ipiv = vector(1, n);
    // Any of the vectors may be missing here, so each is tested; a return after this point must
    // call it first.
    auto release = [&] {
        if (indxc) free_vector(indxc, 1, n);
        if (indxr) free_vector(indxr, 1, n);
        if (ipiv) free_vector(ipiv, 1, n);
    };
    if (indxc == nullptr || indxr == nullptr || ipiv == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "%s", tags.noMemory);
        release();
        return ENvGeneralError;
    }
    // A pivot this small against the largest input element means the matrix
    // is singular to working precision: its "inverse" would be noise.
    double scale = 0.0;
    for (int32_t j = 1; j <= n; ++j)
        for (int32_t k = 1; k <= n; ++k) scale = std::max(scale, std::fabs(a[j][k]));
    // For n = 4 and a largest element of 1000 the limit is 4 x 1000 x 2.2e-16, about 8.9e-13.
    const double tiny = scale * n * DBL_EPSILON;

    for (int32_t j = 1; j <= n; ++j) ipiv[j] = 0;
    int32_t irow = 1;
    int32_t icol = 1;
    for (int32_t i = 1; i <= n; ++i) {
        double big = 0.0;
        for (int32_t j = 1; j <= n; ++j) {
            // After the swap a used pivot row sits at the index of its column, so one array marks
            // both the rows and the columns that are spent.
            if (ipiv[j] == 1) continue;
            for (int32_t k = 1; k <= n; ++k) {
                // With >= a position in the unused block is chosen even when just zeros remain,
                // and the pivot test below then reports the singular matrix instead of reusing the
                // previous pass's indices.
                if (ipiv[k] == 0 && std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        ++ipiv[icol];
        // Rows of b move with those of a, so the solution needs no reordering at the end, unlike
        // the inverse.
        if (irow != icol) {
            for (int32_t l = 1; l <= n; ++l) std::swap(a[irow][l], a[icol][l]);
            for (int32_t l = 1; l <= m; ++l) std::swap(b[irow][l], b[icol][l]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0 || std::fabs(a[icol][icol]) <= tiny) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", tags.singular, i);
            release();
            return ENvGeneralError;
        }
        const double pivinv = 1.0 / a[icol][icol];
        // Putting 1 in the pivot's place before scaling leaves 1/pivot there. With n = 1, a = 4
        // and b = 8 the pass ends with a = 0.25 and b = 2.
        a[icol][icol] = 1.0;
        for (int32_t l = 1; l <= n; ++l) a[icol][l] *= pivinv;
        for (int32_t l = 1; l <= m; ++l) b[icol][l] *= pivinv;
        for (int32_t ll = 1; ll <= n; ++ll) {
            if (ll == icol) continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int32_t l = 1; l <= n; ++l) a[ll][l] -= a[icol][l] * dum;
            for (int32_t l = 1; l <= m; ++l) b[ll][l] -= b[icol][l] * dum;
        }
    }
    // Row swaps on a are column swaps on its inverse, undone last one first. For rows (0, 2) and
    // (4, 0) the pivot 4 swaps the rows, elimination ends with (0.25, 0) and (0, 0.5), and
    // swapping the columns back gives (0, 0.25) and (0.5, 0).
    for (int32_t l = n; l >= 1; --l) {
        if (indxr[l] != indxc[l]) {
            for (int32_t k = 1; k <= n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
        }
    }
    release();
    return ENvOk;
}

void Exchange(unsigned char* base, uint32_t size, uint32_t p, uint32_t q) {
    unsigned char* x = base + static_cast<size_t>(p) * size;
    unsigned char* y = base + static_cast<size_t>(q) * size;
    for (uint32_t i = 0; i < size; ++i) std::swap(x[i], y[i]);
}

// The heap of positions 0..n: children of c are 2c and 2c + 1, so position 0
// has the single child 1. less(p, q) compares what positions p and q hold.
template <typename Compare, typename Swap>
void SiftDown(uint32_t c, uint32_t n, Compare compare, Swap exchange) {
    // For c = 0 the first d is 0 itself: either child 1 is larger and is taken, or position 0 is
    // compared with itself, which gives 0 and ends the loop.
    while (c <= n / 2) {
        uint32_t d = 2 * c;
        if (d < n && compare(d, d + 1) < 0) d = d + 1;
        if (compare(c, d) >= 0) return;
        exchange(c, d);
        c = d;
    }
}

template <typename Compare, typename Swap>
void HeapSortPositions(uint32_t count, Compare compare, Swap exchange) {
    // n is the last position, so count must be at least 2 or the exit test at 1 is never met. For
    // count = 5, positions 2, 1 and 0 are sifted first; then the largest is parked at the end and
    // the shorter heap repaired.
    uint32_t n = count - 1;
    for (uint32_t c = n / 2 + 1; c-- > 0;) SiftDown(c, n, compare, exchange);
    for (;;) {
        exchange(0, n);
        if (n == 1) return;
        n = n - 1;
        SiftDown(0, n, compare, exchange);
    }
}

}  // namespace

NvStatus NvMatInverse(double** a, int32_t n, double** b, int32_t m) {
    return GaussJordan(a, n, b, m, kInverseTags);
}

NvStatus NvMatInverse2(double** a, int32_t n, double** b, int32_t m) {
    return GaussJordan(a, n, b, m, kInverse2Tags);
}

// out must not be the same matrix as in: entries are written while their mirror entries are still
// to be read.
void NvMatTranspose(double** out, double** in, int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aZO,%i,%i", rows, cols);
        return;
    }
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j) out[j][i] = in[i][j];
}

void NvMatMultiply(double** c, double** a, double** b, int32_t rowsA, int32_t colsA, int32_t rowsB,
                   int32_t colsB) {
    if (rowsA < 1 || colsA < 1 || rowsB < 1 || colsB < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aZN,%i,%i,%i,%i", rowsA, colsA, rowsB,
                   colsB);
        return;
    }
    // c must not share storage with a or b, whose entries are still read by later sums.
    for (int32_t i = 1; i <= rowsA; ++i) {
        for (int32_t j = 1; j <= colsB; ++j) {
            double sum = 0.0;
            for (int32_t t = 1; t <= colsA; ++t) sum += b[t][j] * a[i][t];
            c[i][j] = sum;
        }
    }
}

void NvMatMultiplyBlock(double** c, double** a, double** b, int32_t lastRow, int32_t k,
                        int32_t /*unused*/, int32_t lastCol, int16_t firstRow, int16_t firstCol) {
    for (int32_t i = firstRow; i <= lastRow; ++i) {
        for (int32_t j = firstCol; j <= lastCol; ++j) {
            double sum = 0.0;
            for (int32_t t = 1; t <= k; ++t) sum += b[t][j] * a[i][t];
            c[i][j] = sum;
        }
    }
}

void NvMatAdd(double** c, double** a, double** b, int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aZL,%i,%i", rows, cols);
        return;
    }
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j) c[i][j] = b[i][j] + a[i][j];
}

void NvMatSubtract(double** c, double** a, double** b, int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aZM,%i,%i", rows, cols);
        return;
    }
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j) c[i][j] = a[i][j] - b[i][j];
}

void NvMatNegate(double** b, double** a, int32_t rows, int32_t cols) {
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j) b[i][j] = 0.0 - a[i][j];
}

void NvMatZero(double** m, int32_t rows, int32_t cols) {
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j) m[i][j] = 0.0;
}

void NvMatAbs(double** b, double** a, int32_t rows, int32_t cols) {
    for (int32_t i = 1; i <= rows; ++i)
        for (int32_t j = 1; j <= cols; ++j) b[i][j] = a[i][j] >= 0.0 ? a[i][j] : a[i][j] * -1.0;
}

void NvMatRowTimesColumn(double** c, double** a, double** b, int32_t r, int32_t n, int32_t bRows,
                         int32_t k) {
    if (r < 1 || n < 1 || bRows < 1 || k < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aZx,%i,%i,%i,%i", r, n, bRows, k);
        return;
    }
    // No sum is taken: with row r of A = (2, 3) and column 1 of B = (5, 7), row 1 of C becomes
    // (10, 21).
    for (int32_t i = 1; i <= k; ++i)
        for (int32_t j = 1; j <= n; ++j) c[i][j] = b[j][i] * a[r][j];
}

NvStatus NvLinearFit(const double* x, const double* y, int32_t n, double* intercept,
                     double* slope) {
    // The loop counter is 16-bit, hence the limit of 32767 points.
    if (n > 32767 || (n > 0 && (x == nullptr || y == nullptr)) || intercept == nullptr ||
        slope == nullptr) {
        return ENvGeneralError;
    }
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    for (int16_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxy += y[i] * x[i];
        sxx += x[i] * x[i];
    }
    const double dn = static_cast<double>(n);
    const double det = dn * sxx - sx * sx;
    // Fewer than two points, or points sharing one x, end here. For (0,1), (1,3), (2,5) the
    // determinant is 3 x 5 - 3 x 3 = 6, the intercept (45 - 39) / 6 = 1 and the slope (39 - 27) /
    // 6 = 2.
    if (std::fabs(det) < 1e-10) return ENvGeneralError;
    const double inv = 1.0 / det;
    *intercept = (sy * sxx - sxy * sx) * inv;
    *slope = (dn * sxy - sx * sy) * inv;
    return ENvOk;
}

int32_t NvCompareDouble(const void* first, const void* second) {
    const double a = *static_cast<const double*>(first);
    const double b = *static_cast<const double*>(second);
    if (a > b) return 1;
    if (a == b) return 0;
    return -1;
}

int32_t NvCompareFloat(const void* first, const void* second) {
    const float a = *static_cast<const float*>(first);
    const float b = *static_cast<const float*>(second);
    if (a > b) return 1;
    if (a == b) return 0;
    return -1;
}

int32_t NvCompareInt(const void* first, const void* second) {
    int32_t a, b;
    std::memcpy(&a, first, sizeof a);
    std::memcpy(&b, second, sizeof b);
    // A difference would wrap for values more than 2^31 apart; callers use the sign.
    return a > b ? 1 : (a < b ? -1 : 0);
}

void NvHeapSort(void* records, uint32_t count, uint32_t recordSize, NvCompareFunc compare) {
    if (count < 2) return;
    auto* base = static_cast<unsigned char*>(records);
    HeapSortPositions(
        count,
        [&](uint32_t p, uint32_t q) {
            return compare(base + static_cast<size_t>(p) * recordSize,
                           base + static_cast<size_t>(q) * recordSize);
        },
        [&](uint32_t p, uint32_t q) { Exchange(base, recordSize, p, q); });
}

NvStatus NvIndexHeapSort(int16_t* index, const void* records, uint32_t count, uint32_t recordSize,
                         NvCompareFunc compare) {
    if (count < 2) return ENvOk;
    const auto* base = static_cast<const unsigned char*>(records);
    // Entries are 16-bit, so count may not exceed 32768. Comparisons go through index and
    // exchanges swap its entries, so the records stay untouched.
    for (uint32_t j = 0; j < count; ++j) index[j] = static_cast<int16_t>(j);
    HeapSortPositions(
        count,
        [&](uint32_t p, uint32_t q) {
            return compare(base + static_cast<size_t>(index[p]) * recordSize,
                           base + static_cast<size_t>(index[q]) * recordSize);
        },
        [&](uint32_t p, uint32_t q) { std::swap(index[p], index[q]); });
    return ENvOk;
}
