// Filter steps of the shared Kalman object against a dense long-double filter
// written here, in both precisions, and the noise set-up of both filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "MathUtiles.h"
#include "trnNavRecord.h"

namespace {
namespace trnkalman_test {

namespace {

using LD = long double;

// Dense row-major long-double matrix, 0-based.
struct Mat {
    // Row and column counts. Element (i, j) sits at v[i * c + j], so in a matrix with 12 columns
    // (2, 3) is v[27]. Neither the operators nor the helpers below check indices or shapes.
    int r = 0, c = 0;
    std::vector<LD> v;
    Mat() = default;
    Mat(int rows, int cols) : r(rows), c(cols), v(static_cast<size_t>(rows) * cols, 0.0L) {}
    LD& operator()(int i, int j) { return v[static_cast<size_t>(i) * c + j]; }
    LD operator()(int i, int j) const { return v[static_cast<size_t>(i) * c + j]; }
};

// Needs a.c == b.r, which is not checked. The accumulator is long double, so rounding in the
// reference stays small next to the tolerances used for the filter wherever long double is wider
// than double.
Mat Mul(const Mat& a, const Mat& b) {
    Mat out(a.r, b.c);
    for (int i = 0; i < a.r; ++i)
        for (int j = 0; j < b.c; ++j) {
            LD s = 0;
            for (int k = 0; k < a.c; ++k) s += a(i, k) * b(k, j);
            out(i, j) = s;
        }
    return out;
}

Mat T(const Mat& a) {
    Mat out(a.c, a.r);
    for (int i = 0; i < a.r; ++i)
        for (int j = 0; j < a.c; ++j) out(j, i) = a(i, j);
    return out;
}

// Computes a + sign * b element by element; a sign of -1 turns it into the subtraction used for P
// - K H P. Both matrices must have the same shape, because the loop runs over the elements of a
// and indexes b with the same position.
Mat Add(const Mat& a, const Mat& b, LD sign = 1) {
    Mat out = a;
    for (size_t i = 0; i < out.v.size(); ++i) out.v[i] += sign * b.v[i];
    return out;
}

// Gauss-Jordan with partial pivoting; false when singular.
bool Inverse(Mat a, Mat* out) {
    // The matrix is taken by value because the elimination reduces it to the identity, so callers
    // keep their original. The same row operations applied to an identity matrix build up the
    // inverse in inv.
    const int n = a.r;
    Mat inv(n, n);
    for (int i = 0; i < n; ++i) inv(i, i) = 1;
    for (int col = 0; col < n; ++col) {
        // Picks the largest remaining entry of the column as the pivot. This keeps the multipliers
        // at or below one in size for the rows beneath and avoids dividing by a zero diagonal when
        // a usable row exists further down.
        int p = col;
        for (int i = col + 1; i < n; ++i)
            if (std::fabs(a(i, col)) > std::fabs(a(p, col))) p = i;
        // The bound is absolute, not relative to the size of the matrix, so a validly scaled but
        // tiny matrix would also count as singular. On failure *out is left untouched.
        if (std::fabs(a(p, col)) < 1e-18L) return false;
        for (int j = 0; j < n; ++j) {
            std::swap(a(col, j), a(p, j));
            std::swap(inv(col, j), inv(p, j));
        }
        // The pivot has to be copied first: the loop overwrites a(col, col) with 1 when j reaches
        // col, and the later columns would then be divided by 1. The factor f below is copied for
        // the same reason.
        const LD d = a(col, col);
        for (int j = 0; j < n; ++j) {
            a(col, j) /= d;
            inv(col, j) /= d;
        }
        for (int i = 0; i < n; ++i) {
            if (i == col) continue;
            const LD f = a(i, col);
            for (int j = 0; j < n; ++j) {
                a(i, j) -= f * a(col, j);
                inv(i, j) -= f * inv(col, j);
            }
        }
    }
    *out = inv;
    return true;
}

// The filter's matrices are arrays of row pointers indexed from 1, so element (0, 0) here is
// m[1][1] there. The copy is a snapshot, which matters where a filter call later overwrites the
// matrix in place.
Mat FromNr(double** m, int rows, int cols) {
    Mat out(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) out(i, j) = m[i + 1][j + 1];
    return out;
}

// Long-double values are rounded to double on the way in. A reference that must start from
// identical numbers therefore needs entries that are already exact doubles.
void ToNr(const Mat& a, double** m) {
    for (int i = 0; i < a.r; ++i)
        for (int j = 0; j < a.c; ++j) m[i + 1][j + 1] = static_cast<double>(a(i, j));
}

// Largest |a - b| relative to the largest |b|.
LD RelErr(const Mat& a, const Mat& b) {
    // The tiny starting scale avoids 0 / 0 when b is all zeros; any real difference then gives a
    // huge result and fails. The error is measured against the largest entry, so a small entry may
    // be relatively less accurate and still pass.
    LD diff = 0, scale = 1e-30L;
    for (size_t i = 0; i < b.v.size(); ++i) {
        diff = std::max(diff, std::fabs(a.v[i] - b.v[i]));
        scale = std::max(scale, std::fabs(b.v[i]));
    }
    return diff / scale;
}

// The filter object with its covariance record, both at full capacity.
struct Filter {
    std::unique_ptr<SNvKalman> k = std::make_unique<SNvKalman>();
    std::unique_ptr<SNvKalmanCovArena> arena = std::make_unique<SNvKalmanCovArena>();
    // Work memory handed to the filter calls for their single-precision path. Passing a null
    // pointer and size 0 instead makes the same calls take the double-precision path.
    std::vector<uint8_t> pad = std::vector<uint8_t>(256 * 1024);
    explicit Filter(int count = 60) {
        // Both objects are cleared before the layout calls, since clearing afterwards would wipe
        // the row pointers those calls set up. The covariance matrices live in the arena, so it
        // has to stay alive as long as k->cov is used.
        std::memset(static_cast<void*>(k.get()), 0, sizeof *k);
        std::memset(static_cast<void*>(arena.get()), 0, sizeof *arena);
        NvKalmanLayout(k.get());
        NvKalmanCovLayout(&k->cov, arena.get(), count);
        NvMatZero(k->cov.r_vel, kNvKalmanMaxR, kNvKalmanMaxR);
        NvMatZero(k->cov.r_comb, kNvKalmanMaxR, kNvKalmanMaxR);
    }
    // Mode 0 selects the velocity filter and any other value the combined one. The tests use 0 and
    // 2, so one test body can drive both sets of matrices.
    double** P(int mode) { return mode == 0 ? k->cov.p_vel : k->cov.p_comb; }
    double** Q(int mode) { return mode == 0 ? k->cov.q_vel : k->cov.q_comb; }
    double** R(int mode) { return mode == 0 ? k->cov.r_vel : k->cov.r_comb; }
};

Mat RandomSpd(std::mt19937& g, int n, LD scale) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // A full random matrix rather than a triangular one. L L^T alone might be close to singular,
    // but adding 0.5 to the diagonal before scaling keeps the eigenvalues at 0.5 * scale or more,
    // apart from rounding: at least 2 for a scale of 4.
    Mat l(n, n);
    for (auto& x : l.v) x = u(g);
    Mat p = Mul(l, T(l));
    for (int i = 0; i < n; ++i) p(i, i) += 0.5;
    for (auto& x : p.v) x *= scale;
    // Round to double so that the reference starts from the same numbers.
    for (auto& x : p.v) x = static_cast<double>(x);
    return p;
}

// Line-of-sight rows: Doppler rows in mode 0, pseudorange and Doppler rows in mode 2.
Mat RandomDesign(std::mt19937& g, int rows) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat h(rows, 12);
    for (int i = 0; i < rows; ++i) {
        // The third component is at least 0.1 in size, so the length n below cannot be zero and
        // the division is defined.
        double e[3] = {u(g), u(g), std::fabs(u(g)) + 0.1};
        const double n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        const int base = i % 2 == 0 ? 1 : 2;  // position or velocity columns
        // Rows alternate by index. Even i fills 1-based columns 1, 4, 7 with the negated unit
        // vector and column 10 with 1; odd i fills columns 2, 5, 8 and column 11. No row touches
        // the third state of a triplet.
        for (int a = 0; a < 3; ++a) h(i, base - 1 + 3 * a) = -e[a] / n;
        h(i, base + 8) = 1.0;
    }
    return h;
}

// Callers pass a positive lower limit, so the result is positive definite and adding it to H P H^T
// keeps that sum invertible.
Mat RandomDiagonal(std::mt19937& g, int n, double lo, double hi) {
    std::uniform_real_distribution<double> u(lo, hi);
    Mat r(n, n);
    for (int i = 0; i < n; ++i) r(i, i) = u(g);
    return r;
}

}  // namespace

TEST(KalmanObject, ClearingZeroesTheCycleSizedMatrices) {
    for (int mode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Filter f;
        const int m = 5;
        f.k->n_meas = m;
        for (int i = 1; i <= 12; ++i) {
            // Twelve rows of ones are enough for both modes: five measurements make 5 rows in mode
            // 0 and 10 in mode 2, and the row just after them (6 or 11) must still hold its 1 to
            // show where clearing stops.
            for (int j = 1; j <= 12; ++j) f.k->design[i][j] = f.k->scratch_ikh[i][j] = 1.0;
            f.k->innovation[i][1] = f.k->state[i][1] = f.k->gain[1][i] = 1.0;
        }
        f.k->geometry[m][4] = 1.0;
        ASSERT_EQ(NvKalmanClearMatrices(f.k.get(), mode), 0);
        const int rows = mode == 2 ? 2 * m : m;
        EXPECT_EQ(f.k->design[rows][12], 0.0);
        EXPECT_EQ(f.k->design[rows + 1][12], 1.0) << "only the cycle's rows";
        EXPECT_EQ(f.k->gain[1][rows], 0.0);
        EXPECT_EQ(f.k->innovation[rows][1], 0.0);
        EXPECT_EQ(f.k->innovation[rows + 1][1], 1.0);
        EXPECT_EQ(f.k->scratch_ikh[12][12], 0.0);
        EXPECT_EQ(f.k->state[12][1], 0.0);
        // The geometry matrix is expected to be cleared in mode 0 and left alone in mode 2, unlike
        // the design matrix, which is cleared in both.
        EXPECT_EQ(f.k->geometry[m][4], mode == 2 ? 1.0 : 0.0);
    }
}

TEST(KalmanObject, TransitionCouplesEachTripletForTheStep) {
    Filter f;
    ASSERT_EQ(NvKalmanSetTransition(f.k.get(), 2.0), 0);
    for (int i = 1; i <= 12; ++i) {
        for (int j = 1; j <= 12; ++j) {
            const int block = (i - 1) / 3, bj = (j - 1) / 3, di = (i - 1) % 3, dj = (j - 1) % 3;
            double want = 0.0;
            // The twelve states form four triplets of value, rate and second rate. A step of 2
            // makes the first-order term dt and the second-order term dt^2 / 2 both equal 2, hence
            // the two equal branches.
            if (block == bj && dj >= di) want = dj == di ? 1.0 : dj - di == 1 ? 2.0 : 2.0;
            SCOPED_TRACE(testing::Message() << i << "," << j);
            EXPECT_EQ(f.k->transition[i][j], want);
            EXPECT_EQ(f.k->transition_t[j][i], want);
        }
    }
    // A step of 0.5 tells the two terms apart: dt is 0.5 while dt^2 / 2 is 0.125. Calling it a
    // second time on the same filter also shows that the old entries are replaced rather than
    // added to.
    NvKalmanSetTransition(f.k.get(), 0.5);
    EXPECT_EQ(f.k->transition[10][12], 0.125) << "dt^2 / 2";
    EXPECT_EQ(f.k->transition[11][12], 0.5);
}

TEST(KalmanObject, SolutionMapsToStatesNorthEastUpAndBack) {
    Filter f;
    SNvNavSolution s{}, back{};
    for (int i = 0; i < 12; ++i) s.value[i] = 100.0 + i;
    NvKalmanLoadState(f.k.get(), &s);
    // Entry i is the 1-based state that receives solution double i. North, east and up positions
    // go to states 4, 1 and 7, then velocities and accelerations follow the same pattern. The last
    // two clock entries are swapped: value[10] goes to state 12 and value[11] to state 11.
    const int states[12] = {4, 1, 7, 5, 2, 8, 6, 3, 9, 10, 12, 11};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(f.k->state[states[i]][1], 100.0 + i) << "solution double " << i + 1;
    NvKalmanStoreState(f.k.get(), &back);
    EXPECT_EQ(std::memcmp(&s, &back, sizeof s), 0);
    // The prediction gets negative values while state still holds 100 to 111, so reading the wrong
    // vector would show at once. For example value[11] comes from state 11 and must be -11.
    for (int i = 1; i <= 12; ++i) f.k->state_pred[i][1] = -i;
    NvKalmanStorePrediction(f.k.get(), &back);
    EXPECT_EQ(back.value[11], -11.0) << "drift is the twelfth solution double";
    EXPECT_EQ(back.value[0], -4.0) << "north position";
    SNvNavSolution copy{};
    NvNavSolutionCopy(&s, &copy);
    EXPECT_EQ(std::memcmp(&s, &copy, sizeof s), 0);
}

// Builds x' = F x and P' = F P F^T + Q in long double from copies taken before the call, because
// the filter writes the predicted covariance over its input. F itself is read back from the
// filter, so an error in the transition matrix would not show here.
TEST(KalmanObject, PredictionMatchesTheReferenceInBothPrecisions) {
    NvLogSinkCapture log;
    log.Install();
    std::mt19937 g(11);
    for (int mode : {0, 2}) {
        for (bool single : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (single ? " single" : " double"));
            Filter f;
            const Mat p = RandomSpd(g, 12, 10.0L);
            const Mat q = RandomDiagonal(g, 12, 0.01, 1.0);
            ToNr(p, f.P(mode));
            ToNr(q, f.Q(mode));
            NvKalmanSetTransition(f.k.get(), 1.0);
            std::uniform_real_distribution<double> u(-50.0, 50.0);
            Mat x(12, 1);
            for (auto& v : x.v) v = u(g);
            ToNr(x, f.k->state);
            // Clears traces of the previous round; otherwise a message from a double-precision run
            // would be mistaken for one from a later single-precision run.
            log.records.clear();
            ASSERT_EQ(NvKalmanPredict(f.k.get(), &f.k->cov, mode, single ? f.pad.data() : nullptr,
                                      single ? static_cast<uint32_t>(f.pad.size()) : 0u),
                      0);
            EXPECT_EQ(log.Traced("a1fS"), !single)
                << "a pad too small falls back to double precision";
            const Mat a = FromNr(f.k->transition, 12, 12);
            const Mat xp = Mul(a, x);
            const Mat pp = Add(Mul(Mul(a, p), T(a)), q);
            // Float resolves about 1.2e-7 and double about 2.2e-16, so the bounds leave room for
            // accumulated rounding but are tight enough to catch a double-precision path that
            // secretly goes through float.
            const LD tol = single ? 1e-6L : 1e-14L;
            EXPECT_LT(RelErr(FromNr(f.k->state_pred, 12, 1), xp), tol);
            EXPECT_LT(RelErr(FromNr(f.P(mode), 12, 12), pp), tol);
        }
    }
}

// Each round runs the three steps in filter order: gain, state update, covariance update. The
// covariance step comes last because it overwrites P, which the gain still needs. The row counts
// go from fewer than the 12 states to far more.
TEST(KalmanObject, GainAndUpdatesMatchTheReferenceFromOneTo59Rows) {
    NvLogSinkCapture log;
    log.Install();
    std::mt19937 g(5);
    for (int rows : {1, 2, 4, 7, 12, 31, 42, 59}) {
        for (int mode : {0, 2}) {
            for (bool single : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << rows << " rows, mode " << mode << (single ? " single" : " double"));
                Filter f;
                const Mat p = RandomSpd(g, 12, 4.0L);
                const Mat h = RandomDesign(g, rows);
                const Mat r = RandomDiagonal(g, rows, 1.0, 9.0);
                ToNr(p, f.P(mode));
                ToNr(h, f.k->design);
                ToNr(r, f.R(mode));
                f.k->n_meas = static_cast<int16_t>(rows);
                uint8_t* pad = single ? f.pad.data() : nullptr;
                const uint32_t size = single ? static_cast<uint32_t>(f.pad.size()) : 0u;
                log.records.clear();
                // The final 1 before the pad is the keep flag: the row count set above is used as
                // it stands, even in mode 2, where it would otherwise be recomputed from the
                // satellite count.
                ASSERT_EQ(NvKalmanComputeGain(f.k.get(), &f.k->cov, mode, 0, 0, 0, 1, pad, size),
                          0);
                EXPECT_EQ(f.k->n_meas, rows) << "row count kept";
                EXPECT_EQ(log.Traced("a1fY"), !single);
                Mat s;
                // Innovation covariance S = H P H^T + R. R has at least 1 on its diagonal, so S
                // stays invertible even with 59 rows, when H P H^T has a rank of at most 12.
                Mat s0 = Add(Mul(Mul(h, p), T(h)), r);
                ASSERT_TRUE(Inverse(s0, &s));
                const Mat k = Mul(Mul(p, T(h)), s);
                // Looser than for the prediction, since the gain involves inverting S and the
                // rounding error grows with its conditioning.
                const LD tol = single ? 2e-4L : 1e-11L;
                EXPECT_LT(RelErr(FromNr(f.k->gain, 12, rows), k), tol);

                // State update from the filter's own gain.
                std::uniform_real_distribution<double> u(-5.0, 5.0);
                Mat xp(12, 1), innov(rows, 1);
                for (auto& v : xp.v) v = u(g);
                for (auto& v : innov.v) v = u(g);
                ToNr(xp, f.k->state_pred);
                ToNr(innov, f.k->innovation);
                SNvNavMeasurements nav{};
                nav.used_satellite_count = static_cast<int16_t>(mode == 2 ? 0 : rows);
                // The combined filter is updated with mode 1 here, which is expected to use the
                // innovation vector exactly as loaded. Mode 2 would first assemble it from
                // separate range and Doppler parts, which has its own test.
                ASSERT_EQ(NvKalmanUpdateState(f.k.get(), &nav, mode == 2 ? 1 : mode, 0, 0, 0), 0);
                // Using the gain the filter actually computed keeps its rounding error out of the
                // next two checks. That is why the state may be held to 1e-14 even in rounds where
                // the gain came from single precision.
                const Mat kk = FromNr(f.k->gain, 12, rows);
                EXPECT_LT(RelErr(FromNr(f.k->state, 12, 1), Add(xp, Mul(kk, innov))), 1e-14L);

                ASSERT_EQ(NvKalmanUpdateCovariance(f.k.get(), &f.k->cov, &nav, mode == 2 ? 1 : mode,
                                                   0, 0, pad, size),
                          0);
                EXPECT_EQ(log.Traced("a1fE"), !single);
                // The expected result is (I - K H) P, written as P - K H P, with p being the
                // covariance from before the update.
                const Mat pu = Add(p, Mul(Mul(kk, h), p), -1);
                EXPECT_LT(RelErr(FromNr(f.P(mode), 12, 12), pu), single ? 1e-4L : 1e-12L);
            }
        }
    }
}

TEST(KalmanObject, GainRowCountsAndRefusals) {
    NvLogSinkCapture log;
    log.Install();
    struct Case {
        const char* name;
        int mode, before, b, c, e, keep;
        int after;  // 0: refused
    };
    // Columns are mode, rows before, b, c, e, keep and rows after. For example 2 * 6 - 1 - 2 = 9
    // in combined mode, and 6 - 2 + 1 = 5 in velocity mode with the aiding row. A count of zero
    // must be refused, whereas the aiding row alone is still enough.
    const Case cases[] = {
        {"combined: 2n - b - c", 2, 6, 1, 2, 0, 0, 9},
        {"combined: n + e", 2, 6, 0, 0, 3, 0, 9},
        {"combined: count kept", 2, 6, 1, 2, 0, 1, 6},
        {"velocity: n - b", 0, 6, 2, 0, 0, 0, 4},
        {"velocity: n - b + 1 with the aiding row", 0, 6, 2, 0, 1, 0, 5},
        {"velocity: all removed", 0, 4, 4, 0, 0, 0, 0},
        {"velocity: only the aiding row left", 0, 4, 4, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter f;
        // Unit P and unit R with a single 1 in each design row make H P H^T + R invertible for
        // whatever count comes out, so a refusal can be put down to the count and not to a
        // singular matrix.
        for (int i = 1; i <= 12; ++i) f.P(c.mode)[i][i] = 1.0;
        for (int i = 1; i <= 20; ++i) {
            f.R(c.mode)[i][i] = 1.0;
            f.k->design[i][1 + i % 12] = 1.0;
        }
        f.k->n_meas = static_cast<int16_t>(c.before);
        log.records.clear();
        const NvStatus st = NvKalmanComputeGain(f.k.get(), &f.k->cov, c.mode, c.b, c.c, c.e, c.keep,
                                                f.pad.data(), static_cast<uint32_t>(f.pad.size()));
        if (c.after == 0) {
            EXPECT_EQ(st, -6);
            EXPECT_TRUE(log.Traced("a1fX,"));
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(f.k->n_meas, c.after);
        }
    }
    Filter f;
    f.k->n_meas = 2;  // a zero H P H^T + R: no inverse in double precision
    EXPECT_LT(NvKalmanComputeGain(f.k.get(), &f.k->cov, 0, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_TRUE(log.Traced("a1fV"));
}

TEST(KalmanObject, CombinedUpdateMovesDopplerInnovationsBelowTheRanges) {
    NvLogSinkCapture log;
    log.Install();
    std::mt19937 g(3);
    struct Case {
        int count, b, c, d;
    };
    for (const Case& c : {Case{5, 0, 0, 0}, Case{6, 1, 0, 1}, Case{7, 2, 1, 2}}) {
        SCOPED_TRACE(testing::Message()
                     << "N " << c.count << " b " << c.b << " c " << c.c << " d " << c.d);
        Filter f;
        // The combined vector holds k + N range rows first, then N - b Doppler rows. For N = 6, b
        // = 1, c = 0, d = 1: k = 1, ranges take rows 1 to 7 and Doppler rows 8 to 12, which gives
        // 12 rows in total.
        const int k = c.d - c.c;
        const int rows = k + 2 * c.count - c.b;
        f.k->n_meas = static_cast<int16_t>(rows);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        Mat gain(12, rows), xp(12, 1);
        for (auto& v : gain.v) v = u(g);
        for (auto& v : xp.v) v = u(g);
        ToNr(gain, f.k->gain);
        ToNr(xp, f.k->state_pred);
        Mat expected(rows, 1);
        for (int i = 1; i <= c.count - c.b; ++i) {
            // The Doppler innovations start at row 1, where the ranges have to go, so the update
            // must move them down before copying the ranges in. Positive values for Doppler and
            // negative for ranges make a lost or overwritten row visible.
            f.k->innovation[i][1] = 10.0 + i;
            expected(k + c.count + i - 1, 0) = 10.0 + i;
        }
        for (int i = 1; i <= k + c.count; ++i) {
            f.k->range_meas[i][1] = -100.0 - i;
            expected(i - 1, 0) = -100.0 - i;
        }
        SNvNavMeasurements nav{};
        nav.used_satellite_count = static_cast<int16_t>(c.count);
        ASSERT_EQ(NvKalmanUpdateState(f.k.get(), &nav, 2, c.b, c.c, c.d), 0);
        // Two different doubles of this size differ by far more than 1e-18 in relative terms, so
        // this bound in effect demands an exact move.
        EXPECT_LT(RelErr(FromNr(f.k->innovation, rows, 1), expected), 1e-18L);
        EXPECT_LT(RelErr(FromNr(f.k->state, 12, 1), Add(xp, Mul(gain, expected))), 1e-14L);

        f.k->n_meas = static_cast<int16_t>(rows - 1);
        EXPECT_EQ(NvKalmanUpdateState(f.k.get(), &nav, 2, c.b, c.c, c.d), -6) << "one row short";
        EXPECT_TRUE(log.Traced("a1fH,"));
        log.records.clear();
        // One below 2N - b - c, the count at which the covariance update must refuse. For N = 7, b
        // = 2, c = 1 that is 10 rows. The log was cleared just before, so both traces come from
        // this call.
        f.k->n_meas = static_cast<int16_t>(2 * c.count - c.b - c.c - 1);
        EXPECT_EQ(
            NvKalmanUpdateCovariance(f.k.get(), &f.k->cov, &nav, 2, c.b, c.c, f.pad.data(), 4096),
            -6);
        EXPECT_TRUE(log.Traced("a1g1,"));
        EXPECT_TRUE(log.Traced("a1fD,"));
    }
}

TEST(KalmanObject, VelocityScreeningRemovesRowsAsTheReducedSystem) {
    NvLogSinkCapture log;
    log.Install();
    std::mt19937 g(8);
    const int n = 7;
    Filter f(n);
    const Mat h = RandomDesign(g, n);
    ToNr(h, f.k->design);
    const Mat r = RandomDiagonal(g, n, 1.0, 4.0);
    ToNr(r, f.k->cov.r_vel);
    // Row 2 will be removed and row 5 kept. If the matrix were compacted by rows but not by
    // columns, this 0.25 would survive somewhere in the reduced R. The reference r stays purely
    // diagonal.
    f.k->cov.r_vel[2][5] = f.k->cov.r_vel[5][2] = 0.25;  // one correlation to follow
    // With the limit of 3.0 passed below, rows 2, 4 and 7 (9.0, -8.0 and 7.5) exceed it in size
    // and rows 1, 3, 5 and 6 remain. The negative one checks that the magnitude is compared.
    const double innov[n] = {0.5, 9.0, -0.2, -8.0, 1.0, 0.1, 7.5};
    for (int i = 1; i <= n; ++i) {
        f.k->innovation[i][1] = innov[i - 1];
        f.k->meas[i][1] = 100.0 + i;
        f.k->sat_index[i] = static_cast<int16_t>(i);
    }
    f.k->n_meas = n;
    SNvNavMeasurements nav{};
    // Gives row 2 satellite number 4, which the trace is expected to report together with the row
    // and its residual of 9.000.
    for (int i = 0; i < n; ++i) nav.used_satellites[i] = static_cast<int16_t>(i + 3);
    int16_t rowList[kNvKalmanMaxRows + 1] = {};
    int32_t A = -1, B = -1;
    ASSERT_EQ(NvKalmanScreenResiduals(f.k.get(), &f.k->cov, &nav, n, &A, &B, 0, 0, 0.0f, 3.0,
                                      rowList, nullptr, 0, 0.0),
              0);
    EXPECT_EQ(A, 3);
    EXPECT_EQ(B, 0);
    EXPECT_TRUE(log.Traced("a1e9,2,4,9.000,0"));
    const int keep[] = {1, 3, 5, 6};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "kept row " << i + 1);
        EXPECT_EQ(f.k->innovation[i + 1][1], innov[keep[i] - 1]);
        EXPECT_EQ(f.k->meas[i + 1][1], 100.0 + keep[i]);
        for (int j = 1; j <= 12; ++j)
            EXPECT_EQ(f.k->design[i + 1][j], static_cast<double>(h(keep[i] - 1, j - 1)));
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(f.k->cov.r_vel[i + 1][j + 1],
                      static_cast<double>(r(keep[i] - 1, keep[j] - 1)))
                << "R of the kept rows; the removed row's correlation is gone";
    }
    EXPECT_EQ(rowList[2] + rowList[4] + rowList[7], 3);
    EXPECT_EQ(f.k->sat_index[2], -1);
    EXPECT_EQ(f.k->sat_index[4], -1);

    // The gain on what is left is the reference gain of the reduced system.
    const Mat pv = RandomSpd(g, 12, 4.0L);
    ToNr(pv, f.k->cov.p_vel);
    // The number of removed rows is passed on as b, so the gain works on 7 - 3 = 4 rows. Screening
    // and gain must agree on this count, or the gain would read rows that are no longer valid.
    ASSERT_EQ(NvKalmanComputeGain(f.k.get(), &f.k->cov, 0, A, 0, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(f.k->n_meas, 4);
    Mat hr(4, 12), rr(4, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 12; ++j) hr(i, j) = h(keep[i] - 1, j);
        rr(i, i) = r(keep[i] - 1, keep[i] - 1);
    }
    Mat s;
    ASSERT_TRUE(Inverse(Add(Mul(Mul(hr, pv), T(hr)), rr), &s));
    EXPECT_LT(RelErr(FromNr(f.k->gain, 12, 4), Mul(Mul(pv, T(hr)), s)), 1e-11L);

    // Pass 1 marks the first slot still in use from the flagged row on.
    Filter p(4);
    // Slot 0 is unused and slot 2 was already dropped in an earlier pass. Row 2 is now flagged
    // with 5.0, and since its own slot is taken, the search moves on to slot 3 and stops there,
    // leaving slot 4 as it was.
    const int16_t slots[5] = {0, 1, -1, 3, 4};
    std::memcpy(p.k->sat_index, slots, sizeof slots);
    const double second[4] = {0.1, 5.0, 0.2, 0.3};
    for (int i = 1; i <= 4; ++i) p.k->innovation[i][1] = second[i - 1];
    p.k->n_meas = 4;
    ASSERT_EQ(NvKalmanScreenResiduals(p.k.get(), &p.k->cov, &nav, 4, &A, &B, 0, 1, 0.0f, 3.0,
                                      rowList, nullptr, 0, 0.0),
              0);
    EXPECT_EQ(p.k->sat_index[3], -1) << "slot 3 marked";
    EXPECT_EQ(p.k->sat_index[4], 4);
}

TEST(KalmanObject, CombinedScreeningInflatesOrRemovesRangeRows) {
    NvLogSinkCapture log;
    log.Install();
    const int n = 5;
    Filter f(n);
    for (int i = 1; i <= 2 * n; ++i) {
        f.k->cov.r_comb[i][i] = 100.0 + i;
        // Each design entry encodes its original row and column, so row 5 starts with 501. After
        // compaction the first column tells directly which row ended up where.
        for (int j = 1; j <= 12; ++j) f.k->design[i][j] = i * 100 + j;
    }
    // Row 2 inflates and stays (2 x 120^2 < 45000); row 4 is removed.
    const double aux[n] = {10.0, 120.0, -5.0, 400.0, 1.0};
    for (int i = 1; i <= n; ++i) {
        f.k->range_aux[i][1] = aux[i - 1];
        f.k->range_meas[i][1] = 50.0 + i;
        f.k->sat_index[i] = static_cast<int16_t>(i);
    }
    f.k->n_meas = 2 * n;
    SNvNavMeasurements nav{};
    int16_t flags[kNvKalmanMaxRows + 1] = {};
    int32_t A = -1, B = -1;
    ASSERT_EQ(NvKalmanScreenResiduals(f.k.get(), &f.k->cov, &nav, n, &A, &B, 2, 0, 100.0f, 0.0,
                                      nullptr, flags, 0, 0.0),
              0);
    EXPECT_EQ(A, 0);
    EXPECT_EQ(B, 1);
    EXPECT_EQ(f.k->cov.r_comb[2][2], 2.0 * 120.0 * 120.0) << "inflated to twice the square";
    EXPECT_EQ(flags[2], 0) << "kept rows lose their mark";
    // Rows 1, 2, 3, 5, then the Doppler rows 6..10 moved up by one.
    const int order[] = {1, 2, 3, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(f.k->design[i + 1][1], order[i] * 100 + 1) << "design row " << i + 1;
        // The variance of row 2 was replaced by 28800 and checked above, so it no longer carries
        // the 100 + row pattern.
        if (i != 1) {
            EXPECT_EQ(f.k->cov.r_comb[i + 1][i + 1], 100.0 + order[i]) << "R row " << i + 1;
        }
    }
    EXPECT_EQ(f.k->range_meas[4][1], 55.0);
    EXPECT_TRUE(log.Traced("a1e6,4,"));
}

// An aiding row observes one vertical state directly. The combined filter needs it between the
// range and Doppler rows, so later rows shift down; the velocity filter takes it at the end. Its
// innovation is the given value minus the prediction: 500 - 480 = 20 for height and 0 - 0.75 for
// vertical velocity.
TEST(KalmanObject, AidingRowsGoWhereEachFilterReadsThem) {
    Filter f;
    for (int i = 1; i <= 10; ++i) {
        f.k->cov.r_comb[i][i] = i;
        f.k->design[i][1] = i;
    }
    f.k->state_pred[7][1] = 480.0;
    f.k->state_pred[8][1] = 0.75;
    // Combined: 5 satellites, none removed: the height row becomes row 6.
    ASSERT_EQ(NvKalmanInsertAidingRow(f.k.get(), &f.k->cov, 500.0f, 5, 0, 0, 2, 12), 0);
    EXPECT_EQ(f.k->design[6][7], 1.0);
    EXPECT_EQ(f.k->design[6][1], 0.0);
    EXPECT_EQ(f.k->design[7][1], 6.0) << "Doppler rows moved down";
    EXPECT_EQ(f.k->design[11][1], 10.0);
    EXPECT_EQ(f.k->range_meas[6][1], 20.0);
    EXPECT_EQ(f.k->cov.r_comb[6][6], 144.0);
    EXPECT_EQ(f.k->cov.r_comb[7][7], 6.0);
    EXPECT_EQ(f.k->cov.r_comb[11][11], 10.0);
    // Velocity: appended after the 4 remaining rows.
    ASSERT_EQ(NvKalmanInsertAidingRow(f.k.get(), &f.k->cov, 0.0f, 5, 0, 1, 0, 0), 0);
    EXPECT_EQ(f.k->design[5][8], 1.0);
    EXPECT_EQ(f.k->innovation[5][1], -0.75);
    EXPECT_EQ(f.k->cov.r_vel[5][5], 9.0);
}

TEST(KalmanObject, DopplerInnovationsAndTheirStatistics) {
    struct Case {
        const char* name;
        std::vector<double> rates;  // measured range rates (m/s), satellite term 0
        double median;
        bool atRest;
    };
    // Rest needs at least three rows with a small spread: 0.15 passes and 0.25 does not, while the
    // first case has a spread of just 0.05 but too few rows.
    const Case cases[] = {
        {"two rows never rest", {5.05, 4.95}, 5.0, false},
        {"three rows, spread 0.15", {5.15, 5.0, 4.85}, 5.0, true},
        {"three rows, spread 0.25", {5.25, 5.0, 4.75}, 5.0, false},
        {"even count: mean of the middle two", {1.0, 4.0, 2.0, 8.0}, 3.0, false},
        {"one row", {7.0}, 7.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter f;
        SNvNavMeasurements nav{};
        const int n = static_cast<int>(c.rates.size());
        nav.used_satellite_count = static_cast<int16_t>(n);
        for (int i = 0; i < n; ++i) nav.meas[i].doppler = static_cast<float>(c.rates[i]);
        for (int i = 1; i <= n; ++i) {
            f.k->meas[i][1] = 0.0;
            // Only the drift column is set, so the predicted rate is simply the drift state of 1
            // and each innovation is the measured rate minus 1. That is why the expected median
            // below is c.median - 1 when no rest is detected.
            f.k->design[i][11] = 1.0;
        }
        f.k->n_meas = static_cast<int16_t>(n);
        for (int i = 1; i <= 12; ++i) f.k->state_pred[i][1] = 1.0;
        double buffer[60], median, mean, spread, residual;
        ASSERT_EQ(NvKalmanDopplerInnovations(f.k.get(), &nav, 0, buffer, &median, &mean, &spread,
                                             &residual),
                  0);
        double sum = 0.0;
        // The rates are stored as float, so the expected mean is summed from the same rounded
        // values. Using the double literals would miss by around 1e-7 and fail the 1e-12 bound.
        for (int i = 0; i < n; ++i) sum += static_cast<float>(c.rates[i]);
        EXPECT_NEAR(mean, sum / n, 1e-12);
        if (c.atRest) {
            // When rest is detected, the predicted motion is zeroed and the drift takes over the
            // common rate. The innovations must be formed after that, which is why their median
            // falls to zero here instead of about 4.
            EXPECT_EQ(f.k->state_pred[1][1], 0.0);
            EXPECT_DOUBLE_EQ(f.k->state_pred[11][1], mean) << "the drift takes the mean";
            EXPECT_NEAR(median, 0.0, 1e-6) << "innovations against the resting prediction";
        } else {
            EXPECT_EQ(f.k->state_pred[11][1], 1.0);
            EXPECT_NEAR(median, c.median - 1.0, 1e-6);
        }
        if (n == 1) {
            EXPECT_EQ(residual, 0.0);
        }
    }
}

TEST(KalmanObject, BuildRowsSkipDroppedAndInconsistentSatellites) {
    NvLogSinkCapture log;
    log.Install();
    Filter f;
    SNvNavMeasurements nav{};
    // Indexed by satellite number, so 33 entries cover numbers 0 to 32. By contrast corr counts
    // measurements from 1, while los and drop_flag count from 0.
    std::vector<SNvSatState> states(33);
    double corr[kNvMaxMeasurements + 1][3] = {};
    double los[kNvMaxMeasurements][3] = {};
    const int prns[4] = {3, 9, 14, 20};
    nav.n_used = 4;
    for (int j = 0; j < 4; ++j) {
        nav.used_satellites[j] = static_cast<int16_t>(prns[j]);
        states[prns[j]].satellite = static_cast<uint8_t>(prns[j]);
        corr[j + 1][0] = 1000.0 * (j + 1);  // north
        corr[j + 1][1] = 2000.0;            // east
        corr[j + 1][2] = 2000.0;            // up
        los[j][0] = 10.0;
    }
    nav.drop_flag[1] = -1;
    // The third measurement expects satellite 14, but its state now claims 15, so the row must be
    // skipped. Together with the dropped second measurement this leaves two rows, packed without
    // gaps.
    states[14].satellite = 15;
    int32_t built = -1;
    ASSERT_EQ(NvKalmanBuildRows(f.k.get(), &nav, states.data(), corr, los, 0, &built), 0);
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(log.Traced("a1fK,9,-1,9"));
    EXPECT_TRUE(log.Traced("a1fK,14,0,15"));
    // Row 2 is the fourth measurement: north 4000, east 2000, up 2000.
    const double rho = std::sqrt(4000.0 * 4000.0 + 2 * 2000.0 * 2000.0);
    // The range is about 4899, so the north term is about -0.816 and the east term about -0.408.
    // The design matrix has north velocity in column 5 and east in column 2; geometry orders its
    // columns east, north, up, so north is column 2 there.
    EXPECT_DOUBLE_EQ(f.k->design[2][5], -4000.0 / rho);
    EXPECT_DOUBLE_EQ(f.k->design[2][2], -2000.0 / rho);
    EXPECT_EQ(f.k->design[2][11], 1.0);
    // The velocity vector has just a north component of 10, so its projection on the line of sight
    // is 10 * 4000 / 4899, or about 8.16.
    EXPECT_DOUBLE_EQ(f.k->meas[2][1], 10.0 * 4000.0 / rho);
    EXPECT_DOUBLE_EQ(f.k->geometry[2][2], -4000.0 / rho);
}

TEST(KalmanObject, DopsMatchTheInverseGeometryOnRealSkies) {
    NvLogSinkCapture log;
    log.Install();
    // Azimuth and elevation (degrees) of the Lausanne sky at 2022-01-01 10:00 GPS.
    const double sky[][2] = {{227.5, 10.8}, {286.4, 58.5}, {56.6, 45.4},  {57.5, 1.8},
                             {97.8, 13.7},  {216.0, 12.6}, {286.2, 42.3}, {148.2, 32.0},
                             {288.5, 12.2}, {330.2, 8.0},  {20.0, 70.0},  {180.0, 25.0}};
    const double kDeg = 3.141592653589793 / 180.0;
    for (int a = 3; a <= 12; ++a) {
        SCOPED_TRACE(testing::Message() << a << " rows");
        auto nav = std::make_unique<SNvNavRecord>();
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        Filter f;
        Mat gm(a, 4);
        for (int i = 0; i < a; ++i) {
            const double az = sky[i][0] * kDeg, el = sky[i][1] * kDeg;
            const double e[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az),
                                 std::sin(el)};
            for (int j = 0; j < 3; ++j) gm(i, j) = f.k->geometry[i + 1][j + 1] = -e[j];
            gm(i, 3) = f.k->geometry[i + 1][4] = 1.0;
        }
        double dop[3] = {-1, -1, -1};
        const double reference[3] = {4346000.0, 505000.0, 4617000.0};
        ASSERT_EQ(NvKalmanComputeDop(nav.get(), f.k.get(), a, dop, reference, 0), 0);
        EXPECT_EQ(nav->dop_rows, a);
        // Returns horizontal, position and vertical DOP from the diagonal of (G^T G)^-1. The
        // results go through out because ASSERT_TRUE needs a function returning void; on failure
        // it leaves the lambda, not the surrounding test.
        auto triple = [](const Mat& g, LD out[3]) {
            Mat q;
            ASSERT_TRUE(Inverse(Mul(T(g), g), &q));
            out[0] = std::sqrt(q(0, 0) + q(1, 1));
            out[1] = std::sqrt(q(0, 0) + q(1, 1) + q(2, 2));
            out[2] = std::sqrt(q(2, 2));
        };
        LD plain[3] = {0, 0, 0};
        // Three rows cannot determine the four unknowns (three coordinates and clock), so G^T G is
        // singular and there is no plain triple to compare against.
        if (a >= 4) triple(gm, plain);
        LD aided[3];
        if (a <= 10) {
            Mat withHeight(a + 1, 4);
            for (int i = 0; i < a; ++i)
                for (int j = 0; j < 4; ++j) withHeight(i, j) = gm(i, j);
            // A height constraint is a row (0, 0, 1, 0): vertical direction and no clock term. It
            // makes even three satellites solvable. The reference adds it for up to 10 rows; from
            // 11 on both triples are expected to be equal.
            withHeight(a, 2) = 1.0;
            triple(withHeight, aided);
        } else {
            for (int i = 0; i < 3; ++i) aided[i] = plain[i];
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(dop[i], static_cast<double>(aided[i]),
                        1e-9 * static_cast<double>(aided[i]));
            if (a >= 4) {
                EXPECT_NEAR(nav->dop_plain[i], static_cast<double>(plain[i]),
                            1e-9 * static_cast<double>(plain[i]));
            }
        }
        if (a == 11) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(dop[i], nav->dop_plain[i]) << "both triples equal";
        }
    }

    auto nav = std::make_unique<SNvNavRecord>();
    std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
    Filter f;
    double dop[3] = {1.5, 2.5, 3.5};
    nav->dop_plain[0] = 7.0;
    const double reference[3] = {4346000.0, 505000.0, 4617000.0};
    // Two rows are too few even with the height row. The call still returns 0, so a caller cannot
    // tell from the status that the DOP values were not refreshed; the checks at the end confirm
    // the old values survive both attempts.
    EXPECT_EQ(NvKalmanComputeDop(nav.get(), f.k.get(), 2, dop, reference, 0), 0);
    EXPECT_TRUE(log.Traced("a1eR,2"));
    // Five identical rows: G^T G is singular, DOPs stay as they were.
    for (int i = 1; i <= 5; ++i) {
        f.k->geometry[i][1] = 0.6;
        f.k->geometry[i][3] = -0.8;
        f.k->geometry[i][4] = 1.0;
    }
    EXPECT_EQ(NvKalmanComputeDop(nav.get(), f.k.get(), 5, dop, reference, 0), 0);
    EXPECT_TRUE(log.Traced("a1eS"));
    EXPECT_EQ(dop[0], 1.5);
    EXPECT_EQ(dop[2], 3.5);
    EXPECT_EQ(nav->dop_plain[0], 7.0);
}

TEST(KalmanNoise, CovarianceAndProcessNoiseDiagonals) {
    struct Case {
        uint32_t external;
        double level;
        double comb, vel;
    };
    for (const Case& c : {Case{0, 3.0, 2500.0, 100.0}, Case{1, 0.0, 250.0, 9.0},
                          Case{1, 1.0, 140.0, 1.0}, Case{1, 3.0, 140.0, 1.0}}) {
        Filter f;
        // A leftover off-diagonal value that must be gone after initialisation, since writing only
        // the diagonal would leave it behind.
        f.k->cov.p_vel[1][2] = 5.0;
        ASSERT_EQ(NvKalmanInitCovariance(&f.k->cov, c.external, c.level), 0);
        for (int i = 1; i <= 12; ++i) {
            EXPECT_EQ(f.k->cov.p_comb[i][i], c.comb);
            EXPECT_EQ(f.k->cov.p_vel[i][i], c.vel);
        }
        EXPECT_EQ(f.k->cov.p_vel[1][2], 0.0) << "zeroed first";
    }
    Filter f;
    ASSERT_EQ(NvKalmanInitProcessNoise(&f.k->cov, 1.0), 0);
    // Process noise enters at the third state of each triplet and reaches the other two through
    // the transition matrix. State 1 stands for the rest and must stay zero.
    const int states[4] = {3, 6, 9, 12};
    const double vel[4] = {0.5, 0.5, 0.1, 1.0}, comb[4] = {0.01, 0.01, 0.01, 0.1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.k->cov.q_vel[states[i]][states[i]], vel[i]);
        EXPECT_EQ(f.k->cov.q_comb[states[i]][states[i]], comb[i]);
    }
    EXPECT_EQ(f.k->cov.q_vel[1][1], 0.0);
}

TEST(KalmanNoise, MeasurementNoiseFromLevelFlagElevationAndSpeed) {
    struct Case {
        const char* name;
        uint8_t flag;
        float level;
        double elevation;
        double speed;
        double rVel, rComb;
    };
    // Expected values are variances: 100 is 10 squared, 1225 is 35 squared. The first case gives
    // 0.4 squared for velocity; at 2 degrees the elevation floor lifts that to 4 and the range
    // variance from 100 to 1225. Speed matters in the unflagged cases, where 1.15 grows to 1.3.
    const Case cases[] = {
        {"strong, high", 1, 40.0f, 60.0, 5.0, 0.16000000000000003, 100.0},
        {"strong, low: floors raise both", 1, 40.0f, 2.0, 5.0, 4.0, 1225.0},
        {"weak without flag, slow", 0, 8.0f, 60.0, 1.0, 1.15 * 1.15, 3025.0},
        {"weak without flag, fast", 0, 8.0f, 60.0, 5.0, 1.3 * 1.3, 3025.0},
        {"2.5 rounds away from zero to bin 1", 1, 40.0f, 2.5, 5.0, 1.7 * 1.7, 900.0},
        {"77.6 is bin 15", 1, 40.0f, 77.6, 5.0, 0.16000000000000003, 100.0},
        {"negative elevation is bin 0", 1, 40.0f, -3.0, 5.0, 4.0, 1225.0},
        {"level exactly at the bound takes the lower step", 1, 35.0f, 60.0, 5.0, 0.6 * 0.6, 169.0},
        {"flagged, weakest", 1, 10.0f, 60.0, 5.0, 1.5 * 1.5, 3600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter f(1);
        SNvNavMeasurements nav{};
        nav.used_satellite_count = 1;
        nav.meas[0].coherent = c.flag;
        nav.meas[0].level = c.level;
        nav.elevation_deg[0] = c.elevation;
        // A stale value that the call has to clear. The same single call must also fill both R
        // matrices, although it is given mode 2.
        f.k->cov.aux60[1][1] = 9.0;
        ASSERT_EQ(NvKalmanInitMeasurementNoise(&f.k->cov, &nav, 2, c.speed), 0);
        EXPECT_DOUBLE_EQ(f.k->cov.r_vel[1][1], c.rVel);
        EXPECT_DOUBLE_EQ(f.k->cov.r_comb[1][1], c.rComb);
        EXPECT_EQ(f.k->cov.aux60[1][1], 0.0);
    }
}

TEST(KalmanNoise, EpochVelocitySigmasByLevel) {
    SNvNavMeasurements nav{};
    const float levels[] = {34.0f, 31.0f, 28.0f, 24.0f, 19.0f, 10.0f, 24.0f};
    const uint8_t flags[] = {1, 1, 1, 1, 1, 1, 0};  // no flag: 10 dB more
    // The two measurements with level 24 show the effect of the flag: with it the sigma is 2.0,
    // without it the level counts as 34 and the sigma is 0.5. The function returns variances, so
    // the check squares these.
    const double sigma[] = {0.5, 0.8, 1.1, 2.0, 4.0, 6.0, 0.5};
    nav.used_satellite_count = 7;
    for (int i = 0; i < 7; ++i) {
        nav.meas[i].level = levels[i];
        nav.meas[i].coherent = flags[i];
    }
    double out[7];
    ASSERT_EQ(NvNavEpochVelocitySigmas(&nav, out, 4.24), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], sigma[i] * sigma[i]) << i;
}

}  // namespace trnkalman_test
}  // namespace
