// Plain and robust least squares against direct normal-equation solutions.
#include "NvLsq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "MathUtiles.h"

namespace {
namespace nvlsq_test {

namespace {

using Matrix = std::vector<std::vector<long double>>;

// Independent reference: (H^T W H) x = H^T W z by Gaussian elimination with
// partial pivoting in extended precision. W is diagonal (w per row).
std::vector<long double> NormalEquations(const Matrix& H, const std::vector<long double>& z,
                                         const std::vector<long double>& w) {
    const size_t rows = H.size(), n = H[0].size();
    // The system is kept as an augmented matrix: column n holds H^T W z, so the swaps and
    // eliminations below carry the right-hand side along with the coefficients.
    Matrix a(n, std::vector<long double>(n + 1, 0.0L));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j)
            for (size_t r = 0; r < rows; ++r) a[i][j] += H[r][i] * w[r] * H[r][j];
        for (size_t r = 0; r < rows; ++r) a[i][n] += H[r][i] * w[r] * z[r];
    }
    for (size_t c = 0; c < n; ++c) {
        // The largest remaining entry of column c becomes the pivot. That keeps the factor f at
        // magnitude 1 or less, so rounding errors do not grow in the nearly dependent systems.
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[p], a[c]);
        for (size_t r = c + 1; r < n; ++r) {
            const long double f = a[r][c] / a[c][c];
            for (size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::vector<long double> x(n);
    // The index is unsigned, so the test comes before the decrement: for n = 3 the body sees 2, 1,
    // 0 and the loop ends without a wrapped index being used.
    for (size_t c = n; c-- > 0;) {
        long double s = a[c][n];
        for (size_t k = c + 1; k < n; ++k) s -= a[c][k] * x[k];
        // Each pivot must be nonzero, so the system has to be regular. The singular cases below
        // compare status codes alone and do not call this reference.
        x[c] = s / a[c][c];
    }
    return x;
}

// A record with H, z and x laid out and filled from a design and observations.
std::unique_ptr<SNvLsqRecord> MakeRecord(const Matrix& H, const std::vector<long double>& z) {
    // H, z and x are laid out in arenas inside the record itself. Handing it on by unique_ptr
    // keeps its address, and so the row pointers, unchanged.
    auto rec = std::make_unique<SNvLsqRecord>();
    rec->rows = static_cast<int16_t>(H.size());
    rec->columns = static_cast<int16_t>(H[0].size());
    rec->H = NvNrArenaMatrix(rec->rows, rec->columns, rec->arenaH);
    rec->z = NvNrArenaMatrix(rec->rows, 1, rec->arenaZ);
    // x is laid out columns by columns, yet the solution is read from its first column only, as
    // x[j][1].
    rec->x = NvNrArenaMatrix(rec->columns, rec->columns, rec->arenaX);
    for (int i = 1; i <= rec->rows; ++i) {
        // The record counts rows and columns from 1, the vectors from 0. H[0][0] therefore lands
        // in rec->H[1][1].
        for (int j = 1; j <= rec->columns; ++j) rec->H[i][j] = static_cast<double>(H[i - 1][j - 1]);
        rec->z[i][1] = static_cast<double>(z[i - 1]);
    }
    return rec;
}

// One generated problem: the design, the parameters it was built from, and observations equal to H
// * xTrue plus noise. Tests may alter z or H afterwards, so the three agree only as first
// returned.
struct System {
    Matrix H;
    std::vector<long double> xTrue;
    std::vector<long double> z;
};

// rows x cols design; with spread > 0 column 2 is column 1 plus spread times
// noise, so that cond(H) is about 1 / spread.
System RandomSystem(std::mt19937_64& rng, int rows, int cols, double spread, double noise) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    System s;
    s.H.assign(rows, std::vector<long double>(cols));
    for (auto& row : s.H) {
        for (auto& v : row) v = u(rng);
        // With a single column there is nothing to make nearly dependent, so such a system stays
        // well conditioned whatever spread says.
        if (spread > 0 && cols > 1) row[1] = row[0] + spread * u(rng);
    }
    for (int j = 0; j < cols; ++j) s.xTrue.push_back(100.0 * u(rng));
    for (const auto& row : s.H) {
        long double v = 0;
        for (int j = 0; j < cols; ++j) v += row[j] * s.xTrue[j];
        // Rounded to double: the record holds doubles.
        s.z.push_back(static_cast<double>(v + noise * u(rng)));
    }
    // The near-copy in column 2 was formed in extended precision. Rounding it here gives the
    // reference solution exactly the design that MakeRecord stores; otherwise a small difference
    // in H would be magnified by the conditioning and look like a solver error.
    for (auto& row : s.H)
        for (auto& v : row) v = static_cast<double>(v);
    return s;
}

// What the robust solve lays out before it iterates.
void LayOutForIterate(SNvLsqRecord* rec) {
    // All sizes come from rec->rows and rec->columns, so MakeRecord has to run first. Tests that
    // call NvLsqIterate directly need this layout, then NvLsqSetWeights, then the iteration;
    // NvLsqRobustSolve is called without it.
    rec->e = NvNrArenaMatrix(rec->rows, 1, rec->arenaE);
    rec->Ht = NvNrArenaMatrix(rec->columns, rec->rows, rec->arenaHt);
    rec->HtW = NvNrArenaMatrix(rec->columns, rec->rows, rec->arenaHtW);
    rec->K = NvNrArenaMatrix(rec->columns, rec->rows, rec->arenaK);
    rec->N = NvNrArenaMatrix(rec->columns, rec->columns, rec->arenaN);
    rec->b = NvNrArenaMatrix(rec->columns, rec->columns, rec->arenaB);
    NvMatZero(rec->K, rec->columns, 1);
}

// The working matrices use the record's arenas through local row pointers, so a record that holds
// a robust solution must not be reused here: x would be overwritten. The solution is left in
// column 1 of rec->x.
void PlainSolve(SNvLsqRecord* rec, NvStatus* status) {
    double** Ht = NvNrArenaMatrix(rec->columns, rec->rows, rec->arenaHt);
    double** K = NvNrArenaMatrix(rec->columns, rec->rows, rec->arenaK);
    double** N = NvNrArenaMatrix(rec->columns, rec->columns, rec->arenaN);
    double** b = NvNrArenaMatrix(rec->columns, rec->columns, rec->arenaB);
    NvMatZero(K, rec->columns, 1);
    *status = NvLsqPlainSolve(rec->H, Ht, K, rec->z, N, b, rec->x, rec->rows, rec->columns);
}

}  // namespace

TEST(LsqPlain, AgreesWithNormalEquationsOnWellAndIllConditionedSystems) {
    struct Case {
        const char* name;
        double spread;     // 0: well conditioned
        double tolerance;  // relative to |x|
        const char* why;
    };
    const Case cases[] = {
        {"well conditioned", 0.0, 1e-11,
         "cond(N) ~ 10: rounding of a few hundred double operations"},
        {"cond(H) ~ 1e3", 1e-3, 1e-7, "cond(N) ~ 1e6 times double epsilon, with margin"},
        {"cond(H) ~ 1e5", 1e-5, 1e-3, "cond(N) ~ 1e10 times double epsilon, with margin"},
    };
    // One seeded generator runs through all cases, so a failing system comes up again on the next
    // run, but reordering cases or changing the trial count changes the later systems.
    std::mt19937_64 rng(151);
    for (const Case& c : cases) {
        for (int trial = 0; trial < 40; ++trial) {
            const int cols = 1 + trial % 6;
            // The remainder is at most kNvLsqMaxRows - cols - 1, so rows runs from cols + 1 up to
            // kNvLsqMaxRows and cannot pass the record's limit. Trial 0 gives 1 column and 2 rows.
            const int rows = cols + 1 + (trial * 7) % (kNvLsqMaxRows - cols);
            SCOPED_TRACE(testing::Message() << c.name << " rows " << rows << " cols " << cols);
            System s = RandomSystem(rng, rows, cols, c.spread, 0.5);
            auto rec = MakeRecord(s.H, s.z);
            NvStatus st;
            PlainSolve(rec.get(), &st);
            ASSERT_EQ(st, ENvOk);
            // Unit weights turn the weighted reference into the ordinary least-squares solution.
            const auto ref = NormalEquations(s.H, s.z, std::vector<long double>(rows, 1.0L));
            // The tolerance scales with the largest component of the reference, not with each
            // component. With a norm of 80 and 1e-7, every x may be off by 8e-6, even one that is
            // itself close to zero.
            long double norm = 0;
            for (auto v : ref) norm = std::max(norm, std::fabs(v));
            for (int j = 1; j <= cols; ++j)
                EXPECT_NEAR(rec->x[j][1], static_cast<double>(ref[j - 1]),
                            c.tolerance * static_cast<double>(norm))
                    << c.why;
        }
    }
}

TEST(LsqRobust, ConvergedSolutionSolvesItsWeightedNormalEquations) {
    std::mt19937_64 rng(7);
    int convergedCount = 0;
    for (int trial = 0; trial < 30; ++trial) {
        const int cols = 1 + trial % 6;
        const int rows = cols + 4 + (trial * 11) % 60;
        SCOPED_TRACE(testing::Message() << "rows " << rows << " cols " << cols);
        // Odd trials are the ill-conditioned ones. They have 2, 4 or 6 columns, so a second column
        // is there to be made dependent: trial 5 gives 6 columns and 6 + 4 + 55 = 65 rows.
        const double spread = trial % 2 ? 1e-3 : 0.0;
        System s = RandomSystem(rng, rows, cols, spread, 0.01);
        auto rec = MakeRecord(s.H, s.z);
        LayOutForIterate(rec.get());
        // A last argument of 0 sets unit weights for the first pass, when there are no residuals
        // yet to weight by.
        ASSERT_EQ(NvLsqSetWeights(rec.get(), rows, 0), ENvOk);
        int32_t converged = -1;
        ASSERT_EQ(NvLsqIterate(rec.get(), &converged, rows, 0.004999999888241291), ENvOk);
        // Only a converged result is known to belong to the weights now in W, so other trials are
        // left out. The count checked at the end keeps the test from passing with nothing
        // compared.
        if (converged != 1) continue;
        ++convergedCount;
        // The converging pass solved with the diagonal of W as it stands.
        std::vector<long double> w(rows);
        for (int i = 1; i <= rows; ++i) w[i - 1] = rec->W[i][i];
        const auto ref = NormalEquations(s.H, s.z, w);
        long double norm = 0;
        for (auto v : ref) norm = std::max(norm, std::fabs(v));
        const double tol = spread > 0 ? 1e-4 : 1e-9;
        for (int j = 1; j <= cols; ++j)
            EXPECT_NEAR(rec->x[j][1], static_cast<double>(ref[j - 1]),
                        tol * static_cast<double>(norm))
                << "weights up to 1e4 times cond(N) up to 1e6: double rounding scaled by the "
                   "conditioning";
        // The residuals are recomputed from the returned x. They are stored as magnitudes with a
        // floor of 1e-4: a misfit of -0.02 is expected as 0.02, and one of 0.00003 as 0.0001.
        for (int i = 1; i <= rows; ++i) {
            long double fit = 0;
            for (int j = 1; j <= cols; ++j) fit += s.H[i - 1][j - 1] * rec->x[j][1];
            const double expected =
                std::max(static_cast<double>(std::fabs(s.z[i - 1] - fit)), 1e-4);
            EXPECT_NEAR(rec->e[i][1], expected, 1e-6 * expected + 1e-9)
                << "single-precision residual magnitudes";
        }
    }
    EXPECT_GE(convergedCount, 20) << "centimetre noise converges well within 50 passes";
}

TEST(LsqRobust, OutliersLoseTheirInfluence) {
    std::mt19937_64 rng(42);
    System s = RandomSystem(rng, 40, 4, 0.0, 0.01);
    // These indices count from 0, so the shifted observations are rows 4, 18 and 30 of the record;
    // the last check reads e at i + 1 for that reason.
    for (int i : {3, 17, 29}) s.z[i] += 500.0;
    auto rec = MakeRecord(s.H, s.z);
    ASSERT_EQ(NvLsqRobustSolve(rec.get(), 40), ENvOk);
    // The plain solve gets its own record, because it would overwrite the x and the arenas of the
    // robust result still to be compared.
    auto plain = MakeRecord(s.H, s.z);
    NvStatus st;
    PlainSolve(plain.get(), &st);
    ASSERT_EQ(st, ENvOk);
    double robustErr = 0, plainErr = 0;
    for (int j = 1; j <= 4; ++j) {
        robustErr =
            std::max(robustErr, std::fabs(rec->x[j][1] - static_cast<double>(s.xTrue[j - 1])));
        plainErr =
            std::max(plainErr, std::fabs(plain->x[j][1] - static_cast<double>(s.xTrue[j - 1])));
    }
    EXPECT_LT(robustErr, 0.05) << "noise 0.01 on 40 rows, three outliers rejected";
    EXPECT_GT(plainErr, 10.0) << "the plain solve is pulled by 500 m outliers";
    for (int i : {3, 17, 29}) EXPECT_GT(rec->e[i + 1][1], 400.0) << "outliers keep their residuals";
}

TEST(LsqRobust, ExactDataConvergeInTheFirstPass) {
    std::mt19937_64 rng(1);
    System s = RandomSystem(rng, 12, 3, 0.0, 0.0);
    // Integer data so that the fit is exact in double precision.
    for (auto& row : s.H)
        for (auto& v : row) v = std::round(v * 8);
    // The design has just been rounded to integers from -8 to 8, so the observations from
    // RandomSystem no longer fit it. Both parameters and z are set anew; no |z| exceeds 8 * (3 + 2
    // + 5) = 80.
    s.xTrue = {3, -2, 5};
    for (size_t i = 0; i < s.z.size(); ++i) s.z[i] = 3 * s.H[i][0] - 2 * s.H[i][1] + 5 * s.H[i][2];
    auto rec = MakeRecord(s.H, s.z);
    ASSERT_EQ(NvLsqRobustSolve(rec.get(), 12), ENvOk);
    for (int i = 1; i <= 12; ++i) {
        // The floor is held in single precision, and 1e-4 has no exact float. The expected value
        // takes the same route through float, or the exact comparison would fail.
        EXPECT_EQ(rec->e[i][1], static_cast<double>(static_cast<float>(1e-4)))
            << "floor of the residual magnitude";
        // Reweighting takes 1 / e, which at the floor would be about 1e4. A weight of 1 therefore
        // shows that no second weighting took place.
        EXPECT_EQ(rec->W[i][i], 1.0) << "first-pass weights stand: converged at once";
    }
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(rec->x[j][1], static_cast<double>(s.xTrue[j - 1]), 1e-12);
}

TEST(LsqRobust, RowsAboveTheWeightedCountTakeNoPart) {
    std::mt19937_64 rng(9);
    System s = RandomSystem(rng, 20, 3, 0.0, 0.0);
    // Rows 16 to 20 of the record are moved by 1000 to 5000. There is no noise, so the 15 weighted
    // rows alone give xTrue back, and each excluded row shows its own shift as residual.
    for (int i = 15; i < 20; ++i) s.z[i] += 1000.0 * (i - 14);
    auto rec = MakeRecord(s.H, s.z);
    ASSERT_EQ(NvLsqRobustSolve(rec.get(), 15), ENvOk);
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(rec->x[j][1], static_cast<double>(s.xTrue[j - 1]), 1e-9);
    for (int i = 16; i <= 20; ++i) {
        EXPECT_EQ(rec->W[i][i], 0.0);
        EXPECT_NEAR(rec->e[i][1], 1000.0 * (i - 15), 1e-3)
            << "residuals of unweighted rows, single precision";
    }
}

TEST(LsqRobust, SingularSystemsAreRefused) {
    std::mt19937_64 rng(5);
    System s = RandomSystem(rng, 10, 3, 0.0, 0.1);
    {
        auto rec = MakeRecord(s.H, s.z);
        EXPECT_EQ(NvLsqRobustSolve(rec.get(), 0), ENvGeneralError) << "all weights zero";
    }
    // The product 3.1 * row[0] is rounded again when the record is filled, so the stored columns
    // are dependent only to within rounding. z still belongs to the old design, which does not
    // matter where only the status is checked.
    for (auto& row : s.H) row[2] = 3.1 * row[0];  // dependent column
    {
        auto rec = MakeRecord(s.H, s.z);
        EXPECT_EQ(NvLsqRobustSolve(rec.get(), 10), ENvGeneralError) << "singular design";
    }
    {
        auto rec = MakeRecord(s.H, s.z);
        NvStatus st;
        PlainSolve(rec.get(), &st);
        EXPECT_EQ(st, ENvGeneralError) << "singular design";
    }
}

TEST(LsqRobust, StopsAfterFiftyPassesWithoutConvergence) {
    // Three equal rows and one far observation: the least-absolute-deviation
    // fit creeps towards 0, halving each pass, from a third of 1e15.
    const Matrix H = {{1}, {1}, {1}};
    const std::vector<long double> z = {0, 0, 1e15};
    auto rec = MakeRecord(H, z);
    LayOutForIterate(rec.get());
    ASSERT_EQ(NvLsqSetWeights(rec.get(), 3, 0), ENvOk);
    int32_t converged = -1;
    // Running out of passes is not an error: the status stays ENvOk and only converged tells.
    // After n passes the fit is 1e15 / (2^n + 1), so a third of 1e15, then a fifth, and about 0.89
    // after 50, which lies between the two bounds below.
    ASSERT_EQ(NvLsqIterate(rec.get(), &converged, 3, 0.004999999888241291), ENvOk);
    EXPECT_EQ(converged, 0);
    EXPECT_GT(rec->x[1][1], 0.01) << "still moving after 50 passes";
    EXPECT_LT(rec->x[1][1], 10.0);
}

TEST(LsqWeights, ZeroScaleIsRefused) {
    const Matrix H = {{1}, {1}};
    auto rec = MakeRecord(H, {1, 2});
    // Only e is laid out, since the weights are set here without any solve.
    rec->e = NvNrArenaMatrix(2, 1, rec->arenaE);
    ASSERT_EQ(NvLsqSetWeights(rec.get(), 2, 0), ENvOk);
    EXPECT_EQ(rec->W[1][1], 1.0);
    // With a last argument of 1 the weights become 1 / e. Row 1 gives 1 / 4 = 0.25, while row 2
    // would divide by zero. Rows are handled in order, so row 1 is already changed when the call
    // is refused.
    rec->e[2][1] = 0.0;
    rec->e[1][1] = 4.0;
    EXPECT_EQ(NvLsqSetWeights(rec.get(), 2, 1), ENvGeneralError) << "an infinite weight";
    EXPECT_EQ(rec->W[1][1], 0.25);
    EXPECT_EQ(rec->W[2][2], 1.0) << "the refused row keeps its weight";
}

}  // namespace nvlsq_test
}  // namespace
