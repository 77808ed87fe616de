// Matrix storage and double-precision matrix utilities.
#include "MathUtiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "nrutil_CE.h"

namespace {
namespace mathutiles_test {

namespace {

// A dmatrix filled from rows of values; freed on scope exit.
class Mat {
public:
    // Both index ranges start at 1 and include their upper bound, so valid elements run from
    // m_[1][1] to m_[rows][cols]. This matches the 1-based matrices that the tested functions
    // take.
    Mat(int rows, int cols) : rows_(rows), cols_(cols), m_(dmatrix(1, rows, 1, cols)) {}
    // The column count comes from the first row, so the list needs at least one row and no later
    // row may be longer than the first. For example, {{7, 8}, {9, 10}, {11, 12}} allocates 3 by 2,
    // and the element 11 lands in m_[3][1].
    Mat(std::initializer_list<std::initializer_list<double>> values)
        : Mat(static_cast<int>(values.size()), static_cast<int>(values.begin()->size())) {
        int i = 1;
        for (const auto& row : values) {
            int j = 1;
            for (double v : row) m_[i][j++] = v;
            ++i;
        }
    }
    // The bounds given here must be the ones used in the allocation, which is why both sizes are
    // kept as members.
    ~Mat() { free_dmatrix(m_, 1, rows_, 1, cols_); }
    // The object owns its block; a copied pointer would be freed twice.
    Mat(const Mat&) = delete;
    Mat& operator=(const Mat&) = delete;
    // Lets a Mat be passed directly where a function takes double**. Ownership stays with the Mat,
    // so the pointer must not outlive it.
    operator double**() const { return m_; }
    double* operator[](int i) const { return m_[i]; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

private:
    int rows_, cols_;
    double** m_;
};

// The loops follow the size of the source, so the target must be at least as large. The target can
// be const because constness covers the pointer held by Mat, not the elements behind it.
void CopyInto(const Mat& from, const Mat& to) {
    for (int i = 1; i <= from.rows(); ++i)
        for (int j = 1; j <= from.cols(); ++j) to[i][j] = from[i][j];
}

}  // namespace

TEST(NrUtil, VectorSlotsAreZeroedAndReleased) {
    for (int lo : {0, 1}) {
        SCOPED_TRACE(lo);
        // Both bounds are inclusive: lo = 0 gives four slots and lo = 1 gives three, and v[lo] is
        // the first usable one in either case.
        int32_t* v = vector(lo, 3);
        ASSERT_NE(v, nullptr);
        for (int i = lo; i <= 3; ++i) EXPECT_EQ(v[i], 0);
        for (int i = lo; i <= 3; ++i)
            v[i] = i;  // every slot is inside the block (checked under ASan)
        EXPECT_EQ(free_vector(v, lo, 3), ENvOk);
    }
    // A lower bound above the upper one yields null instead of a block.
    EXPECT_EQ(vector(3, 1), nullptr);
}

TEST(NrUtil, DmatrixRowsAreContiguousAndZeroed) {
    double** m = dmatrix(1, 2, 1, 3);
    ASSERT_NE(m, nullptr);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(m[i][j], 0.0);
    EXPECT_EQ(&m[2][1], &m[1][3] + 1) << "row 2 starts where row 1 ends";
    // The data lies after the row table of the same block.
    EXPECT_GT(reinterpret_cast<char*>(&m[1][1]), reinterpret_cast<char*>(&m[2]));
    m[2][3] = 7.0;
    EXPECT_EQ(free_dmatrix(m, 1, 2, 1, 3), ENvOk);

    double** z = dmatrix(0, 2, 0, 2);  // first row and column 0
    ASSERT_NE(z, nullptr);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) z[i][j] = i * 3 + j;
    // With columns 0 to 2, the last element of row 0 is z[0][2], so row 1 has to begin one double
    // later. The 1-based case above ends its row at index 3 instead.
    EXPECT_EQ(&z[1][0], &z[0][2] + 1);
    EXPECT_EQ(free_dmatrix(z, 0, 2, 0, 2), ENvOk);
}

TEST(NrUtil, ArenaMatrixLayout) {
    alignas(8) unsigned char arena[NvNrArenaBytes(2, 3)];
    double** m = NvNrArenaMatrix(2, 3, arena);
    ASSERT_EQ(static_cast<void*>(m), static_cast<void*>(arena));
    // Row pointers are biased for 1-based columns: m[1] is at byte 64, but its first element
    // m[1][1] is at 72. Three doubles per row put m[2] at 64 + 24 = 88 and m[2][3] at 88 + 24 =
    // 112, so the last element ends at byte 120, which the arena size has to cover.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(m[1]), arena + 64);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(m[2]), arena + 88);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&m[2][3]), arena + 112);
    EXPECT_LE(static_cast<size_t>(112 + 8), sizeof arena);
    EXPECT_EQ(NvNrArenaMatrix(2, 3, nullptr), nullptr);
}

TEST(MatInverse, SmallCases) {
    {
        Mat a{{4.0}}, b{{2.0}};
        // Both arguments are overwritten: a becomes its inverse and b the solution of the system.
        // Here 4x = 2 gives 0.25 and 0.5.
        EXPECT_EQ(NvMatInverse(a, 1, b, 1), ENvOk);
        EXPECT_EQ(a[1][1], 0.25);
        EXPECT_EQ(b[1][1], 0.5);
    }
    {
        Mat a{{1, 0}, {0, 1}}, b{{3}, {4}};
        EXPECT_EQ(NvMatInverse2(a, 2, b, 1), ENvOk);
        EXPECT_EQ(a[1][1], 1.0);
        EXPECT_EQ(a[1][2], 0.0);
        EXPECT_EQ(a[2][1], 0.0);
        EXPECT_EQ(a[2][2], 1.0);
        EXPECT_EQ(b[1][1], 3.0);
        EXPECT_EQ(b[2][1], 4.0);
    }
    {
        // First pivot (2,1): the later of the two largest elements; the final
        // column exchange restores the order.
        Mat a{{0, 1}, {1, 0}}, b{{5}, {6}};
        // The matrix swaps two elements and so is its own inverse. The equations read x2 = 5 and
        // x1 = 6, which puts 6 before 5 in the solution.
        EXPECT_EQ(NvMatInverse(a, 2, b, 1), ENvOk);
        EXPECT_EQ(a[1][1], 0.0);
        EXPECT_EQ(a[1][2], 1.0);
        EXPECT_EQ(a[2][1], 1.0);
        EXPECT_EQ(a[2][2], 0.0);
        EXPECT_EQ(b[1][1], 6.0);
        EXPECT_EQ(b[2][1], 5.0);
    }
}

TEST(MatInverse, RefusesBadSizesAndSingularMatrices) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> a;
    };
    const Case cases[] = {
        {"zero 1x1", {{0.0}}},
        {"zero 2x2", {{0, 0}, {0, 0}}},
        {"equal rows", {{1, 2}, {1, 2}}},
        // Rank 2 with inexact arithmetic: elimination leaves a rounding-level
        // pivot, not an exact zero.
        {"rank deficient 3x3", {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}},
        {"dependent column", {{1.1, 3.3, 2}, {0.7, 2.1, 5}, {1.3, 3.9, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.size());
        Mat a(n, n), b(n, 1);
        // The cases are stored from index 0 and the matrices from 1, hence the shift. The
        // right-hand side is arbitrary, as only the returned status is checked.
        for (int i = 1; i <= n; ++i) {
            b[i][1] = 1.0;
            for (int j = 1; j <= n; ++j) a[i][j] = c.a[i - 1][j - 1];
        }
        EXPECT_EQ(NvMatInverse(a, n, b, 1), ENvGeneralError);
    }
    Mat a{{1.0}}, b{{1.0}};
    EXPECT_EQ(NvMatInverse(a, 0, b, 1), ENvGeneralError);
    EXPECT_EQ(NvMatInverse2(a, 1, b, 0), ENvGeneralError);
    EXPECT_EQ(a[1][1], 1.0) << "a bad size leaves the matrix alone";
}

TEST(MatInverse, RandomMatricesTimesInverseGiveIdentity) {
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        Mat a(n, n), keep(n, n), b(n, 2), x(n, 2), product(n, n);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) a[i][j] = u(rng);
            a[i][i] += 20.0;  // diagonally dominant: well conditioned
            b[i][1] = u(rng);
            b[i][2] = u(rng);
        }
        // The solver replaces a and x in place, so the untouched originals in keep and b are
        // needed for the two products checked below.
        CopyInto(a, keep);
        CopyInto(b, x);
        ASSERT_EQ(NvMatInverse(a, n, x, 2), ENvOk);
        // The sizes are the rows and columns of the left matrix, then those of the right one.
        NvMatMultiply(product, keep, a, n, n, n, n);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, 1e-13)
                    << "rounding of a well-conditioned inverse";
        // keep * x reproduces b
        Mat bx(n, 2);
        NvMatMultiply(bx, keep, x, n, n, n, 2);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= 2; ++j)
                EXPECT_NEAR(bx[i][j], b[i][j], 1e-12) << "rounding of the solved system";
    }
}

TEST(MatOps, ElementWise) {
    // The second row holds a negative and a positive zero. They compare equal, so the checks on
    // them need signbit.
    Mat a{{1, -2.5}, {-0.0, 0.0}}, b{{10, 20}, {30, 40}}, c(2, 2);
    NvMatAdd(c, a, b, 2, 2);
    EXPECT_EQ(c[1][2], 17.5);
    NvMatSubtract(c, a, b, 2, 2);
    EXPECT_EQ(c[2][1], -30.0);
    NvMatAbs(c, a, 2, 2);
    EXPECT_EQ(c[1][2], 2.5);
    EXPECT_TRUE(std::signbit(c[2][1])) << "-0.0 stays -0.0";
    EXPECT_FALSE(std::signbit(c[2][2]));
    NvMatNegate(c, a, 2, 2);
    EXPECT_EQ(c[1][1], -1.0);
    // Subtracting from zero gives +0 for either zero, whereas flipping the sign bit would turn the
    // +0 in a[2][2] into -0.
    EXPECT_FALSE(std::signbit(c[2][1])) << "a zero negates to +0";
    EXPECT_FALSE(std::signbit(c[2][2])) << "a zero negates to +0";
    NvMatZero(c, 2, 2);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) EXPECT_EQ(c[i][j], 0.0);
}

TEST(MatOps, ProductsAndTranspose) {
    Mat a{{1, 2, 3}, {4, 5, 6}}, b{{7, 8}, {9, 10}, {11, 12}}, c(2, 2), t(3, 2);
    // Worked by hand: c[1][1] is 1*7 + 2*9 + 3*11 = 58 and c[2][2] is 4*8 + 5*10 + 6*12 = 154.
    NvMatMultiply(c, a, b, 2, 3, 3, 2);
    EXPECT_EQ(c[1][1], 58.0);
    EXPECT_EQ(c[1][2], 64.0);
    EXPECT_EQ(c[2][1], 139.0);
    EXPECT_EQ(c[2][2], 154.0);
    // The sizes passed are those of the source, 2 by 3, so the output needs 3 rows and 2 columns.
    NvMatTranspose(t, a, 2, 3);
    EXPECT_EQ(t[3][1], 3.0);
    EXPECT_EQ(t[1][2], 4.0);

    Mat block(2, 2);
    block[1][1] = block[1][2] = -1.0;
    // Only row 2 is computed here. A computed row 1 would hold 58 and 64, so the -1 markers reveal
    // any write to it. The 99 stands where NvMatMultiply takes the row count of the right matrix;
    // b has 3 rows and the sum is still 154, so that value does not set the length of the sum.
    NvMatMultiplyBlock(block, a, b, 2, 3, 99, 2, 2, 2);
    EXPECT_EQ(block[1][1], -1.0) << "rows before the first row are left alone";
    EXPECT_EQ(block[1][2], -1.0);
    EXPECT_EQ(block[2][2], 154.0);

    Mat row(1, 3), col{{2}, {3}, {4}};
    // The products are not summed: element j is a[2][j] times col[j][1], giving 4*2 = 8, 5*3 = 15
    // and 6*4 = 24.
    NvMatRowTimesColumn(row, a, col, 2, 3, 3, 1);
    EXPECT_EQ(row[1][1], 8.0);
    EXPECT_EQ(row[1][2], 15.0);
    EXPECT_EQ(row[1][3], 24.0);
}

TEST(MatOps, BadSizesLeaveTheOutputAlone) {
    Mat a{{1, 2}, {3, 4}}, out{{9, 9}, {9, 9}};
    // Each call has one size that is zero or negative. None of these operations on a would produce
    // a 9 with proper sizes, so a 9 that survives shows that nothing was written.
    NvMatAdd(out, a, a, 0, 2);
    NvMatSubtract(out, a, a, 2, -1);
    NvMatTranspose(out, a, 0, 2);
    NvMatMultiply(out, a, a, 2, 2, 0, 2);
    NvMatRowTimesColumn(out, a, a, 0, 2, 2, 1);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) EXPECT_EQ(out[i][j], 9.0);
}

TEST(LinearFit, LineAndDegenerateInput) {
    const double x[] = {0, 1, 2}, y[] = {1, 3, 5};
    double c = -1, s = -1;
    // The points lie on y = 1 + 2x, so c receives the intercept and s the slope.
    ASSERT_EQ(NvLinearFit(x, y, 3, &c, &s), ENvOk);
    EXPECT_DOUBLE_EQ(c, 1.0);
    EXPECT_DOUBLE_EQ(s, 2.0);
    const double same[] = {4, 4};
    // Reset so that the failing calls can be seen to leave c alone. Equal x values have no spread,
    // 2*(16 + 16) - 8*8 = 0, and so determine no slope.
    c = s = -1;
    EXPECT_EQ(NvLinearFit(same, y, 2, &c, &s), ENvGeneralError);
    EXPECT_EQ(NvLinearFit(x, y, 0, &c, &s), ENvGeneralError);
    EXPECT_EQ(c, -1.0) << "outputs untouched on failure";
}

TEST(Compare, Callbacks) {
    const double nan = std::nan("");
    const double one = 1.0, two = 2.0;
    EXPECT_EQ(NvCompareDouble(&two, &one), 1);
    EXPECT_EQ(NvCompareDouble(&one, &one), 0);
    EXPECT_EQ(NvCompareDouble(&one, &two), -1);
    // A NaN is neither greater than nor equal to anything, and the result is -1 on whichever side
    // it stands. Data to be sorted with this callback must hold no NaN, or the order is not
    // consistent.
    EXPECT_EQ(NvCompareDouble(&nan, &one), -1);
    EXPECT_EQ(NvCompareDouble(&one, &nan), -1);
    const float f1 = 1.0f, f2 = 2.0f;
    EXPECT_EQ(NvCompareFloat(&f2, &f1), 1);
    EXPECT_EQ(NvCompareFloat(&f1, &f2), -1);
    // The sign of the true order, also for values more than 2^31 apart.
    const int32_t lo = INT32_MIN, hi = INT32_MAX, one32 = 1, minus = -1;
    // A comparison by subtraction would wrap here: INT32_MIN - 1 becomes INT32_MAX in 32 bits,
    // which has the wrong sign.
    EXPECT_EQ(NvCompareInt(&lo, &one32), -1);
    EXPECT_EQ(NvCompareInt(&hi, &minus), 1);
    EXPECT_EQ(NvCompareInt(&hi, &lo), 1);
    EXPECT_EQ(NvCompareInt(&lo, &hi), -1);
    EXPECT_EQ(NvCompareInt(&one32, &one32), 0);
}

TEST(HeapSort, SortsLikeStdSort) {
    int32_t none[1] = {5};
    // Counts of 0 and 1 are valid and leave the data as it is.
    NvHeapSort(none, 0, sizeof(int32_t), NvCompareInt);
    NvHeapSort(none, 1, sizeof(int32_t), NvCompareInt);
    EXPECT_EQ(none[0], 5);

    int32_t three[] = {3, 1, 2};
    NvHeapSort(three, 3, sizeof(int32_t), NvCompareInt);
    EXPECT_EQ(std::vector<int32_t>(three, three + 3), (std::vector<int32_t>{1, 2, 3}));

    int32_t far[] = {INT32_MAX, -1, INT32_MIN, 1, 0, INT32_MIN + 1};
    NvHeapSort(far, 6, sizeof(int32_t), NvCompareInt);
    EXPECT_EQ(std::vector<int32_t>(far, far + 6),
              (std::vector<int32_t>{INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX}))
        << "values more than 2^31 apart";

    std::mt19937 rng(4);
    // The draws have only 41 possible values, so counts of 100 and 257 are certain to contain
    // duplicates.
    for (int count : {2, 3, 4, 5, 16, 17, 100, 257}) {
        SCOPED_TRACE(count);
        std::vector<double> v(count);
        for (double& d : v)
            d = std::uniform_int_distribution<int>(-20, 20)(rng);  // with duplicates
        std::vector<double> expected = v;
        std::sort(expected.begin(), expected.end());
        // Sorting works on a copy because v must keep its original order: the index sort below
        // reads it, and the resulting indices refer to it.
        std::vector<double> records = v;
        NvHeapSort(records.data(), count, sizeof(double), NvCompareDouble);
        EXPECT_EQ(records, expected);

        std::vector<int16_t> index(count, -1);
        EXPECT_EQ(NvIndexHeapSort(index.data(), v.data(), count, sizeof(double), NvCompareDouble),
                  ENvOk);
        // Compared through the values, since the order among indices of equal elements is not
        // fixed.
        for (int k = 0; k < count; ++k) EXPECT_EQ(v[index[k]], expected[k]);
        // The value check alone would accept one index used twice in place of another with an
        // equal value; sorting the indices exposes that.
        std::vector<int16_t> seen = index;
        std::sort(seen.begin(), seen.end());
        for (int k = 0; k < count; ++k) EXPECT_EQ(seen[k], k) << "a permutation of 0..count-1";
    }
}

TEST(HeapSort, IndexSortOfFloats) {
    const float f[] = {5, 7, 6};
    int16_t index[3];
    ASSERT_EQ(NvIndexHeapSort(index, f, 3, sizeof(float), NvCompareFloat), ENvOk);
    // Indices count from 0 and are listed in ascending order of value: 5 is at 0, 6 at 2 and 7 at
    // 1.
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 2);
    EXPECT_EQ(index[2], 1);
    int16_t untouched[1] = {42};
    // A single element returns success without writing the index, so a caller must not expect
    // index[0] to be set to 0.
    EXPECT_EQ(NvIndexHeapSort(untouched, f, 1, sizeof(float), NvCompareFloat), ENvOk);
    EXPECT_EQ(untouched[0], 42);
}

}  // namespace mathutiles_test
}  // namespace
