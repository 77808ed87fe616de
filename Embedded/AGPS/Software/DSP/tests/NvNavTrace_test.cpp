// Trace records of the navigation basics on their failure and decision paths.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "MathUtiles.h"
#include "NvGeodesy.h"
#include "NvLsq.h"
#include "NvOrbit.h"
#include "NvPseudorange.h"
#include "trnAtmosphere.h"

namespace {
namespace nvnavtrace_test {

// Each case makes one library call leave exactly one trace record, whose text is compared whole: a
// tag, then the traced values separated by commas. Any change to a tag, a value or its number
// format shows up here.
TEST(NavTrace, RecordsOfFailuresAndDecisions) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string record;
    };
    const Case cases[] = {
        {"polar axis",
         [] {
             const double axis[3] = {0, 0, 6356752.0};
             double geo[3];
             NvEcefToGeodetic(axis, geo);
         },
         "a19Y"},
        {"inverse size",
         [] {
             // The matrix has index bounds 1..1 and must be freed with the same bounds.
             double** a = dmatrix(1, 1, 1, 1);
             NvMatInverse(a, 0, a, 1);
             free_dmatrix(a, 1, 1, 1, 1);
         },
         "aZR,0,1"},
        {"product size",
         [] {
             double** a = dmatrix(1, 1, 1, 1);
             // The inner sizes 2 and 0 disagree, and all four sizes reappear in the record in
             // argument order.
             NvMatMultiply(a, a, a, 1, 2, 0, 1);
             free_dmatrix(a, 1, 1, 1, 1);
         },
         "aZN,1,2,0,1"},
        {"null arena", [] { NvNrArenaMatrix(2, 2, nullptr); }, "aVk"},
        {"propagation too far",
         [] {
             SNvSatState s{};
             NvSatPropagateState(&s, 60.001, nullptr, nullptr, nullptr);
         },
         "a12f,60.00100"},
        {"troposphere below the horizon",
         [] {
             SNvTropoModel m{};
             // The model has to be initialised before a delay is asked of it.
             NvTroposphereInit(&m, 60.0f);
             const double geo[3] = {0, 0, 0};
             float d;
             NvTroposphereDelay(geo, &m, -0.5f, 0.0f, 0.0, &d);
         },
         "a1gl,-0.500000"},
        {"skipped satellite",
         [] {
             const double sats[2][3] = {{2e7, 0, 0}, {0, 2e7, 0}};
             const double rx[3] = {6378137.0, 0, 0};
             SNvSvMeasurement meas[2]{};
             const double clock[2] = {0, 0};
             // Only the first satellite has a negative number. The record names its index 0 and
             // the number -1; the second leaves none.
             const int16_t numbers[2] = {-1, 5};
             double p[2], r[2];
             NvCodePhaseToPseudorange(sats, rx, meas, p, r, clock, 2, numbers);
         },
         "a1az,0,-1"},
        {"exact fit converges without a counted pass",
         [] {
             auto rec = std::make_unique<SNvLsqRecord>();
             rec->rows = 3;
             rec->columns = 1;
             rec->H = NvNrArenaMatrix(3, 1, rec->arenaH);
             rec->z = NvNrArenaMatrix(3, 1, rec->arenaZ);
             rec->x = NvNrArenaMatrix(1, 1, rec->arenaX);
             // Design and observations are equal, so x = 1 fits exactly. The record shows 0 passes
             // and the residual floor.
             for (int i = 1; i <= 3; ++i) rec->H[i][1] = rec->z[i][1] = i;
             NvLsqRobustSolve(rec.get(), 3);
         },
         "a19S,0,0.000100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NvLogSinkCapture capture;
        // A new capture is installed before each call, so records of earlier cases are not
        // counted.
        capture.Install();
        c.run();
        ASSERT_EQ(capture.records.size(), 1u);
        EXPECT_EQ(capture.records[0].text, c.record);
    }
}

}  // namespace nvnavtrace_test
}  // namespace
